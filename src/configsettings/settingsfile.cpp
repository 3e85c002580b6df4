/*
 * Reads a settings file under a size limit, replaces one by renaming a finished copy over it, and
 * keeps cooperating processes from writing at once. ResolveLinks is meant to run before Replace,
 * since a rename onto a link would replace the link and not the file behind it. The lock is an
 * flock on a file beside the target, with a second file as a queue: a waiter takes the queue, then
 * the lock, then frees the queue for the next one.
 */
#include "configsettings/settingsfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "misc/fdwrite.h"

namespace fs = boost::filesystem;

namespace
{
constexpr int kMaxLinks = 40;

// The error number is an argument so that it is fixed before later calls, such as the close and
// unlink in Replace's fail, can overwrite errno.
std::string Reason(const char* what, const fs::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Closes a descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Hands the descriptor over: no longer closed here.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // False when close reports that a write did not reach the file.
    bool Close()
    {
        if (m_fd < 0)
            return true;
        const int result = ::close(m_fd);
        // Marked closed even when close fails: the number may already belong to another file,
        // which a second close would hit.
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd;
};

// Reads up to limit + 1 bytes from the start of fd: a file larger than limit reads as longer.
bool ReadAll(int fd, size_t limit, std::string& bytes)
{
    bytes.clear();
    char chunk[65536];
    off_t at = 0;
    for (;;)
    {
        // pread ignores the file position, so Replace can read from the start through the
        // descriptor it has just written to the end.
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(chunk, size_t(n));
        at += n;
        // Stops once past the limit, so a file that grows during the read cannot fill the memory;
        // the caller tells by the size.
        if (bytes.size() > limit)
            return true;
    }
}

// The process's file mode creation mask, read without changing it (umask() would set it for
// every thread at once); 022 where the kernel does not tell it.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // From a line such as "Umask: 0022", strtoul skips the blank after the six characters and
    // reads octal, giving 022.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

// Makes a rename in the folder last through a power loss. Errors are ignored: the new file is
// already in place by then.
void SyncFolder(const fs::path& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}
} // namespace

bool SettingsFile::ResolveLinks(const fs::path& path, fs::path& target, std::string& failure)
{
    target = path;
    // One pass more than there are links allowed, to look at what the last one names: a chain of
    // 40 resolves, one of 41 fails.
    for (int hop = 0; hop <= kMaxLinks; ++hop)
    {
        struct stat info;
        // A path that does not exist also counts as resolved, so a dangling link gives the place
        // where the file would be made.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        // Some file systems report size 0 for a link; 255 is assumed then.
        std::string link(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
        {
            failure = Reason("cannot read the link", target, errno);
            return false;
        }
        link.resize(size_t(n));
        const fs::path next(link);
        // A relative link counts from the folder holding it, not the working folder: /a/b/x to
        // ../c gives /a/b/../c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    failure = path.string() + " is a chain of more than " + std::to_string(kMaxLinks) + " links";
    return false;
}

SettingsFile::ReadResult SettingsFile::Read(const fs::path& path, size_t maxBytes, std::string& bytes,
                                            std::string& failure)
{
    bytes.clear();
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat below
    // then turns it away.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid())
    {
        if (errno == ENOENT)
            return ReadResult::Missing;
        failure = "the file cannot be read (" + std::string(std::strerror(errno)) + ")";
        return ReadResult::Failed;
    }
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        failure = "it is not a file";
        return ReadResult::Failed;
    }
    if (uint64_t(info.st_size) > maxBytes)
    {
        failure = "the file is too large (" + std::to_string(info.st_size) + " bytes)";
        return ReadResult::Failed;
    }
    if (!ReadAll(fd.Get(), maxBytes, bytes))
    {
        failure = "the file cannot be read (" + std::string(std::strerror(errno)) + ")";
        return ReadResult::Failed;
    }
    // The file may have grown since fstat, so the size is checked again on what was read.
    if (bytes.size() > maxBytes)
    {
        failure = "the file is too large (more than " + std::to_string(maxBytes) + " bytes)";
        return ReadResult::Failed;
    }
    return ReadResult::Read;
}

// Readers see either the old file or the complete new one. Up to the rename a failure leaves the
// target as it was and removes the temporary file.
bool SettingsFile::Replace(const fs::path& target, const std::string& bytes, const std::string& temporaryPrefix,
                           std::string& failure)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    struct stat old;
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
    {
        failure = target.string() + " is not a file";
        return false;
    }
    // A name of this process's own, in the target's folder (the rename stays on its file
    // system): mkstemp makes it with a unique suffix, readable by this user only, until it
    // gets the mode of the file it replaces.
    std::string name = (folder / (temporaryPrefix + "XXXXXX")).string();
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    const fs::path temporary(name);
    if (!fd.Valid())
    {
        failure = Reason("cannot make the temporary file", temporary, errno);
        return false;
    }
    auto fail = [&](std::string reason)
    {
        fd.Close();
        ::unlink(temporary.c_str());
        failure = std::move(reason);
        return false;
    };
    if (!existed)
    {
        // fchmod does not apply the umask, so it is done by hand: 0666 with mask 022 gives 0644.
        if (::fchmod(fd.Get(), 0666 & ~CurrentUmask()) != 0)
            return fail(Reason("cannot set the mode of", temporary, errno));
    }
    else
    {
        // The owner goes before the mode, because changing the owner can clear the set-user-ID and
        // set-group-ID bits.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0)
            return fail(Reason("cannot give the temporary file the owner of", target, errno));
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0)
            return fail(Reason("cannot give the temporary file the mode of", target, errno));
    }
    if (!SB::WriteAllToFd(fd.Get(), bytes.data(), bytes.size()))
        return fail(Reason("cannot write", temporary, errno));
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(fd.Get()) != 0)
        return fail(Reason("cannot sync", temporary, errno));
    std::string check;
    if (!ReadAll(fd.Get(), bytes.size(), check) || check != bytes)
        return fail(temporary.string() + " does not read back as written");
    // Closed here and not by the destructor, which would lose the error.
    if (!fd.Close())
        return fail(Reason("cannot close", temporary, errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(Reason("cannot rename the temporary file over", target, errno));
    SyncFolder(folder);
    return true;
}

// Does not check whether a matching file is still in use, so no other writer with this prefix may
// be at work in the folder. An empty prefix matches every entry.
void SettingsFile::RemoveLeftovers(const fs::path& folder, const std::string& temporaryPrefix)
{
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory))
    {
        if (std::strncmp(entry->d_name, temporaryPrefix.c_str(), temporaryPrefix.size()) != 0)
            continue;
        struct stat info;
        const fs::path leftover = folder / entry->d_name;
        if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(leftover.c_str());
    }
    ::closedir(directory);
}

// A file of its own, because Replace puts a new file under the target's name and a lock on the old
// one would no longer exclude anybody.
fs::path SettingsFile::LockFileOf(const fs::path& target)
{
    return fs::path(target.string() + ".lock");
}

fs::path SettingsFile::QueueFileOf(const fs::path& target)
{
    return fs::path(target.string() + ".queue");
}

namespace
{
// A lock file, made when missing; read-only where it cannot be opened for writing. -1 with
// errno set (that of the first attempt) when it cannot be opened at all.
int OpenLockFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS))
        return fd;
    // flock works on a read-only descriptor too, so a user without write access can still take
    // part.
    const int first = errno;
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (readOnly < 0)
        errno = first;
    return readOnly;
}

// flock without waiting: 0 when taken, EWOULDBLOCK when another holds it, else the error.
int TryFlock(int fd)
{
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void Unlock(int& fd, bool held)
{
    if (fd < 0)
        return;
    // Unlocked explicitly: a descriptor copy inherited by a forked child would otherwise keep the
    // lock after this close.
    if (held)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

// A queue held longer by another process is a waiter that does not go on.
constexpr std::chrono::seconds kQueueTrust{1};
// The pauses double up to the longest: 1, 2, 4, 8, 16, then 25 ms.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{25};
} // namespace

SettingsFile::Lock::Lock(fs::path target) : m_target(std::move(target)) {}

SettingsFile::Lock::~Lock()
{
    Release();
}

// One try without waiting. On false, m_busy means another process is in the way; otherwise
// m_failure holds the reason. Descriptors stay open for the next try.
bool SettingsFile::Lock::Attempt(bool passQueue)
{
    m_busy = false;
    m_failure.clear();
    if (m_held)
        return true;
    if (m_lockFd < 0)
    {
        const fs::path lockFile = LockFileOf(m_target);
        m_lockFd = OpenLockFile(lockFile);
        if (m_lockFd < 0)
        {
            m_failure = Reason("cannot open the lock file", lockFile, errno);
            return false;
        }
    }
    if (m_queueFd < 0 && !m_noQueue)
    {
        m_queueFd = OpenLockFile(QueueFileOf(m_target));
        m_noQueue = m_queueFd < 0;
    }
    if (m_queueFd >= 0 && !m_queueHeld)
    {
        const int error = TryFlock(m_queueFd);
        if (error == 0)
            m_queueHeld = true;
        else if (error != EWOULDBLOCK)
        {
            // A queue that cannot be locked (a file system without flock for it): the lock
            // alone serves.
            Unlock(m_queueFd, false);
            m_noQueue = true;
        }
        else if (!passQueue)
        {
            m_busy = true;
            return false;
        }
    }
    const int error = TryFlock(m_lockFd);
    if (error == EWOULDBLOCK)
    {
        // A queue place already taken is kept, so this waiter stays next in line until it gets the
        // lock or calls Release.
        m_busy = true;
        return false;
    }
    if (error != 0)
    {
        m_failure = Reason("cannot lock", LockFileOf(m_target), error);
        return false;
    }
    m_held = true;
    // Taken: the next waiter may queue.
    if (m_queueHeld)
    {
        ::flock(m_queueFd, LOCK_UN);
        m_queueHeld = false;
    }
    return true;
}

bool SettingsFile::Lock::TryTake()
{
    return Attempt(false);
}

// keepWaiting is asked after each busy try; false from it ends the wait, and a real error ends it
// without asking.
bool SettingsFile::Lock::Take(const std::function<bool()>& keepWaiting)
{
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause = kFirstPause;
    for (;;)
    {
        // After a second without the queue, the lock is tried directly, so a stuck waiter cannot
        // block the others.
        if (Attempt(!m_queueHeld && std::chrono::steady_clock::now() - start > kQueueTrust))
            return true;
        if (!m_busy || !keepWaiting())
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

void SettingsFile::Lock::Release()
{
    Unlock(m_lockFd, m_held);
    Unlock(m_queueFd, m_queueHeld);
    m_held = m_queueHeld = m_busy = false;
}

// Closes without LOCK_UN: in a forked child, unlocking would also release the parent's lock, as
// both share it.
void SettingsFile::Lock::Abandon()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_queueFd >= 0)
        ::close(m_queueFd);
    m_lockFd = m_queueFd = -1;
    m_held = m_queueHeld = m_busy = false;
}
