#include "projectfileio/projectimplstandard.h"

#include <cinttypes>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/voxels/rasterdetail.h"
#include "logging.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "projectfileio/blockcompression.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "taskmanager/taskmanager.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
// An embedded metadata archive larger than this is not read into memory.
constexpr uint64_t kMaxEmbeddedArchiveBytes = uint64_t(1) << 31;


// The flush queue also syncs the file whenever this much has been written since its last sync,
// so that the device's cache empties while the file grows and the sync that completes the file
// waits only for the last few records.
constexpr uint64_t kSyncEvery = uint64_t(32) << 20;

bool SyncData(int fd)
{
    return ::fdatasync(fd) == 0;
}

// The buffers that compressed payloads are read into, shared by every reading thread of the
// process: a read borrows one and gives it back. A buffer outlives the thread that grew it, so
// a project's read queue (a thread of its own) finds its memory already mapped.
class ScratchBuffer
{
public:
    ScratchBuffer()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        if (!Free().empty())
        {
            m_bytes = std::move(Free().back());
            Free().pop_back();
        }
    }
    ~ScratchBuffer()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        if (Free().size() < kKept)
            Free().push_back(std::move(m_bytes));
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    BlockFile::PayloadBuffer& Bytes() { return m_bytes; }

private:
    static constexpr size_t kKept = 2;
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<BlockFile::PayloadBuffer>& Free()
    {
        static std::vector<BlockFile::PayloadBuffer>* free = new std::vector<BlockFile::PayloadBuffer>();
        return *free;
    }
    BlockFile::PayloadBuffer m_bytes;
};

// Whether the damage of this file (by path, size and modification time) is to be told: the first
// time in this process that it is logged. A program opens one project more than once (to check
// it, then to show it); the damage it reports is the same each time.
bool FirstReportOfDamage(const std::string& path, int fd)
{
    // Without a log (a quiet look at the file) nothing is told, and nothing counts as told.
    if (!LoggingFunc)
        return false;
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return true;
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::string key = path + '\n' + std::to_string(status.st_size) + '\n' +
                            std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec);
    std::lock_guard<std::mutex> lock(mutex);
    return told.insert(key).second;
}
} // namespace

void StoreCreationTime(DBAccessor& db)
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
    db.Put<std::string>("creationTimestamp", text);
}

ProjectImplStandard::ProjectImplStandard() = default;

ProjectImplStandard::~ProjectImplStandard()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_closing = true;
    }
    Terminate();
    CloseFiles();
}

// ---- files ------------------------------------------------------------------------------------

bool ProjectImplStandard::CreateFiles(const fs::path& directory, const std::string& name)
{
    m_directory = directory;
    m_projectName = name;
    m_created = true;
    const fs::path path = GetPathToVxgFile();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
    {
        Print(PRINT_ERROR, "Can not create the block file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!CreateProjectStore(m_db, directory, name))
        return false;
    m_db.Put<std::string>("projectName", name);
    return true;
}

bool ProjectImplStandard::OpenFiles(const fs::path& directory, const std::string& name)
{
    m_directory = directory;
    m_projectName = name;
    const fs::path path = GetPathToVxgFile();
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_readOnly = m_fd >= 0;
        if (m_readOnly)
            Print(PRINT_WARNING, "The block file %s is opened read-only.", path.c_str());
    }
    if (m_fd < 0)
    {
        Print(PRINT_ERROR, "Can not open the block file %s: %s", path.c_str(), std::strerror(errno));
        m_status = PS_INVALID;
        return false;
    }
    CreateIndex();

    // The archive a complete file carries is the store's last resort.
    auto embedded = [this](SB::FileHandle& archive)
    {
        uint64_t offset = 0, size = 0;
        {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            if (!m_complete || !(m_flags & HAS_EMBEDDED_VXM) || m_tail.vxmBytes == 0)
                return false;
            offset = m_tail.vxmOffset;
            size = m_tail.vxmBytes;
        }
        if (size > kMaxEmbeddedArchiveBytes)
        {
            Print(PRINT_WARNING, "The metadata archive in the block file is too large to restore from.");
            return false;
        }
        auto* file = new SB::MemoryFile(nullptr, size_t(size));
        SB::FileHandle handle(file, GetPathToVxgFile());
        if (!file->Valid() || !BlockFile::ReadAt(m_fd, file->GetPointer(), size_t(size), offset))
            return false;
        archive = handle;
        return true;
    };
    bool here = false;
    if (!OpenProjectStore(m_db, directory, name, embedded) &&
        IsStoreInUse(GetMetaDirectory(directory, name).string(), &here))
    {
        // The project is open elsewhere: its annotations are that process's to change, and what
        // this one would show of them is nothing at all.
        Print(PRINT_ERROR, "The project %s is open in %s; it is not opened here.", path.c_str(),
              here ? "this process already" : "another process");
        m_status = PS_INVALID;
        return false;
    }
    return true;
}

bool ProjectImplStandard::CreateIndex()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return LoadContentsLocked();
}

bool ProjectImplStandard::LoadContentsLocked()
{
    if (m_fd < 0)
        return false;
    BlockFile::Contents contents;
    std::string reason;
    const BlockFile::ReadResult result = BlockFile::ReadContents(m_fd, contents, reason);
    const std::string path = GetPathToVxgFile().string();
    std::string refused;
    m_index.Clear();
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingWrites.clear();
        m_failedReads.clear();
    }
    m_appliedSequence.clear();
    m_cache.Clear();
    m_complete = false;
    m_dirty = false;
    m_hasHash = false;
    m_completeEnd = 0;
    m_damage.clear();
    m_lost.clear();
    switch (result)
    {
    case BlockFile::ReadResult::Complete:
        break;
    case BlockFile::ReadResult::Unfinished:
        // A file cut short opens, read-only, with the blocks its records still hold.
        if (LoadRecoveredLocked(path, reason, refused))
            return true;
        if (!refused.empty())
            break;
        // The geometry is known; no block is served until the file is complete again.
        m_header = contents.header;
        m_flags = contents.flags;
        Print(PRINT_WARNING, "Project file %s is unfinished (%s): its conversion was interrupted.",
              path.c_str(), reason.c_str());
        m_status = PS_CONVERSION_WAS_INTERRUPTED;
        return false;
    case BlockFile::ReadResult::NewerFormat:
        Print(PRINT_WARNING, "Project file %s was created by a newer version.", path.c_str());
        m_status = PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA;
        return false;
    case BlockFile::ReadResult::Invalid:
        // A damaged tail or index: the records it indexed may still be whole.
        if (LoadRecoveredLocked(path, reason, refused))
            return true;
        break;
    }
    if (result != BlockFile::ReadResult::Complete)
    {
        VXASSERT(false, "Project file %s is invalid: %s", path.c_str(), (refused.empty() ? reason : refused).c_str());
        m_status = PS_INVALID;
        return false;
    }

    m_header = contents.header;
    m_flags = contents.flags;
    m_tail = contents.tail;
    m_signature = contents.signature;
    m_scrambler = BlockFile::Scrambler::ForFile(m_flags, m_signature ? &*m_signature : nullptr);
    const uint64_t nodes = m_tail.nodesPerFrame;
    if (!m_index.Reserve(8, int(contents.entries.size() / nodes), m_header.pyramidHeight))
    {
        m_status = PS_INVALID;
        return false;
    }
    for (size_t i = 0; i < contents.entries.size(); ++i)
        m_index.Set(i, contents.entries[i]);
    m_cursor = contents.fileSize;
    m_complete = true;
    m_completeEnd = contents.fileSize;
    m_completeHeader = m_header;
    m_completeFlags = m_flags;
    m_hasHash = (m_flags & HAS_FULL_HASH) != 0;
    m_status = PS_VALID;
    return true;
}

bool ProjectImplStandard::LoadRecoveredLocked(const std::string& path, const std::string& why,
                                              std::string& refused)
{
    BlockFile::Recovery recovery = BlockFile::Recover(m_fd);
    if (recovery.kind == BlockFile::Recovery::Kind::Unreadable)
        refused = recovery.damage;
    if (recovery.kind != BlockFile::Recovery::Kind::Damaged)
        return false;
    const uint64_t nodes = NodesPerFrame(8, recovery.header.pyramidHeight);
    if (nodes == 0 || !m_index.Reserve(8, int(recovery.entries.size() / nodes), recovery.header.pyramidHeight))
    {
        m_index.Clear();
        return false;
    }
    for (size_t i = 0; i < recovery.entries.size(); ++i)
        m_index.Set(i, recovery.entries[i]);
    m_header = recovery.header;
    m_flags = recovery.flags;
    m_tail = BlockFile::Tail{};
    m_signature.reset();
    m_scrambler = BlockFile::Scrambler{};
    m_lost = std::move(recovery.lost);
    {
        // A lost block is not asked for again: it exists no more than one that failed to read.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (size_t i = 0; i < m_lost.size(); ++i)
            if (m_lost[i])
                m_failedReads.insert(i);
    }
    // Nothing is ever written into a damaged file: no block, no index over what is left.
    m_readOnly = true;
    struct stat status;
    m_cursor = ::fstat(m_fd, &status) == 0 ? uint64_t(status.st_size) : 0;
    const uint64_t blocks = recovery.recovered + recovery.lostBlocks;
    m_damage = (recovery.damage.empty() ? why : recovery.damage) + "; " + std::to_string(recovery.recovered) +
               (recovery.fromIndex ? " of its " + std::to_string(blocks) + " block records"
                                   : " block records") +
               " can be read" +
               (recovery.lostBlocks == 0 ? std::string()
                                         : recovery.fromIndex ? ", " + std::to_string(recovery.lostBlocks) + " are lost"
                                                              : ", the others are lost");
    if (FirstReportOfDamage(path, m_fd))
        Print(PRINT_ERROR, "Project file %s is damaged: %s. It is opened read-only.", path.c_str(), m_damage.c_str());
    else
        Print(PRINT_INFO, "Project file %s is damaged (told before); it is opened read-only.", path.c_str());
    m_status = PS_VALID;
    return true;
}

std::string ProjectImplStandard::GetDamage() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_damage;
}

void ProjectImplStandard::CloseFiles()
{
    const ProjectStatus status = m_status.load();
    if (m_fd >= 0)
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // An index is written only over a file whose blocks this project knows: never over an
        // unfinished, foreign or newer file.
        const bool indexed = status == PS_CONVERTING || status == PS_CONVERSION_DONE || status == PS_VALID;
        if (indexed && !m_readOnly && (m_dirty || !m_complete))
            WriteIndexLocked();
        ::close(m_fd);
        m_fd = -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingWrites.clear();
    }
    m_cache.Clear();
    if (m_db.IsOpen())
    {
        if (status != PS_INVALID)
            CloseProjectStore(m_db, m_directory, m_projectName);
        else
            m_db.Close();
    }
}

bool ProjectImplStandard::WriteIndexLocked()
{
    if (m_fd < 0 || m_readOnly)
        return false;
    if (m_writeFailed)
    {
        RestoreCompleteStateLocked();
        return false;
    }
    const uint64_t nodes = m_index.GetNodesPerFrame();
    if (nodes == 0)
        return false;
    // Frames: those of the header, or more when later frames hold records.
    uint64_t frames = uint64_t(std::max(m_header.frames, 0));
    for (uint64_t i = m_index.Size(); i-- > frames * nodes;)
        if (m_index.Get(i).offset != 0)
        {
            frames = i / nodes + 1;
            break;
        }
    std::vector<IndexEntry> entries(frames * nodes);
    for (uint64_t i = 0; i < entries.size() && i < m_index.Size(); ++i)
        entries[i] = m_index.Get(i);

    BlockFile::Tail tail = m_tail;
    tail.header = m_header;
    tail.nodesPerFrame = uint32_t(nodes);
    tail.hash = BlockFile::ComputeProjectHash(m_header, tail.uuid, tail.nodesPerFrame, entries);
    m_flags |= HAS_FULL_HASH;
    const std::vector<uint8_t> headers = BlockFile::EncodeHeaders(m_flags, m_header);
    const std::vector<uint8_t> bytes = BlockFile::EncodeIndexAndTail(m_cursor, entries, tail);

    // The records reach the disk before the index that makes them part of the file.
    bool written = SyncFile() && BlockFile::WriteAt(m_fd, headers.data(), headers.size(), 0) &&
                   BlockFile::WriteAt(m_fd, bytes.data(), bytes.size(), m_cursor) && SyncFile();
    if (!written)
    {
        Print(PRINT_ERROR, "Can not write the index of %s: %s", GetPathToVxgFile().c_str(),
              std::strerror(errno));
        m_writeFailed = true;
        RestoreCompleteStateLocked();
        return false;
    }
    m_cursor += bytes.size();
    m_tail = tail;
    m_tail.indexOffset = m_cursor - bytes.size();
    m_hasHash = true;
    m_dirty = false;
    m_complete = true;
    m_completeEnd = m_cursor;
    m_completeHeader = m_header;
    m_completeFlags = m_flags;
    return true;
}

void ProjectImplStandard::RestoreCompleteStateLocked(bool abandoned)
{
    const std::string path = GetPathToVxgFile().string();
    const std::string cause =
        abandoned ? "The conversion into " + path + " stopped" : "Blocks of " + path + " could not be written";
    if (m_completeEnd == 0)
    {
        // There was no complete state: the file stays unfinished and opens as interrupted.
        Print(PRINT_ERROR, "%s; the file is left unfinished.", cause.c_str());
        m_status = PS_CONVERSION_WAS_INTERRUPTED;
        return;
    }
    // The bytes up to m_completeEnd are the last complete file but for its first 36 bytes,
    // which may have been rewritten since: they are put back as they were.
    const std::vector<uint8_t> headers = BlockFile::EncodeHeaders(m_completeFlags, m_completeHeader);
    const bool restored = ::ftruncate(m_fd, off_t(m_completeEnd)) == 0 &&
                          BlockFile::WriteAt(m_fd, headers.data(), headers.size(), 0) && SyncData(m_fd);
    if (restored)
    {
        Print(PRINT_ERROR, "%s; the file keeps its last complete state.", cause.c_str());
        LoadContentsLocked();
    }
    else
    {
        Print(PRINT_ERROR, abandoned ? "%s, and its last complete state could not be restored."
                                     : "%s, nor its last complete state restored.",
              cause.c_str());
        m_status = PS_CONVERSION_WAS_INTERRUPTED;
    }
}

void ProjectImplStandard::AbandonWrites()
{
    Wait();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_fd < 0 || m_readOnly)
        return;
    RestoreCompleteStateLocked(true);
    // A restored file takes blocks again; one left unfinished is refused by its status.
    if (m_status != PS_CONVERSION_WAS_INTERRUPTED)
        m_writeFailed = false;
}

bool ProjectImplStandard::WriteMainHeader()
{
    if (m_fd < 0 || m_readOnly)
        return false;
    const std::vector<uint8_t> headers = BlockFile::EncodeHeaders(m_flags, m_header);
    if (!BlockFile::WriteAt(m_fd, headers.data() + BlockFile::kMainHeaderOffset, 28,
                            BlockFile::kMainHeaderOffset))
        return false;
    m_dirty = true;
    return true;
}

// ---- life cycle -------------------------------------------------------------------------------

void ProjectImplStandard::Init(DataType type, Channels channels, glm::ivec3 blockSize, int frames,
                               int pyramidHeight)
{
    bool open = m_fd >= 0;
    VXASSERT(open, "The project has no block file to initialise.");
    if (!open)
        return;
    // Init starts a file afresh: only a project just made by CreateProject may be initialised,
    // never one whose blocks are on disk.
    bool fresh = m_created && m_status == PS_INVALID;
    VXASSERT(fresh, "Only a newly created project can be initialised.");
    if (!fresh)
        return;

    ProjectHeader header{blockSize.x,   blockSize.y,       blockSize.z,  frames,
                         pyramidHeight, int32_t(channels), int32_t(type)};
    std::string bad;
    bool valid = BlockFile::CheckHeader(header, bad);
    VXASSERT(valid, "Invalid project geometry: %s.", bad.c_str());
    if (!valid)
        return;

    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_header = header;
    m_flags = HAS_FULL_HASH;
    const std::vector<uint8_t> headers = BlockFile::EncodeHeaders(m_flags, m_header);
    if (::ftruncate(m_fd, 0) != 0 || !BlockFile::WriteAt(m_fd, headers.data(), headers.size(), 0))
    {
        Print(PRINT_ERROR, "Can not write the headers of %s: %s", GetPathToVxgFile().c_str(),
              std::strerror(errno));
        return;
    }
    m_cursor = BlockFile::kFirstRecordOffset;
    m_tail = BlockFile::Tail{};
    if (sodium_init() < 0)
        return;
    randombytes_buf(m_tail.uuid.data(), m_tail.uuid.size());
    m_index.Clear();
    if (!m_index.Reserve(8, frames, pyramidHeight))
        return;
    m_dirty = true;
    m_complete = false;
    m_status = PS_CONVERTING;

    const fs::path logPath = m_directory / "log.txt";
    if (FILE* log = std::fopen(logPath.c_str(), "w"))
    {
        std::fputs("Starting log.\n", log);
        std::fclose(log);
    }
    StoreCreationTime(m_db);
}

void ProjectImplStandard::FinalizeConversion()
{
    bool converting = m_status == PS_CONVERTING;
    VXASSERT(converting, "Project is not in conversion state, but 'FinalizeConversion' was called.");
    if (!converting)
        return;
    Wait();
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (WriteIndexLocked())
        m_status = PS_CONVERSION_DONE;
}

namespace
{
// The queue in slot, made on first use (its workers shown in the profiler under the pool name,
// when one is given); null once the project is closing.
template <typename Queue>
std::shared_ptr<Queue> MakeOnFirstUse(std::mutex& mutex, const bool& closing, std::shared_ptr<Queue>& slot,
                                      const char* poolName = nullptr)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closing)
        return nullptr;
    if (!slot)
    {
        slot = std::make_shared<Queue>();
        if (poolName)
        {
            const std::vector<unsigned> ids = slot->GetThreadIds();
            Profiler::GetInstance().RegisterThreadPool(poolName, std::vector<int>(ids.begin(), ids.end()));
        }
    }
    return slot;
}
} // namespace

std::shared_ptr<TaskManager> ProjectImplStandard::WritePool()
{
    return MakeOnFirstUse(m_queueMutex, m_closing, m_writePool, "LZ4 Compression");
}

std::shared_ptr<SerialTaskQueue> ProjectImplStandard::ReadQueue()
{
    return MakeOnFirstUse(m_queueMutex, m_closing, m_readQueue, "Project IO");
}

bool ProjectImplStandard::SyncFile()
{
    // Of syncs of one open file that run at once, only one may be told of a failed write: the
    // flush queue's are done before this one, and their outcome is read after it.
    std::shared_ptr<SerialTaskQueue> flushes;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        flushes = m_flushQueue;
    }
    if (flushes)
        flushes->WaitForAll();
    if (!SyncData(m_fd))
        return false;
    if (!m_flushState->failed.load())
        return true;
    errno = m_flushState->error.load();
    return false;
}

std::shared_ptr<SerialTaskQueue> ProjectImplStandard::FlushQueue()
{
    return MakeOnFirstUse(m_queueMutex, m_closing, m_flushQueue);
}

void ProjectImplStandard::Terminate()
{
    std::shared_ptr<TaskManager> pool;
    std::shared_ptr<SerialTaskQueue> reads, flushes;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        pool = std::move(m_writePool);
        reads = std::move(m_readQueue);
        flushes = std::move(m_flushQueue);
    }
    if (reads)
    {
        // A read waiting for memory gets it from the blocks dropped here.
        m_cache.Clear();
        reads->Stop();
        m_cache.ClearPending();
    }
    // Queued writes are completed: dropping them would lose blocks the caller handed over.
    if (pool)
    {
        pool->WaitForAll();
        pool->StopWorkers();
    }
    // Flushes still queued are only early starts of what the file's sync does anyway.
    if (flushes)
        flushes->Stop();
}

void ProjectImplStandard::Wait()
{
    std::shared_ptr<TaskManager> pool;
    std::shared_ptr<SerialTaskQueue> reads;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        pool = m_writePool;
        reads = m_readQueue;
    }
    if (pool)
        pool->WaitForAll();
    if (reads)
        reads->WaitForAll();
}

// ---- blocks -----------------------------------------------------------------------------------

bool ProjectImplStandard::IsReadable() const
{
    const ProjectStatus status = m_status.load();
    return m_fd >= 0 && (status == PS_VALID || status == PS_CONVERTING);
}

bool ProjectImplStandard::SlotFor(int frame, int node, uint64_t& slot) const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    const uint64_t nodes = m_index.GetNodesPerFrame();
    bool frameValid = frame >= 0 && frame < m_header.frames;
    VXASSERT(frameValid, "Time point %d is not valid", frame);
    bool nodeValid = node >= 0 && uint64_t(node) < nodes;
    VXASSERT(nodeValid, "Block path %d is not valid", node);
    if (!frameValid || !nodeValid)
        return false;
    // A slot of a valid frame that the index does not cover yet (the header's frame count grew
    // before any block of the new frame was written) has no record: it reads as empty.
    slot = uint64_t(frame) * nodes + uint64_t(node);
    return true;
}

bool ProjectImplStandard::DoesBlockExist(int frame, int node)
{
    uint64_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        const uint64_t nodes = m_index.GetNodesPerFrame();
        if (frame < 0 || frame >= m_header.frames || node < 0 || uint64_t(node) >= nodes)
            return false;
        slot = uint64_t(frame) * nodes + uint64_t(node);
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return !m_failedReads.count(slot);
}

bool ProjectImplStandard::FindPendingWrite(uint64_t slot, Raster& block)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto it = m_pendingWrites.find(slot);
    if (it == m_pendingWrites.end())
        return false;
    block = it->second.block;
    return true;
}

ProjectImplStandard::ReadOutcome ProjectImplStandard::ReadBlock(int frame, int node, uint64_t slot, bool forCache,
                                                                Raster& block, uint64_t& offset, std::string& reason)
{
    IndexEntry entry;
    BlockFile::Scrambler scrambler;
    Raster::DataType type;
    glm::ivec3 size;
    uint64_t rawSize = 0;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // Outside the index there is no record, as with an empty entry.
        if (m_index.Contains(slot))
            entry = m_index.Get(slot);
        lost = slot < m_lost.size() && m_lost[slot];
        offset = entry.offset;
        scrambler = m_scrambler;
        type = BlockFile::BlockRasterType(m_header);
        size = glm::ivec3(m_header.blockSizeX, m_header.blockSizeY, m_header.blockSizeZ);
        rawSize = BlockFile::BlockBytes(m_header);
    }
    // A record the file cannot hold is refused before any memory is taken for it.
    if (entry.offset != 0 && !BlockFile::RecordFits(m_fd, entry.offset, rawSize, reason))
        return ReadOutcome::Damaged;
    if (entry.offset == 0 && lost)
    {
        reason = "its record was lost with the damaged part of the file";
        return ReadOutcome::Damaged;
    }
    if (entry.offset == 0 && !forCache)
    {
        // No record: the block holds no data (sparse volumes, skipped blocks).
        block = Raster::ConstructEmpty(type, size);
        return ReadOutcome::Read;
    }
    // Blocks for the cache are charged to its budget and decoded into reused buffers.
    // A block of several pieces is written by this thread and the pool's free workers at once
    // (read in slices, or decoded in ranges), which map its new memory as they go.
    const std::shared_ptr<TaskManager> helpers = WritePool();
    const bool manyWriters = helpers && CompressedInPieces(rawSize);
    block = forCache ? m_cache.NewBlock(type, size, !manyWriters)
                     : Raster::ConstructFromData(type, size, RasterDetail::AllocateUninitialised(rawSize));
    if (!block.Valid())
        return ReadOutcome::NoMemory;
    if (entry.offset == 0)
    {
        std::memset(block.GetData(), 0, block.GetDataSize());
        return ReadOutcome::Read;
    }
    // Compressed payloads pass through a buffer borrowed for the read. A large block is read and
    // decoded in parts by this thread and the free workers of the project's pool.
    ScratchBuffer scratch;
    std::vector<DecodeStart> starts = KnownStarts(slot, entry);
    if (!BlockFile::ReadBlockData(m_fd, entry.offset, node, uint32_t(rawSize), entry.digest, scrambler,
                                  block.GetData(), scratch.Bytes(), reason, helpers.get(), &starts))
    {
        block = Raster();
        return ReadOutcome::Damaged;
    }
    KeepStarts(slot, entry, std::move(starts));
    return ReadOutcome::Read;
}

std::vector<DecodeStart> ProjectImplStandard::KnownStarts(uint64_t slot, const IndexEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_startsMutex);
    const auto it = m_knownStarts.find(slot);
    if (it == m_knownStarts.end() || it->second.offset != entry.offset || it->second.digest != entry.digest)
        return {};
    return it->second.starts;
}

void ProjectImplStandard::KeepStarts(uint64_t slot, const IndexEntry& entry, std::vector<DecodeStart> starts)
{
    if (starts.size() < 2)
        return;
    std::lock_guard<std::mutex> lock(m_startsMutex);
    if (m_knownStarts.size() >= kKnownStartsKept && !m_knownStarts.count(slot))
        m_knownStarts.clear();
    m_knownStarts[slot] = RecordStarts{entry.offset, entry.digest, std::move(starts)};
}

bool ProjectImplStandard::AnsweredAtOnce(int frame, int node, uint64_t& slot, Raster& block)
{
    bool readable = IsReadable();
    VXASSERT(readable, "Project is not in correct state for getting block");
    if (!readable || !SlotFor(frame, node, slot))
        return true;
    return m_cache.Get(slot, block) || FindPendingWrite(slot, block);
}

void ProjectImplStandard::ReportReadFailure(int frame, int node, uint64_t slot, const std::string& reason)
{
    VXASSERT(false, "Failed to read block %lld", (long long)slot);
    Print(PRINT_ERROR, "Block %d of frame %d: %s.", node, frame, reason.c_str());
}

Raster ProjectImplStandard::GetBlock(int frame, int node, bool load, std::function<bool()> wanted)
{
    uint64_t slot = 0;
    Raster block;
    if (AnsweredAtOnce(frame, node, slot, block))
        return block;
    if (!load)
        return Raster();
    {
        // A block that failed to read is reported once, not re-read on every request.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (m_failedReads.count(slot))
            return Raster();
    }
    if (!m_cache.MarkPending(slot))
        return Raster();
    std::shared_ptr<SerialTaskQueue> queue = ReadQueue();
    if (!queue)
    {
        m_cache.UnmarkPending(slot);
        return Raster();
    }
    queue->AddJob(new std::function<void()>(
        [this, frame, node, slot, wanted = std::move(wanted)]
        {
            if (!wanted || wanted())
                LoadIntoCache(frame, node, slot);
            m_cache.UnmarkPending(slot);
        }));
    return Raster();
}

void ProjectImplStandard::CacheIfCurrent(uint64_t slot, uint64_t offset, const Raster& block)
{
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    std::lock_guard<std::mutex> pendingLock(m_pendingMutex);
    // A slot outside the index has no record, as one with offset 0.
    const uint64_t current = m_index.Contains(slot) ? m_index.Get(slot).offset : 0;
    if (current == offset && !m_pendingWrites.count(slot))
        m_cache.Put(slot, block);
}

void ProjectImplStandard::LoadIntoCache(int frame, int node, uint64_t slot)
{
    Raster block;
    std::string reason;
    uint64_t offset = 0;
    const ReadOutcome outcome = ReadBlock(frame, node, slot, true, block, offset, reason);
    // A block refused by the budget (reported by the reserver) is not a damaged one: a later
    // request may fit.
    if (outcome == ReadOutcome::NoMemory)
        return;
    if (outcome == ReadOutcome::Damaged)
    {
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_failedReads.insert(slot);
        }
        ReportReadFailure(frame, node, slot, reason);
        return;
    }
    CacheIfCurrent(slot, offset, block);
}

Raster ProjectImplStandard::GetBlockSynchronous(int frame, int node, MemoryReservation reservation,
                                                bool keepInCache)
{
    uint64_t slot = 0;
    Raster block;
    if (AnsweredAtOnce(frame, node, slot, block))
        return block;
    uint64_t blockBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        blockBytes = BlockFile::BlockBytes(m_header);
    }
    // A block to keep without a reservation of the caller's is made by the cache, charged to
    // its budget, as queued reads are.
    const bool forCache = keepInCache && reservation.GetSize() < blockBytes;
    std::string reason;
    uint64_t offset = 0;
    const ReadOutcome outcome = ReadBlock(frame, node, slot, forCache, block, offset, reason);
    if (outcome == ReadOutcome::NoMemory)
        return Raster(); // reported by the reserver
    if (outcome == ReadOutcome::Damaged)
    {
        ReportReadFailure(frame, node, slot, reason);
        return Raster();
    }
    if (!forCache && reservation.GetSize() >= block.GetDataSize())
        block.AssignMemoryReservation(reservation);
    if (keepInCache)
        CacheIfCurrent(slot, offset, block);
    return block;
}

std::vector<bool> ProjectImplStandard::CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target)
{
    std::vector<char> copied(boxes.size(), 0); // one byte per box: boxes finish on several threads
    const std::shared_ptr<TaskManager> helpers = WritePool();
    // A few blocks at once: while one is read and checked, the ranges of another keep the pool's
    // workers busy. The blocks stay in the cache (charged to its budget), as GetBlockSynchronous
    // keeps them by default, so that the next region over the same blocks is copied at once.
    RunOnFreeWorkers(
        helpers.get(), boxes.size(),
        [&](size_t i)
        {
            const Raster block = GetBlockSynchronous(frame, boxes[i].node, MemoryReservation(), true);
            copied[i] = CopyBoxFromBlock(block, boxes[i], target);
        },
        kBlocksReadAtOnce - 1);
    return std::vector<bool>(copied.begin(), copied.end());
}

// An encoder task of the write pool. One the pool drops unrun (a pool that stops) counts itself
// off, so that the next added block starts another.
struct ProjectImplStandard::Encoder
{
    explicit Encoder(ProjectImplStandard& p) : project(p) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder()
    {
        if (ran)
            return;
        std::lock_guard<std::mutex> lock(project.m_writeQueueMutex);
        --project.m_encoders;
    }
    void Run()
    {
        ran = true;
        project.WriteQueuedRecords();
    }

    ProjectImplStandard& project;
    bool ran = false;
};

bool ProjectImplStandard::AddBlock(Raster raster, int frame, int node, MemoryReservation reservation,
                                   bool keepInCache)
{
    const ProjectStatus status = m_status.load();
    bool writable = m_fd >= 0 && !m_readOnly &&
                    (status == PS_CONVERTING || status == PS_VALID || status == PS_CONVERSION_DONE);
    VXASSERT(writable, "Blocks can only be added to a project in conversion or a complete one.");
    if (!writable)
        return false;

    ProjectHeader header;
    uint64_t nodes = 0;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        header = m_header;
        nodes = m_index.GetNodesPerFrame();
        if (m_writeFailed)
        {
            Print(PRINT_ERROR, "Blocks can no longer be written to %s.", GetPathToVxgFile().c_str());
            return false;
        }
    }
    // A raster that is not a block of this project is reported and nothing is written: a
    // record of it could never be read back.
    const glm::ivec3 blockSize(header.blockSizeX, header.blockSizeY, header.blockSizeZ);
    const bool valid = raster.Valid();
    VXASSERT(valid, "Got invalid raster block");
    VXASSERT(valid, "Added block is invalid.");
    bool sizeMatches = raster.GetSize() == blockSize;
    VXASSERT(sizeMatches, "Block size is wrong");
    bool typeMatches = raster.GetDataType() == BlockFile::BlockRasterType(header);
    VXASSERT(typeMatches, "Raster has wrong data type.");
    if (!valid || !sizeMatches || !typeMatches)
        return false;

    bool nodeValid = frame >= 0 && node >= 0 && uint64_t(node) < nodes;
    VXASSERT(nodeValid, "Out of index.");
    if (!nodeValid)
        return false;
    const uint64_t slot = uint64_t(frame) * nodes + uint64_t(node);
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // A frame of the header grows the index, and so does a new frame outside a conversion.
        if ((frame < m_header.frames || status != PS_CONVERTING) && !m_index.Contains(slot))
            m_index.Reserve(8, frame + 1, m_header.pyramidHeight);
        bool inIndex = m_index.Contains(slot);
        VXASSERT(inIndex, "Out of index.");
        if (!inIndex)
            return false;
        sequence = ++m_nextSequence;
    }
    std::shared_ptr<TaskManager> pool = WritePool();
    if (!pool)
        return false;

    if (reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingWrites[slot] = PendingWrite{raster, sequence};
        m_failedReads.erase(slot);
    }
    if (keepInCache)
        m_cache.Put(slot, raster);
    else
        m_cache.Erase(slot);
    bool startEncoder = false;
    {
        std::lock_guard<std::mutex> lock(m_writeQueueMutex);
        m_writeQueue.push_back(QueuedWrite{raster, frame, node, slot, sequence});
        const int encoders = CompressedInPieces(raster.GetDataSize())
                                 ? kPieceBlocksAtOnce
                                 : std::max<int>(int(pool->GetThreadIds().size()), 1);
        if (m_encoders < encoders)
        {
            ++m_encoders;
            startEncoder = true;
        }
    }
    if (startEncoder)
    {
        auto encoder = std::make_shared<Encoder>(*this);
        pool->AddTask(new Task([encoder] { encoder->Run(); }));
    }
    return true;
}

void ProjectImplStandard::WriteQueuedRecords()
{
    for (;;)
    {
        QueuedWrite write;
        {
            std::lock_guard<std::mutex> lock(m_writeQueueMutex);
            if (m_writeQueue.empty())
            {
                --m_encoders;
                return;
            }
            write = std::move(m_writeQueue.front());
            m_writeQueue.pop_front();
        }
        try
        {
            WriteRecord(std::move(write.block), write.frame, write.node, write.slot, write.sequence);
        }
        catch (const std::exception& e)
        {
            // A block that could not be encoded (no memory for its record) is lost: the file is
            // never completed without it.
            std::lock_guard<std::mutex> lock(m_fileMutex);
            m_writeFailed = true;
            Print(PRINT_ERROR, "Can not write block %d of frame %d to %s: %s", write.node, write.frame,
                  GetPathToVxgFile().c_str(), e.what());
        }
    }
}

void ProjectImplStandard::WriteRecord(Raster block, int frame, int node, uint64_t slot, uint64_t sequence)
{
    // Large blocks are compressed in pieces, also by the free workers of the write pool.
    const std::shared_ptr<TaskManager> helpers = WritePool();
    BlockFile::EncodedRecord record =
        BlockFile::EncodeRecord(frame, node, block.GetData(), uint32_t(block.GetDataSize()), helpers.get(),
                                m_recordBuffers.get());
    uint64_t offset = 0;
    BlockFile::Scrambler scrambler;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (m_writeFailed)
            return;
        offset = m_cursor;
        m_cursor += record.Size();
        m_complete = false;
        scrambler = m_scrambler;
    }
    // Scrambling changes the payload: a raw block is copied first, never changed in place.
    if (scrambler.Active())
        scrambler.Apply(record.WritablePayload(), record.payloadSize, offset);
    const bool written = BlockFile::WriteRecordAt(m_fd, record, offset);
    const int error = errno;
    // Start writing the record to the disk now, while the blocks after it are made, and sync what
    // has been written every kSyncEvery bytes, so that the sync that completes the file has little
    // left to wait for.
    if (written)
        if (std::shared_ptr<SerialTaskQueue> flushes = FlushQueue())
            flushes->AddJob(new std::function<void()>(
                [fd = m_fd, offset, size = record.Size(), state = m_flushState]
                {
                    ::sync_file_range(fd, off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE);
                    if (state->unsynced.fetch_add(size) + size < kSyncEvery)
                        return;
                    // Records written while this sync runs count towards the next one.
                    state->unsynced = 0;
                    if (!SyncData(fd))
                    {
                        state->error = errno;
                        state->failed = true;
                    }
                }));
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (!written)
        {
            m_writeFailed = true;
            Print(PRINT_ERROR, "Can not write block %d of frame %d to %s: %s", node, frame,
                  GetPathToVxgFile().c_str(), std::strerror(error));
        }
        else
        {
            // Two writes of one slot may finish out of order: the later block wins.
            uint64_t& applied = m_appliedSequence[slot];
            if (sequence > applied)
            {
                applied = sequence;
                m_index.Set(slot, IndexEntry{offset, record.digest});
                m_dirty = true;
                m_complete = false;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto it = m_pendingWrites.find(slot);
    if (it != m_pendingWrites.end() && it->second.sequence == sequence)
        m_pendingWrites.erase(it);
}

// ---- cache ------------------------------------------------------------------------------------

// ---- geometry ---------------------------------------------------------------------------------

int ProjectImplStandard::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_header.frames;
}

int ProjectImplStandard::GetPyramidHeight() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_header.pyramidHeight;
}

glm::ivec3 ProjectImplStandard::GetBlockSize() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return glm::ivec3(m_header.blockSizeX, m_header.blockSizeY, m_header.blockSizeZ);
}

Channels ProjectImplStandard::GetChannelCount() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return Channels(m_header.channels);
}

DataType ProjectImplStandard::GetDataType() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return DataType(m_header.dataType);
}

fs::path ProjectImplStandard::GetPathToVxgFile() const
{
    if (m_directory.empty())
        return fs::path();
    return m_directory / (m_projectName + ".vxg");
}

std::string ProjectImplStandard::GetRawProjectHash() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (!m_hasHash)
        return std::string();
    return std::string(reinterpret_cast<const char*>(m_tail.hash.data()), m_tail.hash.size());
}

std::string ProjectImplStandard::GetProjectHash() const
{
    const std::string raw = GetRawProjectHash();
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : raw)
    {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}
} // namespace ProjectIO
