// What the flat C API's exports compute themselves (src/generated/libvoxaria.i and the files
// below libvoxaria/): the host's view of sizes, IPv4 texts, the protocol-id test of a file, the
// host's copy of the audio key, log lines from host text, wildcard matches of host pointers,
// and the stateless classes the host may create by name. Everything here runs on the calling
// host thread and lets no exception out; SWIG's generated wrappers call it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace SB
{
class FileHandle;
}
class Core;
class ProjectExtractorReader;

namespace lumetra::flatapi
{
// Holders of static members and enumerations, without state: the host can make and delete them
// (CSharp_new_Location ...) as the classes it knows them as. In the engine the location kinds
// are SB::Location::Type, the zip record signatures ZIP_ENUMS, the log levels PrintLevel.
struct Location
{
};
struct LogType
{
};
struct ZIP_ENUMS
{
};

// A count for the host, which receives 32 bits: the value, or 4,294,967,295 for any larger one
// (a count that does not fit reads as the largest one, never as a small one).
uint32_t Saturated32(size_t value);

// "a.b.c.d" of an IPv4 address, a its bits 24 to 31 (0x0A000001 gives "10.0.0.1").
std::string Ip2Str(unsigned int address);

// Reads up to four bytes at the file's position (the position advances by what was read) and
// tells whether they are the protocol id (vx_protocol_id); a short read compares as zeros.
bool VoxariaPrefix(SB::FileHandle& file);

// The host's copy of the audio key: at first the key the multi-user client starts from (the
// setting "audioEncryptionKey"), then the last text set (null when null was set). Setting it
// changes only what this returns; the audio scene and the client keep their own.
const char* AudioEncryptionKey();
void SetAudioEncryptionKey(const char* key);

// Log lines from host text: the text is written as it is (never read as a format); null writes
// an empty text. PrintText(level, text) is Print's form (level prefix, line end), PrintFuncText
// PrintFunc's (the text alone).
void PrintText(int level, const char* text);
void PrintFuncText(const char* text);
// PrintFunc with the host's own format and argument list: handed to the log callback as they
// are, when one is set.
void PrintFuncList(const char* format, va_list arguments);

// The wildcard matchers over host pointers: false when the text or the pattern is null. The
// five-argument forms take the star positions as the host passed them and do not hand the
// recorded ones back.
bool WildCmp(const char* text, const char* pattern);
bool WildCmp(const char* text, const char* pattern, int starIndex, const char* starBegin, const char* starEnd);
bool WildDigit(const char* text, const char* pattern);
bool WildDigit(const char* text, const char* pattern, int starIndex, const char* starBegin, const char* starEnd);

// A project-extractor reader over the Core; null (logged) for a null Core.
ProjectExtractorReader* NewProjectExtractorReader(Core* core);
} // namespace lumetra::flatapi
