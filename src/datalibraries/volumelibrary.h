// The volume library: the user's catalogue of projects, and its entry record (one project
// with the library folder it is shown in and its descriptive fields), which hosts and scripts
// exchange as library entries. The library file itself (entries by name, folders and hashes)
// is built by the data-library subsystem; so far ReloadLibrary reads nothing and the entries
// put into the library are kept in memory for the session (PutEntry's save joins with the
// library file). Threads: the frame-loop thread.
#pragma once

#include <cstdint>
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

    bool HasEntry(const std::string& name) const { return m_entries.count(name) != 0; }
    // A copy of the entry of that name; an empty entry (empty path and name) when absent.
    LibraryEntry GetEntry(const std::string& name) const
    {
        auto found = m_entries.find(name);
        return found == m_entries.end() ? LibraryEntry() : found->second;
    }
    // Stores a copy of the entry under its name (nothing for an empty name), replacing an
    // earlier one; a non-empty key also names the entry.
    void PutEntry(const LibraryEntry& entry, const std::string& key = "", bool save = true)
    {
        if (entry.name.empty())
            return;
        m_entries[entry.name] = entry;
        if (!key.empty())
            m_keys[key] = entry.name;
        (void)save;
    }

private:
    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_keys;
};
