// PythonScriptLibrary: the user's ordered list of Python scripts. Each script is the file
// name + ".py" in the folder "pythonScripts" of the per-user program-data folder; the order and a
// stored path per script live in "pythonScripts/PythonScriptRecords.bin":
//
//   int32 count, then per script: string name, string stored path
//   (little-endian; a string is an int32 byte length followed by the bytes, no terminator)
//
// Without a records file the folder is scanned once and the file written. Running a script is
// not part of the library. Names are compared exactly; an operation acts on the first script of
// that name, and a name that is not one plain file name is refused (logged, nothing touched).
// The changed flag tells the host to refresh its list; the host clears it.
//
// Threads: the frame-loop thread and the host's thread; one mutex guards the records.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

class PythonScriptLibrary
{
public:
    PythonScriptLibrary() = default;
    PythonScriptLibrary(const PythonScriptLibrary&) = delete;
    PythonScriptLibrary& operator=(const PythonScriptLibrary&) = delete;

    // Reads the records file (or, without one, scans the folder and writes it); creates the
    // folder on the first start. A records file that does not read is set aside as ".corrupt"
    // and the folder is scanned instead.
    void ReloadLibrary();
    // Appends the script (stored path, name) at the end; no file is made or looked for, and a
    // listed name is listed twice. False (nothing changed) for a name that is not plain.
    bool AddScript(const std::string& name, const std::string& path);
    // Removes the first script of that name and deletes its file; nothing for an unlisted name.
    void RemoveScript(const std::string& name);
    bool HasScript(const std::string& name) const;
    // Moves the script one place towards the end / the front; nothing at the end / the front
    // or for an unlisted name.
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    // The names in library order.
    std::vector<boost::filesystem::path> GetScriptNames() const;
    bool GetIsDirty() const;
    void SetIsDirty(bool dirty);

private:
    void ReloadLibraryLocked();
    bool WriteRecordsLocked();
    // The first record of that name, or -1.
    int FindLocked(const std::string& name) const;
    void MoveLocked(const std::string& name, int step);

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_records; // (stored path, name)
    bool m_isDirty = false;
};
