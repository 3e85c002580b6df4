/*
 * Puts a host-friendly layer over engine functions. The file openers run through Opened, which
 * turns a failure or a reader without voxels into one log line and an empty provider, so the host
 * tests a result instead of catching exceptions. The other functions replace null texts, convert
 * hook pointers, compute sizes, or wrap a host callback or a packet in the type the engine
 * expects; the last two depend on how long the wrapped object lives.
 */
#include "generated/flatapimembers.h"

#include <exception>
#include <functional>
#include <memory>

#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/nd2reader.h"
#include "generated/csharpcallback.h"
#include "labviewfacade.h"
#include "logging.h"
#include "network/packet.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbglutils.h"

namespace lumetra::flatapi
{
namespace
{
// Whether a provider holds a reader that opened: it has voxels on every axis and at least one
// frame.
bool HasVoxels(DataProvider& provider)
{
    // Valid comes first, so size and frame count are asked only of a provider that has a reader.
    // One zero axis is enough to fail: 512 x 512 x 0 counts as not opened.
    if (!provider.Valid())
        return false;
    const glm::ivec3 size = provider.GetSize();
    return size.x > 0 && size.y > 0 && size.z > 0 && provider.GetFrameCount() > 0;
}

// The provider open made, or an empty one (logged, with the source and the reason) when the
// opener threw or the reader holds no voxels.
DataProvider Opened(const char* kind, const std::string& source, const std::function<DataProvider()>& open)
{
    // The voxel test is inside the try as well, so a reader that throws only when asked for its
    // size is reported like one that throws while opening.
    try
    {
        DataProvider provider = open();
        if (HasVoxels(provider))
            return provider;
        Print(PRINT_ERROR, "Flat API: %s \"%s\" did not open (no voxels); the provider is not valid", kind,
              source.c_str());
    }
    catch (const std::exception& error)
    {
        Print(PRINT_ERROR, "Flat API: %s \"%s\" did not open (%s); the provider is not valid", kind, source.c_str(),
              error.what());
    }
    return DataProvider();
}

std::string Describe(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "(no files)";
    // Keeps the log line short for a long series: three paths starting with a.tif give "a.tif and
    // 2 more". front() relies on the empty case having returned above.
    return paths.size() == 1 ? paths.front() : paths.front() + " and " + std::to_string(paths.size() - 1) + " more";
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}
} // namespace

int CountSetBits(unsigned int value)
{
    int count = 0;
    // The unsigned shift brings in zeros, so the loop ends after the highest set bit: 13 (binary
    // 1101) takes four rounds and gives 3, and 0 takes none.
    for (; value != 0; value >>= 1)
        count += int(value & 1u);
    return count;
}

size_t LZ4CompressBound(size_t n)
{
    // The division rounds down: 254 bytes give 270, 255 give 272, and an empty input still needs
    // 16.
    return n + n / 255 + 16;
}

int MAX_KEY_get()
{
    return ProjectIO::MAX_KEY;
}

void* LoggingFunc_get()
{
    return reinterpret_cast<void*>(LoggingFunc);
}

void LoggingFunc_set(void* function)
{
    // The cast checks nothing: the host must pass a function with exactly LoggingFuncType's
    // signature, and keep it alive until another pointer or null is set.
    LoggingFunc = reinterpret_cast<LoggingFuncType>(function);
}

void* DumpLog_get()
{
    return reinterpret_cast<void*>(DumpLog);
}

void DumpLog_set(void* function)
{
    DumpLog = reinterpret_cast<void (*)()>(function);
}

int Ask(const std::vector<std::string>& options, const char* message)
{
    return ::Ask(options, "%s", OrEmpty(message));
}

int AssertMessage(const char* file, int line, const char* condition, const char* message)
{
    // File and condition may be null too; each is replaced by an empty text before the engine
    // formats it.
    return ::AssertMessage(OrEmpty(file), line, OrEmpty(condition), "%s", OrEmpty(message));
}

void ErrorMessage(const char* message)
{
    ::ErrorMessage("%s", OrEmpty(message));
}

void NotificationMessage(const char* message)
{
    ::NotificationMessage("%s", OrEmpty(message));
}

bool CheckExtension(const char* name)
{
    return name && SB::CheckExtension(name);
}

DataProvider OpenCZI(std::string path)
{
    // Capturing by reference is enough, since Opened calls the lambda before it returns and keeps
    // no copy of it.
    return Opened("the CZI file", path, [&] { return ::OpenCZI(path); });
}

DataProvider OpenDICOMs(std::vector<std::string> paths)
{
    return Opened("the DICOM series", Describe(paths), [&] { return ::OpenDICOMs(paths); });
}

DataProvider OpenHDF5(std::string path)
{
    return Opened("the Imaris file", path, [&] { return ::OpenHDF5(path); });
}

DataProvider OpenJPEGs(std::vector<std::string> paths)
{
    return Opened("the JPEG series", Describe(paths), [&] { return ::OpenJPEGs(paths); });
}

DataProvider OpenLIF(std::string path)
{
    return Opened("the LIF file", path, [&] { return ::OpenLIF(path); });
}

DataProvider OpenNd2(std::string path)
{
    return Opened("the ND2 file", path, [&] {
        auto reader = std::make_shared<Nd2Reader>();
        reader->OpenFile(path);
        // This reader tells of failure through a flag, so the flag is read after OpenFile. The
        // empty provider then fails HasVoxels, and Opened logs it as it does for the other
        // formats.
        return reader->LastOpenFileSucceeded() ? DataProvider(reader) : DataProvider();
    });
}

DataProvider OpenOlympus(std::string path)
{
    return Opened("the Olympus file", path, [&] { return ::OpenOlympus(path); });
}

DataProvider OpenPNGs(std::vector<std::string> paths)
{
    return Opened("the PNG series", Describe(paths), [&] { return ::OpenPNGs(paths); });
}

DataProvider OpenTIFF(std::string path)
{
    return Opened("the TIFF file", path, [&] { return ::OpenTIFF(path); });
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks)
{
    return Opened("the TIFF series", Describe(paths), [&] { return ::OpenTIFFs(paths, filesHoldStacks); });
}

DataProvider OpenEmptyReader()
{
    return ::OpenEmptyReader();
}

DataProvider OpenEmptyReader(glm::ivec3 const& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frameCount)
{
    // Does not go through Opened, whose voxel test would replace a provider of zero size or
    // without frames by an empty one.
    return ::OpenEmptyReader(size, channels, type, frameCount);
}

size_t GetSerializedSize(const std::string& text)
{
    // Counts bytes, not characters: "abc" gives 7 and an empty text 4.
    return 4 + text.size();
}

size_t GetSerializedSize(const std::vector<std::string>& texts)
{
    // Starts with the list's own count, so an empty list gives 4; the texts "ab" and "" give 4 + 6
    // + 4 = 14.
    size_t size = 4;
    for (const std::string& text : texts)
        size += GetSerializedSize(text);
    return size;
}

std::function<void()> VoidCallback(CSharpCallback* callback)
{
    // Returning an empty function lets the engine test whether a callback is set; a lambda over
    // null would look set and fail when called.
    if (!callback)
        return {};
    return [callback] { callback->PerformVoidCallback(); };
}

std::function<void(const std::string&)> TextCallback(CSharpCallback* callback)
{
    if (!callback)
        return {};
    // The lambda holds the bare pointer, so the host's object must outlive each copy of this
    // function the engine keeps. The text is passed on by reference and is good only during the
    // call.
    return [callback](const std::string& text) { callback->PerformVoidCallbackStringArg(text); };
}

std::function<void(int)> IntCallback(CSharpCallback* callback)
{
    if (!callback)
        return {};
    // The object receives a reference to the lambda's own parameter, which is gone once the call
    // returns.
    return [callback](int value) { callback->PerformVoidCallbackIntArg(value); };
}

namespace
{
// A memory file over a packet's bytes that keeps the packet (and so its bytes) alive.
class PacketFile final : public SB::MemoryFileNoCopy
{
public:
    // The base takes its pointer and size from the argument, and m_packet is what holds on to
    // those bytes. This rests on copies of a Packet sharing one buffer; if a copy had its own, the
    // pointer would depend on the caller's packet. The const_cast lets writes to the file reach
    // the packet's bytes.
    explicit PacketFile(const Network::Packet& packet)
        : SB::MemoryFileNoCopy(const_cast<char*>(packet.GetData()), packet.GetSize()), m_packet(packet)
    {
    }

private:
    Network::Packet m_packet;
};
} // namespace

SB::FileHandle ConstructFileHandle(Network::Packet& packet)
{
    return SB::FileHandle(new PacketFile(packet), "");
}
} // namespace lumetra::flatapi
