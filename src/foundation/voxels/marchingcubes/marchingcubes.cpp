#include "foundation/voxels/marchingcubes/marchingcubes.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <limits>

#include "foundation/voxels/marchingcubes/marchingcubestables.h"
#include "logging.h"
#include "sbframework/sbsourcename.h"

#include <sys/mman.h>

using namespace MarchingCubesTables;

namespace
{

// Corner offsets packed per axis, for the position and key arithmetic of each edge.
struct EdgeGeometry
{
    float centre[3]; // midpoint of the two corner voxel centres, relative to the cube's lowest voxel
    int lower[3];    // lower voxel of the edge, relative to the cube's lowest voxel
    int axis;
};

constexpr std::array<EdgeGeometry, 12> MakeEdgeGeometry()
{
    std::array<EdgeGeometry, 12> g{};
    for (int e = 0; e < 12; ++e)
    {
        const Offset a = kCubeCorners[kCubeEdgeCorners[e][0]];
        const Offset b = kCubeCorners[kCubeEdgeCorners[e][1]];
        g[e].centre[0] = float(a.x + b.x) * 0.5f + 0.5f;
        g[e].centre[1] = float(a.y + b.y) * 0.5f + 0.5f;
        g[e].centre[2] = float(a.z + b.z) * 0.5f + 0.5f;
        g[e].lower[0] = kCubeEdgeLowerVoxel[e].x;
        g[e].lower[1] = kCubeEdgeLowerVoxel[e].y;
        g[e].lower[2] = kCubeEdgeLowerVoxel[e].z;
        g[e].axis = kCubeEdgeAxis[e];
    }
    return g;
}
constexpr std::array<EdgeGeometry, 12> kEdgeGeometry = MakeEdgeGeometry();

constexpr uint16_t EdgeBits(std::initializer_list<int> edges)
{
    uint16_t bits = 0;
    for (int e : edges)
        bits = uint16_t(bits | (1u << e));
    return bits;
}

// Edges a cube owns: always the three that start at its lowest voxel; the others only on the
// region's far faces (index: bit 0 last in x, bit 1 last in y, bit 2 last in z).
constexpr std::array<uint16_t, 8> MakeOwnedEdges()
{
    std::array<uint16_t, 8> owned{};
    for (int far = 0; far < 8; ++far)
    {
        const bool fx = far & 1, fy = far & 2, fz = far & 4;
        uint16_t bits = EdgeBits({3, 0, 8});
        if (fx)
            bits |= EdgeBits({2, 11});
        if (fy)
            bits |= EdgeBits({1, 9});
        if (fz)
            bits |= EdgeBits({4, 7});
        if (fx && fy)
            bits |= EdgeBits({10});
        if (fx && fz)
            bits |= EdgeBits({6});
        if (fy && fz)
            bits |= EdgeBits({5});
        owned[far] = bits;
    }
    return owned;
}
constexpr std::array<uint16_t, 8> kOwnedEdges = MakeOwnedEdges();

// A column code holds the four voxels (x, y, z), (x, y+1, z), (x, y, z+1), (x, y+1, z+1) as bits
// 0..3. The cube index of the cube between column x (left) and column x+1 (right) is
// kColumnsToCube[left | right << 4].
constexpr std::array<uint8_t, 256> MakeColumnsToCube()
{
    std::array<uint8_t, 256> table{};
    for (int columns = 0; columns < 256; ++columns)
    {
        uint8_t index = 0;
        for (int k = 0; k < 8; ++k)
        {
            const Offset c = kCubeCorners[k];
            const int code = c.x ? (columns >> 4) : (columns & 15);
            if ((code >> (c.y | (c.z << 1))) & 1)
                index = uint8_t(index | (1u << k));
        }
        table[columns] = index;
    }
    return table;
}
constexpr std::array<uint8_t, 256> kColumnsToCube = MakeColumnsToCube();

// The key and position arithmetic of one block walk.
struct GlobalGrid
{
    uint64_t X = 0, Y = 0;
    uint64_t delta[12] = {}; // key base offset of each edge's lower voxel
    glm::ivec3 regionEnd{0, 0, 0};

    GlobalGrid(const glm::ivec3& gridSize, const glm::ivec3& end) : X(uint64_t(uint32_t(gridSize.x))), Y(uint64_t(uint32_t(gridSize.y))), regionEnd(end)
    {
        for (int e = 0; e < 12; ++e)
        {
            const int* l = kEdgeGeometry[e].lower;
            delta[e] = (uint64_t(l[2]) * Y + uint64_t(l[1])) * X + uint64_t(l[0]);
        }
    }
};

inline void Polygonise(EdgeVertexMap& vertices, std::vector<EdgeTriangle>& triangles, uint8_t cubeIndex, const glm::ivec3& p,
                       const GlobalGrid& grid)
{
    const uint16_t mask = kMarchingCubesEdgeTable[cubeIndex];
    if (mask == 0)
        return;
    const uint32_t ux = uint32_t(p.x), uy = uint32_t(p.y), uz = uint32_t(p.z);
    const uint64_t base = (uint64_t(uz) * grid.Y + uint64_t(uy)) * grid.X + uint64_t(ux);
    const int far = (p.x == grid.regionEnd.x - 1 ? 1 : 0) | (p.y == grid.regionEnd.y - 1 ? 2 : 0) |
                    (p.z == grid.regionEnd.z - 1 ? 4 : 0);
    const float fx = float(ux), fy = float(uy), fz = float(uz);
    uint16_t create = uint16_t(mask & kOwnedEdges[far]);
    while (create != 0)
    {
        const int e = __builtin_ctz(create);
        create = uint16_t(create & (create - 1));
        const EdgeGeometry& g = kEdgeGeometry[e];
        vertices.Insert((base + grid.delta[e]) * 3 + uint64_t(g.axis),
                        glm::vec3(fx + g.centre[0], fy + g.centre[1], fz + g.centre[2]));
    }
    const int8_t* row = kMarchingCubesTriangleTable[cubeIndex];
    for (int i = 0; i + 2 < 16 && row[i] >= 0; i += 3)
    {
        EdgeTriangle t;
        for (int c = 0; c < 3; ++c)
        {
            const int e = row[i + c];
            t.keys[c] = (base + grid.delta[e]) * 3 + uint64_t(kEdgeGeometry[e].axis);
        }
        triangles.push_back(t);
    }
}

// The checked geometry of one block walk.
struct Walk
{
    size_t bytesPerVoxel = 0;
    size_t rowStride = 0;
    size_t sliceStride = 0;
    glm::ivec3 start{0, 0, 0};
    glm::ivec3 end{0, 0, 0}; // walked cubes: start..end-1, clipped to the global grid
    glm::ivec3 offset{0, 0, 0};
    glm::ivec3 gridSize{0, 0, 0};
    glm::ivec3 globalEnd{0, 0, 0};
    bool empty = true;
};

// Checks a block request; false (with a log line) when it would read outside the raster, place
// a cube at a negative global position or overflow a key. An empty region is valid and empty.
bool PrepareWalk(const char* what, const Raster& raster, const MarchingCubesRegion& region, const glm::ivec3& offset,
                 const glm::ivec3& gridSize, Walk& walk)
{
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid() || raster.GetData() == nullptr)
    {
        Print(PRINT_ERROR, "%s: the raster is not valid (%zu bytes for %d x %d x %d voxels of type %d)", what,
              raster.GetDataSize(), size.x, size.y, size.z, int(raster.GetDataType()));
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return false;
    }
    walk.bytesPerVoxel = raster.GetBytesPerVoxel();
    walk.rowStride = raster.GetScanLineSizeAligned();
    walk.sliceStride = walk.rowStride * size_t(size.y);
    for (int a = 0; a < 3; ++a)
        if (region.start[a] >= region.end[a])
            return true; // no cube to walk
    for (int a = 0; a < 3; ++a)
    {
        if (region.start[a] < 0 || int64_t(region.end[a]) + 1 > int64_t(size[a]))
        {
            Print(PRINT_ERROR,
                  "%s: the region (%d, %d, %d)-(%d, %d, %d) needs voxels 0..end on every axis, but the raster "
                  "holds %d x %d x %d",
                  what, region.start.x, region.start.y, region.start.z, region.end.x, region.end.y, region.end.z, size.x,
                  size.y, size.z);
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            return false;
        }
    }
    for (int a = 0; a < 3; ++a)
    {
        const int64_t globalStart = int64_t(region.start[a]) + offset[a];
        const int64_t globalEnd = int64_t(region.end[a]) + offset[a];
        if (gridSize[a] <= 0 || globalStart < 0 || globalEnd > std::numeric_limits<int32_t>::max())
        {
            Print(PRINT_ERROR,
                  "%s: the block at offset (%d, %d, %d) with region (%d, %d, %d)-(%d, %d, %d) does not lie in a "
                  "global grid of %d x %d x %d from 0",
                  what, offset.x, offset.y, offset.z, region.start.x, region.start.y, region.start.z, region.end.x,
                  region.end.y, region.end.z, gridSize.x, gridSize.y, gridSize.z);
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            return false;
        }
    }
    const unsigned __int128 keyLimit =
        (unsigned __int128)uint64_t(gridSize.x) * uint64_t(gridSize.y) * uint64_t(gridSize.z) * 3u;
    if (keyLimit > std::numeric_limits<uint64_t>::max())
    {
        Print(PRINT_ERROR, "%s: a global grid of %d x %d x %d has more edges than a 64-bit key can name", what,
              gridSize.x, gridSize.y, gridSize.z);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return false;
    }

    walk.start = region.start;
    walk.offset = offset;
    walk.gridSize = gridSize;
    walk.globalEnd = region.end + offset;
    walk.empty = false;
    for (int a = 0; a < 3; ++a)
    {
        // Cubes at or past the grid have every corner outside it; they make nothing.
        walk.end[a] = int(std::min<int64_t>(region.end[a], int64_t(gridSize[a]) - offset[a]));
        if (walk.end[a] <= walk.start[a])
            walk.empty = true;
    }
    return true;
}

// Which of a column's four voxels lie inside the grid, for the row (y, z): bit 1 (y+1) and
// bit 3 go when y+1 is past the grid, bits 2 and 3 when z+1 is.
inline int RowColumnMask(const Walk& walk, int y, int z)
{
    int mask = 15;
    if (int64_t(y) + walk.offset.y + 1 >= walk.gridSize.y)
        mask &= ~(2 | 8);
    if (int64_t(z) + walk.offset.z + 1 >= walk.gridSize.z)
        mask &= ~(4 | 8);
    return mask;
}

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The output of each wanted label: a short list searched in place, or a table over all 16-bit
// values once the list is long enough to pay for it.
class LabelLookup
{
public:
    int32_t Find(uint16_t label) const
    {
        if (!m_table.empty())
            return m_table[label];
        for (size_t i = 0; i < m_labels.size(); ++i)
            if (m_labels[i] == label)
                return m_outputs[i];
        return -1;
    }
    void Add(uint16_t label, int32_t output)
    {
        m_labels.push_back(label);
        m_outputs.push_back(output);
        if (!m_table.empty())
        {
            m_table[label] = output;
        }
        else if (m_labels.size() > kListLimit)
        {
            m_table.assign(65536, -1);
            for (size_t i = 0; i < m_labels.size(); ++i)
                m_table[m_labels[i]] = m_outputs[i];
        }
    }

private:
    static constexpr size_t kListLimit = 16;
    std::vector<uint16_t> m_labels;
    std::vector<int32_t> m_outputs;
    std::vector<int32_t> m_table;
};

// What a block walk makes, for all its labels at once: vertices in the order the walk made them
// (with their key and the output, that is the label's place in the walk's list) and triangles as
// positions in that vertex list. Kept per thread and reused, so a walk allocates only the final
// per-label arrays.
struct WalkVertex
{
    uint64_t key;
    float x, y, z;
    uint32_t output;
};

struct WalkTriangle
{
    uint32_t output;
    uint32_t v[3];
};

struct WalkStore
{
    std::vector<WalkVertex> vertices;
    std::vector<WalkTriangle> triangles;
    bool overflow = false;
    // Scratch of Hand.
    std::vector<uint32_t> first, fill;
    std::vector<int32_t> blockOf;
    std::vector<std::pair<uint64_t, uint32_t>> byOutput;
    std::vector<uint32_t> rank;

    void Start()
    {
        vertices.clear();
        triangles.clear();
        overflow = false;
    }
    // Gives back scratch grown by an exceptionally large walk.
    void Trim()
    {
        constexpr size_t kKeep = size_t(16) << 20;
        if (vertices.capacity() * sizeof(WalkVertex) + triangles.capacity() * sizeof(WalkTriangle) +
                byOutput.capacity() * sizeof(byOutput[0]) + rank.capacity() * sizeof(uint32_t) >
            kKeep)
        {
            std::vector<WalkVertex>().swap(vertices);
            std::vector<WalkTriangle>().swap(triangles);
            std::vector<std::pair<uint64_t, uint32_t>>().swap(byOutput);
            std::vector<uint32_t>().swap(rank);
        }
    }
};

WalkStore& ThreadWalkStore()
{
    thread_local WalkStore store;
    return store;
}

// Corner at the lower voxel of each edge (the one with the smaller coordinate along its axis).
constexpr std::array<int, 12> MakeEdgeLowerCorner()
{
    std::array<int, 12> lower{};
    for (int e = 0; e < 12; ++e)
    {
        const int a = kCubeEdgeCorners[e][0], b = kCubeEdgeCorners[e][1];
        const Offset oa = kCubeCorners[a], ob = kCubeCorners[b];
        lower[e] = (oa.x + oa.y + oa.z) < (ob.x + ob.y + ob.z) ? a : b;
    }
    return lower;
}
constexpr std::array<int, 12> kEdgeLowerCorner = MakeEdgeLowerCorner();

// The vertex made so far on each edge around the current layer of cubes, so that the cubes that
// share an edge share its vertex without a search. x- and y-edges lie in the voxel slices z and
// z + 1 of the layer, z-edges between them. Each edge keeps two slots: the vertex of the label
// of its lower voxel and that of the label of its upper voxel (an edge between two labelled
// voxels carries a vertex of each surface); a mask uses the first. Slots are never cleared: an
// entry counts only when it names a vertex of the emitting output whose key is the edge's, so
// entries left from earlier layers are simply missed.
class EdgeCache
{
public:
    // For a walk of w x h cubes per layer (edges 0..w by 0..h).
    EdgeCache(int w, int h) : m_stride(size_t(w) + 1)
    {
        const size_t cells = size_t(w + 1) * size_t(h + 1) * 2;
        for (auto* a : {&m_x[0], &m_x[1], &m_y[0], &m_y[1], &m_z})
            a->assign(cells, -1);
    }
    // Moves to the next layer: slice z + 1 becomes slice z.
    void NextLayer()
    {
        std::swap(m_x[0], m_x[1]);
        std::swap(m_y[0], m_y[1]);
    }
    // The two slots of edge e of the cube at (x, y) of the layer.
    int32_t* Slots(int e, int x, int y)
    {
        const EdgeGeometry& g = kEdgeGeometry[e];
        const size_t cell = (size_t(y + g.lower[1]) * m_stride + size_t(x + g.lower[0])) * 2;
        switch (g.axis)
        {
        case 0:
            return m_x[g.lower[2]].data() + cell;
        case 1:
            return m_y[g.lower[2]].data() + cell;
        default:
            return m_z.data() + cell;
        }
    }

private:
    size_t m_stride;
    std::vector<int32_t> m_x[2], m_y[2], m_z;
};

// Adds the triangles of one cube of output `output` (label `label`, cube index `index`, corner
// values `values`, or null for a mask), making each edge vertex the first time a cube of the
// walk needs it.
inline void Emit(WalkStore& store, uint32_t output, uint16_t label, EdgeCache& cache, uint8_t index, const uint16_t* values,
                 int lx, int ly, const glm::ivec3& global, const GlobalGrid& grid)
{
    const int8_t* row = kMarchingCubesTriangleTable[index];
    const uint64_t base = (uint64_t(uint32_t(global.z)) * grid.Y + uint64_t(uint32_t(global.y))) * grid.X +
                          uint64_t(uint32_t(global.x));
    const float fx = float(uint32_t(global.x)), fy = float(uint32_t(global.y)), fz = float(uint32_t(global.z));
    for (int i = 0; i + 2 < 16 && row[i] >= 0; i += 3)
    {
        WalkTriangle triangle;
        triangle.output = output;
        for (int c = 0; c < 3; ++c)
        {
            const int e = row[i + c];
            const EdgeGeometry& g = kEdgeGeometry[e];
            const uint64_t key = (base + grid.delta[e]) * 3 + uint64_t(g.axis);
            int32_t* slots = cache.Slots(e, lx, ly);
            const int slot = values == nullptr || values[kEdgeLowerCorner[e]] == label ? 0 : 1;
            const int32_t known = slots[slot];
            if (known < 0 || size_t(known) >= store.vertices.size() || store.vertices[size_t(known)].key != key ||
                store.vertices[size_t(known)].output != output)
            {
                if (store.vertices.size() >= size_t(std::numeric_limits<int32_t>::max()))
                {
                    store.overflow = true;
                    return;
                }
                slots[slot] = int32_t(store.vertices.size());
                store.vertices.push_back({key, fx + g.centre[0], fy + g.centre[1], fz + g.centre[2], output});
            }
            triangle.v[c] = uint32_t(slots[slot]);
        }
        store.triangles.push_back(triangle);
    }
}

// Sorts the walk's vertices into one block result per output (vertices in ascending key order,
// triangles in the order the walk made them) and adds each non-empty one under its label, in
// the order of `labels`. Returns the triangles added.
uint64_t Hand(MarchingCubesResults& results, WalkStore& store, const std::vector<uint16_t>& labels, const char* what)
{
    if (store.overflow)
    {
        Print(PRINT_ERROR, "%s: a block walk made more than %d vertices; the block is dropped", what,
              std::numeric_limits<int32_t>::max());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return 0;
    }
    if (store.triangles.empty())
        return 0;
    const size_t outputs = labels.size();
    // Vertices grouped by output (counting sort), then each group sorted by key. Most outputs
    // of a walk over many labels are empty; only the others get a block.
    std::vector<uint32_t>& first = store.first;
    first.assign(outputs + 1, 0);
    for (const WalkVertex& v : store.vertices)
        ++first[v.output + 1];
    std::vector<int32_t>& blockOf = store.blockOf;
    blockOf.assign(outputs, -1);
    std::vector<size_t> used;
    for (size_t o = 0; o < outputs; ++o)
    {
        if (first[o + 1] != 0)
        {
            blockOf[o] = int32_t(used.size());
            used.push_back(o);
        }
        first[o + 1] += first[o];
    }
    store.byOutput.resize(store.vertices.size());
    store.rank.resize(store.vertices.size());
    store.fill.assign(first.begin(), first.end() - 1);
    for (size_t i = 0; i < store.vertices.size(); ++i)
        store.byOutput[store.fill[store.vertices[i].output]++] = {store.vertices[i].key, uint32_t(i)};
    std::vector<uint32_t> triangleCount(used.size(), 0);
    for (const WalkTriangle& t : store.triangles)
        ++triangleCount[size_t(blockOf[t.output])];

    std::vector<MarchingCubesBlockResult> blocks;
    blocks.reserve(used.size());
    for (size_t u = 0; u < used.size(); ++u)
        blocks.emplace_back(results.GetMemory());
    for (size_t u = 0; u < used.size(); ++u)
    {
        const size_t o = used[u];
        auto begin = store.byOutput.begin() + first[o], end = store.byOutput.begin() + first[o + 1];
        std::sort(begin, end);
        MarchingCubesBlockResult& block = blocks[u];
        block.keys.resize(size_t(end - begin));
        block.positions.resize(size_t(end - begin));
        for (uint32_t i = 0; begin + i != end; ++i)
        {
            const WalkVertex& v = store.vertices[begin[i].second];
            block.keys[i] = v.key;
            block.positions[i] = glm::vec3(v.x, v.y, v.z);
            store.rank[begin[i].second] = i;
        }
        block.triangles.reserve(triangleCount[u]);
    }
    for (const WalkTriangle& t : store.triangles)
        blocks[size_t(blockOf[t.output])].triangles.push_back({store.rank[t.v[0]], store.rank[t.v[1]], store.rank[t.v[2]]});

    // Added in the order of the label list.
    uint64_t added = 0;
    for (size_t u = 0; u < used.size(); ++u)
    {
        const uint64_t count = blocks[u].triangles.size();
        if (results.AddBlock(std::move(blocks[u]), labels[used[u]]))
            added += count;
    }
    return added;
}

// The accumulator's memory: 32 MiB chunks mapped on demand and advised for huge pages, handed
// out front to back; nothing is given back before the accumulator's next Reset (a run's block
// results only grow). Requests larger than a chunk get a mapping of their own.
class ChunkMemory : public std::pmr::memory_resource
{
public:
    ~ChunkMemory() override
    {
        for (const auto& [base, length] : m_chunks)
            munmap(base, length);
    }

private:
    static constexpr size_t kChunk = size_t(32) << 20;

    void* do_allocate(size_t bytes, size_t alignment) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t at = (m_used + alignment - 1) & ~(alignment - 1);
        if (m_chunks.empty() || at + bytes > m_chunks.back().second)
        {
            const size_t length = std::max(kChunk, (bytes + 4095) & ~size_t(4095));
            void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED)
                throw std::bad_alloc();
            madvise(base, length, MADV_HUGEPAGE);
            m_chunks.emplace_back(base, length);
            at = 0;
        }
        m_used = at + bytes;
        return static_cast<uint8_t*>(m_chunks.back().first) + at;
    }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::mutex m_mutex;
    std::vector<std::pair<void*, size_t>> m_chunks; // guarded by m_mutex
    size_t m_used = 0;                              // bytes handed out of the last chunk; guarded by m_mutex
};
} // namespace

// ---------------------------------------------------------------------------------------------
// EdgeVertexMap

void EdgeVertexMap::Insert(uint64_t key, const glm::vec3& position)
{
    Entry entry;
    entry.key = key;
    entry.vertex.position[0] = position.x;
    entry.vertex.position[1] = position.y;
    entry.vertex.position[2] = position.z;
    if (!m_entries.empty() && m_entries.back().key >= key)
        m_settled = false;
    m_entries.push_back(entry);
}

void EdgeVertexMap::Settle() const
{
    if (m_settled)
        return;
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // Keep the first entry of each key.
    auto last = std::unique(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.key == b.key; });
    m_entries.erase(last, m_entries.end());
    m_settled = true;
}

size_t EdgeVertexMap::size() const
{
    Settle();
    return m_entries.size();
}

const EdgeVertex* EdgeVertexMap::Find(uint64_t key) const
{
    Settle();
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key, [](const Entry& e, uint64_t k) { return e.key < k; });
    return it != m_entries.end() && it->key == key ? &it->vertex : nullptr;
}

EdgeVertexMap::const_iterator EdgeVertexMap::begin() const
{
    Settle();
    return m_entries.cbegin();
}

EdgeVertexMap::const_iterator EdgeVertexMap::end() const
{
    Settle();
    return m_entries.cend();
}

// ---------------------------------------------------------------------------------------------
// MarchingCubesResults

MarchingCubesResults::MarchingCubesResults(bool splitByLabel) { Reset(splitByLabel); }

void MarchingCubesResults::Reset(bool splitByLabel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slots = splitByLabel ? kLabelSlots : 1;
    m_splitByLabel = splitByLabel;
    m_blocks.clear();
    m_blockCounts.clear();
    m_memory = std::make_unique<ChunkMemory>(); // after the blocks that used the old one
    m_blocks.resize(slots);
    m_blockCounts.assign(slots, 0);
}

int64_t MarchingCubesResults::SlotOf(uint32_t label) const
{
    const uint32_t low = label & 0xFFFFu;
    if (low == 0 || low - 1 >= m_blockCounts.size())
        return -1;
    return int64_t(low - 1);
}

bool MarchingCubesResults::Add(EdgeVertexMap&& vertices, std::vector<EdgeTriangle>&& triangles, uint32_t label)
{
    if (SlotOf(label) < 0)
        return AddBlock(MarchingCubesBlockResult(), label); // refused and logged there
    MarchingCubesBlockResult block(GetMemory());
    block.keys.reserve(vertices.size());
    block.positions.reserve(vertices.size());
    for (const EdgeVertexMap::Entry& e : vertices)
    {
        block.keys.push_back(e.key);
        block.positions.emplace_back(e.vertex.position[0], e.vertex.position[1], e.vertex.position[2]);
    }
    size_t dropped = 0;
    block.triangles.reserve(triangles.size());
    for (const EdgeTriangle& t : triangles)
    {
        std::array<uint32_t, 3> corners;
        bool found = true;
        for (int c = 0; c < 3 && found; ++c)
        {
            auto it = std::lower_bound(block.keys.begin(), block.keys.end(), t.keys[c]);
            found = it != block.keys.end() && *it == t.keys[c];
            corners[size_t(c)] = uint32_t(it - block.keys.begin());
        }
        if (found)
            block.triangles.push_back(corners);
        else
            ++dropped;
    }
    if (dropped != 0)
    {
        Print(PRINT_ERROR, "Marching cubes: %zu of %zu triangles of a block of label %u name an edge its map lacks; they are "
                           "dropped",
              dropped, triangles.size(), label);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    vertices = EdgeVertexMap();
    std::vector<EdgeTriangle>().swap(triangles);
    return AddBlock(std::move(block), label);
}

bool MarchingCubesResults::AddBlock(MarchingCubesBlockResult&& block, uint32_t label)
{
    const int64_t slot = SlotOf(label);
    if (slot < 0)
    {
        Print(PRINT_ERROR, "Marching cubes: label %u has no slot among the %zu of this run; its block is dropped", label,
              m_blockCounts.size());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks[size_t(slot)].push_back(std::move(block));
    ++m_blockCounts[size_t(slot)];
    return true;
}

uint32_t MarchingCubesResults::GetBlockCount(uint32_t label) const
{
    const int64_t slot = SlotOf(label);
    if (slot < 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockCounts[size_t(slot)];
}

bool MarchingCubesResults::HasAnyBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_blockCounts.begin(), m_blockCounts.end(), [](uint32_t n) { return n != 0; });
}

std::vector<uint32_t> MarchingCubesResults::GetLabelsWithBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> labels;
    for (size_t s = 0; s < m_blockCounts.size(); ++s)
        if (m_blockCounts[s] != 0)
            labels.push_back(uint32_t(s + 1));
    return labels;
}

// ---------------------------------------------------------------------------------------------
// Cubes and edges

std::shared_ptr<MarchingCubesMesh> MakeMarchingCubesMesh() { return std::make_shared<MarchingCubesMesh>(); }

glm::vec3 EdgeVertexPosition(const glm::ivec3& position, int edge)
{
    const glm::vec3 p(float(uint32_t(position.x)), float(uint32_t(position.y)), float(uint32_t(position.z)));
    if (edge < 0 || edge > 11)
        return p;
    const EdgeGeometry& g = kEdgeGeometry[edge];
    return p + glm::vec3(g.centre[0], g.centre[1], g.centre[2]);
}

uint64_t EdgeKey(const glm::ivec3& position, int edge, int32_t X, int32_t Y)
{
    if (edge < 0 || edge > 11)
        return std::numeric_limits<uint64_t>::max();
    const EdgeGeometry& g = kEdgeGeometry[edge];
    const uint64_t x = uint64_t(int64_t(position.x) + g.lower[0]);
    const uint64_t y = uint64_t(int64_t(position.y) + g.lower[1]);
    const uint64_t z = uint64_t(int64_t(position.z) + g.lower[2]);
    return ((z * uint64_t(int64_t(Y)) + y) * uint64_t(int64_t(X)) + x) * 3 + uint64_t(g.axis);
}

void PolygoniseCube(EdgeVertexMap& vertices, std::vector<EdgeTriangle>& triangles, uint8_t cubeIndex,
                    const glm::ivec3& position, const glm::ivec3& gridSize, const glm::ivec3& regionEnd)
{
    Polygonise(vertices, triangles, cubeIndex, position, GlobalGrid(gridSize, regionEnd));
}

// ---------------------------------------------------------------------------------------------
// Block walks

uint64_t MarchMaskBlock(const Raster& raster, const MarchingCubesRegion& region, const glm::ivec3& offset,
                        const glm::ivec3& gridSize, MarchingCubesResults& results, uint32_t channelByteOffset)
{
    Walk walk;
    if (!PrepareWalk("MarchMaskBlock", raster, region, offset, gridSize, walk))
        return 0;
    if (size_t(channelByteOffset) >= walk.bytesPerVoxel)
    {
        Print(PRINT_ERROR, "MarchMaskBlock: channel byte offset %u lies outside the %zu-byte voxels of the raster",
              channelByteOffset, walk.bytesPerVoxel);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return 0;
    }
    if (walk.empty)
        return 0;

    WalkStore& store = ThreadWalkStore();
    store.Start();
    EdgeCache cache(walk.end.x - walk.start.x, walk.end.y - walk.start.y);
    const GlobalGrid grid(gridSize, walk.globalEnd);
    const uint8_t* data = raster.GetData() + channelByteOffset;
    const size_t bpv = walk.bytesPerVoxel;
    const int lastX = walk.gridSize.x - 1 - walk.offset.x; // the column past it lies outside the grid
    for (int z = walk.start.z; z < walk.end.z; ++z)
    {
        cache.NextLayer();
        for (int y = walk.start.y; y < walk.end.y; ++y)
        {
            const uint8_t* r00 = data + size_t(y) * walk.rowStride + size_t(z) * walk.sliceStride;
            const uint8_t* r10 = r00 + walk.rowStride;
            const uint8_t* r01 = r00 + walk.sliceStride;
            const uint8_t* r11 = r01 + walk.rowStride;
            const int rowMask = RowColumnMask(walk, y, z);
            auto column = [&](int x)
            {
                const size_t i = size_t(x) * bpv;
                return ((r00[i] != 0) | ((r10[i] != 0) << 1) | ((r01[i] != 0) << 2) | ((r11[i] != 0) << 3)) & rowMask;
            };
            int left = column(walk.start.x);
            for (int x = walk.start.x; x < walk.end.x; ++x)
            {
                const int right = x < lastX ? column(x + 1) : 0;
                const uint8_t index = kColumnsToCube[left | (right << 4)];
                left = right;
                if (index == 0 || index == 255)
                    continue;
                Emit(store, 0, 1, cache, index, nullptr, x - walk.start.x, y - walk.start.y, glm::ivec3(x, y, z) + walk.offset,
                     grid);
            }
        }
    }
    const uint64_t added = Hand(results, store, {1}, "MarchMaskBlock");
    store.Trim();
    return added;
}

uint64_t MarchLabelBlock(const Raster& raster, const MarchingCubesRegion& region, const std::vector<uint16_t>& labels,
                         const glm::ivec3& offset, const glm::ivec3& gridSize, MarchingCubesResults& results)
{
    Walk walk;
    if (!PrepareWalk("MarchLabelBlock", raster, region, offset, gridSize, walk))
        return 0;
    if (walk.bytesPerVoxel < 2)
    {
        Print(PRINT_ERROR, "MarchLabelBlock: labels are 16-bit, but the raster's voxels have %zu byte(s)",
              walk.bytesPerVoxel);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return 0;
    }

    // One output per distinct label, in list order; label 0 has no slot.
    std::vector<uint16_t> outputs;
    LabelLookup outputOf;
    for (uint16_t label : labels)
    {
        if (label == 0)
        {
            Print(PRINT_ERROR, "MarchLabelBlock: label 0 has no slot and is not meshed");
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            continue;
        }
        if (outputOf.Find(label) >= 0)
            continue;
        outputOf.Add(label, int32_t(outputs.size()));
        outputs.push_back(label);
    }
    if (outputs.empty() || walk.empty)
        return 0;

    WalkStore& store = ThreadWalkStore();
    store.Start();
    EdgeCache cache(walk.end.x - walk.start.x, walk.end.y - walk.start.y);
    const GlobalGrid grid(gridSize, walk.globalEnd);
    const uint8_t* data = raster.GetData();
    const size_t bpv = walk.bytesPerVoxel;
    const int lastX = walk.gridSize.x - 1 - walk.offset.x;
    for (int z = walk.start.z; z < walk.end.z; ++z)
    {
        cache.NextLayer();
        for (int y = walk.start.y; y < walk.end.y; ++y)
        {
            const uint8_t* r00 = data + size_t(y) * walk.rowStride + size_t(z) * walk.sliceStride;
            const uint8_t* r10 = r00 + walk.rowStride;
            const uint8_t* r01 = r00 + walk.sliceStride;
            const uint8_t* r11 = r01 + walk.rowStride;
            // A column's four labels in one word: (y, z), (y + 1, z), (y, z + 1), (y + 1, z + 1).
            auto column = [&](int x)
            {
                const size_t i = size_t(x) * bpv;
                return uint64_t(Load16(r00 + i)) | uint64_t(Load16(r10 + i)) << 16 | uint64_t(Load16(r01 + i)) << 32 |
                       uint64_t(Load16(r11 + i)) << 48;
            };
            const int rowMask = RowColumnMask(walk, y, z);
            const int allowedInside = kColumnsToCube[rowMask | (rowMask << 4)];
            const int allowedLast = kColumnsToCube[rowMask];
            uint64_t left = column(walk.start.x);
            for (int x = walk.start.x; x < walk.end.x; ++x)
            {
                const uint64_t right = column(x + 1);
                const int allowed = x < lastX ? allowedInside : allowedLast;
                const uint64_t splat = (left & 0xFFFF) * 0x0001000100010001ull;
                const bool uniform = left == splat && right == splat;
                if (!(uniform && (allowed == 255 || outputOf.Find(uint16_t(left)) < 0)))
                {
                    // Each distinct wanted label among the eight corners gets its own cube index.
                    const uint16_t corner[8] = {uint16_t(left),       uint16_t(left >> 16),  uint16_t(right >> 16),
                                                uint16_t(right),      uint16_t(left >> 32),  uint16_t(left >> 48),
                                                uint16_t(right >> 48), uint16_t(right >> 32)};
                    uint8_t done = 0;
                    for (int k = 0; k < 8; ++k)
                    {
                        if ((done >> k) & 1)
                            continue;
                        const uint16_t value = corner[k];
                        uint8_t index = 0;
                        for (int j = k; j < 8; ++j)
                            if (corner[j] == value)
                                index = uint8_t(index | (1u << j));
                        done = uint8_t(done | index);
                        const int32_t out = outputOf.Find(value);
                        index = uint8_t(index & allowed);
                        if (out < 0 || index == 0 || index == 255)
                            continue;
                        Emit(store, uint32_t(out), value, cache, index, corner, x - walk.start.x, y - walk.start.y,
                             glm::ivec3(x, y, z) + walk.offset, grid);
                    }
                }
                left = right;
            }
        }
    }
    const uint64_t added = Hand(results, store, outputs, "MarchLabelBlock");
    store.Trim();
    return added;
}

// ---------------------------------------------------------------------------------------------
// Merging

namespace MarchingCubesDetail
{
void WeldBlockResults(const MarchingCubesResults& results, uint32_t label, MarchingCubesMesh& mesh)
{
    mesh.vertexCount = 0;
    mesh.vertices.clear();
    mesh.triangleCount = 0;
    mesh.indices.reset();
    const int64_t slot = results.SlotOf(label);
    if (slot < 0)
    {
        Print(PRINT_WARNING, "Marching cubes: label %u has no slot among the %u of this run; its mesh is empty", label,
              results.GetSlotCount());
        return;
    }
    const std::vector<MarchingCubesBlockResult>& blocks = results.GetBlockResults(uint32_t(slot));
    if (blocks.empty())
        return;

    // Global index of each block's vertices, blocks one after another.
    std::vector<size_t> first(blocks.size() + 1, 0);
    size_t triangles = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        first[b + 1] = first[b] + blocks[b].keys.size();
        triangles += blocks[b].triangles.size();
    }
    std::vector<uint64_t> globalIndex;
    if (blocks.size() == 1)
    {
        // One block: its vertices are already in ascending key order.
        const MarchingCubesBlockResult& block = blocks[0];
        mesh.vertices.reserve(block.keys.size());
        for (size_t i = 0; i < block.keys.size(); ++i)
            mesh.vertices.push_back({block.positions[i].x, block.positions[i].y, block.positions[i].z, 0});
    }
    else
    {
        // Each block's keys are a sorted run; runs are merged pairwise and stably, so equal keys
        // stay in block order, and the last of equal keys (the later block) gives the position.
        struct Ref
        {
            uint64_t key;
            uint32_t block;
            uint32_t local;
        };
        std::vector<Ref> refs;
        refs.reserve(first.back());
        std::vector<size_t> runs{0};
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            for (size_t i = 0; i < blocks[b].keys.size(); ++i)
                refs.push_back({blocks[b].keys[i], uint32_t(b), uint32_t(i)});
            runs.push_back(refs.size());
        }
        std::vector<Ref> buffer(refs.size());
        auto less = [](const Ref& a, const Ref& b) { return a.key < b.key; };
        while (runs.size() > 2)
        {
            std::vector<size_t> merged{0};
            for (size_t r = 0; r + 1 < runs.size(); r += 2)
            {
                const size_t begin = runs[r], middle = runs[r + 1];
                const size_t end = r + 2 < runs.size() ? runs[r + 2] : middle;
                std::merge(refs.begin() + ptrdiff_t(begin), refs.begin() + ptrdiff_t(middle), refs.begin() + ptrdiff_t(middle),
                           refs.begin() + ptrdiff_t(end), buffer.begin() + ptrdiff_t(begin), less);
                merged.push_back(end);
            }
            refs.swap(buffer);
            runs.swap(merged);
        }
        std::vector<Ref>().swap(buffer);
        globalIndex.resize(first.back());
        mesh.vertices.reserve(refs.size());
        for (size_t i = 0; i < refs.size();)
        {
            size_t j = i;
            while (j + 1 < refs.size() && refs[j + 1].key == refs[i].key)
                ++j;
            const uint64_t index = mesh.vertices.size();
            const glm::vec3& p = blocks[refs[j].block].positions[refs[j].local];
            mesh.vertices.push_back({p.x, p.y, p.z, 0});
            for (size_t k = i; k <= j; ++k)
                globalIndex[first[refs[k].block] + refs[k].local] = index;
            i = j + 1;
        }
    }
    mesh.vertexCount = mesh.vertices.size();

    mesh.indices.reset(new int64_t[triangles * 3]);
    int64_t* out = mesh.indices.get();
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const size_t vertices = blocks[b].keys.size();
        for (const std::array<uint32_t, 3>& t : blocks[b].triangles)
        {
            if (t[0] >= vertices || t[1] >= vertices || t[2] >= vertices)
                continue; // a block handed in with bad indices: the triangle is not kept
            for (int c = 0; c < 3; ++c)
                *out++ = int64_t(globalIndex.empty() ? t[size_t(c)] : globalIndex[first[b] + t[size_t(c)]]);
        }
    }
    mesh.triangleCount = uint64_t(out - mesh.indices.get()) / 3;
}

void FindComponents(MarchingCubesMesh& mesh)
{
    const uint64_t vertexCount = mesh.vertexCount;
    const uint64_t triangleCount = mesh.triangleCount;
    mesh.componentCount = 0;
    mesh.componentRoots.clear();
    mesh.componentVertexCounts.clear();
    mesh.componentTriangleCounts.clear();
    mesh.triangleComponents.reset(new uint64_t[triangleCount]);

    std::vector<uint64_t> parent(vertexCount), size(vertexCount, 1);
    for (uint64_t i = 0; i < vertexCount; ++i)
        parent[i] = i;
    auto find = [&](uint64_t x)
    {
        while (parent[x] != x)
        {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    auto unite = [&](uint64_t u, uint64_t v)
    {
        const uint64_t ru = find(u), rv = find(v);
        if (ru == rv)
            return;
        parent[rv] = ru;
        size[ru] += size[rv];
    };
    const int64_t* idx = mesh.indices.get();
    for (uint64_t t = 0; t < triangleCount; ++t)
    {
        const uint64_t a = uint64_t(idx[t * 3]), b = uint64_t(idx[t * 3 + 1]), c = uint64_t(idx[t * 3 + 2]);
        unite(a, b);
        unite(b, c);
        unite(c, a);
    }
    for (uint64_t i = 0; i < vertexCount; ++i)
        parent[i] = find(i);

    std::vector<uint64_t> triangles(vertexCount, 0);
    for (uint64_t t = 0; t < triangleCount; ++t)
    {
        const uint64_t root = parent[uint64_t(idx[t * 3])];
        mesh.triangleComponents[t] = root;
        ++triangles[root];
    }
    for (uint64_t i = 0; i < vertexCount; ++i)
    {
        if (parent[i] != i || size[i] <= 99 || triangles[i] <= 99)
            continue;
        mesh.componentRoots.push_back(i);
        mesh.componentVertexCounts.push_back(size[i]);
        mesh.componentTriangleCounts.push_back(triangles[i]);
        ++mesh.componentCount;
    }
}
} // namespace MarchingCubesDetail

std::shared_ptr<MarchingCubesMesh> MergeBlockResults(const MarchingCubesResults& results, bool withComponents, uint32_t label)
{
    std::shared_ptr<MarchingCubesMesh> mesh = MakeMarchingCubesMesh();
    MarchingCubesDetail::WeldBlockResults(results, label, *mesh);
    if (withComponents)
        MarchingCubesDetail::FindComponents(*mesh);
    return mesh;
}
