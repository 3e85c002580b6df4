/*
 * Encodes, writes, checks and repairs the project container: a fixed header, block records, an
 * index table and a tail that ends in a marker. On the way out EncodeRecord packs a block and
 * takes its digest, scrambling may then change the payload, WriteRecordAt places it, and
 * EncodeIndexAndTail closes the file with the slots' offsets and digests. On the way in
 * ReadContents works backwards from the tail to the index, and ReadBlockData follows an index
 * entry to its record, unscrambles, compares digests and decodes. Recover walks the records
 * forwards instead, for files that ReadContents does not accept. Slots are numbered frame *
 * nodesPerFrame + node throughout, and an entry with offset 0 stands for no block.
 */
#include "projectfileio/blockfile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>

#include <lz4.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xxhash.h>

#include "logging.h"
#include "misc/sha256.h"
#include "misc/xorscramble.h"
#include "projectfileio/blockcompression.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projectpath.h"
#include "taskmanager/taskmanager.h"
#include "sbframework/sbassert.h"

// Fields go between memory and file by memcpy, with no byte swapping, so the machine's byte order
// becomes the file's.
static_assert(std::endian::native == std::endian::little, "the block file is little-endian");

namespace ProjectIO
{
using BlockFile::ReadResult;
using BlockFile::SignatureBlock;

namespace
{
// Appends and reads little-endian fields of a byte buffer.
class Writer
{
public:
    explicit Writer(std::vector<uint8_t>& out) : m_out(out) {}
    // The argument's type decides how many bytes the field takes in the file. That is why call
    // sites cast: Put(uint32_t(kIndexEntrySize)) writes 4 bytes whatever type the constant has.
    template <typename T> void Put(T value)
    {
        // The old size is kept as a position, not a pointer, because the resize may move the
        // buffer.
        const size_t at = m_out.size();
        m_out.resize(at + sizeof(T));
        std::memcpy(m_out.data() + at, &value, sizeof(T));
    }
    void Bytes(const void* data, size_t size)
    {
        // An empty source may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (size == 0)
            return;
        const size_t at = m_out.size();
        m_out.resize(at + size);
        std::memcpy(m_out.data() + at, data, size);
    }
    // Seven 4-byte fields, 28 bytes, in the order in which Reader::Header takes them back. The
    // main header, the tail and the project hash share this layout, so a reordering changes all
    // three.
    void Header(const ProjectHeader& h)
    {
        for (int32_t v :
             {h.blockSizeX, h.blockSizeY, h.blockSizeZ, h.frames, h.pyramidHeight, h.channels, h.dataType})
            Put(v);
    }

private:
    // The caller's buffer, which has to outlive the writer. Callers also read its size between
    // fields, to measure or hash what is written so far.
    std::vector<uint8_t>& m_out;
};

// A bounds-checked cursor over bytes it does not own. A read that does not fit returns false and
// leaves the position where it was.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T> bool Get(T& value)
    {
        // m_at never exceeds m_size, so the subtraction cannot wrap, whereas m_at + size could for
        // a huge size.
        if (sizeof(T) > m_size - m_at)
            return false;
        std::memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return true;
    }
    bool Bytes(void* out, size_t size)
    {
        if (size > m_size - m_at)
            return false;
        std::memcpy(out, m_data + m_at, size);
        m_at += size;
        return true;
    }
    // Stops at the first field that does not fit; the fields before it are already overwritten by
    // then, so h is usable only after true.
    bool Header(ProjectHeader& h)
    {
        return Get(h.blockSizeX) && Get(h.blockSizeY) && Get(h.blockSizeZ) && Get(h.frames) &&
               Get(h.pyramidHeight) && Get(h.channels) && Get(h.dataType);
    }
    size_t Position() const { return m_at; }
    size_t Left() const { return m_size - m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Two seeds turn the same key bytes into two different 64-bit keys. Payloads in existing files
// depend on both values: with another seed they would no longer match their digests.
constexpr uint64_t kScrambleSeedA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kScrambleSeedB = 0xC2B2AE3D27D4EB4Full;
// Magic, kind, project hash, public key, signature and the length of the opaque field: 140 bytes.
// The opaque field and an 8-byte digest follow, so the smallest signature takes 148 bytes.
constexpr size_t kSignatureFixedBytes = 4 + 4 + 32 + 32 + 64 + 4;
// The opaque field of a signature file is small text; anything larger is not a signature.
constexpr uint32_t kMaxSignatureExtra = 1 << 16;

// The inverse of EncodeSignature. The fields are parsed only after the digest matches; on false
// the signature may be filled in part.
bool DecodeSignature(const std::vector<uint8_t>& bytes, SignatureBlock& signature)
{
    // This also keeps bytes.size() - 8 below from wrapping.
    if (bytes.size() < kSignatureFixedBytes + 8)
        return false;
    uint64_t stored = 0;
    std::memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
    if (XXH64(bytes.data(), bytes.size() - 8, 0) != stored)
        return false;
    Reader r(bytes.data(), bytes.size() - 8);
    uint32_t magic = 0, extraLength = 0;
    // The opaque length has to equal what is left before the digest exactly, so neither a cut
    // field nor trailing bytes pass.
    if (!r.Get(magic) || magic != BlockFile::kSignatureMagic || !r.Get(signature.kind) ||
        !r.Bytes(signature.projectHash.data(), 32) || !r.Bytes(signature.publicKey.data(), 32) ||
        !r.Bytes(signature.signature.data(), 64) || !r.Get(extraLength) || extraLength != r.Left())
        return false;
    signature.extra.assign(reinterpret_cast<const char*>(bytes.data() + r.Position()), extraLength);
    return true;
}

// Sets the reason and hands the result back, so that a failing check can be a single return
// statement.
ReadResult Fail(ReadResult result, std::string& reason, const char* text)
{
    reason = text;
    return result;
}
} // namespace

// ---- Index ------------------------------------------------------------------------------------

uint64_t NodesPerFrame(int treeK, int levels)
{
    // Zero is the answer for a shape that cannot be indexed; callers test for it or compare it
    // with a stored count.
    if (treeK < 2 || levels < 0)
        return 0;
    // Sums the powers of treeK from the root down to the last level: arity 8 with levels 2 gives 1
    // + 8 + 64 = 73 nodes.
    uint64_t count = 0, level = 1;
    for (int i = 0; i <= levels; ++i)
    {
        count += level;
        // Tested before the next multiplication: level is part of count, so leaving at the limit
        // also bounds the power that is multiplied.
        if (count > Index::kMaxEntries)
            return 0;
        level *= uint64_t(treeK);
    }
    return count;
}

// Makes room for the slots of the given frames. Set writes only into slots that exist, so this has
// to come first. The table grows but does not shrink: a call with fewer frames of the same shape
// leaves it as it is.
bool Index::Reserve(int treeK, int frames, int levels)
{
    const uint64_t nodes = NodesPerFrame(treeK, levels);
    if (nodes == 0 || frames < 0)
    {
        Print(PRINT_ERROR, "An index for %d frames of a tree of height %d and arity %d can not be made.",
              frames, levels, treeK);
        return false;
    }
    // A slot number is frame * nodes + node, so with another node count the entries already set
    // would name different blocks. The shape may change only while no slot holds an offset.
    if (m_nodesPerFrame != 0 && m_nodesPerFrame != nodes)
    {
        for (const IndexEntry& entry : m_entries)
            if (entry.offset != 0)
            {
                Print(PRINT_ERROR, "The index already holds blocks of another tree shape.");
                return false;
            }
        m_entries.clear();
    }
    m_nodesPerFrame = nodes;
    const uint64_t needed = uint64_t(frames) * nodes;
    // Rounded up to a power of two so that adding frames one by one seldom resizes: 3 frames of 73
    // nodes need 219 slots and get 256. Zero is handled apart because bit_ceil(0) is 1.
    uint64_t capacity = needed == 0 ? 0 : std::bit_ceil(needed);
    // The rounded capacity is what gets allocated, so it is the one compared: a need just under
    // the limit can still round up past it.
    bool fits = capacity <= kMaxEntries;
    VXASSERT(fits, "Something went wrong, index is too big.");
    if (!fits)
        return false;
    if (capacity > m_entries.size())
    {
        Print(PRINT_INFO, "Creating index table sized for %llu blocks.", (unsigned long long)capacity);
        // The resize keeps the entries in place; the slots added hold no block.
        m_entries.resize(capacity);
    }
    return true;
}

// A slot past the end yields an empty entry, which reads like a slot without a block.
IndexEntry Index::Get(uint64_t i) const
{
    const uint64_t size = m_entries.size();
    VXASSERT(i < size, "Out of index.");
    return i < size ? m_entries[i] : IndexEntry{};
}

// Replaces the slot's entry, whatever it held. It does not grow the table: a slot past the end is
// refused.
bool Index::Set(uint64_t i, const IndexEntry& entry)
{
    const uint64_t size = m_entries.size();
    VXASSERT(i < size, "Out of index.");
    if (i >= size)
        return false;
    m_entries[i] = entry;
    return true;
}

void Index::Clear()
{
    m_entries.clear();
    // Forgetting the shape as well lets the next Reserve choose another one.
    m_nodesPerFrame = 0;
}

namespace BlockFile
{
// ---- positioned I/O ---------------------------------------------------------------------------

namespace
{
// Repeats a positioned transfer until all bytes moved; false on an error or the end of file.
template <typename Byte, typename Call> bool TransferAll(Byte* p, size_t size, uint64_t offset, Call call)
{
    // A transfer of zero bytes succeeds without a system call. If 4 of 10 bytes move, the next
    // round asks for the other 6 at offset + 4.
    while (size > 0)
    {
        const ssize_t n = call(p, size, off_t(offset));
        // A signal that arrives before any byte moved is no failure; the same call is made again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from pread means the end of the file. Without this exit the loop would ask for the
        // same bytes forever.
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}
} // namespace

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// read through one fd at once; ReadPayloadBytes relies on that. After false the buffer may be
// filled in part.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    return TransferAll(static_cast<uint8_t*>(buffer), size, offset,
                       [fd](uint8_t* p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

// Like ReadAt, independent of the descriptor's position. After false some of the bytes may already
// be in the file.
bool WriteAt(int fd, const void* data, size_t size, uint64_t offset)
{
    return TransferAll(static_cast<const uint8_t*>(data), size, offset,
                       [fd](const uint8_t* p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

// ---- headers ----------------------------------------------------------------------------------

bool ReadHeaders(int fd, uint32_t& versionAndFlags, ProjectHeader& header)
{
    // The whole span before the first record is read at once, so a file shorter than that fails at
    // this point.
    uint8_t bytes[kFirstRecordOffset];
    if (!ReadAt(fd, bytes, sizeof bytes, 0))
        return false;
    Reader r(bytes, sizeof bytes);
    uint32_t magic = 0;
    // The version is handed back unjudged, since ReadContents reports a newer one differently from
    // an older one, while Recover simply gives up on either.
    return r.Get(magic) && magic == IO_MAGIC_INT && r.Get(versionAndFlags) && r.Header(header);
}

Raster::DataType BlockRasterType(const ProjectHeader& header)
{
    return DataTypeAndChannelToRasterType(DataType(header.dataType), header.channels);
}

// Needs a valid data type and channel count. CheckHeader tests both before it calls this.
uint64_t BlockBytes(const ProjectHeader& header)
{
    return Raster::ComputeDataSize(BlockRasterType(header),
                                   glm::ivec3(header.blockSizeX, header.blockSizeY, header.blockSizeZ));
}

// The order of the tests matters: type and channels come before BlockBytes, and the pyramid height
// before the node count used for the frames. The reason is a bare noun phrase that the caller
// completes, and it is left alone when the header passes.
bool CheckHeader(const ProjectHeader& h, std::string& reason)
{
    if (h.channels < 1 || h.channels > 4)
        reason = "channel count";
    else if (h.dataType < 0 || h.dataType > 4)
        reason = "data type";
    else if (h.pyramidHeight < 0 || h.pyramidHeight > kMaxPyramidHeight)
        reason = "pyramid height";
    else if (h.frames < 0 || uint64_t(h.frames) * NodesPerFrame(8, h.pyramidHeight) > Index::kMaxEntries)
        reason = "frame count";
    else if (h.blockSizeX < 0 || h.blockSizeY < 0 || h.blockSizeZ < 0 || BlockBytes(h) > kMaxRawBlockBytes ||
             // 0 bytes for blocks without an empty axis: their length does not fit in 64 bits.
             (BlockBytes(h) == 0 && h.blockSizeX > 0 && h.blockSizeY > 0 && h.blockSizeZ > 0))
        reason = "block size";
    else
        return true;
    return false;
}

// An upper bound on the slots a file can describe. An entry is an offset and a digest of 8 bytes
// each, so 488 bytes hold at most 30, fewer than the 73 that one frame of height 2 needs. Counts
// taken from a header are held against this before memory is sized by them.
uint64_t IndexableEntries(uint64_t fileSize)
{
    return fileSize / kIndexEntrySize;
}

namespace
{
// "main header's frame count 3 (73 blocks a frame) is more than a file of 488 bytes can index"
std::string BeyondTheFile(const char* field, int32_t value, uint64_t nodes, uint64_t fileSize)
{
    // Starts without an article, so that one caller can put "the" before it and another "its".
    return std::string("main header's ") + field + " " + std::to_string(value) + " (" + std::to_string(nodes) +
           " blocks a frame) is more than a file of " + std::to_string(fileSize) + " bytes can index";
}
} // namespace

std::vector<uint8_t> EncodeHeaders(uint32_t flags, const ProjectHeader& header)
{
    std::vector<uint8_t> out;
    Writer w(out);
    w.Put(IO_MAGIC_INT);
    // Version and flags share one word. The mask keeps stray bits of flags out of the version,
    // which ReadHeaders' callers split off again.
    w.Put(uint32_t(IO_VERSION | (flags & IO_FLAGS_MASK)));
    w.Header(header);
    return out;
}

// ---- index, tail, signature -------------------------------------------------------------------

Hash ComputeProjectHash(const ProjectHeader& header, const Uuid& uuid, uint32_t nodesPerFrame,
                        const std::vector<IndexEntry>& entries)
{
    // The hash covers the header fields, the uuid, the node count and the digests in slot order,
    // but not the offsets. Moving a record leaves it unchanged; exchanging two different blocks
    // does not. Empty slots count too, so the length of the table matters.
    std::vector<uint8_t> prefix;
    Writer w(prefix);
    w.Header(header);
    w.Bytes(uuid.data(), uuid.size());
    w.Put(nodesPerFrame);
    SHA256 sha;
    sha.init();
    sha.update(prefix.data(), uint32_t(prefix.size()));
    // Digests in chunks, so that no length passed on exceeds 32 bits.
    constexpr size_t kChunk = 4096;
    std::vector<uint64_t> digests;
    digests.reserve(kChunk);
    // SHA-256 is fed as a stream, so the chunking does not affect the result: 10000 entries go in
    // as 4096, 4096 and 1808 digests.
    for (size_t i = 0; i < entries.size(); i += kChunk)
    {
        digests.clear();
        for (size_t j = i; j < std::min(entries.size(), i + kChunk); ++j)
            digests.push_back(entries[j].digest);
        sha.update(reinterpret_cast<const unsigned char*>(digests.data()), uint32_t(digests.size() * 8));
    }
    Hash hash{};
    sha.final(hash.data());
    return hash;
}

// The layout that DecodeSignature expects: the fixed fields, the opaque text with its length
// before it, and a digest.
std::vector<uint8_t> EncodeSignature(const SignatureBlock& signature)
{
    std::vector<uint8_t> out;
    Writer w(out);
    w.Put(kSignatureMagic);
    w.Put(signature.kind);
    w.Bytes(signature.projectHash.data(), 32);
    w.Bytes(signature.publicKey.data(), 32);
    w.Bytes(signature.signature.data(), 64);
    w.Put(uint32_t(signature.extra.size()));
    w.Bytes(signature.extra.data(), signature.extra.size());
    // The digest is computed before Put appends it, so it covers what precedes it and not itself.
    w.Put(uint64_t(XXH64(out.data(), out.size(), 0)));
    return out;
}

// Returns the last bytes of the file, to be written at indexOffset: the table with the tail right
// behind it. The tail is taken by value because its offset, length and digest of the index are
// filled in below; its other fields have to be set by the caller.
std::vector<uint8_t> EncodeIndexAndTail(uint64_t indexOffset, const std::vector<IndexEntry>& entries,
                                        Tail tail)
{
    std::vector<uint8_t> out;
    out.reserve(kIndexHeaderSize + entries.size() * kIndexEntrySize + kTailSize);
    Writer w(out);
    w.Put(kIndexMagic);
    w.Put(uint32_t(kIndexEntrySize));
    w.Put(uint64_t(entries.size()));
    for (const IndexEntry& entry : entries)
    {
        w.Put(entry.offset);
        w.Put(entry.digest);
    }
    tail.indexOffset = indexOffset;
    // Measured and hashed after the last entry and before the first tail field, so both describe
    // the table with its header and nothing more.
    tail.indexBytes = out.size();
    tail.indexDigest = XXH64(out.data(), out.size(), 0);

    const size_t tailStart = out.size();
    w.Put(kTailMagic);
    w.Put(uint32_t(kTailSize));
    // With the magic and size before them, these six fields end at byte 56 of the tail, where the
    // header copy starts. Recover reads the copy at that fixed position.
    for (uint64_t v : {tail.indexOffset, tail.indexBytes, tail.signatureOffset, tail.signatureBytes,
                       tail.vxmOffset, tail.vxmBytes})
        w.Put(v);
    w.Header(tail.header);
    w.Put(tail.nodesPerFrame);
    w.Bytes(tail.uuid.data(), tail.uuid.size());
    w.Bytes(tail.hash.data(), tail.hash.size());
    w.Put(tail.indexDigest);
    // Covers the first 144 bytes of the tail: 56 up to the header copy, 28 for the copy, 4 for the
    // node count, 16 for the uuid, 32 for the hash and 8 for the index digest. ReadContents and
    // Recover use the same 144.
    w.Put(uint64_t(XXH64(out.data() + tailStart, out.size() - tailStart, 0)));
    w.Put(uint32_t(0));
    // The marker comes last so that a write cut short leaves a file that does not end with it,
    // which ReadContents reports as unfinished.
    w.Put(IO_INDEX_TABLE_DONE);
    return out;
}

// Every part is bounded by the file and checked before the next one relies on it. The result tells
// a newer format and an unfinished write apart from damage. Unless it is Complete, c may be filled
// in part and should not be used.
ReadResult ReadContents(int fd, Contents& c, std::string& reason)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return Fail(ReadResult::Invalid, reason, "the file can not be examined");
    c.fileSize = uint64_t(info.st_size);

    uint32_t versionAndFlags = 0;
    if (!ReadHeaders(fd, versionAndFlags, c.header))
        return Fail(ReadResult::Invalid, reason, "the file does not start with a block file header");
    const uint32_t version = versionAndFlags & IO_VERSION_MASK;
    // Told apart from the other version failures because the file may be intact, only beyond what
    // this code reads.
    if (version > IO_VERSION)
        return Fail(ReadResult::NewerFormat, reason, "the file was written by a newer version");
    if (version < IO_VERSION || (versionAndFlags & 0x80000000u))
        return Fail(ReadResult::Invalid, reason, "the file version is not supported");
    c.flags = versionAndFlags & IO_FLAGS_MASK;
    std::string bad;
    if (!CheckHeader(c.header, bad))
    {
        reason = "the main header holds an invalid " + bad;
        return ReadResult::Invalid;
    }

    uint32_t marker = 0;
    // The size test comes first: with less than a header and a tail, the offsets counted back from
    // the end would wrap or overlap the header.
    if (c.fileSize < kFirstRecordOffset + kTailSize || !ReadAt(fd, &marker, 4, c.fileSize - 4) ||
        marker != IO_INDEX_TABLE_DONE)
        return Fail(ReadResult::Unfinished, reason, "the file does not end with its index");

    // The tail.
    const uint64_t tailStart = c.fileSize - kTailSize;
    uint8_t tailBytes[kTailSize];
    if (!ReadAt(fd, tailBytes, kTailSize, tailStart))
        return Fail(ReadResult::Invalid, reason, "the tail can not be read");
    uint64_t tailDigest = 0;
    std::memcpy(&tailDigest, tailBytes + 144, 8);
    // The reader is given the 144 hashed bytes only, so no field can come from the part that the
    // digest leaves out.
    Reader r(tailBytes, 144);
    uint32_t magic = 0, size = 0;
    Tail& t = c.tail;
    // The digest is compared first, and the chain stops at the first mismatch, so the fields of a
    // damaged tail are not taken over.
    if (XXH64(tailBytes, 144, 0) != tailDigest || !r.Get(magic) || magic != kTailMagic || !r.Get(size) ||
        size != kTailSize || !r.Get(t.indexOffset) || !r.Get(t.indexBytes) || !r.Get(t.signatureOffset) ||
        !r.Get(t.signatureBytes) || !r.Get(t.vxmOffset) || !r.Get(t.vxmBytes) || !r.Header(t.header) ||
        !r.Get(t.nodesPerFrame) || !r.Bytes(t.uuid.data(), 16) || !r.Bytes(t.hash.data(), 32) ||
        !r.Get(t.indexDigest))
        return Fail(ReadResult::Invalid, reason, "the tail is damaged");
    // The tail keeps a copy of the main header from the moment the index was written. A difference
    // means that the header changed since, so the index does not describe what the header states.
    if (!(t.header == c.header))
        return Fail(ReadResult::Unfinished, reason,
                    "the main header was changed after the index was written");

    // The index table.
    const uint64_t nodes = NodesPerFrame(8, c.header.pyramidHeight);
    if (t.nodesPerFrame != nodes)
        return Fail(ReadResult::Invalid, reason, "the index does not match the tree");
    // Held against the file's size before the frame count is used any further; both factors are
    // small enough by now for the product to fit.
    if (uint64_t(c.header.frames) * nodes > IndexableEntries(c.fileSize))
    {
        reason = "the " + BeyondTheFile("frame count", c.header.frames, nodes, c.fileSize);
        return ReadResult::Invalid;
    }
    // The offset is compared with tailStart before it is subtracted from it, so the difference
    // cannot wrap.
    if (t.indexOffset < kFirstRecordOffset || t.indexBytes < kIndexHeaderSize || t.indexOffset > tailStart ||
        t.indexBytes > tailStart - t.indexOffset)
        return Fail(ReadResult::Invalid, reason, "the index lies outside the file");
    // The range test above limits this allocation to less than the size of the file.
    std::vector<uint8_t> indexBytes(t.indexBytes);
    if (!ReadAt(fd, indexBytes.data(), indexBytes.size(), t.indexOffset))
        return Fail(ReadResult::Invalid, reason, "the index can not be read");
    if (XXH64(indexBytes.data(), indexBytes.size(), 0) != t.indexDigest)
        return Fail(ReadResult::Invalid, reason, "the index is damaged");
    Reader ir(indexBytes.data(), indexBytes.size());
    uint32_t entrySize = 0;
    uint64_t count = 0;
    // The count is limited before it is multiplied, so the product cannot overflow and slip past
    // the length test. The table must hold whole frames; it may hold more than the header names,
    // but not fewer.
    if (!ir.Get(magic) || magic != kIndexMagic || !ir.Get(entrySize) || entrySize != kIndexEntrySize ||
        !ir.Get(count) || count > Index::kMaxEntries || count % nodes != 0 ||
        count * kIndexEntrySize != ir.Left() || count < uint64_t(c.header.frames) * nodes)
        return Fail(ReadResult::Invalid, reason, "the index table is malformed");
    c.entries.resize(count);
    for (IndexEntry& entry : c.entries)
    {
        // The results need no test: the length test above proved that the bytes hold exactly count
        // entries.
        ir.Get(entry.offset);
        ir.Get(entry.digest);
        // A used entry must leave room for at least a record header in front of the index. Whether
        // its payload fits as well is tested by ReadRecordHeader when the block is read.
        if (entry.offset != 0 &&
            (entry.offset < kFirstRecordOffset || entry.offset > t.indexOffset - kRecordHeaderSize))
            return Fail(ReadResult::Invalid, reason, "the index points outside the records");
    }

    // The signature of signed files.
    if (c.flags & (IO_SIGNED | IO_SELF_SIGNED))
    {
        // The length is limited both by the largest signature and by the room before the index, so
        // the buffer below stays small.
        if (t.signatureOffset < kFirstRecordOffset ||
            t.signatureBytes > kSignatureFixedBytes + 8 + kMaxSignatureExtra ||
            t.signatureOffset > t.indexOffset || t.signatureBytes > t.indexOffset - t.signatureOffset)
            return Fail(ReadResult::Invalid, reason, "the signature lies outside the file");
        std::vector<uint8_t> bytes(t.signatureBytes);
        SignatureBlock signature;
        // The kind stored in the signature has to agree with the flag in the main header, so a
        // signature of the other kind is refused.
        if (!ReadAt(fd, bytes.data(), bytes.size(), t.signatureOffset) ||
            !DecodeSignature(bytes, signature) ||
            signature.kind != ((c.flags & IO_SIGNED) ? SIGNED_BY_SERVICE : SELF_SIGNED))
            return Fail(ReadResult::Invalid, reason, "the signature is damaged");
        c.signature = std::move(signature);
    }
    // Only the archive's place is checked; its bytes are not read.
    if ((c.flags & HAS_EMBEDDED_VXM) && (t.vxmOffset < kFirstRecordOffset || t.vxmOffset > t.indexOffset ||
                                         t.vxmBytes > t.indexOffset - t.vxmOffset))
        return Fail(ReadResult::Invalid, reason, "the embedded metadata archive lies outside the file");

    // The hash in the tail is compared only when the flag says that there is one; for other files
    // t.hash is passed on unchecked.
    if ((c.flags & HAS_FULL_HASH) &&
        ComputeProjectHash(c.header, t.uuid, t.nodesPerFrame, c.entries) != t.hash)
        return Fail(ReadResult::Invalid, reason, "the project hash does not match the index");
    return ReadResult::Complete;
}

// ---- recovery ---------------------------------------------------------------------------------

namespace
{
std::string At(uint64_t offset)
{
    return "byte " + std::to_string(offset);
}

// The header of the record at offset, when it is one of this file's (see Recover): its slot and
// the length of the whole record.
bool RecordAt(const uint8_t (&bytes)[kRecordHeaderSize], const ProjectHeader& header, uint64_t nodes,
              uint64_t& slot, uint64_t& length, uint64_t& digest)
{
    Reader r(bytes, sizeof bytes);
    uint32_t magic = 0, rawSize = 0, reserved = 0;
    int32_t frame = 0, node = 0, stored = 0;
    // The six 4-byte fields and the 8-byte digest take up the 32 bytes of the header, so these
    // reads cannot run out and are not tested.
    r.Get(magic), r.Get(frame), r.Get(node), r.Get(rawSize), r.Get(stored), r.Get(reserved), r.Get(digest);
    const uint64_t raw = BlockBytes(header);
    // A stored size of -1 marks a raw payload, a positive one a compressed payload shorter than
    // the raw block. Zero, other negatives and sizes not below the raw size are never written, so
    // they mean damage.
    if (magic != kRecordMagic || frame < 0 || node < 0 || uint64_t(node) >= nodes || rawSize != raw ||
        stored == 0 || stored < -1 || (stored > 0 && uint32_t(stored) >= rawSize))
        return false;
    // Frame 2, node 5 with 73 nodes a frame is slot 2 * 73 + 5 = 151.
    slot = uint64_t(frame) * nodes + uint64_t(node);
    if (slot >= Index::kMaxEntries)
        return false;
    length = kRecordHeaderSize + (stored > 0 ? uint64_t(stored) : raw);
    return true;
}
} // namespace

// Walks the file from its first record and sorts the outcome: Interrupted when it ends cleanly but
// without a current index, Damaged with a rebuilt index, Unreadable when the file cannot index
// even one frame. A file whose headers fail the checks, or a signed one, comes back with the kind
// it was constructed with. Nothing is written to the file.
Recovery Recover(int fd)
{
    Recovery out;
    struct stat info;
    uint32_t versionAndFlags = 0;
    std::string bad;
    if (::fstat(fd, &info) != 0 || !ReadHeaders(fd, versionAndFlags, out.header) ||
        (versionAndFlags & IO_VERSION_MASK) != IO_VERSION || (versionAndFlags & 0x80000000u) ||
        !CheckHeader(out.header, bad))
        return out;
    out.flags = versionAndFlags & IO_FLAGS_MASK;
    if (out.flags & (IO_SIGNED | IO_SELF_SIGNED))
        return out;
    const uint64_t fileSize = uint64_t(info.st_size);
    const uint64_t nodes = NodesPerFrame(8, out.header.pyramidHeight);
    if (nodes == 0)
        return out;

    // The records in file order (a later record of a slot replaces an earlier one), and the last
    // whole index table. The records are kept as found, not in a table of the slots they name,
    // so that what the walk holds grows with the file, not with the counts its header states.
    const uint64_t indexable = IndexableEntries(fileSize);
    // The larger of what the header names and what the file could index. With a header of 1 frame,
    // 73 nodes and a file of 8000 bytes, slots up to 499 are accepted, so frames appended after
    // the header was written are still found.
    const uint64_t maxSlots = std::max<uint64_t>(uint64_t(std::max(out.header.frames, 1)) * nodes, indexable);
    std::vector<std::pair<uint64_t, IndexEntry>> records;
    uint64_t slotsFound = 0; // one past the highest slot with a record
    uint64_t indexAt = 0, indexCount = 0;
    bool indexWhole = false;
    uint64_t at = kFirstRecordOffset;
    bool lastWasRecord = true; // nothing after the headers reads as an interrupted write
    uint64_t tailAt = 0;
    std::string stop;
    while (at < fileSize)
    {
        // Zero-filled because fewer bytes than a record header may be left: with 10 left, the
        // other 22 stay zero and the magic can still be compared.
        uint8_t bytes[kRecordHeaderSize] = {};
        const uint64_t left = fileSize - at;
        if (!ReadAt(fd, bytes, size_t(std::min<uint64_t>(left, sizeof bytes)), at))
        {
            stop = "cannot be read from " + At(at) + " on";
            break;
        }
        uint32_t magic = 0;
        std::memcpy(&magic, bytes, 4);
        uint64_t length = 0;
        if (magic == kRecordMagic)
        {
            uint64_t slot = 0, digest = 0;
            if (left < kRecordHeaderSize || !RecordAt(bytes, out.header, nodes, slot, length, digest))
            {
                stop = left < kRecordHeaderSize ? "ends inside the block record at " + At(at)
                                                : "holds a damaged block record at " + At(at);
                break;
            }
            if (length > left)
            {
                stop = "ends inside the block record at " + At(at) + " (" + std::to_string(left) + " of its " +
                       std::to_string(length) + " bytes are there)";
                break;
            }
            // A record claiming a frame far past those of the header is no record of it: as far
            // as an index table in the file would reach, at most.
            if (slot >= maxSlots)
            {
                stop = "holds a damaged block record at " + At(at);
                break;
            }
            records.emplace_back(slot, IndexEntry{at, digest});
            // Grows with the highest slot, not with the number of records, since slots may be
            // missing or written twice.
            slotsFound = std::max(slotsFound, slot + 1);
            lastWasRecord = true;
        }
        else if (magic == kIndexMagic)
        {
            uint32_t entrySize = 0;
            uint64_t count = 0;
            std::memcpy(&entrySize, bytes + 4, 4);
            std::memcpy(&count, bytes + 8, 8);
            // The count is limited before the length is computed from it, so the product cannot
            // overflow.
            if (left < kIndexHeaderSize || entrySize != kIndexEntrySize || count > Index::kMaxEntries ||
                count % nodes != 0)
            {
                stop = left < kIndexHeaderSize ? "ends inside the index at " + At(at)
                                               : "holds a damaged index at " + At(at);
                break;
            }
            length = kIndexHeaderSize + count * kIndexEntrySize;
            if (length > left)
            {
                stop = "ends inside the index at " + At(at);
                break;
            }
            // A later whole table replaces an earlier one, so the walk ends with the newest.
            indexAt = at;
            indexCount = count;
            indexWhole = true;
            // Cleared by an index or tail, set again by a record: at the end it tells whether
            // blocks were written after the last index.
            lastWasRecord = false;
        }
        else if (magic == kTailMagic)
        {
            length = kTailSize;
            if (length > left)
            {
                stop = "ends inside its tail at " + At(at) + " (" + std::to_string(left) + " of its " +
                       std::to_string(kTailSize) + " bytes are there)";
                break;
            }
            lastWasRecord = false;
            tailAt = at;
        }
        else
        {
            stop = "holds bytes that are no part of a block file at " + At(at);
            break;
        }
        // Length includes the header of whatever was found, so it is above zero and the walk moves
        // forward in each round.
        at += length;
    }
    // Each record is whole and only the closing index is absent. The result carries the kind, the
    // header and the flags, but no entries.
    if (stop.empty() && lastWasRecord)
    {
        out.kind = Recovery::Kind::Interrupted;
        return out;
    }
    // A whole, intact last tail whose copy of the main header differs: the header was rewritten
    // for blocks being appended, which never came: an interrupted write too.
    if (stop.empty() && tailAt + kTailSize == fileSize)
    {
        uint8_t tail[kTailSize] = {};
        uint64_t digest = 0;
        ProjectHeader copy;
        // The header copy lies behind the magic, the size and six 8-byte fields: 4 + 4 + 48 = 56.
        // The reader keeps just a pointer, so it may be set up before the bytes are read.
        Reader r(tail + 56, 28);
        const bool read = ReadAt(fd, tail, kTailSize, tailAt);
        std::memcpy(&digest, tail + 144, 8);
        // The digest has to match before the copy is believed; otherwise a damaged tail would pass
        // for a changed header.
        if (read && XXH64(tail, 144, 0) == digest && r.Header(copy) && !(copy == out.header))
        {
            out.kind = Recovery::Kind::Interrupted;
            return out;
        }
    }
    out.kind = Recovery::Kind::Damaged;
    if (!stop.empty())
        out.damage = "it " + stop;

    // The last whole index table (lying inside the file, it is as large as the file allows).
    std::vector<uint8_t> table;
    // The walk has already proved that the table lies inside the file, which bounds this buffer.
    // When the read fails, fromIndex stays false and the records are used instead.
    if (indexWhole)
    {
        table.resize(size_t(indexCount * kIndexEntrySize));
        out.fromIndex = ReadAt(fd, table.data(), table.size(), indexAt + kIndexHeaderSize);
    }
    // A table holds whole frames, so its division is exact. The slots of records are rounded up:
    // 74 slots of 73 nodes reach into a second frame.
    const uint64_t framesFound = out.fromIndex ? indexCount / nodes : (slotsFound + nodes - 1) / nodes;

    // The recovered state is bounded by what the file can index: a header asking for more is
    // damaged, and its count is not used.
    const uint64_t headerFrames = uint64_t(std::max(out.header.frames, 0));
    // Adds to the damage already noted, so a file that stops early and also has a bad count gets
    // one sentence with both.
    const auto headerFault = [&](const char* field, int32_t value)
    {
        out.damage += (out.damage.empty() ? "its " : ", and its ") + BeyondTheFile(field, value, nodes, fileSize);
    };
    // The file is too small to index a single frame, so no table is built and the entries stay
    // empty.
    if (std::max(headerFrames, framesFound) > 0 && nodes > indexable)
    {
        headerFault("pyramid height", out.header.pyramidHeight);
        out.kind = Recovery::Kind::Unreadable;
        out.fromIndex = false;
        return out;
    }
    // The frames that the file can index, the last one perhaps only in part.
    const uint64_t framesAllowed = (indexable + nodes - 1) / nodes;
    uint64_t frames = std::max(headerFrames, framesFound);
    if (headerFrames > framesAllowed)
    {
        // The frames that the index or the records reach, as far as the file can index them
        // (records of later frames are left out), and at least one.
        headerFault("frame count", out.header.frames);
        // The header's count is dropped in favour of what was found, cut to what the file can
        // index.
        frames = std::min(framesFound, framesAllowed);
        // A single record of a far frame would raise the count to the limit, so it is found again
        // from the records within reach. With 2 frames allowed and records of frames 0 and 9, the
        // cut alone gives 2, this gives 1.
        if (!out.fromIndex && framesFound > framesAllowed)
        {
            frames = 0;
            for (const auto& record : records)
                if (record.first < framesAllowed * nodes)
                    frames = std::max(frames, record.first / nodes + 1);
        }
        frames = std::max<uint64_t>(frames, 1);
        // The returned header has to agree with the entries, which are sized from frames just
        // below.
        out.header.frames = int32_t(frames);
    }

    out.entries.assign(size_t(frames * nodes), IndexEntry{});
    if (out.fromIndex)
    {
        // The last completion's state, each entry checked against the record it names.
        out.lost.assign(out.entries.size(), true);
        // Each slot starts as lost and is cleared only once its entry passes. Records written
        // after the last whole index are not used on this path, only what the table names.
        for (uint64_t i = 0; i < out.entries.size(); ++i)
        {
            if (i >= indexCount)
                continue; // a frame the index did not reach yet
            IndexEntry entry;
            std::memcpy(&entry.offset, table.data() + i * kIndexEntrySize, 8);
            std::memcpy(&entry.digest, table.data() + i * kIndexEntrySize + 8, 8);
            uint8_t bytes[kRecordHeaderSize];
            uint64_t slot = 0, length = 0, digest = 0;
            // An empty entry is whole: the index states that there was no block. A used one must
            // name a record that ends before the index and has the same node and digest. The frame
            // is left out of the comparison because frames may share records. The payload itself
            // is not hashed. The offset tests come first and keep the last subtraction from
            // wrapping.
            const bool whole = entry.offset == 0 ||
                               (entry.offset >= kFirstRecordOffset && entry.offset < indexAt &&
                                ReadAt(fd, bytes, sizeof bytes, entry.offset) &&
                                RecordAt(bytes, out.header, nodes, slot, length, digest) &&
                                slot % nodes == i % nodes && digest == entry.digest &&
                                length <= indexAt - entry.offset);
            if (!whole)
                continue;
            out.entries[size_t(i)] = entry;
            out.lost[size_t(i)] = false;
        }
    }
    else
    {
        // The records are in file order, so a later one of the same slot overwrites the earlier
        // one.
        for (const auto& [slot, entry] : records)
            if (slot < out.entries.size())
                out.entries[size_t(slot)] = entry;
        out.lost.assign(out.entries.size(), false);
        // Without an index nothing tells a slot that was left empty on purpose from one whose
        // record is gone, so both count as lost.
        for (size_t i = 0; i < out.entries.size(); ++i)
            out.lost[i] = out.entries[i].offset == 0;
    }
    for (size_t i = 0; i < out.entries.size(); ++i)
    {
        out.recovered += out.entries[i].offset != 0;
        out.lostBlocks += out.lost[i];
    }
    return out;
}

// ---- scrambling -------------------------------------------------------------------------------

const std::array<uint8_t, 32>& EngineSigningSeed()
{
    // ForFile derives the keys of self-signed files from these bytes, so their payloads can be
    // read back only while the bytes stay the same.
    static const std::array<uint8_t, 32> seed = {
        0x4c, 0x75, 0x6d, 0x65, 0x74, 0x72, 0x61, 0x2d, 0x73, 0x65, 0x6c, 0x66, 0x2d, 0x73, 0x69, 0x67,
        0x6e, 0x2d, 0x76, 0x31, 0x9a, 0x3e, 0x61, 0x07, 0xd2, 0x5b, 0x88, 0x14, 0xc6, 0x2f, 0x70, 0xe9};
    return seed;
}

// A file signed by the service takes its keys from its signature, a self-signed one from the
// built-in seed, and other files get an inactive scrambler. Record digests are taken of the
// unscrambled payload, so keys made from the signature do not feed back into the project hash.
Scrambler Scrambler::ForFile(uint32_t flags, const SignatureBlock* signature)
{
    Scrambler s;
    if (flags & IO_SIGNED)
    {
        // Without the signature there is nothing to derive keys from; the scrambler stays inactive
        // and Apply leaves payloads as they are.
        if (!signature)
            return s;
        s.m_keyA = XXH64(signature->signature.data(), signature->signature.size(), kScrambleSeedA);
        s.m_keyB = XXH64(signature->signature.data(), signature->signature.size(), kScrambleSeedB);
        s.m_active = true;
    }
    else if (flags & IO_SELF_SIGNED)
    {
        const auto& seed = EngineSigningSeed();
        s.m_keyA = XXH64(seed.data(), seed.size(), kScrambleSeedA);
        s.m_keyB = XXH64(seed.data(), seed.size(), kScrambleSeedB);
        s.m_active = true;
    }
    return s;
}

void Scrambler::Apply(uint8_t* payload, size_t size, uint64_t recordOffset) const
{
    if (!m_active)
        return;
    // The record's offset goes into both seeds, so equal payloads at different places use
    // different ones. A payload must be scrambled for the offset at which it is then written; a
    // record moved as it is would no longer match its digest.
    XorScrambleWithSeeds(payload, size, XXH64(&recordOffset, 8, m_keyA), XXH64(&recordOffset, 8, m_keyB));
}

// ---- records ----------------------------------------------------------------------------------

namespace
{
// Records up to this size are encoded in a buffer that the encoding thread keeps.
constexpr size_t kThreadBufferBytes = size_t(8) << 20;

// The record buffer of the calling thread: the header space and, right behind it, room for a
// compressed payload of at least capacity bytes. It grows without being zero-filled.
uint8_t* ThreadRecordBuffer(size_t capacity)
{
    // One buffer per thread, handed out again by the next call on that thread. What points into it
    // holds only until then.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    thread_local size_t size = 0;
    if (size < kRecordHeaderSize + capacity)
    {
        size = kRecordHeaderSize + capacity;
        // The old contents are dropped rather than copied: each caller fills the buffer from the
        // start.
        buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    }
    return buffer.get();
}

// A large buffer that is written from start to end: huge pages, where the system gives them on
// request, cost one fault per 2 MiB instead of one per page.
uint8_t* AllocateLarge(size_t bytes)
{
    // Comes from malloc, so whoever ends up owning it has to release it with std::free, not
    // delete.
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
    if (!buffer)
        throw std::bad_alloc();
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // The start is rounded up and the end down to 2 MiB, so only whole huge pages inside the
    // buffer are advised. A buffer from 3 MiB to 11 MiB gets the range from 4 to 10 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kHuge - 1);
    // In a small buffer the rounded bounds can meet or cross, and the unsigned difference would
    // then be huge. The result of madvise is ignored, since the buffer works without the hint.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    return buffer;
}
} // namespace

// Keeps the allocation while the size fits in it. Growing discards the old contents, so the buffer
// has to be filled again after each call.
uint8_t* PayloadBuffer::Resize(size_t size)
{
    if (size > m_capacity)
    {
        // The old buffer goes first, so the two never take up memory together. The capacity is
        // zeroed with it, so that an allocation that throws does not leave a capacity without a
        // buffer.
        m_bytes.reset();
        m_capacity = 0;
        m_bytes.reset(AllocateLarge(std::max<size_t>(size, 1)));
        m_capacity = size;
    }
    m_size = size;
    return m_bytes.get();
}

// Frees only the buffers lying idle. Those still in use hold a weak reference to the pool and free
// themselves once it is gone.
RecordBuffers::~RecordBuffers()
{
    for (const auto& [buffer, bytes] : m_free)
        std::free(buffer);
}

// The buffer comes back to the pool by itself when the last copy of the returned pointer goes. It
// may be larger than asked for, and holds whatever its last user left in it.
std::shared_ptr<uint8_t> RecordBuffers::Take(size_t bytes)
{
    uint8_t* buffer = nullptr;
    size_t size = 0;
    {
        // The lock covers the search only; a large allocation below does not hold up other
        // threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The smallest free buffer that is large enough.
        auto best = m_free.end();
        // Best fit saves the larger buffers for larger requests: from free ones of 40, 64 and 48
        // MiB, a request for 45 takes the 48.
        for (auto it = m_free.begin(); it != m_free.end(); ++it)
            if (it->second >= bytes && (best == m_free.end() || it->second < best->second))
                best = it;
        if (best != m_free.end())
        {
            std::tie(buffer, size) = *best;
            m_free.erase(best);
        }
    }
    if (!buffer)
    {
        buffer = AllocateLarge(bytes);
        size = bytes;
    }
    // A weak reference, so that a buffer in use does not keep the pool alive. The pool itself must
    // be owned by a shared_ptr; otherwise this is empty and released buffers are freed instead of
    // kept.
    std::weak_ptr<RecordBuffers> owner = weak_from_this();
    // The deleter remembers the buffer's real size, not the size requested, so that a reused
    // buffer is offered again at its full length.
    return std::shared_ptr<uint8_t>(buffer,
                                    [owner, size](uint8_t* released)
                                    {
                                        if (std::shared_ptr<RecordBuffers> buffers = owner.lock())
                                            buffers->Return(released, size);
                                        else
                                            std::free(released);
                                    });
}

void RecordBuffers::Return(uint8_t* buffer, size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At most kKeep idle buffers are held; a further one is freed, after the lock is released.
        if (m_free.size() < kKeep)
        {
            m_free.emplace_back(buffer, bytes);
            return;
        }
    }
    std::free(buffer);
}

// Builds the header and payload of one record. Small records live in the calling thread's buffer
// and last until that thread encodes its next small one; large ones own their buffer. A payload
// stored raw still points at the caller's block, which has to stay unchanged until the record is
// written or WritablePayload has copied it.
EncodedRecord EncodeRecord(int frame, int node, const uint8_t* raw, uint32_t rawSize, TaskManager* helpers,
                           RecordBuffers* buffers)
{
    const size_t bound = CompressBlockBound(rawSize);
    // Room for the compressed payload, and for the raw one should it have to be copied.
    const size_t capacity = std::max<size_t>(bound, rawSize);
    EncodedRecord record;
    if (capacity <= kThreadBufferBytes)
        record.header = ThreadRecordBuffer(capacity);
    else
    {
        const size_t bytes = kRecordHeaderSize + capacity;
        // Both branches release correctly: the pool's pointer carries its own deleter, the plain
        // one gets std::free to match malloc.
        record.ownBuffer = buffers ? buffers->Take(bytes)
                                   : std::shared_ptr<uint8_t>(AllocateLarge(bytes), [](uint8_t* p) { std::free(p); });
        record.header = record.ownBuffer.get();
    }
    uint8_t* buffer = record.header;
    size_t stored = 0;
    // A bound of 0 means that LZ4 cannot take a block of this size; stored stays 0 and the block
    // is kept raw.
    if (bound > 0)
        stored = CompressBlock(raw, rawSize, buffer + kRecordHeaderSize, capacity, helpers);
    // Incompressible (or empty) blocks are stored raw.
    const bool packed = stored > 0 && stored < rawSize;

    record.payload = packed ? buffer + kRecordHeaderSize : raw;
    record.payloadSize = packed ? stored : rawSize;
    // Taken of the payload as stored but before scrambling, so readers have to unscramble before
    // they compare.
    record.digest = XXH64(record.payload, record.payloadSize, 0);
    uint8_t* at = buffer;
    // The fields below follow the order in which RecordAt and ReadRecordHeader read them, 32 bytes
    // in all. The type of each argument sets the field's width.
    auto put = [&at](auto value)
    {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    };
    put(kRecordMagic);
    put(int32_t(frame));
    put(int32_t(node));
    put(rawSize);
    // The reader tells the two forms apart by this field alone: the compressed length, or -1 for a
    // raw payload.
    put(int32_t(packed ? int32_t(stored) : -1));
    put(uint32_t(0));
    put(record.digest);
    return record;
}

// Gives a payload that may be changed in place, as scrambling does. A raw payload is the caller's
// own block, so it is first copied behind the header, where EncodeRecord left room for it. A
// second call copies nothing.
uint8_t* EncodedRecord::WritablePayload()
{
    uint8_t* own = header + kRecordHeaderSize;
    if (payload != own && payloadSize > 0)
    {
        std::memcpy(own, payload, payloadSize);
        payload = own;
    }
    return own;
}

bool WriteRecordAt(int fd, const EncodedRecord& record, uint64_t offset)
{
    // Header and payload lie next to each other, so one plain write covers both.
    if (record.payload == record.header + kRecordHeaderSize)
        return WriteAt(fd, record.header, record.Size(), offset);
    // A raw payload still lies in the caller's block; the gathered write joins it to the header
    // without a copy. The const_cast only satisfies iovec, which has no const form: pwritev just
    // reads the bytes.
    iovec parts[2] = {{record.header, kRecordHeaderSize},
                      {const_cast<uint8_t*>(record.payload), record.payloadSize}};
    ssize_t n = 0;
    do
        n = ::pwritev(fd, parts, 2, off_t(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    // A short transfer is finished part by part.
    const size_t done = size_t(n);
    // If 20 of the 32 header bytes were written, the last 12 go to offset + 20 and the whole
    // payload follows at offset + 32.
    if (done < kRecordHeaderSize)
        return WriteAt(fd, record.header + done, kRecordHeaderSize - done, offset + done) &&
               WriteAt(fd, record.payload, record.payloadSize, offset + kRecordHeaderSize);
    // After 1032 bytes, 1000 belong to the payload, so the rest starts 1000 bytes into it. When
    // everything was written, the rest is empty and WriteAt returns true at once.
    const size_t payloadDone = done - kRecordHeaderSize;
    return WriteAt(fd, record.payload + payloadDone, record.payloadSize - payloadDone, offset + done);
}

namespace
{
// The bytes of the file behind fd, or 0 when they cannot be told.
uint64_t FileBytes(int fd)
{
    // A size of 0 makes PayloadInside fail for any record, so an unknown size refuses the read
    // instead of letting it through.
    struct stat status;
    return ::fstat(fd, &status) == 0 ? uint64_t(status.st_size) : 0;
}

// True when payload bytes of the record at offset lie inside a file of fileSize bytes.
bool PayloadInside(uint64_t offset, uint64_t payload, uint64_t fileSize)
{
    // Each subtraction is guarded by the comparison before it, so neither a huge offset nor a huge
    // payload can wrap around and seem to fit.
    return offset <= fileSize && kRecordHeaderSize <= fileSize - offset &&
           payload <= fileSize - offset - kRecordHeaderSize;
}
} // namespace

// A cheap test before any memory is spent on a block: could the file hold even the best compressed
// form of rawSize bytes? Beyond the slack, 1000 raw bytes need at least (1000 + 254) / 255 = 4
// stored ones. True says nothing about the record itself, which is not read.
bool RecordFits(int fd, uint64_t offset, uint64_t rawSize, std::string& reason)
{
    // LZ4 turns a stored byte into at most 255 (plus a few bytes of the last sequence).
    const uint64_t smallest = rawSize > kLZ4Slack ? (rawSize - kLZ4Slack + 254) / 255 : 0;
    if (PayloadInside(offset, smallest, FileBytes(fd)))
        return true;
    reason = "the file ends before the record at " + std::to_string(offset) + " could hold a block of " +
             std::to_string(rawSize) + " bytes";
    return false;
}

namespace
{
// Reads the record header at offset and checks it against the index; storedSize and digest
// receive its fields.
bool ReadRecordHeader(int fd, uint64_t offset, int node, uint32_t rawSize, uint64_t indexDigest,
                      int32_t& storedSize, uint64_t& digest, std::string& reason)
{
    // Node, raw size and digest have to agree with what the index led the caller to expect, so an
    // entry that points at another block's record is caught before its payload is read.
    uint8_t header[kRecordHeaderSize];
    if (!ReadAt(fd, header, sizeof header, offset))
    {
        reason = "the record header can not be read";
        return false;
    }
    Reader r(header, sizeof header);
    uint32_t magic = 0, size = 0, reserved = 0;
    int32_t frame = 0, n = 0;
    r.Get(magic), r.Get(frame), r.Get(n), r.Get(size), r.Get(storedSize), r.Get(reserved), r.Get(digest);
    // The frame is not compared: a frame may reuse the records of an earlier one.
    if (magic != kRecordMagic || n != node || size != rawSize || digest != indexDigest)
    {
        reason = "the record header does not match the index";
        return false;
    }
    // A stored payload is never larger than the raw block (it would have been stored raw).
    if (storedSize == 0 || storedSize < -1 || (storedSize > 0 && uint32_t(storedSize) >= rawSize))
    {
        reason = "the record's stored size is invalid";
        return false;
    }
    // Checked before a buffer is sized by it.
    if (!PayloadInside(offset, storedSize > 0 ? uint64_t(storedSize) : rawSize, FileBytes(fd)))
    {
        reason = "the record's payload runs past the end of the file";
        return false;
    }
    return true;
}

// Payloads from this size on are read in slices of this size on free workers (the file's pages
// are copied out of the page cache, or read from the device, in parallel).
constexpr size_t kReadSlice = size_t(4) << 20;

// Reads size payload bytes of the record at offset into buffer (in slices on free workers of
// helpers) and unscrambles them.
bool ReadPayloadBytes(int fd, uint64_t offset, uint8_t* buffer, size_t size, const Scrambler& scrambler,
                      TaskManager* helpers, std::string& reason)
{
    // The payload starts right behind the header, while the scrambler further down needs the
    // offset of the record itself.
    const uint64_t at = offset + kRecordHeaderSize;
    bool read = true;
    // Below two slices, 8 MiB, splitting is not worth it and one read does the work.
    if (!helpers || size < 2 * kReadSlice)
        read = ReadAt(fd, buffer, size, at);
    else
    {
        std::atomic<bool> failed{false};
        // The slice count is rounded up and the last slice takes the remainder: 10 MiB is read as
        // 4, 4 and 2 MiB. The slices do not overlap, so the flag is all that the tasks share.
        RunOnFreeWorkers(helpers, (size + kReadSlice - 1) / kReadSlice,
                         [&](size_t i)
                         {
                             const size_t from = i * kReadSlice;
                             if (!ReadAt(fd, buffer + from, std::min(kReadSlice, size - from), at + from))
                                 failed.store(true);
                         });
        read = !failed.load();
    }
    if (!read)
    {
        reason = "the record's payload can not be read";
        return false;
    }
    // Has to wait for all the slices, since it works on the payload as a whole.
    scrambler.Apply(buffer, size, offset);
    return true;
}

bool DigestMatches(const uint8_t* payload, size_t size, uint64_t digest, std::string& reason)
{
    if (XXH64(payload, size, 0) == digest)
        return true;
    reason = "the record's payload does not match its digest";
    return false;
}

// Reads size payload bytes of the record at offset into buffer, unscrambles and checks them.
bool ReadPayload(int fd, uint64_t offset, uint8_t* buffer, size_t size, uint64_t digest,
                 const Scrambler& scrambler, std::string& reason, TaskManager* helpers = nullptr)
{
    return ReadPayloadBytes(fd, offset, buffer, size, scrambler, helpers, reason) &&
           DigestMatches(buffer, size, digest, reason);
}

// A compressed payload read and checked, and the starts of its ranges (see blockcompression.h):
// the digest and the pass over the sequences run side by side when helpers are given; starts
// known from an earlier read of the record (more than one) are taken as they are. starts holds a
// single range when the block is small or its lengths do not parse (the block is then decoded
// in one call, which tells whether it decodes at all).
bool ReadCompressedPayload(int fd, uint64_t offset, uint32_t rawSize, uint64_t digest, const Scrambler& scrambler,
                           TaskManager* helpers, PayloadBuffer& payload, std::vector<DecodeStart>& starts,
                           std::string& reason)
{
    if (!ReadPayloadBytes(fd, offset, payload.data(), payload.size(), scrambler, helpers, reason))
        return false;
    // When two tasks run, each writes its own flag, and only the digest task touches the reason,
    // only the other one starts, so no lock is needed.
    bool digestMatches = false, parsed = false;
    // Ranges known from an earlier read save the pass over the sequences, but the bytes were read
    // anew, so the digest is still compared.
    if (starts.size() > 1)
    {
        parsed = true;
        digestMatches = DigestMatches(payload.data(), payload.size(), digest, reason);
    }
    else if (helpers && CompressedInPieces(rawSize))
        RunOnFreeWorkers(helpers, 2,
                         [&](size_t i)
                         {
                             // The ranges are searched in bytes not yet verified. That is
                             // acceptable because the search stays within the payload's size and
                             // its result counts only if the digest matches as well.
                             if (i == 0)
                                 digestMatches = DigestMatches(payload.data(), payload.size(), digest, reason);
                             else
                                 parsed = FindDecodeStarts(payload.data(), payload.size(), rawSize, starts, helpers);
                         });
    else
        digestMatches = DigestMatches(payload.data(), payload.size(), digest, reason);
    // Also clears what a failed search may have left in starts, so that DecodeBlock does not work
    // with half a list.
    if (!parsed)
        starts.assign(1, DecodeStart{});
    return digestMatches;
}

} // namespace

// Returns the payload unscrambled and checked but not decoded: storedSize is the compressed
// length, or -1 when the payload is the raw block.
bool ReadRecord(int fd, uint64_t offset, int node, uint32_t rawSize, uint64_t indexDigest,
                const Scrambler& scrambler, std::vector<uint8_t>& payload, int32_t& storedSize,
                std::string& reason)
{
    uint64_t digest = 0;
    if (!ReadRecordHeader(fd, offset, node, rawSize, indexDigest, storedSize, digest, reason))
        return false;
    // Sized by the stored length only after ReadRecordHeader has shown that so many bytes lie
    // inside the file.
    payload.resize(storedSize > 0 ? size_t(storedSize) : rawSize);
    return ReadPayload(fd, offset, payload.data(), payload.size(), digest, scrambler, reason);
}

// Reads one block through to its raw bytes at out, which needs room for rawSize. The scratch
// buffer can serve one call after another and so spares allocations. After false, out may hold
// partial data.
bool ReadBlockData(int fd, uint64_t offset, int node, uint32_t rawSize, uint64_t indexDigest,
                   const Scrambler& scrambler, uint8_t* out, PayloadBuffer& scratch,
                   std::string& reason, TaskManager* helpers, std::vector<DecodeStart>* knownStarts)
{
    uint64_t digest = 0;
    int32_t storedSize = 0;
    if (!ReadRecordHeader(fd, offset, node, rawSize, indexDigest, storedSize, digest, reason))
        return false;
    // A raw payload goes straight into out; scratch and knownStarts are not touched.
    if (storedSize < 0)
        return ReadPayload(fd, offset, out, rawSize, digest, scrambler, reason, helpers);
    scratch.Resize(size_t(storedSize));
    std::vector<DecodeStart> ownStarts;
    // With a list from the caller, the ranges found now serve the next read of the same record. It
    // must not be passed on to another record, because more than one start is taken without a new
    // search.
    std::vector<DecodeStart>& starts = knownStarts ? *knownStarts : ownStarts;
    if (!ReadCompressedPayload(fd, offset, rawSize, digest, scrambler, helpers, scratch, starts, reason))
        return false;
    // When the ranges do not decode on their own, DecodeBlock falls back to one call and reduces
    // starts to a single range, which the caller's list then keeps.
    if (DecodeBlock(scratch.data(), scratch.size(), starts, out, rawSize, helpers))
        return true;
    reason = "the record's payload does not decode";
    return false;
}

} // namespace BlockFile
} // namespace ProjectIO
