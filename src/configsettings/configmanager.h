// The user's settings: a process-wide store of named, typed variables kept in "config.xml" in
// the LocalAppData location. "DefaultVarConfig.xml" (Resources) holds the defaults, used on a
// first start, on a full reset and to fill in a single missing variable; "ConstantsConfig.xml"
// (Resources) fills a second, read-only store.
//
// "config.xml" is a file that several programs of the user share (the application beside
// scripts and lumetra-cli), and that the user may edit, link and protect. It is written only
// from a store that LoadConfig loaded (before that, resets and saves stay in memory), and every
// write, under an advisory lock that all of them take (SettingsFile::Lock, beside the file the
// links of "config.xml" reach), reads the file as it is then and changes in it only the settings
// this process changed since its last write, adds the settings the file lacks, and keeps every
// other byte: other programs' values, comments, elements and attributes it does not know, and
// the user's own spelling of values. The text goes to a temporary file of this process's own
// ("config.tmp." and a suffix) with the file's mode and owner, is synced and read back, and is
// renamed over the file (over the file a symbolic link names, not over the link), so a failed
// write never loses the user's settings. Numbers are written and read with "." as the decimal
// point whatever the process's locale; only characters that XML 1.0 allows are written.
//
// A save never waits for another program: when the lock is free it writes on the caller's
// thread; when another program holds it, the changes stay pending and the saver, a thread of
// this process's own, waits in the lock's queue and writes them when the holder lets go (the
// caller waits at most kSaveWait for that). A save with nothing to write takes no lock, and one
// whose changes the file holds already (a start that sets what the settings say) does not wait
// for it. What is still pending when the process ends is written within kExitWait, or told
// (FinishSaves).
//
// Threads and locks: m_mutex guards the file work, the flags below and the saver's state; it is
// taken before a store's mutex, and never held while waiting for the lock of the file (only the
// saver waits for that, without m_mutex). Getters and setters take only the store's mutex. A
// fork may come from any thread at any moment (Python's multiprocessing, the engine's own
// importers): the child gets whole stores (their mutexes are taken around the fork), a fresh
// m_mutex, no saver and no lock (its copies of the lock's descriptors are closed), and leaves
// the parent's pending changes to the parent.
//
// Without a home folder (HOME unset, relative or missing, and no home in the password database)
// the settings are the defaults, nothing is saved, and LoadConfig says so once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "configsettings/variableconfigurations.h"

namespace SettingsFile
{
class Lock;
}

class ConfigManager
{
public:
    static VariableConfigurations m_variables;
    static VariableConfigurations m_constants;
    static std::mutex m_mutex;

    // Reads "config.xml", or the defaults (then written out) when there is none; then the
    // constants. A "config.xml" that does not load whole (unreadable, too large, not XML, cut
    // short, another root element) is set aside as "config.xml.corrupt" and never written over;
    // the log and a notification say so once, and its whole elements and the defaults make the
    // new file. Values that do not read as their type are logged (warning lines) and stay in the
    // file as written until a call sets them.
    static void LoadConfig();
    // Reads every default into the user's settings (as changes) and writes them out.
    static void ResetConfig();
    // Reads one default (the first element of that name, whatever its type) and writes the
    // settings out.
    static void ResetVariable(const char* name);
    // What a getter does for a variable the settings lack: reads its default (the first element
    // of that name) when the settings lack that element too, and writes the settings out only
    // when one was read. The default is no change of the user's: a value the file holds stays.
    static void RecoverVariable(const char* name);
    // Whether LoadConfig ran: only then is "config.xml" written.
    static bool IsLoaded();
    // Writes what this process changed into "config.xml" (see above). True when it is in the
    // file on return (or there was nothing to write). False, with a log line, when the write
    // failed or the settings were never loaded ("config.xml" is then unchanged and the changes
    // are written by the next save), and when another program holds the lock: the saver writes
    // them once it lets go (a warning says so, once while the lock stays held).
    static bool SaveConfig();
    // Waits at most timeout for the saver to write what is pending; true when nothing this
    // process changed is left unwritten.
    static bool WaitForSaves(std::chrono::milliseconds timeout);
    // The end of saving, when the process ends (called at exit, and by a host that ends its own
    // way first): waits at most timeout for the saver, then stops it. Returns, and logs as an
    // error, what this process changed that never reached the file ("" when nothing). Later
    // saves are written only when the lock is free at once.
    static std::string FinishSaves(std::chrono::milliseconds timeout);
    // How long a save waits for a held lock before it leaves its changes to the saver, and how
    // long the end of the process waits for the saver.
    static constexpr std::chrono::milliseconds kSaveWait{50};
    static constexpr std::chrono::milliseconds kExitWait{1000};
    // Replaces the pause before a settings file that does not read whole is read again (see
    // the write; nullptr: sleeping). For tests of a program that writes the file in place.
    using Pause = void (*)(std::chrono::milliseconds);
    static void SetRereadPause(Pause pause);

    static bool GetBoolVariable(const char* name);
    static int GetIntVariable(const char* name);
    static float GetFloatVariable(const char* name);
    static std::string GetStringVariable(const char* name);
    static glm::vec2 GetVec2Variable(const char* name);
    static glm::vec3 GetVec3Variable(const char* name);

    // In memory only; callers save with SaveConfig.
    static void SetBoolVariable(const char* name, bool value);
    static void SetIntVariable(const char* name, int value);
    static void SetFloatVariable(const char* name, float value);
    static void SetStringVariable(const char* name, const std::string& value);
    static void SetVec2Variable(const char* name, const glm::vec2& value);
    static void SetVec3Variable(const char* name, const glm::vec3& value);
    // A value for a moment of this process's own (the start reads the room without its sky):
    // in memory only and no change, so no save writes it over the file's value.
    static void OverrideIntVariable(const char* name, int value);

private:
    // Reads the defaults into the store as changes; false (and a log line) when they do not load.
    static bool ReadDefaultsLocked();
    // What every write goes through: writes at once when the lock is free, else leaves the
    // work to the saver and waits for it at most kSaveWait. Called with m_mutex held (by lock);
    // tried: a lock of the file that was found held (its place in the queue goes to the saver).
    static bool SaveLocked(std::unique_lock<std::mutex>& lock, std::unique_ptr<SettingsFile::Lock> tried = nullptr);
    // Sets the damaged file aside and writes the settings in its place from its whole elements
    // (damaged), the store and the defaults; true when written. Under the file's lock.
    static bool SetAsideDamagedLocked(const boost::filesystem::path& target, const SettingsDocument& damaged,
                                      const std::string& failure);
    // The one way "config.xml" (the file target, its links resolved) is written, under its lock;
    // over base instead of the file when given.
    static bool WriteConfigLocked(const boost::filesystem::path& target, const SettingsDocument* base = nullptr);
    // Whether the file (target) holds what the store would write into it already, read without
    // the lock (a rename replaces it whole): then the changes count as written. For a save that
    // found the lock held: setting a value the file has is nothing to write.
    static bool FileHoldsTheChangesLocked(const boost::filesystem::path& target);
    // The saver's thread.
    static void SaverMain();
    // Whether a write is due: a change, or what the file lacks (missing, set aside, filled in).
    static bool HasWorkLocked();
    // The fork handlers (pthread_atfork).
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    // Whether the fork handlers are registered (at library load).
    static bool m_forkHandlers;
    // Set when the file should get what the store holds although nothing changed.
    static bool m_writeWanted;
    // Set while a damaged "config.xml" could not be set aside: nothing writes over it.
    static bool m_saveBlocked;
    // Set by LoadConfig: the store holds what "config.xml" held (or the defaults, without one).
    static bool m_loaded;
    // Set by LoadConfig when no home folder is known: nothing is saved.
    static bool m_noHome;
};
