// TeleprompterScriptLibrary: the ordered texts the teleprompter shows to a presenter. Each
// script is the file name + ".txt" in the folder "scripts" of the per-user program-data folder;
// despite its extension the file holds the text as an int32 byte length (little-endian)
// followed by the bytes. The order lives in "scripts/ScriptRecords.bin":
//
//   int32 count, then per script: string name, string stored path, string extra
//   (a string is an int32 byte length followed by the bytes, no terminator)
//
// The stored path and extra are kept as read and not otherwise used: a script's file is always
// "scripts" joined with name + ".txt". Without a records file the folder is scanned once.
// Names are compared exactly; every operation acts on the first script of that name, does
// nothing for an unlisted name, and refuses a name that is not one plain file name (logged,
// nothing touched). Files are written through a ".tmp" file, so a failed write keeps the old one.
// The changed flag tells the teleprompter to reload names and texts; it clears it.
//
// Threads: the frame-loop thread and the host's thread; one mutex guards the records.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

struct TeleprompterScriptRecord
{
    std::string path;  // "scripts/" + name + ".txt" when created here, "scripts/" + name when found by a scan
    std::string name;  // the key of every operation
    std::string extra; // empty in every record this library makes
};

class TeleprompterScriptLibrary
{
public:
    TeleprompterScriptLibrary() = default;
    TeleprompterScriptLibrary(const TeleprompterScriptLibrary&) = delete;
    TeleprompterScriptLibrary& operator=(const TeleprompterScriptLibrary&) = delete;

    // Reads the records file (or, without one, scans the folder for ".txt" files and writes it);
    // creates the folder on the first start. A records file that does not read is set aside as
    // ".corrupt" and the folder is scanned instead.
    void ReloadLibrary();
    // Writes the script's file and appends it; false (nothing written) when the name is listed
    // already, is not plain, or the file cannot be written. A null text is empty.
    bool CreateScript(const std::string& name, const char* text);
    // The text of the script's file; "" (logged) when it is missing or does not read.
    std::string GetScript(const std::string& name);
    // Rewrites the file of a listed script.
    void ReplaceScriptText(const std::string& name, const char* text);
    // Renames a listed script and its file (the stored path stays); refused when newName is
    // listed, not plain, or its file exists.
    void RenameScript(const std::string& oldName, const std::string& newName);
    // Removes a listed script and deletes its file.
    void RemoveScript(const std::string& name);
    bool HasScript(const std::string& name) const;
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    // The names in library order.
    std::vector<boost::filesystem::path> GetScriptNames() const;
    bool GetIsDirty() const;
    void SetIsDirty(bool dirty);

private:
    void ReloadLibraryLocked();
    bool WriteRecordsLocked();
    int FindLocked(const std::string& name) const;
    void MoveLocked(const std::string& name, int step);

    mutable std::mutex m_mutex;
    std::vector<TeleprompterScriptRecord> m_records;
    bool m_isDirty = false;
};
