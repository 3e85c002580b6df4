#include "presentations/presentationfile.h"

#include <ctime>

#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfile.h"

PresentationFile::SupplementaryFile::SupplementaryFile() : file(NewEmbeddedFile()) {}

PresentationFile::Narration::Narration()
    : narrationRecording(NewEmbeddedFile()), narrationThumbnail(NewEmbeddedFile())
{
}

PresentationFile::PresentationFile() : preview(NewEmbeddedFile()) {}

Raster PresentationFile::Narration::GetRaster() const
{
    Raster raster;
    if (narrationThumbnail.Valid() && narrationThumbnail.GetSize() != 0)
    {
        narrationThumbnail.Seek(0);
        SB::Read(narrationThumbnail, raster);
        narrationThumbnail.Seek(0);
    }
    return raster;
}

void SB::Serialiser<PresentationFile::PresentationFileHeader>::Write(FileHandle& file,
                                                                     const PresentationFile::PresentationFileHeader& h)
{
    SB::Write(file, h.formatVersion);
    SB::Write(file, h.minBuildNumber);
    SB::Write(file, h.title);
    SB::Write(file, h.author);
    SB::Write(file, h.creationDateString);
    SB::Write(file, h.description);
}

void SB::Serialiser<PresentationFile::PresentationFileHeader>::Read(const FileHandle& file,
                                                                    PresentationFile::PresentationFileHeader& h)
{
    SB::Read(file, h.formatVersion);
    SB::Read(file, h.minBuildNumber);
    SB::Read(file, h.title);
    SB::Read(file, h.author);
    SB::Read(file, h.creationDateString);
    SB::Read(file, h.description);
}

namespace
{
// Reads a list count bounded by the bytes left at elementSize bytes per element (at least);
// false (reported) for a count that cannot be there.
bool ReadCount(const SB::FileHandle& file, size_t elementSize, int32_t& count)
{
    count = 0;
    return SB::Serialiser<int32_t>::ReadCount(file, count, elementSize);
}
} // namespace

void SB::Serialiser<PresentationFile>::Write(FileHandle& file, const PresentationFile& p)
{
    SB::Write(file, p.header);
    SB::Write(file, p.tags);
    SB::Write(file, p.preview);
    SB::Write(file, static_cast<int32_t>(p.projects.size()));
    for (const auto& project : p.projects)
    {
        SB::Write(file, project.name);
        SB::Write(file, project.hash);
        SB::Write(file, project.url);
    }
    SB::Write(file, static_cast<int32_t>(p.files.size()));
    for (const auto& f : p.files)
    {
        SB::Write(file, f.name);
        SB::Write(file, f.format);
        SB::Write(file, f.file);
    }
    SB::Write(file, static_cast<int32_t>(p.narrations.size()));
    for (const auto& n : p.narrations)
    {
        SB::Write(file, n.narrationName);
        SB::Write(file, n.narrationDurationSeconds);
        SB::Write(file, n.narrationRecording);
        if (p.header.formatVersion >= 2)
            SB::Write(file, n.narrationThumbnail);
    }
}

void SB::Serialiser<PresentationFile>::Read(const FileHandle& file, PresentationFile& p)
{
    SB::Read(file, p.header);
    SB::Read(file, p.tags);
    SB::Read(file, p.preview);
    int32_t count = 0;
    if (!ReadCount(file, 12, count))
        return;
    p.projects.assign(size_t(count), PresentationFile::NarrationProject());
    for (auto& project : p.projects)
    {
        SB::Read(file, project.name);
        SB::Read(file, project.hash);
        SB::Read(file, project.url);
    }
    if (!ReadCount(file, 16, count))
        return;
    p.files.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        PresentationFile::SupplementaryFile f;
        SB::Read(file, f.name);
        SB::Read(file, f.format);
        SB::Read(file, f.file);
        p.files.push_back(f);
    }
    if (!ReadCount(file, 16, count))
        return;
    p.narrations.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        PresentationFile::Narration n;
        SB::Read(file, n.narrationName);
        SB::Read(file, n.narrationDurationSeconds);
        SB::Read(file, n.narrationRecording);
        if (p.header.formatVersion >= 2)
            SB::Read(file, n.narrationThumbnail);
        p.narrations.push_back(n);
    }
}

std::string PresentationFileBytes(const PresentationFile& presentation)
{
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Serialise(bytes, presentation);
    return std::string(bytes.GetPointerConst() ? bytes.GetPointerConst() : "", bytes.GetSize());
}

bool WritePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                           int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                           const std::vector<PresentationFile::SupplementaryFile>& files,
                           const std::vector<PresentationFile::Narration>& narrations)
{
    if (!LibraryFiles::IsPlainName(title + ".vxp"))
    {
        Print(PRINT_ERROR, "The presentation \"%s\" is not written: its title does not make one plain file name",
              title.c_str());
        return false;
    }
    PresentationFile presentation;
    presentation.header.formatVersion = 2;
    presentation.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    presentation.header.title = title;
    presentation.header.author = author;
    presentation.header.description = description;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[64];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%TZ", &utc);
    presentation.header.creationDateString = date;
    presentation.projects = projects;
    presentation.files = files;
    presentation.narrations = narrations;
    return LibraryFiles::SaveFile(boost::filesystem::path("presentation") / (title + ".vxp"),
                                  PresentationFileBytes(presentation), SB::Location::ProgramData, "presentation");
}
