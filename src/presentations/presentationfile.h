// PresentationFile: a presentation (".vxp" file) held whole in memory: header texts, tags, a
// preview picture, the projects, supplementary files and narrations it plays.
//
// Layout, little endian, no magic: uint16 format version, uint32 build number, the strings
// title, author, creation date ("%Y-%m-%dT%TZ", UTC) and description (int32 length + bytes), the
// tags (int32 count + strings), the preview (embedded file: uint64 size + bytes), the projects
// (count, then name, hash, url), the files (count, then name, int32 format, embedded file) and
// the narrations (count, then name, int32 duration, embedded recording and, from format version
// 2 on, an embedded thumbnail). Counts and sizes are bounded by the bytes left when read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datalibraries/narrationfile.h"

class Raster;

struct PresentationFile
{
    struct PresentationFileHeader
    {
        uint16_t formatVersion = 0;
        uint32_t minBuildNumber = 0;
        std::string title;
        std::string author;
        std::string creationDateString;
        std::string description;
    };

    struct NarrationProject
    {
        std::string name;
        std::string hash;
        std::string url;
    };

    struct SupplementaryFile
    {
        SupplementaryFile();
        std::string name;
        int32_t format = 0;
        SB::FileHandle file;
    };

    struct Narration
    {
        Narration();
        std::string narrationName;
        int32_t narrationDurationSeconds = 0;
        SB::FileHandle narrationRecording;
        SB::FileHandle narrationThumbnail; // one serialised Raster, or empty
        // The thumbnail; an empty raster when there is none.
        Raster GetRaster() const;
    };

    PresentationFile();

    PresentationFileHeader header;
    std::vector<std::string> tags;
    SB::FileHandle preview; // one serialised Raster, or empty
    std::vector<NarrationProject> projects;
    std::vector<SupplementaryFile> files;
    std::vector<Narration> narrations;
};

// Writes "presentation/<title>.vxp" in the program-data folder: format version 2, the creation
// time in UTC, no tags, no preview. The title must make one plain file name; the file goes
// through a temporary file renamed over it. False (logged) when it was not written.
bool WritePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                           int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                           const std::vector<PresentationFile::SupplementaryFile>& files,
                           const std::vector<PresentationFile::Narration>& narrations);
// The bytes of a presentation in its file layout.
std::string PresentationFileBytes(const PresentationFile& presentation);
// Reads a presentation at the handle's position (what SB::Deserialise does) and tells whether it
// was whole: false when a field could not be read; the fields after it are then not read.
bool DeserialisePresentation(const SB::FileHandle& file, PresentationFile& presentation);

namespace SB
{
template <>
struct Serialiser<PresentationFile::PresentationFileHeader>
{
    static constexpr size_t kMinSize = 22;
    static void Write(FileHandle& file, const PresentationFile::PresentationFileHeader& header);
    static void Read(const FileHandle& file, PresentationFile::PresentationFileHeader& header);
};

template <>
struct Serialiser<PresentationFile>
{
    static constexpr size_t kMinSize = 22 + 4 + 8 + 12;
    static void Write(FileHandle& file, const PresentationFile& presentation);
    static void Read(const FileHandle& file, PresentationFile& presentation);
};
} // namespace SB
