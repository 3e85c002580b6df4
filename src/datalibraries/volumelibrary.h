// The volume library: the user's catalogue of projects, and its entry record (one project
// with the library folder it is shown in and its descriptive fields), which hosts and scripts
// exchange as library entries. The library file itself (entries by name, folders and hashes)
// is built by the data-library subsystem; so far the library holds the entries put into it
// while the program runs (ReloadLibrary reads nothing and a save writes nothing, which is
// logged once), so that opening a project can look its entry up and complete it.
//
// Threads: the frame-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class VolumeLibrary
{
public:
    VolumeLibrary() = default;
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    // Reads the library's file: there is none yet, so the library stays empty.
    void ReloadLibrary() {}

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

    // The first entry (in name order) whose path is path; a default entry (empty name) when none.
    LibraryEntry GetEntryFromPath(const std::string& path) const;
    // The entry stored under name; a default entry when none.
    LibraryEntry GetEntry(const std::string& name) const;
    bool HasEntry(const std::string& name) const { return m_entries.count(name) != 0; }
    // Nothing for an entry without a name; otherwise stores a copy under its name (replacing the
    // one there) and, for a non-empty hash, records the name under the hash. save: the library
    // file would be written and read again (not yet: logged once).
    void PutEntry(const LibraryEntry& entry, const std::string& hash = "", bool save = true);
    // The project name recorded under a hash; "" when none.
    std::string GetProjectByHash(const std::string& hash) const;

    // The host's callback for a project that is not on this machine being opened.
    using RemoteProjectOpenedCallback = std::function<void(const std::string& name)>;
    void SetRemoteProjectOpenedCallback(RemoteProjectOpenedCallback callback) { m_remoteOpened = std::move(callback); }
    // Calls the callback with name when one is set; otherwise nothing.
    void TriggerRemoteProjectOpenedCallback(const std::string& name) const;

private:
    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_hashes;
    RemoteProjectOpenedCallback m_remoteOpened;
    bool m_reportedUnsaved = false;
};
