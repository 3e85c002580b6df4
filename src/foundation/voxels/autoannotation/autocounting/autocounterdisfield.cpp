/*
 * Cuts the counting box into tiles, filters each on the GPU, climbs the result to its peaks and
 * inserts these as temporary points. Run chooses a block and a widened region for each tile
 * through static helpers that touch no member state. A synchronous run then filters, climbs and
 * inserts tile by tile. An asynchronous one passes each tile to TileJob, which uses the shared
 * filters on the render thread, and then to TileTask on a worker, which gathers points under
 * m_mutex. The last TileTask to finish merges and delivers them all.
 */
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/imageprocessing/filters/climber.h"
#include "foundation/voxels/imageprocessing/filters/ifilter.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtime.h"
#include "taskmanager/taskmanager.h"

namespace
{
// a div b and a mod b rounded toward minus infinity (voxel indices are not negative here, but a
// counting box reaching below the volume must not wrap the arithmetic).
int FloorDiv(int a, int b)
{
    // Below zero the division is rounded up on the negated value and negated back: FloorDiv(-1,
    // 64) is -((1 + 63) / 64) = -1, where plain division gives 0. The divisor must be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int FloorMod(int a, int b)
{
    // Stays within 0 .. b - 1 for negative values too: FloorMod(-1, 64) = -1 + 64 = 63.
    return a - FloorDiv(a, b) * b;
}

// The segments [start, end) of one axis: offsets from 0 while below count, each window at most
// tile long and cut at a block boundary it crosses.
std::vector<std::pair<int, int>> AxisSegments(int first, int count, int last, int tile, int block)
{
    std::vector<std::pair<int, int>> segments;
    // A box thinner than one voxel on this axis arrives with tile 0, and a window of that length
    // could not advance.
    if (tile <= 0 || block <= 0)
        return segments;
    for (int offset = 0; offset < count;)
    {
        const int o = first + offset;
        const int e1 = std::min(o + tile, last);
        // k counts the block boundaries between the window's first and last voxel. With o = 400,
        // e1 = 656 and blocks of 256, k is 2 - 1 = 1; the last voxel, 655, has index 143 in its
        // block, so 144 voxels are cut off and the window ends at 512.
        const int k = FloorDiv(e1 - 1, block) - FloorDiv(o, block);
        int end = e1 - k * (FloorMod(e1 - 1, block) + 1);
        // The end stays above the origin (a window that would not advance ends at e1).
        if (end <= o)
            end = e1 > o ? e1 : o + 1;
        segments.emplace_back(o, end);
        offset = end - first;
    }
    return segments;
}

glm::ivec3 RoundUp4(const glm::ivec3& v)
{
    // 5 becomes 8, 8 stays 8, and a negative size becomes 0.
    return (glm::max(v, glm::ivec3(0)) + 3) / 4 * 4;
}
} // namespace

AutoCounterDisField::AutoCounterDisField(VoxelProject* project, TaskManager* taskManager, float threshold, bool async)
    : m_taskManager(taskManager), m_async(async)
{
    // The duration printed when the points are delivered counts from construction, not from Run.
    m_startTime = uint64_t(SB::GetTimeMicroseconds());
    ProjectIO::Project file = project ? project->GetProjectFile() : ProjectIO::Project(nullptr);
    m_octree = project ? project->GetOctree() : nullptr;
    m_countingPointManager = project ? project->GetCountingPointManager() : nullptr;
    m_blockSize = file.GetBlockSize();
    m_dimensions = file.GetProjectDimensions();
    m_voxelSize = file.GetVoxelSize();
    m_pyramidHeight = file.GetPyramidHeight();
    // Any value but 4 is taken as an octree, so the node arithmetic meets only 4 or 8.
    m_treeK = file.GetTreeK() == 4 ? 4 : 8;

    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const glm::vec3 lo = roi ? roi->GetMin() : glm::vec3(0.0f);
    const glm::vec3 hi = roi ? roi->GetMax() : glm::vec3(0.0f);
    if (lo == glm::vec3(0.0f) && hi == glm::vec3(0.0f))
    {
        m_roiMin = -m_dimensions / 2.0f;
        m_roiMax = m_dimensions / 2.0f;
    }
    else
    {
        m_roiMin = lo;
        m_roiMax = hi;
    }

    const float kernel = ConfigManager::GetFloatVariable("autoCountKernel");
    // The setting is a physical length, turned here into voxels per axis: 10 with voxels of (1, 1,
    // 4) gives (10, 10, 2.5). The inner limit keeps a voxel size of 0 from dividing by zero, the
    // outer one keeps the kernel at one voxel or more.
    const glm::vec3 kernelSize = glm::max(glm::vec3(1.0f), kernel / glm::max(m_voxelSize, glm::vec3(1e-12f)));
    m_convolution = std::make_unique<ConvolutionFilter>(m_dimensions, m_voxelSize, threshold);
    m_convolution->SetKernelSize(kernelSize);
    m_convolution->SetChannel(ConfigManager::GetIntVariable("autoCountChn"));
    m_distanceField = std::make_unique<DistanceFieldFilter>(m_voxelSize, threshold);
    m_climber = std::make_unique<Climber>(m_voxelSize, kernelSize, m_async);
    m_climber->SetSpacing(std::max(1, int(kernel)));
}

AutoCounterDisField::~AutoCounterDisField() = default;

glm::vec3 AutoCounterDisField::LevelFactor(int level, int height, int treeK)
{
    // The factor doubles with each level above the deepest: in a tree of height 5, level 5 has
    // factor 1 and level 3 has factor 4.
    const float f = std::ldexp(1.0f, height - level);
    return glm::vec3(f, f, treeK == 4 ? 1.0f : f);
}

std::vector<AutoCounterDisField::Tile> AutoCounterDisField::PlanTiles(const glm::vec3& roiMin, const glm::vec3& roiMax,
                                                                      const glm::vec3& dimensions,
                                                                      const glm::vec3& voxelSize,
                                                                      const glm::ivec3& blockSize)
{
    std::vector<Tile> tiles;
    const glm::vec3 vs = glm::max(voxelSize, glm::vec3(1e-12f));
    // Adding half the dimensions turns centred coordinates into voxel indices from the volume's
    // corner. On an axis 1000 long with voxel size 1, a box from -100 to 200 gives c = 300, s =
    // 400, e = 700 and t = 256; with blocks of 256 the segments are [400, 512) and [512, 700).
    const glm::ivec3 c((roiMax - roiMin) / vs);
    const glm::ivec3 s((roiMin + dimensions / 2.0f) / vs);
    const glm::ivec3 e((roiMax + dimensions / 2.0f) / vs);
    const glm::ivec3 t = glm::min(c, glm::ivec3(256));
    std::vector<std::pair<int, int>> axes[3];
    for (int a = 0; a < 3; ++a)
        axes[a] = AxisSegments(s[a], c[a], e[a], t[a], blockSize[a]);
    // One axis without segments leaves the whole plan empty, which Run treats as nothing to count.
    for (const auto& x : axes[0])
        for (const auto& y : axes[1])
            for (const auto& z : axes[2])
                tiles.push_back({glm::ivec3(x.first, y.first, z.first), glm::ivec3(x.second, y.second, z.second)});
    return tiles;
}

AutoCounterDisField::NodeBox AutoCounterDisField::FindNode(const glm::vec3& boxMin, const glm::vec3& boxMax,
                                                           const glm::vec3& dimensions, int height, int treeK)
{
    NodeBox result;
    glm::vec3 lo = -dimensions / 2.0f, hi = dimensions / 2.0f;
    for (int i = 1; i <= height; ++i)
    {
        bool found = false;
        for (int j = 0; j < treeK && !found; ++j)
        {
            const glm::vec3 mid = (lo + hi) / 2.0f;
            glm::vec3 cLo = lo, cHi = hi;
            for (int a = 0; a < 3; ++a)
            {
                if (a == 2 && treeK == 4)
                    continue;
                // Bit a of the child number picks the upper half on axis a: j = 5 is the upper
                // half in x and z and the lower in y. ParentOf reads the same bits, so the two
                // must agree.
                if ((j >> a) & 1)
                    cLo[a] = mid[a];
                else
                    cHi[a] = mid[a];
            }
            // Touching a face counts as inside, so a tile cut exactly at a block boundary still
            // fits the child on its side.
            if (glm::all(glm::lessThanEqual(cLo, boxMin)) && glm::all(glm::lessThanEqual(boxMax, cHi)))
            {
                // The root is 0 and the children of a node follow from node * treeK + 1: child j =
                // 2 of node 3 in an octree is 3 * 8 + 2 + 1 = 27.
                result.node = result.node * treeK + j + 1;
                result.level = i;
                lo = cLo;
                hi = cHi;
                found = true;
            }
        }
        // A box that crosses a middle plane fits no child, so the descent ends at the current
        // node, which may be the root.
        if (!found)
            break;
    }
    const glm::vec3 f = LevelFactor(result.level, height, treeK);
    result.relativeMin = (boxMin - lo) / f;
    result.relativeMax = (boxMax - lo) / f;
    return result;
}

AutoCounterDisField::Region AutoCounterDisField::WidenRegion(const glm::ivec3& lo, const glm::ivec3& size,
                                                              const glm::ivec3& blockTexels,
                                                              const glm::ivec3& margin)
{
    // Each side grows by what the block still holds there, up to the margin. With lo = 100, size =
    // 90, a block of 256 and a margin of 50, both sides grow by 50: the region starts at 50 and
    // its size of 190 is rounded up to 192.
    const glm::ivec3 before = glm::clamp(lo, glm::ivec3(0), glm::max(margin, glm::ivec3(0)));
    const glm::ivec3 after = glm::clamp(blockTexels - (lo + size), glm::ivec3(0), glm::max(margin, glm::ivec3(0)));
    Region region;
    region.lo = lo - before;
    region.size = RoundUp4(size + before + after);
    return region;
}

glm::ivec3 AutoCounterDisField::TileMargin(const glm::ivec3& objectTexels)
{
    // Four object sizes, 16 to 128 texels: a 256-texel tile with its margins spans at most 512
    // texels, well within the distance field's limit.
    constexpr int kMostMargin = 128;
    // Objects of 3 texels give 12, raised to 16; 10 give 40; 50 give 200, lowered to 128.
    return glm::clamp(objectTexels * 4, glm::ivec3(16), glm::ivec3(kMostMargin));
}

std::vector<glm::vec3> AutoCounterDisField::PointsInBox(std::vector<glm::vec3> points, const glm::vec3& boxMin,
                                                        const glm::vec3& boxMax)
{
    // The upper faces are excluded so that a point exactly on the seam of two tiles is kept by one
    // of them, not by both.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](const glm::vec3& p)
                                {
                                    return glm::any(glm::lessThan(p, boxMin)) ||
                                           glm::any(glm::greaterThanEqual(p, boxMax));
                                }),
                 points.end());
    return points;
}

AutoCounterDisField::NodeBox AutoCounterDisField::ParentOf(const NodeBox& box, const glm::vec3& dimensions, int height,
                                                           int treeK)
{
    // The root has no parent and comes back unchanged, so a caller that walks up must stop by
    // level.
    if (box.node <= 0)
        return box;
    NodeBox parent = box;
    const int j = (box.node - 1) % treeK;
    // A node's extent divided by its own level factor is the same at every level, because both
    // halve with each step down. One unit therefore serves whatever level the box is at.
    const glm::vec3 unit = dimensions * std::ldexp(1.0f, -height);
    for (int a = 0; a < 3; ++a)
    {
        if (a == 2 && treeK == 4)
            continue;
        const float bit = float((j >> a) & 1);
        // An upper child starts one unit into its parent, and the parent's texels are twice as
        // large. A relative minimum of 10 in an upper child with a unit of 64 becomes (10 + 64) /
        // 2 = 37.
        parent.relativeMin[a] = (box.relativeMin[a] + bit * unit[a]) / 2.0f;
        parent.relativeMax[a] = (box.relativeMax[a] + bit * unit[a]) / 2.0f;
    }
    // Reverses the numbering of FindNode: node 27 of an octree gives child number 26 % 8 = 2 and
    // parent 26 / 8 = 3.
    parent.node = (box.node - 1) / treeK;
    parent.level = box.level - 1;
    return parent;
}

float AutoCounterDisField::GetProgress()
{
    if (m_synchronousDone.load())
        return 1.0f;
    const int queued = m_queuedTiles.load();
    // A run without tiles has nothing left to do.
    if (m_ran.load() && queued == 0)
        return 1.0f;
    if (m_pointsDelivered.load())
        return 1.0f;
    // With 4 of 8 tiles started and the climber at 0.5, the result is 0.5 * 0.2 + 0.5 * 0.8 = 0.5.
    const float tiles = queued > 0 ? float(m_startedTiles.load()) / float(queued) : 0.0f;
    const float progress = tiles * 0.2f + (m_climber ? m_climber->GetProgress() : 0.0f) * 0.8f;
    // Not done until the points are delivered.
    return std::min(progress, 0.99f);
}

std::shared_ptr<Raster> AutoCounterDisField::RunGPUFilters(const TileInput& tile, std::shared_ptr<VolumeTexture>& output)
{
    output = std::make_shared<VolumeTexture>();
    m_convolution->SetRegion(tile.lo, tile.size, tile.levelFactor);
    m_convolution->SetInput(tile.block.get());
    m_convolution->SetOutput(output);
    // The convolution fills output and returns the raster that the distance field then works on.
    // If it returns none, the second pass is skipped and the caller gets the null result.
    std::shared_ptr<Raster> result = m_convolution->Run();
    if (result)
    {
        m_distanceField->SetVolume(output);
        m_distanceField->SetRaster(result);
        result = m_distanceField->Run();
    }
    // Reached after a failed pass as well, because the same two filter objects serve the next
    // tile.
    m_convolution->ClearIO();
    m_distanceField->ClearIO();
    return result;
}

void AutoCounterDisField::Run()
{
    // The exchange tests and sets in one step, so of two calls only the first gets past this
    // point.
    if (m_ran.exchange(true))
    {
        Print(PRINT_WARNING, "Automatic counting: a counter runs once");
        return;
    }
    if (m_async)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_points.clear();
        m_queuedTiles = 0;
        m_finishedTiles = 0;
        m_startedTiles = 0;
        m_pointsDelivered = false;
    }
    if (!m_octree || !m_countingPointManager || (m_async && !m_taskManager))
    {
        Print(PRINT_ERROR, "Automatic counting not run: the project has no %s",
              !m_octree ? "octree driver" : !m_countingPointManager ? "counting-point manager" : "task manager");
        // Zero queued tiles and the done flag make GetProgress return 1, so a caller waiting for
        // the end is not left waiting.
        m_queuedTiles = 0;
        m_synchronousDone = true;
        return;
    }
    const bool lowRes = ConfigManager::GetBoolVariable("autoCountUseLowRes");
    const std::vector<Tile> tiles = PlanTiles(m_roiMin, m_roiMax, m_dimensions, m_voxelSize, m_blockSize);
    Print(PRINT_INFO, "Automatic counting: %zu tiles", tiles.size());
    // Taken only for asynchronous runs, as shared_from_this needs a counter that is already owned
    // by a shared pointer.
    std::shared_ptr<AutoCounterDisField> self = m_async ? shared_from_this() : nullptr;
    for (const Tile& tile : tiles)
    {
        const glm::vec3 worldMin = m_voxelSize * glm::vec3(tile.origin) - m_dimensions / 2.0f;
        const glm::vec3 worldMax = m_voxelSize * glm::vec3(tile.end) - m_dimensions / 2.0f;
        const glm::vec3 center = (worldMin + worldMax) / 2.0f;
        NodeBox box = FindNode(worldMin, worldMax, m_dimensions, m_pyramidHeight, m_treeK);
        auto loaded = [&] { return m_octree->GetBlockTexture(box.node).texture.IsLoaded(); };
        // With "autoCountUseLowRes" off, this climbs while the block is not loaded. ParentOf
        // rescales the box at each step, so it stays relative to the node chosen, and level 0 ends
        // the walk.
        while (!loaded() != lowRes && box.level > 0)
            box = ParentOf(box, m_dimensions, m_pyramidHeight, m_treeK);

        TileInput input;
        input.block = std::make_shared<VolumeTexture>(m_octree->GetBlockTexture(box.node).texture);
        input.levelFactor = LevelFactor(box.level, m_pyramidHeight, m_treeK);
        // The box is already divided by the level factor, so dividing by the voxel size gives
        // texels. Rounding keeps a float result such as 63.9999 at 64, where truncation would lose
        // a texel.
        const glm::ivec3 lo(glm::round(box.relativeMin / m_voxelSize));
        const glm::ivec3 hi(glm::round(box.relativeMax / m_voxelSize));
        const Region region = WidenRegion(lo, hi - lo, input.block->GetSize(),
                                          TileMargin(m_climber->Spacing(input.levelFactor)));
        input.lo = region.lo;
        input.size = region.size;
        // The centre of the texels filtered: the tile's, moved by the margins and the rounding.
        const glm::vec3 shift = glm::vec3(region.lo - lo) + glm::vec3(region.size - (hi - lo)) / 2.0f;
        // If the tile's texels [100, 190) were widened to start 50 and size 192, the shift is -50
        // + (192 - 90) / 2 = 1 texel: the centre moves from 145 to 146. The level factor turns
        // texels into full-resolution voxels.
        input.center = center + shift * m_voxelSize * input.levelFactor;
        input.boxMin = worldMin;
        input.boxMax = worldMax;
        if (m_async)
        {
            // Counted before the job is queued, since TileJob and TileTask compare their own
            // counts with this one to recognise the last tile.
            m_queuedTiles += 1;
            m_taskManager->AddMainThreadJob([self, input] { self->TileJob(input); });
            continue;
        }
        std::shared_ptr<VolumeTexture> output;
        std::shared_ptr<Raster> field = RunGPUFilters(input, output);
        if (!field)
            continue;
        m_climber->SetInput(output, field, input.center, input.levelFactor);
        // Points go in tile by tile here, without the FilterPoints pass that an asynchronous run
        // makes over all tiles.
        m_countingPointManager->InsertTempPoints(PointsInBox(m_climber->ClimbGPU(), input.boxMin, input.boxMax),
                                                 {m_roiMin, m_roiMax});
    }
    if (!m_async)
    {
        m_distanceField->ReleaseVolumes();
        m_countingPointManager->SetDrawTempPoints(true);
        m_countingPointManager->SetDrawLastTempPoints(true);
        // Set last, so that a caller who sees progress 1 finds the points already inserted.
        m_synchronousDone = true;
    }
    else if (tiles.empty())
        Print(PRINT_INFO, "Automatic counting: the counting box is thinner than one voxel; nothing to count");
}

void AutoCounterDisField::TileJob(const TileInput& tile)
{
    std::shared_ptr<VolumeTexture> output;
    std::shared_ptr<Raster> field = RunGPUFilters(tile, output);
    // The last tile's passes free what the filters keep between tiles, here on the render
    // thread (the counter itself may end on a worker).
    if (++m_tileJobsDone == m_queuedTiles.load())
        m_distanceField->ReleaseVolumes();
    // A tile whose passes failed still ends as a task, so that the run completes.
    std::shared_ptr<Raster> raster = field ? field : std::make_shared<Raster>();
    // The task's own shared pointer keeps the counter alive until the worker is done with it.
    std::shared_ptr<AutoCounterDisField> self = shared_from_this();
    TileInput task = tile;
    task.block.reset(); // the worker needs no texture
    m_taskManager->AddTask(new Task([self, raster, task] { self->TileTask(raster, task); }));
}

void AutoCounterDisField::TileTask(const std::shared_ptr<Raster>& raster, const TileInput& tile)
{
    // Counted before the climb, so this share of the progress shows tiles begun, not finished.
    m_startedTiles += 1;
    std::vector<glm::vec3> points;
    if (raster && raster->Valid())
        points = PointsInBox(m_climber->ClimbCPU(*raster, tile.center, tile.levelFactor), tile.boxMin, tile.boxMax);
    // The climb above runs without the lock, so workers can climb at the same time; only the
    // shared list and the finished count are guarded.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_points.insert(m_points.end(), points.begin(), points.end());
    m_finishedTiles += 1;
    // Tiles without points are counted too, so the total is reached even when passes failed. The
    // count changes under the lock, so exactly one worker sees it equal the queued number and goes
    // on to deliver.
    if (m_finishedTiles != m_queuedTiles.load())
        return;
    Print(PRINT_INFO, "%d points before filtering", int(m_points.size()));
    // Each tile was climbed on its own, so only here can points from different tiles be compared
    // and merged.
    const std::vector<glm::vec3> filtered = m_climber->FilterPoints(m_points);
    Print(PRINT_INFO, "%d points after filtering", int(filtered.size()));
    m_countingPointManager->InsertTempPoints(filtered, {m_roiMin, m_roiMax});
    m_countingPointManager->SetDrawTempPoints(true);
    m_countingPointManager->SetDrawLastTempPoints(true);
    m_pointsDelivered = true;
    Print(PRINT_INFO, "---------------------- time = %.2f s",
          double(uint64_t(SB::GetTimeMicroseconds()) - m_startTime) * 1e-6);
}
