// AutoCounterDisField: automatic counting by distance field. The counting box (the region of
// interest, or the whole volume when its corners are all 0) is cut into tiles of at most 256
// voxels per axis, cut again at block boundaries; each tile is taken from the deepest octree
// block on the GPU that contains it (or, with "autoCountUseLowRes", from higher up), convolved
// and turned into a distance field on the GPU (ifilter.h), and climbed to its peaks (climber.h).
// The points of all tiles are merged once more and handed to the project's counting-point
// manager as temporary points, clamped into the counting box.
//
// Tile seams: the filters of a tile run over the tile and a margin of the block around it
// (WidenRegion), and a tile keeps only the points inside its own box. A distance field made of
// the tile alone would rise towards the tile's faces inside an object that a seam cuts, and
// give that object a second peak on the seam. Where the block ends at a seam (the next tile is
// in another block's texture), no margin is there to be had.
//
// Asynchronous runs (the usual form) queue one main-thread job per tile on the given task
// manager (the GPU passes, run by its per-frame update on the render thread) and from it one
// worker task (the CPU climb); the worker that finishes the last tile filters and hands over the
// points. Jobs and tasks hold the counter by shared pointer, so a counter the project drops while
// they are queued lives until they end. A synchronous run does everything at once on the calling
// thread (render thread).
//
// Progress: started tiles / queued tiles x 0.2 + the climber's progress x 0.8 while an
// asynchronous run goes on; 1 once a synchronous run has ended, and 1 when the run had no tile
// (a counting box thinner than one voxel).
//
// Coordinates: the counting box and the points are in the project's physical units, the volume
// spanning -dimensions / 2 .. +dimensions / 2.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/autoannotation/autocounting/autocounter.h"

class ConvolutionFilter;
class DistanceFieldFilter;
class Climber;
class CountingPointManager;
class OctreeDriver;
class Raster;
class TaskManager;
class VolumeTexture;
class VoxelProject;

class AutoCounterDisField : public AutoCounter, public std::enable_shared_from_this<AutoCounterDisField>
{
public:
    // One tile of a run, in full-resolution voxels: [origin, end).
    struct Tile
    {
        glm::ivec3 origin{0};
        glm::ivec3 end{0};
    };
    // The octree node that holds a world box: its number, level and the box relative to the
    // node's lowest corner, divided by the level factor.
    struct NodeBox
    {
        int node = 0;
        int level = 0;
        glm::vec3 relativeMin{0.0f};
        glm::vec3 relativeMax{0.0f};
    };

    // Reads the project's geometry and the settings "autoCountKernel" and "autoCountChn" and
    // makes the filters. Use with std::make_shared (jobs hold the counter).
    AutoCounterDisField(VoxelProject* project, TaskManager* taskManager, float threshold, bool async);
    ~AutoCounterDisField() override;

    void Run() override;
    float GetProgress() override;

    // The tiles of a counting box (world units) of a volume of that extent and voxel size with
    // blocks of blockSize voxels, x outermost, then y, then z.
    static std::vector<Tile> PlanTiles(const glm::vec3& roiMin, const glm::vec3& roiMax, const glm::vec3& dimensions,
                                       const glm::vec3& voxelSize, const glm::ivec3& blockSize);
    // The deepest node (at most height levels down) whose box contains [boxMin, boxMax].
    static NodeBox FindNode(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& dimensions, int height,
                            int treeK);
    // The same box relative to the node's parent.
    static NodeBox ParentOf(const NodeBox& box, const glm::vec3& dimensions, int height, int treeK);
    // Full-resolution voxels per texel at level of a tree of that height (z: 1 for quadtrees).
    static glm::vec3 LevelFactor(int level, int height, int treeK);
    // The texels the filters of a tile run over: the tile's [lo, lo + size) widened by up to
    // margin texels on each side that the block (blockTexels) holds, its size rounded up to a
    // multiple of 4.
    struct Region
    {
        glm::ivec3 lo{0};
        glm::ivec3 size{0};
    };
    static Region WidenRegion(const glm::ivec3& lo, const glm::ivec3& size, const glm::ivec3& blockTexels,
                              const glm::ivec3& margin);
    // The margin around a tile, in texels, for objects of that size in texels.
    static glm::ivec3 TileMargin(const glm::ivec3& objectTexels);

    const glm::vec3& GetRoiMin() const { return m_roiMin; }
    const glm::vec3& GetRoiMax() const { return m_roiMax; }
    int GetQueuedTiles() const { return m_queuedTiles.load(); }

private:
    // What one tile's GPU passes need.
    struct TileInput
    {
        glm::ivec3 size{0};
        glm::ivec3 lo{0};
        glm::vec3 levelFactor{1.0f};
        std::shared_ptr<VolumeTexture> block;
        glm::vec3 center{0.0f};  // of the region filtered (world)
        glm::vec3 boxMin{0.0f};  // the tile's own box (world), whose points it keeps
        glm::vec3 boxMax{0.0f};
    };
    // The points inside [boxMin, boxMax) on every axis.
    static std::vector<glm::vec3> PointsInBox(std::vector<glm::vec3> points, const glm::vec3& boxMin,
                                              const glm::vec3& boxMax);
    // The convolution and distance field of a tile; an empty raster when they failed.
    std::shared_ptr<Raster> RunGPUFilters(const TileInput& tile, std::shared_ptr<VolumeTexture>& output);
    void TileJob(const TileInput& tile);
    void TileTask(const std::shared_ptr<Raster>& raster, const TileInput& tile);

    std::unique_ptr<ConvolutionFilter> m_convolution;
    std::unique_ptr<DistanceFieldFilter> m_distanceField;
    std::unique_ptr<Climber> m_climber;
    OctreeDriver* m_octree = nullptr;
    CountingPointManager* m_countingPointManager = nullptr;
    TaskManager* m_taskManager = nullptr;
    std::mutex m_mutex;
    std::vector<glm::vec3> m_points;
    std::atomic<int> m_queuedTiles{1};
    int m_finishedTiles = 0;
    std::atomic<int> m_startedTiles{0};
    int m_tileJobsDone = 0; // render thread only
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiMax{0.0f};
    glm::ivec3 m_blockSize{0};
    glm::vec3 m_dimensions{0.0f};
    glm::vec3 m_voxelSize{1.0f};
    int m_pyramidHeight = 0;
    int m_treeK = 8;
    bool m_async;
    uint64_t m_startTime = 0;
    std::atomic<bool> m_ran{false};
    std::atomic<bool> m_synchronousDone{false};
    // Set once the last tile's points are filtered and handed to the counting-point manager: the
    // climbers can report their whole share before that, and a caller that sees progress 1 reads
    // the points at once.
    std::atomic<bool> m_pointsDelivered{false};
};
