/*
 * Manages a tree of slides and folders on disk together with a JSON list that gives the entries
 * their positions within their folders. m_index maps library paths to positions and is what gets
 * saved; m_files and m_folders list paths by kind; m_activeFiles is the flattened, ordered content
 * of one chosen folder, rebuilt from the disk and m_index. A changing operation checks the
 * caller's path, brings disk and memory into line under the one mutex, saves the index and usually
 * rebuilds the active list. Folders travel as zip archives that carry their own index, which an
 * import merges with what was extracted.
 */
#include "datalibraries/supplementallibrary.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <memory>
#include <set>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/pngreader.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "sbframework/sbassert.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileSystem;
using SB::IFile;

const char* const SupplementalLibrary::s_supplementalLibraryFileName = "supplementalLibrary.json";

namespace
{
const char* const kRoot = "supplemental";
// The setting holds a folder relative to "supplemental", not a full library path; an empty value
// means "supplemental" itself.
const char* const kActiveSetting = "activeSupplementalDirectory";
const char* const kIndicesName = "indices.json";
// Added by ExportSlideShow when it packs a folder; a single exported file keeps the destination
// name it was given.
const char* const kArchiveExtension = ".vxSlides";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;
// Folder trees deeper than this are not walked (a symbolic link may make a loop).
constexpr int kMaxDepth = 64;
// The larger side of a slide picture after AddFile.
constexpr int kMaxSlideSide = 1080;

// Library paths such as "supplemental/a.png" are relative to the program-data folder. The boost
// calls need the absolute form, while FileSystem calls take the relative one with kLocation.
fs::path Abs(const fs::path& libraryPath)
{
    return FileSystem::GetAbsolutePath(libraryPath, kLocation);
}

// The names directly in a folder on disk, in byte order (the same order on every run).
std::vector<std::string> List(const fs::path& libraryPath)
{
    std::vector<std::string> names;
    // With an error code nothing is thrown: a missing or unreadable folder gives an empty list,
    // and an error on the way keeps the names read so far. Callers also use the size of the list
    // to number new entries.
    boost::system::error_code error;
    fs::directory_iterator it(Abs(libraryPath), error), end;
    for (; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const fs::path& absolute)
{
    // Looks at a link itself and not at its target, so a link that leads nowhere still occupies
    // its name. An entry whose status cannot be read counts as absent.
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(absolute, error));
}

// Whether path a lies in folder b (or is b), element by element.
bool IsWithin(const fs::path& a, const fs::path& b)
{
    // Comparing elements keeps "supplemental/ab" out of "supplemental/a", which a comparison of
    // the leading characters would let in.
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
        if (ai == a.end() || *ai != *bi)
            return false;
    return true;
}

// A library path a caller gave: relative, without "..", inside "supplemental" (or "supplemental"
// itself when allowRoot), and not led outside by a symbolic link on the way.
bool Contained(const fs::path& p, bool allowRoot, const char* operation)
{
    // The distance counts path elements: "supplemental" alone has 1 and passes only with
    // allowRoot, "supplemental/a.png" has 2.
    bool ok = LibraryFiles::IsConfinedPath(p) && *p.begin() == kRoot &&
              (allowRoot || std::distance(p.begin(), p.end()) > 1);
    if (ok && std::distance(p.begin(), p.end()) > 1)
    {
        // Both sides are resolved, since the program-data folder may itself be reached through a
        // link. Only the parent of p is resolved, so the entry may be a link or not exist yet, as
        // the target of a rename does not.
        boost::system::error_code error;
        const fs::path root = fs::weakly_canonical(Abs(kRoot), error);
        const fs::path parent = error ? fs::path() : fs::weakly_canonical(Abs(p).parent_path(), error);
        ok = !error && IsWithin(parent, root);
    }
    if (!ok)
        Print(PRINT_WARNING, "Supplemental library: %s refused: \"%s\" is not a path inside \"%s\"", operation,
              p.string().c_str(), kRoot);
    return ok;
}

// "name.ext" split at its last dot (the dot goes with the extension; no extension for "." and "..").
std::pair<std::string, std::string> SplitExtension(const std::string& name)
{
    // "a.b.png" gives "a.b" and ".png", and ".png" gives an empty stem. A name without a dot has
    // no extension, which GetFileFormat reads as a folder.
    const size_t dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string::npos)
        return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot)};
}

// Removes one occurrence at most and does nothing when the value is absent, so callers need not
// check that an entry is listed.
template <typename T>
void RemoveFirst(std::vector<T>& list, const T& value)
{
    auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

// A null value is written as the text "null", which ReloadLibrary accepts as an empty list.
std::string StyledText(const Json::Value& root)
{
    Json::StyledWriter writer;
    return writer.write(root);
}

// The elements of an index list: an array's elements or an object's member values.
std::vector<Json::Value> Elements(const Json::Value& root)
{
    // Any other value, null included, gives no elements. Objects are accepted because a new
    // library file starts out as "{}".
    std::vector<Json::Value> elements;
    if (root.isArray() || root.isObject())
        for (const Json::Value& element : root)
            elements.push_back(element);
    return elements;
}

// One element of an index list: its index and relative path; false (and a log line) for an
// element that is not an object or whose path is not a relative path that stays in its folder.
bool ReadIndexElement(const Json::Value& element, bool backslashes, int& index, fs::path& path)
{
    if (!element.isObject())
        return false;
    const Json::Value& i = element["index"];
    // A missing index, or one that cannot become an int such as a text, counts as 0; the element
    // itself is kept.
    index = i.isConvertibleTo(Json::intValue) ? i.asInt() : 0;
    const Json::Value& p = element["path"];
    std::string text = p.isString() ? p.asString() : std::string();
    // Set for the index of an archive, which may use "\" between folders. In the library's own
    // file a backslash is left alone, since it can be part of a name.
    if (backslashes)
        std::replace(text.begin(), text.end(), '\\', '/');
    path = fs::path(text);
    if (!LibraryFiles::IsConfinedPath(path))
    {
        Print(PRINT_WARNING, "Supplemental library: the indexed path \"%s\" is not a relative path inside its folder; "
                             "it is left out",
              text.c_str());
        return false;
    }
    return true;
}

// An archive entry name as a relative path: "\" separates folders as "/" does; absolute names,
// drive letters and ".." are refused (false).
bool ArchivePath(const std::string& name, fs::path& out)
{
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    // A leading "/" makes the name absolute, and a zero byte would cut it short for system calls
    // that take C strings.
    if (text.empty() || text[0] == '/' || text.find('\0') != std::string::npos)
        return false;
    out.clear();
    size_t start = 0;
    bool first = true;
    while (start <= text.size())
    {
        // Takes one part per round. Without a further "/" the part runs to the end and start
        // becomes size + 1, which ends the loop. Empty and "." parts are dropped, so "a\.\b//c"
        // becomes "a/b/c".
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        // Only the first part kept can name a drive. Skipped parts leave first set, so "./C:x" is
        // refused like "C:x". The cast is needed because isalpha is undefined for negative char
        // values.
        if (first && part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0])))
            return false; // "C:" or "C:name": a drive
        first = false;
        out /= part;
    }
    // A name made up of "." and separators leaves no part and is refused, since it would mean the
    // target folder itself.
    return !out.empty();
}

// Every file (with its entry id) that an archive's tree holds, and every folder that holds
// nothing, by full name. A folder that holds something is made only for what it holds, so that
// entries refused on the way leave no empty folder behind.
void CollectArchive(const SB::ZipReader::Directory& directory, const std::string& prefix,
                    std::vector<std::pair<std::string, int>>& files, std::vector<std::string>& emptyFolders)
{
    // prefix is empty at the top and ends in "/" below it. Names are passed on unchecked;
    // ImportLocked puts each through ArchivePath before it touches the disk.
    for (const auto& [name, id] : directory.m_files)
        files.emplace_back(prefix + name, id);
    for (const auto& [name, sub] : directory.m_subdirectories)
    {
        if (sub.m_files.empty() && sub.m_subdirectories.empty())
            emptyFolders.push_back(prefix + name);
        else
            CollectArchive(sub, prefix + name + "/", files, emptyFolders);
    }
}
} // namespace

// ---- kinds ----------------------------------------------------------------------------------

SupplementalLibrary::SupplementalFileFormat SupplementalLibrary::GetFileFormat(const fs::path& p)
{
    // Goes by the name alone and does not ask the disk, so it also works for paths that no longer
    // exist or do not exist yet.
    std::string extension = SplitExtension(p.filename().string()).second;
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".PNG")
        return Png;
    if (extension == ".VXC")
        return Card;
    if (extension.empty())
        return Folder;
    return Other;
}

// ---- file -----------------------------------------------------------------------------------

void SupplementalLibrary::InitLibraryLocked()
{
    // An existing file makes this a no-op, so ReloadLibrary may call it on each load.
    if (FileSystem::IsFile(s_supplementalLibraryFileName, kLocation))
        return;
    // The empty list is saved first: if the file cannot be written at all, the folder is not
    // walked.
    if (!LibraryFiles::SaveFile(s_supplementalLibraryFileName, "{}", kLocation, "supplemental library"))
        return;
    // The first start turns what lies below "supplemental" into the library.
    m_files.clear();
    IndexFolderLocked(kRoot, 0);
    SaveLibraryLocked();
}

// Numbers the entries of each folder from 0 in name order, files and folders in one sequence:
// "a.png", "b", "c.png" get 0, 1, 2, and the content of "b" starts at 0 again. It adds to the
// members and does not clear them, so the caller must start from empty ones.
void SupplementalLibrary::IndexFolderLocked(const fs::path& directory, int depth)
{
    if (depth > kMaxDepth)
    {
        Print(PRINT_WARNING, "Supplemental library: %s lies too deep to be indexed", directory.string().c_str());
        return;
    }
    int k = 0;
    for (const std::string& name : List(directory))
    {
        const fs::path entry = directory / name;
        m_index[entry] = k++;
        if (FileSystem::IsDirectory(entry, kLocation))
        {
            m_folders.push_back(entry);
            IndexFolderLocked(entry, depth + 1);
        }
        else
            m_files[GetFileFormat(entry)].push_back(entry);
    }
}

// Reads the disk and not the index, so it also finds entries that are not indexed. A folder is
// listed before its subfolders, and results are appended to the two lists. Callers that rename or
// delete the folder must read it first, while the old paths still exist.
void SupplementalLibrary::ReadFolderTree(const fs::path& directory, PathList& folders, PathList& files, int depth) const
{
    if (depth > kMaxDepth)
    {
        Print(PRINT_WARNING, "Supplemental library: %s lies too deep to be listed", directory.string().c_str());
        return;
    }
    for (const std::string& name : List(directory))
    {
        const fs::path entry = directory / name;
        if (FileSystem::IsDirectory(entry, kLocation))
        {
            folders.push_back(entry);
            ReadFolderTree(entry, folders, files, depth + 1);
        }
        else
            files.push_back(entry);
    }
}

bool SupplementalLibrary::SaveLibraryLocked()
{
    // Saving goes through this method, so this one test protects a file that did not parse and
    // could not be moved away. The change in memory stays.
    if (m_saveBlocked)
    {
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "The supplemental library was not saved: %s did not parse and could not be set aside, so it "
            "is kept",
            s_supplementalLibraryFileName);
        return false;
    }
    Json::Value root; // null when the index is empty
    // Files and folders go into one flat list without their kind; a reload works the kind out
    // again from the name.
    for (const auto& [path, index] : m_index)
    {
        Json::Value element(Json::objectValue);
        element["index"] = index;
        element["path"] = path.string();
        root.append(element);
    }
    return LibraryFiles::SaveFile(s_supplementalLibraryFileName, StyledText(root), kLocation, "supplemental library");
}

// Makes sure the file exists, reads and checks it, fills the members and finally rebuilds the
// active list. That last step runs after a failure too, so the active list matches whatever index
// is then in memory.
void SupplementalLibrary::ReloadLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    InitLibraryLocked();
    std::string text;
    const bool read = LibraryFiles::ReadFile(s_supplementalLibraryFileName, kLocation, text);
    Json::Value root;
    std::string failure;
    if (!read)
        failure = "the file cannot be read";
    else if (SB::ParseJSON(text, root, &failure) && !root.isArray() && !root.isObject() && !root.isNull())
        failure = "the file does not hold a list";
    // An empty failure text stands for success. Null passes the test above because an empty index
    // is saved as null.
    if (!failure.empty())
    {
        Print(PRINT_WARNING, "Failed to parse supplemental library: %s", failure.c_str());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 80);
        if (FileSystem::IsFile(s_supplementalLibraryFileName, kLocation))
        {
            const fs::path aside = LibraryFiles::SetAside(s_supplementalLibraryFileName, kLocation);
            // Must be settled before InitLibraryLocked runs below, because its save is refused
            // while the flag is set.
            m_saveBlocked = aside.empty();
            if (!m_saveBlocked)
            {
                Print(PRINT_WARNING, "The supplemental library %s was set aside as %s; the index is made anew from %s",
                      Abs(s_supplementalLibraryFileName).string().c_str(), Abs(aside).string().c_str(),
                      Abs(kRoot).string().c_str());
                // InitLibraryLocked clears m_files only and then adds to what is there, so the old
                // index and folder list have to go here. With the file moved away it writes a new
                // one and walks the folder.
                m_index.clear();
                m_files.clear();
                m_folders.clear();
                InitLibraryLocked();
            }
            else
                Print(PRINT_WARNING, "The supplemental library %s stays as it is and is not saved",
                      Abs(s_supplementalLibraryFileName).string().c_str());
        }
    }
    else
    {
        m_saveBlocked = false;
        m_folders.clear();
        m_files.clear();
        for (const Json::Value& element : Elements(root))
        {
            int index = 0;
            fs::path path;
            if (!ReadIndexElement(element, false, index, path))
                continue;
            // Stored paths are full library paths starting at "supplemental", the same keys the
            // other methods build from a folder and a name.
            m_index[path] = index;
            if (GetFileFormat(path) == Folder)
                m_folders.push_back(path);
            else
                m_files[GetFileFormat(path)].push_back(path);
        }
    }
    // The active folder comes from the configuration and not from the library file, so it is
    // checked again before it is joined to "supplemental".
    fs::path active(ConfigManager::GetStringVariable(kActiveSetting));
    if (!active.empty() && !LibraryFiles::IsConfinedPath(active))
    {
        Print(PRINT_WARNING, "Supplemental library: the active folder \"%s\" is not inside \"%s\"; \"%s\" is active",
              active.string().c_str(), kRoot, kRoot);
        active.clear();
    }
    SetActiveFilesListLocked(active);
}

// ---- active files ---------------------------------------------------------------------------

void SupplementalLibrary::SetActiveFilesList(const fs::path& directory)
{
    // directory is relative to "supplemental", and empty selects the whole library. The check uses
    // no member and therefore runs before the lock.
    if (!directory.empty() && !LibraryFiles::IsConfinedPath(directory))
    {
        Print(PRINT_WARNING, "Supplemental library: \"%s\" is not a folder inside \"%s\"; the active folder stays",
              directory.string().c_str(), kRoot);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    SetActiveFilesListLocked(directory);
}

// Selects a folder and also serves as the refresh after a change: callers then pass
// m_activeDirectory itself, so the assignment below may be a self-assignment, which a path allows.
// Each call also stores the setting, saves the configuration and raises the changed flag.
void SupplementalLibrary::SetActiveFilesListLocked(const fs::path& directory)
{
    m_activeFiles.clear();
    m_activeDirectory = directory;
    UpdateActiveFilesListLocked(directory.empty() ? fs::path(kRoot) : fs::path(kRoot) / directory, 0);
    ConfigManager::SetStringVariable(kActiveSetting, directory.string());
    ConfigManager::SaveConfig();
    m_isActiveDirectoryDirty = true;
}

// Flattens the tree: the slides of a subfolder appear at the subfolder's own position. With
// "a.png" at 0, "sub" at 1 and "b.png" at 2 the order is "a.png", everything in "sub", then
// "b.png".
void SupplementalLibrary::UpdateActiveFilesListLocked(const fs::path& directory, int depth)
{
    if (depth > kMaxDepth)
    {
        Print(PRINT_WARNING, "Supplemental library: %s lies too deep to be shown", directory.string().c_str());
        return;
    }
    // In index order; entries of one index keep the listing's (name) order, so that none hides
    // another.
    std::multimap<int, fs::path> ordered;
    for (const std::string& name : List(directory))
    {
        const fs::path entry = directory / name;
        // operator[] gives an entry that is on disk but not indexed the index 0, so it is shown
        // among the first, and the next save writes it out.
        ordered.emplace(m_index[entry], entry);
    }
    for (const auto& [index, entry] : ordered)
    {
        if (GetFileFormat(entry) == Folder)
            UpdateActiveFilesListLocked(entry, depth + 1);
        else
            m_activeFiles.push_back(entry);
    }
}

// This and the other list getters return copies made under the lock, so a caller can walk the
// result while another thread changes the library.
SupplementalLibrary::PathList SupplementalLibrary::GetActiveFilesList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_activeFiles;
}

fs::path SupplementalLibrary::GetActivePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_activeDirectory;
}

bool SupplementalLibrary::GetIsActiveDirectoryDirty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isActiveDirectoryDirty;
}

void SupplementalLibrary::SetIsActiveDirectoryDirty(bool dirty)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isActiveDirectoryDirty = dirty;
}

// ---- adding ---------------------------------------------------------------------------------

namespace
{
// folder / name, or the first of folder / (stem + "2" + extension), ... that neither exists on
// disk nor is indexed.
fs::path FreeName(const fs::path& folder, const std::string& name, const std::map<fs::path, int>& index)
{
    // For "a.png" the names tried are "a.png", "a2.png", "a3.png" and so on. Both tests are
    // needed: an index entry can outlive its file, and a file can lie on disk without being
    // indexed. An empty path means no free name, and the callers then give up.
    const auto [stem, extension] = SplitExtension(name);
    for (int k = 1; k <= 100000; ++k)
    {
        const fs::path candidate = folder / (k == 1 ? name : stem + std::to_string(k) + extension);
        if (!Exists(Abs(candidate)) && index.count(candidate) == 0)
            return candidate;
    }
    return fs::path();
}

// An existing folder is no error for create_directories, so this can run before every addition.
bool MakeRoot()
{
    boost::system::error_code error;
    fs::create_directories(Abs(kRoot), error);
    if (error)
        Print(PRINT_ERROR, "Supplemental library: the folder %s cannot be created: %s", Abs(kRoot).string().c_str(),
              error.message().c_str());
    return !error;
}

// The PNG at source as a slide: upright as in the file, its larger side at most 1080 pixels.
bool WriteSlide(const fs::path& source, const fs::path& destination)
{
    PNGReader reader;
    if (!reader.OpenFiles({source.string()}))
        return false;
    // Reads the whole picture as one block that starts at the origin and has the full size.
    const glm::ivec3 size = reader.GetSize();
    Raster image = reader.ReadBlock(glm::ivec3(0), size, 0);
    if (!image.Valid())
        return false;
    // Raster rows run bottom to top; the PNG writer writes the last row first.
    image = image.MirrorY();
    // Smaller pictures keep their size; nothing is enlarged.
    const int w = size.x, h = size.y;
    if (w > kMaxSlideSide || h > kMaxSlideSide)
    {
        // Single precision, truncated: a side of 2131 becomes 1079. No side drops below 1.
        const float f = float(kMaxSlideSide) / float(std::max(w, h));
        // Both sides use the same factor, which keeps the proportions: 1920 x 1080 gives f =
        // 0.5625 and becomes 1080 x 607, the 607.5 being cut off. A picture of 5000 x 3 would get
        // a height of 0, hence the lower bound of 1.
        const float fw = float(w) * f, fh = float(h) * f;
        const glm::ivec3 resized(std::max(1, int(fw)), std::max(1, int(fh)), size.z);
        image = image.Resize(resized, true);
    }
    return SaveImageAsync(image, destination.string(), kLocation, false);
}
} // namespace

// Copies a file or a folder directly into "supplemental". Disk work comes first, and the index and
// lists change only once the copy has proved good.
bool SupplementalLibrary::AddFile(const fs::path& source)
{
    const std::string name = source.filename().string();
    boost::system::error_code error;
    const bool isFile = fs::is_regular_file(source, error);
    // The name becomes the name of the copy, so it must be a plain one. Anything that is neither a
    // regular file nor a folder is turned away.
    if (!LibraryFiles::IsPlainName(name) || (!isFile && !fs::is_directory(source, error)))
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not added: it is not a file", source.string().c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!MakeRoot())
        return false;
    const SupplementalFileFormat kind = GetFileFormat(source);
    // Counted before the copy exists, so the new entry goes to the end: with 3 entries present it
    // gets index 3.
    const int n = static_cast<int>(List(kRoot).size());
    const fs::path destination = FreeName(kRoot, name, m_index);
    if (destination.empty())
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not added: no free name", source.string().c_str());
        return false;
    }
    bool written = false;
    // A folder whose name ends in ".png" has the kind Png too, so isFile keeps it away from the
    // picture reader.
    if (kind == Png && isFile)
        written = WriteSlide(source, destination);
    else
    {
        FileSystem::Copy(source, SB::Location::WorkingDir, destination, kLocation);
        // The copy is judged by what is on disk: a file must have the size of its source, a folder
        // only has to be there.
        written = isFile ? FileSystem::IsFile(destination, kLocation) &&
                               fs::file_size(Abs(destination), error) == fs::file_size(source, error) && !error
                         : FileSystem::IsDirectory(destination, kLocation);
    }
    if (!written)
    {
        Print(PRINT_ERROR, "Supplemental library: %s could not be added as %s", source.string().c_str(),
              destination.string().c_str());
        // Takes away a partly written file, which would otherwise keep the name occupied and turn
        // up in later listings.
        if (isFile && FileSystem::IsFile(destination, kLocation))
            FileSystem::Delete(destination, kLocation);
        return false;
    }
    if (destination.filename().string() != name)
        Print(PRINT_INFO, "Supplemental library: %s is added as %s, since %s is taken", source.string().c_str(),
              destination.string().c_str(), name.c_str());
    m_files[kind].push_back(destination);
    m_index[destination] = n;
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
    m_isActiveDirectoryDirty = true;
    return true;
}

// Unlike the other methods this one takes an absolute path and turns it into a library path.
bool SupplementalLibrary::AddFolder(const fs::path& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path dataRoot = Abs(kRoot).parent_path();
    // The path is normalized first, so "x/../y" counts as "y". It is taken relative to the parent
    // of "supplemental" so that the result starts with that element; a folder elsewhere does not,
    // and Contained refuses it.
    const fs::path libraryPath = folder.is_absolute() ? folder.lexically_normal().lexically_relative(dataRoot) : fs::path();
    if (!folder.is_absolute() || !Contained(libraryPath, false, "adding a folder"))
        return false;
    if (Exists(folder))
    {
        Print(PRINT_WARNING, "Supplemental library: the folder %s exists already", folder.string().c_str());
        return false;
    }
    // "supplemental" itself is created on demand when the new folder goes directly into it.
    if (libraryPath.parent_path() == kRoot && !MakeRoot())
        return false;
    // Counted before the folder is made, which gives it the last position among its siblings.
    const int n = static_cast<int>(List(libraryPath.parent_path()).size());
    if (!FileSystem::MkDir(Abs(libraryPath)))
        return false;
    // An empty folder holds no slides, so the active list needs no rebuilding.
    m_index[libraryPath] = n;
    m_folders.push_back(libraryPath);
    SaveLibraryLocked();
    return true;
}

// Registers an entry that already lies directly in "supplemental"; nothing is copied.
bool SupplementalLibrary::AddPath(const fs::path& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(p, false, "adding a path"))
        return false;
    if (p.parent_path() != kRoot || !Exists(Abs(p)))
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not an entry directly in \"%s\"", p.string().c_str(), kRoot);
        return false;
    }
    m_files[GetFileFormat(p)].push_back(p);
    // The entry is on disk already and is counted, hence the 1 taken off: as the fourth entry it
    // gets index 3. AddFile counts before it copies and needs no correction.
    m_index[p] = static_cast<int>(List(kRoot).size()) - 1;
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
    m_isActiveDirectoryDirty = true;
    return true;
}

// ---- lookups --------------------------------------------------------------------------------

std::string SupplementalLibrary::GetPath(const std::string& name)
{
    // Searches the whole library by file name, so equal names in different folders give the one
    // listed first. A name with a folder part matches nothing, because it is compared with the
    // last element alone.
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path wanted(name);
    for (const fs::path& p : m_files[GetFileFormat(wanted)])
        if (p.filename() == wanted)
            return p.string();
    return std::string();
}

// GetPath takes the lock, so this must not be called with m_mutex held.
bool SupplementalLibrary::HasFile(const std::string& name)
{
    return !GetPath(name).empty();
}

SupplementalLibrary::SupplementalFileMap SupplementalLibrary::GetFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}

SupplementalLibrary::PathList SupplementalLibrary::GetFolders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders;
}

std::map<fs::path, int> SupplementalLibrary::GetIndexMap() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index;
}

int SupplementalLibrary::GetIndexByPath(const fs::path& p)
{
    // The lookup below adds an unknown path with index 0, and the next save would write it out.
    // The test keeps paths that leave the folder out of the index.
    if (!LibraryFiles::IsConfinedPath(p))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index[p];
}

// ---- renaming, reordering, removing ---------------------------------------------------------

void SupplementalLibrary::RenameFile(const fs::path& from, const fs::path& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(from, false, "renaming") || !Contained(to, false, "renaming") || from == to)
        return;
    if (!Exists(Abs(from)))
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not renamed: it is not there", from.string().c_str());
        return;
    }
    // The test matters because a rename on disk can replace an existing file without an error. A
    // folder also cannot move into itself, as from "supplemental/a" to "supplemental/a/b".
    if (Exists(Abs(to)) || IsWithin(to, from))
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not renamed: %s %s", from.string().c_str(),
              to.string().c_str(), IsWithin(to, from) ? "lies inside it" : "exists already");
        return;
    }
    // The content is listed before the rename, because afterwards the old paths can no longer be
    // read from the disk.
    const bool folder = FileSystem::IsDirectory(from, kLocation);
    PathList subFolders, files;
    if (folder)
        ReadFolderTree(from, subFolders, files, 0);
    // The disk first: the library follows only a rename that happened.
    boost::system::error_code error;
    fs::rename(Abs(from), Abs(to), error);
    if (error)
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not renamed to %s: %s", from.string().c_str(),
              to.string().c_str(), error.message().c_str());
        return;
    }
    auto moveIndex = [this](const fs::path& oldPath, const fs::path& newPath)
    {
        auto found = m_index.find(oldPath);
        if (found == m_index.end())
            return false;
        // The number is copied out before the erase makes the iterator invalid. A renamed entry
        // keeps its number, and an entry that is not indexed gets none.
        const int index = found->second;
        m_index.erase(found);
        m_index[newPath] = index;
        return true;
    };
    if (folder)
    {
        for (const fs::path& sub : subFolders)
        {
            // Replaces the leading part of the path: with "supplemental/a" renamed to
            // "supplemental/b", "supplemental/a/x" becomes "supplemental/b/x".
            const fs::path moved = to / sub.lexically_relative(from);
            if (!moveIndex(sub, moved))
                continue;
            auto listed = std::find(m_folders.begin(), m_folders.end(), sub);
            if (listed != m_folders.end())
            {
                m_folders.erase(listed);
                m_folders.push_back(moved);
            }
        }
        for (const fs::path& file : files)
        {
            // Files the library does not know stay unknown under their new path.
            if (m_index.count(file) == 0)
                continue;
            const SupplementalFileFormat kind = GetFileFormat(file);
            RemoveFirst(m_files[kind], file);
            const fs::path moved = to / file.lexically_relative(from);
            moveIndex(file, moved);
            m_files[kind].push_back(moved);
        }
        moveIndex(from, to);
        auto listed = std::find(m_folders.begin(), m_folders.end(), from);
        if (listed != m_folders.end())
            m_folders.erase(listed);
        // The folder is listed under its new name even if the old one was not listed.
        m_folders.push_back(to);
    }
    else
    {
        // The entry stays filed under the old name's kind until the next reload.
        PathList& kindList = m_files[GetFileFormat(from)];
        auto listed = std::find(kindList.begin(), kindList.end(), from);
        if (listed != kindList.end())
        {
            kindList.erase(listed);
            kindList.push_back(to);
        }
        moveIndex(from, to);
    }
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
}

// Adjusts numbers and does not touch files: the entry must already be indexed under "to" with its
// old number, as RenameFile leaves it. Moving b out of a 0, b 1, c 2, d 3 to place 1 among x 0, y
// 1 gives a 0, c 1, d 2 in the old folder and x 0, b 1, y 2 in the new one.
void SupplementalLibrary::MoveFilePath(const fs::path& from, const fs::path& to, int newIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(from, false, "moving") || !Contained(to, false, "moving"))
        return;
    auto moved = m_index.find(to);
    if (moved == m_index.end())
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not moved: it is not in the library", to.string().c_str());
        return;
    }
    // Copied before the loops, which change the numbers in m_index.
    const int old = moved->second;
    const fs::path oldFolder = from.parent_path();
    for (const std::string& name : List(oldFolder))
    {
        if (name == from.filename().string())
            continue;
        // Closes the gap: entries behind the old position move up by one.
        int& v = m_index[oldFolder / name];
        if (old < v)
            --v;
    }
    const fs::path newFolder = to.parent_path();
    for (const std::string& name : List(newFolder))
    {
        const fs::path key = newFolder / name;
        auto found = m_index.find(key);
        // Opens a gap at newIndex. The moved entry is left out, because it gets its number after
        // the loop. When both folders are the same, the gap has been closed by then, so newIndex
        // counts positions without the moved entry.
        if (key != to && found != m_index.end() && found->second >= newIndex)
            ++found->second;
    }
    m_index[to] = newIndex;
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
}

// Moves one entry within its folder and shifts those between the two positions. With a 0, b 1, c
// 2, d 3, moving d from 3 to 1 gives a 0, d 1, b 2, c 3; moving a from 0 to 2 gives b 0, c 1, a 2,
// d 3. oldIndex comes from the caller and is not compared with the stored number, so it has to be
// the current one.
void SupplementalLibrary::UpdateIndex(int newIndex, int oldIndex, const fs::path& p)
{
    if (newIndex == oldIndex)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(p, false, "reordering"))
        return;
    m_index[p] = newIndex;
    const fs::path folder = p.parent_path();
    for (const std::string& name : List(folder))
    {
        const fs::path key = folder / name;
        // The entry already has its new number, which lies in the shifted range when it moves
        // either way, so without this test it would be shifted as well.
        if (key == p)
            continue;
        int& v = m_index[key];
        if (newIndex <= v && v < oldIndex)
            ++v;
        else if (oldIndex < v && v <= newIndex)
            --v;
    }
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
}

void SupplementalLibrary::RemoveFile(const fs::path& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(p, false, "removing"))
        return;
    auto found = m_index.find(p);
    // One of the two is enough: an index entry whose file is gone can still be cleared, and a file
    // that is not indexed can still be deleted.
    if (found == m_index.end() && !Exists(Abs(p)))
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not removed: it is neither in the library nor on disk",
              p.string().c_str());
        return;
    }
    const fs::path folder = p.parent_path();
    if (found != m_index.end())
    {
        // The number is copied before the erase ends the iterator's life; the loop then closes the
        // gap, so 0, 1, 2, 3 without 1 becomes 0, 1, 2.
        const int old = found->second;
        m_index.erase(found);
        for (const std::string& name : List(folder))
        {
            // The file is still on disk and so still listed. Without this test operator[] would
            // put the entry just erased back into the index.
            if (name == p.filename().string())
                continue;
            int& v = m_index[folder / name];
            if (old < v)
                --v;
        }
    }
    if (FileSystem::IsDirectory(p, kLocation))
    {
        RemoveFirst(m_folders, p);
        PathList subFolders, files;
        // The whole tree below the folder is forgotten entry by entry, because the index holds a
        // separate full path for each of them.
        ReadFolderTree(p, subFolders, files, 0);
        for (const fs::path& sub : subFolders)
        {
            RemoveFirst(m_folders, sub);
            m_index.erase(sub);
        }
        for (const fs::path& file : files)
        {
            RemoveFirst(m_files[GetFileFormat(file)], file);
            m_index.erase(file);
        }
    }
    else
    {
        RemoveFirst(m_files[GetFileFormat(p)], p);
        RemoveFirst(m_activeFiles, p);
    }
    // Deleted after the listings above, which read the disk, and before the active list is
    // rebuilt, so that the entry no longer shows up there.
    FileSystem::Delete(p, kLocation);
    SaveLibraryLocked();
    SetActiveFilesListLocked(m_activeDirectory);
}

// ---- slide-show archives --------------------------------------------------------------------

bool SupplementalLibrary::ExportSlideShow(const fs::path& folder, const fs::path& destination)
{
    // Packs a folder, or all of "supplemental", into an archive; a single file is copied as it is.
    // The lock is held until the end, so the index and the lists cannot change meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Contained(folder, true, "exporting"))
        return false;
    if (destination.empty())
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not exported: no destination", folder.string().c_str());
        return false;
    }
    if (!FileSystem::IsDirectory(folder, kLocation))
    {
        if (!FileSystem::IsFile(folder, kLocation))
        {
            Print(PRINT_WARNING, "Supplemental library: %s is not exported: it is not there", folder.string().c_str());
            return false;
        }
        // The destination is used without an added extension, and success is judged by whether the
        // file is there afterwards.
        FileSystem::Copy(folder, kLocation, destination, SB::Location::WorkingDir);
        return FileSystem::IsFile(destination, SB::Location::WorkingDir);
    }

    PathList subFolders, files;
    ReadFolderTree(folder, subFolders, files, 0);
    // "indices.json" at the top of the archive is the index list: a file of that name cannot
    // travel with it.
    const auto reserved = [&folder](const fs::path& file) { return file.lexically_relative(folder) == kIndicesName; };
    Json::Value indices; // null when the folder is empty
    for (const PathList* list : {&files, &subFolders})
    {
        for (const fs::path& entry : *list)
        {
            // Only a file at the top of the exported folder is meant; "sub/indices.json" has
            // another relative path and is packed normally.
            if (reserved(entry))
            {
                Print(PRINT_WARNING, "Supplemental library: %s is left out of the slide show: its name is the index's",
                      entry.string().c_str());
                continue;
            }
            Json::Value element(Json::objectValue);
            // An entry that is on disk but not indexed is given 0 here. Paths are written relative
            // to the exported folder, so the archive can be unpacked under any folder name.
            element["index"] = m_index[entry];
            element["path"] = entry.lexically_relative(folder).string();
            indices.append(element);
        }
    }
    const std::string indicesText = StyledText(indices);

    // Written beside the archive's name and renamed over it once complete: a failed export
    // leaves no archive, and an earlier archive of that name stays as it was.
    const fs::path archive = destination.string() + kArchiveExtension;
    // A destination "show" gives "show.vxSlides", written first as "show.vxSlides.tmp".
    const fs::path temporary = archive.string() + ".tmp";
    bool ok = true;
    {
        // The block ends the life of the writer and its file handle before the temporary file is
        // renamed or deleted; Windows may refuse either while a file is open.
        SB::FileHandle zipfile = FileSystem::OpenFile(temporary, IFile::FILE_WRITE, SB::Location::WorkingDir);
        VXASSERT_AT(SB_SOURCE_NAME, 640, zipfile.Valid(), "Can not create zip file!");
        if (!zipfile.Valid())
            return false;
        SB::ZipWriter writer(zipfile, "");
        // The final "/" marks a folder in a zip archive. Listing folders explicitly is what keeps
        // the empty ones.
        for (const fs::path& sub : subFolders)
            ok = writer.AddDirectory((sub.lexically_relative(folder).string() + "/").c_str(), false) && ok;
        for (const fs::path& entry : files)
        {
            if (!ok)
                break;
            if (reserved(entry))
                continue;
            SB::FileHandle file = FileSystem::OpenFile(entry, IFile::FILE_READ, kLocation);
            VXASSERT_AT(SB_SOURCE_NAME, 660, file.Valid(), "Can not create zip file!.");
            ok = file.Valid() && writer.AddFile(entry.lexically_relative(folder).string(), file, 0, false);
        }
        if (ok)
        {
            // The index goes in last and only when every file did. Its text is declared outside
            // this block, so it stays alive while the writer works with it.
            SB::FileHandle index(new SB::MemoryFile(indicesText.data(), indicesText.size()), kIndicesName);
            ok = writer.AddFile(std::string(kIndicesName), index, 0, false);
        }
        // Finish stands first in the condition so that it also runs after an earlier failure.
        ok = writer.Finish() && ok;
    }
    if (!ok)
    {
        FileSystem::Delete(temporary, SB::Location::WorkingDir);
        Print(PRINT_ERROR, "Supplemental library: %s was not exported to %s", folder.string().c_str(),
              archive.string().c_str());
        return false;
    }
    if (!FileSystem::Rename(temporary, archive, SB::Location::WorkingDir))
    {
        FileSystem::Delete(temporary, SB::Location::WorkingDir);
        return false;
    }
    return true;
}

// The result starts with the new folder, followed by its entries in the order they were indexed;
// an empty result means that nothing was imported.
std::vector<fs::path> SupplementalLibrary::ImportSlideShow(const fs::path& archive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ImportLocked(archive);
}

// Works in stages: open the archive, make a new folder, extract, then number and list the entries.
// The index changes only after the extraction, so a failure up to there leaves nothing in memory
// to undo.
std::vector<fs::path> SupplementalLibrary::ImportLocked(const fs::path& archive)
{
    std::vector<fs::path> result;
    SB::FileHandle handle = FileSystem::OpenFile(archive, IFile::FILE_READ, SB::Location::WorkingDir);
    if (!handle.Valid())
    {
        Print(PRINT_WARNING, "Supplemental library: the slide show %s cannot be opened", archive.string().c_str());
        return result;
    }
    SB::ZipReader reader(handle, "");
    if (!reader.IsValid())
    {
        Print(PRINT_WARNING, "Supplemental library: %s is not a slide show archive", archive.string().c_str());
        return result;
    }
    // "show.vxSlides" is unpacked into the folder "show", or "show2" if that name is taken.
    const std::string stem = SplitExtension(archive.filename().string()).first;
    if (!LibraryFiles::IsPlainName(stem) || !MakeRoot())
    {
        Print(PRINT_WARNING, "Supplemental library: %s has no name for a folder", archive.string().c_str());
        return result;
    }
    // A folder of that name is never overwritten: the import takes the next free name.
    const fs::path target = FreeName(kRoot, stem, m_index);
    if (target.empty() || !FileSystem::MkDir(Abs(target)))
        return result;

    std::vector<std::pair<std::string, int>> entries;
    std::vector<std::string> emptyFolders;
    const SB::ZipReader::Directory* root = reader.GetDirectory(fs::path());
    // CollectArchive hands over full entry names, which are checked one by one in the loops below.
    if (root)
        CollectArchive(*root, std::string(), entries, emptyFolders);
    bool ok = true;
    auto refuse = [&archive](const std::string& name)
    {
        Print(PRINT_WARNING, "Supplemental library: the entry \"%s\" of %s leaves its folder; it is not extracted",
              name.c_str(), archive.string().c_str());
    };
    for (const std::string& name : emptyFolders)
    {
        fs::path relative;
        // An entry refused for its name is skipped and the import goes on; an error on disk makes
        // the whole import fail.
        if (!ArchivePath(name, relative))
        {
            refuse(name);
            continue;
        }
        boost::system::error_code error;
        fs::create_directories(Abs(target / relative), error);
        ok = ok && !error;
    }
    for (const auto& [name, id] : entries)
    {
        if (name == kIndicesName)
            continue; // read below, never written into the folder
        fs::path relative;
        if (!ArchivePath(name, relative))
        {
            refuse(name);
            continue;
        }
        SB::FileHandle entry = reader.OpenFileById(id);
        SB::FileHandle out = entry.Valid() ? FileSystem::OpenFile(target / relative, IFile::FILE_WRITE, kLocation)
                                           : SB::FileHandle();
        // An empty entry needs no Write, since opening the output file for writing has already
        // made it.
        if (!out.Valid() || (entry.GetSize() != 0 && !out.Write(entry.GetPointerConst(), entry.GetSize())))
        {
            Print(PRINT_ERROR, "Supplemental library: the entry \"%s\" of %s cannot be extracted", name.c_str(),
                  archive.string().c_str());
            ok = false;
            break;
        }
    }
    // One entry that cannot be written discards everything extracted. result is still empty here,
    // which tells the caller of the failure.
    if (!ok)
    {
        FileSystem::Delete(target, kLocation);
        return result;
    }

    result.push_back(target);
    // The index list the archive carries. A file zipped by hand may have none, or one that names
    // only some of the entries, or entries the archive does not hold: what it names and what was
    // extracted meet below.
    Json::Value indices;
    std::string failure = "it is not in the archive";
    // failure holds the reason why there is no usable index and is cleared only after a successful
    // parse.
    if (reader.FileExists(kIndicesName))
    {
        SB::FileHandle indexFile = reader.OpenFile(kIndicesName);
        if (!indexFile.Valid())
            failure = "it cannot be read";
        else if (SB::ParseJSON(indexFile.ReadAllText(), indices, &failure))
            failure.clear();
    }
    if (!failure.empty())
        Print(PRINT_WARNING, "Supplemental library: %s has no readable %s (%s); its entries are numbered in name order",
              archive.string().c_str(), kIndicesName, failure.c_str());
    std::set<fs::path> entered;
    // Registers one entry in the index, in the list of its kind, in the result and in entered,
    // which the loops below use to tell what is already numbered. Both loops go through here, so
    // the four stay in step.
    const auto enter = [&](const fs::path& entry, int index)
    {
        m_index[entry] = index;
        if (GetFileFormat(entry) == Folder)
            m_folders.push_back(entry);
        else
            m_files[GetFileFormat(entry)].push_back(entry);
        entered.insert(entry);
        result.push_back(entry);
    };
    for (const Json::Value& element : Elements(indices))
    {
        int index = 0;
        fs::path relative;
        if (!ReadIndexElement(element, true, index, relative))
            continue;
        const fs::path entry = target / relative;
        // An index entry without a file or folder behind it would be a slide that cannot be
        // opened.
        if (!Exists(Abs(entry)))
        {
            Print(PRINT_WARNING, "Supplemental library: %s of %s names \"%s\", which the archive does not hold; it is "
                                 "left out",
                  kIndicesName, archive.string().c_str(), relative.string().c_str());
            continue;
        }
        // Keeps an entry from being listed twice in m_files and in the result.
        if (entered.count(entry))
        {
            Print(PRINT_WARNING, "Supplemental library: %s of %s names \"%s\" twice; the first index is kept",
                  kIndicesName, archive.string().c_str(), relative.string().c_str());
            continue;
        }
        enter(entry, index);
    }
    // Everything extracted that the list does not name follows the named entries of its folder,
    // in name order, so that every file of the archive is a slide of its own.
    PathList subFolders, files;
    ReadFolderTree(target, subFolders, files, 0);
    std::map<fs::path, int> next; // per folder: the index after its named entries
    for (const fs::path& entry : entered)
    {
        // Finds the first number after the named entries of each folder: with 0 and 4 named it is
        // 5, and two unnamed files get 5 and 6. A folder without named entries starts at 0. At
        // INT_MAX the number stays, since adding 1 would overflow.
        const int index = m_index[entry];
        int& after = next[entry.parent_path()];
        after = std::max(after, index == INT_MAX ? index : index + 1);
    }
    for (const PathList* list : {&files, &subFolders})
        for (const fs::path& entry : *list)
            if (!entered.count(entry))
            {
                // Files come before subfolders, so in each folder the unnamed subfolders are
                // numbered after the unnamed files.
                int& index = next[entry.parent_path()];
                enter(entry, index);
                if (index < INT_MAX)
                    ++index;
            }
    m_folders.push_back(target);
    // The folder already exists and is counted, so taking 1 off puts it at the last position in
    // "supplemental".
    m_index[target] = static_cast<int>(List(kRoot).size()) - 1;
    SaveLibraryLocked();
    return result;
}

// The reader is held by a shared_ptr because it has to outlive this call inside the provider,
// unlike the local reader in WriteSlide.
DataProvider OpenPNGs(std::vector<std::string> files)
{
    auto reader = std::make_shared<PNGReader>();
    reader->OpenFiles(files);
    return DataProvider(reader);
}
