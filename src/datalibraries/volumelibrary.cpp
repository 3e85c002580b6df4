/*
 * Keeps the user's volume projects and their folders in memory and in one JSON file that several
 * processes may write. The first call that needs the contents loads the file; an edit changes the
 * members under the mutex and, unless told not to save, writes them through SaveLibraryLocked.
 * m_base and m_baseText remember what was last read or written, so a save can see that the disk
 * has changed and merge three ways. Methods ending in Locked expect the mutex held and must not
 * call public ones that take it. A save replaces the containers, so iterators into them do not
 * outlive it.
 */
#include "datalibraries/volumelibrary.h"

#include <algorithm>
#include <cstdio>

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <json/json.h>

#include "datalibraries/libraryfiles.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "projectfileio/project.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"
#include "sbframework/sbassert.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileSystem;
using Entry = VolumeLibrary::LibraryEntry;

const char* const VolumeLibrary::s_libraryFileName = "VoxariaProjectsLibrary.json";
const char* const VolumeLibrary::s_previousLibraryFileName = "VoxariaLibrary.json";
const char* const VolumeLibrary::s_legacyLibraryFileName = "ProjectLibrary.json";

namespace
{
const char* const kMandatoryFolder = "mandatory";
const char* const kLibraryRoot = "Library";
const char* const kVersion = "1.2";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;

// S is inside folder F when it equals F or begins with F and "\".
bool IsInside(const std::string& s, const std::string& folder)
{
    // The character after the folder must be a backslash, so "Cells\A" is inside "Cells" but
    // "Cells2" is not.
    return s == folder ||
           (s.size() > folder.size() && s.compare(0, folder.size(), folder) == 0 && s[folder.size()] == '\\');
}

// Typed reads of JSON members that never throw: a value of an unsuitable type (an array or an
// object where text is expected) reads as the fallback and is reported.
std::string AsString(const Json::Value& value, const std::string& fallback, const char* what)
{
    if (value.isString())
        return value.asString();
    if (value.isNull())
        return fallback;
    // Numbers and booleans convert, so 5 reads as "5"; asString would throw for an array or an
    // object, which is why the test comes first.
    if (value.isConvertibleTo(Json::stringValue))
        return value.asString();
    Print(PRINT_WARNING, "Volume library: %s is not text; it reads as \"%s\"", what, fallback.c_str());
    return fallback;
}

std::string MemberString(const Json::Value& object, const char* member, const std::string& fallback = std::string())
{
    return object.isMember(member) ? AsString(object[member], fallback, member) : fallback;
}

int MemberInt(const Json::Value& object, const char* member, int fallback)
{
    if (!object.isMember(member))
        return fallback;
    const Json::Value& value = object[member];
    // A fraction in the range of int converts and is cut, so 2.7 reads as 2; the text "2" does not
    // convert and gives the fallback.
    if (value.isConvertibleTo(Json::intValue))
        return value.asInt();
    Print(PRINT_WARNING, "Volume library: \"%s\" is not an integer; it reads as %d", member, fallback);
    return fallback;
}

bool MemberBool(const Json::Value& object, const char* member, bool fallback)
{
    if (!object.isMember(member))
        return fallback;
    const Json::Value& value = object[member];
    if (value.isConvertibleTo(Json::booleanValue))
        return value.asBool();
    Print(PRINT_WARNING, "Volume library: \"%s\" is not a boolean; it reads as %s", member, fallback ? "true" : "false");
    return fallback;
}

// Removes the root folder "Library" of a folder written by version 1.1: "Library" itself is
// dropped (false), "Library\X" becomes "X".
bool StripFolder(std::string& folder)
{
    if (folder == kLibraryRoot)
        return false;
    // The prefix includes the backslash, so "Library\Cells" becomes "Cells" while "LibraryOld"
    // stays whole.
    const std::string prefix = std::string(kLibraryRoot) + "\\";
    if (folder.compare(0, prefix.size(), prefix) == 0)
        folder.erase(0, prefix.size());
    return true;
}

// MergeMap counts an entry as changed by this test alone. A field missing here could be edited and
// the merge would then keep the disk's value, so a new saved field belongs in the comparison too.
bool SameEntry(const Entry& a, const Entry& b)
{
    return a.type == b.type && a.path == b.path && a.displayPath == b.displayPath && a.notes == b.notes &&
           a.name == b.name && a.voxelSize == b.voxelSize && a.thumbnail == b.thumbnail &&
           a.creationDate == b.creationDate && a.dataType == b.dataType && a.isSigned == b.isSigned &&
           a.grade == b.grade && a.mandatory == b.mandatory && a.local == b.local;
}

// Keys of a map that this side changed since base: added or changed (take mine) or removed.
template <typename Map, typename Same>
void MergeMap(Map& result, const Map& base, const Map& mine, Same same)
{
    // With base {A, B}, mine {A changed, C} and disk {A, B, D}, the result is {A changed, C, D}: A
    // and C are taken, B is erased and D is left alone. When both sides changed a key, mine wins.
    for (const auto& [key, value] : mine)
    {
        const auto before = base.find(key);
        if (before == base.end() || !same(before->second, value))
            result[key] = value;
    }
    for (const auto& [key, value] : base)
        if (!mine.count(key))
            result.erase(key);
}

// The folders of the file, less those this side removed, then those it added.
std::vector<std::string> MergeList(const std::vector<std::string>& disk, const std::vector<std::string>& base,
                                   const std::vector<std::string>& mine)
{
    const auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    // With disk [A, B, D], base [A, B] and mine [B, C] the result is [B, D, C]: the disk's order
    // first, then this side's additions. A folder listed twice comes out once.
    std::vector<std::string> result;
    for (const std::string& folder : disk)
        if (!(has(base, folder) && !has(mine, folder)) && !has(result, folder))
            result.push_back(folder);
    for (const std::string& folder : mine)
        if (!has(base, folder) && !has(result, folder))
            result.push_back(folder);
    return result;
}

// An exclusive lock on a lock file for one read-merge-write of the library file; other
// processes of the user wait for it. Released when destroyed (and by the system when a process
// dies holding it). Without a lock file the save goes on unlocked.
class FileLock
{
public:
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor; a flock belongs
    // to the open file, so an inherited copy would hold the lock after this object is gone.
    explicit FileLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            Print(PRINT_WARNING, "Volume library: the lock file %s cannot be opened; saving without it",
                  path.string().c_str());
        else if (::flock(m_fd, LOCK_EX) != 0)
            Print(PRINT_WARNING, "Volume library: the lock file %s cannot be locked; saving without it",
                  path.string().c_str());
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// Stores a citation of an earlier library file in the project's own metadata; false when the
// project file is not here or its store does not take it.
bool MoveCitation(const std::string& path, const std::string& citation)
{
    if (path.empty() || !ProjectIO::IsAProjectFile(path))
        return false;
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const bool stored = db.IsOpen() && db.Put<std::string>("citation", citation);
    project.Close();
    return stored;
}
} // namespace

std::string VolumeLibrary::LibraryEntry::GetTypeString() const
{
    switch (type)
    {
    case DENSE:
        return "dense";
    case SPARSE:
        return "sparse";
    }
    // Reached for a value outside the enum; the empty text it gives would be read back by
    // ReadDocument as dense.
    return std::string();
}

// ---- file -----------------------------------------------------------------------------------

void VolumeLibrary::InitLibraryLocked()
{
    m_convertedFromProjectLibrary = false;
    if (FileSystem::IsFile(s_libraryFileName, kLocation))
        return;
    // An earlier file is copied (through the same safe save) and stays where it is.
    for (const char* earlier : {s_previousLibraryFileName, s_legacyLibraryFileName})
    {
        if (!FileSystem::IsFile(earlier, kLocation))
            continue;
        std::string bytes;
        // An earlier file that exists but does not read ends the search, so the still older one is
        // not taken in its place; the library then starts from "{}".
        if (!LibraryFiles::ReadFile(earlier, kLocation, bytes))
        {
            Print(PRINT_WARNING, "The earlier volume library %s cannot be read; it is not taken over", earlier);
            break;
        }
        if (LibraryFiles::SaveFile(s_libraryFileName, bytes, kLocation, "volume library"))
        {
            Print(PRINT_INFO, "The volume library was taken over from %s", earlier);
            m_convertedFromProjectLibrary = earlier == s_legacyLibraryFileName;
        }
        // A failed copy returns here too: writing "{}" instead would make the next call find a
        // library file and skip the earlier one.
        return;
    }
    LibraryFiles::SaveFile(s_libraryFileName, "{}", kLocation, "volume library");
}

// Changes in memory that were not saved are dropped; the file's contents replace them.
void VolumeLibrary::ReloadLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadLibraryLocked();
}

void VolumeLibrary::ReloadLibraryLocked()
{
    InitLibraryLocked();
    std::string text;
    const bool read = LibraryFiles::ReadFile(s_libraryFileName, kLocation, text);

    // Empty contents and an empty base are set before the first exit, and m_loaded with them, so a
    // library that cannot be read counts as loaded and is not read again by the next getter.
    Assign(Contents());
    m_loaded = true;
    m_base = Contents();
    m_baseText.clear();

    Json::Value document;
    std::string failure;
    if (!read)
        failure = "the file cannot be read";
    else if (SB::ParseJSON(text, document, &failure) && !document.isObject() && !document.isNull())
        failure = "the file does not hold a JSON object";
    if (!failure.empty())
    {
        Print(PRINT_WARNING, "Failed to parse volume library: %s", failure.c_str());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 362);
        if (!read && !FileSystem::IsFile(s_libraryFileName, kLocation))
            return; // nothing on disk to protect
        const fs::path aside = LibraryFiles::SetAside(s_libraryFileName, kLocation);
        // With the file still in its place, m_saveBlocked makes SaveLibraryLocked refuse, so the
        // empty library in memory does not overwrite it. A later reload that reads the file lifts
        // the block.
        m_saveBlocked = aside.empty();
        if (m_saveBlocked)
            Print(PRINT_WARNING, "The volume library %s stays as it is and is not saved; the library starts empty",
                  FileSystem::GetAbsolutePath(s_libraryFileName, kLocation).string().c_str());
        else
            Print(PRINT_WARNING, "The volume library %s was set aside as %s; the library starts empty",
                  FileSystem::GetAbsolutePath(s_libraryFileName, kLocation).string().c_str(),
                  FileSystem::GetAbsolutePath(aside, kLocation).string().c_str());
        return;
    }
    m_saveBlocked = false;

    const Json::Value version = document.isObject() ? document.get("Version", "1.0") : Json::Value("1.0");
    // Worked out before the wrapping below, which writes "1.0" as the version and would otherwise
    // turn the stripping off for the oldest layout.
    const bool strip = (version.isString() && version.asString() == "1.1") || m_convertedFromProjectLibrary;
    if (m_convertedFromProjectLibrary)
    {
        // The oldest layout is one object of entries.
        Json::Value converted(Json::objectValue);
        // An object {"A": {...}} becomes a document with that object as its "Projects", so
        // ReadDocument has one layout to deal with.
        converted["Folders"] = Json::Value(Json::arrayValue);
        converted["Projects"] = document;
        converted["Version"] = "1.0";
        document = converted;
    }
    Contents contents;
    if (document.isObject())
        ReadDocument(document, strip, true, contents);
    // Assign takes its argument by value, so a copy is made here before the move in the next line
    // empties contents.
    Assign(contents);
    m_base = std::move(contents);
    // The text as it was read, not as BuildText would write it, since SaveLibraryLocked compares
    // it with the bytes on disk.
    m_baseText = text;

    AddMandatoryProjectsLocked();
    // Writes even when nothing was added, which brings an older file to the present version and
    // layout and leaves out citations that moved into their projects.
    SaveLibraryLocked();
}

void VolumeLibrary::LoadLockedIfNeeded() const
{
    // Const getters load on first use, hence the cast, which is defined as long as the library
    // object itself is not const. The caller holds the mutex, so two threads cannot both load.
    if (!m_loaded)
        const_cast<VolumeLibrary*>(this)->ReloadLibraryLocked();
}

VolumeLibrary::Contents VolumeLibrary::Snapshot() const
{
    // The order must match the fields of Contents; the two folder lists have the same type, so
    // swapping them would compile and mix the synced folders with the others.
    return Contents{m_entries, m_hashes, m_folders, m_syncedFolders, m_citations};
}

void VolumeLibrary::Assign(Contents contents)
{
    m_entries = std::move(contents.entries);
    m_hashes = std::move(contents.hashes);
    m_folders = std::move(contents.folders);
    m_syncedFolders = std::move(contents.syncedFolders);
    m_citations = std::move(contents.citations);
}

// What differs between base and mine is applied to the disk's contents, and the rest of the disk's
// contents stays. The kinds are merged apart from one another, so a hash can be kept while the
// entry it names is removed.
VolumeLibrary::Contents VolumeLibrary::Merge(const Contents& disk, const Contents& base, const Contents& mine)
{
    Contents result = disk;
    MergeMap(result.entries, base.entries, mine.entries, SameEntry);
    MergeMap(result.hashes, base.hashes, mine.hashes, std::equal_to<std::string>());
    MergeMap(result.citations, base.citations, mine.citations, std::equal_to<std::string>());
    result.folders = MergeList(disk.folders, base.folders, mine.folders);
    result.syncedFolders = MergeList(disk.syncedFolders, base.syncedFolders, mine.syncedFolders);
    return result;
}

// With resolve true the reading may open projects, to hand over citations and to look up
// signatures. A save reads with false, since it holds the lock file by then and other processes
// wait for it. The results are added to out, so callers pass it empty.
void VolumeLibrary::ReadDocument(const Json::Value& document, bool strip, bool resolve, Contents& out)
{
    auto readFolders = [](const Json::Value& list, bool stripRoot, std::vector<std::string>& out)
    {
        if (!list.isArray())
        {
            if (!list.isNull())
                Print(PRINT_WARNING, "Volume library: a folder list is not a list; it is left out");
            return;
        }
        for (const Json::Value& element : list)
        {
            std::string folder = AsString(element, std::string(), "a folder");
            if (!stripRoot || StripFolder(folder))
                out.push_back(folder);
        }
    };

    // getMemberNames lists members in ascending byte order.
    for (const std::string& member : document.getMemberNames())
    {
        const Json::Value& value = document[member];
        if (member == "Folders")
            readFolders(value, strip, out.folders);
        else if (member == "SyncedFolders")
            readFolders(value, false, out.syncedFolders);
        else if (member == "Hashes")
        {
            if (!value.isObject())
                continue;
            for (const std::string& hash : value.getMemberNames())
                out.hashes[hash] = AsString(value[hash], std::string(), "a hash's project name");
        }
        else if (member == "Projects")
        {
            // A library saved without entries has null here, so anything but an object is passed
            // over without a report.
            if (!value.isObject())
                continue;
            for (const std::string& key : value.getMemberNames())
            {
                const Json::Value& object = value[key];
                if (!object.isObject())
                {
                    Print(PRINT_WARNING, "Volume library: the project \"%s\" is not an object; it is left out", key.c_str());
                    continue;
                }
                // The entry is filed under its "name" member, not under the JSON key. When two
                // objects carry the same name, the one with the later key replaces the earlier
                // entry, and the erase further down drops the earlier one's citation with it.
                Entry entry;
                entry.name = MemberString(object, "name");
                entry.path = MemberString(object, "path");
                entry.voxelSize = MemberString(object, "voxelSize");
                entry.displayPath = MemberString(object, "displayPath");
                entry.notes = MemberString(object, "notes");
                entry.thumbnail = MemberString(object, "thumbnail");
                entry.grade = MemberInt(object, "grade", 0);
                entry.type = MemberString(object, "type") == "sparse" ? Entry::SPARSE : Entry::DENSE;
                entry.creationDate = MemberString(object, "creationDate");
                entry.dataType = MemberString(object, "dataType");
                entry.local = MemberBool(object, "local", true);
                entry.mandatory = MemberBool(object, "mandatory", false);

                // A citation of an earlier version belongs in the project's own metadata; it
                // stays in the library file until the project is here to take it.
                out.citations.erase(entry.name);
                // A citation that cannot be handed over now is kept under the entry's name, and
                // BuildText writes it back into the entry, so a later load tries again.
                const std::string citation = MemberString(object, "citation");
                if (!citation.empty() && !(resolve && MoveCitation(entry.path, citation)))
                    out.citations[entry.name] = citation;

                if (object.isMember("signed"))
                {
                    // An unknown state is settled by asking the project file, when resolve allows
                    // it and the file is here; otherwise it stays unknown and a later load asks
                    // again.
                    int state = MemberInt(object, "signed", Entry::UNKNOWN);
                    if (resolve && state == Entry::UNKNOWN && ProjectIO::IsAProjectFile(entry.path))
                        state = ProjectIO::IsProjectSigned(entry.path) ? Entry::SIGNED : Entry::NOT_SIGNED;
                    entry.isSigned = static_cast<Entry::Signed>(state);
                }

                if (strip && entry.displayPath.compare(0, 7, kLibraryRoot) == 0)
                {
                    entry.displayPath.erase(0, 7);
                    if (!entry.displayPath.empty() && entry.displayPath[0] == '\\')
                        entry.displayPath.erase(0, 1);
                }
                out.entries[entry.name] = entry;
            }
        }
    }

    // Earlier versions filed an entry made for folder F under "Library\F" beside F itself: the
    // one folder keeps its one name.
    const std::string root = std::string(kLibraryRoot) + "\\";
    for (std::vector<std::string>* list : {&out.folders, &out.syncedFolders})
    {
        std::vector<std::string> kept;
        for (const std::string& folder : *list)
        {
            // With "Cells", "Library\Cells" and "Library\Bones" in the list, "Library\Cells" is
            // dropped and an entry shown in "Library\Cells\A" moves to "Cells\A"; "Library\Bones"
            // stays, as there is no "Bones" beside it. The search runs on the full list, which is
            // not replaced until the loop is over.
            const bool doubled = folder.compare(0, root.size(), root) == 0 &&
                                 std::find(list->begin(), list->end(), folder.substr(root.size())) != list->end();
            if (!doubled)
                kept.push_back(folder);
            else
                for (auto& [key, entry] : out.entries)
                    if (IsInside(entry.displayPath, folder))
                        entry.displayPath.erase(0, root.size());
        }
        *list = std::move(kept);
    }
}

// JsonCpp writes the members of an object sorted by name, so the text depends on the contents and
// not on the order of the assignments here. Folders keep the order of their list.
std::string VolumeLibrary::BuildText(const Contents& contents)
{
    Json::Value root(Json::objectValue);
    Json::Value folders(Json::arrayValue);
    for (const std::string& folder : contents.folders)
        folders.append(folder);
    root["Folders"] = folders;
    if (!contents.hashes.empty())
    {
        Json::Value hashes(Json::objectValue);
        for (const auto& [hash, name] : contents.hashes)
            hashes[hash] = name;
        root["Hashes"] = hashes;
    }
    Json::Value projects; // null when there are no entries
    for (const auto& [key, entry] : contents.entries)
    {
        Json::Value object(Json::objectValue);
        auto citation = contents.citations.find(key);
        if (citation != contents.citations.end())
            object["citation"] = citation->second;
        object["creationDate"] = entry.creationDate;
        object["dataType"] = entry.dataType;
        object["displayPath"] = entry.displayPath;
        object["grade"] = entry.grade;
        object["local"] = entry.local;
        object["mandatory"] = entry.mandatory;
        object["name"] = key;
        object["notes"] = entry.notes;
        object["path"] = entry.path;
        object["signed"] = static_cast<int>(entry.isSigned);
        object["thumbnail"] = entry.thumbnail;
        object["type"] = entry.GetTypeString();
        object["voxelSize"] = entry.voxelSize;
        projects[key] = object;
    }
    root["Projects"] = projects;
    Json::Value synced(Json::arrayValue);
    for (const std::string& folder : contents.syncedFolders)
        synced.append(folder);
    root["SyncedFolders"] = synced;
    root["Version"] = kVersion;
    Json::StyledWriter writer;
    return writer.write(root);
}

bool VolumeLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    return SaveLibraryLocked();
}

// Reads, merges and writes, then takes the written contents as the new state. The mutex holds off
// the threads of this process, the lock file the other processes. A save started inside this one
// would open the lock file again and wait for itself.
bool VolumeLibrary::SaveLibraryLocked()
{
    if (m_saveBlocked)
    {
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "The volume library was not saved: %s did not parse and could not be set aside, so it is kept",
            s_libraryFileName);
        return false;
    }
    // Another process of the user may have saved since this library read or wrote the file:
    // its changes are kept, and this library's are merged into them.
    const FileLock lock(FileSystem::GetAbsolutePath(std::string(s_libraryFileName) + ".lock", kLocation));
    Contents contents = Snapshot();
    // The lock is taken before this read, so no other process that uses it can save between the
    // read and the write. It sits on a file of its own because a save replaces the library file,
    // and a lock on that one would stay with the replaced file.
    std::string disk;
    // A change by another process is noticed by comparing the whole text. A file that is missing
    // or cannot be read has nothing to merge and goes straight to writing.
    if (LibraryFiles::ReadFile(s_libraryFileName, kLocation, disk) && disk != m_baseText)
    {
        Json::Value document;
        std::string error;
        if (SB::ParseJSON(disk, document, &error) && document.isObject())
        {
            Contents theirs;
            const Json::Value version = document.get("Version", "1.0");
            ReadDocument(document, version.isString() && version.asString() == "1.1", false, theirs);
            contents = Merge(theirs, m_base, contents);
            Print(PRINT_INFO, "Volume library: the changes another program saved are kept beside this one's");
        }
        else
        {
            // Not a library this build reads (a later save of another program failed half-way,
            // or a hand edit): kept aside rather than overwritten.
            const fs::path aside = LibraryFiles::SetAside(s_libraryFileName, kLocation);
            if (aside.empty())
            {
                SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                                "The volume library was not saved: %s changed on disk into text "
                                "that does not parse (%s) and could not be set aside",
                                s_libraryFileName, error.c_str());
                return false;
            }
            Print(PRINT_WARNING, "The volume library %s changed on disk into text that does not parse (%s); it was "
                                 "set aside as %s",
                  s_libraryFileName, error.c_str(), aside.string().c_str());
        }
    }
    const std::string text = BuildText(contents);
    // On failure the memory, m_base and m_baseText stay as they were, so the next save merges from
    // the same starting point.
    if (!LibraryFiles::SaveFile(s_libraryFileName, text, kLocation, "volume library"))
        return false;
    // Entries merged from the other program appear in this library from here on. The containers
    // are replaced, so iterators and references to their elements taken before the save no longer
    // hold.
    Assign(contents);
    m_base = std::move(contents);
    m_baseText = text;
    return true;
}

std::string VolumeLibrary::GetFilePath()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    InitLibraryLocked();
    return FileSystem::GetAbsolutePath(s_libraryFileName, kLocation).string();
}

// Returns whether something was added. It saves but does not reload, since ReloadLibraryLocked
// itself calls it.
bool VolumeLibrary::AddMandatoryProjectsLocked()
{
    if (!FileSystem::IsDirectory(kMandatoryFolder, kLocation))
        return false;
    const fs::path directory = FileSystem::GetAbsolutePath(kMandatoryFolder, kLocation);
    std::vector<std::string> files;
    FileSystem::GetFileList((directory / "*.vxg").string(), files);
    bool added = false;
    for (const std::string& file : files)
    {
        const std::string name = fs::path(file).stem().string();
        // A name that is listed already is left as it is, so notes or a folder given to a
        // mandatory project survive the next load.
        if (name.empty() || m_entries.count(name) != 0)
            continue;
        Entry entry;
        entry.name = name;
        entry.path = (directory / file).string();
        entry.type = Entry::DENSE;
        entry.isSigned = Entry::SIGNED;
        entry.mandatory = true;
        entry.local = true;
        std::string hash;
        {
            ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
            if (project.GetStatus() == ProjectIO::PS_INVALID)
                Print(PRINT_WARNING, "The mandatory project %s does not open; it is listed all the same",
                      entry.path.c_str());
            entry.creationDate = project.GetProjectCreationTime();
            entry.dataType = ProjectIO::GetDataTypeAsString(project.GetDataType());
            hash = project.GetProjectHash();
            project.Close();
        }
        m_entries[name] = entry;
        if (!hash.empty())
            m_hashes[hash] = name;
        added = true;
    }
    if (added)
        SaveLibraryLocked();
    return added;
}

// ---- entries --------------------------------------------------------------------------------

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save)
{
    // An empty name marks the entry that a failed lookup returns, so an entry stored under it
    // could not be told from a missing one.
    if (entry.name.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    // Replaces an entry of the same name as a whole. With save false the change waits in memory
    // for a later save, and a reload before that drops it.
    m_entries[entry.name] = entry;
    // Projects without a hash would otherwise share the one empty key, and the last of them would
    // be found for it.
    if (!hash.empty())
        m_hashes[hash] = entry.name;
    // A library that could not be saved keeps its entries in memory rather than reading back
    // the older file.
    if (save && SaveLibraryLocked())
        ReloadLibraryLocked();
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    auto found = m_entries.find(name);
    return found == m_entries.end() ? LibraryEntry() : found->second;
}

bool VolumeLibrary::HasEntry(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    return m_entries.count(name) != 0;
}

// Paths are compared as text, so another spelling of the same file is not found. When several
// entries have the path, the first in the map's order is returned.
VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

bool VolumeLibrary::HasProjectFile(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    return std::any_of(m_entries.begin(), m_entries.end(), [&path](const auto& pair) { return pair.second.path == path; });
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    auto found = m_hashes.find(hash);
    if (found == m_hashes.end())
        return LibraryEntry();
    // A hash can outlive its entry, as when DeleteFolderLocked removes the entry alone; that reads
    // as not found.
    auto entry = m_entries.find(found->second);
    return entry == m_entries.end() ? LibraryEntry() : entry->second;
}

std::string VolumeLibrary::GetHashByProject(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    for (const auto& [hash, project] : m_hashes)
        if (project == name)
            return hash;
    return std::string();
}

std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    std::vector<LibraryEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

void VolumeLibrary::DeleteEntry(const std::string& name)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    if (m_entries.count(name) == 0)
    {
        lock.unlock(); // the report may ask the host, which may call the library
        // HasEntry in the condition takes the mutex too, so this check could not run with the lock
        // still held.
        VXASSERT_AT(SB_SOURCE_NAME, 327, HasEntry(name), "No such entry in the volume library: %s",
                    name.c_str());
        return;
    }
    m_entries.erase(name);
    m_citations.erase(name);
    for (auto hash = m_hashes.begin(); hash != m_hashes.end(); ++hash)
    {
        if (hash->second == name)
        {
            // The erase invalidates the iterator, so the loop has to stop before it reaches
            // ++hash.
            m_hashes.erase(hash);
            break;
        }
    }
    // The reload runs AddMandatoryProjectsLocked, so a mandatory project whose file is still in
    // its folder is listed again, with a fresh entry.
    if (SaveLibraryLocked())
        ReloadLibraryLocked();
}

void VolumeLibrary::SetRemoteProjectOpenedCallback(RemoteProjectOpenedCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remoteOpened = std::move(callback);
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name) const
{
    // The callback is copied under the lock and called without it, so it may use the library or
    // set another callback without waiting for a mutex its own thread holds.
    RemoteProjectOpenedCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_remoteOpened;
    }
    if (callback)
        callback(name);
}

// ---- renaming -------------------------------------------------------------------------------

std::string VolumeLibrary::RenameEntry(const std::string& newName, const std::string& path)
{
    // The checks come first, then the files, then the entry, so a refusal leaves things as they
    // were. Returns the path the project now has, which is the given one when no file had to move,
    // or "" when nothing was renamed.
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&path](const auto& pair) { return pair.second.path == path; });
    if (found == m_entries.end())
    {
        Print(PRINT_WARNING, "Project not renamed: no library entry has the path %s", path.c_str());
        return std::string();
    }
    if (!LibraryFiles::IsPlainName(newName))
    {
        Print(PRINT_WARNING, "Project %s not renamed: \"%s\" is not a plain file name", path.c_str(), newName.c_str());
        return std::string();
    }
    const Entry old = found->second;
    const fs::path oldPath(path);
    const fs::path directory = oldPath.parent_path();
    const std::string oldStem = oldPath.stem().string();
    const bool imaris = oldPath.extension() == ".ims";
    const fs::path newPath = directory / (newName + oldPath.extension().string());
    // Entries opened by path are keyed by that path and keep being so; an Imaris file keeps its
    // path, so its entry takes the new name.
    const std::string newKey = old.name == path && !imaris ? newPath.string() : newName;
    // An entry keyed "/d/a.vxg" and renamed to "b" gets the key "/d/b.vxg"; one keyed "a" gets
    // "b". A key that stays the same must not count as a clash with itself.
    if (newKey != found->first && m_entries.count(newKey) != 0)
    {
        Print(PRINT_WARNING, "Project %s not renamed: the library already has an entry \"%s\"", path.c_str(),
              newKey.c_str());
        return std::string();
    }

    std::string result = path;
    // With newName equal to the file's stem no file needs to move, and just the entry's key may
    // change.
    if (!imaris && newName != oldStem)
    {
        if (ProjectIO::WasProjectFileOpened(oldPath))
        {
            Print(PRINT_WARNING, "Project %s not renamed: it is open", path.c_str());
            return std::string();
        }
        // The block file, the metadata archive with its backup, and the metadata store folder.
        const std::pair<fs::path, fs::path> moves[] = {
            {oldPath, newPath},
            {directory / (oldStem + ".vxm"), directory / (newName + ".vxm")},
            {directory / (oldStem + ".bak"), directory / (newName + ".bak")},
            {ProjectIO::GetMetaDirectory(directory, oldStem), ProjectIO::GetMetaDirectory(directory, newName)},
        };
        boost::system::error_code error;
        if (!fs::is_regular_file(oldPath, error))
        {
            Print(PRINT_WARNING, "Project %s not renamed: the file is not there", path.c_str());
            return std::string();
        }
        // All targets are tested before the first move, because a POSIX rename replaces an
        // existing file without asking. symlink_status also sees a link whose target is gone.
        for (const auto& [from, to] : moves)
        {
            if (fs::exists(fs::symlink_status(to, error)))
            {
                Print(PRINT_WARNING, "Project %s not renamed: %s already exists", path.c_str(), to.string().c_str());
                return std::string();
            }
        }
        std::vector<std::pair<fs::path, fs::path>> done;
        for (const auto& [from, to] : moves)
        {
            if (!fs::exists(fs::symlink_status(from, error)))
                continue; // an archive or store that was never made
            // A successful rename clears error, so whatever symlink_status left in it does not
            // count as a failure below.
            fs::rename(from, to, error);
            if (error)
            {
                Print(PRINT_WARNING, "Project %s not renamed: %s cannot be renamed to %s (%s)", path.c_str(),
                      from.string().c_str(), to.string().c_str(), error.message().c_str());
                // What was renamed goes back, so the project stays whole under its old name.
                for (auto undo = done.rbegin(); undo != done.rend(); ++undo)
                {
                    // The last move is undone first: if the backup cannot be renamed, the archive
                    // goes back and then the block file. A step that fails here is reported and
                    // the loop goes on with the others.
                    boost::system::error_code undoError;
                    fs::rename(undo->second, undo->first, undoError);
                    if (undoError)
                        Print(PRINT_ERROR, "%s could not be renamed back to %s: %s", undo->second.string().c_str(),
                              undo->first.string().c_str(), undoError.message().c_str());
                }
                return std::string();
            }
            done.emplace_back(from, to);
        }
        result = newPath.string();
    }

    Entry renamed;
    renamed.type = old.type;
    renamed.displayPath = old.displayPath;
    renamed.notes = old.notes;
    renamed.voxelSize = old.voxelSize;
    renamed.thumbnail = old.thumbnail;
    renamed.creationDate = old.creationDate;
    renamed.dataType = old.dataType;
    renamed.isSigned = old.isSigned;
    renamed.grade = old.grade;
    renamed.local = old.local;
    renamed.path = result;
    renamed.name = newKey;
    // Copied because the erase invalidates found. Erasing before inserting also matters when the
    // key stays the same: the other way round, the erase would take the new entry.
    const std::string oldKey = found->first;
    m_entries.erase(found);
    m_entries[newKey] = renamed;
    auto citation = m_citations.find(oldKey);
    if (citation != m_citations.end())
    {
        std::string text = citation->second;
        m_citations.erase(citation);
        m_citations[newKey] = text;
    }
    for (auto& [hash, name] : m_hashes)
        if (name == oldKey)
            name = newKey;
    // The files have moved by now, so the new path is returned even when this save fails; the
    // renamed entry stays in memory for a later save.
    SaveLibraryLocked();
    return result;
}

// ---- folders --------------------------------------------------------------------------------

VolumeLibrary::LibraryEntry VolumeLibrary::CreateEntryFromPath(std::string path, std::string name, std::string folder,
                                                                bool synced)
{
    // Returns the entry without storing it, which is left to PutEntry. The folder, though, is
    // listed and saved right here when it is new.
    Entry entry;
    entry.path = std::move(path);
    entry.name = std::move(name);
    // The project's own facts, read before the library is locked (opening a project does not
    // touch the library).
    if (ProjectIO::IsAProjectFile(entry.path))
    {
        ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
        // A project that does not open still gives an entry, with its path, name and folder but
        // without the facts from the file.
        if (project.GetStatus() != ProjectIO::PS_INVALID)
            FillFromProject(entry, project);
        project.Close();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    // The folder is listed as the folder list spells it: F itself, not "Library\F" beside it
    // (the root "Library" belongs to the layout of version 1.1, which loading strips).
    std::vector<std::string>& list = Folders(synced);
    if (!folder.empty() && std::find(list.begin(), list.end(), folder) == list.end())
    {
        DeleteFolderLocked(folder, false, synced, true);
        Folders(synced).push_back(folder);
        AddMandatoryProjectsLocked();
        SaveLibraryLocked();
    }
    entry.displayPath = folder;
    return entry;
}

void VolumeLibrary::FillFromProject(LibraryEntry& entry, ProjectIO::Project& project)
{
    const glm::vec3 size = project.GetVoxelSize();
    char text[128];
    // Sizes of 0.5, 0.5 and 2 give "0.5 x 0.5 x 2", and with the unit "um" the result is "0.5 x
    // 0.5 x 2 um". %g keeps six significant digits, so three numbers fit well within the buffer.
    std::snprintf(text, sizeof text, "%g x %g x %g", double(size.x), double(size.y), double(size.z));
    entry.voxelSize = text;
    const std::string unit = project.GetVoxelUnit();
    if (!unit.empty() && unit != "??")
        entry.voxelSize += " " + unit;
    entry.dataType = ProjectIO::GetDataTypeAsString(project.GetDataType());
    entry.creationDate = project.GetProjectCreationTime();
}

void VolumeLibrary::AddFolder(const std::string& folder, bool synced, bool save)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    // Taking the folder out first keeps it from being listed twice; one that is listed already
    // moves to the end. Entries keep their place, since removeEntries is false.
    DeleteFolderLocked(folder, false, synced, save);
    Folders(synced).push_back(folder);
    AddMandatoryProjectsLocked();
    if (save)
        SaveLibraryLocked();
}

void VolumeLibrary::DeleteFolder(const std::string& folder, const bool removeEntries, bool synced, bool save)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    DeleteFolderLocked(folder, removeEntries, synced, save);
}

void VolumeLibrary::DeleteFolderLocked(const std::string& folder, bool removeEntries, bool synced, bool save)
{
    std::vector<std::string>& list = Folders(synced);
    list.erase(std::remove_if(list.begin(), list.end(), [&folder](const std::string& f) { return IsInside(f, folder); }),
               list.end());
    if (removeEntries)
    {
        // The header does not advance the iterator, because erase already returns the next entry;
        // a branch that keeps its entry steps on by itself.
        for (auto entry = m_entries.begin(); entry != m_entries.end();)
        {
            if (!IsInside(entry->second.displayPath, folder))
                ++entry;
            else if (entry->second.mandatory && !synced)
            {
                // A mandatory project outlasts the removal of an ordinary folder; with a synced
                // folder it is removed like the others.
                entry->second.displayPath.clear(); // to the top level
                ++entry;
            }
            else
            {
                // Goes before the erase, which destroys the key that is read here.
                m_citations.erase(entry->first);
                entry = m_entries.erase(entry);
            }
        }
    }
    if (save)
        SaveLibraryLocked();
}

void VolumeLibrary::UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    std::vector<std::string>& list = Folders(synced);
    if (std::find(list.begin(), list.end(), newFolder) != list.end())
    {
        Print(PRINT_WARNING, "Library folder \"%s\" not renamed: \"%s\" exists already", oldFolder.c_str(),
              newFolder.c_str());
        return;
    }
    // The folder itself (when listed), the folders inside it and the entries shown in them; an
    // unlisted folder is not added.
    const std::string prefix = oldFolder + "\\";
    // Renaming "A" to "B" turns "A\x" into "B\x": the text after the old name is kept together
    // with its backslash. "Ab" does not match, because the prefix is "A\".
    for (std::string& folder : list)
    {
        if (folder == oldFolder)
            folder = newFolder;
        else if (folder.compare(0, prefix.size(), prefix) == 0)
            folder = newFolder + folder.substr(oldFolder.size());
    }
    for (auto& [key, entry] : m_entries)
        if (IsInside(entry.displayPath, oldFolder))
            entry.displayPath = newFolder + entry.displayPath.substr(oldFolder.size());
    SaveLibraryLocked();
}

std::vector<std::string> VolumeLibrary::GetFolders(bool synced) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLockedIfNeeded();
    return synced ? m_syncedFolders : m_folders;
}
