/*
 * Keeps the script list in memory in step with one records file and a text file per script,
 * writing to disk within the call that makes a change. Public methods that use the list take the
 * mutex; the Locked helpers expect it held, because std::mutex cannot be locked twice by one
 * thread. Creating, replacing and renaming change the script's file first, then the list, then the
 * records file, so a file step that fails leaves the list as it was. Names enter m_records only
 * after the plain-name test, so a listed name needs no second test.
 */
#include "datalibraries/teleprompterscriptlibrary.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "datalibraries/libraryfiles.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = boost::filesystem;
using SB::FileSystem;

namespace
{
const char* const kFolder = "scripts";
const char* const kRecordsFile = "ScriptRecords.bin";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;

fs::path RecordsPath()
{
    return fs::path(kFolder) / kRecordsFile;
}

// The one place a script's file name is made.
fs::path ScriptPath(const std::string& name)
{
    return fs::path(kFolder) / (name + ".txt");
}

bool CheckName(const std::string& name, const char* operation)
{
    if (LibraryFiles::IsPlainName(name))
        return true;
    Print(PRINT_WARNING, "Teleprompter script library: %s refused: \"%s\" is not a plain script name", operation,
          name.c_str());
    return false;
}

bool WriteScriptFile(const std::string& name, const char* text)
{
    std::string bytes;
    // The length in front lets GetScript tell a cut-off file from a short one: "Hello" is stored
    // as 9 bytes, the length 5 in four bytes and then the letters. The null test is needed because
    // a std::string cannot be built from a null pointer.
    LibraryFiles::AppendString(bytes, text ? std::string(text) : std::string());
    return LibraryFiles::SaveFile(ScriptPath(name), bytes, kLocation, "teleprompter script");
}
} // namespace

void TeleprompterScriptLibrary::ReloadLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadLibraryLocked();
}

void TeleprompterScriptLibrary::ReloadLibraryLocked()
{
    m_records.clear();
    const fs::path directory = FileSystem::GetAbsolutePath(kFolder, kLocation);
    if (!FileSystem::IsDirectory(kFolder, kLocation))
    {
        boost::system::error_code error;
        fs::create_directories(directory, error);
        if (error)
            Print(PRINT_ERROR, "Teleprompter script library: the folder %s cannot be created: %s",
                  directory.string().c_str(), error.message().c_str());
        return;
    }
    bool scan = true;
    if (FileSystem::IsFile(RecordsPath(), kLocation))
    {
        std::string bytes;
        bool complete = LibraryFiles::ReadFile(RecordsPath(), kLocation, bytes);
        // Records gather in a local list and reach m_records after the last one has been read, so
        // a file that breaks off halfway does not leave half a list.
        std::vector<TeleprompterScriptRecord> records;
        if (complete)
        {
            LibraryFiles::RecordReader reader(bytes);
            // A damaged count is caught before the loop: with 30 bytes left, 30 / 12 gives 2, so a
            // count of 3 is refused.
            int32_t count = 0;
            // Each record takes at least its three lengths.
            complete = reader.ReadInt(count) && count >= 0 && uint64_t(count) <= reader.BytesLeft() / 12;
            for (int32_t i = 0; complete && i < count; ++i)
            {
                TeleprompterScriptRecord record;
                complete = reader.ReadString(record.name) && reader.ReadString(record.path) &&
                           reader.ReadString(record.extra);
                if (!complete)
                    break;
                if (LibraryFiles::IsPlainName(record.name))
                    records.push_back(std::move(record));
                else
                    Print(PRINT_WARNING,
                          "Teleprompter script library: the record \"%s\" is not a plain script name; it is left out",
                          record.name.c_str());
            }
        }
        if (complete)
        {
            m_records = std::move(records);
            scan = false;
        }
        else
        {
            const fs::path aside = LibraryFiles::SetAside(RecordsPath(), kLocation);
            Print(PRINT_WARNING, "Teleprompter script library: %s does not read%s%s; the folder is scanned instead",
                  FileSystem::GetAbsolutePath(RecordsPath(), kLocation).string().c_str(),
                  aside.empty() ? "" : " and was set aside as ", aside.string().c_str());
            // The unreadable file is still in its place, and the scan would end by writing over
            // it; returning keeps it and leaves the list empty.
            if (aside.empty())
            {
                m_isDirty = true;
                return;
            }
        }
    }
    if (scan)
    {
        std::vector<std::string> files;
        FileSystem::GetFileList((directory / "*.txt").string(), files);
        std::sort(files.begin(), files.end()); // the same order on every run
        for (const std::string& file : files)
        {
            // Dropping the last extension undoes ScriptPath: "intro.txt" gives "intro", and
            // "part.1.txt" gives "part.1".
            const std::string name = fs::path(file).stem().string();
            if (LibraryFiles::IsPlainName(name) && FileSystem::IsFile(fs::path(kFolder) / file, kLocation))
                m_records.push_back({(fs::path(kFolder) / name).string(), name, std::string()});
        }
        WriteRecordsLocked();
    }
    m_isDirty = true;
}

// Rewrites the whole file from m_records, so callers change the list first. One record with the
// name "a", the path "scripts/a.txt" and an empty extra takes 4 + 5 + 17 + 4 = 30 bytes.
bool TeleprompterScriptLibrary::WriteRecordsLocked()
{
    std::string bytes;
    LibraryFiles::AppendInt(bytes, static_cast<int32_t>(m_records.size()));
    for (const TeleprompterScriptRecord& record : m_records)
    {
        LibraryFiles::AppendString(bytes, record.name);
        LibraryFiles::AppendString(bytes, record.path);
        LibraryFiles::AppendString(bytes, record.extra);
    }
    return LibraryFiles::SaveFile(RecordsPath(), bytes, kLocation, "teleprompter script library");
}

// The records file may hold a name twice, and the lowest index wins; -1 means not listed.
int TeleprompterScriptLibrary::FindLocked(const std::string& name) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool TeleprompterScriptLibrary::CreateScript(const std::string& name, const char* text)
{
    if (!CheckName(name, "creating a script"))
        return false;
    // The lookup and the append stay under one lock, so two threads cannot both add the same name.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FindLocked(name) >= 0)
    {
        Print(PRINT_WARNING, "Teleprompter script library: a script \"%s\" exists already; its text is kept",
              name.c_str());
        return false;
    }
    if (!WriteScriptFile(name, text))
        return false;
    // The fields follow the struct's order, path before name; both are strings, so swapping them
    // would compile.
    m_records.push_back({ScriptPath(name).string(), name, std::string()});
    WriteRecordsLocked();
    m_isDirty = true;
    return true;
}

// Works from the file alone, without the list or the mutex. A missing file, a damaged one and an
// empty script give the same "", and the log tells them apart.
std::string TeleprompterScriptLibrary::GetScript(const std::string& name)
{
    if (!CheckName(name, "reading a script"))
        return std::string();
    std::string bytes;
    if (!LibraryFiles::ReadFile(ScriptPath(name), kLocation, bytes))
    {
        Print(PRINT_WARNING, "Teleprompter script library: the script \"%s\" has no file to read", name.c_str());
        return std::string();
    }
    LibraryFiles::RecordReader reader(bytes);
    std::string text;
    if (!reader.ReadString(text))
    {
        Print(PRINT_WARNING, "Teleprompter script library: the file of the script \"%s\" is damaged (%zu bytes)",
              name.c_str(), bytes.size());
        return std::string();
    }
    return text;
}

void TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FindLocked(name) < 0)
    {
        Print(PRINT_WARNING, "Teleprompter script library: there is no script \"%s\" to change", name.c_str());
        return;
    }
    if (!WriteScriptFile(name, text))
        return;
    m_isDirty = true;
    WriteRecordsLocked();
}

void TeleprompterScriptLibrary::RenameScript(const std::string& oldName, const std::string& newName)
{
    if (!CheckName(newName, "renaming a script"))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int index = FindLocked(oldName);
    if (index < 0)
    {
        Print(PRINT_WARNING, "Teleprompter script library: there is no script \"%s\" to rename", oldName.c_str());
        return;
    }
    // Tested before the search for newName, which would find this same script and report that the
    // name is taken.
    if (oldName == newName)
        return;
    // A file on disk counts as well as a listed name, since moving onto it could replace a text
    // that the list does not know.
    if (FindLocked(newName) >= 0 || FileSystem::IsFile(ScriptPath(newName), kLocation) ||
        FileSystem::IsDirectory(ScriptPath(newName), kLocation))
    {
        Print(PRINT_WARNING, "Teleprompter script library: \"%s\" not renamed: \"%s\" exists already", oldName.c_str(),
              newName.c_str());
        return;
    }
    // A script whose file has gone is renamed in the list alone; a file that is there but does
    // not move keeps the script as it was.
    if (FileSystem::IsFile(ScriptPath(oldName), kLocation) &&
        !FileSystem::Rename(ScriptPath(oldName), ScriptPath(newName), kLocation))
    {
        Print(PRINT_WARNING, "Teleprompter script library: \"%s\" not renamed: its file does not move", oldName.c_str());
        return;
    }
    // Follows the move, because ScriptPath works from the name: changed before a move that then
    // failed, the record would point at a file that does not exist.
    m_records[size_t(index)].name = newName;
    m_isDirty = true;
    WriteRecordsLocked();
}

void TeleprompterScriptLibrary::RemoveScript(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int index = FindLocked(name);
    if (index < 0)
    {
        Print(PRINT_WARNING, "Teleprompter script library: there is no script \"%s\" to remove", name.c_str());
        return;
    }
    if (FileSystem::IsFile(ScriptPath(name), kLocation))
        FileSystem::Delete(ScriptPath(name), kLocation);
    m_records.erase(m_records.begin() + index);
    m_isDirty = true;
    WriteRecordsLocked();
}

bool TeleprompterScriptLibrary::HasScript(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindLocked(name) >= 0;
}

void TeleprompterScriptLibrary::MoveLocked(const std::string& name, int step)
{
    const int index = FindLocked(name);
    const int other = index + step;
    // The index needs its own test: an unlisted name gives -1, and with step 1 the other position
    // is 0, which looks valid. The last of three scripts, 2 + 1 = 3, has nowhere to go.
    if (index < 0 || other < 0 || other >= static_cast<int>(m_records.size()))
        return;
    std::swap(m_records[size_t(index)], m_records[size_t(other)]);
    // After a failed write the old file still holds the old order, and a reload would undo the
    // swap, so memory is left as it is.
    if (WriteRecordsLocked())
        ReloadLibraryLocked();
    m_isDirty = true;
}

void TeleprompterScriptLibrary::IncreasePosition(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(name, 1);
}

void TeleprompterScriptLibrary::DecreasePosition(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(name, -1);
}

std::vector<boost::filesystem::path> TeleprompterScriptLibrary::GetScriptNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<boost::filesystem::path> names;
    names.reserve(m_records.size());
    for (const TeleprompterScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

bool TeleprompterScriptLibrary::GetIsDirty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isDirty;
}

void TeleprompterScriptLibrary::SetIsDirty(bool dirty)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isDirty = dirty;
}
