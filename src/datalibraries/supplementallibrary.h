// SupplementalLibrary: the user's supplemental material (slide pictures, card files, other
// files and the folders that group them) below the folder "supplemental" of the per-user
// program-data folder, and the free function OpenPNGs (PNG files as a volume source).
//
// Library paths are relative to the program-data folder and begin with "supplemental", such as
// "supplemental/show1/slide2.png". One JSON file there, "supplementalLibrary.json", holds the
// index of every entry: its 0-based place among the entries of its folder, the order in which
// slides are shown. The file is an array of {"index": int, "path": library path} in path order
// ("null" when empty), written with jsoncpp's styled writer through a ".tmp" file renamed over
// it; a file that does not parse is set aside as ".corrupt" and the index is rebuilt from disk.
//
// One folder below "supplemental" is the active directory (the setting
// "activeSupplementalDirectory", relative to "supplemental"); its files in index order, with
// sub-folders expanded in place, are the active files list: the current slide show. Folders are
// exported and imported as slide-show archives: zip files ".vxSlides" with stored entries and an
// "indices.json" carrying the indices.
//
// Paths a caller gives must stay inside "supplemental" (relative, no ".."); others are refused
// (logged, nothing touched). Whether an entry is a folder is decided by its extension
// (GetFileFormat), except where the disk is listed to build the index.
//
// Threads: the frame-loop thread and the host's thread; one mutex guards the maps and lists.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/voxels/ireader.h"

class SupplementalLibrary
{
public:
    enum SupplementalFileFormat : int
    {
        Other = 0,
        Png = 1,
        Card = 2,
        Folder = 3,
    };
    using PathList = std::vector<boost::filesystem::path>;
    using SupplementalFileMap = std::map<SupplementalFileFormat, PathList>;

    // A path with its index, as the host exchanges them; the library does not use it.
    struct SupplementalFileEntry
    {
        boost::filesystem::path path;
        int index = 0;
    };

    static const char* const s_supplementalLibraryFileName; // "supplementalLibrary.json"

    SupplementalLibrary() = default;
    SupplementalLibrary(const SupplementalLibrary&) = delete;
    SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

    // Creates the library file on the first start (indexing what lies below "supplemental"),
    // reads it, then makes the configured active directory active.
    void ReloadLibrary();
    // Copies the file (absolute or relative to the working directory) into "supplemental" as its
    // last entry; a PNG is re-encoded upright with its larger side shrunk to 1080 pixels. A name
    // that is taken gets the next free one ("slide2.png"); nothing is overwritten. False (logged,
    // nothing entered) when the file could not be read or written.
    bool AddFile(const boost::filesystem::path& source);
    // Creates the folder (absolute, inside "supplemental", not existing yet, its parent existing)
    // as the last entry of its parent.
    bool AddFolder(const boost::filesystem::path& folder);
    // Enters an entry that already lies directly in "supplemental" as its last entry.
    bool AddPath(const boost::filesystem::path& p);
    // The library path of the first file of that file name, or "".
    std::string GetPath(const std::string& name);
    bool HasFile(const std::string& name);
    static SupplementalFileFormat GetFileFormat(const boost::filesystem::path& p);

    SupplementalFileMap GetFiles() const;
    PathList GetFolders() const;
    std::map<boost::filesystem::path, int> GetIndexMap() const;
    // The entry's index; a path not in the index is entered with 0.
    int GetIndexByPath(const boost::filesystem::path& p);
    PathList GetActiveFilesList() const;
    boost::filesystem::path GetActivePath() const;
    // Makes directory (relative to "supplemental") the active directory, rebuilds the active
    // files list and saves the setting.
    void SetActiveFilesList(const boost::filesystem::path& directory);
    bool GetIsActiveDirectoryDirty() const;
    void SetIsActiveDirectoryDirty(bool dirty);

    // Renames (or moves) an entry, on disk first; the entry keeps its index under its new path.
    // Refused when to exists.
    void RenameFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // After an entry was renamed from from to to: closes the gap in from's folder and gives to
    // the index newIndex in its folder, moving the entries from newIndex on up by one.
    void MoveFilePath(const boost::filesystem::path& from, const boost::filesystem::path& to, int newIndex);
    // Moves the entry p from oldIndex to newIndex within its folder.
    void UpdateIndex(int newIndex, int oldIndex, const boost::filesystem::path& p);
    // Removes a file, or a folder with everything in it, from the library and the disk.
    void RemoveFile(const boost::filesystem::path& p);

    // Packs the folder (a library path) into destination + ".vxSlides"; a single file is copied
    // to destination as given. False (logged) when no archive was written.
    bool ExportSlideShow(const boost::filesystem::path& folder, const boost::filesystem::path& destination);
    // Unpacks the archive into a new folder below "supplemental" named after the archive's stem
    // (the next free name when that is taken) and restores the indices. Returns the new folder,
    // then the entries of the archive's index; empty when the archive could not be read.
    std::vector<boost::filesystem::path> ImportSlideShow(const boost::filesystem::path& archive);

private:
    void InitLibraryLocked();
    bool SaveLibraryLocked();
    void IndexFolderLocked(const boost::filesystem::path& directory, int depth);
    void ReadFolderTree(const boost::filesystem::path& directory, PathList& folders, PathList& files, int depth) const;
    void SetActiveFilesListLocked(const boost::filesystem::path& directory);
    void UpdateActiveFilesListLocked(const boost::filesystem::path& directory, int depth);
    std::vector<boost::filesystem::path> ImportLocked(const boost::filesystem::path& archive);

    SupplementalFileMap m_files;
    std::map<boost::filesystem::path, int> m_index;
    PathList m_activeFiles;
    PathList m_folders;
    boost::filesystem::path m_activeDirectory;
    mutable std::mutex m_mutex;
    bool m_isActiveDirectoryDirty = false;
    // Set when a file that did not parse could not be set aside: saving would destroy it.
    bool m_saveBlocked = false;
};

// A PNGReader over the files, one z plane each. The provider holds the reader also when the
// first file could not be read (the reader then has no planes).
DataProvider OpenPNGs(std::vector<std::string> files);
