// The ".vxg" block file: the multi-resolution voxel blocks of a project, one LZ4-compressed
// record per (frame, node), an index of the records and a tail that completes the file.
//
// Layout (every integer little-endian; offsets in bytes from the start of the file):
//
//   0    u32  magic 0x66707876 ("vxpf")
//   4    u32  version in bits 0-15 (2), flags in bits 16-30, bit 31 zero:
//             0x10000 IO_SIGNED         signed by the signing service; records scrambled
//             0x20000 HAS_EMBEDDED_VXM  the metadata archive (.vxm) is stored in the file (signing
//                                       embeds it, so that a signed file travels alone)
//             0x40000 HAS_FULL_HASH     the tail holds the project hash
//             0x80000 IO_SELF_SIGNED    signed with the engine's own key; records scrambled
//   8    i32 x 7  main header: block size x, y, z, frame count, pyramid height, channel
//             count, data type (ProjectIO::DataType). Rewritten in place when it changes.
//   36   block records, appended in the order their writes complete; later sections follow
//        the records of their generation:
//   ...  [signature block]  signed files only
//   ...  [embedded .vxm]    HAS_EMBEDDED_VXM only: the zip archive's bytes as they are
//   ...  index table
//   ...  tail (160 bytes), the last section of the file, ending with "INDX"
//
// Appending blocks to a complete file writes the new records after its tail and, when the
// project closes, a new index and tail after them; the old index and tail stay as dead bytes
// (signing rewrites the file without them). A file that does not end with "INDX" is the
// unfinished file of an interrupted write.
//
// Block record (32-byte header, then the payload):
//   +0  u32 0x4B425856 ("VXBK")
//   +4  i32 frame (informative: the index may let later frames reuse a frame's records)
//   +8  i32 node (breadth-first octree index; children of n are 8n+1 .. 8n+8, child bit 0 = x,
//       bit 1 = y, bit 2 = z)
//   +12 u32 raw size: the byte length of the block's raster (scan lines padded to 4 bytes)
//   +16 i32 stored size: n > 0, n bytes of one LZ4 block follow; -1, raw size raw bytes
//   +20 u32 0
//   +24 u64 XXH64 (seed 0) of the payload as stored, before any scrambling
//   +32 payload. In signed files the payload is XOR-scrambled (below).
//
// Signature block:
//   u32 0x47535856 ("VXSG"), u32 kind (1 service, 2 self), u8[32] project hash,
//   u8[32] Ed25519 public key, u8[64] Ed25519 signature of the project hash,
//   u32 n, n bytes (the opaque fourth field of a service signature file),
//   u64 XXH64 of all the preceding bytes of the block.
//
// Index table:
//   u32 0x58495856 ("VXIX"), u32 16 (entry size), u64 E = F x nodes per frame, then E entries
//   of { u64 record offset (0: no record, the block reads as zeros), u64 the record's digest
//   (0 when none) }; entry frame x nodes per frame + node. F is the frame count of the main
//   header, or more when records of later frames exist.
//
// Tail (160 bytes):
//   +0   u32 0x4C545856 ("VXTL")     +4   u32 160
//   +8   u64 index offset            +16  u64 index byte length
//   +24  u64 signature offset (0: none)  +32 u64 signature byte length
//   +40  u64 embedded .vxm offset (0: none)  +48 u64 its byte length
//   +56  i32 x 7 copy of the main header the index belongs to
//   +84  u32 nodes per frame
//   +88  u8[16] project UUID, made when the project is initialised, kept for its life
//   +104 u8[32] project hash (valid with HAS_FULL_HASH)
//   +136 u64 XXH64 of the index table
//   +144 u64 XXH64 of tail bytes 0..143
//   +152 u32 0                       +156 u32 0x58444E49 ("INDX")
//
// Project hash: SHA-256 of main header (28 bytes) | UUID (16) | u32 nodes per frame | the
// digest of every index entry 0..E-1 (u64 each). It binds every payload through its digest;
// signing does not change it (digests are of the unscrambled payloads, flags are not hashed).
//
// Scrambling (signed files): key material K is the 64 signature bytes for IO_SIGNED, else the
// engine's 32-byte key for IO_SELF_SIGNED. KA = XXH64(K, 0x9E3779B97F4A7C15),
// KB = XXH64(K, 0xC2B2AE3D27D4EB4F). The payload of the record at offset O is XORed with the
// xorshift128+ keystream (misc/xorscramble) seeded with XXH64(u64 O, KA) and XXH64(u64 O, KB).
//
// Opening checks, in order: magic (else invalid), version (above 2: newer version; below:
// invalid), main header values, "INDX" at the end (else interrupted), the tail's digest, the
// main header against the tail's copy (a header rewritten after the last index: interrupted),
// index bounds and digest, every record offset inside the file, the signature block, the
// embedded archive bounds and the project hash. Reading a record checks its header against the
// index (node, raw size, digest), the payload digest, and that the payload decodes to exactly
// the raw size.
#pragma once

#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/voxels/raster.h"
#include "projectfileio/blockcompression.h"

class TaskManager;

namespace ProjectIO
{
constexpr uint32_t IO_VERSION = 2;
constexpr uint32_t IO_VERSION_MASK = 0xFFFF;
constexpr uint32_t IO_FLAGS_MASK = 0x7FFF0000;
constexpr uint32_t IO_SIGNED = 0x10000;
constexpr uint32_t HAS_EMBEDDED_VXM = 0x20000;
constexpr uint32_t HAS_FULL_HASH = 0x40000;
constexpr uint32_t IO_SELF_SIGNED = 0x80000;
constexpr uint32_t IO_INDEX_TABLE_DONE = 0x58444E49;

// The main header: seven int32 at byte 8 of the block file.
struct ProjectHeader
{
    int32_t blockSizeX = 0;
    int32_t blockSizeY = 0;
    int32_t blockSizeZ = 0;
    int32_t frames = 0;
    int32_t pyramidHeight = 0;
    int32_t channels = 0;
    int32_t dataType = 0;

    bool operator==(const ProjectHeader&) const = default;
};

// One slot of the block index: where the block's record starts (0: no record) and the
// record's payload digest.
struct IndexEntry
{
    uint64_t offset = 0;
    uint64_t digest = 0;
};

// The block index in memory: one entry per (frame, node) at frame x nodes per frame + node.
// Not locked: the owner guards it.
class Index
{
public:
    static constexpr uint64_t kMaxEntries = uint64_t(1) << 30;

    // Nodes per frame = (treeK^(levels+1) - 1) / (treeK - 1); grows the table to the next power
    // of two of frames x nodes per frame (new entries hold no block). Logs "Creating index table
    // sized for %llu blocks.". Above 2^30 entries: the assertion "Something went wrong, index is
    // too big." and false, the table unchanged; also false for a tree that cannot be indexed.
    bool Reserve(int treeK, int frames, int levels);
    uint64_t GetNodesPerFrame() const { return m_nodesPerFrame; }
    // Entries the table holds (a power of two, or 0).
    uint64_t Size() const { return m_entries.size(); }
    bool Contains(uint64_t i) const { return i < m_entries.size(); }
    // The entry; outside the table the assertion "Out of index." and an empty entry.
    IndexEntry Get(uint64_t i) const;
    // Outside the table the assertion "Out of index." and false.
    bool Set(uint64_t i, const IndexEntry& entry);
    // The record offset of entry i (0: none), as the live builder copies them.
    uint64_t GetOffset(uint64_t i) const { return Get(i).offset; }
    void Clear();

private:
    uint64_t m_nodesPerFrame = 0;
    std::vector<IndexEntry> m_entries;
};

// Nodes of a complete tree of the given arity and height (levels below the root); 0 when the
// count would not fit an index.
uint64_t NodesPerFrame(int treeK, int levels);

namespace BlockFile
{
constexpr uint64_t kMainHeaderOffset = 8;
constexpr uint64_t kFirstRecordOffset = 36;
constexpr uint32_t kRecordMagic = 0x4B425856;    // "VXBK"
constexpr uint32_t kIndexMagic = 0x58495856;     // "VXIX"
constexpr uint32_t kSignatureMagic = 0x47535856; // "VXSG"
constexpr uint32_t kTailMagic = 0x4C545856;      // "VXTL"
constexpr size_t kRecordHeaderSize = 32;
constexpr size_t kIndexHeaderSize = 16;
constexpr size_t kIndexEntrySize = 16;
constexpr size_t kTailSize = 160;
// LZ4's input limit; no block is larger.
constexpr uint64_t kMaxRawBlockBytes = 0x7E000000;
// Highest pyramid height whose tree fits the index.
constexpr int kMaxPyramidHeight = 9;

enum SignatureKind : uint32_t
{
    SIGNED_BY_SERVICE = 1,
    SELF_SIGNED = 2,
};

using Hash = std::array<uint8_t, 32>;
using Uuid = std::array<uint8_t, 16>;

struct SignatureBlock
{
    uint32_t kind = 0;
    Hash projectHash{};
    std::array<uint8_t, 32> publicKey{};
    std::array<uint8_t, 64> signature{};
    std::string extra;
};

struct Tail
{
    uint64_t indexOffset = 0;
    uint64_t indexBytes = 0;
    uint64_t signatureOffset = 0;
    uint64_t signatureBytes = 0;
    uint64_t vxmOffset = 0;
    uint64_t vxmBytes = 0;
    ProjectHeader header;
    uint32_t nodesPerFrame = 0;
    Uuid uuid{};
    Hash hash{};
    uint64_t indexDigest = 0;
};

// A complete block file as read at open.
struct Contents
{
    uint32_t flags = 0;
    ProjectHeader header;
    uint64_t fileSize = 0;
    Tail tail;
    std::vector<IndexEntry> entries;
    std::optional<SignatureBlock> signature;
};

enum class ReadResult
{
    Complete,    // header, tail and index read and checked
    Unfinished,  // the file does not end with a complete index: an interrupted write
    NewerFormat, // a version above the one this build writes
    Invalid,     // not a block file, or a damaged one
};

// What the sections of a file that is not complete still give (see Recover).
struct Recovery
{
    enum class Kind
    {
        Unreadable,  // the headers themselves cannot be read, or the file is signed, or (a damaged
                     // file: see damage) its header's tree is larger than the file can index
        Interrupted, // whole records (or nothing) after the headers or the last complete state
        Damaged,     // the file is cut inside a section, or holds bytes that are no section
    };
    Kind kind = Kind::Unreadable;
    uint32_t flags = 0;
    ProjectHeader header;
    // The recovered state: frames x nodes per frame entries, as an index holds them, for the
    // frames of the main header (or more when the index found has more).
    std::vector<IndexEntry> entries;
    // Per entry: a block whose record is lost (its entry is empty): a read of it fails, it does
    // not read as zeros. An empty entry that is not lost is a block stored as no record.
    std::vector<bool> lost;
    uint64_t recovered = 0; // entries with a record
    uint64_t lostBlocks = 0;
    // Whether an index table was found and its entries checked against their records (the
    // state is then that of the last completion); otherwise the records alone give it.
    bool fromIndex = false;
    // Where the sections stop being readable ("it ends inside the block record at byte ..."),
    // and a count of the main header that the file cannot hold ("its main header's frame count
    // ..."); empty when every section is whole and the header fits (the damage is then inside a
    // tail or an index).
    std::string damage;
};

// Positioned I/O that retries short transfers and interruptions; false on any error or end of
// file.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset);
bool WriteAt(int fd, const void* data, size_t size, uint64_t offset);

// The version-and-flags word and the main header (8 and 28 bytes at the start); false when the
// file is shorter or the magic is not "vxpf".
bool ReadHeaders(int fd, uint32_t& versionAndFlags, ProjectHeader& header);
// Checks the values of a main header; the reason names the first bad value.
bool CheckHeader(const ProjectHeader& header, std::string& reason);
// Index entries that a file of fileSize bytes can hold as an index table: the most entries the
// index of a file's blocks is given in memory, whatever its main header states (an index table
// takes kIndexEntrySize bytes per entry).
uint64_t IndexableEntries(uint64_t fileSize);
// The raster type of a header's data type and channel count (-1 when they do not map).
Raster::DataType BlockRasterType(const ProjectHeader& header);
// Byte length of one block's raster.
uint64_t BlockBytes(const ProjectHeader& header);

// Reads and checks the whole file structure (the order is in the comment above); the reason
// says what failed.
ReadResult ReadContents(int fd, Contents& contents, std::string& reason);

// Walks the sections of a file that ReadContents did not find complete, from the first record
// on, each by its own length: block records, index tables, tails, signature blocks. Records are
// checked by their headers (magic, node inside the tree, raw size of the main header, a stored
// size that fits) and their payload's length; their payloads are checked when they are read,
// against the digest their header holds.
// - Whole records after the headers, with nothing cut, are an interrupted write: Interrupted
//   (a completed file followed by whole records is the interrupted append of more blocks).
// - Anything else (a section cut by the end of the file, bytes that are no section, a tail or
//   index that ReadContents found damaged) is Damaged; the state recovered is that of the last
//   whole index table found, each entry checked against the header of its record (entries whose
//   record does not match are lost), or, without one, the last record of every (frame, node)
//   found (every block without one is lost: whether it held voxels is unknown).
//   The recovered state is never larger than IndexableEntries of the file (rounded up to whole
//   frames): a main header whose frame count asks for more is damaged too (the recovered frames
//   are those the index or the records found reach, at least one, and the header returned says
//   so); one whose pyramid height gives more nodes to a frame than that leaves nothing to
//   recover (Unreadable, with the damage). Nothing is allocated from a count before it is
//   bounded so.
// Signed files are not recovered (Unreadable): their records are scrambled with keys kept in
// sections that may be the damaged ones, and a signature vouches only for a whole file.
Recovery Recover(int fd);

// The first 36 bytes: magic, version and flags, main header.
std::vector<uint8_t> EncodeHeaders(uint32_t flags, const ProjectHeader& header);
std::vector<uint8_t> EncodeSignature(const SignatureBlock& signature);
// The index table and the tail for a file whose index starts at indexOffset. The tail's index
// fields are filled in here; the other fields are taken as given.
std::vector<uint8_t> EncodeIndexAndTail(uint64_t indexOffset, const std::vector<IndexEntry>& entries,
                                        Tail tail);
Hash ComputeProjectHash(const ProjectHeader& header, const Uuid& uuid, uint32_t nodesPerFrame,
                        const std::vector<IndexEntry>& entries);

// The keystream of signed files' payloads; inactive for unsigned files.
class Scrambler
{
public:
    Scrambler() = default;
    // Key material: the signature for IO_SIGNED, the engine key for IO_SELF_SIGNED.
    static Scrambler ForFile(uint32_t flags, const SignatureBlock* signature);
    bool Active() const { return m_active; }
    // XORs the payload of the record at recordOffset (symmetric).
    void Apply(uint8_t* payload, size_t size, uint64_t recordOffset) const;

private:
    bool m_active = false;
    uint64_t m_keyA = 0;
    uint64_t m_keyB = 0;
};

// A record ready to write: the 32-byte header and the payload (LZ4 when it is smaller). The
// header, and a compressed payload right behind it, lie in a buffer: for small blocks one of the
// encoding thread that stays valid until the thread's next EncodeRecord, for large ones a buffer
// of the record's own (so that no thread keeps tens of MiB after its last large block). A block
// stored raw is not copied: payload points at the raw voxels.
struct EncodedRecord
{
    uint8_t* header = nullptr;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint64_t digest = 0;
    std::shared_ptr<uint8_t> ownBuffer; // the buffer of a large record

    size_t Size() const { return kRecordHeaderSize + payloadSize; }
    // The payload, placed behind the header in the record's buffer (copied when it is the raw
    // voxels), where it may be changed (scrambled) before the record is written.
    uint8_t* WritablePayload();
};
// Buffers for large records, used again once their records are written, so that a run of
// writes does not fault in (and have the system zero) a fresh buffer of tens of MiB for every
// block. A project keeps one; buffers come back from any thread, those past a few are freed, and
// all with the object.
class RecordBuffers : public std::enable_shared_from_this<RecordBuffers>
{
public:
    RecordBuffers() = default;
    RecordBuffers(const RecordBuffers&) = delete;
    RecordBuffers& operator=(const RecordBuffers&) = delete;
    ~RecordBuffers();

    // A buffer of at least bytes (not zero-filled); it comes back here when the last copy of
    // the pointer goes.
    std::shared_ptr<uint8_t> Take(size_t bytes);

private:
    static constexpr size_t kKeep = size_t(kPieceBlocksAtOnce);
    void Return(uint8_t* buffer, size_t bytes);

    std::mutex m_mutex;
    std::vector<std::pair<uint8_t*, size_t>> m_free; // guarded by m_mutex
};

// Large blocks are compressed in pieces on the calling thread and on free workers of helpers
// (when given; see blockcompression.h), into a buffer of buffers (when given).
EncodedRecord EncodeRecord(int frame, int node, const uint8_t* raw, uint32_t rawSize,
                           TaskManager* helpers = nullptr, RecordBuffers* buffers = nullptr);

// Writes the record's header and payload at offset in one positioned transfer, without joining
// them first. False on an error.
bool WriteRecordAt(int fd, const EncodedRecord& record, uint64_t offset);

// Reads the record at offset for node, of rawSize bytes, checks it as described above and
// returns its payload unscrambled, with the stored size. The reason says what failed.
bool ReadRecord(int fd, uint64_t offset, int node, uint32_t rawSize, uint64_t indexDigest,
                const Scrambler& scrambler, std::vector<uint8_t>& payload, int32_t& storedSize,
                std::string& reason);
// Bytes an LZ4 block may decode to beyond 255 per stored byte.
constexpr uint64_t kLZ4Slack = 64;
// False, with the reason, when the file behind fd ends before the record at offset could hold a
// block of rawSize bytes (the header and the smallest payload that decodes to it): checked
// before a buffer of the block's size is made for the record.
bool RecordFits(int fd, uint64_t offset, uint64_t rawSize, std::string& reason);
// A record's payload on its way to being decoded: it grows without keeping or zero-filling its
// bytes (they are read over at once, by several threads for a large payload, which then map its
// pages at once), a large one in huge pages where the system gives them.
class PayloadBuffer
{
public:
    PayloadBuffer() = default;
    PayloadBuffer(PayloadBuffer&& other) noexcept { *this = std::move(other); }
    PayloadBuffer& operator=(PayloadBuffer&& other) noexcept
    {
        m_bytes = std::move(other.m_bytes);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_size = std::exchange(other.m_size, 0);
        return *this;
    }
    // At least size bytes of undefined content.
    uint8_t* Resize(size_t size);
    uint8_t* data() { return m_bytes.get(); }
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }

private:
    struct Free
    {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_bytes;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

// Reads the block of the record at offset (as ReadRecord) and decodes it into exactly rawSize
// bytes at out; scratch holds a compressed payload on its way. With helpers, a large payload is
// read in slices and decoded in ranges (blockcompression.h) on the calling thread and on free
// workers of helpers, its digest checked beside the pass that finds the ranges. knownStarts
// (when given): the ranges of the record found by an earlier read, taken without that pass when
// they hold more than one; on return, the ranges this read used (one when it decoded the block
// in one call).
bool ReadBlockData(int fd, uint64_t offset, int node, uint32_t rawSize, uint64_t indexDigest,
                   const Scrambler& scrambler, uint8_t* out, PayloadBuffer& scratch,
                   std::string& reason, TaskManager* helpers = nullptr,
                   std::vector<DecodeStart>* knownStarts = nullptr);


// The engine's own 32-byte signing seed (a build constant: self-signing marks a file, it does
// not prove who made it).
const std::array<uint8_t, 32>& EngineSigningSeed();
} // namespace BlockFile
} // namespace ProjectIO
