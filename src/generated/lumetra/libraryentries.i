// Volume library entries: the record VolumeLibrary::LibraryEntry as the class LibraryEntry (all
// thirteen fields read and write in place) and std::vector of entries as VolumeLibraryList.
// The library itself has no class here until the engine has one.

%{
#include "datalibraries/volumelibrary.h"
%}

// Python has no nested classes: LibraryEntry becomes a class of the module.
%feature("flatnested") VolumeLibrary::LibraryEntry;
%nodefaultctor VolumeLibrary;
%nodefaultdtor VolumeLibrary;
class VolumeLibrary
{
public:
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
