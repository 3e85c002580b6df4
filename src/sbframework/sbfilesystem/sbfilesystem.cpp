/*
 * Resolves paths against a location, then opens, lists, copies, deletes or renames what they name.
 * OpenFile searches Resources in the mounted archives first and then in the search folders, in
 * list order, and the first hit wins. WorkingDir paths go to the disk as given, while the other
 * locations map to a product folder below a known system folder and accept confined paths.
 * Archives and search folders live in one process-wide state that has no lock, so changing them
 * must not overlap with lookups on another thread.
 */
#include "sbframework/sbfilesystem/sbfilesystem.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "logging.h"
#include "platform/knownfolders.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbwildcard.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileHandle;
using SB::FileSystem;

namespace
{
// Part of the path of each file kept in a location with a base folder; with another value, files
// already stored there are no longer found.
const char* const kProductFolder = "Voxaria";

// A macro and not a function, so that __LINE__ is the line of the failing call.
#define FILESYSTEM_ERROR(...) SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, __VA_ARGS__)

struct MountState
{
    std::vector<fs::path> searchPaths;
    std::vector<SB::ZipReaderPtr> archives;
};

MountState& Mounts()
{
    // Built on first use, so mounting also works while other static objects are still being
    // constructed.
    static MountState state;
    return state;
}

// A path that stays below the folder it is appended to: relative, without "..".
bool IsConfined(const fs::path& p)
{
    if (p.has_root_name() || p.has_root_directory())
        return false;
    // Compares whole components: "a..b/c" passes, while "a/../b" is refused although it would end
    // up inside. An empty path passes.
    for (const fs::path& part : p)
    {
        if (part == "..")
            return false;
    }
    return true;
}

// A confined path that names something below the folder, not the folder itself.
bool IsBelow(const fs::path& p)
{
    if (!IsConfined(p))
        return false;
    for (const fs::path& part : p)
    {
        // A trailing slash can show up as a "." or an empty component, so neither counts as a
        // name: "", "." and "./" fail, "./saves" passes. Delete and Rename rely on this to leave
        // the product folder itself alone.
        if (part != "." && !part.empty())
            return true;
    }
    return false;
}

fs::path ProductFolder(SB::Location::Type location)
{
    return FileSystem::GetBaseDirectory(location) / kProductFolder;
}

// base / "Voxaria" / p for the locations with a base folder; false (and a log line) when the
// path would leave the product folder.
bool LocationPath(const fs::path& p, SB::Location::Type location, fs::path& out)
{
    if (!IsConfined(p))
    {
        FILESYSTEM_ERROR("Refusing path \"%s\": it is absolute or leaves its location", p.string().c_str());
        return false;
    }
    out = ProductFolder(location) / p;
    return true;
}

bool IsRegularFile(const fs::path& p)
{
    // With an error_code the query does not throw; a path that cannot be examined counts as not
    // being a regular file. IsDir and Exists work the same way.
    boost::system::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool IsDir(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::is_directory(p, ec);
}

bool Exists(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::exists(p, ec);
}

bool IsReadMode(SB::IFile::MODE mode)
{
    return mode == SB::IFile::FILE_READ || mode == SB::IFile::FILE_READ_UPDATE;
}

// A handle on a disk file. A directory is not a file: opening one gives a handle that is not
// valid, on every platform.
FileHandle OpenDisk(const fs::path& p, SB::IFile::MODE mode)
{
    // Linux lets a directory be opened for reading, so the kind has to be asked before the open.
    if (IsDir(p))
        return FileHandle(nullptr, p);
    return FileHandle(new SB::DiskFile(p, mode), p);
}

FileHandle OpenInLocation(const fs::path& p, SB::IFile::MODE mode, SB::Location::Type location)
{
    fs::path full;
    // A refused path or a failed folder gives a default handle with an empty GetPath, whereas a
    // handle from OpenDisk carries the full path even if it is not valid.
    if (!LocationPath(p, location, full))
        return FileHandle();
    boost::system::error_code ec;
    // The product folder, its parents and the parents of the file are made on demand.
    for (const fs::path& folder : {ProductFolder(location), full.parent_path()})
    {
        // Folders that already exist are no error. Reads make them too: looking for "fonts/a.ttf"
        // leaves the folder "fonts" behind even when the file is missing.
        fs::create_directories(folder, ec);
        if (ec)
        {
            FILESYSTEM_ERROR("Cannot create the folder %s: %s", folder.string().c_str(),
                             ec.message().c_str());
            return FileHandle();
        }
    }
    // A path without an extension names a directory when it is read and nothing is there yet:
    // the directory is made, and the handle (on no file) is not valid. Writing to such a path
    // makes a file, as asked.
    bool makeDirectory = !p.has_extension() && IsReadMode(mode) && !Exists(full) && !p.empty();
    // With nothing there yet, reading "shots" makes a folder, reading "shots.dat" does not, and
    // FILE_WRITE on "shots" opens a file.
    FileHandle handle = OpenDisk(full, mode);
    if (makeDirectory)
    {
        fs::create_directory(full, ec);
        if (ec)
            FILESYSTEM_ERROR("Cannot create the folder %s: %s", full.string().c_str(), ec.message().c_str());
    }
    return handle;
}

// Creation time where the file system keeps one, else the last modification; false when the
// file cannot be asked.
bool CreationTime(const fs::path& p, int64_t& nanoseconds)
{
    struct statx info;
    if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return false;
    // Asking for the creation time does not guarantee it; stx_mask tells which fields the file
    // system filled in.
    const struct statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    // 2 s and 5 ns become 2000000005. The cast comes before the multiplication so that it is done
    // in 64 bits.
    nanoseconds = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return true;
}

// Sorts by the creation time of directory / name; an empty directory (an archive listing)
// has no times.
void SortByCreationTime(std::vector<std::string>& names, const fs::path& directory)
{
    // One stat per name; names whose time cannot be read go last, in their present order.
    std::vector<std::pair<int64_t, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names)
    {
        // CreationTime leaves time untouched on failure, so this maximum stands and sorts last.
        // With an empty directory all keys are equal and the stable sort returns the names in the
        // order they came.
        int64_t time = std::numeric_limits<int64_t>::max();
        if (!directory.empty())
            CreationTime(directory / name, time);
        // Empties the entry in names, so the time has to be read before this. The last loop
        // refills names from keyed, which has one pair per name.
        keyed.emplace_back(time, std::move(name));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

void ReplaceBackslashes(std::string& text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
}

void ListDiskDirectory(const fs::path& directory, const std::string& pattern, bool renameTest,
                       std::vector<std::string>& names)
{
    // Names are appended to what the caller already has. If the folder cannot be opened, or an
    // iteration step fails, the loop ends and the names gathered so far stay.
    boost::system::error_code ec;
    fs::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec))
    {
        std::string name = it->path().filename().string();
        ReplaceBackslashes(name);
        if (!SB::MatchWildcard(name, pattern))
            continue;
        // An entry that cannot even be renamed onto itself (held by another program on
        // systems that lock files) is not offered.
        if (renameTest && std::rename(it->path().c_str(), it->path().c_str()) != 0)
            continue;
        names.push_back(name);
    }
}

// Whether the destination lies inside the source, which would make a directory copy recurse
// into its own output.
bool IsInside(const fs::path& inner, const fs::path& outer)
{
    // When either path cannot be resolved the answer is false, which the caller takes as "not
    // inside".
    boost::system::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec)
        return false;
    // Resolves links and dot components but accepts a tail that does not exist, which a copy
    // destination often does not yet.
    fs::path a = fs::weakly_canonical(fs::absolute(inner, cwd), ec);
    if (ec)
        return false;
    fs::path b = fs::weakly_canonical(fs::absolute(outer, cwd), ec);
    if (ec)
        return false;
    auto ai = a.begin(), bi = b.begin();
    // Compares component by component, so "/a/bc" is not inside "/a/b" as a text prefix test would
    // claim, while "/a/b/c" is. Equal paths count as inside.
    for (; bi != b.end(); ++ai, ++bi)
    {
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

// Whether a path names something of one kind: in the archives or the search folders for
// Resources, on disk elsewhere.
bool TestPath(const fs::path& p, SB::Location::Type location,
              bool (SB::ZipReader::*inArchive)(const fs::path&) const, bool (*onDisk)(const fs::path&))
{
    if (location == SB::Location::WorkingDir)
        return onDisk(p);
    if (location != SB::Location::Resources)
    {
        fs::path full;
        return LocationPath(p, location, full) && onDisk(full);
    }
    // Refused without a log line, unlike LocationPath.
    if (!IsConfined(p))
        return false;
    for (const SB::ZipReaderPtr& archive : Mounts().archives)
    {
        // inArchive and onDisk put the same question to the two kinds of storage, so IsFile and
        // IsDirectory differ just in the pair they pass.
        if (((*archive).*inArchive)(p))
            return true;
    }
    for (const fs::path& directory : Mounts().searchPaths)
    {
        if (onDisk(directory / p))
            return true;
    }
    return false;
}
} // namespace

namespace
{
// The known folder below which a location's product folder lies; false for Resources and
// WorkingDir, which have none.
bool KnownFolderOf(SB::Location::Type location, Platform::KnownFolder& folder)
{
    // When the result is false, folder is left unassigned, so callers must test the result before
    // using it.
    switch (location)
    {
    case SB::Location::RoamingAppData:
        folder = Platform::KnownFolder::RoamingAppData;
        return true;
    case SB::Location::LocalAppData:
        folder = Platform::KnownFolder::LocalAppData;
        return true;
    case SB::Location::UserPictures:
        folder = Platform::KnownFolder::Pictures;
        return true;
    case SB::Location::UserVideos:
        folder = Platform::KnownFolder::Videos;
        return true;
    case SB::Location::ProgramData:
        folder = Platform::KnownFolder::ProgramData;
        return true;
    case SB::Location::ProgramFiles:
        folder = Platform::KnownFolder::ProgramFiles;
        return true;
    case SB::Location::Documents:
        folder = Platform::KnownFolder::Documents;
        return true;
    case SB::Location::Temp:
        folder = Platform::KnownFolder::Temp;
        return true;
    case SB::Location::UserMusic:
        folder = Platform::KnownFolder::Music;
        return true;
    default:
        return false;
    }
}
} // namespace

fs::path FileSystem::GetBaseDirectory(Location::Type location)
{
    Platform::KnownFolder folder;
    if (!KnownFolderOf(location, folder))
        return fs::path();
    std::string base = Platform::GetKnownFolderPath(folder);
    // An unknown system folder falls back to the current directory, which puts the product folder
    // there. HasBaseDirectory tells the two cases apart.
    return base.empty() ? fs::path(".") : fs::path(base);
}

bool FileSystem::HasBaseDirectory(Location::Type location)
{
    Platform::KnownFolder folder;
    return KnownFolderOf(location, folder) && !Platform::GetKnownFolderPath(folder).empty();
}

// The archive goes to the end of the list, so archives added earlier win when several hold the
// same path. Lookups dereference the entries without a test: archive must not be null.
void FileSystem::AddArchive(ZipReaderPtr archive)
{
    Mounts().archives.push_back(std::move(archive));
}

// Added last, hence searched last, and after the archives whatever the order of the calls.
void FileSystem::AddResourcesSearchPath(const path& directory)
{
    Mounts().searchPaths.push_back(directory);
}

// Returns a copy; changes to it take effect when it is handed to SetResourcesSearchPaths.
std::vector<FileSystem::path> FileSystem::GetResourcesSearchPaths() { return Mounts().searchPaths; }

// Replaces the whole list and its order; the archives stay mounted.
void FileSystem::SetResourcesSearchPaths(const std::vector<path>& directories)
{
    Mounts().searchPaths = directories;
}

FileHandle FileSystem::OpenFile(const path& p, IFile::MODE mode, Location::Type location)
{
    switch (location)
    {
    case Location::WorkingDir:
        return OpenDisk(p, mode);
    case Location::Resources:
    {
        if (!IsConfined(p))
            return FileHandle();
        for (const ZipReaderPtr& archive : Mounts().archives)
        {
            // The mode is not passed on, so it plays no part when an archive holds the file.
            FileHandle handle = archive->OpenFile(p);
            if (handle.Valid())
                return handle;
        }
        for (const path& directory : Mounts().searchPaths)
        {
            path candidate = directory / p;
            // The first folder that has the name decides, even if the open then fails. Nothing is
            // created under Resources: a name found nowhere gives an empty handle in write modes
            // too.
            if (Exists(candidate))
                return OpenDisk(candidate, mode);
        }
        return FileHandle();
    }
    default:
        return OpenInLocation(p, mode, location);
    }
}

FileHandle FileSystem::OpenFile(const std::string& p, IFile::MODE mode, Location::Type location)
{
    return OpenFile(path(p), mode, location);
}

FileHandle FileSystem::OpenFile(const char* p, IFile::MODE mode, Location::Type location)
{
    // A null pointer is treated as an empty path, since a path cannot be built from null.
    return OpenFile(path(p ? p : ""), mode, location);
}

FileHandle FileSystem::OpenFileAuto(const path& p, IFile::MODE mode)
{
    // An existing resource is opened in place with the given mode. For FILE_WRITE on "log.txt"
    // that exists nowhere, this handle is empty, the working directory is skipped, and the file is
    // made in the product folder under LocalAppData.
    FileHandle handle = OpenFile(p, mode, Location::Resources);
    if (handle.Valid())
        return handle;
    // The working directory serves files that are there; new files go to LocalAppData rather
    // than into whatever folder the process was started from.
    if (Exists(p))
    {
        handle = OpenFile(p, mode, Location::WorkingDir);
        if (handle.Valid())
            return handle;
    }
    // An absolute path that got this far is refused and logged, because it cannot lie below the
    // product folder.
    return OpenFile(p, mode, Location::LocalAppData);
}

FileSystem::path FileSystem::GetAbsolutePath(const path& p, Location::Type location)
{
    switch (location)
    {
    case Location::Resources:
    {
        if (!IsConfined(p))
            return path();
        for (const ZipReaderPtr& archive : Mounts().archives)
        {
            // An archive entry has no path of its own on disk, so p comes back unchanged and is
            // not absolute.
            if (archive->FileExists(p) || archive->DirExists(p))
                return p;
        }
        for (const path& directory : Mounts().searchPaths)
        {
            path candidate = directory / p;
            if (IsRegularFile(candidate) || IsDir(candidate))
                return candidate;
        }
        return path();
    }
    case Location::WorkingDir:
    {
        if (!IsRegularFile(p) && !IsDir(p))
            return path();
        // This form of absolute looks up the current directory and throws when that fails.
        try
        {
            return fs::absolute(p);
        }
        catch (const fs::filesystem_error& e)
        {
            FILESYSTEM_ERROR("Cannot resolve %s: %s", p.string().c_str(), e.what());
            return path();
        }
    }
    default:
    {
        path full;
        // Answers whether or not anything exists there, unlike the other two cases, which give an
        // empty path for a missing name.
        return LocationPath(p, location, full) ? full : path();
    }
    }
}

bool FileSystem::IsFile(const path& p, Location::Type location)
{
    return TestPath(p, location, &ZipReader::FileExists, &IsRegularFile);
}

bool FileSystem::IsDirectory(const path& p, Location::Type location)
{
    return TestPath(p, location, &ZipReader::DirExists, &IsDir);
}

bool FileSystem::IsLocal(path p, Location::Type location)
{
    // Files here have no cloud-only state: a file is local when it can be asked about.
    path resolved = GetAbsolutePath(p, location);
    struct stat info;
    return !resolved.empty() && ::stat(resolved.c_str(), &info) == 0;
}

bool FileSystem::GetFileList(const std::string& patternPath, std::vector<std::string>& names,
                             bool sortByCreationTime)
{
    path given(patternPath);
    std::string pattern = patternPath.empty() ? std::string("*") : given.filename().string();
    path directory = patternPath.empty() ? path() : given.parent_path();
    ReplaceBackslashes(pattern);

    path listed;
    bool found = false;
    // A folder on disk comes first here, ahead of the archives, and may be absolute or relative to
    // the current directory.
    if (!directory.empty() && IsDir(directory))
    {
        ListDiskDirectory(directory, pattern, true, names);
        listed = directory;
        found = true;
    }
    if (!found && IsConfined(directory))
    {
        for (const ZipReaderPtr& archive : Mounts().archives)
        {
            // The first archive that knows the folder supplies the whole list; results of several
            // archives or folders are not merged. listed stays empty, which tells the sort that
            // there are no times.
            const ZipReader::Directory* entry = archive->GetDirectory(directory);
            if (!entry)
                continue;
            for (const auto& file : entry->m_files)
            {
                if (MatchWildcard(file.first, pattern))
                    names.push_back(file.first);
            }
            // Set even when no name matched: the result says that the folder was found, not that
            // names were added.
            found = true;
            break;
        }
        if (!found)
        {
            for (const path& searchPath : Mounts().searchPaths)
            {
                path candidate = searchPath / directory;
                if (!IsDir(candidate))
                    continue;
                ListDiskDirectory(candidate, pattern, false, names);
                listed = candidate;
                found = true;
                break;
            }
        }
    }
    // Sorts the whole vector, including names the caller had in it, and looks them all up in this
    // one folder, so pass an empty vector when sorting.
    if (found && sortByCreationTime)
        SortByCreationTime(names, listed);
    return found;
}

void FileSystem::Copy(const path& source, Location::Type sourceLocation, const path& destination,
                      Location::Type destinationLocation)
{
    if (IsFile(source, sourceLocation))
    {
        FileHandle in = OpenFile(source, IFile::FILE_READ, sourceLocation);
        if (!in.Valid())
        {
            FILESYSTEM_ERROR("Cannot open %s to copy it", source.string().c_str());
            return;
        }
        size_t position = in.Tell();
        size_t size = in.GetSize();
        std::vector<char> bytes(size);
        bool read = size == 0 || in.Read(bytes.data(), size);
        in.Seek(position);
        if (!read)
        {
            FILESYSTEM_ERROR("Cannot read %s to copy it", source.string().c_str());
            return;
        }
        // Opened after the source has been read in full, so a failed read leaves an existing
        // destination as it was.
        FileHandle out = OpenFile(destination, IFile::FILE_WRITE, destinationLocation);
        if (!out.Valid())
        {
            FILESYSTEM_ERROR("Cannot open %s to copy %s into it", destination.string().c_str(),
                             source.string().c_str());
            return;
        }
        // For an empty source there is nothing to write; opening the destination was enough.
        if (size != 0 && !out.Write(bytes.data(), size))
            FILESYSTEM_ERROR("Cannot write %s", destination.string().c_str());
        return;
    }
    if (!IsDirectory(source, sourceLocation))
        return;

    path target = destination;
    if (destinationLocation != Location::WorkingDir &&
        !LocationPath(destination, destinationLocation, target))
        return;
    path sourceDirectory = GetAbsolutePath(source, sourceLocation);
    // Resources are left out because their resolved path may be one inside an archive, which
    // cannot be compared with a disk path.
    if (sourceLocation != Location::Resources && IsInside(target, sourceDirectory))
    {
        FILESYSTEM_ERROR("Refusing to copy %s into itself", source.string().c_str());
        return;
    }
    boost::system::error_code ec;
    // In the working directory at most one folder level is made; elsewhere the missing parents are
    // made as well.
    if (destinationLocation == Location::WorkingDir)
    {
        if (Exists(fs::absolute(target, fs::current_path(ec)).parent_path()))
            fs::create_directory(target, ec);
    }
    else
        fs::create_directories(target, ec);
    if (ec)
    {
        FILESYSTEM_ERROR("Cannot create the folder %s: %s", target.string().c_str(), ec.message().c_str());
        return;
    }
    std::vector<std::string> names;
    GetFileList(GetNativePathString(sourceDirectory) + "/*", names);
    // Each entry is resolved again from its unresolved path and location, and subfolders recurse.
    // The names were gathered before this loop, so entries made meanwhile are not picked up.
    for (const std::string& name : names)
        Copy(source / name, sourceLocation, destination / name, destinationLocation);
}

bool FileSystem::Delete(const path& p, Location::Type location)
{
    if (location == Location::Resources)
        return false;
    path full = p;
    if (location != Location::WorkingDir)
    {
        // IsBelow and not IsConfined: an empty path or "." would name the product folder itself,
        // and remove_all below would take everything in it.
        if (!IsBelow(p))
        {
            FILESYSTEM_ERROR("Refusing to delete \"%s\": it is not a path below its location",
                             p.string().c_str());
            return false;
        }
        full = ProductFolder(location) / p;
    }
    boost::system::error_code ec;
    // A folder goes with all its contents. A path that is neither file nor folder gives false
    // without a log line.
    if (IsRegularFile(full))
        fs::remove(full, ec);
    else if (IsDir(full))
        fs::remove_all(full, ec);
    else
        return false;
    if (ec)
    {
        FILESYSTEM_ERROR("Cannot delete %s: %s", full.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool FileSystem::Rename(const path& oldPath, const path& newPath, Location::Type location)
{
    if (location == Location::Resources)
        return false;
    path from = oldPath, to = newPath;
    if (location != Location::WorkingDir)
    {
        // Both names are checked, since the new one could lead out of the location as well as the
        // old one.
        if (!IsBelow(oldPath) || !IsBelow(newPath))
        {
            FILESYSTEM_ERROR("Refusing to rename \"%s\" to \"%s\": not paths below their location",
                             oldPath.string().c_str(), newPath.string().c_str());
            return false;
        }
        from = ProductFolder(location) / oldPath;
        to = ProductFolder(location) / newPath;
    }
    if (!IsRegularFile(from) && !IsDir(from))
        return false;
    boost::system::error_code ec;
    // On POSIX systems this replaces an existing file at the new path, and fails when the two
    // paths lie on different file systems. Missing parent folders are not made.
    fs::rename(from, to, ec);
    if (ec)
    {
        FILESYSTEM_ERROR("Cannot rename %s to %s: %s", from.string().c_str(), to.string().c_str(),
                         ec.message().c_str());
        return false;
    }
    return true;
}

bool FileSystem::MkDir(const path& p)
{
    boost::system::error_code ec;
    // Made absolute first because a bare name such as "logs" has an empty parent path, which could
    // not be tested.
    path absolute = fs::absolute(p, fs::current_path(ec));
    if (ec || !Exists(absolute.parent_path()))
    {
        FILESYSTEM_ERROR("Cannot create the folder %s: its parent does not exist", p.string().c_str());
        return false;
    }
    bool created = fs::create_directory(p, ec);
    if (ec)
    {
        FILESYSTEM_ERROR("Cannot create the folder %s: %s", p.string().c_str(), ec.message().c_str());
        return false;
    }
    // False without a log line when the folder was already there, so false alone does not mean
    // failure.
    return created;
}

void FileSystem::GetTimes(const path& p, time_t& t1, time_t& t2, time_t& t3)
{
    boost::system::error_code ec;
    auto assign = [&](const path& file)
    {
        time_t t = fs::last_write_time(file, ec);
        if (ec)
            return false;
        // All three outputs receive the last modification time. They keep their old values when
        // nothing is found or the time cannot be read, so the caller should set them beforehand.
        t1 = t2 = t3 = t;
        return true;
    };
    if (IsConfined(p))
    {
        for (const ZipReaderPtr& archive : Mounts().archives)
        {
            if (archive->FileExists(p) || archive->DirExists(p))
            {
                // Entries in an archive report the time of the archive file. The first match ends
                // the search even if its time cannot be read.
                assign(archive->GetFilePath());
                return;
            }
        }
        for (const path& directory : Mounts().searchPaths)
        {
            if (Exists(directory / p))
            {
                assign(directory / p);
                return;
            }
        }
    }
    if (Exists(p))
        assign(p);
}

FileSystem::path FileSystem::GetInstallationPath()
{
    return ProductFolder(Location::ProgramFiles);
}

std::string FileSystem::GetNativePathString(const path& p)
{
    return p.string();
}

std::string FileSystem::GetNativeParentPathString(const path& p)
{
    if (!p.has_parent_path())
        return "/";
    // The added slash lets a file name be appended directly: "fonts/a.ttf" gives "fonts/".
    return p.parent_path().string() + "/";
}

std::string SB::FormatDateTimeSecStr(const std::tm& time)
{
    char text[64];
    // tm counts years from 1900 and months from 0, so year 124 and month 0 print as "2024-01".
    // Zero-padded fields from the largest unit down make the texts of four-digit years sort by
    // time.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u_%02u-%02u-%02u",
                  static_cast<unsigned>(time.tm_year + 1900), static_cast<unsigned>(time.tm_mon + 1),
                  static_cast<unsigned>(time.tm_mday), static_cast<unsigned>(time.tm_hour),
                  static_cast<unsigned>(time.tm_min), static_cast<unsigned>(time.tm_sec));
    return text;
}

std::string FileSystem::GenDateTimeSecStr()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's struct rather than the shared buffer of localtime, so threads do not
    // overwrite each other. The text has a resolution of one second: two calls within the same
    // second give the same name.
    localtime_r(&now, &local);
    return FormatDateTimeSecStr(local);
}

void FileSystem::GrantAllUsersFilePermission(const path&) {}

void FileSystem::DumpSystemPaths()
{
    const std::string line(74, '-');
    Print(PRINT_INFO, "%s", line.c_str());
    // These are the base folders without the product folder; "." means that the system folder is
    // not known.
    Print(PRINT_INFO, "RoamingAppData: %s", GetBaseDirectory(Location::RoamingAppData).string().c_str());
    Print(PRINT_INFO, "LocalAppData: %s", GetBaseDirectory(Location::LocalAppData).string().c_str());
    Print(PRINT_INFO, "UserPictures: %s", GetBaseDirectory(Location::UserPictures).string().c_str());
    Print(PRINT_INFO, "UserVideos: %s", GetBaseDirectory(Location::UserVideos).string().c_str());
    Print(PRINT_INFO, "ProgramData: %s", GetBaseDirectory(Location::ProgramData).string().c_str());
    Print(PRINT_INFO, "ProgramFiles: %s", GetBaseDirectory(Location::ProgramFiles).string().c_str());
    Print(PRINT_INFO, "Temp: %s", GetBaseDirectory(Location::Temp).string().c_str());
    Print(PRINT_INFO, "%s", line.c_str());
}
