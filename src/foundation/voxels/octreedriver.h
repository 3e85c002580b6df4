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
// them. Storage is kept in spare textures for the next blocks (up to eight): the evicted
// blocks', and storage of the block size made ahead at the end of an Update while blocks that
// need new storage are still to come (those of the cut and the children they will ask for),
// within the budget and the eight blocks' worth kept free, and for about 8 ms of the Update:
// new storage costs several times the copy of a block into it (on Mesa's software rasteriser
// every page of it is faulted in and cleared), and made while blocks are being read it is ready
// when they arrive. A texture's format tag holds the frame whose block it holds; after a frame switch the
// old block stays shown until its replacement arrives.
//
// Counters. notReadyCount (GetNotReadyCount) counts the blocks of this Update's cut that were
// wanted but are not uploaded: still being read, or held back by the per-frame upload limit.
// A block the project does not have (DoesBlockExist false) is marked missing, never requested
// again for this frame and counts as empty; a block refused by the video-memory budget stops
// counting after a bounded number of Updates, so that the frame can complete within the
// budget.
//
// Drawing (octreedriverdrawing.cpp). Once per frame and eye, Draw builds the display list
// (the cut above, children replacing a block only once all of theirs that exist are loaded,
// sorted nearest to the viewer first at every level), and ray-casts each listed block with the
// current render's program into the dense voxel renderer's off-screen target, which is then
// blitted over the frame. Blocks 7.0 world units or more from the head and blocks outside the
// drawing camera's frustum are not drawn. A render whose "Intensity" or "Opacity" is at its
// minimum draws nothing and runs no pass. In capture mode Draw draws every finest block of the
// volume, waiting for the ones not loaded yet (DrawFullQuality). RenderOffscreen draws one
// 512 x 512 picture for the picture-taking tools with the slice render.
//
// Compute passes (octreedrivercompute.cpp). After the blocks of a frame are drawn, the drawing
// runs at most one requested pass over its display list (RunRequestedPass): a histogram of the
// shown voxels (plain, for an automatic window, for an automatic threshold, or the 65536-bin
// list of intensities present), a colocalisation count of two channels, a count of voxels per
// mask id, or the intensity-versus-distance sampling of the ray caster, in that order of
// precedence; the others stay requested. Each block of the list is dispatched into one
// shader-storage buffer whose 64-bit size is checked against GL_MAX_SHADER_STORAGE_BLOCK_SIZE;
// a list whose buffer would not fit is split into batches of blocks, each read back (after
// GL_BUFFER_UPDATE_BARRIER_BIT) and reduced before the next. Counts of a block are weighted by
// the full-resolution voxels one of its voxels stands for.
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
struct DilationBlock;
class GeometryRenderer;
class ITransformation;
class RayCaster;
class RenderSchemes;
class ROIManager;
namespace SB
{
class FBO;
class Shader;
} // namespace SB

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
    // While on, Draw hands the drawing camera's view over to the next Update (culling camera,
    // pixels per radian, the eye the loads are ordered by) and draws nothing: a first frame
    // drawn before the view's blocks have arrived (the root alone) would cost a cast through
    // every pixel only to be replaced by the complete frame. Off after Init.
    void SetViewHandOverOnly(bool on) { m_viewHandOverOnly = on; }
    bool IsViewHandOverOnly() const { return m_viewHandOverOnly; }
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
    // Those of them of blocks that have children: once such a block is shown, the next Update
    // may replace it by its children (a block of the finest level ends its branch).
    uint64_t GetParentUploadsThisFrame() const { return m_parentUploadsThisFrame.load(); }
    // Whether the last Update cut the tree for a drawing camera's view (one handed over by a
    // draw, or SetCullingCamera). Before the first, the cut is the root alone, whatever the view
    // will want: nothing is still to come then, yet the view is not complete.
    bool CutFollowsAView() const { return m_cutFollowsView; }
    // The root box of the last Update (the transformation's bounding box).
    const Box& GetRootBox() const { return m_rootBox; }
    // The nodes of the resident heap (for checks of the invariant: a node is there exactly
    // when its texture holds a block).
    size_t GetResidentHeapSize() const { return m_residentHeap.Size(); }
    // The textures that hold storage but no block (evicted blocks' and storage made ahead),
    // which the next blocks of their size and type take before new storage is made.
    const std::vector<VolumeTexture>& GetSpareTextures() const { return m_spareTextures; }

    // ---- Cut planes -----------------------------------------------------------------------
    // Up to ten planes (a, b, c, d) in voxel coordinates cut the volume: points with
    // a x + b y + c z + d < 0 are cut away. Entries beyond the count are (0, 0, 0, 0).

    // planes[current] = plane; the count grows to include it, and the current render's
    // "CUT_PLANE" option is switched on (the other users are told its variant when announce is
    // set). Ignored while the current index lies outside 0..9.
    void SetCutPlane(const glm::vec4& plane, bool announce);
    // No planes; current index 0; with announce, the current render's "CUT_PLANE" option is
    // switched off and the other users are told its variant.
    void ClearPlanes(bool announce);
    // Removes the plane at index (ignored outside 0..9): later planes move down, the count
    // drops by one and the current index becomes the new count.
    void RemovePlane(int index);
    // The current index + 1, from 9 back to 0; PreviousPlane: - 1, staying at 0.
    void NextPlane();
    void PreviousPlane();
    // Ignored (with a log line) outside 0..9: the index selects the plane SetCutPlane writes.
    void SetCurrentPlaneIndex(int index);
    int GetCurrentPlaneIndex() const { return m_currentPlane; }
    int GetPlaneCount() const { return m_planeCount; }
    // A copy of the ten planes, taken under the plane lock, so any thread may ask.
    std::vector<glm::vec4> GetPlaneList() const;

    // ---- Drawing --------------------------------------------------------------------------

    // Seconds DrawFullQuality waits at most for blocks still being read.
    static constexpr double kFullQualityWaitSeconds = 60.0;
    // Blocks this far from the head (world units) or further are not drawn.
    static constexpr float kMaxDrawDistance = 7.0f;

    // The frame's volume draw for one eye. depthTexture is the scene depth drawn so far (a
    // GL texture name, multisampled or not); it stops the rays. 0 means no scene depth: the rays
    // run through the whole volume. Without schemes or renderer (see Init) it does nothing.
    void Draw(int depthTexture, bool multisampled, SB::Camera* camera);
    // Draws one block (bound on unit 0) with program, or with the current render's program
    // (and its parameters and the driver's uniforms) when program is null. Blocks outside the
    // camera's frustum are skipped.
    void SetBlockUniforms(SB::Camera* camera, int node, const Block& block, SB::Shader* program);
    // One picture of the volume with the given matrices, drawn with the slice render (render
    // 3 of the catalogue) with the current render's settings into the renderer's colour target,
    // 512 x 512 and never foveated; the intensities apply when withIntensity. Returns the
    // target (null without schemes or renderer). Foveation and the slice render's "COLORRGB"
    // option are as before afterwards.
    SB::FBO* RenderOffscreen(const glm::mat4& view, const glm::mat4& projection, bool withIntensity);
    // Whether the shaders clip the volume around the head ("u_useHeadClipping").
    void SetUseHeadClipping(bool use) { m_headClipping = use; }
    bool GetUseHeadClipping() const { return m_headClipping; }
    // The renderer's colour matrix (the identity without a renderer).
    glm::mat4 GetColorMatrix() const;
    // The blocks of the last Draw, front to back.
    const std::vector<Block>& GetDisplayList() const { return m_displayList; }
    // The signed distance in world units from the level-of-detail eye of the last Update to
    // the block's box (negative inside).
    float BlockDistance(const Block& block) const;
    // Appends the display cut below node (box) to the display list, nearest child first.
    void CollectDrawBlocks(int node, const Box& box);
    // The capture-mode draw: every finest block within reach, front to back, waiting for
    // blocks that are still being read (Update runs between the passes). Blocks the project
    // does not have, blocks that can not be loaded (the video-memory budget, an upload the
    // driver refuses) and, after kFullQualityWaitSeconds, blocks that did not arrive count as
    // drawn, so that the draw always returns; the last two are logged.
    void DrawFullQuality(SB::Camera* camera);

    // ---- Compute passes (octreedrivercompute.cpp) -------------------------------------------

    static constexpr int kMaskIDCount = 65536;
    static constexpr int kMaxRaySamples = 512;

    // Runs the first requested pass (histogram, colocalisation, mask count, ray cast) over the
    // display list; the drawing calls it after its block draws. Nothing without a request.
    void RunRequestedPass(const std::vector<Block>& displayList);
    // Lists the blocks Draw would show now (the cut of the last Update, as Draw lists them) and
    // runs the requested pass over them, without drawing: for a host that shows no picture of
    // this frame (the command line's automatic window before its picture), which would
    // otherwise ray-cast every block only to throw the picture away. Nothing without a request,
    // for a render that draws nothing (as Draw), or in capture mode.
    void RunRequestedPassWithoutDrawing();

    // A histogram of kind 0 (plain), 1 (automatic window), 2 (automatic threshold) or 3
    // (intensity list, 65536 bins). A pending request is never replaced.
    void RequestHistogram(bool request, int kind);
    // Delayed: the plain histogram follows about ten Updates later (a running delay goes on);
    // not delayed: the delay is cancelled and a plain histogram is requested at once (unless
    // one is pending).
    void ScheduleHistogram(bool delayed);
    // Withdraws a pending histogram request of any kind, also the plain histogram that follows an
    // automatic window or threshold: for a caller that shows no histogram (a picture taken once
    // the window is set), which would otherwise wait for a pass over every shown voxel.
    void CancelHistogram()
    {
        m_histogramRequested = false;
        m_histogramKind = 0;
    }
    void RequestColocalization(bool request) { m_colocalizationRequested = request; }
    void RequestMaskCount(bool request) { m_maskCountRequested = request; }
    void RequestRayCast(bool request) { m_rayCastRequested = request; }
    // The next draw (or RunRequestedPassWithoutDrawing) trims the renderer's current mask to
    // the current render's threshold window of the region-of-interest manager's dilation
    // channel, over the blocks of the region of interest it lists, then asks for the counts
    // and stores the mask with the region of interest; the request is cleared either way.
    void RequestMaskTrim(bool request) { m_maskTrimRequested = request; }
    bool IsMaskTrimRequested() const { return m_maskTrimRequested; }
    bool IsHistogramRequested() const { return m_histogramRequested; }
    int GetHistogramKind() const { return m_histogramKind; }
    int GetHistogramDelay() const { return m_histogramDelay; }
    bool IsColocalizationRequested() const { return m_colocalizationRequested; }
    bool IsMaskCountRequested() const { return m_maskCountRequested; }
    bool IsRayCastRequested() const { return m_rayCastRequested; }
    // Set by a plain histogram / colocalisation; the voxel project reads and clears them.
    bool IsHistogramReady() const { return m_histogramReady; }
    void SetHistogramReady(bool ready) { m_histogramReady = ready; }
    bool IsColocalizationReady() const { return m_colocalizationReady; }
    void SetColocalizationReady(bool ready) { m_colocalizationReady = ready; }
    bool IsIntensityListReady() const { return m_intensityListReady; }
    void SetIntensityListReady(bool ready) { m_intensityListReady = ready; }

    // Fractions of voxels cut off below and above by the automatic window; stored as given when
    // low + high < 1, else both become min(low, high).
    void SetAutoWindowFractions(const glm::vec2& fractions);
    glm::vec2 GetAutoWindowFractions() const { return m_autoWindowFractions; }

    void SetMaskID(uint16_t id) { m_maskID = id; }
    uint16_t GetMaskID() const { return m_maskID; }
    // Full-resolution voxels of the current mask id in the last mask count.
    float GetCurrentMaskCount() const;
    // The ids 1..65535 with a count above 0, ascending.
    std::vector<uint16_t> GetMaskIDsInUse() const;
    // Every count 0; the region-of-interest menus are marked for refresh.
    void ClearMaskCounts();
    const std::vector<float>& GetMaskCounts() const { return m_maskCounts; }

    // 256 bins (65536 after a kind-3 pass) of (channel 0, 1, 2, 3); after a plain histogram each
    // bin is log2(100 h + 1) / log2(101) of its share h of the channel's voxels.
    std::vector<glm::vec4> GetHistogram() const { return m_histogram; }
    // Mean bin per channel of the last plain histogram; -1 for channels the project lacks.
    glm::vec4 GetChannelMeans() const { return m_channelMeans; }
    // (colocalising / first channel's voxels, colocalising / second channel's voxels).
    glm::vec2 GetColocalizationCoefficients() const { return m_colocalizationCoefficients; }
    // Empty voxels of channel 0 over all voxels of channel 0 in the last histogram.
    float GetPorosity() const { return m_porosity; }
    // The intensities 1..65535 present in channel 0 of the last kind-3 histogram.
    std::vector<uint16_t> GetIntensityList() const { return m_intensityList; }
    int GetRaySamples() const { return m_raySamples; }
    // Batches the last pass was split into (1 when its buffer fitted at once; 0 when it was
    // counted on the processor).
    int GetLastPassBatches() const { return m_lastPassBatches; }
    // Whether the histograms of the automatic window and threshold are counted on the
    // processor from the decoded blocks the shown textures were made from (those the project's
    // cache still holds; the compute pass counts them otherwise), with the same bins: by
    // default when the renderer is a software rasteriser, whose compute passes run on the same
    // cores, only slower. SetHostCounting decides it instead (tests).
    void SetHostCounting(bool host) { m_hostCounting = host ? 1 : 0; }
    bool UsesHostCounting();
    // Whether the last histogram was counted on the processor.
    bool WasLastHistogramOnHost() const { return m_lastHistogramOnHost; }

    // The ray caster whose box the ray-cast pass samples (not owned; may be null).
    void SetRayCaster(RayCaster* rayCaster) { m_rayCaster = rayCaster; }
    // The region-of-interest manager of the driver's project (not owned; may be null). While its
    // box is locked the passes count only what lies in the region ("u_useMask"; the histogram
    // always counts everything); the colocalisation compares the two channels it has chosen
    // (channels 0 and 1 without one); the mask counts mark its menus for refresh.
    void SetROIManager(ROIManager* roiManager) { m_roiManager = roiManager; }
    // The largest storage buffer a pass allocates: the GL limit, or a lower bound set here
    // (0 restores the GL limit); passes whose buffer exceeds it run in batches.
    void SetStorageLimit(uint64_t bytes) { m_storageLimit = bytes; }

private:
    // What the refinement test reads, copied by each Update for the load predicates.
    struct RefinementView;
    // The latest copy, shared with the load predicates.
    struct PublishedView;

    // The blocks of the display list that overlap the region of interest, as the dilation and
    // the trim sample them.
    std::vector<DilationBlock> RoiBlocks() const;
    // Runs a requested mask trim (see RequestMaskTrim) with the current render's window.
    void TrimRequestedMask();

    static bool Refines(const RefinementView& view, const Box& box);
    static float Density(const RefinementView& view, const Box& box);

    bool Valid(int node) const { return node >= 0 && node < m_nodeCount; }
    bool IsCurrent(int node) const;
    int QueryAvailableVideoMemoryKB();
    void MakeView(bool frustumValid, const Frustum& frustum);
    void UpdateRoot();
    void SelectBlocks(int node, const Box& box, int levelsLeft);
    // The twelve edges of a shown block's box (voxel space) as line strips of width 0.0005:
    // green for nodes with children, yellow for the finest level.
    void DrawBlockOutline(const Box& box, const glm::ivec4& colour);
    void QueueChildren(int node, const Box& box);
    void LoadBlock(const Candidate& candidate);
    // The children of a candidate that the selection will ask for once it is shown: none
    // unless its box is refined; those not loaded and not missing.
    int64_t ChildrenToCome(const Candidate& candidate) const;
    // Makes storage of the block size and type into spare textures, up to the storage wanted by
    // this Update (at most kSpareTextures spares), within the video-memory budget and the free
    // memory kept, and for at most about kStorageAheadTime of this Update.
    void MakeStorageAhead();
    // Uploads the block into the node's texture and makes the node resident and current.
    bool UploadBlock(int node, const Raster& block);
    void Evict();
    // Counts a block of the cut that is not shown yet, or marks it missing.
    void CountNotReady(int node, bool budgetRefusal);
    void CollectFullQualityBlocks(int node, const Box& box);
    // The voxel-space eye of the drawing (override or tracked eye).
    glm::vec3 DrawingEye() const;
    // The root box becomes the placement's bounding box (kept as it is without a placement).
    void TakeRootBoxFromPlacement();
    // Whether any compute pass waits for the next drawing.
    bool PassRequested() const
    {
        return m_histogramRequested || m_colocalizationRequested || m_maskCountRequested || m_rayCastRequested;
    }
    // Switches the current render's "CUT_PLANE" option to enable when it differs, telling the
    // other users the new variant when announce is set.
    void AnnounceVariant(bool enable, bool announce);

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
    // Textures without a block, kept with their storage (at most kSpareTextures of them) for
    // the next blocks to load: those of evicted blocks, and storage of the block size made ahead
    // while blocks are still to come (MakeStorageAhead). A block written into storage of its
    // size and format is a copy, where new storage costs the driver an allocation and a clear
    // first (on Mesa's software rasteriser a fault per page of fresh memory, several times the
    // copy).
    std::vector<VolumeTexture> m_spareTextures;
    // Blocks this Update wanted that need new storage: those of the cut not uploaded yet and the
    // children that the uploaded and awaited ones will ask for.
    int64_t m_storageWanted = 0;
    Raster::DataType m_blockType = Raster::R8;
    std::vector<bool> m_missing;
    std::vector<bool> m_leaf;
    std::vector<uint64_t> m_lastUsed;
    uint64_t m_useCounter = 0;
    ProjectIO::MinHeap m_residentHeap;
    std::atomic<uint64_t> m_residentCount{0};
    std::atomic<uint64_t> m_uploadsThisFrame{0};
    std::atomic<uint64_t> m_parentUploadsThisFrame{0};
    bool m_cutFollowsView = false;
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
    bool m_viewHandOverOnly = false;
    bool m_captureMode = false;
    bool m_reportedBoxOutlines = false;
    // While the setting "showSubBoundBoxs" is on: the renderer the shown blocks' outlines go to
    // (the core's, in the world) and the placement of voxel space in the world.
    GeometryRenderer* m_outlineRenderer = nullptr;
    glm::mat4 m_outlineTransform{1.0f};
    std::set<int> m_drawnNodes;
    std::shared_ptr<const RefinementView> m_view; // the render thread's copy
    std::shared_ptr<PublishedView> m_published;

    mutable std::mutex m_planeMutex; // guards m_planes
    std::vector<glm::vec4> m_planes;
    int m_planeCount = 0;
    int m_currentPlane = 0;

    std::vector<Block> m_displayList;
    bool m_headClipping = true;

    // ---- Compute passes ---------------------------------------------------------------------
    struct PassSetup;
    // Step of the delayed histogram, once per Update.
    void AdvanceHistogramDelay();
    void InitComputePasses();
    uint64_t StorageLimit() const;
    float BlockWeight(const Block& block) const;
    int NodeDepth(int node) const;
    void SetDisplayUniforms(const PassSetup& pass, bool neutral) const;
    // groupVoxels: the voxels one work group of the pass's program covers along each axis.
    bool DispatchBlocks(const PassSetup& pass, const std::vector<Block>& list, size_t first, size_t count,
                        bool rayCast, glm::ivec3 groupVoxels = glm::ivec3(4));
    void HistogramPass(const std::vector<Block>& list);
    // The histogram of the neutral set-up (raw values, 256 bins per channel, the empty count)
    // counted on the processor into m_passSums, as the compute pass would; false, with nothing
    // changed, when a listed block's decoded voxels are not at hand or not 8- or 16-bit.
    bool CountHistogramOnHost(const std::vector<Block>& list, int channels);
    void ColocalizationPass(const std::vector<Block>& list);
    void MaskCountPass(const std::vector<Block>& list);
    // Whether a mask volume may hold ids other than 0 (false while the renderer binds its
    // empty placeholder).
    bool HasMaskVolume() const;
    void RayCastPass(const std::vector<Block>& list);
    // Reductions of what the passes read back.
    void ReadHistogram(int bins);
    void ReadMaskCounts();
    // Marks the region-of-interest manager's menus for refresh (the mask counts changed).
    void MarkRegionMenusDirty() const;
    void ReadRayCastResults(const std::vector<uint32_t>& values, int rays, int samples);
    void ApplyAutoWindow(int channels);
    void ApplyAutoThreshold(int channels);
    void ShareRenderAfterAutomaticChange();

    bool m_histogramRequested = false;
    int m_histogramKind = 0;
    uint8_t m_histogramDelay = 0;
    bool m_histogramReady = false;
    bool m_colocalizationRequested = false;
    bool m_colocalizationReady = false;
    bool m_maskCountRequested = false;
    bool m_rayCastRequested = false;
    bool m_maskTrimRequested = false;
    bool m_intensityListReady = false;
    glm::vec2 m_autoWindowFractions{0.0f};
    int m_raySamples = 0;
    glm::vec2 m_colocalizationCoefficients{0.0f};
    std::vector<glm::vec4> m_histogram = std::vector<glm::vec4>(256, glm::vec4(0.0f));
    // Weighted channel totals of the last histogram (before normalisation).
    std::vector<double> m_histogramTotals;
    float m_porosity = 0.0f;
    glm::vec4 m_channelMeans{-1.0f};
    std::vector<uint16_t> m_intensityList;
    std::vector<float> m_maskCounts = std::vector<float>(kMaskIDCount, 0.0f);
    uint16_t m_maskID = 1;
    std::vector<float> m_blockWeights;
    // The reduction inputs of the pass under way, summed over its batches.
    std::vector<double> m_passSums;
    int m_lastPassBatches = 0;
    int m_hostCounting = -1; // -1: decided by the renderer at the first histogram
    bool m_lastHistogramOnHost = false;
    RayCaster* m_rayCaster = nullptr;
    ROIManager* m_roiManager = nullptr;
    uint64_t m_storageLimit = 0;
};
