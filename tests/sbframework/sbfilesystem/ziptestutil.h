// Helpers for the zip tests: archives built in memory and readers over byte strings.
#pragma once

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace ZipTest
{
inline SB::FileHandle HandleOver(const std::string& bytes, const char* path = "archive.zip")
{
    return SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), path);
}

inline std::string Contents(const SB::FileHandle& handle)
{
    if (!handle.Valid())
        return "<invalid>";
    return std::string(handle.GetPointerConst(), handle.GetSize());
}

// Runs fill on a writer over a growable memory file and returns the finished archive bytes.
inline std::string MakeArchive(const std::function<void(SB::ZipWriter&)>& fill, const char* key = "")
{
    SB::FileHandle out(new SB::MemoryFileAppenable(), "out.zip");
    {
        SB::ZipWriter writer(out, key);
        fill(writer);
    }
    return std::string(out.GetPointerConst(), out.GetSize());
}

inline std::unique_ptr<SB::ZipReader> ReaderOver(const std::string& bytes, const char* key = "")
{
    return std::make_unique<SB::ZipReader>(HandleOver(bytes), key);
}

inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    return data;
}

// Smooth 16-bit samples with a little noise.
inline std::string VoxelBytes(size_t count)
{
    std::string data(count * 2, '\0');
    std::mt19937 rng(3);
    for (size_t i = 0; i < count; ++i)
    {
        uint16_t v = static_cast<uint16_t>(2000 + (i % 2048) / 4 + (rng() & 7));
        std::memcpy(&data[i * 2], &v, 2);
    }
    return data;
}

template <typename T> T GetAt(const std::string& bytes, size_t at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <typename T> void PutAt(std::string& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}
} // namespace ZipTest
