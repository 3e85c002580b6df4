// Binary marching cubes over classified voxel blocks, and the welding of the block results into
// one mesh per label.
//
// A meshing run splits a volume into blocks of one resolution level. Each block raster holds a
// byte mask (non-zero: inside) or 16-bit labels and reaches one voxel past its region on +x, +y
// and +z (the seam taken from the neighbouring blocks). A worker marches the cubes of one block
// (MarchMaskBlock, MarchLabelBlock) into one block result per label: the edge vertices of the
// block's cubes, each made once and named by a global edge key, and the triangles over them. The
// result moves into the run's accumulator (MarchingCubesResults) under its label. When every
// block has been added, MergeBlockResults welds the results of one label into a
// MarchingCubesMesh: vertices of neighbouring blocks meet under the same key, so no geometric
// comparison is needed.
//
// A walk walks the cubes once for all its labels and finds the vertex a neighbouring cube made
// on a shared edge in a cache of the edges around the current layer of cubes; it then sorts each
// label's vertices by key on the worker, so that the merge only interleaves sorted runs.
//
// The classification has two values, so there is no interpolation: every vertex sits at the
// midpoint of a cube edge, halfway between two voxel centres. Positions are in voxel units of
// the meshing level with voxel (x, y, z) centred at (x + 0.5, y + 0.5, z + 0.5).
//
// Threads: block walks run in parallel, each on its own containers (and a scratch store kept per
// thread); only adding to the accumulator locks. Merging reads the accumulator without locking and must run
// after the last block has been added.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

// One mesh vertex: position, then the packed normal word (bytes 0, 1, 2: signed x, y, z of the
// unit normal times 127; byte 3 unused).
struct MarchingCubesVertex
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint32_t normal = 0;
};
static_assert(sizeof(MarchingCubesVertex) == 16, "four 32-bit words");

// A welded triangle mesh, shared by pointer between the meshing steps and the mesh store. The
// component fields are filled only when the connected-component analysis ran; entry i of
// componentRoots, componentVertexCounts and componentTriangleCounts describe one retained
// component (at least 100 vertices and 100 triangles).
struct MarchingCubesMesh
{
    uint64_t vertexCount = 0;
    std::vector<MarchingCubesVertex> vertices;
    uint64_t triangleCount = 0;
    // 3 x triangleCount vertex indices.
    std::unique_ptr<int64_t[]> indices;
    uint64_t componentCount = 0;
    std::vector<uint64_t> componentRoots;
    // triangleCount component identifiers; null unless the component analysis ran.
    std::unique_ptr<uint64_t[]> triangleComponents;
    glm::vec3 bbMin{1e12f, 1e12f, 1e12f};
    glm::vec3 bbMax{-1e24f, -1e24f, -1e24f};
    std::vector<uint64_t> componentVertexCounts;
    std::vector<uint64_t> componentTriangleCounts;
};

// An empty mesh: no vertices, no triangles, the bounding box at its start values.
std::shared_ptr<MarchingCubesMesh> MakeMarchingCubesMesh();

// A block region in raster coordinates: start inclusive, end exclusive. The cube at (x, y, z)
// reads voxels x..x+1, y..y+1, z..z+1, so the raster must reach at least one voxel past end.
struct MarchingCubesRegion
{
    glm::ivec3 start{0, 0, 0};
    glm::ivec3 end{0, 0, 0};
};

// A vertex entry of a block result: the index slot (written by the merge), the position and a
// spare word (0).
struct EdgeVertex
{
    int64_t index = -1;
    float position[3] = {0.0f, 0.0f, 0.0f};
    uint32_t spare = 0;
};

// Edge vertices by edge key, iterated in ascending key order: what PolygoniseCube fills, and one
// of the two forms a block result can be handed to the accumulator in.
//
// Stored as a vector sorted on demand: Insert appends, and the first read after an insertion
// sorts the entries and drops later duplicates of a key (a key that is already present keeps
// its entry). A map is filled by one thread; once it has been read it may be read from several
// threads until the next Insert.
class EdgeVertexMap
{
public:
    struct Entry
    {
        uint64_t key = 0;
        EdgeVertex vertex;
    };
    using const_iterator = std::vector<Entry>::const_iterator;

    void Insert(uint64_t key, const glm::vec3& position);
    void Reserve(size_t count) { m_entries.reserve(count); }
    size_t size() const;
    bool empty() const { return m_entries.empty(); }
    // The entry of key, or null.
    const EdgeVertex* Find(uint64_t key) const;
    const_iterator begin() const;
    const_iterator end() const;

private:
    void Settle() const;

    mutable std::vector<Entry> m_entries;
    mutable bool m_settled = true;
};

// One triangle of a block result: the edge keys of its corners, in triangle-table order.
struct EdgeTriangle
{
    uint64_t keys[3] = {0, 0, 0};
};

// What one block walk produces for one label, as the accumulator keeps it: the block's edge
// vertices in ascending key order (keys[i] at positions[i]) and its triangles as indices into
// them, in the order the walk made them. Resolving keys to indices inside the block, on the
// worker that walked it, leaves the merge nothing to search. The arrays draw on a memory
// resource (the accumulator's, for blocks made for it).
struct MarchingCubesBlockResult
{
    explicit MarchingCubesBlockResult(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : keys(memory), positions(memory), triangles(memory)
    {
    }
    std::pmr::vector<uint64_t> keys;
    std::pmr::vector<glm::vec3> positions;
    std::pmr::vector<std::array<uint32_t, 3>> triangles;
};

// The accumulator of one meshing run: per label slot, the block results added for it, in the
// order they were added, and their count. Label L uses slot (L & 0xFFFF) - 1; a byte mask
// always uses label 1. When the run splits by label there are 65535 slots, otherwise one.
class MarchingCubesResults
{
public:
    static constexpr uint32_t kLabelSlots = 65535;

    explicit MarchingCubesResults(bool splitByLabel = false);

    // Empties every slot and sets the number of slots for the next run.
    void Reset(bool splitByLabel);
    bool GetSplitByLabel() const { return m_splitByLabel; }
    uint32_t GetSlotCount() const { return uint32_t(m_blockCounts.size()); }

    // Adds one block's vertex map and triangle list (taking both) under label and counts the
    // block. Thread-safe. Triangles naming a key the map lacks are dropped (logged). A label
    // without a slot (low 16 bits 0, or beyond the slots of a run that does not split by label)
    // is refused with a log line and false.
    bool Add(EdgeVertexMap&& vertices, std::vector<EdgeTriangle>&& triangles, uint32_t label);
    // The same for a block result already in the accumulator's form (keys ascending and unique,
    // triangle indices below the vertex count; not checked).
    bool AddBlock(MarchingCubesBlockResult&& block, uint32_t label);

    // The slot of label, or -1 when the label has none.
    int64_t SlotOf(uint32_t label) const;
    // Blocks added under label so far (0 for a label without a slot).
    uint32_t GetBlockCount(uint32_t label) const;
    // True when any slot holds a block.
    bool HasAnyBlock() const;
    // Labels with at least one block, ascending.
    std::vector<uint32_t> GetLabelsWithBlocks() const;

    // The block results of a slot, in the order they were added. Not locked: read only after
    // every block of the run has been added.
    const std::vector<MarchingCubesBlockResult>& GetBlockResults(uint32_t slot) const { return m_blocks[slot]; }

    // Where block results made for this accumulator keep their arrays until the next Reset:
    // large chunks that ask the system for huge pages, so filling them costs one page fault per
    // 2 MiB. Thread-safe.
    std::pmr::memory_resource* GetMemory() const { return m_memory.get(); }

private:
    // Declared first: the blocks that use it go before it.
    std::unique_ptr<std::pmr::memory_resource> m_memory;
    mutable std::mutex m_mutex; // guards the per-slot lists during a run
    std::vector<std::vector<MarchingCubesBlockResult>> m_blocks;
    std::vector<uint32_t> m_blockCounts;
    bool m_splitByLabel = false;
};

// Position of the midpoint of cube edge `edge` (0..11) of the cube whose lowest voxel is at the
// global position; coordinates are read as unsigned 32-bit integers. Edge 0 of the cube at
// (x, y, z) lies at (x + 0.5, y + 1, z + 0.5).
glm::vec3 EdgeVertexPosition(const glm::ivec3& position, int edge);

// ((z * Y + y) * X + x) * 3 + axis for the edge's lower voxel (x, y, z) and axis, in 64-bit
// arithmetic; all bits set for an edge outside 0..11.
uint64_t EdgeKey(const glm::ivec3& position, int edge, int32_t X, int32_t Y);

// Adds the edge vertices that the cube at the global position owns (for the edges whose bit is
// set in the cube index's edge mask) and the cube's triangles. The cube owns edges 3, 0 and 8,
// and the edges on the region's far faces (regionEnd is global and exclusive), so each vertex
// of a block is made exactly once.
void PolygoniseCube(EdgeVertexMap& vertices, std::vector<EdgeTriangle>& triangles, uint8_t cubeIndex,
                    const glm::ivec3& position, const glm::ivec3& gridSize, const glm::ivec3& regionEnd);

// Walks the cubes of the region over a byte mask (the byte at each voxel's address plus
// channelByteOffset; non-zero is inside) and adds the result under label 1 when it has a
// triangle. offset turns raster coordinates into global coordinates of the meshing level;
// gridSize is the global grid. Voxels at global coordinates at or past the grid size count as
// outside. A request that would read outside the raster, put a cube at a negative global
// position or overflow the edge keys is refused with a log line and adds nothing.
// Returns the number of triangles added.
uint64_t MarchMaskBlock(const Raster& raster, const MarchingCubesRegion& region, const glm::ivec3& offset,
                        const glm::ivec3& gridSize, MarchingCubesResults& results, uint32_t channelByteOffset);

// The same over 16-bit labels read from the start of each voxel: for each label of the list,
// a voxel is inside when its value equals the label, and every non-empty result is added under
// its label. The cubes are walked once for all labels; a label listed twice is meshed once, and
// label 0 (which has no slot) is refused with a log line. Returns the number of triangles added.
uint64_t MarchLabelBlock(const Raster& raster, const MarchingCubesRegion& region, const std::vector<uint16_t>& labels,
                         const glm::ivec3& offset, const glm::ivec3& gridSize, MarchingCubesResults& results);

// Welds the block results of one label into a new mesh: vertices numbered in ascending edge-key
// order, triangles in the order the blocks were added. With withComponents, a union-find over
// the triangles finds the connected components, fills triangleComponents and lists the
// components with at least 100 vertices and 100 triangles (ascending root). A label without
// blocks gives an empty mesh. The accumulator is left unchanged.
std::shared_ptr<MarchingCubesMesh> MergeBlockResults(const MarchingCubesResults& results, bool withComponents,
                                                     uint32_t label);

namespace MarchingCubesDetail
{
// Fills vertexCount, vertices, triangleCount and indices of mesh from the label's block results
// (the common first steps of the plain and the decimating merge).
void WeldBlockResults(const MarchingCubesResults& results, uint32_t label, MarchingCubesMesh& mesh);
// Runs the union-find over mesh's triangles and records the components retained.
void FindComponents(MarchingCubesMesh& mesh);
} // namespace MarchingCubesDetail
