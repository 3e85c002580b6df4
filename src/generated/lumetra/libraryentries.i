// The volume library and its entries: VolumeLibrary (a library of the script's own, separate
// from the one the application keeps; the two share only the library file), the record
// VolumeLibrary::LibraryEntry as the class LibraryEntry (all thirteen fields read and write in
// place) and std::vector of entries as VolumeLibraryList.
//
// Entries cross by value: every row that returns an entry returns a new copy that Python owns.
// The remote-project callback is the host's (a CSharpCallback); scripts have no way to make
// one, so only None (which clears the callback) is accepted.

%{
#include <stdexcept>

#include "datalibraries/volumelibrary.h"

// The host's callback object; scripts never hold one.
struct CSharpCallback;
%}

// Python has no nested classes: LibraryEntry becomes a class of the module.
%feature("flatnested") VolumeLibrary::LibraryEntry;
struct CSharpCallback;
class VolumeLibrary
{
public:
    VolumeLibrary();
    ~VolumeLibrary();

    std::string GetFilePath();
    std::vector< VolumeLibrary::LibraryEntry > GetLibraryEntries() const;
    VolumeLibrary::LibraryEntry GetEntry(std::string const & name);
    VolumeLibrary::LibraryEntry GetProjectByHash(std::string const & hash);
    std::string GetHashByProject(std::string const & name);
    VolumeLibrary::LibraryEntry GetEntryFromPath(std::string const & path);
    std::vector< std::string > GetFolders(bool synced = false) const;
    void UpdateFolder(std::string const & oldFolder, std::string const & newFolder, bool synced = false);
    void AddFolder(std::string const & folder, bool synced = false, bool save = true);
    void DeleteFolder(std::string const & folder, bool const removeEntries = true, bool synced = false, bool save = true);
    bool HasEntry(std::string const & name);
    void PutEntry(VolumeLibrary::LibraryEntry const & entry, std::string const & hash = "", bool save = true);
    bool HasProjectFile(std::string const & path);
    std::string RenameEntry(std::string const & newName, std::string const & path);
    void DeleteEntry(std::string const & name);
    void ReloadLibrary();
    %extend {
        // The engine reports a failed save itself; the row returns None.
        void SaveLibrary() { $self->SaveLibrary(); }
        void SetRemoteProjectOpenedCallback(CSharpCallback *callback)
        {
            if (callback)
                throw std::invalid_argument("a host callback cannot be set from a script; only None clears it");
            $self->SetRemoteProjectOpenedCallback(nullptr);
        }
    }
    VolumeLibrary::LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder = "", bool synced = false);
    void TriggerRemoteProjectOpenedCallback(std::string const & name);

    struct LibraryEntry
    {
        enum Type
        {
            DENSE = 0,
            SPARSE = 1
        };
        enum Signed
        {
            NOT_SIGNED = 0,
            SIGNED = 1,
            UNKNOWN = 2
        };

        LibraryEntry();
        %extend {
            // "dense" for 0, "sparse" for 1, empty for any other int.
            static std::string GetTypeString(VolumeLibrary::LibraryEntry::Type type)
            {
                VolumeLibrary::LibraryEntry entry;
                entry.type = type;
                return entry.GetTypeString();
            }
        }

        Type type;
        std::string path;
        std::string displayPath;
        std::string notes;
        std::string name;
        std::string voxelSize;
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        Signed isSigned;
        int grade;
        bool mandatory;
        bool local;
    };
};

%lumetra_object_list(VolumeLibraryList, VolumeLibrary::LibraryEntry)
