// The file work of the settings file, which several programs of the user share and the user may
// edit, link and protect: an advisory lock between the processes that write it, reading it
// through its links, and replacing the file a link names with a temporary file of a unique name
// that keeps the file's mode and owner.
//
// Paths are absolute (or relative to the working folder). The functions report failures in
// failure (a reason for a log line) and leave the settings file as it was.
#pragma once

#include <chrono>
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

// An exclusive advisory lock (flock) on a lock file, made when missing, held for the object's
// life. Waits at most the given time for another process to release it.
class Lock
{
public:
    Lock(const boost::filesystem::path& lockFile, std::chrono::milliseconds wait);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return m_fd >= 0; }
    const std::string& Failure() const { return m_failure; }

private:
    int m_fd = -1;
    std::string m_failure;
};
} // namespace SettingsFile
