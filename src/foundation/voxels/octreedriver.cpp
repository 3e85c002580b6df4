#include "foundation/voxels/octreedriver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbglutils.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbvrworldtransform.h"
#include "tablet/tablet.h"

namespace
{

constexpr uint64_t kInitialBudgetBytes = uint64_t(1) << 30;
constexpr uint64_t kUploadBytesPerFrame = uint64_t(128) << 20;
constexpr int64_t kMinimumFreeBlocks = 8;
constexpr uint64_t kNeverUsed = 9223372036854775807ull;
// The largest tree the driver tracks (a slot, a stamp and two bits per node).
constexpr int64_t kMaxNodes = int64_t(1) << 25;
// Updates in which the video-memory budget may hold a block back before the block stops
// counting as not ready: the frame is then as complete as the budget allows.
constexpr int kBudgetWaitUpdates = 8;
// Textures of evicted blocks and storage made ahead, kept for the next loads (see
// m_spareTextures).
constexpr size_t kSpareTextures = 8;
// Once an Update has spent this long making storage ahead, it makes no more (it makes at least
// one when storage is wanted).
constexpr std::chrono::milliseconds kStorageAheadTime(8);
// How long GetVoxelValue waits for a block that exists but has not arrived.
constexpr std::chrono::seconds kVoxelWait(10);

glm::vec3 Centre(const OctreeDriver::Box& box)
{
    return (box.min + box.max) * 0.5f;
}

float Median(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Nodes of a complete tree of arity k and height h; -1 when it is larger than the driver tracks.
int64_t TreeNodes(int k, int h)
{
    int64_t nodes = 0, level = 1;
    for (int depth = 0; depth <= h; ++depth)
    {
        nodes += level;
        if (nodes > kMaxNodes)
            return -1;
        level *= k;
    }
    return nodes;
}
} // namespace

// A copy of everything the refinement test reads, made once per Update.
struct OctreeDriver::RefinementView
{
    bool frustumValid = false;
    Frustum frustum;
    glm::vec3 lodEye{0.0f};
    glm::vec3 blockSize{0.0f};
    float densityLimit = 0.0f; // "blockStop" x pixels per radian
    bool captureMode = false;
    std::array<glm::vec4, kMaxPlanes> planes{};
    int planeCount = 0;
    bool roiActive = false;
    glm::vec3 roiMin{0.0f};
    glm::vec3 roiMax{0.0f};
};

struct OctreeDriver::PublishedView
{
    std::shared_ptr<const RefinementView> Get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return view;
    }
    void Set(std::shared_ptr<const RefinementView> latest)
    {
        std::lock_guard<std::mutex> lock(mutex);
        view = std::move(latest);
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<const RefinementView> view;
};

OctreeDriver::OctreeDriver()
    : m_residentHeap(&m_lastUsed), m_view(std::make_shared<RefinementView>()),
      m_published(std::make_shared<PublishedView>()), m_planes(kMaxPlanes, glm::vec4(0.0f))
{
    m_published->Set(m_view);
}

OctreeDriver::~OctreeDriver() = default;

// ---- binding ------------------------------------------------------------------------------------

void OctreeDriver::Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* schemes,
                        DenseVoxelRenderer* renderer, Core* core, bool attached)
{
    m_attached = attached;
    m_project = std::move(project);
    m_transformation = transformation;
    m_renderSchemes = schemes;
    m_denseVoxelRenderer = renderer;
    m_core = core;

    // Every texture, stamp and bit of an earlier binding goes; so do the resident nodes.
    m_slots.clear();
    m_spareTextures.clear();
    m_storageWanted = 0;
    m_missing.clear();
    m_leaf.clear();
    m_lastUsed.clear();
    m_residentHeap.Clear();
    m_residentCount = 0;
    m_nodeCount = 0;
    m_candidates.clear();
    m_drawnNodes.clear();
    m_displayList.clear();

    m_blockSize = m_project.GetBlockSize();
    m_treeK = m_project.GetTreeK();
    m_height = m_project.GetPyramidHeight();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(m_project.GetDataType(), m_project.GetChannelCount());
    const int64_t nodes = (m_treeK == 4 || m_treeK == 8) && m_height >= 0 ? TreeNodes(m_treeK, m_height) : -1;
    // A block of the placeholder's size could not be told from an empty texture.
    const bool usable = nodes > 0 && glm::all(glm::greaterThan(m_blockSize, glm::ivec3(0))) &&
                        m_blockSize != glm::ivec3(4) && int(type) >= 0;
    if (!usable)
    {
        Print(PRINT_ERROR,
              "OctreeDriver: the project can not be streamed: %d children per node, pyramid height %d, "
              "block size %d x %d x %d, data type %d with %d channels",
              m_treeK, m_height, m_blockSize.x, m_blockSize.y, m_blockSize.z, int(m_project.GetDataType()),
              int(m_project.GetChannelCount()));
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return;
    }
    m_nodeCount = int(nodes);
    int64_t finest = 1;
    for (int level = 0; level < m_height; ++level)
        finest *= m_treeK;
    m_firstFinestNode = int(nodes - finest);

    m_slots.resize(size_t(m_nodeCount));
    m_missing.assign(size_t(m_nodeCount), false);
    m_leaf.assign(size_t(m_nodeCount), false);
    m_lastUsed.assign(size_t(m_nodeCount), kNeverUsed);
    m_blockType = type;
    m_bytesPerBlock = uint64_t(Raster::GetBytesPerVoxel(type)) * uint64_t(m_blockSize.x) * uint64_t(m_blockSize.y) *
                      uint64_t(m_blockSize.z);
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetVolumeSize(m_blockSize);

    m_frame = 0;
    m_useCounter = 0;
    m_budgetBytes = kInitialBudgetBytes;
    m_pixelsPerRadian = 1.0f;
    m_roiActive = false;
    m_captureMode = false;
    m_headClipping = true;
    m_budgetRefusalUpdates = 0;
    m_notReadyCount = 0;
    m_uploadsThisFrame = 0;
    m_parentUploadsThisFrame = 0;
    m_cutFollowsView = false;
    m_viewHandOverOnly = false;
    m_planeCount = 0;
    m_currentPlane = 0;
    {
        std::lock_guard<std::mutex> lock(m_planeMutex);
        m_planes.assign(kMaxPlanes, glm::vec4(0.0f));
    }
    m_view = std::make_shared<RefinementView>();
    m_published->Set(m_view);
    InitComputePasses();
}

void OctreeDriver::SetFrame(int frame)
{
    if (frame < 0 || frame == m_frame)
        return;
    m_frame = frame;
    // Which blocks the project lacks is a property of a frame.
    std::fill(m_missing.begin(), m_missing.end(), false);
}

void OctreeDriver::SetROIBounds(const glm::vec3& min, const glm::vec3& max)
{
    m_roiMin = min;
    m_roiMax = max;
    m_roiActive = true;
}

void OctreeDriver::SetCullingCamera(const SB::Camera& camera)
{
    m_cullingCamera = camera;
    m_hasCullingCamera = true;
}

const OctreeDriver::TextureSlot& OctreeDriver::GetBlockTexture(int node) const
{
    static const TextureSlot kEmpty;
    return Valid(node) ? m_slots[size_t(node)] : kEmpty;
}

bool OctreeDriver::IsLeaf(int node) const
{
    return Valid(node) && m_leaf[size_t(node)];
}

bool OctreeDriver::IsMissing(int node) const
{
    return Valid(node) && m_missing[size_t(node)];
}

uint64_t OctreeDriver::GetLastUsed(int node) const
{
    return Valid(node) ? m_lastUsed[size_t(node)] : kNeverUsed;
}

bool OctreeDriver::IsCurrent(int node) const
{
    const VolumeTexture& texture = m_slots[size_t(node)].texture;
    return texture.IsLoaded() && texture.GetFormat() == m_frame;
}

// ---- geometry -----------------------------------------------------------------------------------

OctreeDriver::Box OctreeDriver::GetChildBox(const Box& box, int i) const
{
    const glm::vec3 mid = Centre(box);
    Box child;
    if (m_treeK == 4)
    {
        if (i < 0 || i > 3)
        {
            VXASSERT_AT_TEXT(SB_SOURCE_NAME, 705, "false", false,
                             "Child %d of a quadtree node does not exist", i);
            return Box();
        }
        child = box;
        for (int axis = 0; axis < 2; ++axis)
            ((i >> axis) & 1 ? child.min : child.max)[axis] = mid[axis];
        return child;
    }
    if (m_treeK == 8)
    {
        if (i < 0 || i > 7)
        {
            VXASSERT_AT_TEXT(SB_SOURCE_NAME, 727, "false", false, "Child %d of an octree node does not exist",
                             i);
            return Box();
        }
        child = box;
        for (int axis = 0; axis < 3; ++axis)
            ((i >> axis) & 1 ? child.min : child.max)[axis] = mid[axis];
        return child;
    }
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, 739, "false", false, "A tree of %d children per node has no child boxes",
                     m_treeK);
    return Box();
}

float OctreeDriver::Density(const RefinementView& view, const Box& box)
{
    const glm::vec3 half = (box.max - box.min) * 0.5f;
    const glm::vec3 d = glm::abs(view.lodEye - Centre(box)) - half;
    const float s = glm::length(glm::max(d, glm::vec3(0.0f))) + std::min(std::max({d.x, d.y, d.z}), 0.0f);
    if (s < 0.0f)
        return 0.0f;
    const glm::vec3 extent = box.max - box.min;
    float v[3];
    for (int axis = 0; axis < 3; ++axis)
        v[axis] = view.blockSize[axis] / std::atan(extent[axis] / s);
    return Median(v[0], v[1], v[2]);
}

bool OctreeDriver::Refines(const RefinementView& view, const Box& box)
{
    if (view.captureMode)
        return true;
    if (!view.frustumValid || !view.frustum.IntersectsBox(box.min, box.max))
        return false;
    if (Density(view, box) > view.densityLimit)
        return false;
    for (int i = 0; i < view.planeCount; ++i)
    {
        const glm::vec4& p = view.planes[size_t(i)];
        if (p == glm::vec4(0.0f))
            break;
        const float side = std::max(p.x * box.min.x, p.x * box.max.x) + std::max(p.y * box.min.y, p.y * box.max.y) +
                           std::max(p.z * box.min.z, p.z * box.max.z) + p.w;
        if (side < 0.0f)
            return false; // wholly behind the plane: cut away
    }
    if (view.roiActive)
    {
        const bool overlaps = glm::all(glm::lessThan(box.min, view.roiMax)) &&
                              glm::all(glm::greaterThan(box.max, view.roiMin));
        if (!overlaps)
            return false;
    }
    return true;
}

bool OctreeDriver::NeedsRefinement(const Box& box) const
{
    return Refines(*m_view, box);
}

float OctreeDriver::VoxelDensity(const Box& box) const
{
    return Density(*m_view, box);
}

void OctreeDriver::MakeView(bool frustumValid, const Frustum& frustum)
{
    auto view = std::make_shared<RefinementView>();
    view->frustumValid = frustumValid;
    view->frustum = frustum;
    view->lodEye = m_lodEye;
    view->blockSize = glm::vec3(m_blockSize);
    view->densityLimit = ConfigManager::GetFloatVariable("blockStop") * m_pixelsPerRadian;
    view->captureMode = m_captureMode;
    {
        std::lock_guard<std::mutex> lock(m_planeMutex);
        for (int i = 0; i < kMaxPlanes; ++i)
            view->planes[size_t(i)] = m_planes[size_t(i)];
    }
    view->planeCount = std::clamp(m_planeCount, 0, kMaxPlanes);
    view->roiActive = m_roiActive;
    view->roiMin = m_roiMin;
    view->roiMax = m_roiMax;
    m_view = std::move(view);
    m_published->Set(m_view);
}

// ---- video memory -------------------------------------------------------------------------------

int OctreeDriver::QueryAvailableVideoMemoryKB()
{
    const int query = m_core ? m_core->GetVRamSizeGLint() : 0;
    if (query != 0 && !m_vendorQueryFailed)
    {
        // The ATI query answers four values; room for them whichever query it is.
        GLint values[4] = {-1, -1, -1, -1};
        SB::CheckGLErrors(true);
        glGetIntegerv(GLenum(query), values);
        if (glGetError() == GL_NO_ERROR && values[0] >= 0)
            return values[0];
        m_vendorQueryFailed = true;
        Print(PRINT_WARNING,
              "OctreeDriver: the graphics driver did not answer the free video memory query 0x%X; the setting "
              "videoMemoryMB stands in for the size of video memory",
              unsigned(query));
    }
    const int64_t totalKB = int64_t(std::max(0, ConfigManager::GetIntVariable("videoMemoryMB"))) * 1024;
    const int64_t usedKB = int64_t(m_residentCount.load() * m_bytesPerBlock / 1024);
    return int(std::clamp<int64_t>(totalKB - usedKB, 0, INT_MAX));
}

// ---- the frame's step ---------------------------------------------------------------------------

void OctreeDriver::Update(float /*dt*/)
{
    if (!IsBound())
        return;
    m_availableVideoMemoryKB = QueryAvailableVideoMemoryKB();
    m_budgetBytes = (m_residentCount.load() * m_bytesPerBlock + uint64_t(m_availableVideoMemoryKB) * 1024) * 80 / 100;
    m_notReadyCount = 0;
    m_uploadsThisFrame = 0;
    m_parentUploadsThisFrame = 0;
    m_budgetRefusedThisUpdate = false;
    m_cutFollowsView = false;
    m_storageWanted = 0;
    const int frames = m_project.GetFrameCount();
    // Without frames, or at a frame the project does not have (yet), there is nothing to show.
    if (frames <= 0 || m_frame >= frames)
        return;
    m_cutFollowsView = m_hasCullingCamera;

    if (m_transformation)
    {
        const ITransformation::BoundingBox box = m_transformation->GetBoundingBox();
        m_rootBox = Box{box.min, box.max};
    }
    else
    {
        // The octree's extent; a quadtree keeps one block in z.
        const float levels = float(1 << std::min(m_height, 20));
        const glm::vec3 half =
            glm::vec3(m_blockSize) * glm::vec3(levels, levels, m_treeK == 4 ? 1.0f : levels) * 0.5f;
        m_rootBox = Box{-half, half};
    }
    const glm::mat4 corrected = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseCorrected =
        m_transformation ? m_transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    if (m_useEyeOverride)
        m_headEye = m_eyeOverride;
    else if (m_core && m_core->GetVRWorldTransform())
        m_headEye = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    else
        m_headEye = glm::vec3(0.0f);

    // The culling frustum: the last drawing camera's orientation and clip distances, a wider
    // field of view, placed at the head.
    Frustum frustum;
    if (m_hasCullingCamera)
    {
        m_cullingCamera.SetFOV(1.0f, 1.0f, 0.9f, 1.2f);
        m_cullingCamera.SetPosition(m_headEye);
        m_cullingCamera.UpdateProjectionMatrix();
        frustum = Frustum(m_cullingCamera.GetProjectionMatrix() * m_cullingCamera.GetViewMatrix() * corrected);
    }
    m_lodEye = glm::vec3(inverseCorrected * glm::vec4(m_headEye, 1.0f));
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    MakeView(m_hasCullingCamera, frustum);

    UpdateRoot();
    m_lastUsed[0] = m_useCounter++;
    m_candidates.clear();

    m_outlineRenderer = nullptr;
    if (ConfigManager::GetBoolVariable("showSubBoundBoxs"))
    {
        m_outlineRenderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
        m_outlineTransform = corrected;
        if (!m_outlineRenderer && !m_reportedBoxOutlines)
        {
            m_reportedBoxOutlines = true;
            Print(PRINT_WARNING, "OctreeDriver: block outlines are not drawn: there is no geometry renderer");
        }
    }
    SelectBlocks(0, m_rootBox, maxLevel);
    m_roiActive = false;

    if (!m_captureMode)
        std::sort(m_candidates.begin(), m_candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    for (const Candidate& candidate : m_candidates)
        LoadBlock(candidate);

    Evict();
    MakeStorageAhead();
    m_budgetRefusalUpdates = m_budgetRefusedThisUpdate ? m_budgetRefusalUpdates + 1 : 0;
    AdvanceHistogramDelay();
}

void OctreeDriver::UpdateRoot()
{
    if (m_missing[0] || (m_slots[0].requested && m_slots[0].texture.GetFormat() == m_frame))
        return;
    Raster root = m_project.GetBlock(m_frame, 0, true, [] { return true; });
    // The root is shown whatever the budget: without it nothing could be.
    if (!root.Valid() || !UploadBlock(0, root))
    {
        CountNotReady(0, false);
        if (!root.Valid() && !m_missing[0] && !m_slots[0].texture.IsLoaded())
            m_storageWanted += 1;
    }
    else
    {
        // The counts, and the histogram the tablet shows, follow the new root (another frame's
        // voxels); a pending request keeps its kind.
        m_maskCountRequested = true;
        if (const Tablet* tablet = m_core ? m_core->GetTablet() : nullptr; tablet && tablet->IsVisible())
            m_histogramRequested = true;
    }
}

bool OctreeDriver::UploadBlock(int node, const Raster& block)
{
    TextureSlot& slot = m_slots[size_t(node)];
    const bool wasLoaded = slot.texture.IsLoaded();
    if (!wasLoaded)
    {
        // A spare texture whose storage has the block's size takes the block.
        for (size_t i = 0; i < m_spareTextures.size(); ++i)
            if (m_spareTextures[i].GetSize() == block.GetSize() &&
                m_spareTextures[i].GetDataType() == block.GetDataType())
            {
                slot.texture = std::move(m_spareTextures[i]);
                m_spareTextures.erase(m_spareTextures.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    if (!slot.texture.Upload(block))
    {
        // A block no texture can hold (reported by the upload) never will be shown.
        m_missing[size_t(node)] = true;
        Print(PRINT_ERROR, "OctreeDriver: block %d of frame %d can not be shown", node, m_frame);
        return false;
    }
    slot.requested = true;
    if (!wasLoaded)
    {
        m_residentCount += 1;
        m_residentHeap.Push(uint64_t(node));
    }
    slot.texture.SetFormat(m_frame);
    m_lastUsed[size_t(node)] = m_useCounter++;
    m_uploadsThisFrame += 1;
    if (int64_t(node) * m_treeK + 1 < m_nodeCount)
        m_parentUploadsThisFrame += 1;
    return true;
}

void OctreeDriver::CountNotReady(int node, bool budgetRefusal)
{
    if (!budgetRefusal && !m_project.DoesBlockExist(m_frame, node))
    {
        // The project has no such block: it counts as empty and is not asked for again.
        m_missing[size_t(node)] = true;
        return;
    }
    if (budgetRefusal)
    {
        m_budgetRefusedThisUpdate = true;
        if (m_budgetRefusalUpdates >= kBudgetWaitUpdates)
            return;
    }
    m_notReadyCount += 1;
}

void OctreeDriver::SelectBlocks(int node, const Box& box, int levelsLeft)
{
    const bool isLeaf = !NeedsRefinement(box) || (levelsLeft == 1 && !m_captureMode);
    m_leaf[size_t(node)] = isLeaf;

    const int64_t firstChild = int64_t(node) * m_treeK + 1;
    bool childrenReady = true, childrenMissing = true;
    for (int i = 0; i < m_treeK && firstChild + i < m_nodeCount; ++i)
    {
        const int c = int(firstChild + i);
        if (!IsCurrent(c) && !m_missing[size_t(c)])
            childrenReady = false;
        if (!m_missing[size_t(c)])
            childrenMissing = false;
    }
    if (m_captureMode && m_height > 0)
    {
        // Nodes above the two finest levels always descend.
        int64_t finest = 1;
        for (int level = 0; level < m_height - 1; ++level)
            finest *= m_treeK;
        childrenReady = int64_t(node) < int64_t(m_nodeCount) - finest * m_treeK - finest;
    }

    if (firstChild >= m_nodeCount || isLeaf || !childrenReady || childrenMissing)
    {
        if (!m_missing[size_t(node)])
        {
            if (!isLeaf && !childrenReady)
                QueueChildren(node, box); // the node is shown while its children load
            if (m_outlineRenderer)
                DrawBlockOutline(box, firstChild < m_nodeCount ? glm::ivec4(1, 10, 1, 255) : glm::ivec4(10, 10, 1, 255));
        }
    }
    else
    {
        std::array<std::pair<float, int>, 8> order{};
        int count = 0;
        for (int i = 0; i < m_treeK && firstChild + i < m_nodeCount; ++i)
            order[size_t(count++)] = {glm::length(Centre(GetChildBox(box, i)) - m_sortEye), i};
        if (m_captureMode)
            std::sort(order.begin(), order.begin() + count);
        for (int k = 0; k < count; ++k)
        {
            const int i = order[size_t(k)].second;
            SelectBlocks(int(firstChild + i), GetChildBox(box, i), levelsLeft - 1);
        }
    }
    m_lastUsed[size_t(node)] = m_useCounter++;
}

void OctreeDriver::DrawBlockOutline(const Box& box, const glm::ivec4& colour)
{
    // The renderer draws in the world: the voxel-space corners and line width go through the
    // placement.
    const float det = std::fabs(glm::determinant(glm::mat3(m_outlineTransform)));
    const float width = 0.0005f * (std::isfinite(det) && det > 0.0f ? std::cbrt(det) : 1.0f);
    auto corner = [&](float x, float y, float z) {
        m_outlineRenderer->AddVertex(glm::vec3(m_outlineTransform * glm::vec4(x, y, z, 1.0f)), width, colour);
    };
    const glm::vec3 lo = box.min, hi = box.max;
    for (float z : {lo.z, hi.z})
    {
        corner(lo.x, lo.y, z);
        corner(hi.x, lo.y, z);
        corner(hi.x, hi.y, z);
        corner(lo.x, hi.y, z);
        corner(lo.x, lo.y, z);
        m_outlineRenderer->EndLineStrip();
    }
    for (auto [x, y] : {std::pair{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}})
    {
        corner(x, y, lo.z);
        corner(x, y, hi.z);
        m_outlineRenderer->EndLineStrip();
    }
}

void OctreeDriver::QueueChildren(int node, const Box& box)
{
    const int64_t firstChild = int64_t(node) * m_treeK + 1;
    for (int i = 0; i < m_treeK && firstChild + i < m_nodeCount; ++i)
    {
        const int c = int(firstChild + i);
        const TextureSlot& slot = m_slots[size_t(c)];
        if (slot.requested && slot.texture.GetFormat() == m_frame)
            continue;
        if (m_missing[size_t(c)] || (m_captureMode && m_drawnNodes.count(c)))
            continue;
        const Box childBox = GetChildBox(box, i);
        m_candidates.push_back(Candidate{c, glm::length(Centre(childBox) - m_sortEye), box, childBox});
    }
}

void OctreeDriver::LoadBlock(const Candidate& candidate)
{
    const int node = candidate.node;
    // Evaluated on the project's read queue before the block is read: a block whose parent
    // is no longer refined by the latest Update is not read.
    std::shared_ptr<const PublishedView> published = m_published;
    const Box parent = candidate.parent;
    Raster block = m_project.GetBlock(m_frame, node, true,
                                      [published, parent] { return Refines(*published->Get(), parent); });
    const bool grows = !m_slots[size_t(node)].texture.IsLoaded();
    if (!block.Valid())
    {
        CountNotReady(node, false);
        if (grows && !m_missing[size_t(node)])
            m_storageWanted += 1 + ChildrenToCome(candidate);
        return;
    }
    // A block replacing one of another frame takes no further video memory: only blocks that
    // add to the resident set answer to the budget (else a full budget would keep showing the
    // old frame's block for good).
    const uint64_t resident = m_residentCount.load();
    const bool withinBudget = !grows || (resident * m_bytesPerBlock <= m_budgetBytes &&
                                         int64_t(m_availableVideoMemoryKB) * 1024 >=
                                             kMinimumFreeBlocks * int64_t(m_bytesPerBlock));
    if (!withinBudget)
    {
        CountNotReady(node, true);
        return;
    }
    if (m_uploadsThisFrame.load() * m_bytesPerBlock > kUploadBytesPerFrame)
    {
        CountNotReady(node, false);
        if (grows)
            m_storageWanted += 1 + ChildrenToCome(candidate);
        return;
    }
    if (UploadBlock(node, block) && grows)
        m_storageWanted += ChildrenToCome(candidate);
}

int64_t OctreeDriver::ChildrenToCome(const Candidate& candidate) const
{
    const int64_t firstChild = int64_t(candidate.node) * m_treeK + 1;
    if (firstChild >= m_nodeCount || !Refines(*m_view, candidate.box))
        return 0;
    int64_t count = 0;
    for (int64_t c = firstChild; c < firstChild + m_treeK && c < m_nodeCount; ++c)
        count += !m_missing[size_t(c)] && !m_slots[size_t(c)].texture.IsLoaded();
    return count;
}

void OctreeDriver::MakeStorageAhead()
{
    if (m_storageWanted <= 0)
        return;
    size_t ready = 0;
    for (const VolumeTexture& spare : m_spareTextures)
        ready += spare.GetSize() == m_blockSize && spare.GetDataType() == m_blockType;
    const size_t wanted = size_t(std::min<int64_t>(m_storageWanted, int64_t(kSpareTextures)));
    const auto start = std::chrono::steady_clock::now();
    while (ready < wanted && m_spareTextures.size() < kSpareTextures)
    {
        // Storage ahead takes video memory as resident blocks do: only what the budget has room
        // for, and never the eight blocks' worth kept free.
        const uint64_t blocks = m_residentCount.load() + m_spareTextures.size() + 1;
        if (blocks * m_bytesPerBlock > m_budgetBytes ||
            uint64_t(m_availableVideoMemoryKB) * 1024 <
                (uint64_t(kMinimumFreeBlocks) + m_spareTextures.size() + 1) * m_bytesPerBlock)
            return;
        VolumeTexture storage;
        if (!storage.Allocate(m_blockType, m_blockSize))
            return;
        m_spareTextures.push_back(std::move(storage));
        ++ready;
        if (std::chrono::steady_clock::now() - start >= kStorageAheadTime)
            return;
    }
}

void OctreeDriver::Evict()
{
    bool ordered = false;
    while (m_residentCount.load() * m_bytesPerBlock > m_budgetBytes)
    {
        uint64_t node = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_residentHeap.Mutex());
            // Stamps changed since the nodes were pushed; they do not change while evicting.
            if (!ordered)
                m_residentHeap.Rebuild();
            ordered = true;
            // The root, stamped last by every selection, is on top only when it is alone.
            if (!m_residentHeap.Top(node) || node == 0)
                return;
            m_residentHeap.Pop();
        }
        TextureSlot& slot = m_slots[size_t(node)];
        // A texture no one else holds is kept for a later block; the slot gets a placeholder
        // texture of its own.
        if (m_spareTextures.size() < kSpareTextures && slot.texture.GetTexture() &&
            slot.texture.GetTexture().use_count() == 1)
        {
            m_spareTextures.push_back(std::move(slot.texture));
            slot.texture = VolumeTexture();
            slot.texture.Create();
        }
        else
            slot.texture.Reset();
        slot.requested = false;
        m_residentCount -= 1;
    }
}

void OctreeDriver::ResetTextureCache()
{
    // The texture filtering is chosen at upload: spares are not reused after a reset.
    m_spareTextures.clear();
    for (TextureSlot& slot : m_slots)
        if (slot.requested || slot.texture.IsLoaded())
        {
            slot.texture.Reset();
            slot.requested = false;
        }
    m_residentCount = 0;
    std::lock_guard<std::recursive_mutex> lock(m_residentHeap.Mutex());
    while (!m_residentHeap.Empty())
        m_residentHeap.Pop();
}

// ---- voxel values -------------------------------------------------------------------------------

int OctreeDriver::GetVoxelValue(int frame, int channel, glm::vec3& position)
{
    if (!IsBound())
        return 0;
    const int channels = int(m_project.GetChannelCount());
    if (channel < 0 || channel >= channels)
    {
        Print(PRINT_ERROR, "OctreeDriver: channel %d does not exist; the project has %d", channel, channels);
        return 0;
    }
    const int h = m_height;
    const float d = float(int64_t(1) << h);
    // A quadtree splits x and y only: its z extent is one block.
    const glm::vec3 levels(d, d, m_treeK == 4 ? 1.0f : d);
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    position = position / voxelSize + levels * glm::vec3(m_blockSize) * 0.5f;

    int64_t node = m_firstFinestNode;
    glm::vec3 half = levels * glm::vec3(m_blockSize) * 0.5f;
    const int axes = m_treeK == 4 ? 2 : 3;
    int64_t weight = int64_t(m_nodeCount) - m_firstFinestNode; // K^H
    for (int c = h - 1; c >= 0; --c)
    {
        weight /= m_treeK; // K^c
        for (int a = 0; a < axes; ++a)
            if (position[a] >= half[a])
            {
                position[a] -= half[a];
                node += (int64_t(1) << a) * weight;
            }
        for (int a = 0; a < axes; ++a)
            half[a] *= 0.5f;
    }
    const glm::vec3 cell = glm::floor(position);
    if (!(glm::all(glm::greaterThanEqual(cell, glm::vec3(0.0f))) &&
          glm::all(glm::lessThan(cell, glm::vec3(m_blockSize)))))
        return 0; // outside the volume
    if (node < 0 || node >= m_nodeCount)
        return 0;

    // Waits for the block; a block the project does not have, or one that does not arrive,
    // counts as empty.
    Raster block = m_project.GetBlock(frame, int(node), true, [] { return true; });
    const auto deadline = std::chrono::steady_clock::now() + kVoxelWait;
    while (!block.Valid())
    {
        if (!m_project.DoesBlockExist(frame, int(node)))
            return 0;
        if (std::chrono::steady_clock::now() > deadline)
        {
            Print(PRINT_ERROR, "OctreeDriver: block %d of frame %d did not arrive; its voxels read as 0", int(node),
                  frame);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        block = m_project.GetBlock(frame, int(node), true, [] { return true; });
    }
    const glm::ivec3 size = block.GetSize();
    const glm::ivec3 voxel(cell);
    if (glm::any(glm::greaterThanEqual(voxel, size)))
        return 0;
    const uint8_t* line = block.GetScanLinePtr(voxel.y, voxel.z);
    const size_t index = size_t(voxel.x) * size_t(channels) + size_t(channel);
    switch (m_project.GetDataType())
    {
    case ProjectIO::UINT16:
    {
        uint16_t v;
        std::memcpy(&v, line + index * 2, 2);
        return v;
    }
    case ProjectIO::UINT32:
    {
        uint32_t v;
        std::memcpy(&v, line + index * 4, 4);
        return int(v);
    }
    case ProjectIO::FLOAT:
    {
        float v;
        std::memcpy(&v, line + index * 4, 4);
        return std::isfinite(v) ? int(std::clamp(v, float(INT_MIN), 2147483520.0f)) : 0;
    }
    case ProjectIO::HALF_FLOAT:
    {
        uint16_t bits;
        std::memcpy(&bits, line + index * 2, 2);
        const int exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
        if (exponent == 0x1F)
            return 0; // infinity or NaN
        const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                              : std::ldexp(float(mantissa | 0x400), exponent - 25);
        return int(bits & 0x8000 ? -magnitude : magnitude);
    }
    default:
        return line[index];
    }
}

// ---- cut planes ---------------------------------------------------------------------------------

void OctreeDriver::AnnounceVariant(bool enable, bool announce)
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render || render->IsOptionEnabled("CUT_PLANE") == enable)
        return;
    render->EnableOption("CUT_PLANE", enable, false);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!announce || !client)
        return;
    if (m_attached)
        client->UpdateAttachedShaderVariant(render->GetActiveVariant());
    else
        client->UpdateShaderVariant(render->GetActiveVariant());
}

void OctreeDriver::SetCutPlane(const glm::vec4& plane, bool announce)
{
    if (m_currentPlane < 0 || m_currentPlane >= kMaxPlanes)
        return;
    AnnounceVariant(true, announce);
    std::lock_guard<std::mutex> lock(m_planeMutex);
    m_planes[size_t(m_currentPlane)] = plane;
    m_planeCount = std::max(m_planeCount, m_currentPlane + 1);
}

void OctreeDriver::ClearPlanes(bool announce)
{
    m_planeCount = 0;
    m_currentPlane = 0;
    {
        std::lock_guard<std::mutex> lock(m_planeMutex);
        m_planes.assign(kMaxPlanes, glm::vec4(0.0f));
    }
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->ClearPlanes();
    if (announce)
        AnnounceVariant(false, true);
}

void OctreeDriver::RemovePlane(int index)
{
    if (index < 0 || index >= kMaxPlanes)
        return;
    {
        std::lock_guard<std::mutex> lock(m_planeMutex);
        m_planes.erase(m_planes.begin() + index);
        m_planes.push_back(glm::vec4(0.0f));
    }
    m_planeCount = std::max(0, m_planeCount - 1);
    m_currentPlane = m_planeCount;
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetPlane(index, glm::vec4(0.0f));
}

void OctreeDriver::SetCurrentPlaneIndex(int index)
{
    if (index < 0 || index >= kMaxPlanes)
    {
        Print(PRINT_WARNING, "OctreeDriver: cut plane index %d ignored; planes are numbered 0 to %d", index,
              kMaxPlanes - 1);
        return;
    }
    m_currentPlane = index;
}

void OctreeDriver::NextPlane()
{
    m_currentPlane = m_currentPlane >= kMaxPlanes - 1 ? 0 : m_currentPlane + 1;
}

void OctreeDriver::PreviousPlane()
{
    m_currentPlane = std::max(0, m_currentPlane - 1);
}

std::vector<glm::vec4> OctreeDriver::GetPlaneList() const
{
    std::lock_guard<std::mutex> lock(m_planeMutex);
    return m_planes;
}
