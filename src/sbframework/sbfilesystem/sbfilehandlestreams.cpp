/*
 * Serves font files from the engine's file system to FreeType through stdio-like calls. An open
 * resolves the path to a heap-allocated handle and enters it in one mutex-guarded registry, which
 * lets a close tell its own streams from other pointers. OpenFontFace wraps such a handle in a
 * FreeType stream record; FreeType then pulls data through StreamRead and ends both handle and
 * record through StreamClose. The mutex covers opening and closing, not reads and seeks.
 */
#include "sbframework/sbfilesystem/sbfilehandlestreams.h"

#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace
{

struct StreamRecord
{
    std::string path;
    int openNumber;
};

struct StreamRegistry
{
    std::mutex mutex;
    // Keyed by the handle's address, so a pointer can be looked up without being dereferenced.
    std::map<SB::FileHandle*, StreamRecord> streams;
    // Guarded by mutex like the map. Closing does not lower it: the first two streams get 0 and 1
    // even if the first is closed before the second opens.
    int openCount = 0;
};

// Never destroyed: faces held by process-wide owners (the text engine) are released during
// static destruction, and their streams must still find the registry then.
StreamRegistry& Registry()
{
    static StreamRegistry* registry = new StreamRegistry;
    return *registry;
}

SB::IFile::MODE ModeFromText(const char* mode)
{
    std::string text = mode ? mode : "";
    if (text == "w")
        return SB::IFile::FILE_WRITE;
    if (text == "w+")
        return SB::IFile::FILE_WRITE_UPDATE;
    if (text == "a")
        return SB::IFile::FILE_APPEND;
    if (text == "a+")
        return SB::IFile::FILE_APPEND_UPDATE;
    if (text == "r+")
        return SB::IFile::FILE_READ_UPDATE;
    return SB::IFile::FILE_READ;
}

// FreeType's stream callbacks: a read of count 0 is a seek, which answers 0 on success.
unsigned long StreamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    auto* handle = static_cast<SB::FileHandle*>(stream->descriptor.pointer);
    // The seek takes a signed long, so a larger offset must be refused before the cast. An offset
    // equal to size passes. Failure has two answers: nonzero for a seek, 0 bytes for a read.
    if (offset > stream->size || offset > static_cast<unsigned long>(LONG_MAX) ||
        FileHandleFSeek(handle, static_cast<long>(offset), 0) != 0)
        return count == 0 ? 1 : 0;
    if (count == 0)
        return 0;
    return static_cast<unsigned long>(FileHandleFRead(buffer, 1, count, handle));
}

void StreamClose(FT_Stream stream)
{
    FileHandleFClose(static_cast<SB::FileHandle*>(stream->descriptor.pointer));
    // FreeType does not free a stream record supplied by its caller, so it goes here, after the
    // handle it points to.
    delete stream;
}
} // namespace

SB::FileHandle* FileHandleFOpen(const char* path, const char* mode)
{
    StreamRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::string text = path ? path : "";
    auto* handle =
        new SB::FileHandle(SB::FileSystem::OpenFileAuto(boost::filesystem::path(text), ModeFromText(mode)));
    if (!handle->Valid())
    {
        delete handle;
        return nullptr;
    }
    registry.streams[handle] = StreamRecord{text, registry.openCount};
    ++registry.openCount;
    return handle;
}

int FileHandleFClose(SB::FileHandle* stream)
{
    StreamRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.streams.find(stream);
    if (it == registry.streams.end())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Closing a font stream that is not open: %p",
                        static_cast<void*>(stream));
        return -1;
    }
    // Deleting and erasing under one lock keeps a new handle that reuses this address from being
    // registered before the old entry is gone.
    delete stream;
    registry.streams.erase(it);
    return 0;
}

size_t FileHandleFRead(void* buffer, size_t size, size_t count, SB::FileHandle* stream)
{
    // The division keeps size * count from wrapping around to a small number.
    if (!stream || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size)
        return 0;
    size_t copied = 0;
    stream->Read(static_cast<char*>(buffer), size * count, &copied);
    return copied;
}

int FileHandleFSeek(SB::FileHandle* stream, long offset, int origin)
{
    if (!stream)
        return 1;
    int64_t base;
    switch (origin)
    {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(stream->Tell());
        break;
    case 2:
        base = static_cast<int64_t>(stream->GetSize());
        break;
    default:
        return 1;
    }
    // With 100 bytes, origin 2 and offset -10 give 90; origin 0 and offset -1 give -1, which is
    // refused.
    int64_t target = base + offset;
    if (target < 0)
        return 1;
    stream->Seek(static_cast<size_t>(target));
    return 0;
}

size_t FileHandleFTell(SB::FileHandle* stream)
{
    return stream ? stream->Tell() : 0;
}

int SB::OpenFontFace(FT_LibraryRec_* library, const char* path, long faceIndex, FT_FaceRec_** face)
{
    if (!library || !face)
        return FT_Err_Invalid_Argument;
    SB::FileHandle* handle = FileHandleFOpen(path, "rb");
    if (!handle)
        return FT_Err_Cannot_Open_Resource;
    // Zeroed, so base is null and FreeType fetches data through the read callback instead of from
    // memory.
    auto* stream = new FT_StreamRec{};
    stream->size = static_cast<unsigned long>(handle->GetSize());
    stream->descriptor.pointer = handle;
    stream->read = &StreamRead;
    stream->close = &StreamClose;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream;
    // FreeType closes the stream (StreamClose) itself when the open fails and when the face
    // is released.
    return FT_Open_Face(library, &args, faceIndex, face);
}
