// NarrationFile: one narrated recording (".vxn" file), and the rule by which a file is
// embedded in a binary record (also used by presentation files).
//
// Layout, little endian, no magic and no padding: uint16 format version, uint32 build number,
// the project names and the supplementary file paths (int32 count, then int32 length + bytes per
// string), the int32 duration in seconds, then two embedded files, the recording and the
// preview. An embedded file is its uint64 byte count followed by its bytes; an empty record is
// 34 bytes. The recording holds one entry per recorded shared-state update (float64 time stamp,
// int32 byte count, payload); the preview holds one serialised Raster or nothing.
//
// Reading bounds every count and size by the bytes left in the file: a short file gives the
// fields before the cut, "IO Error" reports for the rest, and no large allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/sbserialisation.h"

namespace SB
{
// An embedded file: uint64 byte count n, then the n bytes from the file's start. A handle without
// a file writes as empty. A read of n > 0 gives the handle a new in-memory file holding the n
// bytes, its position at the end (users rewind before reading); n = 0 leaves the handle as it was.
template <>
struct Serialiser<FileHandle>
{
    static constexpr size_t kMinSize = 8;
    static void Write(FileHandle& file, const FileHandle& embedded);
    static void Read(const FileHandle& file, FileHandle& embedded);
};
} // namespace SB

// A handle on a new, empty, growable in-memory file with an empty path.
SB::FileHandle NewEmbeddedFile();

struct NarrationFile
{
    // Six bytes without padding, as a host lays the header out: minBuildNumber directly follows
    // the two bytes of formatVersion.
    struct __attribute__((packed)) NarrationFileHeader
    {
        uint16_t formatVersion = 0;
        uint32_t minBuildNumber = 0;
    };
    static_assert(sizeof(NarrationFileHeader) == 6, "the narration header a host reads is six bytes");

    struct Narration
    {
        Narration();
        int32_t narrationDurationSeconds = 0;
        SB::FileHandle recording; // the recorded update stream
    };

    NarrationFile();

    NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    Narration narration;
    SB::FileHandle preview; // one serialised Raster, or empty
};

namespace SB
{
template <>
struct Serialiser<NarrationFile>
{
    static constexpr size_t kMinSize = 34;
    static void Write(FileHandle& file, const NarrationFile& record);
    static void Read(const FileHandle& file, NarrationFile& record);
};
} // namespace SB
