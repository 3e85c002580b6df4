// The standard project: a ".vxg" block file (layout in projectfileio/blockfile.h) beside its
// metadata store. Blocks are compressed and appended by the project's own worker pool; reads
// queued by GetBlock run one at a time on its serial read queue and fill the block cache, whose
// memory the project's reserver keeps within the cache budget.
//
// The file is opened for positioned reads and writes (never in append mode): records are
// appended at the project's own cursor and the header is rewritten in place. The previous
// complete state of the file stays intact until a new index and tail complete it again; when a
// write fails, the file is cut back to that state when the project closes.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "projectfileio/blockcache.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/projectimplinterface.h"

class SerialTaskQueue;
class TaskManager;

namespace ProjectIO
{
class ProjectImplStandard : public ProjectImplInterface
{
public:
    ProjectImplStandard();
    ~ProjectImplStandard() override;

    // Makes the block file name.vxg (empty) and a new metadata store in directory, which must
    // exist. The status stays PS_INVALID until Init.
    bool CreateFiles(const boost::filesystem::path& directory, const std::string& name);
    // Opens name.vxg in directory (for update, else read-only), reads it (CreateIndex) and opens
    // the metadata store, restoring it from its archives or the block file when needed. False
    // when the block file does not open; the status tells how the file was found.
    bool OpenFiles(const boost::filesystem::path& directory, const std::string& name);

    // ProjectImplInterface
    void InitMemoryReservation() override { m_cache.InitMemoryReservation(); }
    void Init(DataType type, Channels channels, glm::ivec3 blockSize, int frames, int pyramidHeight) override;
    void Terminate() override;
    void Wait() override;
    bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation,
                  bool keepInCache) override;
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool load, std::function<bool()> wanted) override;
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache) override;
    void FinalizeConversion() override;
    void FreeBlock() override { m_cache.EvictOne(); }
    void UpdateCacheSize() override { m_cache.UpdateCacheSize(); }
    ProjectStatus GetStatus() const override { return m_status.load(); }
    // Made by CreateProject in this process and not initialised yet: an empty project whose
    // first image (a live acquisition's) will give it its geometry.
    bool IsAwaitingInit() const { return m_created && m_status.load() == PS_INVALID; }
    MemoryReserver GetReserver() override { return m_cache.GetReserver(); }
    int GetFrameCount() const override;
    int GetPyramidHeight() const override;
    int GetTreeK() const override { return 8; }
    glm::ivec3 GetBlockSize() const override;
    std::string GetProjectHash() const override;
    Channels GetChannelCount() const override;
    DataType GetDataType() const override;
    boost::filesystem::path GetPathToVxgFile() const override;
    uint64_t GetCacheSize() override { return m_cache.GetCacheSize(); }
    void SetMinCacheSize(uint64_t bytes) override { m_cache.SetMinCacheSize(bytes); }
    void SetMaxCacheSize(uint64_t bytes) override { m_cache.SetMaxCacheSize(bytes); }
    uint64_t GetMaxCacheSize() const override { return m_cache.GetMaxCacheSize(); }
    glm::mat4 GetSWCTransform() const override { return glm::mat4(1.0f); }
    bool CreateIndex() override;
    // False for a block outside the project and for one whose record failed to read (it is
    // reported once and not read again); every other block exists, a block without a record
    // reading as zeros.
    bool DoesBlockExist(int frame, int node) override;
    std::string GetRawProjectHash() const override;
    // Reads up to kBlocksReadAtOnce blocks at once (this thread and free workers of the
    // project's pool) with GetBlockSynchronous, keeping them in the cache, and copies each box
    // straight from its block.
    std::vector<bool> CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target) override;

    // Access for the live project builder. Hold FileLock() while using Header() and GetIndex()
    // and while calling WriteMainHeader(), which writes the header in place at byte 8.
    std::mutex& FileLock() { return m_fileMutex; }
    ProjectHeader& Header() { return m_header; }
    Index& GetIndex() { return m_index; }
    bool WriteMainHeader();
    // For a conversion that stopped: waits for the queued writes, then gives up every block
    // written since the file was last complete, as a failed write does: a file that never was
    // complete stays unfinished (it opens as interrupted), one that was goes back to that state.
    // Blocks can be added again afterwards.
    void AbandonWrites();

    // What is damaged in a block file that opened from what its sections still give (see
    // BlockFile::Recover): such a project is valid and read-only, the blocks whose records were
    // lost fail to read, the others read as stored. Empty for a file that is whole.
    std::string GetDamage() const;

    // Blocks in the cache and spare buffers kept for reuse (for tests and diagnostics).
    size_t GetCachedBlockCount() const { return m_cache.Count(); }
    size_t GetSpareBufferCount() const { return m_cache.SpareCount(); }

private:
    enum class ReadOutcome
    {
        Read,
        NoMemory, // refused by the cache budget (reported by the reserver)
        Damaged,
    };
    struct PendingWrite
    {
        Raster block;
        uint64_t sequence = 0;
    };
    struct QueuedWrite
    {
        Raster block;
        int frame = 0;
        int node = 0;
        uint64_t slot = 0;
        uint64_t sequence = 0;
    };
    struct Encoder;

    bool IsReadable() const;
    // The index slot of (frame, node), with the reports of a frame or node outside the project.
    bool SlotFor(int frame, int node, uint64_t& slot) const;
    // Reads and decodes the block of slot from the file (zeros for a slot without a record)
    // into a new block, made by the cache (charged to its budget) when forCache is set. offset
    // receives the record's offset (0 for none); reason says why a damaged block was refused.
    ReadOutcome ReadBlock(int frame, int node, uint64_t slot, bool forCache, Raster& block, uint64_t& offset,
                          std::string& reason);
    // Caches a block read from the record at offset, unless a newer block of the slot has been
    // added since the read began.
    void CacheIfCurrent(uint64_t slot, uint64_t offset, const Raster& block);
    bool FindPendingWrite(uint64_t slot, Raster& block);
    // The common start of block requests: the status and address checks, then the cache and
    // the queued writes. True when the request is answered (block holds the answer).
    bool AnsweredAtOnce(int frame, int node, uint64_t& slot, Raster& block);
    void ReportReadFailure(int frame, int node, uint64_t slot, const std::string& reason);
    void LoadIntoCache(int frame, int node, uint64_t slot);
    static constexpr size_t kBlocksReadAtOnce = 3;
    // The ranges found by an earlier read of the record of entry in slot (empty when none), and
    // keeping the ranges a read found.
    std::vector<DecodeStart> KnownStarts(uint64_t slot, const IndexEntry& entry);
    void KeepStarts(uint64_t slot, const IndexEntry& entry, std::vector<DecodeStart> starts);
    void WriteRecord(Raster block, int frame, int node, uint64_t slot, uint64_t sequence);
    // One encoder: writes queued blocks one after another until none is left.
    void WriteQueuedRecords();
    // The queues, made on first use; null once the project is going away.
    std::shared_ptr<TaskManager> WritePool();
    std::shared_ptr<SerialTaskQueue> ReadQueue();
    std::shared_ptr<SerialTaskQueue> FlushQueue();
    // Under m_fileMutex: writes the index and tail after the records, making the file complete.
    bool WriteIndexLocked();
    // Under m_fileMutex: after a failed write (or a stopped conversion: abandoned), cuts the file
    // back to its last complete state (or leaves an unfinished file unfinished) and reloads that
    // state.
    void RestoreCompleteStateLocked(bool abandoned = false);
    bool LoadContentsLocked();
    // Under m_fileMutex: opens a damaged file from what Recover gives; false (nothing changed)
    // when it gives no damaged state to open. refused: the damage of a file that is damaged but
    // leaves nothing to open (its header names a tree larger than the file can index), else empty.
    bool LoadRecoveredLocked(const std::string& path, const std::string& why, std::string& refused);
    void CloseFiles();

    boost::filesystem::path m_directory;
    int m_fd = -1;
    bool m_readOnly = false;
    bool m_created = false;
    std::atomic<ProjectStatus> m_status{PS_INVALID};

    // The file state, guarded by m_fileMutex.
    mutable std::mutex m_fileMutex;
    ProjectHeader m_header;
    uint32_t m_flags = 0;
    Index m_index;
    uint64_t m_cursor = 0;      // where the next record goes
    bool m_dirty = false;       // the index in memory differs from the file's
    bool m_complete = false;    // the file ends with the index of m_index
    bool m_writeFailed = false; // a write failed: no further writes, no new index
    BlockFile::Tail m_tail;     // UUID, hash, signature and archive of the file
    bool m_hasHash = false;
    std::optional<BlockFile::SignatureBlock> m_signature;
    BlockFile::Scrambler m_scrambler;
    uint64_t m_completeEnd = 0;     // size of the file in its last complete state (0: none)
    ProjectHeader m_completeHeader; // its main header and flags
    uint32_t m_completeFlags = 0;
    std::unordered_map<uint64_t, uint64_t> m_appliedSequence;
    uint64_t m_nextSequence = 0;
    // A file opened from its recovered sections: what is damaged, and per index slot whether the
    // block's record was lost (its reads fail instead of reading as zeros).
    std::string m_damage;
    std::vector<bool> m_lost;

    // Added blocks wait here for an encoder, a task of the write pool. Blocks compressed in
    // pieces (which the pool's other workers help with) have at most kPieceBlocksAtOnce encoders,
    // so that few large record buffers exist at once; others one per worker.
    std::mutex m_writeQueueMutex;
    std::deque<QueuedWrite> m_writeQueue; // guarded by m_writeQueueMutex
    int m_encoders = 0;                   // guarded by m_writeQueueMutex

    std::mutex m_pendingMutex;
    std::unordered_map<uint64_t, PendingWrite> m_pendingWrites;
    std::unordered_set<uint64_t> m_failedReads; // guarded by m_pendingMutex

    BlockCache m_cache; // the blocks, their memory budget and the project's reserver

    // The ranges of records read before (blockcompression.h), by slot with the record's offset
    // and digest, so that a record read again is decoded without another pass over its
    // sequences. At most kKnownStartsKept slots (a few hundred bytes each); the map is emptied
    // when it is full.
    struct RecordStarts
    {
        uint64_t offset = 0;
        uint64_t digest = 0;
        std::vector<DecodeStart> starts;
    };
    static constexpr size_t kKnownStartsKept = 4096;
    std::mutex m_startsMutex;
    std::unordered_map<uint64_t, RecordStarts> m_knownStarts; // guarded by m_startsMutex

    std::mutex m_queueMutex;
    std::shared_ptr<TaskManager> m_writePool;
    // The buffers of large records on their way to the file.
    std::shared_ptr<BlockFile::RecordBuffers> m_recordBuffers = std::make_shared<BlockFile::RecordBuffers>();
    std::shared_ptr<SerialTaskQueue> m_readQueue;
    // Starts written records on their way to the disk, apart from the writers: starting it can
    // wait for the device, and a writer that waited would hold up the blocks behind it.
    std::shared_ptr<SerialTaskQueue> m_flushQueue;
    // What the flush queue has written without a sync since its last one, and whether one of its
    // syncs failed. The error of a failed sync is reported to that call only, so the syncs that
    // complete the file learn of it here.
    struct FlushState
    {
        std::atomic<uint64_t> unsynced{0};
        std::atomic<bool> failed{false};
        std::atomic<int> error{0};
    };
    std::shared_ptr<FlushState> m_flushState = std::make_shared<FlushState>();
    // Syncs the file's data; false also when a sync of the flush queue failed before.
    bool SyncFile();
    bool m_closing = false; // guarded by m_queueMutex
};

// Stores the current UTC time, "%Y-%m-%dT%TZ", under "creationTimestamp".
void StoreCreationTime(DBAccessor& db);
} // namespace ProjectIO
