/*
 * Keeps three views of the narration tree in step: the files on disk, the m_files and m_folders
 * lists with m_index, and the saved JSON index. A change made through the public methods locks
 * m_mutex, checks the path, works on the disk and in memory, then ends in SaveLibraryLocked, which
 * writes the whole index again. Methods ending in Locked expect the mutex to be held already;
 * since std::mutex is not recursive, they must not call a public method that locks.
 * ReloadLibraryLocked goes the other way and rebuilds the lists from the saved index, or from a
 * scan of the disk when there is no usable one.
 */
#include "datalibraries/narrationlibrary.h"

#include <algorithm>
#include <cctype>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "datalibraries/libraryfiles.h"
#include "datalibraries/narrationfile.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "narration/narrationplayer.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileSystem;

const char* const NarrationLibrary::s_narrationLibraryFileName = "narrationLibrary.json";

namespace
{
const char* const kRoot = "narration";
const char* const kWhat = "Narration library";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;
// Folder trees deeper than this are not walked (a symbolic link may make a loop).
constexpr int kMaxDepth = 64;

fs::path Abs(const fs::path& libraryPath)
{
    return FileSystem::GetAbsolutePath(libraryPath, kLocation);
}

std::vector<std::string> List(const fs::path& libraryPath)
{
    return LibraryFiles::ListNames(libraryPath, kLocation);
}

// Looks at the entry itself without following a symbolic link, so a link whose target is gone
// still counts as a taken name. An error while looking reads as "does not exist".
bool Exists(const fs::path& libraryPath)
{
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(Abs(libraryPath), error));
}

bool Contained(const fs::path& p, const char* operation)
{
    return LibraryFiles::IsLibraryPath(p, kRoot, kLocation, kWhat, operation);
}

// Decides by name alone, ignoring letter case: "Tour.VxN" gives ".VXN" and counts as a narration.
// The cast to unsigned char is needed because std::toupper is undefined for negative char values,
// which bytes of non-ASCII names can be.
bool IsNarrationName(const fs::path& p)
{
    std::string extension = LibraryFiles::SplitExtension(p.filename().string()).second;
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension == ".VXN";
}

// Drops one occurrence and keeps the order of the rest; a value that is not in the list changes
// nothing.
template <typename T>
void RemoveFirst(std::vector<T>& list, const T& value)
{
    auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

// Success is read from the error code, because create_directories also returns false when the
// folder is already there, which is fine here.
bool MakeRoot()
{
    boost::system::error_code error;
    fs::create_directories(Abs(kRoot), error);
    if (error)
        Print(PRINT_ERROR, "Narration library: the folder %s cannot be created: %s", Abs(kRoot).string().c_str(),
              error.message().c_str());
    return !error;
}

// Reads a narration file of the library whole; false when it cannot be opened.
bool ReadRecord(const fs::path& libraryPath, NarrationFile& record)
{
    if (!FileSystem::IsFile(libraryPath, kLocation))
        return false;
    SB::FileHandle file = FileSystem::OpenFile(libraryPath, SB::IFile::FILE_READ, kLocation);
    if (!file.Valid())
        return false;
    SB::Deserialise(file, record);
    return true;
}
} // namespace

// ---- the index file -------------------------------------------------------------------------

void NarrationLibrary::InitLibraryLocked()
{
    // An index file that exists is left alone, so this does its work on a first start or after the
    // old file was set aside.
    if (FileSystem::IsFile(s_narrationLibraryFileName, kLocation))
        return;
    // A placeholder is written before the scan; if even that fails, the lists stay untouched. "{}"
    // is an object without members, which ReloadLibraryLocked accepts as an empty library, so the
    // file can be read even if the second save does not happen.
    if (!LibraryFiles::SaveFile(s_narrationLibraryFileName, "{}", kLocation, "narration library"))
        return;
    m_files.clear();
    ScanFolderLocked(kRoot, 0);
    SaveLibraryLocked();
}

void NarrationLibrary::ScanFolderLocked(const fs::path& directory, int depth)
{
    if (depth > kMaxDepth)
    {
        Print(PRINT_WARNING, "Narration library: %s lies too deep to be indexed", directory.string().c_str());
        return;
    }
    int k = 0;
    for (const std::string& name : List(directory))
    {
        const fs::path entry = directory / name;
        // The entry is indexed before the descent, so a folder just past the depth limit still
        // gets a position, while its contents do not.
        m_index[entry] = k++;
        if (FileSystem::IsDirectory(entry, kLocation))
        {
            m_folders.push_back(entry);
            ScanFolderLocked(entry, depth + 1);
        }
        else
            m_files.push_back(entry);
    }
}

// Lists a tree from the disk without touching the index, parents before their children. RenameFile
// and RemoveFile need it while the old paths are still on the disk, because afterwards they could
// no longer be listed.
void NarrationLibrary::CollectFolderTree(const fs::path& directory, PathList& folders, PathList& files,
                                         int depth) const
{
    if (depth > kMaxDepth)
        return;
    for (const std::string& name : List(directory))
    {
        const fs::path entry = directory / name;
        if (FileSystem::IsDirectory(entry, kLocation))
        {
            folders.push_back(entry);
            CollectFolderTree(entry, folders, files, depth + 1);
        }
        else
            files.push_back(entry);
    }
}

bool NarrationLibrary::SaveLibraryLocked()
{
    // Blocked while an unreadable index is still in its place: writing now would replace the only
    // copy of the user's order. ReloadLibraryLocked sets and lifts the block.
    if (m_saveBlocked)
    {
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "The narration library was not saved: %s did not parse and could not be set aside, so it is "
            "kept",
            s_narrationLibraryFileName);
        return false;
    }
    Json::Value root; // null when the index is empty
    for (const auto& [path, index] : m_index)
    {
        Json::Value element(Json::objectValue);
        element["index"] = index;
        element["path"] = path.string();
        // The first append turns the null value into an array, which is why an empty index is
        // written as null.
        root.append(element);
    }
    Json::StyledWriter writer;
    return LibraryFiles::SaveFile(s_narrationLibraryFileName, writer.write(root), kLocation, "narration library");
}

void NarrationLibrary::ReloadLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadLibraryLocked();
}

void NarrationLibrary::ReloadLibraryLocked()
{
    // Makes sure there is an index file to read. Three outcomes follow: the file is usable and
    // fills the lists, it is unusable and set aside so that the disk is scanned, or it is unusable
    // and cannot be moved, which blocks saving.
    InitLibraryLocked();
    std::string text;
    const bool read = LibraryFiles::ReadFile(s_narrationLibraryFileName, kLocation, text);
    Json::Value root;
    std::string failure;
    // A non-empty failure text is what marks the file as unusable; the result of ParseJSON serves
    // only to decide whether the type of root is looked at. Null and object are accepted besides
    // an array, since an empty index is saved as null and InitLibraryLocked starts with "{}".
    if (!read)
        failure = "the file cannot be read";
    else if (SB::ParseJSON(text, root, &failure) && !root.isArray() && !root.isObject() && !root.isNull())
        failure = "the file does not hold a list";
    if (!failure.empty())
    {
        Print(PRINT_WARNING, "Failed to parse narration library: %s", failure.c_str());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 66);
        // With no file on disk there is nothing to set aside, and the lists, the index and the
        // save block stay as they were.
        if (!FileSystem::IsFile(s_narrationLibraryFileName, kLocation))
            return;
        const fs::path aside = LibraryFiles::SetAside(s_narrationLibraryFileName, kLocation);
        m_saveBlocked = aside.empty();
        if (m_saveBlocked)
        {
            Print(PRINT_WARNING, "The narration library %s stays as it is and is not saved",
                  Abs(s_narrationLibraryFileName).string().c_str());
            return;
        }
        Print(PRINT_WARNING, "The narration library %s was set aside as %s; the index is made anew from %s",
              Abs(s_narrationLibraryFileName).string().c_str(), Abs(aside).string().c_str(), Abs(kRoot).string().c_str());
        // InitLibraryLocked empties only m_files before it scans, so the index and the folders are
        // cleared here; otherwise old entries would mix with the scanned ones. It finds no index
        // file now, as the old one was just moved away, and so does scan.
        m_index.clear();
        m_files.clear();
        m_folders.clear();
        InitLibraryLocked();
        return;
    }
    // A file that could be read lifts an earlier block. Only the two lists start empty after this;
    // m_index keeps its entries, and the elements read below overwrite those with the same path.
    m_saveBlocked = false;
    m_folders.clear();
    m_files.clear();
    if (!root.isArray() && !root.isObject())
        return;
    for (const Json::Value& element : root)
    {
        if (!element.isObject())
        {
            Print(PRINT_WARNING, "Narration library: an index element is not an object; it is left out");
            continue;
        }
        const Json::Value& i = element["index"];
        // A missing "path" yields a null value here, not an exception, and ends up as an empty
        // path. IsConfinedPath is asked first for that reason, as begin() of an empty path must
        // not be dereferenced.
        const Json::Value& p = element["path"];
        const fs::path path(p.isString() ? p.asString() : std::string());
        if (!LibraryFiles::IsConfinedPath(path) || *path.begin() != kRoot)
        {
            Print(PRINT_WARNING, "Narration library: the indexed path \"%s\" is not inside \"%s\"; it is left out",
                  path.string().c_str(), kRoot);
            continue;
        }
        // An index that is no number, such as "3" in quotes, becomes 0, while 2.0 becomes 2. The
        // entry is kept in either case, because a wrong position matters less than a lost
        // narration.
        m_index[path] = i.isConvertibleTo(Json::intValue) ? i.asInt() : 0;
        // The kind is told from the name, without asking the disk, so an entry whose file has
        // vanished stays listed.
        if (IsNarrationName(path))
            m_files.push_back(path);
        else
            m_folders.push_back(path);
    }
}

// ---- adding -------------------------------------------------------------------------------

bool NarrationLibrary::CreateFolder(const fs::path& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path dataRoot = FileSystem::GetAbsolutePath(fs::path(), kLocation);
    // The library path is worked out from the text of the paths alone: with "/data" as the data
    // folder, "/data/narration/./Talks" becomes "narration/Talks". A folder elsewhere gives a path
    // starting with "..", which Contained refuses.
    const fs::path libraryPath =
        folder.is_absolute() ? folder.lexically_normal().lexically_relative(dataRoot) : fs::path();
    if (!folder.is_absolute() || !Contained(libraryPath, "creating a folder"))
        return false;
    if (Exists(libraryPath))
    {
        Print(PRINT_WARNING, "Narration library: the folder %s exists already", folder.string().c_str());
        return false;
    }
    // Only the root folder is made on demand; a deeper parent is not created here.
    if (libraryPath.parent_path() == kRoot && !MakeRoot())
        return false;
    // Counted before the folder is made, so it is the next free position: with three entries at 0,
    // 1 and 2 the new folder gets 3.
    const int n = static_cast<int>(List(libraryPath.parent_path()).size());
    if (!FileSystem::MkDir(Abs(libraryPath)))
    {
        Print(PRINT_ERROR, "Narration library: the folder %s cannot be created", folder.string().c_str());
        return false;
    }
    m_index[libraryPath] = n;
    m_folders.push_back(libraryPath);
    SaveLibraryLocked();
    return true;
}

// Compares whole stems with exact letter case, so "Tour" collides with "narration/Talks/Tour.vxn"
// but not with "narration/tour.vxn".
bool NarrationLibrary::HasCollisionLocked(const std::string& name) const
{
    for (const fs::path& p : m_files)
        if (p.stem().string() == name)
            return true;
    return false;
}

fs::path NarrationLibrary::CreateNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                                               int narrationDurationSeconds, std::vector<std::string> projectNames,
                                               std::vector<std::string> supplementaryFilePaths,
                                               SB::FileHandle preview)
{
    // Both outlive the locked block below. The callback is copied under the mutex and called after
    // its release, since a callback that calls back into the library would otherwise lock the same
    // mutex twice and hang.
    std::function<void(const std::string&)> callback;
    fs::path path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!LibraryFiles::IsPlainName(name + ".vxn"))
        {
            Print(PRINT_ERROR, "Narration library: the narration \"%s\" is not saved: its name is not a plain file "
                               "name",
                  name.c_str());
            return fs::path();
        }
        // Taken by a narration anywhere in the library, or by anything in "narration" on disk.
        std::string candidate = name;
        // Two tests are needed: the list knows narrations in subfolders, and the disk knows files
        // that were never indexed. The number is put after the original name, not after the last
        // candidate, so the third try is "Tour3" and not "Tour23".
        for (int k = 2; HasCollisionLocked(candidate) || Exists(fs::path(kRoot) / (candidate + ".vxn")); ++k)
        {
            if (k > 100000)
                return fs::path();
            candidate = name + std::to_string(k);
        }
        path = fs::path(kRoot) / (candidate + ".vxn");
        if (!MakeRoot() || !WriteNarrationFile(minBuildNumber, candidate, recording, narrationDurationSeconds,
                                               std::move(projectNames), std::move(supplementaryFilePaths), preview))
            return fs::path();
        m_files.push_back(path);
        // The new file is on the disk already and is counted too: with three older entries count
        // is 4, above every position in use. Moving it from 4 to 0 therefore raises the older ones
        // from 0, 1, 2 to 1, 2, 3.
        const int count = static_cast<int>(List(kRoot).size());
        m_index[path] = count;
        UpdateIndexLocked(0, count, path);
        ReloadLibraryLocked();
        // The reload builds m_files from the saved index, so the new narration would be missing
        // from the list if that save had failed.
        if (std::find(m_files.begin(), m_files.end(), path) == m_files.end())
            m_files.push_back(path);
        callback = m_narrationStrSavedCallback;
    }
    if (callback)
        callback(path.string());
    // The mutex was free during the callback, so the index may have changed since; what is saved
    // is its present state.
    std::lock_guard<std::mutex> lock(m_mutex);
    SaveLibraryLocked();
    return path;
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile file, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!LibraryFiles::IsPlainName(name + ".vxn"))
    {
        Print(PRINT_ERROR, "Narration library: \"%s\" is not a narration name", name.c_str());
        return false;
    }
    // The name leads only to a file directly in "narration"; a narration of the same stem in a
    // subfolder is not touched.
    const fs::path path = fs::path(kRoot) / (name + ".vxn");
    // The file is replaced in one rename; it keeps its place (a new one goes last).
    const int count = static_cast<int>(List(kRoot).size());
    if (!SaveNarrationFile(file, path))
        return false;
    // The count was taken before the write, so a file that is new on the disk is not part of it
    // and lands behind the others: three entries at 0 to 2 give it 3.
    if (m_index.count(path) == 0)
        m_index[path] = count;
    if (std::find(m_files.begin(), m_files.end(), path) == m_files.end())
        m_files.push_back(path);
    SaveLibraryLocked();
    return true;
}

fs::path NarrationLibrary::ImportFile(const fs::path& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = source.filename().string();
    boost::system::error_code error;
    if (!LibraryFiles::IsPlainName(name) || !fs::is_regular_file(source, error))
    {
        Print(PRINT_WARNING, "Narration library: %s is not imported: it is not a file", source.string().c_str());
        return fs::path();
    }
    if (!MakeRoot())
        return fs::path();
    // Taken before the copy, so that the new file does not count itself and its position is the
    // first one after the existing entries.
    const int count = static_cast<int>(List(kRoot).size());
    const fs::path destination = LibraryFiles::FreeName(kRoot, name, kLocation);
    if (destination.empty())
        return fs::path();
    FileSystem::Copy(source, SB::Location::WorkingDir, destination, kLocation);
    // The copy is judged by its outcome: the file must be there and have the size of the source.
    // The final test of error matters when neither size can be read, because file_size then
    // returns the same value for both and the comparison alone would pass.
    if (!FileSystem::IsFile(destination, kLocation) ||
        fs::file_size(Abs(destination), error) != fs::file_size(source, error) || error)
    {
        Print(PRINT_ERROR, "Narration library: %s could not be imported as %s", source.string().c_str(),
              destination.string().c_str());
        // A partial copy is removed, or it would occupy the name and turn up in the next scan.
        if (FileSystem::IsFile(destination, kLocation))
            FileSystem::Delete(destination, kLocation);
        return fs::path();
    }
    if (destination.filename().string() != name)
        Print(PRINT_INFO, "Narration library: %s is imported as %s, since %s is taken", source.string().c_str(),
              destination.string().c_str(), name.c_str());
    m_files.push_back(destination);
    m_index[destination] = count;
    SaveLibraryLocked();
    return destination;
}

bool NarrationLibrary::ExportNarration(const fs::path& libraryPath, const fs::path& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The disk is asked, not m_files, so a file below "narration" can be exported before it has
    // been indexed.
    if (!Contained(libraryPath, "exporting") || !FileSystem::IsFile(libraryPath, kLocation))
    {
        Print(PRINT_WARNING, "Narration library: %s is not exported: it is not a narration of the library",
              libraryPath.string().c_str());
        return false;
    }
    FileSystem::Copy(libraryPath, kLocation, destination, SB::Location::WorkingDir);
    return true;
}

// ---- order ----------------------------------------------------------------------------------

void NarrationLibrary::UpdateIndex(int newIndex, int oldIndex, const fs::path& p)
{
    if (newIndex == oldIndex)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked here because UpdateIndexLocked takes p as it comes and would enter any path into the
    // index.
    if (!Contained(p, "reordering"))
        return;
    UpdateIndexLocked(newIndex, oldIndex, p);
}

// Shifts the entries between the two positions by one to make room. With A, B, C, D at 0 to 3,
// moving D from 3 to 1 raises B and C to 2 and 3; moving A from 0 to 2 lowers B and C to 0 and 1.
// Entries outside the range keep their positions.
void NarrationLibrary::UpdateIndexLocked(int newIndex, int oldIndex, const fs::path& p)
{
    if (newIndex == oldIndex)
        return;
    m_index[p] = newIndex;
    const fs::path folder = p.parent_path();
    for (const std::string& name : List(folder))
    {
        const fs::path key = folder / name;
        if (key == p)
            continue;
        // An entry on disk without a position is entered here with 0 and then shifted like the
        // others.
        int& v = m_index[key];
        if (newIndex <= v && v < oldIndex)
            ++v;
        else if (oldIndex < v && v <= newIndex)
            --v;
    }
    SaveLibraryLocked();
}

void NarrationLibrary::MoveFilePath(const fs::path& from, const fs::path& to, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(from, "moving") || !Contained(to, "moving"))
        return;
    // RenameFile has to run first: it carries the old position over to the new path, and that is
    // where it is read from here. Without it there is no entry for to, or one that does not tell
    // where the gap is.
    auto moved = m_index.find(to);
    if (moved == m_index.end())
    {
        Print(PRINT_WARNING, "Narration library: %s is not moved: it is not in the library", to.string().c_str());
        return;
    }
    const int old = moved->second;
    const fs::path oldFolder = from.parent_path();
    for (const std::string& name : List(oldFolder))
    {
        if (name == from.filename().string())
            continue;
        // Closes the gap: if B leaves A, B, C at 0, 1, 2, then C drops to 1. In a move within one
        // folder the entry itself is listed too, but its position equals old, so it does not
        // change.
        int& v = m_index[oldFolder / name];
        if (v > old)
            --v;
    }
    const fs::path newFolder = to.parent_path();
    // Makes room at index, which counts positions after the gap was closed. Moving B to 2 among A,
    // B, C, D at 0 to 3 first gives C 1 and D 2, then D goes back to 3, and B takes 2. Entries
    // without a position are passed over and get none.
    for (const std::string& name : List(newFolder))
    {
        const fs::path key = newFolder / name;
        auto found = m_index.find(key);
        if (key != to && found != m_index.end() && found->second >= index)
            ++found->second;
    }
    m_index[to] = index;
    SaveLibraryLocked();
}

void NarrationLibrary::RenameFile(const fs::path& from, const fs::path& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(from, "renaming") || !Contained(to, "renaming") || from == to)
        return;
    if (!Exists(from))
    {
        Print(PRINT_WARNING, "Narration library: %s is not renamed: it is not there", from.string().c_str());
        return;
    }
    // The target is tested beforehand because a rename on the file system can silently replace an
    // existing file. A folder cannot be moved into its own tree either.
    if (Exists(to) || LibraryFiles::IsWithin(to, from))
    {
        Print(PRINT_WARNING, "Narration library: %s is not renamed: %s %s", from.string().c_str(),
              to.string().c_str(), LibraryFiles::IsWithin(to, from) ? "lies inside it" : "exists already");
        return;
    }
    // The kind and the contents are read before the rename, while from still exists.
    const bool folder = FileSystem::IsDirectory(from, kLocation);
    PathList subFolders, files;
    if (folder)
        CollectFolderTree(from, subFolders, files, 0);
    boost::system::error_code error;
    // The disk goes first: if the rename fails, the lists and the index have not been changed and
    // still match it.
    fs::rename(Abs(from), Abs(to), error);
    if (error)
    {
        Print(PRINT_WARNING, "Narration library: %s is not renamed to %s: %s", from.string().c_str(),
              to.string().c_str(), error.message().c_str());
        return;
    }
    // A map key cannot be altered in place, so the entry is erased and entered again under the new
    // path with its old position. The position is copied before the erase, which makes found
    // invalid.
    auto moveIndex = [this](const fs::path& oldPath, const fs::path& newPath)
    {
        auto found = m_index.find(oldPath);
        if (found == m_index.end())
            return;
        const int index = found->second;
        m_index.erase(found);
        m_index[newPath] = index;
    };
    // The renamed path goes to the end of the list, so the order of GetFiles changes; a path that
    // was not listed is not added.
    auto relist = [](PathList& list, const fs::path& oldPath, const fs::path& newPath)
    {
        auto listed = std::find(list.begin(), list.end(), oldPath);
        if (listed != list.end())
        {
            list.erase(listed);
            list.push_back(newPath);
        }
    };
    if (folder)
    {
        for (const fs::path& sub : subFolders)
        {
            // Swaps the leading folder only: renaming "narration/A" to "narration/B" turns
            // "narration/A/x/y" into "narration/B/x/y".
            const fs::path moved = to / sub.lexically_relative(from);
            moveIndex(sub, moved);
            relist(m_folders, sub, moved);
        }
        for (const fs::path& file : files)
        {
            const fs::path moved = to / file.lexically_relative(from);
            moveIndex(file, moved);
            relist(m_files, file, moved);
        }
        moveIndex(from, to);
        RemoveFirst(m_folders, from);
        m_folders.push_back(to);
    }
    else
    {
        RemoveFirst(m_files, from);
        m_files.push_back(to);
        moveIndex(from, to);
    }
    SaveLibraryLocked();
}

bool NarrationLibrary::RemoveFile(const fs::path& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(p);
    if (found == m_index.end())
        return false;
    if (!Contained(p, "removing"))
        return false;
    const int old = found->second;
    m_index.erase(found);
    const fs::path folder = p.parent_path();
    for (const std::string& name : List(folder))
    {
        // The entry is still on the disk and so appears in the listing. Without this test, the
        // lookup below would enter it into the index again right after its removal.
        if (name == p.filename().string())
            continue;
        int& v = m_index[folder / name];
        if (v > old)
            --v;
    }
    if (FileSystem::IsDirectory(p, kLocation))
    {
        RemoveFirst(m_folders, p);
        PathList subFolders, files;
        CollectFolderTree(p, subFolders, files, 0);
        for (const fs::path& sub : subFolders)
        {
            RemoveFirst(m_folders, sub);
            m_index.erase(sub);
        }
        for (const fs::path& file : files)
        {
            RemoveFirst(m_files, file);
            m_index.erase(file);
        }
    }
    else
        RemoveFirst(m_files, p);
    // The deletion comes last, since the listing of the folder and of its tree above needs the
    // entry still in place.
    FileSystem::Delete(p, kLocation);
    SaveLibraryLocked();
    return true;
}

// ---- lookups --------------------------------------------------------------------------------

NarrationLibrary::PathList NarrationLibrary::GetFiles() const
{
    // The getters return copies made under the mutex, so a caller can walk the result while
    // another thread changes the library.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}

NarrationLibrary::PathList NarrationLibrary::GetFolders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders;
}

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const fs::path& p : m_files)
        names.push_back(p.stem().string());
    return names;
}

std::map<fs::path, int> NarrationLibrary::GetIndexMap() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index;
}

// Zero is also the position of a first entry, so the result does not tell whether the path is
// known.
int NarrationLibrary::GetIndexByPath(const fs::path& p) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(p);
    return found == m_index.end() ? 0 : found->second;
}

// Compares file names with exact letter case; where several folders hold the same name, the order
// of m_files decides.
fs::path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const fs::path& p : m_files)
        if (p.filename().string() == fileName)
            return p;
    return fs::path();
}

// Takes no lock of its own, because GetPathFromFilename locks and a second lock on the same thread
// would hang.
bool NarrationLibrary::HasFile(const std::string& fileName) const
{
    return !GetPathFromFilename(fileName).empty();
}

bool NarrationLibrary::HasCollision(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return HasCollisionLocked(name);
}

bool NarrationLibrary::IsListedFileLocked(const fs::path& p) const
{
    return std::find(m_files.begin(), m_files.end(), p) != m_files.end();
}

// ---- thumbnails -----------------------------------------------------------------------------

Raster NarrationLibrary::GetThumbnailImage(const fs::path& p) const
{
    // Works from the file alone, so the path need not be listed. A refused path, an unreadable
    // file and a narration without a preview all give the same empty raster.
    Raster raster;
    if (!Contained(p, "reading a thumbnail"))
        return raster;
    NarrationFile record;
    if (!ReadRecord(p, record))
        return raster;
    if (record.preview.Valid() && record.preview.GetSize() != 0)
    {
        record.preview.Seek(0);
        SB::Read(record.preview, raster);
    }
    return raster;
}

bool NarrationLibrary::SetThumbnailImage(const fs::path& p, Raster image)
{
    // The mutex is held from reading to writing, so no rename or removal through this class can
    // come between them. The whole record is read and written back, with only the preview
    // exchanged.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(p, "storing a thumbnail"))
        return false;
    NarrationFile record;
    if (!ReadRecord(p, record))
    {
        Print(PRINT_WARNING, "Narration library: the thumbnail of %s is not stored: the file cannot be read",
              p.string().c_str());
        return false;
    }
    // A new embedded file is used so that no bytes of a larger earlier picture remain behind the
    // new one.
    record.preview = NewEmbeddedFile();
    SB::Write(record.preview, image);
    return SaveNarrationFile(record, p);
}

// ---- callbacks ------------------------------------------------------------------------------

void NarrationLibrary::SetNarrationSavedCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_narrationSavedCallback = std::move(callback);
}

void NarrationLibrary::SetNarrationStrSavedCallback(std::function<void(const std::string&)> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_narrationStrSavedCallback = std::move(callback);
}

void NarrationLibrary::SetNarrationVRDeleteCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_narrationVRDeleteCallback = std::move(callback);
}

void NarrationLibrary::NarrationDeletedFromVR()
{
    // Copied under the mutex and called without it, so the callback may itself remove the
    // narration or set another callback.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_narrationVRDeleteCallback;
    }
    if (callback)
        callback();
}
