#include "projectfileio/metastore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <lz4.h>
#include <zlib.h>

#include "logging.h"
#include "misc/fdwrite.h"
#include "misc/sha256.h"
#include "misc/writeerror.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/tracestore.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipformat.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
bool Exists(const fs::path& path)
{
    boost::system::error_code error;
    return fs::exists(path, error);
}

bool IsRegularFile(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_regular_file(path, error);
}

void RemoveAll(const fs::path& path)
{
    boost::system::error_code error;
    fs::remove_all(path, error);
}

// Flushes a file's (or a directory's) contents to the disk.
bool SyncPath(const fs::path& path, bool directory)
{
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Makes `to` a durable copy of `from` under its final name: a hard link when the file system
// has them, else a synced copy, moved into place by rename; failure receives why not.
bool KeepCopy(const fs::path& from, const fs::path& to, std::string& failure)
{
    fs::path staging = to.string() + ".tmp";
    boost::system::error_code error;
    fs::remove(staging, error);
    fs::create_hard_link(from, staging, error);
    if (error)
    {
        error.clear();
        fs::copy_file(from, staging, fs::copy_options::overwrite_existing, error);
        if (error || !SyncPath(staging, false))
        {
            failure = error ? SB::DescribeWriteFailure(error.message()) : SB::DescribeWriteError(errno);
            fs::remove(staging, error);
            return false;
        }
    }
    fs::rename(staging, to, error);
    if (error)
    {
        failure = SB::DescribeWriteFailure(error.message());
        fs::remove(staging, error);
        return false;
    }
    return true;
}

// ---- the store's files and its marker ----------------------------------------------------------

// One file of a store directory as the marker records it.
struct StoreFile
{
    std::string name;
    uint64_t size = 0;
    int64_t modified = 0; // nanoseconds since the epoch
    bool operator==(const StoreFile&) const = default;
};
using Listing = std::vector<StoreFile>;

// Files that say nothing about the store's contents: the lock, LevelDB's own text logs (written
// at every opening), its temporary files, and the marker.
bool IsOutsideContents(const std::string& name)
{
    return name == "LOCK" || name == "LOG" || name == "LOG.old" || name == kStoreMarkerName ||
           name == std::string(kStoreMarkerName) + ".tmp" ||
           (name.size() > 6 && name.compare(name.size() - 6, 6, ".dbtmp") == 0);
}

// The regular files of the store directory that hold its contents, by name; nothing when the
// directory cannot be read.
std::optional<Listing> ListStore(const fs::path& metaDirectory)
{
    DIR* dir = ::opendir(metaDirectory.c_str());
    if (!dir)
        return std::nullopt;
    Listing files;
    bool good = true;
    errno = 0;
    while (dirent* item = ::readdir(dir))
    {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || IsOutsideContents(name))
            continue;
        struct stat status{};
        if (::fstatat(::dirfd(dir), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // A file LevelDB removed meanwhile: the listing then differs anyway.
            good = errno == ENOENT;
            if (!good)
                break;
            continue;
        }
        if (!S_ISREG(status.st_mode))
            continue;
        files.push_back({name, uint64_t(status.st_size),
                         int64_t(status.st_mtim.tv_sec) * 1000000000 + int64_t(status.st_mtim.tv_nsec)});
        errno = 0;
    }
    if (errno != 0)
        good = false;
    ::closedir(dir);
    if (!good)
        return std::nullopt;
    std::sort(files.begin(), files.end(), [](const StoreFile& a, const StoreFile& b) { return a.name < b.name; });
    return files;
}

bool ReadSmallFile(const fs::path& path, std::string& bytes, size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    bool good = true;
    for (;;)
    {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            good = got == 0;
            break;
        }
        if (bytes.size() + size_t(got) > limit)
        {
            good = false;
            break;
        }
        bytes.append(buffer, size_t(got));
    }
    ::close(fd);
    return good;
}

bool PReadAll(int fd, char* data, size_t size, uint64_t offset)
{
    while (size > 0)
    {
        ssize_t got = ::pread(fd, data, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

uint64_t LittleEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The most central-directory bytes a fingerprint reads (about 700,000 entries).
constexpr uint64_t kMaxCentralDirectoryBytes = uint64_t(64) << 20;

// A digest that names an archive by its central directory and end records, which hold every
// entry's name, method, CRC, sizes and offset: two archives with the same digest hold the same
// bytes. Empty when the file is missing or not a zip archive.
std::string ArchiveFingerprint(const fs::path& archive)
{
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string digest;
    struct stat status{};
    unsigned char end[22];
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 22 &&
        PReadAll(fd, reinterpret_cast<char*>(end), sizeof end, uint64_t(status.st_size) - 22) &&
        LittleEndian(end, 4) == ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_SIGN)
    {
        const uint64_t size = uint64_t(status.st_size);
        uint64_t start = LittleEndian(end + 16, 4);
        bool found = true;
        if (start == SB::Zip::kSize32Unknown || LittleEndian(end + 12, 4) == SB::Zip::kSize32Unknown)
        {
            unsigned char locator[20], end64[56];
            found = size >= 42 && PReadAll(fd, reinterpret_cast<char*>(locator), sizeof locator, size - 42) &&
                    LittleEndian(locator, 4) == ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
            const uint64_t at = found ? LittleEndian(locator + 8, 8) : 0;
            found = found && at <= size - 42 && size - 42 - at >= sizeof end64 &&
                    PReadAll(fd, reinterpret_cast<char*>(end64), sizeof end64, at) &&
                    LittleEndian(end64, 4) == ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_SIGN;
            start = found ? LittleEndian(end64 + 48, 8) : 0;
        }
        if (found && start < size && size - start <= kMaxCentralDirectoryBytes)
        {
            std::string tail(size_t(size - start), '\0');
            if (PReadAll(fd, tail.data(), tail.size(), start))
                digest = sha256(std::to_string(size) + "\n" + tail);
        }
    }
    ::close(fd);
    return digest;
}

// The marker's first line: version 2 adds the states "changed" and "archiving" and the
// archive's close count; version 1 markers (of earlier builds) read with the count 0.
constexpr const char* kMarkerHeader = "lumetra store archive marker 2";
constexpr const char* kMarkerHeaderVersion1 = "lumetra store archive marker 1";

struct Marker
{
    enum class State
    {
        // The closed store's files, as listed, hold exactly the archive's contents.
        Closed,
        // Written when the store opened holding the archive's contents: it holds them while
        // nothing is written to it (which only the process that has it open knows), and the
        // listing is not kept up, for LevelDB may compact the open store in the background. A
        // marker left in this state (by a process that died) never names the store as current.
        Opened,
        // The store may hold changes that no archive holds; the archive named is the one the
        // store was last written into or restored from (or none).
        Changed,
        // The closed store's files, as listed, are being written into an archive of the marker's
        // close count; the archive named is the one before it.
        Archiving,
    };
    std::string archive; // the archive's fingerprint
    State state = State::Changed;
    // The close count of the named archive: every archive a store writes carries the count of
    // the one before it plus one (in its entry kStoreMarkerName), so an archive beside the store
    // with a higher count was written by a copy of the project that went on after this store's
    // last archive. 0: not known (an archive of an earlier build).
    uint64_t sequence = 0;
    Listing files;
};

const char* StateName(Marker::State state)
{
    switch (state)
    {
    case Marker::State::Closed:
        return "closed";
    case Marker::State::Opened:
        return "opened";
    case Marker::State::Archiving:
        return "archiving";
    case Marker::State::Changed:
        break;
    }
    return "changed";
}

std::string MarkerText(const Marker& marker)
{
    std::string text = std::string(kMarkerHeader) + "\narchive " + marker.archive + "\nstate " +
                       StateName(marker.state) + "\nsequence " + std::to_string(marker.sequence) + "\n";
    for (const StoreFile& file : marker.files)
        text += std::to_string(file.size) + " " + std::to_string(file.modified) + " " + file.name + "\n";
    return text + "end " + sha256(text) + "\n";
}

// A whole decimal number of 64 bits.
bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    try
    {
        value = std::stoull(text);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// The marker of the store; nothing when there is none or it is not whole (its last line holds
// the digest of the others).
std::optional<Marker> ReadMarker(const fs::path& metaDirectory)
{
    std::string text;
    if (!ReadSmallFile(metaDirectory / kStoreMarkerName, text, size_t(16) << 20))
        return std::nullopt;
    const size_t endLine = text.rfind("end ");
    if (endLine == std::string::npos || (endLine > 0 && text[endLine - 1] != '\n') ||
        text.compare(endLine, std::string::npos, "end " + sha256(text.substr(0, endLine)) + "\n") != 0)
        return std::nullopt;
    std::istringstream lines(text.substr(0, endLine));
    std::string line;
    Marker marker;
    if (!std::getline(lines, line) || (line != kMarkerHeader && line != kMarkerHeaderVersion1))
        return std::nullopt;
    const bool version1 = line == kMarkerHeaderVersion1;
    if (!std::getline(lines, line) || line.compare(0, 8, "archive ") != 0)
        return std::nullopt;
    marker.archive = line.substr(8);
    if (!std::getline(lines, line))
        return std::nullopt;
    if (line == "state opened")
        marker.state = Marker::State::Opened;
    else if (line == "state closed")
        marker.state = Marker::State::Closed;
    else if (line == "state changed" && !version1)
        marker.state = Marker::State::Changed;
    else if (line == "state archiving" && !version1)
        marker.state = Marker::State::Archiving;
    else
        return std::nullopt;
    if (!version1 && (!std::getline(lines, line) || line.compare(0, 9, "sequence ") != 0 ||
                      !ParseUnsigned(line.substr(9), marker.sequence)))
        return std::nullopt;
    while (std::getline(lines, line))
    {
        StoreFile file;
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos || second + 1 >= line.size())
            return std::nullopt;
        try
        {
            size_t used = 0;
            file.size = std::stoull(line.substr(0, first), &used);
            if (used != first)
                return std::nullopt;
            file.modified = std::stoll(line.substr(first + 1, second - first - 1), &used);
            if (used != second - first - 1)
                return std::nullopt;
        }
        catch (const std::exception&)
        {
            return std::nullopt;
        }
        file.name = line.substr(second + 1);
        marker.files.push_back(std::move(file));
    }
    return marker;
}

void RemoveMarker(const fs::path& metaDirectory)
{
    if (::unlink((metaDirectory / kStoreMarkerName).c_str()) == 0)
        SyncPath(metaDirectory, true);
}

// Writes the marker through a temporary file, flushed before it replaces the old one.
bool WriteMarker(const fs::path& metaDirectory, const Marker& marker)
{
    const fs::path path = metaDirectory / kStoreMarkerName;
    const fs::path staging = metaDirectory / (std::string(kStoreMarkerName) + ".tmp");
    const std::string text = MarkerText(marker);
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool good = SB::WriteAllToFd(fd, text.data(), text.size()) && ::fdatasync(fd) == 0;
    good = ::close(fd) == 0 && good;
    if (!good || ::rename(staging.c_str(), path.c_str()) != 0)
    {
        ::unlink(staging.c_str());
        RemoveMarker(metaDirectory);
        return false;
    }
    SyncPath(metaDirectory, true);
    return true;
}

// ---- the archive's close count ----------------------------------------------------------------

// The archive's entry kStoreMarkerName holds its close count. Restoring the archive puts the
// entry where the store's marker lives, and the marker written then replaces it; an earlier
// build, which reads no count, takes the entry for a marker it cannot read and ignores it.
constexpr const char* kStampHeader = "lumetra store archive stamp 1";

std::string StampText(uint64_t sequence)
{
    return std::string(kStampHeader) + "\nsequence " + std::to_string(sequence) + "\n";
}

std::optional<uint64_t> ParseStamp(const std::string& text)
{
    const std::string start = std::string(kStampHeader) + "\nsequence ";
    uint64_t sequence = 0;
    if (text.size() > 256 || text.compare(0, start.size(), start) != 0 || text.back() != '\n' ||
        !ParseUnsigned(text.substr(start.size(), text.size() - start.size() - 1), sequence))
        return std::nullopt;
    return sequence;
}

// The close count an archive carries; nothing when it carries none (an earlier build wrote it)
// or is not an archive.
std::optional<uint64_t> ReadArchiveStamp(const fs::path& archive)
{
    SB::ZipReader reader(SB::FileHandle(new SB::DiskFile(archive, SB::IFile::FILE_READ), archive), "");
    if (!reader.IsValid() || !reader.FileExists(kStoreMarkerName))
        return std::nullopt;
    SB::FileHandle entry = reader.OpenFile(kStoreMarkerName);
    const char* bytes = entry.Valid() ? entry.GetPointerConst() : nullptr;
    if (!bytes || entry.GetSize() > 256)
        return std::nullopt;
    return ParseStamp(std::string(bytes, entry.GetSize()));
}

// The count of a store restored into staging, read from the entry that the restore put where
// the marker goes; the entry is removed (the marker written later takes its place).
uint64_t TakeRestoredStamp(const fs::path& staging)
{
    std::string text;
    const fs::path path = staging / kStoreMarkerName;
    const std::optional<uint64_t> sequence =
        ReadSmallFile(path, text, 256) ? ParseStamp(text) : std::optional<uint64_t>();
    ::unlink(path.c_str());
    return sequence.value_or(0);
}

// Whether the closed store, as its files are now, holds exactly the archive's contents.
bool MatchesArchive(const fs::path& metaDirectory, const fs::path& archive)
{
    std::optional<Marker> marker = ReadMarker(metaDirectory);
    if (!marker || marker->archive.empty() || marker->state != Marker::State::Closed)
        return false;
    std::optional<Listing> files = ListStore(metaDirectory);
    return files && *files == marker->files && ArchiveFingerprint(archive) == marker->archive;
}

// After the store was opened (LevelDB's opening replaces its manifest and log by new, equal
// ones, and may go on compacting it): when it held the archive's contents before, the marker
// says that it did when it opened; otherwise that it may hold changes of its own. Either way the
// marker keeps naming the archive the store belongs to and its close count.
void RetakeMarker(const fs::path& metaDirectory, bool wasCurrent, const std::string& archiveFingerprint,
                  uint64_t sequence)
{
    std::optional<Listing> files = wasCurrent ? ListStore(metaDirectory) : std::nullopt;
    if (files && !archiveFingerprint.empty())
        WriteMarker(metaDirectory, {archiveFingerprint, Marker::State::Opened, sequence, *files});
    else
        WriteMarker(metaDirectory, {archiveFingerprint, Marker::State::Changed, sequence, {}});
}

// Whether the store, open in this process, still holds what the archive holds: it did when it
// opened, nothing was written to it since, and the archive is the same.
bool OpenStoreMatchesArchive(const DBAccessor& db, const fs::path& metaDirectory, const fs::path& archive)
{
    if (!db.IsOpen() || db.WasWritten())
        return false;
    std::optional<Marker> marker = ReadMarker(metaDirectory);
    return marker && marker->state == Marker::State::Opened && !marker->archive.empty() &&
           ArchiveFingerprint(archive) == marker->archive;
}

// The close count of the next archive of a store: one above the marker's and the present
// archive's.
uint64_t NextSequence(const fs::path& metaDirectory, const fs::path& archive)
{
    std::optional<Marker> marker = ReadMarker(metaDirectory);
    const uint64_t stored = std::max(marker ? marker->sequence : 0, ReadArchiveStamp(archive).value_or(0));
    return stored == std::numeric_limits<uint64_t>::max() ? stored : stored + 1;
}

// Moves path aside under a name that nothing has: path + suffix, else that + ".2", ".3" ...
// (nothing kept aside before is ever replaced). The name it took, or empty with the error.
fs::path MoveAside(const fs::path& path, const std::string& suffix, boost::system::error_code& error)
{
    const std::string base = path.string() + suffix;
    fs::path aside;
    for (int i = 1; i < 100000 && aside.empty(); ++i)
    {
        const fs::path candidate = i == 1 ? fs::path(base) : fs::path(base + "." + std::to_string(i));
        if (!Exists(candidate))
            aside = candidate;
    }
    if (aside.empty())
        error = boost::system::errc::make_error_code(boost::system::errc::file_exists);
    else
        fs::rename(path, aside, error);
    return error ? fs::path() : aside;
}

// Moves a store that does not open out of the way, keeping its files for inspection (beside
// any kept before).
bool SetAside(const fs::path& metaDirectory)
{
    boost::system::error_code error;
    const fs::path aside = MoveAside(metaDirectory, ".broken", error);
    if (error)
    {
        Print(PRINT_ERROR, "Can not move the damaged metadata store %s aside: %s", metaDirectory.string().c_str(),
              error.message().c_str());
        return false;
    }
    Print(PRINT_WARNING, "Damaged metadata store kept as %s.", aside.string().c_str());
    return true;
}

// Extracts a store archive into a staging directory, then moves it into place, so that an
// interrupted extraction never looks like a store; sequence receives the archive's close count
// (0: none).
bool RestoreFrom(SB::FileHandle archive, const fs::path& metaDirectory, const std::string& source, uint64_t& sequence)
{
    if (!archive.Valid())
        return false;
    SB::ZipReader reader(archive, "");
    if (!reader.IsValid())
    {
        Print(PRINT_WARNING, "Metadata archive %s is not valid.", source.c_str());
        return false;
    }
    fs::path staging = metaDirectory.string() + ".restoring";
    RemoveAll(staging);
    if (!reader.UnzipTo(staging) || !IsRegularFile(staging / "CURRENT"))
    {
        Print(PRINT_WARNING, "Metadata archive %s holds no store.", source.c_str());
        RemoveAll(staging);
        return false;
    }
    sequence = TakeRestoredStamp(staging);
    boost::system::error_code error;
    fs::rename(staging, metaDirectory, error);
    if (error)
    {
        RemoveAll(staging);
        return false;
    }
    return true;
}

// ---- progress ---------------------------------------------------------------------------------

thread_local StoreProgressScope* g_progressScope = nullptr;
// Where the archive's own progress starts in the whole, for the calling thread (a compaction
// before it takes the part before).
thread_local double g_archiveShareStart = 0.0;

void ReportProgress(double done)
{
    if (StoreProgressScope* scope = StoreProgressScope::Current())
        scope->Progress(g_archiveShareStart + (1.0 - g_archiveShareStart) * done);
}

// The bytes that the store's tables gained since before: what a compaction has written so far.
uint64_t NewTableBytes(const fs::path& metaDirectory, const Listing& before)
{
    std::optional<Listing> now = ListStore(metaDirectory);
    uint64_t bytes = 0;
    for (const StoreFile& file : now.value_or(Listing()))
    {
        auto old = std::lower_bound(before.begin(), before.end(), file,
                                    [](const StoreFile& a, const StoreFile& b) { return a.name < b.name; });
        const uint64_t had = old != before.end() && old->name == file.name ? old->size : 0;
        bytes += file.size > had ? file.size - had : 0;
    }
    return bytes;
}

// ---- writing the archive ----------------------------------------------------------------------

// Logs below this size are stored: compressing them saves next to nothing.
constexpr uint64_t kMinCompressedLog = uint64_t(64) << 10;
// Logs above this size (a large write not yet in a table) are stored too: LevelDB's logs of
// such writes hold values compressed already, and compressing them would cost more time than
// the bytes it saves.
constexpr uint64_t kMaxCompressedLog = uint64_t(64) << 20;
// Bytes read ahead of the writing, at most (besides the entry being written).
constexpr uint64_t kReadAheadBytes = uint64_t(256) << 20;
// The archive's bytes are handed to the disk in pieces of this size while it is written, so the
// final flush has little left to do.
constexpr uint64_t kWritebackPiece = uint64_t(32) << 20;

// One store file on its way into the archive.
struct PendingEntry
{
    fs::path path;
    std::string name;
    uint64_t size = 0; // from the listing; the bytes read decide (but see fd)
    bool compress = false;
    // An entry made in memory (the close count), written as these bytes instead of a file's.
    std::optional<std::string> bytes;
    // Filled by the reading thread: the file mapped into memory (its stored bytes when they are
    // not compressed) or the compressed bytes.
    const char* mapped = nullptr;
    size_t mappedSize = 0;
    std::string compressed;
    uint64_t plainSize = 0;
    uint64_t storedSize = 0; // kept after the bytes are released
    uint32_t crc = 0;
    unsigned method = SB::Zip::kMethodStored;
    bool ready = false;
    bool failed = false;

    const char* Stored() const { return method == SB::Zip::kMethodStored ? mapped : compressed.data(); }
    uint64_t StoredSize() const { return method == SB::Zip::kMethodStored ? plainSize : compressed.size(); }
    void Release()
    {
        if (mapped && mappedSize)
            ::munmap(const_cast<char*>(mapped), mappedSize);
        mapped = nullptr;
        mappedSize = 0;
        std::string().swap(compressed);
    }
};

// Files of at least this size have their CRC computed in pieces by several threads.
constexpr size_t kParallelCrcBytes = size_t(16) << 20;

// The zip CRC-32 of size bytes; large inputs in pieces on several threads, combined.
uint32_t Crc32(const char* data, size_t size)
{
    const auto crcOf = [](const char* bytes, size_t count) {
        return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes), count));
    };
    const size_t pieces = std::min<size_t>(8, std::max<size_t>(1, std::thread::hardware_concurrency()));
    if (size < kParallelCrcBytes || pieces < 2)
        return crcOf(data, size);
    const size_t piece = (size + pieces - 1) / pieces;
    std::vector<uint32_t> crcs(pieces, 0);
    std::vector<std::thread> threads;
    size_t started = 1;
    try
    {
        for (; started < pieces; ++started)
        {
            const size_t from = std::min(size, started * piece);
            const size_t count = std::min(size - from, piece);
            threads.emplace_back([&, started, from, count] { crcs[started] = crcOf(data + from, count); });
        }
    }
    catch (const std::system_error&)
    {
    }
    crcs[0] = crcOf(data, std::min(size, piece));
    for (std::thread& thread : threads)
        thread.join();
    // Pieces whose thread did not start are done here.
    for (size_t i = started; i < pieces; ++i)
    {
        const size_t from = std::min(size, i * piece);
        crcs[i] = crcOf(data + from, std::min(size - from, piece));
    }
    uLong crc = crcs[0];
    for (size_t i = 1; i < pieces; ++i)
    {
        const size_t from = std::min(size, i * piece);
        crc = crc32_combine(crc, crcs[i], z_off_t(std::min(size - from, piece)));
    }
    return uint32_t(crc);
}

// Maps a whole store file into memory, computes its CRC and, for a log, compresses it into one
// LZ4 block when that saves at least a tenth.
void PrepareEntry(PendingEntry& entry)
{
    static const char kEmpty = 0;
    if (entry.bytes)
    {
        entry.mapped = entry.bytes->empty() ? &kEmpty : entry.bytes->data();
        entry.plainSize = entry.bytes->size();
        entry.crc = Crc32(entry.mapped, entry.bytes->size());
        entry.method = SB::Zip::kMethodStored;
        return;
    }
    int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < 0)
    {
        if (fd >= 0)
            ::close(fd);
        entry.failed = true;
        return;
    }
    const size_t size = size_t(status.st_size);
    entry.mapped = &kEmpty;
    if (size > 0)
    {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED)
        {
            ::close(fd);
            entry.mapped = nullptr;
            entry.failed = true;
            return;
        }
        entry.mapped = static_cast<const char*>(map);
        entry.mappedSize = size;
    }
    ::close(fd);
    entry.plainSize = size;
    entry.crc = Crc32(entry.mapped, size);
    entry.method = SB::Zip::kMethodStored;
    // The reader decodes compressed entries of at most kMaxDecodedEntryBytes.
    if (entry.compress && size >= kMinCompressedLog && size <= kMaxCompressedLog && size < uint64_t(LZ4_MAX_INPUT_SIZE) &&
        size <= SB::ZipReader::kMaxDecodedEntryBytes)
    {
        try
        {
            std::string packed(size_t(LZ4_compressBound(int(size))), '\0');
            const int count = LZ4_compress_default(entry.mapped, packed.data(), int(size), int(packed.size()));
            if (count > 0 && uint64_t(count) < size - size / 10)
            {
                packed.resize(size_t(count));
                entry.compressed = std::move(packed);
                entry.method = SB::Zip::kMethodLZ4;
            }
        }
        catch (const std::bad_alloc&)
        {
            // Stored as it is.
        }
    }
}

// The archive file being written: plain POSIX writes, whose bytes are handed to the disk piece
// by piece as they come (so the flush at the end waits for little), and the share written
// reported as the progress of the archive.
class ArchiveOutFile final : public SB::IFile
{
public:
    ArchiveOutFile(const fs::path& path, uint64_t expected) : m_expected(std::max<uint64_t>(expected, 1))
    {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            m_error = errno;
    }
    ~ArchiveOutFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const boost::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_fd >= 0; }
    void Seek(size_t) const override {}
    size_t Tell() const override { return size_t(m_written); }
    size_t GetSize() const override { return size_t(m_written); }
    bool Read(char*, size_t, size_t* bytesRead) const override
    {
        if (bytesRead)
            *bytesRead = 0;
        return false;
    }
    bool Write(const char* data, size_t size) override
    {
        // In pieces, so a large entry shows its progress and goes to the disk as it is written.
        constexpr size_t kPiece = size_t(8) << 20;
        while (size > 0)
        {
            const size_t count = std::min(size, kPiece);
            if (m_fd < 0)
                return false;
            errno = 0;
            if (!SB::WriteAllToFd(m_fd, data, count))
            {
                // A write that took nothing without an error is a full disk as well.
                m_error = errno ? errno : ENOSPC;
                return false;
            }
            data += count;
            size -= count;
            m_written += count;
            if (m_written - m_handedOver >= kWritebackPiece)
            {
                ::sync_file_range(m_fd, off_t(m_handedOver), off_t(m_written - m_handedOver), SYNC_FILE_RANGE_WRITE);
                m_handedOver = m_written;
            }
            // Writing takes the progress to 90 %; the flush to the disk is the rest.
            ReportProgress(0.9 * double(std::min(m_written, m_expected)) / double(m_expected));
        }
        return true;
    }
    // Flushes the whole file to the disk and closes it.
    bool SyncAndClose()
    {
        if (m_fd < 0)
            return false;
        bool good = ::fdatasync(m_fd) == 0;
        if (!good)
            m_error = errno;
        if (::close(m_fd) != 0 && good)
        {
            m_error = errno;
            good = false;
        }
        m_fd = -1;
        return good;
    }
    // Why the last write, the opening or the flush failed, in words ("the disk is full (ENOSPC)").
    std::string Error() const { return SB::DescribeWriteError(m_error); }

private:
    int m_fd = -1;
    int m_error = 0;
    uint64_t m_written = 0;
    uint64_t m_handedOver = 0;
    uint64_t m_expected;
};

bool IsTableFile(const std::string& name)
{
    auto endsWith = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return endsWith(".ldb") || endsWith(".sst");
}

// Writes entries into writer in their order, while up to `threads` threads read (and compress)
// the next ones; false when a file could not be read or an entry not written.
bool WriteEntries(SB::ZipWriter& writer, const ArchiveOutFile& out, std::vector<PendingEntry>& entries,
                  std::string& failure)
{
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    uint64_t aheadBytes = 0;
    bool stop = false;
    const unsigned threads =
        unsigned(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::min<size_t>(8, entries.size())));
    auto reader = [&] {
        std::unique_lock lock(mutex);
        for (;;)
        {
            // Always the entry to be written next; others while the bytes held ahead allow.
            changed.wait(lock, [&] {
                return stop || next >= entries.size() || next == written ||
                       aheadBytes + entries[next].size <= kReadAheadBytes;
            });
            if (stop || next >= entries.size())
                return;
            PendingEntry& entry = entries[next++];
            aheadBytes += entry.size;
            lock.unlock();
            PrepareEntry(entry);
            lock.lock();
            entry.ready = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    bool good = true;
    try
    {
        for (unsigned i = 0; i < threads; ++i)
            pool.emplace_back(reader);
    }
    catch (const std::system_error&)
    {
        // Fewer threads: the ones started do the work.
    }
    if (pool.empty())
    {
        failure = "no thread could be started to read the store";
        return false;
    }
    for (PendingEntry& entry : entries)
    {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entry.ready; });
        }
        if (entry.failed)
        {
            failure = "the store file " + entry.name + " can not be read";
            good = false;
            break;
        }
        entry.storedSize = entry.StoredSize();
        const bool added =
            writer.AddPrepared(entry.name, entry.method, entry.crc, entry.plainSize, entry.Stored(), entry.storedSize);
        entry.Release();
        if (!added)
        {
            failure = "the entry " + entry.name + " can not be written: " + out.Error();
            good = false;
            break;
        }
        std::lock_guard lock(mutex);
        aheadBytes -= entry.size;
        ++written;
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& thread : pool)
        thread.join();
    for (PendingEntry& entry : entries)
        entry.Release();
    return good;
}

// Checks the written archive from the disk: it reads as an archive holding every entry; each
// compressed entry decodes (its CRC checked) to its size, and each stored entry's bytes, where
// the layout puts them, have its CRC (computed on several threads).
bool ArchiveReadsBack(const fs::path& archive, const std::vector<PendingEntry>& entries)
{
    SB::FileHandle file(new SB::DiskFile(archive, SB::IFile::FILE_READ), archive);
    SB::ZipReader reader(file, "");
    if (!reader.IsValid())
        return false;
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size <= 0)
    {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const size_t size = size_t(status.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return false;
    const char* bytes = static_cast<const char*>(map);
    bool good = true;
    uint64_t offset = 0;
    for (size_t i = 0; i < entries.size() && good; ++i)
    {
        const PendingEntry& entry = entries[i];
        // The local header (30 bytes), the name, the ZIP64 field (20 bytes), the stored bytes.
        const uint64_t data = offset + 30 + entry.name.size() + 20;
        // Entries are added in order and no two share a name: entry i has id i.
        uint64_t decoded = 0;
        good = reader.FileExists(entry.name) && data <= size && entry.storedSize <= size - data;
        if (good && entry.method == SB::Zip::kMethodStored)
            good = Crc32(bytes + data, size_t(entry.storedSize)) == entry.crc;
        else if (good)
            good = reader.CheckFileById(int(i), &decoded) && decoded == entry.plainSize;
        offset = data + entry.storedSize;
    }
    ::munmap(map, size);
    return good;
}
} // namespace

bool InitProjectStore(DBAccessor& db)
{
    if (!db.IsOpen())
        return false;
    std::string value;
    if (!db.Get("::dirs::default", value) && !db.Put("::dirs::default", EncodeSerialisedString("default")))
        return false;
    db.LoadCurrentExperiment();
    // A current experiment that no longer exists falls back to "default".
    if (!db.Get(("::dirs::" + db.GetCurrentExperiment()).c_str(), value))
        db.SetCurrentExperiment("default");
    // A trace import that the program's end or a full disk stopped leaves the trace before it.
    TraceStore::FinishInterruptedReplacements(db);
    return true;
}

namespace
{
// Between a store and an archive beside it that is not the one the store was last written into
// or restored from (a copy of the project that went on elsewhere put in place, or a snapshot's
// or a sync tool's older copy put back): the archive replaces the store only when the store
// holds nothing since its last archive and the archive's close count is above that archive's;
// otherwise the store stays and the archive is set aside. Either choice is a warning; nothing is
// deleted. True when db is open on the store restored from the archive.
bool ChooseBetweenStoreAndArchive(DBAccessor& db, const fs::path& metaDirectory, const fs::path& vxm,
                                  const Marker& marker, const std::string& fingerprint)
{
    const std::string store = metaDirectory.string();
    const std::optional<Listing> files = ListStore(metaDirectory);
    const bool unchanged = marker.state == Marker::State::Closed && files && *files == marker.files;
    const std::optional<uint64_t> stamp = ReadArchiveStamp(vxm);
    if (unchanged && stamp && *stamp > marker.sequence)
    {
        boost::system::error_code moved;
        const fs::path aside = MoveAside(metaDirectory, ".older", moved);
        if (!moved)
        {
            uint64_t sequence = 0;
            std::string error;
            if (RestoreFrom(SB::FileHandle(new SB::DiskFile(vxm, SB::IFile::FILE_READ), vxm), metaDirectory,
                            vxm.string(), sequence) &&
                db.Open(store, false, false, &error))
            {
                Print(PRINT_WARNING,
                      "Metadata store %s is older than the archive %s beside it (close %llu against the store's last, "
                      "%llu): the store is restored from the archive, and the older store is kept as %s.",
                      store.c_str(), vxm.string().c_str(), (unsigned long long)*stamp,
                      (unsigned long long)marker.sequence, aside.string().c_str());
                RetakeMarker(metaDirectory, true, fingerprint, sequence);
                return true;
            }
            // The archive does not restore: the store it would have replaced stays.
            db.Close();
            RemoveAll(metaDirectory);
            fs::rename(aside, metaDirectory, moved);
        }
        Print(PRINT_WARNING, "The newer metadata archive %s does not restore (%s): the store %s is kept.",
              vxm.string().c_str(), moved ? moved.message().c_str() : "its store does not open", store.c_str());
    }
    const std::string why =
        !unchanged ? std::string("the store holds changes made after its last archive")
        : !stamp   ? std::string("the archive carries no close count: an earlier version wrote it")
        : *stamp > marker.sequence
            ? std::string("it does not restore")
            : "the archive is of close " + std::to_string(*stamp) + ", the store's last archive of close " +
                  std::to_string(marker.sequence);
    boost::system::error_code moved;
    const fs::path aside = MoveAside(vxm, ".older", moved);
    if (moved)
        Print(PRINT_WARNING,
              "Metadata archive %s is not the store's own and not newer (%s): the store %s is kept; the archive "
              "could not be set aside (%s), and the next close keeps it as the .bak.",
              vxm.string().c_str(), why.c_str(), store.c_str(), moved.message().c_str());
    else
        Print(PRINT_WARNING,
              "Metadata archive %s is not the store's own and not newer (%s): the store %s is kept, and the archive "
              "is set aside as %s.",
              vxm.string().c_str(), why.c_str(), store.c_str(), aside.string().c_str());
    return false;
}
} // namespace

bool OpenProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name,
                      const EmbeddedArchiveSource& embedded)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const fs::path vxm = directory / (name + ".vxm");
    const std::string path = metaDirectory.string();
    std::string error;

    if (Exists(metaDirectory))
    {
        // A store that a process holds is theirs: it is neither opened nor replaced.
        bool here = false;
        if (IsStoreInUse(path, &here))
        {
            Print(PRINT_ERROR,
                  here ? "The metadata store %s is open in this process already; it is not opened a second time."
                       : "The metadata store %s is in use by another process (the project is open there); it is not "
                         "opened here.",
                  path.c_str());
            bool opened = false;
            VXASSERT(opened, "Can not open DB in %s", path.c_str());
            return false;
        }
        std::optional<Marker> marker = ReadMarker(metaDirectory);
        if (marker && marker->state == Marker::State::Archiving)
        {
            // An archive put in place just before the program stopped: the store's own when it
            // carries the count the marker announced and the store is as listed then.
            const std::optional<Listing> files = ListStore(metaDirectory);
            const std::string fingerprint = ArchiveFingerprint(vxm);
            if (files && *files == marker->files && !fingerprint.empty() &&
                ReadArchiveStamp(vxm) == std::optional<uint64_t>(marker->sequence) &&
                WriteMarker(metaDirectory, {fingerprint, Marker::State::Closed, marker->sequence, marker->files}))
                marker = ReadMarker(metaDirectory);
            else
                marker->state = Marker::State::Changed;
        }
        if (marker && IsRegularFile(vxm))
        {
            const std::string fingerprint = ArchiveFingerprint(vxm);
            if (!fingerprint.empty() && fingerprint != marker->archive &&
                ChooseBetweenStoreAndArchive(db, metaDirectory, vxm, *marker, fingerprint))
                return InitProjectStore(db);
        }
        // Whether the store holds the archive's contents is decided before LevelDB's opening
        // replaces its manifest and log.
        marker = ReadMarker(metaDirectory);
        const bool current = MatchesArchive(metaDirectory, vxm);
        if (db.Open(path, false, false, &error))
        {
            if (current)
                RetakeMarker(metaDirectory, true, ArchiveFingerprint(vxm), marker->sequence);
            else if (marker)
                RetakeMarker(metaDirectory, false, marker->archive, marker->sequence);
            else // a store of an earlier version, which wrote no marker: the archive beside it is its own
                RetakeMarker(metaDirectory, false, ArchiveFingerprint(vxm), ReadArchiveStamp(vxm).value_or(0));
            return InitProjectStore(db);
        }
        // A store that another process took meanwhile is theirs: never replace it.
        bool free = !IsStoreInUse(path) && SetAside(metaDirectory);
        VXASSERT(free, "Can not open DB in %s", path.c_str());
        if (!free)
            return false;
        Print(PRINT_WARNING, "Metadata store %s does not open (%s); restoring it.", path.c_str(), error.c_str());
    }

    uint64_t sequence = 0;
    auto tryRestore = [&](SB::FileHandle archive, const std::string& source) {
        if (!RestoreFrom(archive, metaDirectory, source, sequence))
            return false;
        if (db.Open(path, false, false, &error))
            return true;
        Print(PRINT_WARNING, "Store restored from %s does not open: %s", source.c_str(), error.c_str());
        RemoveAll(metaDirectory);
        return false;
    };
    for (const char* extension : {".vxm", ".bak"})
    {
        fs::path archive = directory / (name + extension);
        if (IsRegularFile(archive) &&
            tryRestore(SB::FileHandle(new SB::DiskFile(archive, SB::IFile::FILE_READ), archive), archive.string()))
        {
            // Restored from the .vxm, the store holds what it holds; from the .bak, the next
            // close writes the .vxm again.
            const bool fromVxm = archive == vxm;
            RetakeMarker(metaDirectory, fromVxm, fromVxm ? ArchiveFingerprint(vxm) : std::string(), sequence);
            return InitProjectStore(db);
        }
    }
    SB::FileHandle embeddedArchive;
    if (embedded && embedded(embeddedArchive) && tryRestore(embeddedArchive, "the block file"))
    {
        RetakeMarker(metaDirectory, false, std::string(), sequence);
        return InitProjectStore(db);
    }

    bool restored = false;
    VXASSERT(restored, "No valid .vxm or .bak files found to initialize project database.");
    bool opened = db.Open(path, true, false, &error);
    VXASSERT(opened, "Can not open DB in %s", path.c_str());
    if (!opened)
    {
        Print(PRINT_ERROR, "%s", error.c_str());
        return false;
    }
    RetakeMarker(metaDirectory, false, std::string(), 0);
    return InitProjectStore(db);
}

bool CreateProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name)
{
    const std::string path = GetMetaDirectory(directory, name).string();
    std::string error;
    bool opened = db.Open(path, true, true, &error);
    VXASSERT(opened, "Can not init DB in %s", path.c_str());
    if (!opened)
    {
        Print(PRINT_ERROR, "%s", error.c_str());
        return false;
    }
    return InitProjectStore(db);
}

namespace
{
bool RefuseArchive(const std::string& why)
{
    if (StoreProgressScope* scope = StoreProgressScope::Current())
        scope->Fail(why);
    return false;
}

bool ArchiveFailed(const fs::path& archive, const fs::path& staging, const std::string& what)
{
    Print(PRINT_ERROR, "Can not write the metadata archive %s: %s", archive.string().c_str(), what.c_str());
    boost::system::error_code error;
    fs::remove(staging, error);
    return RefuseArchive(what);
}

// Writes the entries into staging (replacing any file there), flushes it to the disk and reads
// it back; false with the reason otherwise.
bool WriteStaging(const fs::path& staging, std::vector<PendingEntry>& entries, std::string& failure)
{
    std::sort(entries.begin(), entries.end(), [](const PendingEntry& a, const PendingEntry& b) { return a.name < b.name; });
    uint64_t totalBytes = 0;
    for (const PendingEntry& entry : entries)
        totalBytes += entry.size;
    ReportProgress(0.0);
    boost::system::error_code error;
    fs::remove(staging, error);
    {
        // Room for the records around the entries, so the progress ends near 90 % at the end.
        auto* outFile = new ArchiveOutFile(staging, totalBytes + 128 * entries.size());
        SB::FileHandle out(outFile, staging);
        if (!out.Valid())
        {
            failure = "the file does not open: " + outFile->Error();
            return false;
        }
        SB::ZipWriter writer(out, "");
        if (!WriteEntries(writer, *outFile, entries, failure))
            return false;
        if (!writer.Finish())
        {
            failure = "the archive can not be completed: " + outFile->Error();
            return false;
        }
        if (!outFile->SyncAndClose())
        {
            failure = "it can not be flushed to disk: " + outFile->Error();
            return false;
        }
    }
    ReportProgress(0.95);
    if (!ArchiveReadsBack(staging, entries))
    {
        failure = "it does not read back";
        return false;
    }
    return true;
}

// Puts the written staging archive in place of name.vxm (the previous one kept as name.bak),
// then lets the marker say that the store, as listing gives it, holds the archive of that close
// count.
bool CommitStaging(const fs::path& directory, const std::string& name, const Listing& listing, uint64_t sequence)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const fs::path archive = directory / (name + ".vxm");
    const fs::path backup = directory / (name + ".bak");
    const fs::path staging = directory / (name + ".vxm.tmp");
    // name.vxm is replaced in one rename, so it is always either the old or the new archive.
    std::string kept;
    if (IsRegularFile(archive) && !KeepCopy(archive, backup, kept))
        return ArchiveFailed(archive, staging, "the previous archive can not be kept as .bak: " + kept);
    boost::system::error_code error;
    fs::rename(staging, archive, error);
    if (error)
        return ArchiveFailed(archive, staging, SB::DescribeWriteFailure(error.message()));
    SyncPath(directory, true);
    // Only now that the archive is on disk may the marker say that it holds the store.
    const std::string fingerprint = ArchiveFingerprint(archive);
    if (fingerprint.empty() || !WriteMarker(metaDirectory, {fingerprint, Marker::State::Closed, sequence, listing}))
        RemoveMarker(metaDirectory);
    ReportProgress(1.0);
    return true;
}

} // namespace

bool ArchiveProjectStore(const fs::path& directory, const std::string& name)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const fs::path archive = directory / (name + ".vxm");
    const fs::path staging = directory / (name + ".vxm.tmp");
    if (!IsRegularFile(metaDirectory / "CURRENT"))
    {
        Print(PRINT_ERROR, "There is no metadata store in %s to archive.", metaDirectory.string().c_str());
        return RefuseArchive("there is no metadata store in " + metaDirectory.string());
    }
    if (IsStoreInUse(metaDirectory.string()))
    {
        Print(PRINT_ERROR, "Metadata store %s is open; it is not archived.", metaDirectory.string().c_str());
        return RefuseArchive("the metadata store " + metaDirectory.string() + " is open");
    }
    std::optional<Listing> listing = ListStore(metaDirectory);
    if (!listing)
        return ArchiveFailed(archive, staging, "the store can not be read");
    // The archive holds the contents and LevelDB's text logs, never the lock or the marker.
    std::vector<PendingEntry> entries;
    auto add = [&](const std::string& file, uint64_t size) {
        PendingEntry entry;
        entry.path = metaDirectory / file;
        entry.name = file;
        entry.size = size;
        entry.compress = !IsTableFile(file);
        entries.push_back(std::move(entry));
    };
    for (const StoreFile& file : *listing)
        add(file.name, file.size);
    for (const char* log : {"LOG", "LOG.old"})
    {
        struct stat status{};
        if (::stat((metaDirectory / log).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            add(log, uint64_t(status.st_size));
    }
    // The archive's close count, one above the one before. Until the archive is in place the
    // marker says that it is being written from the store's files as listed, so that an archive
    // put in place just before the program stopped is still known as the store's own.
    const uint64_t sequence = NextSequence(metaDirectory, archive);
    const std::optional<Marker> before = ReadMarker(metaDirectory);
    WriteMarker(metaDirectory, {before ? before->archive : ArchiveFingerprint(archive), Marker::State::Archiving,
                                sequence, *listing});
    PendingEntry stamp;
    stamp.name = kStoreMarkerName;
    stamp.bytes = StampText(sequence);
    stamp.size = stamp.bytes->size();
    entries.push_back(std::move(stamp));
    std::string failure;
    if (!WriteStaging(staging, entries, failure))
        return ArchiveFailed(archive, staging, failure);
    return CommitStaging(directory, name, *listing, sequence);
}

bool IsProjectArchiveCurrent(const fs::path& directory, const std::string& name, const DBAccessor* open)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const fs::path archive = directory / (name + ".vxm");
    if (open && open->IsOpen())
        return OpenStoreMatchesArchive(*open, metaDirectory, archive);
    return MatchesArchive(metaDirectory, archive);
}

bool CloseProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name)
{
    // The work left in the background (the removal of a replaced trace) ends first, so that the
    // archive holds none of what it removes.
    db.WaitForBackgroundWork();
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const fs::path archive = directory / (name + ".vxm");
    if (OpenStoreMatchesArchive(db, metaDirectory, archive))
    {
        // Nothing was written: the archive stays. The files are listed once LevelDB closed them
        // (a compaction it did meanwhile changed them, not what they hold), so that the next
        // opening finds the store as the marker says.
        const uint64_t sequence = ReadMarker(metaDirectory).value_or(Marker{}).sequence;
        db.Close();
        std::optional<Listing> files = ListStore(metaDirectory);
        const std::string fingerprint = ArchiveFingerprint(archive);
        if (!files || fingerprint.empty() ||
            !WriteMarker(metaDirectory, {fingerprint, Marker::State::Closed, sequence, *files}))
        {
            RemoveMarker(metaDirectory);
            return ArchiveProjectStore(directory, name);
        }
        ReportProgress(1.0);
        return true;
    }
    if (!db.IsOpen())
    {
        if (MatchesArchive(metaDirectory, archive))
        {
            ReportProgress(1.0);
            return true;
        }
        return ArchiveProjectStore(directory, name);
    }

    // The store changed: its log becomes a sorted table first (which the archive then holds as
    // it is), then the closed store is archived. The flush's progress is the bytes of its new
    // table against the log's, watched by a thread of its own; it takes the first part of the
    // whole.
    constexpr double kCompactionShare = 0.3;
    ReportProgress(0.0);
    const std::optional<Listing> before = ListStore(metaDirectory);
    uint64_t logBytes = 0;
    for (const StoreFile& file : before.value_or(Listing()))
        if (!IsTableFile(file.name))
            logBytes += file.size;
    StoreProgressScope* scope = StoreProgressScope::Current();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::thread> watcher;
    if (scope && before && logBytes > 0)
    {
        try
        {
            watcher.emplace([&] {
                std::unique_lock lock(mutex);
                while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
                    scope->Progress(kCompactionShare *
                                    std::min(1.0, double(NewTableBytes(metaDirectory, *before)) / double(logBytes)));
            });
        }
        catch (const std::system_error&)
        {
            // No progress while it flushes.
        }
    }
    const bool compacted = db.CompactForArchive();
    {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
    if (watcher)
        watcher->join();
    db.Close();
    g_archiveShareStart = compacted ? kCompactionShare : 0.0;
    const bool archived = ArchiveProjectStore(directory, name);
    g_archiveShareStart = 0.0;
    return archived;
}

StoreProgressScope::StoreProgressScope(Report report) : m_report(std::move(report)), m_previous(g_progressScope)
{
    g_progressScope = this;
}

StoreProgressScope::~StoreProgressScope() { g_progressScope = m_previous; }

StoreProgressScope* StoreProgressScope::Current() { return g_progressScope; }

void StoreProgressScope::Progress(double done)
{
    // At most a hundred reports per piece of work, and every report that moves to its end.
    const int step = int(std::clamp(done, 0.0, 1.0) * 100.0);
    if (step == m_lastStep && done < 1.0)
        return;
    if (step < m_lastStep)
        m_lastStep = -1;
    m_lastStep = step;
    if (m_report)
        m_report(std::clamp(done, 0.0, 1.0));
}

void StoreProgressScope::Fail(const std::string& why)
{
    if (m_failure.empty())
        m_failure = why;
}
} // namespace ProjectIO
