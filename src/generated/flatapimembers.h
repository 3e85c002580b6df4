// What the member rows of the flat C API compute themselves, beyond calling an engine member:
// the bit count and the LZ4 bound, the log and dump hooks as plain pointers, the message boxes
// with host text (shown as it is, never read as a printf format), the reader factories that
// hand the host a provider it can test (Valid) instead of one over a reader that did not open,
// and the serialised sizes of narration texts. Everything here runs on the calling host thread; SWIG's generated wrappers call it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "projectfileio/datatypes.h"

class CSharpCallback;
namespace Network
{
class Packet;
}
namespace SB
{
class FileHandle;
}

namespace lumetra::flatapi
{
// The number of bits that are 1.
int CountSetBits(unsigned int value);
// The largest block LZ4 makes of n bytes: n + n / 255 + 16 (the host sees it saturated to 32
// bits).
size_t LZ4CompressBound(size_t n);
// The largest key of the project metadata store.
int MAX_KEY_get();

// The process-wide log callback (LoggingFunc) and the hook failed assertions call (DumpLog), as
// the host's function pointers; null switches them off.
void* LoggingFunc_get();
void LoggingFunc_set(void* function);
void* DumpLog_get();
void DumpLog_set(void* function);

// The message boxes with the host's text as it is (a '%' shows as '%'); a null text shows as
// an empty one.
int Ask(const std::vector<std::string>& options, const char* message);
int AssertMessage(const char* file, int line, const char* condition, const char* message);
void ErrorMessage(const char* message);
void NotificationMessage(const char* message);
// Whether the current GL context offers the extension; false for a null name.
bool CheckExtension(const char* name);

// The reader factories. Each opens the file or files with a new reader; a source that does
// not open (the reader threw, reported that it failed, or holds no voxels) gives an empty
// provider (Valid() false) and a log line naming the source.
DataProvider OpenCZI(std::string path);
DataProvider OpenDICOMs(std::vector<std::string> paths);
DataProvider OpenHDF5(std::string path);
DataProvider OpenJPEGs(std::vector<std::string> paths);
DataProvider OpenLIF(std::string path);
DataProvider OpenNd2(std::string path);
DataProvider OpenOlympus(std::string path);
DataProvider OpenPNGs(std::vector<std::string> paths);
DataProvider OpenTIFF(std::string path);
DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks);
// An empty reader: nothing to open, so always a provider over the reader.
DataProvider OpenEmptyReader();
DataProvider OpenEmptyReader(glm::ivec3 const& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frameCount = 1);

// The bytes the binary serialiser writes for a text (a 32-bit length, then its bytes) and for
// a list of texts (a 32-bit count, then each text so).
size_t GetSerializedSize(const std::string& text);
size_t GetSerializedSize(const std::vector<std::string>& texts);

// A file with an empty path over the packet's own bytes (read and written in place, its size the
// packet's); the file holds a copy of the packet, so the bytes live as long as the file.
SB::FileHandle ConstructFileHandle(Network::Packet& packet);

// The engine's callbacks over a host's callback object (kept, not owned): each calls the
// object's void, text or int callback; a null object gives the empty callback (none set).
std::function<void()> VoidCallback(CSharpCallback* callback);
std::function<void(const std::string&)> TextCallback(CSharpCallback* callback);
std::function<void(int)> IntCallback(CSharpCallback* callback);
} // namespace lumetra::flatapi
