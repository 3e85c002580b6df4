// The volume library: the user's catalogue of projects, and its entry record (one project
// with the library folder it is shown in and its descriptive fields), which hosts and scripts
// exchange as library entries.
//
// So far the catalogue lives in memory for the life of the library: entries by name and the
// map from project hashes to names, filled by PutEntry (opening a project by path enters its
// project there). The library file (reading, saving, folders) is built by the data-library
// subsystem; until then ReloadLibrary reads nothing and the save flag of PutEntry writes
// nothing, so the catalogue starts empty with every Core.
//
// Threads: the frame-loop thread; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class VolumeLibrary
{
public:
    VolumeLibrary() = default;
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    // Reads the library's file: there is none yet, so the library keeps what it holds.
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

    // Stores a copy of the entry under its name (replacing all fields of an entry stored there)
    // and, when hash is not empty, maps the hash to the name. An entry with an empty name
    // changes nothing. save: write the library file (not built yet: nothing is written).
    void PutEntry(const LibraryEntry& entry, const std::string& hash = "", bool save = true);
    // A copy of the entry stored under name; a default entry (empty name and path) when none is.
    LibraryEntry GetEntry(const std::string& name) const;
    bool HasEntry(const std::string& name) const { return m_entries.count(name) != 0; }
    // The first entry (in name order) whose path equals path; a default entry when none does.
    LibraryEntry GetEntryFromPath(const std::string& path) const;
    // The entry whose name the hash maps to; a default entry when the hash is unknown or its
    // entry is gone.
    LibraryEntry GetProjectByHash(const std::string& hash) const;
    // Removes the entry and the first hash (in hash order) that maps to its name; nothing when
    // there is no such entry.
    void DeleteEntry(const std::string& name);
    // Copies of all entries in name order.
    std::vector<LibraryEntry> GetLibraryEntries() const;

private:
    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_hashes;
};
