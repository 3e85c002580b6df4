// NarrationLibrary: the user's narrated recordings: ".vxn" files (NarrationFile) in a tree of
// folders below "narration" in the per-user program-data folder, and the index file
// "narrationLibrary.json" there, which gives every file and folder its position among the
// entries of its folder (the order the host shows them in).
//
// Library paths are relative to the program-data folder and begin with "narration", such as
// "narration/Talks/2021-03-04_10-11-12.vxn". The index file is an array of {"index": int,
// "path": library path} in path order ("null" when empty), written with jsoncpp's styled writer
// through a ".tmp" file renamed over it; a file that does not parse is set aside as ".corrupt"
// and the index is made anew from the disk. After a reload, a path whose extension is ".vxn" in
// any letter case is a narration, any other a folder.
//
// Paths a caller gives must stay inside "narration" (relative, no ".."); others are refused
// (logged, nothing touched). Nothing is overwritten: new narrations and imports take a free
// name (Tour, Tour2, Tour3, ...), a rename onto an existing name is refused.
//
// Threads: the frame-loop thread and the host's thread; one mutex guards the lists, the index
// and the file work. Callbacks are called without it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "sbframework/sbfilesystem/sbfilehandle.h"

class Raster;
struct NarrationFile;

class NarrationLibrary
{
public:
    using PathList = std::vector<boost::filesystem::path>;

    static const char* const s_narrationLibraryFileName; // "narrationLibrary.json"

    NarrationLibrary() = default;
    NarrationLibrary(const NarrationLibrary&) = delete;
    NarrationLibrary& operator=(const NarrationLibrary&) = delete;

    // Creates the index file on the first start (indexing what lies below "narration"), then
    // rebuilds the lists from it.
    void ReloadLibrary();
    // Creates the folder (absolute, inside "narration", not existing yet, its parent existing)
    // as the last entry of its parent. False (logged) when refused or not created.
    bool CreateFolder(const boost::filesystem::path& folder);
    // Writes a new narration "narration/<free name>.vxn" (name, name2, name3, ... taken by no
    // narration in any folder) as the first entry of "narration"; tells the host its library
    // path. Returns the library path, or an empty path (logged) when nothing was written.
    boost::filesystem::path CreateNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                                                int narrationDurationSeconds, std::vector<std::string> projectNames,
                                                std::vector<std::string> supplementaryFilePaths,
                                                SB::FileHandle preview);
    // Rewrites "narration/<name>.vxn" with file; the narration keeps its position.
    bool UpdateNarrationFile(NarrationFile file, const std::string& name);
    // Copies a narration file (absolute or relative to the working directory) into "narration"
    // as its last entry, under a free name when its own is taken. Returns the library path, or an
    // empty path (logged).
    boost::filesystem::path ImportFile(const boost::filesystem::path& source);
    // Copies a listed narration to destination (used as given).
    bool ExportNarration(const boost::filesystem::path& libraryPath, const boost::filesystem::path& destination);
    // Moves the entry p from oldIndex to newIndex within its folder; nothing for equal indices.
    void UpdateIndex(int newIndex, int oldIndex, const boost::filesystem::path& p);
    // After an entry was renamed from from to to: closes the gap in from's folder and gives to
    // the position index in its folder, moving the entries from index on up by one.
    void MoveFilePath(const boost::filesystem::path& from, const boost::filesystem::path& to, int index);
    // Renames (or moves) a file or a folder with everything in it, on disk first; entries keep
    // their positions. Refused when to exists.
    void RenameFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Removes an indexed file, or folder with everything in it, from the library and the disk;
    // false (nothing touched) for a path without an index entry.
    bool RemoveFile(const boost::filesystem::path& p);

    PathList GetFiles() const;
    PathList GetFolders() const;
    // The stems of the narration files, in the order of GetFiles.
    std::vector<std::string> GetFileNames() const;
    std::map<boost::filesystem::path, int> GetIndexMap() const;
    // The entry's position; 0 for a path without an index entry (not entered).
    int GetIndexByPath(const boost::filesystem::path& p) const;
    // The first narration whose file name (with extension) is fileName; an empty path if none.
    boost::filesystem::path GetPathFromFilename(const std::string& fileName) const;
    bool HasFile(const std::string& fileName) const;
    // Whether a narration of that stem exists in any folder.
    bool HasCollision(const std::string& name) const;

    // The preview picture stored in a listed narration; an empty raster when there is none.
    Raster GetThumbnailImage(const boost::filesystem::path& p) const;
    // Stores the picture as the narration's preview (the file is rewritten through a temporary
    // file). False (logged) when the narration cannot be read or written.
    bool SetThumbnailImage(const boost::filesystem::path& p, Raster image);

    // Host callbacks (empty functions clear them).
    void SetNarrationSavedCallback(std::function<void()> callback);
    void SetNarrationStrSavedCallback(std::function<void(const std::string& libraryPath)> callback);
    void SetNarrationVRDeleteCallback(std::function<void()> callback);
    // Calls the VR-delete callback when one is set.
    void NarrationDeletedFromVR();

private:
    void InitLibraryLocked();
    bool SaveLibraryLocked();
    void ReloadLibraryLocked();
    void ScanFolderLocked(const boost::filesystem::path& directory, int depth);
    void CollectFolderTree(const boost::filesystem::path& directory, PathList& folders, PathList& files,
                           int depth) const;
    void UpdateIndexLocked(int newIndex, int oldIndex, const boost::filesystem::path& p);
    bool HasCollisionLocked(const std::string& name) const;
    bool IsListedFileLocked(const boost::filesystem::path& p) const;

    PathList m_files;
    PathList m_folders;
    std::map<boost::filesystem::path, int> m_index;
    std::function<void()> m_narrationSavedCallback;
    std::function<void(const std::string&)> m_narrationStrSavedCallback;
    std::function<void()> m_narrationVRDeleteCallback;
    mutable std::mutex m_mutex;
    // Set when a file that did not parse could not be set aside: saving would destroy it.
    bool m_saveBlocked = false;
};
