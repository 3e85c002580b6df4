/*
 * Keeps an ordered list of script records in memory and writes it whole to a binary file after a
 * change. The public methods take the mutex and hand over to the helpers ending in Locked, which
 * expect it to be held, since a std::mutex must not be locked twice by one thread. Loading takes
 * the list from the records file or, failing that, from a scan of the folder whose result is saved
 * at once. Changes raise a flag that the host polls and clears.
 */
#include "datalibraries/pythonscriptlibrary.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "datalibraries/libraryfiles.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = boost::filesystem;
using SB::FileSystem;

namespace
{
const char* const kFolder = "pythonScripts";
const char* const kRecordsFile = "PythonScriptRecords.bin";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;

fs::path RecordsPath()
{
    return fs::path(kFolder) / kRecordsFile;
}

// The name is joined as it is, so it has to be a plain file name already; "a" gives
// "pythonScripts/a.py".
fs::path ScriptPath(const std::string& name)
{
    return fs::path(kFolder) / (name + ".py");
}

bool CheckName(const std::string& name, const char* operation)
{
    if (LibraryFiles::IsPlainName(name))
        return true;
    Print(PRINT_WARNING, "Python script library: %s refused: \"%s\" is not a plain script name", operation,
          name.c_str());
    return false;
}
} // namespace

void PythonScriptLibrary::ReloadLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadLibraryLocked();
}

// Needs m_mutex held; MoveLocked also comes here with the lock taken. The list is emptied first,
// so an early return leaves no stale records.
void PythonScriptLibrary::ReloadLibraryLocked()
{
    m_records.clear();
    const fs::path directory = FileSystem::GetAbsolutePath(kFolder, kLocation);
    if (!FileSystem::IsDirectory(kFolder, kLocation))
    {
        boost::system::error_code error;
        fs::create_directories(directory, error);
        if (error)
            Print(PRINT_ERROR, "Python script library: the folder %s cannot be created: %s", directory.string().c_str(),
                  error.message().c_str());
        // A folder made just now holds no scripts, so there is nothing to read or scan. The next
        // reload finds the folder and scans it.
        return;
    }
    bool scan = true;
    if (FileSystem::IsFile(RecordsPath(), kLocation))
    {
        std::string bytes;
        bool complete = LibraryFiles::ReadFile(RecordsPath(), kLocation, bytes);
        std::vector<std::pair<std::string, std::string>> records;
        if (complete)
        {
            LibraryFiles::RecordReader reader(bytes);
            // The count is checked against the bytes that follow it before the loop trusts it:
            // with 20 bytes left at most 2 records can follow, so a count of 3 marks the file as
            // unreadable.
            int32_t count = 0;
            // Each record takes at least its two lengths.
            complete = reader.ReadInt(count) && count >= 0 && uint64_t(count) <= reader.BytesLeft() / 8;
            for (int32_t i = 0; complete && i < count; ++i)
            {
                // The file holds the name before the path, while m_records holds the path first,
                // hence the swapped order in emplace_back.
                std::string name, path;
                complete = reader.ReadString(name) && reader.ReadString(path);
                if (!complete)
                    break;
                // A bad name drops that one record; the rest of the file still counts as readable.
                if (LibraryFiles::IsPlainName(name))
                    records.emplace_back(path, name);
                else
                    Print(PRINT_WARNING, "Python script library: the record \"%s\" is not a plain script name; it is left out",
                          name.c_str());
            }
        }
        if (complete)
        {
            // The members change only after the whole file was read, so a truncated file
            // contributes no half list.
            m_records = std::move(records);
            scan = false;
        }
        else
        {
            const fs::path aside = LibraryFiles::SetAside(RecordsPath(), kLocation);
            Print(PRINT_WARNING, "Python script library: %s does not read%s%s; the folder is scanned instead",
                  FileSystem::GetAbsolutePath(RecordsPath(), kLocation).string().c_str(),
                  aside.empty() ? "" : " and was set aside as ", aside.string().c_str());
            if (aside.empty())
            {
                // The list was emptied above, so the host has to refresh on this early exit too.
                m_isDirty = true;
                return; // the unreadable file stays, and nothing is written over it
            }
        }
    }
    if (scan)
    {
        std::vector<std::string> files;
        FileSystem::GetFileList((directory / "*.py").string(), files);
        std::sort(files.begin(), files.end()); // the same order on every run
        for (const std::string& file : files)
        {
            // A scanned "a.py" gets the name "a" and the stored path "pythonScripts/a", without
            // the extension. The IsFile test leaves out folders whose names end in ".py".
            const std::string name = fs::path(file).stem().string();
            if (LibraryFiles::IsPlainName(name) && FileSystem::IsFile(fs::path(kFolder) / file, kLocation))
                m_records.emplace_back((fs::path(kFolder) / name).string(), name);
        }
        // Written even when the scan found nothing: a file with count 0 makes the next reload read
        // it instead of scanning again.
        WriteRecordsLocked();
    }
    m_isDirty = true;
}

bool PythonScriptLibrary::WriteRecordsLocked()
{
    std::string bytes;
    LibraryFiles::AppendInt(bytes, static_cast<int32_t>(m_records.size()));
    for (const auto& [path, name] : m_records)
    {
        LibraryFiles::AppendString(bytes, name);
        LibraryFiles::AppendString(bytes, path);
    }
    return LibraryFiles::SaveFile(RecordsPath(), bytes, kLocation, "Python script library");
}

int PythonScriptLibrary::FindLocked(const std::string& name) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].second == name)
            return static_cast<int>(i);
    return -1;
}

// The path is stored as given and is not checked, because this class never opens or deletes
// through it; files are found by name through ScriptPath.
bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path)
{
    if (!CheckName(name, "adding a script"))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.emplace_back(path, name);
    WriteRecordsLocked();
    m_isDirty = true;
    return true;
}

void PythonScriptLibrary::RemoveScript(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int index = FindLocked(name);
    if (index < 0)
    {
        Print(PRINT_WARNING, "Python script library: there is no script \"%s\" to remove", name.c_str());
        return;
    }
    // Records read from the file hold plain names only, so the path stays in the folder; only a
    // file is deleted, never a folder of that name.
    if (FileSystem::IsFile(ScriptPath(name), kLocation))
        FileSystem::Delete(ScriptPath(name), kLocation);
    m_records.erase(m_records.begin() + index);
    m_isDirty = true;
    WriteRecordsLocked();
}

bool PythonScriptLibrary::HasScript(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindLocked(name) >= 0;
}

// step is 1 or -1. The index needs its own test: an unlisted name gives -1, and with step 1 the
// other position would be 0, which looks valid.
void PythonScriptLibrary::MoveLocked(const std::string& name, int step)
{
    const int index = FindLocked(name);
    const int other = index + step;
    if (index < 0 || other < 0 || other >= static_cast<int>(m_records.size()))
        return;
    std::swap(m_records[size_t(index)], m_records[size_t(other)]);
    // Reloads only after a successful write; reading back an older file would undo the swap.
    if (WriteRecordsLocked())
        ReloadLibraryLocked();
    m_isDirty = true;
}

void PythonScriptLibrary::IncreasePosition(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(name, 1);
}

void PythonScriptLibrary::DecreasePosition(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(name, -1);
}

// Returns a copy made under the lock, so the caller may walk it while another thread changes the
// library. The paths are bare names without folder or extension.
std::vector<boost::filesystem::path> PythonScriptLibrary::GetScriptNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<boost::filesystem::path> names;
    names.reserve(m_records.size());
    for (const auto& record : m_records)
        names.emplace_back(record.second);
    return names;
}

bool PythonScriptLibrary::GetIsDirty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isDirty;
}

void PythonScriptLibrary::SetIsDirty(bool dirty)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isDirty = dirty;
}
