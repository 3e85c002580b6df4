#include "configsettings/configmanager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "configsettings/settingsfile.h"
#include "datalibraries/libraryfiles.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

VariableConfigurations ConfigManager::m_variables;
VariableConfigurations ConfigManager::m_constants;
std::mutex ConfigManager::m_mutex;
bool ConfigManager::m_writeWanted = false;
bool ConfigManager::m_saveBlocked = false;
bool ConfigManager::m_loaded = false;
bool ConfigManager::m_noHome = false;
// After the stores exist: a fork from now on leaves them whole in the child.
bool ConfigManager::m_forkHandlers =
    ::pthread_atfork(&ConfigManager::BeforeFork, &ConfigManager::AfterForkInParent, &ConfigManager::AfterForkInChild) ==
    0;

namespace
{
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kConfigFile = "config.xml";
// The temporary files of writes: this and a suffix of the writing process's own.
const char* const kTemporaryPrefix = "config.tmp.";
const char* const kDefaultsFile = "DefaultVarConfig.xml";
const char* const kConstantsFile = "ConstantsConfig.xml";

// A settings file that does not read whole is read again after a pause while it changes: a
// program that writes it in place (truncating it first, as a shell's redirection and many
// editors do) finishes meanwhile. It counts as damaged once it read the same on three reads a
// pause apart, or after the last reread.
constexpr std::chrono::milliseconds kRereadPause{50};
constexpr int kMaxRereads = 20;
constexpr int kSameReads = 3;
std::atomic<ConfigManager::Pause> g_rereadPause{nullptr};

// At most this many names of unsaved settings in a message.
constexpr size_t kNamesTold = 5;

using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;

// The saver: the thread that waits for a lock another program holds and then writes what this
// process has pending. Under ConfigManager::m_mutex.
struct Saver
{
    std::thread* thread = nullptr; // until joined (it may have ended)
    bool running = false;          // it waits for the lock or writes
    bool finished = false;         // FinishSaves ran: no saver starts any more
    Clock::time_point since;       // when the work it does now was handed over
    bool toldWaiting = false;      // the warning that another program holds the lock was given
    bool failed = false;           // its last write failed (logged on its thread)
    fs::path waitingFor;           // the lock file it waits for
    uint64_t requests = 0;         // saves that had something to write
    uint64_t served = 0;           // of those, the ones that a completed write served
};
Saver g_saver;
// A lock that a save tried and found held, handed to the saver with its place in the queue.
std::unique_ptr<SettingsFile::Lock> g_handedLock;
// Stops the saver's wait; read by it without the mutex.
std::atomic<bool> g_stopping{false};
// Signalled (under the mutex) when a write completed or the saver ended.
std::condition_variable g_progress;
// The lock of the file work in progress (a load, a save), which the work it nests uses.
SettingsFile::Lock* g_fileLock = nullptr;
// The saver's lock while it waits for it without the mutex.
std::atomic<SettingsFile::Lock*> g_waitingLock{nullptr};
// What a forked child keeps of its parent's saver thread: never used, never destroyed.
std::thread* g_parentsSaver = nullptr;

// Makes a lock the one the file work of its scope uses.
class LockInUse
{
public:
    explicit LockInUse(SettingsFile::Lock* lock) : m_previous(g_fileLock) { g_fileLock = lock; }
    ~LockInUse() { g_fileLock = m_previous; }
    LockInUse(const LockInUse&) = delete;
    LockInUse& operator=(const LockInUse&) = delete;

private:
    SettingsFile::Lock* m_previous;
};

// "config.xml" in the product folder of LocalAppData (perhaps a link).
fs::path ConfigPath()
{
    return FileSystem::GetAbsolutePath(kConfigFile, Location::LocalAppData);
}

// The file "config.xml" reaches through its links (the lock and the writes are beside it). The
// product folder is made when missing; nothing is made where a link points.
bool ResolveTarget(fs::path& target, std::string& failure)
{
    const fs::path link = ConfigPath();
    boost::system::error_code error;
    fs::create_directories(link.parent_path(), error);
    return SettingsFile::ResolveLinks(link, target, failure);
}

SB::FileHandle Defaults()
{
    return FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources);
}

void PauseBeforeRereading()
{
    if (const ConfigManager::Pause pause = g_rereadPause.load())
        pause(kRereadPause);
    else
        std::this_thread::sleep_for(kRereadPause);
}

enum class Current
{
    Missing,
    Whole,
    Damaged, // failure says why; document holds the elements whole before the damage
};

// Reads the settings file as it is now. One that does not read whole is, when settle is set,
// read again after pauses while it changes (see kRereadPause).
Current ReadCurrent(const fs::path& target, bool settle, SettingsDocument& document, std::string& failure)
{
    std::string previous;
    int same = 1;
    for (int reread = 0;; ++reread)
    {
        std::string bytes;
        std::string why;
        document = SettingsDocument();
        const SettingsFile::ReadResult result = SettingsFile::Read(target, SettingsDocument::kMaxBytes, bytes, why);
        if (result == SettingsFile::ReadResult::Missing)
            return Current::Missing;
        // What this read saw, to compare with the last (a failure to read by its reason).
        std::string seen = result == SettingsFile::ReadResult::Read ? bytes : std::string(1, '\0') + why;
        if (result == SettingsFile::ReadResult::Read)
        {
            if (document.Parse(std::move(bytes)))
                return Current::Whole;
            why = document.Failure();
        }
        failure = why;
        same = reread > 0 && seen == previous ? same + 1 : 1;
        if (!settle || same >= kSameReads || reread >= kMaxRereads)
            return Current::Damaged;
        previous = std::move(seen);
        PauseBeforeRereading();
    }
}

// At exit: what the saver could not write in time is told.
void FinishSavesAtExit()
{
    ConfigManager::FinishSaves(ConfigManager::kExitWait);
}
} // namespace

void ConfigManager::SetRereadPause(Pause pause)
{
    g_rereadPause.store(pause);
}

bool ConfigManager::ReadDefaultsLocked()
{
    const SB::FileHandle defaults = Defaults();
    std::string failure;
    if (m_variables.ReadXML(defaults, &failure))
        return true;
    // Defaults that do not load are not written: a first start without them leaves no
    // "config.xml" behind, rather than one that lacks every setting.
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The defaults of the settings (%s) did not load: %s; %s is not written",
                    kDefaultsFile, defaults.Valid() ? failure.c_str() : "they are not among the resources", kConfigFile);
    return false;
}

void ConfigManager::LoadConfig()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_saveBlocked = false;
    m_writeWanted = false;
    m_loaded = true;
    m_noHome = !FileSystem::HasBaseDirectory(Location::LocalAppData);
    fs::path target;
    std::string failure;
    // A lock found held while the load has something to write: the saver's, after the load.
    std::unique_ptr<SettingsFile::Lock> leftToTheSaver;
    if (m_noHome)
    {
        Print(PRINT_WARNING,
              "No home folder is known (HOME is unset, not an absolute path or not a folder, and the account has no "
              "home folder in the password database): the settings are the defaults, and nothing is saved");
        m_variables.ReadXML(Defaults());
    }
    else if (!ResolveTarget(target, failure))
    {
        m_saveBlocked = true;
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "The settings file %s cannot be read (%s): the defaults are used and nothing is saved",
                        ConfigPath().string().c_str(), failure.c_str());
        m_variables.ReadXML(Defaults());
    }
    else
    {
        // Taken when it is free; a holder is not waited for. Writes replace the file whole (a
        // rename), so it reads whole without the lock too; what the load has to write is then
        // left to the saver.
        auto fileLock = std::make_unique<SettingsFile::Lock>(target);
        const bool held = fileLock->TryTake();
        if (!held && fileLock->Busy())
            Print(PRINT_INFO, "Another program holds the lock %s: the settings are read without it",
                  SettingsFile::LockFileOf(target).string().c_str());
        else if (!held)
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are read without the lock: %s",
                            fileLock->Failure().c_str());
        {
            LockInUse inUse(held ? fileLock.get() : nullptr);
            // A write of a process that ended in its midst left its temporary file.
            if (held)
                SettingsFile::RemoveLeftovers(target.parent_path(), kTemporaryPrefix);
            SettingsDocument document;
            switch (ReadCurrent(target, held, document, failure))
            {
            case Current::Missing:
                if (target != ConfigPath())
                    Print(PRINT_WARNING,
                          "The settings file %s is a link to %s, which does not exist: the settings start from the "
                          "defaults and are saved there",
                          ConfigPath().string().c_str(), target.string().c_str());
                m_writeWanted = ReadDefaultsLocked();
                break;
            case Current::Damaged:
                m_variables.ReadDocument(document, target.string());
                m_variables.MarkLoaded();
                if (held)
                    SetAsideDamagedLocked(target, document, failure);
                else
                {
                    // Set aside (or found mended) by the write that has the lock.
                    m_variables.ReadXML(Defaults(), nullptr, true);
                    m_writeWanted = true;
                }
                break;
            case Current::Whole:
                m_variables.ReadDocument(document, target.string());
                // What the file held is no change of this process's: a write keeps its text.
                m_variables.MarkLoaded();
                // A file saved by an earlier version, or written by hand, lacks settings added
                // since: their defaults fill in, so that reading one is no missing-setting
                // warning. The file's own values stay, and a later save adds the filled ones.
                m_variables.ReadXML(Defaults(), nullptr, true);
                break;
            }
            // From here on a write changes in the file only what a call changes.
            m_variables.MarkLoaded();
            if (held && m_writeWanted)
                WriteConfigLocked(target);
        }
        if (!held && m_writeWanted && fileLock->Busy())
            leftToTheSaver = std::move(fileLock);
    }
    m_variables.MarkLoaded();
    m_constants.ReadXML(FileSystem::OpenFile(kConstantsFile, IFile::FILE_READ, Location::Resources));
    if (leftToTheSaver)
        SaveLocked(lock, std::move(leftToTheSaver));
}

bool ConfigManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

// A settings file that did not load whole is never written over: it is renamed to
// "config.xml.corrupt" (".corrupt2", ... when that name is taken, never replacing one), the user
// is told once (the log and a notification box), and the new file holds what the damaged one
// held whole, with the store and the defaults filling in the rest. When it cannot be renamed it
// stays as it is and the settings are not saved until the next load. Returns whether the
// settings were written in its place.
bool ConfigManager::SetAsideDamagedLocked(const fs::path& target, const SettingsDocument& damaged,
                                          const std::string& failure)
{
    // Without the lock another process may be setting it aside or writing it at this moment.
    const fs::path aside = g_fileLock && g_fileLock->Held() ? LibraryFiles::SetAsideAt(target) : fs::path();
    std::string message;
    if (aside.empty())
    {
        m_saveBlocked = true;
        message = "The settings file " + target.string() + " did not load (" + failure +
                  "). It is kept as it is and the settings are not saved; the defaults fill in what was not read.";
    }
    else
        message = "The settings file " + target.string() + " did not load (" + failure + "). It was kept as " +
                  aside.string() + "; the defaults fill in what was not read.";
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s", message.c_str());
    NotificationMessage("%s", message.c_str());
    m_variables.ReadXML(Defaults(), nullptr, true);
    return !aside.empty() && WriteConfigLocked(target, &damaged);
}

void ConfigManager::ResetConfig()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ReadDefaultsLocked() && m_loaded)
        SaveLocked(lock);
}

void ConfigManager::ResetVariable(const char* name)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_variables.ReadVariable(Defaults(), name);
    if (m_loaded)
        SaveLocked(lock);
}

void ConfigManager::RecoverVariable(const char* name)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_variables.ReadVariable(Defaults(), name, false) && m_loaded)
    {
        m_writeWanted = true;
        SaveLocked(lock);
    }
}

bool ConfigManager::SaveConfig()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return SaveLocked(lock);
}

bool ConfigManager::HasWorkLocked()
{
    return m_writeWanted || m_variables.HasChanges();
}

bool ConfigManager::SaveLocked(std::unique_lock<std::mutex>& lock, std::unique_ptr<SettingsFile::Lock> tried)
{
    // Told once, when the settings were loaded.
    if (m_noHome)
        return false;
    if (m_saveBlocked)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "The settings are not saved: %s did not load and could not be set aside", kConfigFile);
        return false;
    }
    // A process that never loaded the settings (a tool that only converts, a test) keeps its
    // changes in memory: that is no failure to tell beside its work.
    if (!m_loaded)
    {
        Print(PRINT_INFO, "The settings are not saved: they were not loaded from %s", kConfigFile);
        return false;
    }
    // Nothing to write: the file and its lock are left alone.
    if (!HasWorkLocked())
        return true;
    const uint64_t request = ++g_saver.requests;
    if (!g_saver.running)
    {
        if (!tried)
        {
            fs::path target;
            std::string failure;
            if (!ResolveTarget(target, failure))
            {
                SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s", failure.c_str());
                return false;
            }
            tried = std::make_unique<SettingsFile::Lock>(target);
            if (tried->TryTake())
            {
                LockInUse inUse(tried.get());
                return WriteConfigLocked(target);
            }
            if (!tried->Busy())
            {
                SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s", tried->Failure().c_str());
                return false;
            }
        }
        if (FileHoldsTheChangesLocked(tried->Target()))
            return true;
        const fs::path lockFile = SettingsFile::LockFileOf(tried->Target());
        if (g_saver.finished)
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "The settings are not saved: another program holds the lock %s, and this program ends",
                            lockFile.string().c_str());
            return false;
        }
        // The saver takes the lock with its place in the queue.
        if (g_saver.thread)
        {
            g_saver.thread->join(); // it ended: running is false
            delete g_saver.thread;
            g_saver.thread = nullptr;
        }
        g_handedLock = std::move(tried);
        g_saver.running = true;
        g_saver.since = Clock::now();
        g_saver.toldWaiting = false;
        g_saver.failed = false;
        g_saver.waitingFor = lockFile;
        g_stopping = false;
        try
        {
            g_saver.thread = new std::thread(&ConfigManager::SaverMain);
        }
        catch (const std::exception& e)
        {
            g_saver.running = false;
            g_handedLock.reset();
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "The settings are not saved: another program holds the lock %s, and no thread can wait "
                            "for it (%s)",
                            lockFile.string().c_str(), e.what());
            return false;
        }
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(&FinishSavesAtExit); });
    }
    // The caller waits a frame's worth, counted from when the saver was given the work: a
    // holder that does not go on costs only the first save that meets it.
    g_progress.wait_until(lock, g_saver.since + kSaveWait,
                          [&] { return g_saver.served >= request || !g_saver.running; });
    if (g_saver.served >= request)
        return true;
    if (g_saver.running && !g_saver.toldWaiting)
    {
        g_saver.toldWaiting = true;
        Print(PRINT_WARNING,
              "Another program holds the lock %s of the settings: the changes are saved when it lets go of it",
              g_saver.waitingFor.string().c_str());
    }
    return false;
}

bool ConfigManager::FileHoldsTheChangesLocked(const fs::path& target)
{
    SettingsDocument current;
    std::string failure;
    if (ReadCurrent(target, false, current, failure) != Current::Whole)
        return false;
    const uint64_t serving = g_saver.requests;
    const std::vector<VariableConfigurations::Entry> entries = m_variables.Entries();
    std::string text;
    if (!VariableConfigurations::EditXML(current, entries, text, failure, false) || text != current.Text())
        return false;
    m_variables.ClearChanges(entries);
    m_writeWanted = false;
    g_saver.served = std::max(g_saver.served, serving);
    return true;
}

void ConfigManager::SaverMain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::unique_ptr<SettingsFile::Lock> fileLock = std::move(g_handedLock);
    while (!g_stopping && m_loaded && !m_noHome && !m_saveBlocked && HasWorkLocked())
    {
        fs::path target;
        std::string failure;
        if (!ResolveTarget(target, failure))
        {
            g_saver.failed = true;
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s", failure.c_str());
            break;
        }
        if (!fileLock || fileLock->Target() != target)
            fileLock = std::make_unique<SettingsFile::Lock>(target);
        g_saver.waitingFor = SettingsFile::LockFileOf(target);
        g_waitingLock = fileLock.get();
        lock.unlock();
        const bool held = fileLock->Take([] { return !g_stopping.load(); });
        lock.lock();
        g_waitingLock = nullptr;
        if (!held)
        {
            if (!g_stopping && !fileLock->Busy())
            {
                g_saver.failed = true;
                SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s",
                                fileLock->Failure().c_str());
            }
            break;
        }
        // The link may point elsewhere now: the write goes where the lock is, or waits again.
        fs::path now;
        if (!ResolveTarget(now, failure) || now != target)
        {
            fileLock->Release();
            continue;
        }
        bool written = true;
        if (HasWorkLocked())
        {
            LockInUse inUse(fileLock.get());
            written = WriteConfigLocked(target);
        }
        fileLock->Release();
        g_saver.failed = !written;
        if (written && g_saver.toldWaiting)
        {
            g_saver.toldWaiting = false;
            Print(PRINT_INFO, "The settings are saved: the other program let go of the lock %s after %.1f s",
                  g_saver.waitingFor.string().c_str(),
                  std::chrono::duration<double>(Clock::now() - g_saver.since).count());
        }
        if (!written)
            break;
    }
    fileLock.reset();
    g_saver.running = false;
    g_progress.notify_all();
}

bool ConfigManager::WaitForSaves(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    g_progress.wait_for(lock, timeout, [] { return !g_saver.running; });
    return !g_saver.running && !m_variables.HasChanges();
}

std::string ConfigManager::FinishSaves(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (g_saver.finished)
        return std::string();
    g_saver.finished = true;
    const bool ended = g_progress.wait_for(lock, timeout, [] { return !g_saver.running; });
    g_stopping = true;
    if (std::thread* thread = std::exchange(g_saver.thread, nullptr))
    {
        lock.unlock();
        thread->join();
        delete thread;
        lock.lock();
    }
    // What the saver was given and could not write; a change that no call saved is its caller's.
    fs::path target;
    std::string failure;
    if ((ended && !g_saver.failed) || !m_loaded || m_noHome || m_saveBlocked || !m_variables.HasChanges() ||
        (ResolveTarget(target, failure) && FileHoldsTheChangesLocked(target)))
        return std::string();
    std::string names;
    size_t count = 0;
    for (const std::string& name : m_variables.ChangedNames(kNamesTold, count))
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
    if (count > kNamesTold)
        names += " and " + std::to_string(count - kNamesTold) + " more";
    const std::string message =
        "The settings this program changed were not saved (" + names + "): " +
        (ended ? std::string("the last save of them failed")
               : "another program held the lock " + g_saver.waitingFor.string() + " until this program ended");
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s", message.c_str());
    return message;
}

// Under the lock: the file as it is now (another process may have saved it since this one
// loaded it), with the changes of this process and the variables it lacks written into it,
// replaces the file. Any failure leaves it as it was and keeps the changes for the next write;
// a file that no longer loads whole is set aside first.
bool ConfigManager::WriteConfigLocked(const fs::path& target, const SettingsDocument* base)
{
    if (m_saveBlocked || !g_fileLock || !g_fileLock->Held())
        return false;
    const uint64_t serving = g_saver.requests;
    SettingsDocument current;
    if (!base)
    {
        std::string failure;
        // What it holds whole is kept: another program's values, the user's edits.
        if (ReadCurrent(target, true, current, failure) == Current::Damaged)
            return SetAsideDamagedLocked(target, current, failure);
        base = &current;
    }
    const std::vector<VariableConfigurations::Entry> entries = m_variables.Entries();
    std::string text;
    std::string failure;
    if (!VariableConfigurations::EditXML(*base, entries, text, failure))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s; %s is kept as it was",
                        failure.c_str(), target.string().c_str());
        return false;
    }
    // Nothing to change: the file stays untouched.
    if (!(base->Whole() && text == base->Text()))
    {
        // A file of several names (hard links) is replaced all the same: a new file renamed over
        // it is what keeps a failed write from leaving it half written, and what lets the other
        // programs read it without the lock. Its other names keep the old text.
        struct stat info;
        const nlink_t names = ::stat(target.c_str(), &info) == 0 ? info.st_nlink : 1;
        if (!SettingsFile::Replace(target, text, kTemporaryPrefix, failure))
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot save the settings: %s; %s is kept as it was",
                            failure.c_str(), target.string().c_str());
            return false;
        }
        if (names > 1)
            Print(PRINT_WARNING,
                  "The settings file %s had %lu other name%s (hard links): the save replaced it with a new file, and "
                  "the other names keep the settings as they were (a symbolic link keeps them together)",
                  target.string().c_str(), static_cast<unsigned long>(names - 1), names == 2 ? "" : "s");
    }
    m_variables.ClearChanges(entries);
    m_writeWanted = false;
    g_saver.served = std::max(g_saver.served, serving);
    g_progress.notify_all();
    return true;
}

void ConfigManager::BeforeFork()
{
    m_variables.BeforeFork();
    m_constants.BeforeFork();
}

void ConfigManager::AfterForkInParent()
{
    m_constants.AfterFork(false);
    m_variables.AfterFork(false);
}

// In the child only the forking thread lives on: the file work and the saver of the others
// are gone with them, and what they held (the mutex, the lock's descriptors) is let go here.
// The parent writes what was pending.
void ConfigManager::AfterForkInChild()
{
    m_constants.AfterFork(true);
    m_variables.AfterFork(true);
    new (&m_mutex) std::mutex();
    new (&g_progress) std::condition_variable();
    if (g_fileLock)
        g_fileLock->Abandon();
    if (SettingsFile::Lock* waiting = g_waitingLock.exchange(nullptr))
        waiting->Abandon();
    if (g_handedLock)
        g_handedLock->Abandon();
    g_parentsSaver = g_saver.thread;
    const bool finished = g_saver.finished;
    g_saver = Saver();
    g_saver.finished = finished;
    g_stopping = false;
    m_writeWanted = false;
}

bool ConfigManager::GetBoolVariable(const char* name)
{
    return m_variables.GetVariable<bool>(name);
}
int ConfigManager::GetIntVariable(const char* name)
{
    return m_variables.GetVariable<int>(name);
}
float ConfigManager::GetFloatVariable(const char* name)
{
    return m_variables.GetVariable<float>(name);
}
std::string ConfigManager::GetStringVariable(const char* name)
{
    return m_variables.GetVariable<std::string>(name);
}
glm::vec2 ConfigManager::GetVec2Variable(const char* name)
{
    return m_variables.GetVariable<glm::vec2>(name);
}
glm::vec3 ConfigManager::GetVec3Variable(const char* name)
{
    return m_variables.GetVariable<glm::vec3>(name);
}

void ConfigManager::SetBoolVariable(const char* name, bool value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetIntVariable(const char* name, int value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetFloatVariable(const char* name, float value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetStringVariable(const char* name, const std::string& value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetVec2Variable(const char* name, const glm::vec2& value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetVec3Variable(const char* name, const glm::vec3& value)
{
    m_variables.SetVariable(name, value);
}

void ConfigManager::OverrideIntVariable(const char* name, int value)
{
    m_variables.OverrideVariable(name, value);
}
