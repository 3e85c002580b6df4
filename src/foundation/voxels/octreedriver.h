// OctreeDriver: the level-of-detail engine of one open voxel project.
//
// Every frame Update walks the project's block tree from the root and decides for each node
// whether it is shown as it is or replaced by its children (the display cut), asks the
// project for the blocks the cut still lacks (read in the background on the project's read
// queue), uploads arrived blocks into one 3-D texture per tree node and evicts the least
// recently used textures when the video-memory budget is exceeded. The drawing reads what
// this leaves: the leaf bits, the missing bits and the textures of the nodes.
//
// Block tree. The project's blocks form a complete K-ary tree (K = 8, or 4 for quadtree
// projects, which split x and y only) of pyramid height H, numbered breadth first: root 0,
// children of n are n * K + 1 + i. N = (K^(H+1) - 1) / (K - 1) nodes; the last K^H are the
// finest level. Boxes are in voxel coordinates of the finest level (the project's voxel
// space, centred on the volume); child i of a box takes the upper half along x when bit 0 of i
// is set, along y for bit 1, along z for bit 2 (K = 8 only).
//
// Refinement. A node is refined when its box intersects the culling frustum, when the block
// has no more voxels per radian of view angle (seen from the head) than "blockStop" times the
// drawing camera's pixels per radian, when it does not lie wholly behind one of the cut planes
// in use, and when it overlaps the region-of-interest box (if one is set for this Update).
// Until the drawing has handed over a culling camera, no box is inside the frustum and the cut
// is the root alone. A node is shown while its children load; its children are requested
// nearest to the viewer first, one level per arrival.
//
// Video memory. The budget is 80% of what the resident blocks use plus the free video memory
// the driver reports, queried every Update with the enumerant the core chose at start-up.
// Where the graphics driver has no such query (Mesa, many others) the setting "videoMemoryMB"
// stands in for the size of video memory, and the free memory is that size less what the
// resident blocks use. New resident blocks wait while the budget is used or less than eight
// blocks' worth of video memory is free (a block replacing another frame's in its texture needs
// no more memory and does not wait); at most 128 MiB is uploaded per Update; eviction takes the least
// recently used nodes (use stamps are refreshed by every node the selection visits; the root,
// stamped last, is never evicted: it would only be uploaded again by the next Update).
//
// Textures are made on a node's first upload and afterwards reused: eviction and
// ResetTextureCache upload the 4 x 4 x 4 placeholder of VolumeTexture instead of deleting
// them. A texture's format tag holds the frame whose block it holds; after a frame switch the
// old block stays shown until its replacement arrives.
//
// Counters. notReadyCount (GetNotReadyCount) counts the blocks of this Update's cut that were
// wanted but are not uploaded: still being read, or held back by the per-frame upload limit.
// A block the project does not have (DoesBlockExist false) is marked missing, never requested
// again for this frame and counts as empty; a block refused by the video-memory budget stops
// counting after a bounded number of Updates, so that the frame can complete within the
// budget.
//
// Threads. Everything runs on the render thread with the GL context current, except the load
// predicates, which the project evaluates on its read queue before reading a block. Each
// Update publishes an immutable copy of what its refinement test reads (frustum, eye, planes,
// region of interest, settings); a predicate tests its parent's box against the latest copy,
// taken under a lock of its own. A predicate holds that publication, never the driver: it
// stays valid after the driver is gone, and it changes no counter (the render thread counts
// what is not ready). The resident heap is guarded by its own mutex, the cut-plane list by the
// plane mutex (either may be read from other threads); the counters are atomic so that other
// threads may read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/frustum.h"
#include "projectfileio/minheap.h"
#include "projectfileio/project.h"
#include "sbframework/sbcamera.h"

class Core;
class DenseVoxelRenderer;
class ITransformation;
class RenderSchemes;

class OctreeDriver
{
public:
    // Min and max corner in voxel coordinates of the finest level.
    struct Box
    {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
    };
    // An entry of the drawing's display list.
    struct Block
    {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
        int32_t node = 0;
    };
    // A node to load this Update.
    struct Candidate
    {
        int32_t node = 0;
        float distance = 0.0f; // from the sorting eye to the centre of the node's box
        Box parent;
        Box box;
    };
    // The GPU side of one node. The texture's format tag is the frame of the block it holds.
    struct TextureSlot
    {
        VolumeTexture texture;
        bool requested = false;
    };

    static constexpr int kMaxPlanes = 10;

    OctreeDriver();
    ~OctreeDriver();
    OctreeDriver(const OctreeDriver&) = delete;
    OctreeDriver& operator=(const OctreeDriver&) = delete;

    // Binds the driver to a project (again on every re-bind): every node empty and not
    // requested, no resident blocks, frame 0, budget 1 GiB, pixels per radian 1, no cut planes,
    // no region of interest, capture mode off. The transformation places the volume (the root
    // box is its bounding box); the schemes, renderer and core are not owned and may be null
    // (without a core the head is at the origin and the setting stands in for video memory).
    // A project whose geometry cannot make a tree (no block size, K other than 4 or 8, a tree
    // too large to track) leaves the driver unbound, after a report: Update then does nothing.
    void Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* schemes,
              DenseVoxelRenderer* renderer, Core* core, bool attached);
    // The per-frame streaming step; nothing in it depends on the time step.
    void Update(float dt);

    // The frame streamed and drawn; nothing is reloaded at once: nodes holding another frame
    // are requested again by the next selections while they keep showing the old block.
    // Negative frames are ignored.
    void SetFrame(int frame);
    int GetFrame() const { return m_frame; }
    // A position (world space) that replaces the tracked head for the level of detail.
    void SetEyePosition(const glm::vec3& eye) { m_eyeOverride = eye; }
    void SetUseEyePosition(bool use) { m_useEyeOverride = use; }
    // Full-quality capture: every node above the two finest levels is refined, children are
    // visited nearest first and the level cap does not apply.
    void SetCaptureMode(bool capture) { m_captureMode = capture; }
    bool GetCaptureMode() const { return m_captureMode; }
    // Restricts the next selection to blocks that overlap the box (voxel coordinates); each
    // Update clears it after its selection.
    void SetROIBounds(const glm::vec3& min, const glm::vec3& max);
    // Empties every uploaded texture.
    void ResetTextureCache();
    // Blocks of the last Update's cut that were wanted but not uploaded; 0 when the frame's
    // blocks are all shown.
    int GetNotReadyCount() const { return m_notReadyCount.load(); }
    // The node's texture slot; an empty slot for a node outside the tree.
    const TextureSlot& GetBlockTexture(int node) const;
    // The voxel value of channel at position (physical units, centred on the volume; rewritten
    // in place to voxel coordinates inside the finest block) in the finest block of the frame,
    // waiting for the block to be read. 0 outside the volume, for a channel the project does
    // not have, for a block the project does not have, and after a bounded wait for a block
    // that does not arrive.
    int GetVoxelValue(int frame, int channel, glm::vec3& position);

    // ---- Selection (also used by the load predicates and the drawing) ---------------------

    // The box of child i of box (for K = 4 only x and y are halved). A child index outside
    // 0..K-1 or an unbound K is reported and gives an all-zero box.
    Box GetChildBox(const Box& box, int i) const;
    // Whether a node with this box is replaced by its children, as seen by the last Update.
    bool NeedsRefinement(const Box& box) const;
    // The block's voxels per radian of view angle from the level-of-detail eye: the median
    // over the axes of block size / atan(extent / distance); 0 with the eye inside the box.
    float VoxelDensity(const Box& box) const;

    // ---- What the drawing hands over ------------------------------------------------------

    // The camera of the last block draw; the next Update culls with its orientation and clip
    // distances.
    void SetCullingCamera(const SB::Camera& camera);
    // The drawing camera's pixels per radian (refinement compares block densities with it).
    void SetPixelsPerRadian(float pixelsPerRadian) { m_pixelsPerRadian = pixelsPerRadian; }
    // The viewer's eye in voxel space; candidates are loaded nearest to it first.
    void SetSortEye(const glm::vec3& eye) { m_sortEye = eye; }
    const glm::vec3& GetSortEye() const { return m_sortEye; }
    // Nodes drawn by the current full-quality draw; capture mode does not request them again.
    std::set<int>& DrawnNodes() { return m_drawnNodes; }

    // ---- State ----------------------------------------------------------------------------

    bool IsBound() const { return m_nodeCount > 0; }
    int GetNodeCount() const { return m_nodeCount; }
    int GetTreeK() const { return m_treeK; }
    int GetPyramidHeight() const { return m_height; }
    glm::ivec3 GetBlockSize() const { return m_blockSize; }
    // Whether the last selection found the node fine enough to be shown as it is (not to be
    // replaced by its children). A node that is not a leaf is still shown while its children
    // cannot replace it (not all loaded, or all missing) and when it has none.
    bool IsLeaf(int node) const;
    // Whether the project has no block for the node at the current frame.
    bool IsMissing(int node) const;
    // The node's use stamp (larger is more recent).
    uint64_t GetLastUsed(int node) const;
    uint64_t GetResidentCount() const { return m_residentCount.load(); }
    uint64_t GetBudgetBytes() const { return m_budgetBytes; }
    uint64_t GetBytesPerBlock() const { return m_bytesPerBlock; }
    int GetAvailableVideoMemoryKB() const { return m_availableVideoMemoryKB; }
    // Uploads of the last Update.
    uint64_t GetUploadsThisFrame() const { return m_uploadsThisFrame.load(); }
    // The root box of the last Update (the transformation's bounding box).
    const Box& GetRootBox() const { return m_rootBox; }
    // The nodes of the resident heap (for checks of the invariant: a node is there exactly
    // when its texture holds a block).
    size_t GetResidentHeapSize() const { return m_residentHeap.Size(); }

    // ---- Cut planes -----------------------------------------------------------------------
    // Up to ten planes (a, b, c, d) in voxel coordinates cut the volume: points with
    // a x + b y + c z + d < 0 are cut away. Entries beyond the count are (0, 0, 0, 0).

    // planes[current] = plane; the count grows to include it. Ignored while the current index
    // lies outside 0..9.
    void SetCutPlane(const glm::vec4& plane, bool announce);
    // No planes; current index 0.
    void ClearPlanes(bool announce);
    // Removes the plane at index (ignored outside 0..9): later planes move down, the count
    // drops by one and the current index becomes the new count.
    void RemovePlane(int index);
    // The current index + 1, from 9 back to 0; PreviousPlane: - 1, staying at 0.
    void NextPlane();
    void PreviousPlane();
    void SetCurrentPlaneIndex(int index) { m_currentPlane = index; }
    int GetCurrentPlaneIndex() const { return m_currentPlane; }
    int GetPlaneCount() const { return m_planeCount; }
    // A copy of the ten planes, taken under the plane lock, so any thread may ask.
    std::vector<glm::vec4> GetPlaneList() const;

private:
    // What the refinement test reads, copied by each Update for the load predicates.
    struct RefinementView;
    // The latest copy, shared with the load predicates.
    struct PublishedView;

    static bool Refines(const RefinementView& view, const Box& box);
    static float Density(const RefinementView& view, const Box& box);

    bool Valid(int node) const { return node >= 0 && node < m_nodeCount; }
    bool IsCurrent(int node) const;
    int QueryAvailableVideoMemoryKB();
    void MakeView(bool frustumValid, const Frustum& frustum);
    void UpdateRoot();
    void SelectBlocks(int node, const Box& box, int levelsLeft);
    void QueueChildren(int node, const Box& box);
    void LoadBlock(const Candidate& candidate);
    // Uploads the block into the node's texture and makes the node resident and current.
    bool UploadBlock(int node, const Raster& block);
    void Evict();
    // Counts a block of the cut that is not shown yet, or marks it missing.
    void CountNotReady(int node, bool budgetRefusal);

    ProjectIO::Project m_project;
    ITransformation* m_transformation = nullptr;
    RenderSchemes* m_renderSchemes = nullptr;
    DenseVoxelRenderer* m_denseVoxelRenderer = nullptr;
    Core* m_core = nullptr;
    bool m_attached = false;

    int m_treeK = 8;
    int m_height = 0;
    int m_nodeCount = 0;
    int m_firstFinestNode = 0;
    glm::ivec3 m_blockSize{0};
    uint64_t m_bytesPerBlock = 0;
    int m_frame = 0;

    std::vector<TextureSlot> m_slots;
    std::vector<bool> m_missing;
    std::vector<bool> m_leaf;
    std::vector<uint64_t> m_lastUsed;
    uint64_t m_useCounter = 0;
    ProjectIO::MinHeap m_residentHeap;
    std::atomic<uint64_t> m_residentCount{0};
    std::atomic<uint64_t> m_uploadsThisFrame{0};
    std::atomic<int> m_notReadyCount{0};
    int m_availableVideoMemoryKB = 0;
    uint64_t m_budgetBytes = uint64_t(1) << 30;
    bool m_vendorQueryFailed = false;
    // Consecutive Updates in which the budget held a block back; bounded waiting.
    int m_budgetRefusalUpdates = 0;
    bool m_budgetRefusedThisUpdate = false;
    std::vector<Candidate> m_candidates;

    Box m_rootBox;
    glm::vec3 m_headEye{0.0f};
    glm::vec3 m_eyeOverride{0.0f};
    bool m_useEyeOverride = false;
    glm::vec3 m_lodEye{0.0f};
    glm::vec3 m_sortEye{0.0f};
    float m_pixelsPerRadian = 1.0f;
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiMax{0.0f};
    bool m_roiActive = false;
    SB::Camera m_cullingCamera;
    bool m_hasCullingCamera = false;
    bool m_captureMode = false;
    bool m_reportedBoxOutlines = false;
    std::set<int> m_drawnNodes;
    std::shared_ptr<const RefinementView> m_view; // the render thread's copy
    std::shared_ptr<PublishedView> m_published;

    mutable std::mutex m_planeMutex; // guards m_planes
    std::vector<glm::vec4> m_planes;
    int m_planeCount = 0;
    int m_currentPlane = 0;
};
