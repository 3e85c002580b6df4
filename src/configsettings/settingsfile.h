// The file work of the settings file, which several programs of the user share and the user may
// edit, link and protect: an advisory lock between the processes that write it (beside the file
// its links reach), reading it through its links, and replacing the file a link names with a
// temporary file of a unique name that keeps the file's mode and owner.
//
// Paths are absolute (or relative to the working folder). The functions report failures in
// failure (a reason for a log line) and leave the settings file as it was.
#pragma once

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace SettingsFile
{
// The file that path names once its symbolic links are followed (relative links from the
// link's folder); that file need not exist. False for a loop or a chain of more than 40 links.
bool ResolveLinks(const boost::filesystem::path& path, boost::filesystem::path& target, std::string& failure);

enum class ReadResult
{
    Missing, // nothing there
    Read,    // bytes hold the whole file
    Failed,  // there, but not a file that can be read whole (failure says why)
};
// Reads the whole file, of at most maxBytes.
ReadResult Read(const boost::filesystem::path& path, size_t maxBytes, std::string& bytes, std::string& failure);

// Replaces target with bytes: they go to a new file in target's folder named temporaryPrefix
// and a suffix of its own, made with target's mode and owner (a new target gets what the umask
// gives), written, synced to disk and read back, then renamed over target (atomic), and the
// folder is synced. On failure the temporary file is removed and target is unchanged.
bool Replace(const boost::filesystem::path& target, const std::string& bytes, const std::string& temporaryPrefix,
             std::string& failure);

// Removes the temporary files of that prefix in folder that a process left when it ended in the
// middle of a write. Only while the lock is held: no writer is then at work.
void RemoveLeftovers(const boost::filesystem::path& folder, const std::string& temporaryPrefix);

// The lock files of a settings file, beside the file its links reach (so that every path to one
// file takes one lock): "NAME.lock", the lock itself, and "NAME.queue", which a process waiting
// for the lock holds meanwhile, so that it is the next to take the lock when its holder lets go
// (a process that saves in a loop cannot take it again first).
boost::filesystem::path LockFileOf(const boost::filesystem::path& target);
boost::filesystem::path QueueFileOf(const boost::filesystem::path& target);

// The exclusive advisory lock (flock) of a settings file target (its links resolved) between
// the processes that write it. The lock files are made when missing and opened read-only where
// they cannot be opened for writing (another account's, a read-only folder): flock needs no
// write access. They are opened close-on-exec and released explicitly (LOCK_UN) before they are
// closed, so a child that a fork made while the lock was held does not keep it once this
// process lets go (a child's copy of a descriptor shares its lock).
//
// One object belongs to one thread at a time; it never waits inside a call longer than Take's
// caller lets it.
class Lock
{
public:
    explicit Lock(boost::filesystem::path target);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    const boost::filesystem::path& Target() const { return m_target; }
    // One attempt, without waiting: true when the lock is held. When another process holds it,
    // Busy() is true and the place in the queue is kept (this process comes next).
    bool TryTake();
    // Attempts until the lock is held (true), keepWaiting answers false or an attempt fails
    // for another reason than a holder (false). The pauses between attempts grow from 1 ms to
    // 25 ms. A queue that another process has held for more than a second (a waiter stopped in
    // its wait) is passed over.
    bool Take(const std::function<bool()>& keepWaiting);
    // Lets go of the lock and the queue and closes the files.
    void Release();
    // Closes the files without letting go: for a child that a fork made, whose copies of the
    // descriptors share the parent's lock.
    void Abandon();

    bool Held() const { return m_held; }
    // The last attempt found the lock (or the queue) held by another process.
    bool Busy() const { return m_busy; }
    // Why the last attempt failed, when not Busy().
    const std::string& Failure() const { return m_failure; }

private:
    bool Attempt(bool passQueue);

    boost::filesystem::path m_target;
    int m_lockFd = -1;
    int m_queueFd = -1;
    // The queue file cannot be opened (a read-only folder without one): the lock alone serves.
    bool m_noQueue = false;
    bool m_queueHeld = false;
    bool m_held = false;
    bool m_busy = false;
    std::string m_failure;
};
} // namespace SettingsFile
