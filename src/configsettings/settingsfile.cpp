#include "configsettings/settingsfile.h"

#include <cerrno>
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
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(chunk, size_t(n));
        at += n;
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
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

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
    for (int hop = 0; hop <= kMaxLinks; ++hop)
    {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::string link(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
        {
            failure = Reason("cannot read the link", target, errno);
            return false;
        }
        link.resize(size_t(n));
        const fs::path next(link);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    failure = path.string() + " is a chain of more than " + std::to_string(kMaxLinks) + " links";
    return false;
}

SettingsFile::ReadResult SettingsFile::Read(const fs::path& path, size_t maxBytes, std::string& bytes,
                                            std::string& failure)
{
    bytes.clear();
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
    if (bytes.size() > maxBytes)
    {
        failure = "the file is too large (more than " + std::to_string(maxBytes) + " bytes)";
        return ReadResult::Failed;
    }
    return ReadResult::Read;
}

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
        if (::fchmod(fd.Get(), 0666 & ~CurrentUmask()) != 0)
            return fail(Reason("cannot set the mode of", temporary, errno));
    }
    else
    {
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0)
            return fail(Reason("cannot give the temporary file the owner of", target, errno));
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0)
            return fail(Reason("cannot give the temporary file the mode of", target, errno));
    }
    if (!SB::WriteAllToFd(fd.Get(), bytes.data(), bytes.size()))
        return fail(Reason("cannot write", temporary, errno));
    if (::fsync(fd.Get()) != 0)
        return fail(Reason("cannot sync", temporary, errno));
    std::string check;
    if (!ReadAll(fd.Get(), bytes.size(), check) || check != bytes)
        return fail(temporary.string() + " does not read back as written");
    if (!fd.Close())
        return fail(Reason("cannot close", temporary, errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(Reason("cannot rename the temporary file over", target, errno));
    SyncFolder(folder);
    return true;
}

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

SettingsFile::Lock::Lock(const fs::path& lockFile, std::chrono::milliseconds wait)
{
    Descriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.Valid())
    {
        m_failure = Reason("cannot open the lock file", lockFile, errno);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
        {
            m_failure = errno == EWOULDBLOCK
                            ? "another program held the lock " + lockFile.string() + " for more than " +
                                  std::to_string(wait.count() / 1000) + " seconds"
                            : Reason("cannot lock", lockFile, errno);
            return;
        }
        // Writers hold the lock for a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Kept open: the lock lives as long as the descriptor.
    m_fd = fd.Release();
}

SettingsFile::Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}
