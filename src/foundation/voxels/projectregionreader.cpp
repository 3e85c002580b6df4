#include "foundation/voxels/projectregionreader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "logging.h"
#include "misc/checkedsize.h"
#include "projectfileio/blockbox.h"
#include "projectfileio/datatypes.h"

namespace
{
std::atomic<int64_t> g_blockWaitMs{30000};

// The block (frame, node) through the project's cache: asked for with the load flag, then polled
// until it has been read. Empty when the project does not have it (or its read failed) or when it
// does not arrive within the block wait; the request is renewed now and then, since a read the
// memory budget refused is dropped.
Raster FetchCachedBlock(ProjectIO::Project& project, int frame, int node)
{
    Raster block = project.GetBlock(frame, node, true);
    if (block.Valid())
        return block;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + ProjectRegionReader::GetBlockWait();
    auto renew = start + std::chrono::milliseconds(50);
    for (int polls = 0;; ++polls)
    {
        block = project.GetBlock(frame, node, false);
        if (block.Valid())
            return block;
        if (!project.DoesBlockExist(frame, node))
            return Raster();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            Print(PRINT_WARNING, "Project region: block %d of frame %d did not arrive within %lld ms; its voxels stay 0",
                  node, frame, (long long)ProjectRegionReader::GetBlockWait().count());
            return Raster();
        }
        if (now >= renew)
        {
            block = project.GetBlock(frame, node, true);
            if (block.Valid())
                return block;
            renew = now + std::chrono::milliseconds(50);
        }
        // The first polls only yield (a cached read is quick); then short sleeps.
        if (polls < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// The project's extent in voxels of level (z one block for a quadtree).
glm::vec3 LevelExtent(const ProjectIO::Project& project, int level)
{
    const glm::vec3 block(project.GetBlockSize());
    const float span = float(uint64_t(1) << level);
    return glm::vec3(block.x * span, block.y * span, project.GetTreeK() == 8 ? block.z * span : block.z);
}

bool ValidLevel(const ProjectIO::Project& project, int level)
{
    return level >= 0 && level <= project.GetPyramidHeight() && level < 21;
}
} // namespace

int GetNodeAtPoint(const ProjectIO::Project& project, int level, const glm::vec3& point, int* path)
{
    if (!ValidLevel(project, level))
        return -1;
    const glm::ivec3 blockSize = project.GetBlockSize();
    if (glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))))
        return -1;
    const int k = project.GetTreeK() == 8 ? 8 : 4;
    const int axes = k == 8 ? 3 : 2;
    const glm::vec3 extent = LevelExtent(project, level);
    // Points outside the volume have no block (below 0 included).
    for (int a = 0; a < 3; ++a)
        if (!(point[a] >= 0.0f) || !(point[a] < extent[a]))
            return -1;
    glm::ivec3 c(glm::floor(point / glm::vec3(blockSize)));
    int64_t index = 0;
    int span[3] = {1 << level, 1 << level, axes == 3 ? 1 << level : 1};
    int64_t weight = 1;
    for (int l = 0; l < level - 1; ++l)
        weight *= k;
    for (int l = level - 1; l >= 0; --l)
    {
        for (int n = axes - 1; n >= 0; --n)
        {
            span[n] /= 2;
            if (c[n] >= span[n])
            {
                c[n] -= span[n];
                index += int64_t(1 << n) * weight;
            }
        }
        weight /= k;
    }
    int64_t first = 0, levelSize = 1;
    for (int l = 0; l < level; ++l)
    {
        first += levelSize;
        levelSize *= k;
    }
    if (path)
        *path = int(index);
    return int(first + index);
}

void ProjectRegionReader::SetBlockWait(std::chrono::milliseconds wait)
{
    g_blockWaitMs.store(std::max<int64_t>(0, int64_t(wait.count())));
}

std::chrono::milliseconds ProjectRegionReader::GetBlockWait()
{
    return std::chrono::milliseconds(g_blockWaitMs.load());
}

glm::vec3 GetBlockOrigin(ProjectIO::Project project, int level, int path)
{
    const glm::vec3 block(project.GetBlockSize());
    const int k = project.GetTreeK() == 8 ? 8 : 4;
    glm::vec3 origin(0.0f);
    for (int l = level - 1; l >= 0; --l)
    {
        int64_t d = 1;
        for (int i = 0; i < l; ++i)
            d *= k;
        const float span = float(uint64_t(1) << l);
        if ((path & d) == d)
            origin.x += span * block.x;
        if ((path & 2 * d) == 2 * d)
            origin.y += span * block.y;
        if (k == 8 && (path & 4 * d) == 4 * d)
            origin.z += span * block.z;
    }
    return origin;
}

PositionedBlock FetchBlockAtPoint(ProjectIO::Project project, int frame, int level, const glm::vec3& point,
                                  bool synchronous)
{
    PositionedBlock result;
    int path = 0;
    const int node = GetNodeAtPoint(project, level, point, &path);
    if (node < 0)
        return result;
    result.origin = GetBlockOrigin(project, level, path);
    if (!synchronous)
    {
        result.raster = FetchCachedBlock(project, frame, node);
        return result;
    }
    const glm::ivec3 b = project.GetBlockSize();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const uint64_t bytes = SB::SaturatingProduct(
        {uint64_t(Raster::GetBytesPerVoxel(type)), uint64_t(b.x), uint64_t(b.y), uint64_t(b.z), 2});
    MemoryReservation reservation = project.GetReserver().Reserve(size_t(bytes));
    result.raster = project.GetBlockSynchronous(frame, node, reservation, false);
    return result;
}

Raster ReadProjectRegion(ProjectIO::Project project, int frame, int level, const glm::vec3& pos, const glm::vec3& size,
                         bool synchronous)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const glm::ivec3 whole(size);
    if (int(type) < 0 || glm::any(glm::lessThan(whole, glm::ivec3(1))) || !ValidLevel(project, level))
    {
        Print(PRINT_ERROR, "Project region not read: size %d x %d x %d at level %d of a project of height %d", whole.x,
              whole.y, whole.z, level, project.GetPyramidHeight());
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(type, whole);
    if (!result.Valid())
        return Raster();
    // The boxes of the blocks that hold voxels of the region, found by walking the grid of
    // points a block apart from the region's corner.
    const glm::vec3 block(project.GetBlockSize());
    const glm::vec3 extent = LevelExtent(project, level);
    const glm::ivec3 steps(glm::floor(size / block) + 1.0f);
    std::vector<ProjectIO::BlockBox> boxes;
    for (int i = 0; i <= steps.z; ++i)
        for (int j = 0; j <= steps.y; ++j)
            for (int k = 0; k <= steps.x; ++k)
            {
                const glm::vec3 point = pos + glm::vec3(float(k), float(j), float(i)) * block;
                if (glm::any(glm::greaterThan(point, extent)))
                    continue;
                int path = 0;
                const int node = GetNodeAtPoint(project, level, point, &path);
                if (node < 0)
                    continue;
                const glm::vec3 origin = GetBlockOrigin(project, level, path);
                // Only blocks that hold voxels of the region are read: the last step along an
                // axis often lands in a block past the region's end, and reading it would be
                // wasted.
                const glm::vec3 start = glm::max(glm::vec3(0.0f), pos - origin);
                const glm::vec3 end = glm::max(glm::min(block, pos + size - origin), glm::vec3(0.0f));
                const glm::ivec3 cropSize(end - start);
                if (glm::any(glm::lessThan(cropSize, glm::ivec3(1))))
                    continue;
                ProjectIO::BlockBox box{node, glm::ivec3(start), cropSize,
                                        glm::ivec3(glm::max(origin - pos, glm::vec3(0.0f)))};
                // The part that would reach past the region (a region that ends inside a voxel
                // of a block) is left out, as a crop placed there would be refused.
                box.size = glm::min(box.size, whole - box.at);
                if (glm::all(glm::greaterThan(box.size, glm::ivec3(0))))
                    boxes.push_back(box);
            }
    if (synchronous)
    {
        // Several blocks at once, each decoding only the parts of its record that hold its box.
        project.CopyBlockBoxes(frame, boxes, result);
        return result;
    }
    // Every block is asked for first, so that the project's queue reads the next while the one
    // that arrived is copied; each is released once copied.
    for (const ProjectIO::BlockBox& box : boxes)
        project.GetBlock(frame, box.node, true);
    for (const ProjectIO::BlockBox& box : boxes)
        CopyBoxFromBlock(FetchCachedBlock(project, frame, box.node), box, result);
    return result;
}
