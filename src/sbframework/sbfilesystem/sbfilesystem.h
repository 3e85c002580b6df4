// The engine's file system: which file a relative path names in a location.
//
// Resources are looked up first in the mounted archives (in mounting order), then in the
// resource search folders (in the order added). The per-user and per-machine locations keep
// the program's files in the product folder "Voxaria" below their base folder; paths given for
// them must stay below that folder (no absolute paths, no ".."). WorkingDir takes paths as
// given.
//
// The archive and search-folder lists are filled at start-up, before other threads open
// files, and are then read without a lock.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace SB
{
class ZipReader;
using ZipReaderPtr = std::shared_ptr<ZipReader>;

namespace Location
{
// Values are part of the host binding.
enum Type
{
    Resources = 0,
    RoamingAppData = 1,
    LocalAppData = 2,
    UserPictures = 3,
    UserVideos = 4,
    ProgramData = 5,
    ProgramFiles = 6,
    Documents = 7,
    Temp = 8,
    WorkingDir = 9,
    UserMusic = 10,
};
} // namespace Location

class FileSystem
{
public:
    using path = boost::filesystem::path;

    static void AddArchive(ZipReaderPtr archive);
    static void AddResourcesSearchPath(const path& directory);
    // The resource search folders in the order searched, and the list set anew, as a test does
    // that searches a folder of its own first while its tests run and puts the list back after
    // them. Called, like AddResourcesSearchPath, while no other thread opens files.
    static std::vector<path> GetResourcesSearchPaths();
    static void SetResourcesSearchPaths(const std::vector<path>& directories);

    static FileHandle OpenFile(const path& p, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    static FileHandle OpenFile(const std::string& p, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    static FileHandle OpenFile(const char* p, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    // Resources, then WorkingDir, then LocalAppData.
    static FileHandle OpenFileAuto(const path& p, IFile::MODE mode = IFile::FILE_READ);

    static path GetAbsolutePath(const path& p, Location::Type location);
    static bool IsFile(const path& p, Location::Type location = Location::Resources);
    static bool IsDirectory(const path& p, Location::Type location = Location::Resources);
    // Whether the file's data are on the local disk (always so here once the file exists).
    static bool IsLocal(path p, Location::Type location = Location::Resources);

    // Appends the names in the pattern's directory that match its last component ("*", "?").
    static bool GetFileList(const std::string& pattern, std::vector<std::string>& names,
                            bool sortByCreationTime = false);

    static void Copy(const path& source, Location::Type sourceLocation, const path& destination,
                     Location::Type destinationLocation = Location::WorkingDir);
    // Removes a file or a directory with everything below it. Returns whether something was
    // removed (callers may ignore it).
    static bool Delete(const path& p, Location::Type location);
    static bool Rename(const path& oldPath, const path& newPath, Location::Type location);
    static bool MkDir(const path& p);
    static void GetTimes(const path& p, time_t& t1, time_t& t2, time_t& t3);

    static path GetInstallationPath();
    static std::string GetNativePathString(const path& p);
    static std::string GetNativeParentPathString(const path& p);
    // Local time as "YYYY-MM-DD_hh-mm-ss", for file names.
    static std::string GenDateTimeSecStr();
    // Access rights stay as the user's umask made them: no file is ever opened to all users.
    static void GrantAllUsersFilePermission(const path& p);
    static void DumpSystemPaths();

    // The base folder of a location (without the product folder); empty for Resources and
    // WorkingDir, and the working folder when it is not known (no home folder).
    static path GetBaseDirectory(Location::Type location);
    // Whether the location has a base folder of its own that is known: false for Resources and
    // WorkingDir, and for the per-user folders when no home folder is known.
    static bool HasBaseDirectory(Location::Type location);
};

// "YYYY-MM-DD_hh-mm-ss" of a broken-down local time.
std::string FormatDateTimeSecStr(const std::tm& time);
} // namespace SB
