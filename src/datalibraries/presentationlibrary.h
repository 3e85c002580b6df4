// PresentationLibrary: the user's presentations: ".vxp" files (PresentationFile) directly in
// the folder "presentation" of the per-user program-data folder. There is no index file: the
// list is rebuilt from the folder on every ReloadLibrary (names ending in ".vxp" exactly, not
// descending into folders).
//
// Library paths are relative to the program-data folder, "presentation/<name>.vxp". Paths a
// caller gives must stay inside "presentation"; only listed presentations are removed. Nothing is
// overwritten: create and import refuse or take a free name.
#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "presentations/presentationfile.h"

class Raster;

class PresentationLibrary
{
public:
    using PathList = std::vector<boost::filesystem::path>;

    // File kinds of GetFileFormat.
    enum FileFormat
    {
        Png = 0,
        Jpg = 1,
        Pdf = 2,
        Vxc = 3,
        Other = 4,
    };

    PresentationLibrary() = default;
    PresentationLibrary(const PresentationLibrary&) = delete;
    PresentationLibrary& operator=(const PresentationLibrary&) = delete;

    // Lists the folder (creating it when missing).
    void ReloadLibrary();
    // Writes "presentation/<title>.vxp" (format version 2, created now in UTC). Refused (false,
    // logged) when a presentation of that name exists or the title is not a plain file name.
    bool CreatePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                                int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                                const std::vector<PresentationFile::SupplementaryFile>& files,
                                const std::vector<PresentationFile::Narration>& narrations);
    // The presentation whose file stem is name (exact); an empty record when none is listed or
    // it cannot be opened (logged).
    PresentationFile GetPresentationFile(const std::string& name) const;
    // 0 PNG, 1 JPEG, 2 PDF, 3 card file, 4 anything else (by the extension, any letter case).
    static int GetFileFormat(boost::filesystem::path p);
    PathList GetFiles() const { return m_files; }
    // Whether a listed presentation has that file name, ignoring letter case.
    bool HasFile(const std::string& fileName) const;
    // Copies a presentation file into "presentation" under a free name. Returns the library path,
    // or an empty path (logged).
    boost::filesystem::path ImportFile(const boost::filesystem::path& source);
    // Copies a listed presentation to destination (used as given).
    bool ExportPresentation(const boost::filesystem::path& libraryPath, const boost::filesystem::path& destination);
    // Removes a listed presentation from the list and the disk; false (nothing deleted) for a
    // path that is not listed.
    bool RemoveFile(const boost::filesystem::path& libraryPath);
    // The preview picture of a listed presentation; an empty raster when there is none.
    Raster GetThumbnailImage(const boost::filesystem::path& libraryPath) const;
    // Stores the picture as the presentation's preview (rewritten through a temporary file).
    bool SetThumbnailImage(const boost::filesystem::path& libraryPath, Raster image);

private:
    bool IsListed(const boost::filesystem::path& libraryPath) const;

    PathList m_files;
};
