// Meshing from volume data: MeshManager::CreateMeshesFromRaster and the tasks of one run.
//
// A run cuts the meshing region into the octree blocks of one level, and for each block: a pool
// task reads the block with its +x, +y, +z seam from the neighbours; a completion on the
// frame-loop thread classifies its voxels (the mask program on the GPU, or without a program
// the non-zero voxels of the channel); a pool task marches its cubes into the run's collector.
// The merge task that leaves the pending counter at 1 welds the block results into one mesh per
// value (or per connected component), smooths them, moves them into physical units and queues
// one mesh task each; the hand-off of each mesh to the set (QueueMeshSave) takes the counter to
// 0.
//
// Counting: blocks + 1 at the start; -1 per merge task; the final merge adds (meshes - 1); -1
// per hand-off. A run that finds nothing, or fails (a block that is not read in time, a block
// the GPU could not classify), ends at 0 with its log line.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/marchingcubes/meshdecimator.h"
#include "foundation/voxels/marchingcubes/meshingregion.h"
#include "foundation/voxels/marchingcubes/meshpostprocessing.h"
#include "logging.h"
#include "projectfileio/project.h"
#include "taskmanager/taskmanager.h"

namespace
{
// How long a block task waits for a block read it queued before the run fails.
constexpr auto kBlockWait = std::chrono::seconds(60);

// What every task of one run shares.
struct MeshingRun
{
    std::shared_ptr<MeshSet> set;
    ProjectIO::Project project;
    SB::Shader* shader = nullptr;
    std::vector<uint16_t> values;
    int frame = 0;
    std::string runName;
    NormalisedBox roi;
    bool perValue = false;    // one collector slot per value
    bool convert16 = false;   // blocks become 16-bit before classification
    bool labelOutput = false; // the classification writes 16-bit labels
    bool components = false;
    bool segmentation = false;
    bool simplify = false;
    int channel = 0;
    int arity = 8;
    int pyramidHeight = 0;
    int level = 0;
    int smoothness = 0;
    float blockSize = 1.0f;
    glm::vec3 voxelSize{1.0f};
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    std::atomic<bool> failed{false};
};

// One block of a run, from its read to its marching.
struct MeshingBlock
{
    int path = 0;
    NormalisedBox box;
    NormalisedBox clip;
    WatertightFlags flags{};
    Raster raster;
    glm::ivec3 origin{0};
    glm::ivec3 extent{0};
    glm::ivec3 lo{0};
    glm::ivec3 hi{0};
    int channel = 0;
    uint32_t channelByteOffset = 0;
};

std::string RunName(const std::string& projectName)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u_%02u-%02u-%02u", unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec));
    return projectName + "_" + stamp;
}

int BytesPerComponent(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT: return 2;
    default: return 4;
    }
}

// Reads block (frame, node): one queued read, then the cache until the block is there, for at
// most kBlockWait. An invalid raster when it did not come (or the manager stops).
Raster FetchBlock(ProjectIO::Project& project, int frame, int node, const std::atomic<bool>& stopping)
{
    Raster block = project.GetBlock(frame, node, true, [] { return true; });
    const auto deadline = std::chrono::steady_clock::now() + kBlockWait;
    while (!block.Valid() && !stopping)
    {
        const ProjectIO::ProjectStatus status = project.GetStatus();
        if ((status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING &&
             status != ProjectIO::PS_CONVERSION_DONE) ||
            std::chrono::steady_clock::now() > deadline)
            return Raster();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        block = project.GetBlock(frame, node, false, [] { return true; });
    }
    return block;
}

bool InRange(const glm::ivec3& voxel, const glm::ivec3& rangeMin, const glm::ivec3& rangeMax)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (rangeMin[axis] >= 0 && voxel[axis] <= rangeMin[axis])
            return false;
        if (rangeMax[axis] >= 0 && voxel[axis] >= rangeMax[axis])
            return false;
    }
    return true;
}

// The classification without a mask program: a voxel is meshed when it lies strictly inside the
// voxel range (as the mask program takes it) and its channel is not zero. Mask mode writes 255 or 0 into the channel's first byte; label
// mode leaves the 16-bit values of a 16-bit raster as labels (0 outside the range).
bool ClassifyOnCpu(Raster& raster, const glm::ivec3& rangeMin, const glm::ivec3& rangeMax, int channel,
                   int bytesPerComponent, bool labels)
{
    const glm::ivec3 size = raster.GetSize();
    const size_t bpv = raster.GetBytesPerVoxel();
    if (labels)
    {
        if (raster.GetDataType() != Raster::R16)
        {
            if (raster.GetDataType() == Raster::RHF)
                return false;
            raster = raster.ConvertToR16Bit(channel);
            if (!raster.Valid())
                return false;
        }
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint8_t* row = raster.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    if (!InRange({x, y, z}, rangeMin, rangeMax))
                        std::memset(row + size_t(x) * 2, 0, 2);
            }
        return true;
    }
    const size_t offset = size_t(channel) * size_t(bytesPerComponent);
    if (offset + size_t(bytesPerComponent) > bpv)
        return false;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                uint8_t* value = row + size_t(x) * bpv + offset;
                bool inside = InRange({x, y, z}, rangeMin, rangeMax);
                if (inside)
                {
                    inside = false;
                    for (int b = 0; b < bytesPerComponent; ++b)
                        inside = inside || value[b] != 0;
                }
                value[0] = inside ? 255 : 0;
            }
        }
    return true;
}

// A byte mask (255 where the 16-bit label is not 0) of an R16 label raster, for marching all
// labels as one.
Raster LabelsToMask(const Raster& labels)
{
    const glm::ivec3 size = labels.GetSize();
    Raster mask = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(labels.GetScanLinePtr(y, z));
            uint8_t* out = mask.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                out[x] = in[x] ? 255 : 0;
        }
    return mask;
}
} // namespace

// The steps of a run; a friend of the manager.
class MeshManagerMeshing
{
public:
    static void QueueBlock(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                           const std::shared_ptr<MeshingBlock>& block);
    static void Classify(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                         const std::shared_ptr<MeshingBlock>& block);
    static void March(MeshManager& m, const std::shared_ptr<MeshingRun>& run, const std::shared_ptr<MeshingBlock>& block);
    static void FinishBlock(MeshManager& m, const std::shared_ptr<MeshingRun>& run);
    static void Merge(MeshManager& m, const std::shared_ptr<MeshingRun>& run);
    static void QueueMeshTask(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                              std::shared_ptr<MarchingCubesMesh> mesh, int32_t value, const std::string& name);
    static void Fail(MeshManager& m, const std::shared_ptr<MeshingRun>& run, const char* why, int path);
};

void MeshManager::CreateMeshesFromRaster(const std::shared_ptr<MeshSet>& set, ProjectIO::Project& project,
                                         VolumeTexture* maskTexture, SB::Shader* maskShader,
                                         const std::vector<uint16_t>& values, int frame)
{
    const bool mask = ConfigManager::GetBoolVariable("positiveMask");
    if (values.empty() && mask)
        return;
    if (!set)
    {
        Print(PRINT_ERROR, "Meshing not started: the project has no mesh set.");
        return;
    }
    // The collector belongs to one run at a time.
    if (HasPendingTasks())
    {
        Print(PRINT_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (frame < 0 || frame >= project.GetFrameCount())
    {
        Print(PRINT_ERROR, "Meshing not started: time point %d is not in the project.", frame);
        return;
    }
    const glm::ivec3 blockVoxels = project.GetBlockSize();
    if (glm::any(glm::lessThanEqual(blockVoxels, glm::ivec3(0))))
    {
        Print(PRINT_ERROR, "Meshing not started: the project has no voxel blocks.");
        return;
    }
    m_connectedComponents = ConfigManager::GetBoolVariable("mcConnectedComponents");
    m_simplify = ConfigManager::GetBoolVariable("mcSimpl");

    auto run = std::make_shared<MeshingRun>();
    run->set = set;
    run->project = project;
    run->shader = maskShader;
    run->frame = frame;
    run->segmentation = m_segmentationMeshing;
    run->components = m_connectedComponents;
    run->simplify = m_simplify;
    run->smoothness = std::max(0, m_meshingSmoothness);
    run->channel = m_meshingChannel;
    run->pyramidHeight = std::max(0, project.GetPyramidHeight());
    run->voxelSize = project.GetVoxelSize();
    run->dataType = project.GetDataType();
    const bool seg = m_segmentationMeshing;
    const bool comp = m_connectedComponents;
    run->perValue = (mask || seg) && !comp && !values.empty();
    run->values = run->perValue ? values : std::vector<uint16_t>{1};
    // A value listed twice is meshed once: two meshes of one name would share their records.
    std::vector<bool> seen(65536, false);
    std::erase_if(run->values,
                  [&seen](uint16_t v)
                  {
                      const bool again = seen[v];
                      seen[v] = true;
                      return again;
                  });
    run->convert16 = !values.empty() && (mask || seg) && !comp;
    run->labelOutput = (mask && !comp) || seg;
    run->roi = NormalisedBox{glm::min(m_meshingRoi.first, m_meshingRoi.second),
                             glm::max(m_meshingRoi.first, m_meshingRoi.second)};

    // The mask volume is kept by the manager (a copy shares the texture) until the next run:
    // the classification passes run on this thread.
    m_meshingMask = maskTexture ? std::make_shared<VolumeTexture>(*maskTexture) : nullptr;

    // The blocks: the nodes at the meshing level below the region's enclosing node.
    int k = project.GetTreeK();
    int firstPath = 0;
    int blockCount = 1;
    NormalisedBox nodeBox;
    int nodeLevel = 0;
    m_blockSize = 1.0f;
    if (k == 4)
    {
        m_meshingDepth = 0;
        k = 8;
    }
    else
    {
        k = 8;
        const ContainingNode node = FindContainingNode(run->roi, run->pyramidHeight);
        nodeBox = node.box;
        nodeLevel = node.level;
        firstPath = node.node;
        m_blockSize = node.box.max.x - node.box.min.x;
        // A negative depth meshes the enclosing node itself.
        const int level = std::min(node.level + std::max(0, m_meshingDepth), run->pyramidHeight);
        m_meshingDepth = level;
        for (int l = node.level; l < level; ++l)
        {
            firstPath = k * firstPath + 1;
            blockCount *= k;
            m_blockSize *= 0.5f;
        }
    }
    run->arity = project.GetTreeK();
    run->level = std::max(m_meshingDepth, nodeLevel);
    run->blockSize = m_blockSize;
    AddPendingTasks(blockCount);
    run->runName = RunName(project.GetProjectName());

    std::vector<NormalisedBox> boxes{nodeBox};
    for (int l = nodeLevel; l < run->level; ++l)
    {
        std::vector<NormalisedBox> next;
        next.reserve(boxes.size() * size_t(k));
        for (const NormalisedBox& box : boxes)
            for (int c = 0; c < k; ++c)
                next.push_back(GetChildBox(box, c));
        boxes.swap(next);
    }

    AddPendingTasks(1); // the final merge
    set->SetTransform(glm::mat4(1.0f));
    m_collector->Reset(run->perValue);

    for (int j = 0; j < blockCount; ++j)
    {
        auto block = std::make_shared<MeshingBlock>();
        block->path = firstPath + j;
        block->box = boxes[size_t(j)];
        block->clip = GetBlockRoi(run->roi, block->box, m_blockSize, block->flags);
        MeshManagerMeshing::QueueBlock(*this, run, block);
        Print(PRINT_INFO, "Raster %d has been pushed to queue.", block->path);
    }
}

void MeshManagerMeshing::QueueBlock(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                                    const std::shared_ptr<MeshingBlock>& block)
{
    m.m_tasks->AddTask(new Task(
        [&m, run, block](std::function<void()>& completion)
        {
            if (m.m_stopping)
                return;
            if (run->failed)
            {
                FinishBlock(m, run);
                return;
            }
            const Raster source = FetchBlock(run->project, run->frame, block->path, m.m_stopping);
            if (m.m_stopping)
                return;
            if (!source.Valid())
            {
                Fail(m, run, "a block of the volume was not read", block->path);
                FinishBlock(m, run);
                return;
            }
            Print(PRINT_INFO, "Raster %d has been loaded.", block->path);

            const glm::ivec3 s = source.GetSize();
            const float f = 1.0f / run->blockSize;
            const glm::vec3 sv(s);
            block->origin = glm::ivec3(sv * block->box.min * f);
            block->extent = glm::ivec3(f * sv);
            for (int axis = 0; axis < 3; ++axis)
            {
                const float low = sv[axis] * block->clip.min[axis];
                block->lo[axis] = int(low) + (float(int(low)) < low ? 1 : 0);
                block->hi[axis] = int(sv[axis] * block->clip.max[axis]);
            }

            Raster raster = Raster::ConstructEmpty(source.GetDataType(), s + glm::ivec3(1));
            raster.Place(source, glm::ivec3(0));
            const bool fx = block->hi.x == s.x;
            const bool fy = block->hi.y == s.y;
            const bool fz = block->hi.z == s.z;
            const bool needed[7] = {fx, fy, fz, fx && fy, fx && fz, fy && fz, fx && fy && fz};
            for (int d = 0; d < 7; ++d)
            {
                if (!needed[d])
                    continue;
                const SeamRegion seam = GetSeamRegion(s, d);
                const int neighbour = GetNeighbourNode(block->path, d);
                if (neighbour < 0)
                    continue; // the zeroed layer is already there
                const Raster slab = FetchBlock(run->project, run->frame, neighbour, m.m_stopping);
                if (m.m_stopping)
                    return;
                if (!slab.Valid())
                {
                    Fail(m, run, "a neighbouring block of the volume was not read", neighbour);
                    FinishBlock(m, run);
                    return;
                }
                raster.Place(slab.Crop(glm::ivec3(0), seam.size), seam.place);
            }
            block->box.max += (block->box.max - block->box.min) / sv;

            block->channel = run->channel;
            if (run->convert16 && raster.GetDataType() != Raster::R16 && raster.GetDataType() != Raster::RHF)
            {
                raster = raster.ConvertToR16Bit(run->channel);
                block->channel = 0;
                if (!raster.Valid())
                {
                    Fail(m, run, "a block could not be converted to 16 bits", block->path);
                    FinishBlock(m, run);
                    return;
                }
            }
            block->raster = std::move(raster);
            completion = [&m, run, block]() { Classify(m, run, block); };
        }));
}

void MeshManagerMeshing::Classify(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                                  const std::shared_ptr<MeshingBlock>& block)
{
    if (m.m_stopping)
        return;
    glm::ivec3 rangeMin = block->lo;
    glm::ivec3 rangeMax = block->hi;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!block->flags[size_t(axis)])
            rangeMin[axis] = -1;
        if (!block->flags[size_t(axis) + 3])
            rangeMax[axis] = -1;
    }
    const int bytesPerComponent = run->labelOutput ? 2 : BytesPerComponent(run->dataType);
    bool classified = false;
    if (!run->failed)
    {
        if (run->shader)
            classified = BuildMeshingMask(block->raster, run->shader, m.m_meshingMask.get(), rangeMin, rangeMax, run->roi,
                                          block->clip, block->channel, bytesPerComponent, run->labelOutput,
                                          run->segmentation);
        else
            classified = ClassifyOnCpu(block->raster, rangeMin, rangeMax, block->channel, bytesPerComponent,
                                       run->labelOutput);
        if (!classified)
            Fail(m, run, "a block could not be classified", block->path);
    }
    block->channelByteOffset = uint32_t(bytesPerComponent * block->channel);
    if (run->labelOutput && classified)
    {
        // Labels are one 16-bit value per voxel.
        block->channelByteOffset = 0;
        if (!run->perValue)
            block->raster = LabelsToMask(block->raster);
    }
    m.m_tasks->AddTask(new Task([&m, run, block]() { March(m, run, block); }));
}

void MeshManagerMeshing::March(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                               const std::shared_ptr<MeshingBlock>& block)
{
    if (m.m_stopping)
        return;
    if (!run->failed)
    {
        const MarchingCubesRegion region{block->lo, block->hi};
        if (run->perValue)
            MarchLabelBlock(block->raster, region, run->values, block->origin, block->extent, *m.m_collector);
        else
            MarchMaskBlock(block->raster, region, block->origin, block->extent, *m.m_collector,
                           block->channelByteOffset);
    }
    block->raster = Raster();
    FinishBlock(m, run);
}

void MeshManagerMeshing::FinishBlock(MeshManager& m, const std::shared_ptr<MeshingRun>& run)
{
    int32_t left = 0;
    {
        std::lock_guard<std::mutex> lock(m.m_taskMutex);
        left = --m.m_pendingTasks;
    }
    if (left == 1)
        Merge(m, run);
}

void MeshManagerMeshing::Fail(MeshManager&, const std::shared_ptr<MeshingRun>& run, const char* why, int path)
{
    if (!run->failed.exchange(true))
        Print(PRINT_ERROR, "Meshing stopped: %s (block %d).", why, path);
}

void MeshManagerMeshing::Merge(MeshManager& m, const std::shared_ptr<MeshingRun>& run)
{
    if (run->failed || m.m_stopping)
    {
        m.AddPendingTasks(-1);
        return;
    }
    // The outcome is told before the run's task ends: whoever waits for the manager to go idle
    // finds it in the log.
    if (!m.m_collector->HasAnyBlock())
    {
        Print(PRINT_INFO, "No mesh was found.");
        m.AddPendingTasks(-1);
        return;
    }
    Print(PRINT_INFO, "merging per raster results");
    const int exponent = run->pyramidHeight - run->level;
    const float scale = float(1 << std::clamp(exponent, 0, 30));
    glm::mat4 toPhysical(1.0f);
    toPhysical[0][0] = scale * run->voxelSize.x;
    toPhysical[1][1] = scale * run->voxelSize.y;
    toPhysical[2][2] = (run->arity == 4 ? 1.0f : scale) * run->voxelSize.z;

    auto merge = [&](bool withComponents, uint32_t label)
    {
        return run->simplify ? MergeAndDecimateBlockResults(*m.m_collector, withComponents, label)
                             : MergeBlockResults(*m.m_collector, withComponents, label);
    };

    if (!run->components)
    {
        m.AddPendingTasks(int32_t(run->values.size()) - 1);
        for (const uint16_t v : run->values)
        {
            if (m.m_stopping)
                return;
            std::shared_ptr<MarchingCubesMesh> mesh = merge(false, v);
            if (!mesh || mesh->triangleCount == 0)
            {
                // A value without triangles yields no mesh.
                int32_t left = 0;
                {
                    std::lock_guard<std::mutex> lock(m.m_taskMutex);
                    left = --m.m_pendingTasks;
                }
                if (left == 0)
                    Print(PRINT_INFO, "All new meshes loaded.");
                continue;
            }
            SmoothMesh(*mesh, uint32_t(run->smoothness));
            ComputeVertexNormals(*mesh);
            TransformMesh(*mesh, toPhysical, true);
            QueueMeshTask(m, run, std::move(mesh), v, run->runName + "_" + std::to_string(v) + ".obj");
        }
        // Every mesh has its own copy now: the block results go before the next run.
        m.m_collector->Reset(false);
        return;
    }

    std::shared_ptr<MarchingCubesMesh> mesh = merge(true, 1);
    SmoothMesh(*mesh, uint32_t(run->smoothness));
    ComputeVertexNormals(*mesh);
    TransformMesh(*mesh, toPhysical, false);
    std::vector<std::shared_ptr<MarchingCubesMesh>> parts = SplitComponents(*mesh);
    mesh.reset();
    m.m_collector->Reset(false);
    if (parts.empty())
        Print(PRINT_INFO, "No mesh was found.");
    m.AddPendingTasks(int32_t(parts.size()) - 1);
    if (parts.empty())
        return;
    for (size_t j = 0; j < parts.size(); ++j)
        QueueMeshTask(m, run, std::move(parts[j]), int32_t(j), run->runName + "_" + std::to_string(j) + ".obj");
}

void MeshManagerMeshing::QueueMeshTask(MeshManager& m, const std::shared_ptr<MeshingRun>& run,
                                       std::shared_ptr<MarchingCubesMesh> mesh, int32_t value, const std::string& name)
{
    m.m_tasks->AddTask(new Task(
        [&m, run, mesh, value, name]()
        {
            if (m.m_stopping)
                return;
            std::shared_ptr<SurfaceMesh> surface = m.CreateSurfaceMesh(*mesh, name);
            m.QueueMeshSave(run->set, name, surface, value);
        }));
}
