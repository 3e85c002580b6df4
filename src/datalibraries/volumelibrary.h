// The volume library: the user's catalogue of projects, and its entry record (one project with
// the library folder it is shown in and its descriptive fields), which hosts and scripts
// exchange as library entries.
//
// The catalogue lives in "VoxariaProjectsLibrary.json" in the per-user program-data folder
// (SB::Location::ProgramData). ReloadLibrary chooses that file (copying it from the earlier
// names "VoxariaLibrary.json" or "ProjectLibrary.json" when only those exist), reads it, adds
// the projects of the "mandatory" folder and saves it back in the current layout. Every change
// is saved at once: the text goes to a ".tmp" file that is read back and renamed over the
// library file, so a failed save keeps the previous file. A file that does not parse is set
// aside as ".corrupt" and the library starts empty.
//
// A library loads its file before it is first read, changed or saved (ReloadLibrary need not be
// called first). A save never drops what another process of the same user saved meanwhile: when
// the file changed since this library last read or wrote it, the save merges (under a lock file,
// ".lock" beside it) the entries, hashes and folders that this library added, changed or removed
// into what the file now holds; what only the other process changed stays.
//
// Library folders are display folders, not folders on disk: backslash-separated paths such as
// "Demo\Cells"; an entry's displayPath names the folder it is shown in (empty: top level). A
// string S is inside folder F when S equals F or begins with F followed by "\".
//
// Entries opened by path are keyed by the project file's full path (see vxApplication); the
// mandatory projects by their file's stem.
//
// Threads: the frame-loop thread and the host's thread. One mutex guards the maps, the lists
// and the file work; the remote-project callback is called without it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Json
{
class Value;
}
namespace ProjectIO
{
class Project;
}

class VolumeLibrary
{
public:
    VolumeLibrary() = default;
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    struct LibraryEntry
    {
        // Kind of project.
        enum Type : int32_t
        {
            DENSE = 0,
            SPARSE = 1,
        };
        // Signature state of the project file.
        enum Signed : int32_t
        {
            NOT_SIGNED = 0,
            SIGNED = 1,
            UNKNOWN = 2,
        };

        // "dense", "sparse", or empty for any other value.
        std::string GetTypeString() const;

        Type type = DENSE;
        std::string path;         // the project file
        std::string displayPath;  // library folder the entry is shown in; empty: top level
        std::string notes;
        std::string name;         // the entry's key in the library
        std::string voxelSize;    // as text, stored as given
        std::string thumbnail;
        std::string creationDate; // the project's creation time stamp
        std::string dataType;     // voxel type text ("8-Bit", "16-Bit", ...)
        Signed isSigned = UNKNOWN;
        int32_t grade = 0;
        bool mandatory = false;   // comes from the mandatory folder
        bool local = true;        // false: a project that is not on this machine
    };

    // The library file and its earlier names, all in the program-data folder.
    static const char* const s_libraryFileName;         // "VoxariaProjectsLibrary.json"
    static const char* const s_previousLibraryFileName; // "VoxariaLibrary.json"
    static const char* const s_legacyLibraryFileName;   // "ProjectLibrary.json"

    // Re-reads the library file (creating or migrating it first), then adds the mandatory
    // projects and saves. A file that does not parse is set aside and the library is empty.
    void ReloadLibrary();
    // Writes the library file; false (logged, previous file kept) when it could not be written.
    bool SaveLibrary();
    // The absolute path of the library file (created when missing).
    std::string GetFilePath();

    // Stores a copy of the entry under its name (replacing all fields of an entry stored there)
    // and, when hash is not empty, maps the hash to the name. An entry with an empty name
    // changes nothing. save: write the library file and read it back.
    void PutEntry(const LibraryEntry& entry, const std::string& hash = "", bool save = true);
    // A copy of the entry stored under name; a default entry (empty name and path) when none is.
    LibraryEntry GetEntry(const std::string& name) const;
    bool HasEntry(const std::string& name) const;
    // The first entry (in name order) whose path equals path; a default entry when none does.
    LibraryEntry GetEntryFromPath(const std::string& path) const;
    bool HasProjectFile(const std::string& path) const;
    // The entry whose name the hash maps to; a default entry when the hash is unknown or its
    // entry is gone.
    LibraryEntry GetProjectByHash(const std::string& hash) const;
    // The first hash (ascending) mapped to name, or an empty string.
    std::string GetHashByProject(const std::string& name) const;
    // Removes the entry and the first hash (in hash order) that maps to its name, then saves
    // and reloads. A name that is not in the library is reported; nothing else changes.
    void DeleteEntry(const std::string& name);
    // Copies of all entries in name order.
    std::vector<LibraryEntry> GetLibraryEntries() const;

    // Renames the project of the entry whose path equals path: its files on disk (".vxg",
    // ".vxm", the metadata store folder and its backup archive) take newName, then the entry
    // follows. newName must be one plain file name; nothing is renamed over an existing file, and
    // a project that is open is not renamed. An Imaris file keeps its file name (only the entry
    // is renamed). Returns the entry's path afterwards, or "" when nothing was renamed (logged).
    std::string RenameEntry(const std::string& newName, const std::string& path);
    // A new entry for the project file at path, shown in folder (the top level for an empty
    // folder), which is added to the chosen folder list when missing; its voxel size, data type
    // and creation date are the project's when path is a project file. The entry is returned,
    // not stored.
    LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder = "", bool synced = false);

    // Folders. synced chooses the list of synced folders instead of the library folders.
    // AddFolder: drops folder and every folder inside it from the list, then appends folder.
    void AddFolder(const std::string& folder, bool synced = false, bool save = true);
    // Drops folder and every folder inside it from the list; with removeEntries also the entries
    // shown in them (mandatory entries move to the top level instead, except for synced folders).
    void DeleteFolder(const std::string& folder, const bool removeEntries = true, bool synced = false, bool save = true);
    // Renames oldFolder (and the folders and entries inside it) to newFolder; nothing when
    // newFolder is already listed or oldFolder is not.
    void UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced = false);
    std::vector<std::string> GetFolders(bool synced = false) const;

    // Sets the entry's voxel size ("0.5 x 0.5 x 2 µm": the stored size and unit), data type and
    // creation date from an open project.
    static void FillFromProject(LibraryEntry& entry, ProjectIO::Project& project);

    // The host's callback for a project that is not on this machine being opened.
    using RemoteProjectOpenedCallback = std::function<void(const std::string& name)>;
    void SetRemoteProjectOpenedCallback(RemoteProjectOpenedCallback callback);
    // Calls the callback with name when one is set; otherwise nothing.
    void TriggerRemoteProjectOpenedCallback(const std::string& name) const;

private:
    // What the library file holds.
    struct Contents
    {
        std::map<std::string, LibraryEntry> entries;
        std::map<std::string, std::string> hashes;
        std::vector<std::string> folders;
        std::vector<std::string> syncedFolders;
        std::map<std::string, std::string> citations;
    };

    // Chooses or creates the library file (migration from the earlier names).
    void InitLibraryLocked();
    void ReloadLibraryLocked();
    // Loads the file when this library has not read it yet.
    void LoadLockedIfNeeded() const;
    bool SaveLibraryLocked();
    Contents Snapshot() const;
    void Assign(Contents contents);
    // disk with what this library changed since base (the file as it last read or wrote it).
    static Contents Merge(const Contents& disk, const Contents& base, const Contents& mine);
    // Enters the projects of the mandatory folder that are not in the library; true when one was.
    bool AddMandatoryProjectsLocked();
    void DeleteFolderLocked(const std::string& folder, bool removeEntries, bool synced, bool save);
    static std::string BuildText(const Contents& contents);
    // Reads the entries of a parsed document; strip removes the "Library" root of version 1.1.
    // resolve moves citations into their projects and resolves unknown signature states (a
    // load does; the re-read before a merge does not).
    static void ReadDocument(const Json::Value& document, bool strip, bool resolve, Contents& out);
    std::vector<std::string>& Folders(bool synced) { return synced ? m_syncedFolders : m_folders; }

    mutable std::mutex m_mutex;
    bool m_convertedFromProjectLibrary = false;
    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_hashes;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_syncedFolders;
    // Citations of entries from earlier files whose project file could not take them yet (it
    // does not exist here): kept in the library file until the project can.
    std::map<std::string, std::string> m_citations;
    // Set when a file that did not parse could not be set aside: saving would destroy it.
    bool m_saveBlocked = false;
    // Whether the file was read, and what it held then (or after this library's last save).
    bool m_loaded = false;
    Contents m_base;
    std::string m_baseText;
    RemoteProjectOpenedCallback m_remoteOpened;
};
