/*
 * Turns triangle geometry into an interleaved array of 32-bit words plus an index array, stores
 * that in the project database, and uploads and draws it with OpenGL. Geometry arrives from a
 * stored record, a meshing result, caller-filled arrays or an import, and these paths share the
 * vertex array, one index array of 16 or 32 bits, the counts and the words per vertex. That last
 * number and the coloured and textured flags together fix the offsets Draw uses, so they must
 * agree. Freeing the CPU arrays keeps the counts, which lets drawing and ReadBack go on from the
 * GPU buffers. BuildAndStore is the one path that starts threads, and it joins them before it
 * returns.
 */
#include "foundation/meshset/surfacemesh.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
constexpr float kNoHit = std::numeric_limits<float>::max();
constexpr int kMaterialUnit = 10;

// The packed normal word: floor(127 x the unit normal) as three signed bytes, then the layer.
uint32_t PackNormal(const glm::vec3& sum, uint8_t layer)
{
    // The layer keeps its bit pattern through the signed cast: 200 is held as -56 and is still
    // byte 0xC8 in the word.
    int8_t bytes[4] = {0, 0, 0, static_cast<int8_t>(layer)};
    const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    // A zero sum (a vertex of no triangle, or of degenerate ones) or a sum that is not finite
    // leaves the three normal bytes at 0 and avoids a division by zero. Otherwise (1, -1, 0) has
    // length 1.414, so the scaled values 89.8 and -89.8 floor to 89 and -90.
    if (length > 0.0f && std::isfinite(length))
        for (int i = 0; i < 3; ++i)
            bytes[i] = static_cast<int8_t>(std::clamp(std::floor(127.0f * sum[i] / length), -127.0f, 127.0f));
    uint32_t word = 0;
    // The bytes go to memory in the order x, y, z, layer, which is how Draw's byte attributes at
    // offset 12 read them, whatever the machine's byte order.
    std::memcpy(&word, bytes, 4);
    return word;
}

uint32_t FloatWord(float f)
{
    uint32_t w = 0;
    // Copies the bits and does not convert the value: 1.0f becomes 0x3F800000. A pointer cast
    // would break the aliasing rules. WordFloat is the inverse.
    std::memcpy(&w, &f, 4);
    return w;
}

float WordFloat(uint32_t w)
{
    float f = 0.0f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The mesh's record, its bounds and its counts (and its colour when one is given) in one write
// batch: meshes are stored from several threads at once, each write of the store is one append
// to its log, and no reader ever finds a record without its bounds and counts, nor counts of a
// record that was not written.
bool PutGeometryRecords(ProjectIO::DBAccessor& db, const std::string& name, std::string geometry,
                        const glm::vec3& boundsMin, const glm::vec3& boundsMax, const MeshMeta& meta,
                        const glm::vec3* color)
{
    const std::string geometryKey = db.FullKey(MeshKeys::Key(MeshKeys::kGeometry, name));
    const std::string boundsKey = db.FullKey(MeshKeys::Key(MeshKeys::kBoundingBox, name));
    const float bounds[6] = {boundsMin.x, boundsMin.y, boundsMin.z, boundsMax.x, boundsMax.y, boundsMax.z};
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    changes.reserve(6);
    changes.emplace_back(geometryKey, std::nullopt);
    changes.emplace_back(geometryKey, std::move(geometry));
    changes.emplace_back(boundsKey, std::nullopt);
    // Six raw floats, 24 bytes, the minimum corner first. The string is built with an explicit
    // length because the bytes may contain zeros.
    changes.emplace_back(boundsKey, std::string(reinterpret_cast<const char*>(bounds), sizeof(bounds)));
    changes.emplace_back(db.FullKey(MeshKeys::Key(MeshKeys::kMeta, name)), MeshRecords::Encode(meta));
    // With a null colour the batch has no entry for the colour key.
    if (color)
        changes.emplace_back(db.FullKey(MeshKeys::Key(MeshKeys::kColor, name)), ProjectIO::StoreDetail::Encode(*color));
    return db.WriteBatch(changes);
}
} // namespace

// A mesh made from a name alone uses that name as its identity too.
SurfaceMesh::SurfaceMesh(const std::string& name) : m_name(name), m_identity(name) {}

SurfaceMesh::SurfaceMesh(uint64_t first, const std::string& name, uint64_t second)
    : m_name(name), m_first(first), m_second(second), m_unsaved(false)
{
    char text[48];
    // The longest text is 16 + 1 + 16 characters and the terminator, 34 bytes, so the buffer
    // cannot overflow. For first = 255 and second = 1 it is "0000000000000001-ff".
    std::snprintf(text, sizeof(text), "%016" PRIx64 "-%" PRIx64, second, first);
    m_identity = text;
}

SurfaceMesh::SurfaceMesh(const MeshGeometryRecord& record, const std::string& name, const std::atomic<bool>& cancel)
    : m_name(name), m_unsaved(false)
{
    m_wordsPerVertex = record.wordsPerVertex;
    // The word count alone tells the layout: 4 is plain, 5 coloured, 6 textured, 7 both. Colour
    // adds one word and makes the count odd; u and v add two and lift it above 5.
    m_coloured = (record.wordsPerVertex % 2) == 1;
    m_textured = record.wordsPerVertex > 5;
    // Set before the first cancel check, so a construction cancelled there still has its bounds
    // and layout, though no arrays.
    SetBoundingBox(record.boundsMin, record.boundsMax);
    if (cancel)
        return;
    MeshGeometryArrays arrays;
    std::string error;
    if (!MeshRecords::DecodeGeometry(record, arrays, &error))
    {
        Print(PRINT_ERROR, "The stored mesh %s is not loaded: %s.", name.c_str(), error.c_str());
        // Back to the plain layout, so that the flags and the stride still agree on a mesh that
        // holds no vertices.
        m_wordsPerVertex = 4;
        m_coloured = m_textured = false;
        return;
    }
    m_vertexCount = arrays.vertexCount;
    m_vertices = std::move(arrays.words);
    m_hasVertices = true;
    if (cancel)
        return;
    // Exactly one of the two index arrays is filled, and m_has16 or m_has32 says which.
    if (record.bytesPerIndex == 2)
    {
        m_indices16 = std::move(arrays.indices16);
        m_has16 = true;
        m_indexCount = int32_t(m_indices16.size());
    }
    else
    {
        m_indices32 = std::move(arrays.indices32);
        m_has32 = true;
        m_indexCount = int32_t(m_indices32.size());
    }
    if (cancel)
        return;
    BuildCollisionModel(false);
}

SurfaceMesh::~SurfaceMesh() { m_buffers.Release(); }

// ---- geometry --------------------------------------------------------------------------------

uint32_t* SurfaceMesh::AllocateVertices(int32_t n)
{
    // A negative n counts as zero. The returned pointer is good until the vertex array is next
    // resized or freed.
    m_vertexCount = std::max(n, 0);
    m_wordsPerVertex = 4;
    m_vertices.assign(size_t(m_vertexCount) * 4, 0u);
    m_hasVertices = true;
    return m_vertices.data();
}

uint32_t* SurfaceMesh::AllocateIndices32(int32_t n)
{
    m_indexCount = std::max(n, 0);
    // Setting one index width drops the other here and in the three functions like it. The rest of
    // the class tests m_has16 first, so a leftover 16-bit array would hide a new 32-bit one.
    m_indices16.clear();
    m_has16 = false;
    m_indices32.assign(size_t(m_indexCount), 0u);
    m_has32 = true;
    return m_indices32.data();
}

uint16_t* SurfaceMesh::AllocateIndices16(int32_t n)
{
    m_indexCount = std::max(n, 0);
    m_indices32.clear();
    m_has32 = false;
    m_indices16.assign(size_t(m_indexCount), 0u);
    m_has16 = true;
    return m_indices16.data();
}

void SurfaceMesh::SetVertexData(std::vector<float>& words, int32_t wordsPerVertex)
{
    if (wordsPerVertex < 4 || wordsPerVertex > 7)
    {
        Print(PRINT_ERROR, "Mesh %s: %d words per vertex is not a vertex layout.", m_name.c_str(), wordsPerVertex);
        // The caller's list is emptied on refusal as well, while the mesh keeps what it had.
        words.clear();
        return;
    }
    m_wordsPerVertex = wordsPerVertex;
    // A trailing partial vertex is dropped: 10 floats at 4 words per vertex give 2 vertices, and
    // the last 2 floats are ignored.
    m_vertexCount = int32_t(words.size() / size_t(wordsPerVertex));
    m_vertices.resize(size_t(m_vertexCount) * size_t(wordsPerVertex));
    // The float bits are copied as they are, since the packed normal and colour words travel in
    // this list as floats. The empty case is skipped because data() may then be null.
    if (!m_vertices.empty())
        std::memcpy(m_vertices.data(), words.data(), m_vertices.size() * 4);
    m_hasVertices = true;
    words.clear();
}

void SurfaceMesh::SetIndices32(std::vector<uint32_t>& indices)
{
    m_indices16.clear();
    m_has16 = false;
    m_indices32 = std::move(indices);
    m_has32 = true;
    m_indexCount = int32_t(m_indices32.size());
    // A moved-from vector has an unspecified content, so the clear is what guarantees the caller
    // an empty list.
    indices.clear();
}

void SurfaceMesh::SetIndices16(std::vector<uint16_t>& indices)
{
    m_indices32.clear();
    m_has32 = false;
    m_indices16 = std::move(indices);
    m_has16 = true;
    m_indexCount = int32_t(m_indices16.size());
    indices.clear();
}

bool SurfaceMesh::SetGeometry(const MarchingCubesMesh& result, const std::atomic<bool>& cancel)
{
    const uint64_t indexCount = result.triangleCount * 3;
    // All checks run before anything is changed, so a refused result leaves the old geometry in
    // place. The vertex limit is a quarter of the int32 range because each vertex takes 4 words,
    // which keeps the word count within int32 as well.
    if (result.vertexCount > uint64_t(std::numeric_limits<int32_t>::max()) / 4 ||
        indexCount > uint64_t(std::numeric_limits<int32_t>::max()) || result.vertices.size() < result.vertexCount ||
        (indexCount && !result.indices))
    {
        Print(PRINT_ERROR, "Mesh %s: the meshing result is too large or incomplete.", m_name.c_str());
        return false;
    }
    // The sign is tested first: cast to unsigned, a negative index would still be refused here,
    // but by accident of its size. After this loop the narrowing below and the collision build can
    // use the indices unchecked.
    for (uint64_t i = 0; i < indexCount; ++i)
        if (result.indices[i] < 0 || uint64_t(result.indices[i]) >= result.vertexCount)
        {
            Print(PRINT_ERROR, "Mesh %s: the meshing result names a vertex it does not have.", m_name.c_str());
            return false;
        }
    FreeGeometryArrays();
    m_wordsPerVertex = 4;
    m_vertexCount = int32_t(result.vertexCount);
    m_vertices.resize(size_t(m_vertexCount) * 4);
    // One result vertex is 16 bytes, the same 4 words as the plain layout, so the array is copied
    // whole.
    if (m_vertexCount)
        std::memcpy(m_vertices.data(), result.vertices.data(), size_t(m_vertexCount) * 16);
    m_hasVertices = true;
    m_indexCount = int32_t(indexCount);
    // 16 bits need both few indices and few vertices: 21844 triangles have 65532 indices and fit,
    // 21845 have 65535 and do not. The vertex test is separate because unused vertices can push an
    // index past 65535 even in a short index list.
    if (indexCount > 65534 || result.vertexCount > 0x10000)
    {
        m_indices32.resize(indexCount);
        for (uint64_t i = 0; i < indexCount; ++i)
            m_indices32[i] = uint32_t(result.indices[i]);
        m_has32 = true;
    }
    else
    {
        m_indices16.resize(indexCount);
        for (uint64_t i = 0; i < indexCount; ++i)
            m_indices16[i] = uint16_t(result.indices[i]);
        m_has16 = true;
    }
    SetBoundingBox(result.bbMin, result.bbMax);
    // The cancel flag is read once, here, as the skip argument. A cancelled call still returns
    // true with its geometry set.
    BuildCollisionModel(cancel);
    return true;
}

void SurfaceMesh::FreeGeometryArrays()
{
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity. The vertex and index counts stay as they are, since ReadBack needs them to size
    // its arrays.
    std::vector<uint32_t>().swap(m_vertices);
    std::vector<uint32_t>().swap(m_indices32);
    std::vector<uint16_t>().swap(m_indices16);
    m_hasVertices = m_has32 = m_has16 = false;
}

std::vector<uint32_t> SurfaceMesh::IndicesAs32() const
{
    // Returns a copy in either case, and an empty list when no index array is held.
    if (m_has16)
        return std::vector<uint32_t>(m_indices16.begin(), m_indices16.end());
    return m_indices32;
}

// ---- storing ---------------------------------------------------------------------------------

bool SurfaceMesh::StoreGeometry(ProjectIO::DBAccessor& db, const glm::vec3& boundsMin, const glm::vec3& boundsMax,
                                const glm::vec3& color)
{
    if (!MeshKeys::IsValidName(m_name))
    {
        Print(PRINT_ERROR, "Mesh \"%s\" is not stored: a mesh name is 1 to 236 bytes without ':'.", m_name.c_str());
        return false;
    }
    // The size test also refuses a short copy. After ReadBack(true) on a 7-word mesh of 100
    // vertices the array holds 400 words while the layout needs 700, and reading it at that stride
    // would run past the end.
    if (!m_hasVertices || size_t(m_vertexCount) * size_t(m_wordsPerVertex) > m_vertices.size())
    {
        Print(PRINT_ERROR, "Mesh %s is not stored: its geometry is no longer in memory.", m_name.c_str());
        return false;
    }
    const std::vector<uint32_t> indices = IndicesAs32();
    const MeshGeometryRecord record =
        MeshRecords::MakeGeometryRecord(m_vertices.data(), m_vertexCount, m_wordsPerVertex, indices.data(),
                                        int32_t(indices.size()), boundsMin, boundsMax);
    return PutGeometryRecords(db, m_name, MeshRecords::Encode(record), boundsMin, boundsMax,
                              MeshMeta{m_vertexCount, int32_t(indices.size() / 3)}, &color);
}

bool SurfaceMesh::Save(ProjectIO::DBAccessor& db, const glm::vec3& color)
{
    const bool stored = StoreGeometry(db, m_bbMin, m_bbMax, color);
    // The arrays are freed whether or not the write succeeded, so another Save first needs them
    // filled again, for example by ReadBack.
    FreeGeometryArrays();
    return stored;
}

bool SurfaceMesh::BuildAndStore(ProjectIO::DBAccessor& db, const std::vector<glm::vec3>& positions,
                                const std::vector<std::array<uint8_t, 3>>& colors, const std::vector<glm::vec2>& uvs,
                                const std::vector<uint8_t>& layers, MeshRecords::PieceCompressor* indexCompression)
{
    if (!MeshKeys::IsValidName(m_name))
    {
        Print(PRINT_ERROR, "Mesh \"%s\" is not stored: a mesh name is 1 to 236 bytes without ':'.", m_name.c_str());
        return false;
    }
    // The count comes from m_vertexCount, which must be set before the call, and not from the
    // length of positions. Longer attribute lists are accepted and their tail is ignored.
    const size_t n = size_t(std::max(m_vertexCount, 0));
    if (positions.size() < n || (m_coloured && colors.size() < n) || (m_textured && uvs.size() < n) ||
        (!layers.empty() && layers.size() < n))
    {
        Print(PRINT_ERROR, "Mesh %s is not stored: fewer vertex attributes than vertices.", m_name.c_str());
        return false;
    }
    std::vector<uint32_t> widened;
    if (m_has16)
        widened.assign(m_indices16.begin(), m_indices16.end());
    // A 32-bit index array is used in place without a copy. The index thread holds this reference,
    // so neither m_indices32 nor widened may change until it is joined.
    const std::vector<uint32_t>& indices = m_has16 ? widened : m_indices32;
    // The slices below look up positions by index without a check, so a bad index has to be
    // stopped before any thread starts.
    for (uint32_t i : indices)
        if (i >= n)
        {
            Print(PRINT_ERROR, "Mesh %s is not stored: an index reaches past the vertices.", m_name.c_str());
            return false;
        }
    // The index array is compressed while the vertices are made.
    MeshRecords::IndexBlock indexBlock;
    // A compression begun by the caller covers the 32-bit array, so it does not apply when the
    // indices were widened from 16 bits.
    MeshRecords::PieceCompressor* const started = m_has16 ? nullptr : indexCompression;
    std::thread indexWork([&] { indexBlock = MeshRecords::MakeIndexBlock(indices.data(), int32_t(indices.size()), started); });
    // Destroying a std::thread that is still joinable ends the program. Declared after indexWork
    // and the data it uses, this guard is destroyed first, so an exception on the way out joins
    // the thread while indexBlock and the indices still exist.
    struct JoinOnExit
    {
        std::thread& thread;
        ~JoinOnExit()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinOnExit{indexWork};
    // Gives 7 with colour and uv, 6 with uv, 5 with colour and 4 with neither, the same coding the
    // record constructor reads back.
    m_wordsPerVertex = 7 - (m_coloured ? 0 : 1) - (m_textured ? 0 : 2);
    m_vertices.assign(n * size_t(m_wordsPerVertex), 0u);
    m_hasVertices = true;
    // The normals and the interleaved vertices with their bounds, in slices of the vertices on
    // several threads for large meshes. A slice's normals are area-weighted: the unnormalised
    // face vectors of the triangles that use a vertex, summed in triangle order (each slice reads
    // every triangle and adds only to its own vertices, so the sums are those of one pass over
    // the triangles). Each slice keeps its bounds and the members it reads in locals: bounds
    // written through to the slices' neighbouring entries would pass one cache line between the
    // threads per vertex.
    const auto interleave = [&, words = m_vertices.data(), stride = size_t(m_wordsPerVertex), coloured = m_coloured,
                             textured = m_textured](size_t first, size_t last, std::vector<glm::vec3>& normals,
                                                    glm::vec3& sliceMin, glm::vec3& sliceMax)
    {
        const size_t span = last - first;
        // One or two indices left over after the last full triangle are ignored.
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
        {
            // Indices are made relative to the slice, so one comparison with span tests both ends.
            // In a slice from 65536, index 65540 becomes 4 and index 10 becomes a huge number.
            const size_t a = size_t(indices[t]) - first, b = size_t(indices[t + 1]) - first,
                         c = size_t(indices[t + 2]) - first;
            // Unsigned: an index below the slice wraps to a large value.
            if (a >= span && b >= span && c >= span)
                continue;
            const glm::vec3& p0 = positions[indices[t]];
            // The cross product is twice the triangle's area long: legs of 2 and 3 at a right
            // angle add a vector of length 6. A triangle with two equal corners adds zero.
            const glm::vec3 face = glm::cross(positions[indices[t + 1]] - p0, positions[indices[t + 2]] - p0);
            if (a < span)
                normals[a] += face;
            if (b < span)
                normals[b] += face;
            if (c < span)
                normals[c] += face;
        }
        glm::vec3 min = sliceMin, max = sliceMax;
        for (size_t i = first; i < last; ++i)
        {
            uint32_t* v = words + i * stride;
            const glm::vec3 p = positions[i];
            const uint8_t layer = layers.empty() ? 0 : layers[i];
            v[0] = FloatWord(p.x);
            v[1] = FloatWord(p.y);
            v[2] = FloatWord(p.z);
            v[3] = PackNormal(normals[i - first], layer);
            int w = 4;
            // Red is in the lowest byte and the layer in the highest: colour (255, 128, 0) on
            // layer 2 gives 0x020080FF.
            if (coloured)
                v[w++] = uint32_t(colors[i][0]) | uint32_t(colors[i][1]) << 8 | uint32_t(colors[i][2]) << 16 |
                         uint32_t(layer) << 24;
            // With colour, u and v are words 5 and 6, otherwise words 4 and 5. Draw's uv offsets
            // of 20 and 16 bytes depend on this order.
            if (textured)
            {
                v[w++] = FloatWord(uvs[i].x);
                v[w++] = FloatWord(uvs[i].y);
            }
            min = glm::min(min, p);
            max = glm::max(max, p);
        }
        sliceMin = min;
        sliceMax = max;
    };
    constexpr size_t kSliceVertices = size_t(1) << 16;
    // At most 8 slices (each reads every triangle); up to 16 threads compress.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    // 200000 vertices make 3 slices when at least 3 threads are available. Below 131072 vertices
    // there is one slice, and then the calling thread does all of the vertex work and compression.
    const size_t slices = std::clamp<size_t>(n / kSliceVertices, 1, std::min<size_t>(threads, 8));
    const size_t compressors = slices > 1 ? threads : 1;
    // The start values are inverted, minimum above maximum, so that the first vertex replaces
    // both. A mesh without vertices keeps them as its box.
    std::vector<glm::vec3> sliceMin(slices, glm::vec3(1e12f)), sliceMax(slices, glm::vec3(-1e24f));
    // The slices' normal sums are allocated here, so that no helper thread allocates.
    std::vector<std::vector<glm::vec3>> sliceNormals(slices);
    // Rounding both ends with the same formula leaves no gap or overlap: 200000 vertices in 3
    // slices give sizes 66666, 66667 and 66667.
    for (size_t k = 0; k < slices; ++k)
        sliceNormals[k].assign(n * (k + 1) / slices - n * k / slices, glm::vec3(0.0f));
    // The vertex array is compressed by the same threads: once a thread has made its slice, it
    // takes any piece of the array whose slices are all made (waiting only when none is), so the
    // compression starts while the last slices are made, and a thread that runs slower (on a busy
    // machine) takes fewer pieces and holds up no other.
    const size_t vertexStride = size_t(m_wordsPerVertex) * 4;
    // It is given a pointer into m_vertices, as interleave was, so that array must not be resized
    // until the geometry is encoded.
    MeshRecords::PieceCompressor vertexCompression(m_vertices.data(), n * vertexStride, 2 * compressors);
    const size_t pieces = vertexCompression.Pieces();
    // Default-constructed atomics start as false since C++20. They cannot be moved, so both
    // vectors get their full size here.
    std::vector<std::atomic<bool>> sliceMade(slices), pieceTaken(pieces);
    // The slice that holds vertex v (slice k holds [n k / slices, n (k + 1) / slices)).
    const auto sliceOf = [&](size_t v)
    {
        // The division is an estimate that rounding can put one slice off, and the two loops
        // correct it. With 200000 vertices in 3 slices, vertex 66666 is estimated as slice 0, but
        // slice 1 starts there, so k moves up to 1.
        size_t k = std::min(slices - 1, n > 0 ? v * slices / n : 0);
        while (k + 1 < slices && n * (k + 1) / slices <= v)
            ++k;
        while (k > 0 && n * k / slices > v)
            --k;
        return k;
    };
    // The first slice of a piece not made yet, or slices when all are.
    const auto sliceMissing = [&](size_t piece)
    {
        // Pieces are byte ranges and may cut through a vertex or span several slices, so the first
        // and last byte are turned into vertex numbers and each slice between them is checked. An
        // empty piece waits for nothing.
        const auto [first, end] = vertexCompression.PieceRange(piece);
        if (end > first)
            for (size_t s = sliceOf(first / vertexStride), last = sliceOf((end - 1) / vertexStride); s <= last; ++s)
                if (!sliceMade[s].load(std::memory_order_acquire))
                    return s;
        return slices;
    };
    // Thread k makes slice k (when there is one), then compresses.
    const auto work = [&](size_t k)
    {
        if (k < slices)
        {
            // Threads with k at or above slices skip this step and only compress.
            interleave(n * k / slices, n * (k + 1) / slices, sliceNormals[k], sliceMin[k], sliceMax[k]);
            // The release pairs with the acquire in sliceMissing: a thread that sees true also
            // sees all the words of the slice. The store has to come before the notify, or a woken
            // thread could find false and sleep again.
            sliceMade[k].store(true, std::memory_order_release);
            sliceMade[k].notify_all();
        }
        for (bool left = true; left;)
        {
            left = false;
            // The value slices stands for "nothing to wait for", as no slice has that number.
            size_t awaited = slices;
            for (size_t piece = 0; piece < pieces; ++piece)
            {
                // This relaxed read only saves work. The exchange below decides who gets a piece:
                // exactly one thread sees false there, so no piece is compressed twice.
                if (pieceTaken[piece].load(std::memory_order_relaxed))
                    continue;
                // Also set when this pass takes the piece itself, so the loop ends after a pass
                // that finds all pieces taken. Other threads may still be compressing then, which
                // the joins below wait for.
                left = true;
                const size_t missing = sliceMissing(piece);
                if (missing < slices)
                    awaited = std::min(awaited, missing);
                else if (!pieceTaken[piece].exchange(true))
                    vertexCompression.CompressPiece(piece);
            }
            // Every piece left needs a slice still being made (each slice's thread makes it
            // before it takes any piece).
            if (left && awaited < slices)
                sliceMade[awaited].wait(false, std::memory_order_acquire);
        }
    };
    {
        std::vector<std::thread> helpers;
        // Each slice needs a thread of its own number, or the waits above would not end. Slice 0
        // belongs to the calling thread, and with one slice and one compressor no helper starts.
        for (size_t k = 1; k < std::max(slices, compressors); ++k)
            helpers.emplace_back(work, k);
        work(0);
        // Only after these joins are the slice bounds and all compressed pieces complete for the
        // code below.
        for (std::thread& helper : helpers)
            helper.join();
    }
    glm::vec3 min(1e12f), max(-1e24f);
    for (size_t k = 0; k < slices; ++k)
    {
        min = glm::min(min, sliceMin[k]);
        max = glm::max(max, sliceMax[k]);
    }
    SetBoundingBox(min, max);
    // The index block may be read only after this. The guard then finds nothing left to join.
    indexWork.join();
    std::string geometry = MeshRecords::EncodeGeometry(vertexCompression, m_wordsPerVertex, indexBlock, min, max);
    // An empty string is the encoder's sign of failure. The mesh has its new vertex array and box
    // by now, but nothing has been written to the store.
    if (geometry.empty())
    {
        Print(PRINT_ERROR, "Mesh %s is not stored: its vertex array is too large to compress.", m_name.c_str());
        return false;
    }
    // No colour key is written: the mesh manager gives an imported mesh its colour.
    return PutGeometryRecords(db, m_name, std::move(geometry), min, max,
                              MeshMeta{int32_t(n), int32_t(indices.size() / 3)}, nullptr);
}

// ---- queries ---------------------------------------------------------------------------------

void SurfaceMesh::BuildCollisionModel(bool skip)
{
    // When skipped, the collision model the mesh already has, if any, stays in place.
    if (skip)
        return;
    std::vector<float> positions(size_t(m_vertexCount) * 3);
    if (m_hasVertices)
        for (size_t i = 0; i < size_t(m_vertexCount); ++i)
            for (size_t k = 0; k < 3; ++k)
                positions[i * 3 + k] = WordFloat(m_vertices[i * size_t(m_wordsPerVertex) + k]);
    std::vector<uint32_t> indices = IndicesAs32();
    auto model = std::make_shared<SB::CollisionMesh>();
    model->Build(positions, indices);
    // A new model is built and then put in place of the old one, which is not modified. Holders of
    // the shared pointer keep the model they took.
    m_collision = std::move(model);
}

float SurfaceMesh::Intersect(const glm::vec3& origin, const glm::vec3& direction) const
{
    float distance = kNoHit;
    // The distance starts as the miss value and is returned unchanged when there is no model.
    if (m_collision)
        m_collision->IntersectRay(origin, direction, distance);
    return distance;
}

bool SurfaceMesh::TestBox(const glm::vec3& minCorner, const glm::vec3& maxCorner) const
{
    // The collision mesh answers "no contact"; this answers whether a triangle touches the box.
    return m_collision && !m_collision->TestBox(minCorner, maxCorner);
}

void SurfaceMesh::SetBoundingBox(const glm::vec3& min, const glm::vec3& max)
{
    // The centre and half extents are derived here and used by UpdateCameraDistances, so the box
    // should be changed through this function. A box from (0, 0, 0) to (4, 2, 2) has centre (2, 1,
    // 1) and half extents (2, 1, 1).
    m_bbMin = min;
    m_bbMax = max;
    m_centre = (min + max) * 0.5f;
    m_halfExtents = (max - min) * 0.5f;
}

void SurfaceMesh::UpdateCameraDistances(const glm::vec3& camera)
{
    const glm::vec3 d = camera - m_centre;
    // Both distances are squared, which keeps their order and saves the roots. For that box and a
    // camera at (5, 1, 1), d is (3, 0, 0) and the centre distance is 9.
    m_centreDistance = glm::dot(d, d);
    // Per axis, how far the camera is beyond the box face, or 0 within it. In the same example
    // this is (1, 0, 0), so the box distance is 1; a camera inside the box gets 0.
    const glm::vec3 outside = glm::max(glm::abs(d) - m_halfExtents, glm::vec3(0.0f));
    m_boxDistance = glm::dot(outside, outside);
}

// ---- GPU -------------------------------------------------------------------------------------

void SurfaceMesh::Upload(bool freeCpuCopies)
{
    // Without GL (a project opened by a tool without a window) only the CPU side changes.
    if (SB::GLFunctionsLoaded() && m_vertexCount > 0 && m_indexCount > 0 && m_hasVertices && (m_has16 || m_has32))
    {
        m_buffers.Create();
        // The pointer and the byte size passed below must name the same index array, so both are
        // chosen by m_has16.
        const void* indices = m_has16 ? static_cast<const void*>(m_indices16.data()) : m_indices32.data();
        m_buffers.Upload(m_vertices.data(), m_vertexCount, m_wordsPerVertex * 4, indices, m_indexCount,
                         m_has16 ? 2 : 4);
        m_buffers.Unbind();
        m_uploaded = true;
    }
    if (freeCpuCopies)
        FreeGeometryArrays();
}

void SurfaceMesh::ReadBack(bool positionsAndNormals)
{
    if (!m_uploaded)
        return;
    // Reading only the first 4 words per vertex does not change m_wordsPerVertex, which goes on
    // describing the GPU buffer.
    const int words = positionsAndNormals ? 4 : m_wordsPerVertex;
    // The buffer is interleaved, so whole vertices are read first and the wanted words are then
    // copied out of each.
    std::vector<float> all(size_t(m_vertexCount) * size_t(m_wordsPerVertex));
    m_buffers.BindBuffers();
    m_buffers.ReadVertices(all.data(), m_vertexCount, m_wordsPerVertex);
    m_vertices.resize(size_t(m_vertexCount) * size_t(words));
    for (size_t i = 0; i < size_t(m_vertexCount); ++i)
        std::memcpy(&m_vertices[i * size_t(words)], &all[i * size_t(m_wordsPerVertex)], size_t(words) * 4);
    m_hasVertices = true;
    // The width of the GPU buffer decides how it is read and the count decides how it is kept. A
    // 16-bit buffer with more than 65534 indices, which SetIndices16 allows, is widened in the
    // next branch.
    if (m_buffers.GetIndexType() == GL_UNSIGNED_SHORT && m_indexCount <= 65534)
    {
        AllocateIndices16(m_indexCount);
        m_buffers.ReadIndices(m_indices16.data(), m_indexCount);
    }
    else if (m_buffers.GetIndexType() == GL_UNSIGNED_SHORT)
    {
        // The data must be received at the buffer's own width. Reading it straight into the 32-bit
        // array would pack two indices into each entry.
        std::vector<uint16_t> narrow(static_cast<size_t>(m_indexCount));
        m_buffers.ReadIndices(narrow.data(), m_indexCount);
        uint32_t* wide = AllocateIndices32(m_indexCount);
        for (size_t i = 0; i < narrow.size(); ++i)
            wide[i] = narrow[i];
    }
    else
    {
        AllocateIndices32(m_indexCount);
        m_buffers.ReadIndices(m_indices32.data(), m_indexCount);
    }
    m_buffers.Unbind();
}

void SurfaceMesh::Draw(const SB::Shader& shader)
{
    if (!m_uploaded)
        return;
    const SB::Shader::Uniform count = shader.GetUniform("u_mtlCount");
    // -1 means the shader does not use this uniform.
    if (count.location != -1)
        glUniform1f(count.location, m_materialCount);
    // Must come before the attribute setup, because glVertexAttribPointer records the buffer that
    // is bound when it is called.
    m_buffers.BindBuffers();
    const bool textured = m_textured && m_materialTexture;
    if (textured)
    {
        // The material has a texture unit of its own, apart from unit 0, and this function sets no
        // sampler uniform for it.
        glActiveTexture(GL_TEXTURE0 + kMaterialUnit);
        glBindTexture(GL_TEXTURE_3D, m_materialTexture->m_id);
    }
    const GLsizei stride = m_wordsPerVertex * 4;
    // With a buffer bound, OpenGL takes a byte offset in the form of a pointer.
    const auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    std::vector<GLuint> enabled;
    const auto attribute = [&](const SB::Shader::Uniform& a, GLint size, GLenum type, size_t at)
    {
        // A shader without this attribute has a negative location, which must not be cast and
        // enabled.
        if (a.location < 0)
            return;
        const GLuint location = GLuint(a.location);
        glEnableVertexAttribArray(location);
        // GL_FALSE means the bytes are not normalised: the shader receives normals as -127 to 127
        // and colours as 0 to 255.
        glVertexAttribPointer(location, size, type, GL_FALSE, stride, offset(at));
        // A divisor left over from instanced drawing at this location would make the attribute
        // advance per instance and not per vertex.
        glVertexAttribDivisor(location, 0);
        enabled.push_back(location);
    };
    attribute(shader.a_pos, 3, GL_FLOAT, 0);
    // Textured and without colour, the layer byte goes to the shader as the fourth component of
    // the normal. In the other layouts three components are passed and the byte is stepped over.
    if (m_textured && !m_coloured)
        attribute(shader.a_normal, 4, GL_BYTE, 12);
    else
        attribute(shader.a_normal, 3, GL_BYTE, 12);
    if (m_coloured)
        attribute(shader.a_color, 3, GL_UNSIGNED_BYTE, 16);
    if (m_textured)
        attribute(shader.a_uv, 2, GL_FLOAT, m_coloured ? 20 : 16);
    m_buffers.Draw();
    if (textured)
    {
        // Unit 0 is made active again at the end, so later texture calls do not land on the
        // material unit.
        glActiveTexture(GL_TEXTURE0 + kMaterialUnit);
        glBindTexture(GL_TEXTURE_3D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    // An attribute left enabled would still be read by the next draw, even if its shader or buffer
    // has no such data.
    for (auto it = enabled.rbegin(); it != enabled.rend(); ++it)
        glDisableVertexAttribArray(*it);
    m_buffers.Unbind();
}

void SurfaceMesh::CreateMaterialTexture(const MeshMaterial& material)
{
    if (material.image.empty())
    {
        Print(PRINT_INFO, "texture image not found, rendering without material");
        // Only the flag is cleared. The stride still comes from m_wordsPerVertex, so Draw steps
        // over the u and v words it no longer passes on.
        m_textured = false;
        return;
    }
    Print(PRINT_INFO, "creating texture image for %s", m_name.c_str());
    std::vector<uint8_t> pixels;
    std::string error;
    if (!MeshRecords::DecodeMaterialImage(material, pixels, &error))
    {
        // A payload that does not fill its raster would be read past its end by the upload.
        Print(PRINT_ERROR, "The material of mesh %s is not used: %s.", m_name.c_str(), error.c_str());
        m_textured = false;
        return;
    }
    Print(PRINT_INFO, "texture image decompressed");
    GLenum internalFormat = 0, format = 0, type = 0;
    // The 8-bit images use sRGB formats, which the GPU converts to linear when sampling. The
    // 16-bit ones are sampled as stored.
    switch (material.dataType)
    {
    case Raster::RGB8: internalFormat = GL_SRGB8, format = GL_RGB, type = GL_UNSIGNED_BYTE; break;
    case Raster::RGB16: internalFormat = GL_RGB16, format = GL_RGB, type = GL_UNSIGNED_SHORT; break;
    case Raster::RGBA8: internalFormat = GL_SRGB8_ALPHA8, format = GL_RGBA, type = GL_UNSIGNED_BYTE; break;
    case Raster::RGBA16: internalFormat = GL_RGBA16, format = GL_RGBA, type = GL_UNSIGNED_SHORT; break;
    default:
        // Any other raster type gets a stock texture with a count of one, and the decoded pixels
        // are not used. If that texture is missing too, the mesh is drawn untextured.
        m_materialTexture = SB::TextureManager::GetInstance()->GetTexture("noise.pvr", false);
        m_materialCount = 1.0f;
        if (!m_materialTexture)
            m_textured = false;
        return;
    }
    auto texture = SB::Texture3D::Create();
    texture->Bind(0);
    // The rows are packed without padding. At the default alignment of 4, an RGB8 row 5 pixels
    // wide (15 bytes) would be read as 16, shearing the image and running past the end of pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GLint(internalFormat), material.sizeX, material.sizeY, material.sizeZ, 0, format,
                 type, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps, and without them the
    // texture would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->m_width = material.sizeX;
    texture->m_height = material.sizeY;
    texture->m_depth = material.sizeZ;
    m_materialTexture = texture;
    // The depth is the number of stacked layers, which Draw passes to the shader as u_mtlCount.
    m_materialCount = float(material.sizeZ);
    Print(PRINT_INFO, "texture created");
}

void SurfaceMesh::CopyMaterial(std::shared_ptr<SurfaceMesh> other)
{
    if (!other)
        return;
    m_materialCount = other->m_materialCount;
    // The texture is shared, not copied. The vertex layout is not taken over, so the copied flags
    // fit only when both meshes have the same layout.
    m_materialTexture = other->m_materialTexture;
    m_coloured = other->m_coloured;
    m_textured = other->m_textured;
}
