/*
 * Packs mesh geometry, counts and materials into database values and unpacks them again. On the
 * way in, arrays become LZ4 blocks, large ones compressed in pieces on several threads and joined
 * into one block, and the fields are written one after another without tags. On the way out, a
 * bounded reader takes the same fields in the same order, and sizes and indices are checked before
 * the arrays reach the caller. The piece compressor points at the caller's array without copying
 * it, so that array must stay alive and its filled part unchanged until compression ends.
 */
#include "foundation/meshset/meshrecords.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include <lz4.h>
#include <lz4hc.h>

#include "foundation/voxels/raster.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"

namespace MeshKeys
{
// The limit counts bytes, not characters. A colon is refused because NameOfKey cuts at the last
// one, and a NUL because keys reach the database through c_str(), where it would end the key
// early.
bool IsValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameBytes && name.find(':') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An empty result means the name was refused; the getters and PutMaterial test for it before they
// touch the database.
std::string Key(const char* prefix, const std::string& name)
{
    if (!IsValidName(name))
        return {};
    return std::string(prefix) + name;
}

// Searches from the end, so prefixes holding colons of their own are dropped whole: "x:y:cube"
// gives "cube". A key without a colon comes back unchanged.
std::string NameOfKey(const std::string& key)
{
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}
} // namespace MeshKeys

namespace
{
// Little-endian writer and bounded reader over a value's bytes (the host is little-endian).
class Writer
{
public:
    void Int(int32_t v) { Raw(&v, 4); }
    void Float(float v) { Raw(&v, 4); }
    void Vec3(const glm::vec3& v)
    {
        Float(v.x);
        Float(v.y);
        Float(v.z);
    }
    // The count goes first so that Reader::Bytes knows how much to take; an empty vector is stored
    // as four zero bytes.
    void Bytes(const std::vector<uint8_t>& bytes)
    {
        Int(static_cast<int32_t>(bytes.size()));
        Raw(bytes.data(), bytes.size());
    }
    void Raw(const void* data, size_t size)
    {
        // An empty vector may hand over a null pointer, so nothing is appended for size 0.
        if (size)
            m_out.append(static_cast<const char*>(data), size);
    }
    void Reserve(size_t size) { m_out.reserve(size); }
    // Lets EncodeGeometry append a block straight into the value and patch its count afterwards.
    std::string& Buffer() { return m_out; }
    // Moves the bytes out, so the writer is finished with after this call.
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Reads fail instead of running past the end, and m_position never exceeds the size, which keeps
// Left() from wrapping around. A failed read may already have filled some of its targets, so the
// Decode functions read into a local record and hand it over on success.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
    bool Int(int32_t& v) { return Raw(&v, 4); }
    bool Float(float& v) { return Raw(&v, 4); }
    bool Vec3(glm::vec3& v) { return Float(v.x) && Float(v.y) && Float(v.z); }
    // int32 count, then that many bytes; the count is checked against what is left.
    bool Bytes(std::vector<uint8_t>& out)
    {
        int32_t count = 0;
        // A negative count has to be refused before the cast to size_t, which would turn it into a
        // huge number.
        if (!Int(count) || count < 0 || size_t(count) > Left())
            return false;
        out.assign(m_bytes.begin() + long(m_position), m_bytes.begin() + long(m_position) + count);
        m_position += size_t(count);
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_position; }
    bool AtEnd() const { return m_position == m_bytes.size(); }

private:
    bool Raw(void* out, size_t size)
    {
        if (size > Left())
            return false;
        std::memcpy(out, m_bytes.data() + m_position, size);
        m_position += size;
        return true;
    }
    // Held by reference: the string must outlive the reader.
    const std::string& m_bytes;
    size_t m_position = 0;
};

void SetError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}
} // namespace

namespace
{
// Large arrays are compressed in pieces of at least this size on several threads, and the
// pieces' blocks are joined into one LZ4 block.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Pieces compressed by the caller's threads (which take the next piece as they come free, so
// smaller pieces share the work more evenly between threads that run at unequal speeds).
constexpr size_t kCallerPieceBytes = size_t(1) << 18;

// One independent LZ4 HC block. Each thread keeps its compression state: a fresh state (256 KiB
// of tables, cleared) for every small mesh array costs more than compressing it; a state reset
// for a new block starts from no history all the same.
std::vector<uint8_t> CompressWhole(const char* source, size_t size)
{
    struct State
    {
        LZ4_streamHC_t* stream = LZ4_createStreamHC();
        // Runs when the thread ends, as the state is thread_local.
        ~State() { LZ4_freeStreamHC(stream); }
    };
    thread_local State state;
    // Sized for the worst case, so incompressible input still fits. The casts to int hold because
    // PieceCompressor refuses sizes above LZ4_MAX_INPUT_SIZE.
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(int(size))));
    int written = 0;
    // The stream is null when its allocation failed; the one-shot call then does the work at the
    // same level.
    if (state.stream)
    {
        LZ4_resetStreamHC_fast(state.stream, 9);
        written = LZ4_compress_HC_continue(state.stream, source, reinterpret_cast<char*>(out.data()), int(size),
                                           int(out.size()));
    }
    else
        written = LZ4_compress_HC(source, reinterpret_cast<char*>(out.data()), int(size), int(out.size()), 9);
    // A failed compression gives an empty block. JoinPieces refuses such a block, and
    // EncodeMaterialImage stores the pixels raw instead.
    out.resize(size_t(written > 0 ? written : 0));
    return out;
}

// Out: std::vector<uint8_t> or std::string, appended to.
template <typename Out>
void PutByte(Out& out, uint8_t byte)
{
    out.push_back(typename Out::value_type(byte));
}

template <typename Out>
void PutLength(Out& out, size_t rest)
{
    // LZ4 writes a long length as bytes of 255 and a closing byte below 255. 300 becomes 255, 45,
    // and 255 becomes 255, 0: the closing byte is needed even when it is zero, since the reader
    // stops there.
    for (; rest >= 255; rest -= 255)
        PutByte(out, 255);
    PutByte(out, uint8_t(rest));
}

// One LZ4 sequence: a token, the literals, and unless it is the last one, the match.
template <typename Out>
void PutSequence(Out& out, const uint8_t* literals, size_t literalCount, bool last, uint32_t offset,
                 size_t matchLength)
{
    // LZ4 stores a match length less its minimum of 4, so matchLength must be at least 4 unless
    // this is the last sequence.
    const size_t match = last ? 0 : matchLength - 4;
    // Literal count in the high four bits, match length in the low four, with 15 meaning that more
    // length bytes follow. 20 literals and a match of 10 give the token 0xF6 and then a length
    // byte of 5.
    PutByte(out, uint8_t(std::min<size_t>(literalCount, 15) << 4 | std::min<size_t>(match, 15)));
    if (literalCount >= 15)
        PutLength(out, literalCount - 15);
    out.insert(out.end(), literals, literals + literalCount);
    if (last)
        return;
    // The offset is two bytes, low byte first.
    PutByte(out, uint8_t(offset));
    PutByte(out, uint8_t(offset >> 8));
    if (match >= 15)
        PutLength(out, match - 15);
}

// Adds to the 15 that the caller took from the token: the bytes 255, 45 make it 315. False when
// the block ends before a byte below 255.
bool ReadLength(const std::vector<uint8_t>& block, size_t& at, size_t& length)
{
    for (;;)
    {
        if (at >= block.size())
            return false;
        const uint8_t b = block[at++];
        length += b;
        if (b != 255)
            return true;
    }
}

// Joins the blocks of consecutive pieces of source into one block: a piece's closing literals
// (an LZ4 block ends with literals only) become the opening literals of the next piece's first
// sequence. Matches never reach before their own piece, so their offsets stay as they are, and
// every other sequence is copied as the piece's block holds it, in one run per piece.
// The joined block is appended to out. False when a block does not read as the compression of
// its piece (out then holds a part of the join after what it held).
template <typename Out>
bool JoinPieces(const uint8_t* source, const std::vector<size_t>& starts, size_t size,
                const std::vector<std::vector<uint8_t>>& blocks, Out& out)
{
    size_t total = 0;
    for (const std::vector<uint8_t>& block : blocks)
        total += block.size();
    out.reserve(out.size() + total + blocks.size() * 16 + 64);
    size_t pending = 0; // literals carried over, ending where the piece being read begins
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const std::vector<uint8_t>& block = blocks[i];
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        // sourceAt follows the position in the source that the sequences read so far would decode
        // to; at is the position in the block.
        size_t sourceAt = starts[i], at = 0;
        // block.size() stands for "no run yet", as no sequence can start there.
        size_t copyFrom = block.size(); // where the run of sequences copied unchanged starts
        bool closed = false;
        while (at < block.size())
        {
            const size_t sequenceStart = at;
            const uint8_t token = block[at++];
            size_t literals = token >> 4;
            if (literals == 15 && !ReadLength(block, at, literals))
                return false;
            // Compared with what is left rather than by adding to at, so a huge length cannot wrap
            // past the check.
            if (literals > block.size() - at || literals > end - sourceAt)
                return false;
            at += literals;
            sourceAt += literals;
            // A block that ends right after its literals has reached its closing sequence, which
            // is the one without a match.
            if (at == block.size())
            {
                // The closing sequence is left out of the copy, because its literals are written
                // later with the next match or at the very end. Without a run, copyFrom lies past
                // sequenceStart and nothing is copied.
                if (copyFrom < sequenceStart)
                    out.insert(out.end(), block.begin() + std::ptrdiff_t(copyFrom),
                               block.begin() + std::ptrdiff_t(sequenceStart));
                // Adds rather than assigns: a piece without any match is all literals, and they
                // pile up on those carried from the piece before. They lie side by side in the
                // source, so one pointer and one count describe them.
                pending += literals;
                closed = true;
                break;
            }
            if (block.size() - at < 2)
                return false;
            const uint32_t offset = uint32_t(block[at]) | uint32_t(block[at + 1]) << 8;
            at += 2;
            size_t match = token & 15u;
            if (match == 15 && !ReadLength(block, at, match))
                return false;
            // Restores the minimum match that the token leaves out: 6 in the token is a match of
            // 10 bytes.
            match += 4;
            // sourceAt is where the match starts by now, so the offset may reach back to the start
            // of this piece at most, and the match may not run over its end.
            if (offset == 0 || offset > sourceAt - starts[i] || match > end - sourceAt)
                return false;
            // The carried literals change the token and the length bytes, so this sequence is
            // written anew. With 10 carried and 8 of its own, its literal count is 18 and needs a
            // length byte of 3.
            if (pending > 0)
            {
                // Only a piece's first sequence takes literals carried over, before any run starts.
                PutSequence(out, source + sourceAt - literals - pending, literals + pending, false, offset, match);
                pending = 0;
            }
            else if (copyFrom == block.size())
                copyFrom = sequenceStart;
            sourceAt += match;
        }
        // Catches an empty block, which has no closing sequence, and one that covers more or less
        // than its piece.
        if (!closed || sourceAt != end)
            return false;
    }
    // Writes the literals of the last piece, and those of match-free pieces right before it, as
    // the closing sequence of the joined block.
    PutSequence(out, source + size - pending, pending, true, 0, 0);
    return true;
}
} // namespace

namespace MeshRecords
{
// Keeps the pointer and copies nothing. With wanted at 0 the number of pieces follows the hardware
// threads; a positive wanted is for callers that compress the pieces on their own threads, and
// allows smaller pieces.
PieceCompressor::PieceCompressor(const void* data, size_t size, size_t wanted)
    : m_source(size ? static_cast<const char*>(data) : ""), m_size(size) // no input: the one-byte empty block
{
    // Leaves m_starts empty; the methods test m_tooLarge before they use the pieces.
    if (size > size_t(LZ4_MAX_INPUT_SIZE))
    {
        Print(PRINT_ERROR, "A mesh array of %zu bytes is too large to compress.", size);
        m_tooLarge = true;
        return;
    }
    // hardware_concurrency() may return 0, which the clamp raises to 1.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    // For 10 MiB and wanted 100, 40 pieces of 256 KiB fit, so 40 are made. By default, 8 threads
    // and 2,500,001 bytes give 2 pieces, as only two whole MiB fit.
    const size_t pieces = wanted > 0 ? std::clamp<size_t>(std::min(wanted, size / kCallerPieceBytes), 1, 64)
                                     : std::max<size_t>(std::min(threads, size / kPieceBytes), 1);
    m_starts.resize(pieces);
    // Marks pieces done by CompressPiece. Pieces given to a worker are not marked; m_launched
    // counts past them instead.
    m_compressed.assign(pieces, 0);
    // Equal starts, rounded down, with the remainder going to the last piece: 2,500,001 bytes in
    // two pieces start at 0 and 1,250,000, and the second piece is one byte longer.
    for (size_t i = 0; i < pieces; ++i)
        m_starts[i] = size / pieces * i;
    // Sized before any worker starts and not resized afterwards, so each worker can write its own
    // element while others run.
    m_blocks.resize(pieces);
    m_workers.reserve(pieces);
}

PieceCompressor::~PieceCompressor()
{
    // The workers write through this, and destroying a thread that is still joinable ends the
    // program.
    Join();
}

void PieceCompressor::Join()
{
    // Joined threads are skipped, so the destructor can call this again after a finish.
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
}

// Tells that the first bytes of the source are final, and starts a worker for each piece that lies
// wholly within them. With two pieces of 1 MiB, Filled at 1.5 MiB starts the first and leaves the
// second. A smaller value than before does nothing.
void PieceCompressor::Filled(size_t bytes)
{
    // A single piece is compressed on the caller's thread at Finish.
    if (m_tooLarge || m_starts.size() < 2)
        return;
    for (; m_launched < m_starts.size() && PieceEnd(m_launched) <= bytes; ++m_launched)
    {
        const size_t i = m_launched;
        // A piece that CompressPiece has finished is passed over; the loop still moves m_launched
        // beyond it.
        if (m_compressed[i])
            continue;
        // i is captured by value, because m_launched moves on while the worker runs.
        m_workers.emplace_back([this, i] { m_blocks[i] = CompressWhole(m_source + m_starts[i], PieceEnd(i) - m_starts[i]); });
    }
}

// For callers that spread the pieces over their own threads. m_compressed is no lock: a piece must
// not be given to two threads, nor to this method once Filled has launched it. Calls must have
// returned before the finish, which compresses unmarked pieces itself.
void PieceCompressor::CompressPiece(size_t piece)
{
    if (m_tooLarge || piece >= m_starts.size() || m_compressed[piece])
        return;
    m_blocks[piece] = CompressWhole(m_source + m_starts[piece], PieceEnd(piece) - m_starts[piece]);
    m_compressed[piece] = 1;
}

// Call it once, as a finished single block is moved out. The result is empty when the input was
// too large.
std::vector<uint8_t> PieceCompressor::Finish()
{
    if (m_tooLarge)
        return {};
    if (m_starts.size() < 2)
        return m_compressed[0] ? std::move(m_blocks[0]) : CompressWhole(m_source, m_size);
    std::vector<uint8_t> out;
    FinishOnto(out);
    return out;
}

// Appends after what out already holds. False means the input was too large and out is unchanged.
bool PieceCompressor::FinishOnto(std::string& out)
{
    if (m_tooLarge)
        return false;
    if (m_starts.size() < 2)
    {
        const std::vector<uint8_t> block = m_compressed[0] ? std::move(m_blocks[0]) : CompressWhole(m_source, m_size);
        out.append(reinterpret_cast<const char*>(block.data()), block.size());
        return true;
    }
    // The explicit template argument picks the joining template below; a plain call would choose
    // this same overload and recurse.
    FinishOnto<std::string>(out);
    return true;
}

template <typename Out>
void PieceCompressor::FinishOnto(Out& out)
{
    // Launches the pieces nobody has compressed yet. The join has to follow before m_blocks is
    // read.
    Filled(m_size);
    Join();
    const size_t base = out.size();
    if (JoinPieces(reinterpret_cast<const uint8_t*>(m_source), m_starts, m_size, m_blocks, out))
        return;
    // Drops the part that a failed join left behind and keeps the caller's earlier bytes, then
    // compresses the source again as one block.
    out.resize(base);
    const std::vector<uint8_t> whole = CompressWhole(m_source, m_size);
    out.insert(out.end(), whole.begin(), whole.end());
}

std::vector<uint8_t> Compress(const void* data, size_t size)
{
    PieceCompressor compressor(data, size);
    return compressor.Finish();
}

// On success out holds exactly expectedSize bytes; on failure it is empty.
bool Decompress(const std::vector<uint8_t>& block, size_t expectedSize, std::vector<uint8_t>& out)
{
    out.clear();
    // LZ4 takes its sizes as int, so larger ones are refused before the casts.
    if (expectedSize > size_t(std::numeric_limits<int>::max()) || block.size() > size_t(std::numeric_limits<int>::max()))
        return false;
    // An LZ4 block expands at most about 255 times: a claimed size beyond that is refused before
    // anything is allocated for it.
    if (expectedSize > block.size() * 255 + 64)
        return false;
    // An expected size of zero succeeds without reading the block.
    if (expectedSize == 0)
        return true;
    out.resize(expectedSize);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                      int(block.size()), int(expectedSize));
    // A block that decodes to fewer bytes than stated is refused as well as a malformed one.
    if (n != int(expectedSize))
    {
        out.clear();
        return false;
    }
    return true;
}

// started, when given, must be a compressor over these same indices. Its result is used for 32-bit
// indices only; narrow ones are a different array and are compressed here.
IndexBlock MakeIndexBlock(const uint32_t* indices, int32_t indexCount, PieceCompressor* started)
{
    IndexBlock block;
    // Stays 0 for an empty array, which therefore takes the 16-bit path.
    uint32_t largest = 0;
    for (int32_t i = 0; i < indexCount; ++i)
        largest = std::max(largest, indices[i]);
    // 16-bit when the count allows it and every index fits: a mesh of more than 65536 vertices
    // keeps 32-bit indices even with few of them.
    if (indexCount <= 65534 && largest <= 0xFFFF)
    {
        std::vector<uint16_t> narrow(static_cast<size_t>(indexCount));
        for (int32_t i = 0; i < indexCount; ++i)
            narrow[size_t(i)] = uint16_t(indices[i]);
        block.bytesPerIndex = 2;
        block.indexBytes = indexCount * 2;
        block.blob = Compress(narrow.data(), narrow.size() * 2);
    }
    else
    {
        // Reached by the count alone as well: 65,535 indices stay 32-bit even if the largest is
        // 100.
        block.bytesPerIndex = 4;
        block.indexBytes = int32_t(size_t(indexCount) * 4);
        block.blob = started ? started->Finish() : Compress(indices, size_t(indexCount) * 4);
    }
    return block;
}

// Takes the index block by value so that its bytes can be moved into the record rather than
// copied.
MeshGeometryRecord MakeGeometryRecord(const uint32_t* words, int32_t vertexCount, int32_t wordsPerVertex,
                                      IndexBlock indexBlock, const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    MeshGeometryRecord record;
    record.wordsPerVertex = wordsPerVertex;
    // 1,000 vertices of 5 words make 20,000 bytes. The uncompressed size is stored because the LZ4
    // block does not carry it.
    const size_t vertexBytes = size_t(vertexCount) * size_t(wordsPerVertex) * 4;
    record.vertexBytes = int32_t(vertexBytes);
    record.vertexBlob = Compress(words, vertexBytes);
    record.indexBlob = std::move(indexBlock.blob);
    record.indexBytes = indexBlock.indexBytes;
    record.bytesPerIndex = indexBlock.bytesPerIndex;
    record.boundsMin = boundsMin;
    record.boundsMax = boundsMax;
    return record;
}

MeshGeometryRecord MakeGeometryRecord(const uint32_t* words, int32_t vertexCount, int32_t wordsPerVertex,
                                      const uint32_t* indices, int32_t indexCount, const glm::vec3& boundsMin,
                                      const glm::vec3& boundsMax)
{
    // A large index array is compressed beside the vertex array.
    if (size_t(std::max(indexCount, 0)) * 4 < 2 * kPieceBytes)
        return MakeGeometryRecord(words, vertexCount, wordsPerVertex, MakeIndexBlock(indices, indexCount), boundsMin,
                                  boundsMax);
    IndexBlock indexBlock;
    std::thread beside([&] { indexBlock = MakeIndexBlock(indices, indexCount); });
    // An empty index block fills the place for now; the real one is put in after the join.
    MeshGeometryRecord record =
        MakeGeometryRecord(words, vertexCount, wordsPerVertex, IndexBlock(), boundsMin, boundsMax);
    // indexBlock belongs to the other thread until this returns.
    beside.join();
    record.indexBlob = std::move(indexBlock.blob);
    record.indexBytes = indexBlock.indexBytes;
    record.bytesPerIndex = indexBlock.bytesPerIndex;
    return record;
}

// Field order is the format: Decode and EncodeGeometry have to change together with it.
std::string Encode(const MeshGeometryRecord& record)
{
    Writer w;
    // 48 bytes are the fixed part: six int32 values, two of them blob counts, and two vectors of
    // 12 bytes.
    w.Reserve(record.vertexBlob.size() + record.indexBlob.size() + 48);
    w.Bytes(record.vertexBlob);
    w.Int(record.vertexBytes);
    w.Int(record.wordsPerVertex);
    w.Bytes(record.indexBlob);
    w.Int(record.indexBytes);
    w.Int(record.bytesPerIndex);
    w.Vec3(record.boundsMin);
    w.Vec3(record.boundsMax);
    return w.Take();
}

// Saves a copy of the vertex block by letting the compressor write straight into the value. An
// empty string means the vertices were too large to compress or the block's size does not fit the
// int32 count.
std::string EncodeGeometry(PieceCompressor& vertices, int32_t wordsPerVertex, const IndexBlock& indexBlock,
                           const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    // The layout of Encode(MeshGeometryRecord), with the vertex block joined in place.
    Writer w;
    std::string& out = w.Buffer();
    out.reserve(vertices.Size() / 2 + indexBlock.blob.size() + 64);
    // Holds the place of the block's byte count, which is known after the join.
    w.Int(0);
    if (!vertices.FinishOnto(out))
        return {};
    // The value holds just the placeholder and the block at this point, so the rest is the block's
    // size.
    const size_t blob = out.size() - 4;
    if (blob > size_t(std::numeric_limits<int32_t>::max()))
        return {};
    const int32_t blobSize = int32_t(blob);
    std::memcpy(out.data(), &blobSize, 4);
    w.Int(int32_t(vertices.Size()));
    w.Int(wordsPerVertex);
    w.Bytes(indexBlock.blob);
    w.Int(indexBlock.indexBytes);
    w.Int(indexBlock.bytesPerIndex);
    w.Vec3(boundsMin);
    w.Vec3(boundsMax);
    return w.Take();
}

std::string Encode(const MeshMeta& meta)
{
    Writer w;
    w.Int(meta.vertexCount);
    w.Int(meta.triangleCount);
    return w.Take();
}

std::string Encode(const MeshMaterial& material)
{
    Writer w;
    w.Int(material.dataType);
    w.Int(material.sizeX);
    w.Int(material.sizeY);
    w.Int(material.sizeZ);
    w.Bytes(material.image);
    // Stores the number of vectors, not bytes; Decode multiplies by 12.
    w.Int(static_cast<int32_t>(material.extra.size()));
    for (const glm::vec3& v : material.extra)
        w.Vec3(v);
    return w.Take();
}

// All fields must read and no byte may be left over; otherwise record keeps its old content.
bool Decode(const std::string& bytes, MeshGeometryRecord& record)
{
    Reader r(bytes);
    MeshGeometryRecord out;
    if (!r.Bytes(out.vertexBlob) || !r.Int(out.vertexBytes) || !r.Int(out.wordsPerVertex) || !r.Bytes(out.indexBlob) ||
        !r.Int(out.indexBytes) || !r.Int(out.bytesPerIndex) || !r.Vec3(out.boundsMin) || !r.Vec3(out.boundsMax) ||
        !r.AtEnd())
        return false;
    record = std::move(out);
    return true;
}

bool Decode(const std::string& bytes, MeshMeta& meta)
{
    Reader r(bytes);
    MeshMeta out;
    if (!r.Int(out.vertexCount) || !r.Int(out.triangleCount) || !r.AtEnd())
        return false;
    meta = out;
    return true;
}

bool Decode(const std::string& bytes, MeshMaterial& material)
{
    Reader r(bytes);
    MeshMaterial out;
    int32_t count = 0;
    // The count must account for exactly the bytes that remain, so 3 vectors need 36. This bounds
    // the resize below and rules out trailing bytes.
    if (!r.Int(out.dataType) || !r.Int(out.sizeX) || !r.Int(out.sizeY) || !r.Int(out.sizeZ) || !r.Bytes(out.image) ||
        !r.Int(count) || count < 0 || size_t(count) * 12 != r.Left())
        return false;
    out.extra.resize(size_t(count));
    // The results can be ignored, as the length was checked above.
    for (glm::vec3& v : out.extra)
        r.Vec3(v);
    material = std::move(out);
    return true;
}

// Checks the record's numbers first, then decompresses, then checks the indices. The result is
// built in a local and moved out at the end, so a failure leaves arrays in its default state.
bool DecodeGeometry(const MeshGeometryRecord& record, MeshGeometryArrays& arrays, std::string* error)
{
    arrays = MeshGeometryArrays();
    // A negative index width marks a record without a mesh, and is told apart from a damaged one
    // by its message.
    if (record.bytesPerIndex < 0)
        return SetError(error, "no mesh is stored"), false;
    if (record.wordsPerVertex < 4 || record.wordsPerVertex > 7)
        return SetError(error, "words per vertex outside 4 to 7"), false;
    if (record.bytesPerIndex != 2 && record.bytesPerIndex != 4)
        return SetError(error, "bytes per index neither 2 nor 4"), false;
    // With 5 words the stride is 20, so 60 bytes hold 3 vertices and 64 are refused.
    const size_t vertexStride = size_t(record.wordsPerVertex) * 4;
    if (record.vertexBytes < 0 || size_t(record.vertexBytes) % vertexStride != 0)
        return SetError(error, "vertex bytes do not hold whole vertices"), false;
    if (record.indexBytes < 0 || size_t(record.indexBytes) % size_t(record.bytesPerIndex) != 0)
        return SetError(error, "index bytes do not hold whole indices"), false;

    std::vector<uint8_t> vertexBytes, indexBytes;
    if (!Decompress(record.vertexBlob, size_t(record.vertexBytes), vertexBytes))
        return SetError(error, "the vertex block does not decompress to its stated size"), false;
    if (!Decompress(record.indexBlob, size_t(record.indexBytes), indexBytes))
        return SetError(error, "the index block does not decompress to its stated size"), false;

    const size_t vertexCount = vertexBytes.size() / vertexStride;
    const size_t indexCount = indexBytes.size() / size_t(record.bytesPerIndex);
    MeshGeometryArrays out;
    out.wordsPerVertex = record.wordsPerVertex;
    out.vertexCount = int32_t(vertexCount);
    out.words.resize(vertexBytes.size() / 4);
    if (!vertexBytes.empty())
        std::memcpy(out.words.data(), vertexBytes.data(), vertexBytes.size());
    if (record.bytesPerIndex == 2)
    {
        out.indices16.resize(indexCount);
        if (indexCount)
            std::memcpy(out.indices16.data(), indexBytes.data(), indexBytes.size());
        // After this check users of the arrays can look up vertices without a range test: with 3
        // vertices, index 3 is refused.
        for (uint16_t i : out.indices16)
            if (i >= vertexCount)
                return SetError(error, "an index reaches past the vertices"), false;
    }
    else
    {
        out.indices32.resize(indexCount);
        if (indexCount)
            std::memcpy(out.indices32.data(), indexBytes.data(), indexBytes.size());
        for (uint32_t i : out.indices32)
            if (i >= vertexCount)
                return SetError(error, "an index reaches past the vertices"), false;
    }
    arrays = std::move(out);
    return true;
}

// The image is two int32 values, the compressed size (-1 for raw) and the raw size, followed by
// the payload. On failure pixels is left empty.
bool DecodeMaterialImage(const MeshMaterial& material, std::vector<uint8_t>& pixels, std::string* error)
{
    pixels.clear();
    if (material.image.empty())
        return SetError(error, "no texture image"), false;
    if (material.image.size() < 8)
        return SetError(error, "the image header is short"), false;
    int32_t compressedSize = 0, rawSize = 0;
    std::memcpy(&compressedSize, material.image.data(), 4);
    std::memcpy(&rawSize, material.image.data() + 4, 4);
    const size_t payload = material.image.size() - 8;
    if (rawSize < 0)
        return SetError(error, "negative image size"), false;
    // The raster the payload must fill: width x height x layers x bytes per texel.
    if (material.dataType < 0 || material.dataType > Raster::RGBHF || material.sizeX < 0 || material.sizeY < 0 ||
        material.sizeZ < 0)
        return SetError(error, "bad texture raster"), false;
    // The type was checked above, before the cast to the enum.
    const uint64_t texel = Raster::GetBytesPerVoxel(Raster::DataType(material.dataType));
    uint64_t expected = 0;
    // Each product is checked for overflow, since a wrapped one could match rawSize by chance. A
    // raster of 4 x 4 x 1 at 4 bytes per texel must state 64.
    if (__builtin_mul_overflow(uint64_t(material.sizeX), uint64_t(material.sizeY), &expected) ||
        __builtin_mul_overflow(expected, uint64_t(material.sizeZ), &expected) ||
        __builtin_mul_overflow(expected, texel, &expected) || expected != uint64_t(rawSize))
        return SetError(error, "the image size does not match the texture raster"), false;
    if (compressedSize == -1)
    {
        if (payload != size_t(rawSize))
            return SetError(error, "the raw payload does not match its size"), false;
        pixels.assign(material.image.begin() + 8, material.image.end());
        return true;
    }
    // The block must fill the payload exactly, so missing and extra bytes are both refused.
    if (compressedSize < 0 || size_t(compressedSize) != payload)
        return SetError(error, "the compressed payload does not match its size"), false;
    std::vector<uint8_t> block(material.image.begin() + 8, material.image.end());
    if (!Decompress(block, size_t(rawSize), pixels))
        return SetError(error, "the image does not decompress to its size"), false;
    return true;
}

std::vector<uint8_t> EncodeMaterialImage(const uint8_t* pixels, size_t size)
{
    std::vector<uint8_t> block = Compress(pixels, size);
    // Raw when compression failed or gains nothing. 64 bytes that shrink to 20 get the header 20,
    // 64 and take 28 bytes in all; if they grew to 70, the header would be -1, 64 and the total
    // 72. Empty input also goes raw, as its block is one byte long.
    const bool raw = block.empty() || block.size() >= size;
    const int32_t header[2] = {raw ? -1 : int32_t(block.size()), int32_t(size)};
    const uint8_t* payload = raw ? pixels : block.data();
    const size_t payloadSize = raw ? size : block.size();
    std::vector<uint8_t> out(sizeof(header) + payloadSize);
    std::memcpy(out.data(), header, sizeof(header));
    if (payloadSize > 0)
        std::memcpy(out.data() + sizeof(header), payload, payloadSize);
    return out;
}

// A refused name, a missing value and a damaged one all give a default record; the damaged one is
// logged too. The arrays stay compressed until DecodeGeometry.
MeshGeometryRecord GetGeometry(const ProjectIO::DBAccessor& db, const std::string& name)
{
    MeshGeometryRecord record;
    const std::string key = MeshKeys::Key(MeshKeys::kGeometry, name);
    std::string bytes;
    if (key.empty() || !db.Get(db.FullKey(key).c_str(), bytes))
        return record;
    if (!Decode(bytes, record))
    {
        Print(PRINT_ERROR, "The stored mesh %s is damaged.", name.c_str());
        record = MeshGeometryRecord();
    }
    return record;
}

// False covers a refused name, a missing value and one that does not decode; meta is then left as
// it was.
bool GetMeta(const ProjectIO::DBAccessor& db, const std::string& name, MeshMeta& meta)
{
    const std::string key = MeshKeys::Key(MeshKeys::kMeta, name);
    std::string bytes;
    if (key.empty() || !db.Get(db.FullKey(key).c_str(), bytes))
        return false;
    return Decode(bytes, meta);
}

// Gives a default material on failure, as GetGeometry does for records. The image is not looked
// into here; DecodeMaterialImage checks it.
MeshMaterial GetMaterial(const ProjectIO::DBAccessor& db, const std::string& name)
{
    MeshMaterial material;
    const std::string key = MeshKeys::Key(MeshKeys::kMaterial, name);
    std::string bytes;
    if (key.empty() || !db.Get(db.FullKey(key).c_str(), bytes))
        return material;
    if (!Decode(bytes, material))
    {
        Print(PRINT_ERROR, "The stored material of mesh %s is damaged.", name.c_str());
        material = MeshMaterial();
    }
    return material;
}

// False for a refused name, before anything is written; otherwise the database's own result.
bool PutMaterial(ProjectIO::DBAccessor& db, const std::string& name, const MeshMaterial& material)
{
    const std::string key = MeshKeys::Key(MeshKeys::kMaterial, name);
    if (key.empty())
        return false;
    return db.Put(db.FullKey(key).c_str(), Encode(material));
}
} // namespace MeshRecords
