// The stored form of surface meshes in the project metadata store: the keys derived from a mesh's
// name, and the values kept under them.
//
// Per-mesh keys are a prefix followed by the mesh name ("meshes::" + name and its six sister
// keys); readers that collect every key of one prefix take the part after the last ':' as the
// name, so a valid mesh name holds no ':' and, with the longest prefix, fits a 256-byte key
// (at most 236 bytes). Every caller builds and parses mesh keys through MeshKeys.
//
// Values (little-endian):
// - MeshGeometryRecord ("meshes::"): byte vector vertex blob (one raw LZ4 block), int32 vertex
//   bytes, int32 words per vertex (4 to 7), byte vector index blob (one raw LZ4 block), int32
//   index bytes, int32 bytes per index (2 or 4), 3 floats minimum, 3 floats maximum.
// - MeshMeta ("meshMeta::"): int32 vertex count, int32 triangle count.
// - MeshMaterial ("meshMaterials::"): int32 raster data type, 3 x int32 size, byte vector image
//   (int32 compressed size or -1 for a raw payload, int32 raw size, payload), int32 count and
//   count x 3 floats.
// - "meshBoundingBoxes::": 6 floats; "meshColors::": 3 floats on a 0 to 255 scale.
//
// Decoding checks everything against the bytes that carry it: a damaged value decodes to
// nothing (false), never to a partial mesh. Threads: pure functions, safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace ProjectIO
{
class DBAccessor;
}

namespace MeshKeys
{
constexpr const char* kGeometry = "meshes::";
constexpr const char* kBoundingBox = "meshBoundingBoxes::";
constexpr const char* kMeta = "meshMeta::";
constexpr const char* kColor = "meshColors::";
constexpr const char* kSpecificTags = "meshSpecificTags::";
constexpr const char* kMaterial = "meshMaterials::";
constexpr const char* kTransform = "meshTransform::";
// The set transform and the tag list (not per mesh).
constexpr const char* kSetTransform = "meshTransform";
constexpr const char* kTags = "meshTags";
constexpr const char* kTagOpacity = "tagOpacities::";

// The seven keys of one mesh, in the order a deletion removes them.
constexpr std::array<const char*, 7> kPerMeshPrefixes = {kGeometry, kBoundingBox, kMeta,    kColor,
                                                         kSpecificTags, kMaterial, kTransform};

// The longest name a per-mesh key can carry: 255 bytes of key less the longest prefix.
constexpr size_t kMaxNameBytes = 236;

// Non-empty, at most kMaxNameBytes bytes, no ':' and no NUL.
bool IsValidName(const std::string& name);
// prefix + name (the key below the experiment); empty for an invalid name.
std::string Key(const char* prefix, const std::string& name);
// The mesh name of a (full or short) key: the part after its last ':'.
std::string NameOfKey(const std::string& key);
} // namespace MeshKeys

struct MeshGeometryRecord
{
    std::vector<uint8_t> vertexBlob;
    int32_t vertexBytes = 0;
    int32_t wordsPerVertex = 4;
    std::vector<uint8_t> indexBlob;
    int32_t indexBytes = 0;
    // -1: no mesh is stored.
    int32_t bytesPerIndex = -1;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
};

struct MeshMeta
{
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
};

struct MeshMaterial
{
    int32_t dataType = 0;
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t sizeZ = 0;
    // Empty: the material has no texture.
    std::vector<uint8_t> image;
    std::vector<glm::vec3> extra;
};

// The decompressed geometry of a record.
struct MeshGeometryArrays
{
    std::vector<uint32_t> words; // vertexCount x wordsPerVertex
    int32_t wordsPerVertex = 4;
    int32_t vertexCount = 0;
    std::vector<uint16_t> indices16; // filled when bytesPerIndex is 2
    std::vector<uint32_t> indices32; // filled when bytesPerIndex is 4
};

namespace MeshRecords
{
// One raw LZ4 block (LZ4 HC, level 9) of size bytes. Arrays of several MiB are compressed in
// pieces on several threads, joined into one block that any LZ4 decoder reads.
std::vector<uint8_t> Compress(const void* data, size_t size);
// Compress for an array that is still being written from its start: each piece is compressed
// on a thread of its own as soon as Filled says its bytes are final, the rest at Finish. The
// array must stay in place, and its filled bytes unchanged, until Finish or destruction (which
// waits for the pieces' threads).
//
// The pieces can also be compressed by the caller's own threads (CompressPiece), for an array
// whose parts become final in another order: pieces is then the number wanted (at most one
// per 256 KiB), and Finish compresses only the pieces left.
class PieceCompressor
{
public:
    PieceCompressor(const void* data, size_t size, size_t pieces = 0);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;
    // The first bytes of the array are final.
    void Filled(size_t bytes);
    // The bytes that, once filled, start the next piece's compression (size when none is left).
    size_t NextPieceEnd() const { return m_launched < m_starts.size() ? PieceEnd(m_launched) : m_size; }
    size_t Pieces() const { return m_starts.size(); }
    // The bytes [first, end) of a piece.
    std::pair<size_t, size_t> PieceRange(size_t piece) const { return {m_starts[piece], PieceEnd(piece)}; }
    // Compresses one piece on the calling thread. Each piece once, from one thread; not while
    // Filled or Finish run.
    void CompressPiece(size_t piece);
    // The block of the whole array (empty when the array is too large to compress).
    std::vector<uint8_t> Finish();
    // Finish, the block appended to out; false (out unchanged) when the array is too large.
    bool FinishOnto(std::string& out);
    size_t Size() const { return m_size; }

private:
    size_t PieceEnd(size_t piece) const { return piece + 1 < m_starts.size() ? m_starts[piece + 1] : m_size; }
    void Join();
    template <typename Out>
    void FinishOnto(Out& out);

    const char* m_source;
    size_t m_size;
    bool m_tooLarge = false;
    std::vector<size_t> m_starts;
    std::vector<std::vector<uint8_t>> m_blocks;
    std::vector<uint8_t> m_compressed; // per piece: compressed by CompressPiece
    std::vector<std::thread> m_workers;
    size_t m_launched = 0;
};
// Decompresses one raw LZ4 block that must give exactly expectedSize bytes.
bool Decompress(const std::vector<uint8_t>& block, size_t expectedSize, std::vector<uint8_t>& out);

// The compressed index array of a record: 16-bit indices when the index count is at most 65534
// and every index fits, else 32-bit.
struct IndexBlock
{
    int32_t bytesPerIndex = 4;
    int32_t indexBytes = 0;
    std::vector<uint8_t> blob;
};
// started: null, or a PieceCompressor over these indices' 4 bytes each, filled as they were
// made; its block is taken when the indices are 32-bit (else it is left unused).
IndexBlock MakeIndexBlock(const uint32_t* indices, int32_t indexCount, PieceCompressor* started = nullptr);
// A record of a vertex array and an index block made before (by MakeIndexBlock).
MeshGeometryRecord MakeGeometryRecord(const uint32_t* words, int32_t vertexCount, int32_t wordsPerVertex,
                                      IndexBlock indexBlock, const glm::vec3& boundsMin, const glm::vec3& boundsMax);
// A record of the arrays, indices as MakeIndexBlock keeps them. The words hold vertexCount x
// wordsPerVertex entries.
MeshGeometryRecord MakeGeometryRecord(const uint32_t* words, int32_t vertexCount, int32_t wordsPerVertex,
                                      const uint32_t* indices, int32_t indexCount, const glm::vec3& boundsMin,
                                      const glm::vec3& boundsMax);

std::string Encode(const MeshGeometryRecord& record);
// Encode of the record of a vertex array and an index block, the vertex array's block joined
// straight into the value (no copy of the record's blobs); the compressor is finished. Empty
// when the vertex array is too large to compress.
std::string EncodeGeometry(PieceCompressor& vertices, int32_t wordsPerVertex, const IndexBlock& indexBlock,
                           const glm::vec3& boundsMin, const glm::vec3& boundsMax);
std::string Encode(const MeshMeta& meta);
std::string Encode(const MeshMaterial& material);
// Exact decodes: false for a value that is short, too long or holds an impossible count.
bool Decode(const std::string& bytes, MeshGeometryRecord& record);
bool Decode(const std::string& bytes, MeshMeta& meta);
bool Decode(const std::string& bytes, MeshMaterial& material);

// Checks a record and decompresses it: 4 to 7 words per vertex, sizes that match the blobs and
// whole vertices and triangles, bytes per index 2 or 4, every index below the vertex count.
// False (with the reason in error) for anything else; arrays are then left empty.
bool DecodeGeometry(const MeshGeometryRecord& record, MeshGeometryArrays& arrays, std::string* error = nullptr);

// The texture payload of a material: false for a material without image or a payload whose
// sizes disagree with its blob or with the raster size x bytes per texel.
bool DecodeMaterialImage(const MeshMaterial& material, std::vector<uint8_t>& pixels, std::string* error = nullptr);
// An image vector for a payload (compressed when that is smaller).
std::vector<uint8_t> EncodeMaterialImage(const uint8_t* pixels, size_t size);

// Store access under the accessor's current experiment. An absent key gives the documented
// default (a record with bytesPerIndex -1, an empty material, false); a damaged value is logged
// and gives the same default.
MeshGeometryRecord GetGeometry(const ProjectIO::DBAccessor& db, const std::string& name);
bool GetMeta(const ProjectIO::DBAccessor& db, const std::string& name, MeshMeta& meta);
MeshMaterial GetMaterial(const ProjectIO::DBAccessor& db, const std::string& name);
bool PutMaterial(ProjectIO::DBAccessor& db, const std::string& name, const MeshMaterial& material);
} // namespace MeshRecords
