// The volume library's entry record: one project of the user's catalogue with the library
// folder it is shown in and its descriptive fields. The library itself (its file, the entries
// by name, folders and hashes) is not part of the engine yet; the record is what hosts and
// scripts exchange as library entries.
#pragma once

#include <cstdint>
#include <string>

class VolumeLibrary
{
public:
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
};
