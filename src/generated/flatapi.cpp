/*
 * Settles host values before the engine sees them: null pointers, counts beyond 32 bits and text
 * that must not act as a format. Its only state is the audio key, which one mutex guards, the
 * getter fills on first use and the setter replaces.
 */
#include "generated/flatapi.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/voxels/projectextractorreader.h"
#include "generated/wildcardmatch.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/wireformat.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace lumetra::flatapi
{
namespace
{
// The host's copy of the audio key, made from the multi-user client's key at the first read.
std::mutex s_audioKeyMutex;
// The outer optional is empty until the first read or set; an empty inner one stands for a null
// key. One level alone could not tell "not asked yet" from "set to null".
std::optional<std::optional<std::string>> s_audioKey;
} // namespace

uint32_t Saturated32(size_t value)
{
    constexpr size_t largest = std::numeric_limits<uint32_t>::max();
    // 4,294,967,296 gives 4,294,967,295 here, where the cast alone would wrap to 0.
    return uint32_t(value > largest ? largest : value);
}

std::string Ip2Str(unsigned int address)
{
    // Four fields of at most three digits, three dots and the terminating zero: 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

bool VoxariaPrefix(SB::FileHandle& file)
{
    // The fifth byte stays zero, so strcmp finds an end even after a full read of four.
    char prefix[5] = {0, 0, 0, 0, 0};
    size_t read = 0;
    file.Read(prefix, 4, &read);
    const char* id = vx_protocol_id;
    return id && std::strcmp(id, prefix) == 0;
}

const char* AudioEncryptionKey()
{
    std::lock_guard<std::mutex> lock(s_audioKeyMutex);
    if (!s_audioKey)
        s_audioKey.emplace(MultiplayerClient::GetAudioKey());
    // The pointer leads into s_audioKey, so it holds only until the next SetAudioEncryptionKey.
    return *s_audioKey ? (*s_audioKey)->c_str() : nullptr;
}

void SetAudioEncryptionKey(const char* key)
{
    std::lock_guard<std::mutex> lock(s_audioKeyMutex);
    // Both branches fill the outer optional, so after a set the getter no longer asks the client
    // for its key.
    if (key)
        s_audioKey.emplace(std::string(key));
    else
        s_audioKey.emplace(std::nullopt);
}

void PrintText(int level, const char* text)
{
    Print(level, "%s", text ? text : "");
}

void PrintFuncText(const char* text)
{
    PrintFunc("%s", text ? text : "");
}

void PrintFuncList(const char* format, va_list arguments)
{
    if (format)
        PrintFunc(format, arguments);
}

bool WildCmp(const char* text, const char* pattern)
{
    // Without the :: the name would find this function again and recurse without end.
    return text && pattern && ::WildCmp(text, pattern);
}

bool WildCmp(const char* text, const char* pattern, int starIndex, const char* starBegin, const char* starEnd)
{
    return text && pattern && ::WildCmp(text, pattern, starIndex, starBegin, starEnd);
}

bool WildDigit(const char* text, const char* pattern)
{
    return text && pattern && ::WildDigit(text, pattern);
}

bool WildDigit(const char* text, const char* pattern, int starIndex, const char* starBegin, const char* starEnd)
{
    return text && pattern && ::WildDigit(text, pattern, starIndex, starBegin, starEnd);
}

ProjectExtractorReader* NewProjectExtractorReader(Core* core)
{
    if (!core)
    {
        Print(PRINT_ERROR, "A project-extractor reader needs the application's Core; none was given");
        return nullptr;
    }
    return new ProjectExtractorReader(*core);
}
} // namespace lumetra::flatapi
