// Regions of interest of a project, and the records of them shared with the other users of a
// session: MaskStroke, one paint stroke of a mask, with its binary encoding.
//
// ROIManager: every project made with a core owns one. A region of interest (ROI) is an
// axis-aligned box in the project's data space (voxel coordinates times the voxel size, centred
// on the volume like the project's box) plus, optionally, a 16-bit voxel mask held by the
// project's dense voxel renderer. The manager keeps the current box and its flags, the list of
// stored ROI records (sorted: positive ids ascending, then negative ids from -1 downwards), the
// selected ROI, an undo stack of mask id pairs, and writes every record to the project's metadata
// store:
//   "<experiment>::roiMeta::<id>"  int32 id, then both corners divided by the voxel size (28 bytes)
//   "<experiment>::roiMin::<id>"   three floats, the minimum corner in data space
//   "<experiment>::roiMax::<id>"   three floats, the maximum corner in data space
//   "<experiment>::roiMask::<id>"  the mask raster (int32 type, three int32 sizes, the bytes)
// With the setting "demoMode" on, records and masks are neither stored nor deleted; the corner
// keys "roiMin::" and "roiMax::" are written all the same. Ids: 0 is none; positive ids are
// ordinary ROIs, negative ids overlap ROIs whose masks keep one bit per mask id.
//
// The current box limits what the volume renderer draws and counts, hides meshes outside it
// (MeshSet::ApplyRoiVisibility) and bounds meshing (GetNormalizedRoiForMarchingCubes). Update,
// once per frame, runs the completions of finished mask tasks, draws the box with its corner and
// edge handles and its extent labels, and keeps the box in step with the shared scene: a box
// changed here is published, one another user changed is taken over.
//
// The manager's project: the attached project for the manager of an attached project, else the
// voxel project bound in the core (SetShowRoi takes the current project instead; the data size
// and the mesh-to-mask completion always take the current project). Operations that reach the
// renderer or the data box do nothing without that project (GetNormalizedRoiForMarchingCubes then
// answers with the whole volume, clamping keeps the point).
//
// Threads: every operation runs on the frame-loop thread. A private task pool (hardware threads
// less one) runs the mask rasterisation and mask saves; their completions run in Update. Only the
// count of running mask tasks is shared with the pool, under the manager's mutex.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"

struct MaskStroke
{
    glm::vec3 position{0.0f}; // brush point in voxel coordinates of the current project
    float radius = 0.0f;      // brush radius in voxels
    uint32_t flags = 0;       // mask id in the low 16 bits, then the erase and clear bits
    glm::mat4 rotation{0.0f}; // brush rotation; its last element carries the brush type
};

// Four floats, one uint32, sixteen floats (column by column): 84 bytes.
template <>
struct SB::Serialiser<MaskStroke> : SB::RecordSerialiser<SB::Serialiser<MaskStroke>, MaskStroke>
{
    static constexpr size_t kMinSize = 84;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.radius, x.flags, x.rotation);
    }
};

namespace SB
{
class CollisionMesh;
}
class BaseProject;
class Core;
class DenseVoxelRenderer;
class GeometryRenderer;
class LabelTextureFactory;
class TaskManager;
class VoxelProject;

class ROIManager
{
public:
    // A box: first and second corner (first the minimum where the text says so).
    struct aabbf
    {
        glm::vec3 first{0.0f};
        glm::vec3 second{0.0f};
    };
    // One stored ROI: its id and its box (minimum corner, maximum corner) in data space.
    struct RoiMeta
    {
        int32_t id = 0;
        aabbf bb;
    };
    using dvrPtr = std::shared_ptr<DenseVoxelRenderer>;

    // attached: the manager of the attached second project.
    ROIManager(Core* core, bool attached);
    // Raises the stop flag (a running rasterisation ends at its next row), stops the task pool
    // (queued tasks and pending completions are dropped) and then goes.
    ~ROIManager();
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    // Keeps the store and appends every "roiMeta::" record (corners multiplied by the stored
    // "voxelSize") to the list, sorted; the next ids follow the largest and the smallest stored
    // id (1 and -1 without records). A record that does not decode is skipped with a log line.
    void InjectDB(ProjectIO::DBAccessor db);

    // ---- The current box ----------------------------------------------------------------------
    // The box from the component-wise minimum to the maximum of a and b, each clamped into the
    // project's data box (a point outside moves to the nearest face), then SetShowRoi(show) and
    // the reset of the count proofreading (when no proofreading session runs).
    void SetRoiBB(glm::vec3 a, glm::vec3 b, bool show = true);
    glm::vec3 GetMin() const { return m_boxMin; }
    glm::vec3 GetMax() const { return m_boxMax; }
    glm::vec3 GetROIDimensions() const { return m_boxExtent; }
    // True for a hidden box, or for a shown one at least 2 long on every axis.
    bool IsRoiValid() const;
    // Shown: the current render's "ROI" option on, the octree driver limited to the box and the
    // renderer's box transform set. Hidden: the option stays on only while a mask is in use, and
    // the box transform becomes the identity.
    void SetShowRoi(bool show);
    bool GetShowRoi() const { return m_showRoi; }
    // The next Update publishes the box.
    void SetPerformRoi(bool perform) { m_performRoi = perform; }
    bool GetPerformRoi() const { return m_performRoi; }
    void SetIsRoiDrawn(bool drawn) { m_isRoiDrawn = drawn; }
    bool GetIsRoiDrawn() const { return m_isRoiDrawn; }
    // A locked box has no handles and is drawn green.
    void SetLocked(bool locked) { m_locked = locked; }
    bool GetLocked() const { return m_locked; }
    void SetShowDataSize(bool show) { m_showDataSize = show; }
    bool GetShowDataSize() const { return m_showDataSize; }
    void SetNeedRunCountShader() { m_needRunCountShader = true; }
    // Whether the mask must be counted again; clears the request.
    bool ResetNeedRunCountShader();
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    void SetAreMenusDirty(bool first, bool second) { m_areMenusDirty = {first, second}; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }

    // ---- Handles ------------------------------------------------------------------------------
    // Corner i takes x from the maximum when i & 4, y when i & 2, z when i & 1. Edges, in order:
    // (0, 1), (0, 2), (0, 4), (7, 6), (7, 5), (7, 3), (6, 4), (5, 4), (2, 3), (1, 3), (1, 5), (2, 6);
    // an edge's handle sits at its midpoint. Both lists are rebuilt by each Update while the box is
    // shown and emptied while it is hidden or key frames are captured.
    void HighlightCorner(int index) { m_highlightedCorner = index; }
    int GetHighlightedCornerIndex() const { return m_highlightedCorner; }
    void HighlightEdge(int index) { m_highlightedEdge = index; }
    int GetHighlightedEdgeIndex() const { return m_highlightedEdge; }
    std::vector<glm::vec3> GetRoiCorners() const { return m_corners; }
    std::vector<aabbf> GetRoiEdges() const { return m_edges; }
    // Moves the highlighted corner to p (clamped into the data box); a corner that crosses the
    // opposite face on an axis becomes the corner on the other side, which is highlighted instead.
    void DragCorner(glm::vec3 p);
    // Moves the whole box so that the highlighted edge's handle comes to p, keeping the box
    // inside the data box (a box larger than the data box is aligned with its lower face).
    void DragEdge(glm::vec3 p);

    // ---- Stored ROIs --------------------------------------------------------------------------
    std::vector<RoiMeta> GetRoiList() const { return m_roiList; }
    int GetROICount() const { return m_roiCount; }
    int GetSelectedRoiID() const { return m_selectedRoiID; }
    // Found: the box becomes the record's, shown, drawn and locked, and published by the next
    // Update; the meshes outside it are hidden; its mask is loaded into the renderer; the mask
    // id, overlap mode, probe and undo stack start afresh; the histogram and the colocalisation
    // are recomputed. Not found (0 included): the box is reset.
    void SelectRoiByID(int id);
    // Nothing for the empty box (all six components 0). Otherwise the box becomes a new record
    // (a new overlap id when overlap, else a new positive id), selected, shared as locked, and
    // stored.
    void SaveRoiMeta(bool overlap = false);
    // Takes the record out of the list and deletes its mask (and its record unless keepRecord)
    // from the store; the box, the selection and the renderer are untouched.
    void EraseROI(int id, bool keepRecord);
    // An empty hidden box, published by the next Update, the mask cleared, and an empty unlocked
    // box shared.
    void ResetROI();
    // The box normalised against the data box (whole volume (0, 0, 0)..(1, 1, 1) while hidden).
    aabbf GetNormalizedRoiForMarchingCubes() const;
    // Bytes of the ROI's data over all frames in the current project's type with that many
    // channels: the record's extent (id != 0; zero for an unknown id) or the current box's
    // (id 0), divided by the voxel volume. 0 for 0 channels.
    uint64_t GetROIDataSize(int id, int channels) const;
    // "%.2f" and the unit " B", " KB", " MB", " GB", " TB" (thresholds strictly above 1000,
    // 1e6, 1e9, 1e12): 1500 reads "1.50  KB".
    static std::string ConvertROIDataSizeToString(uint64_t bytes);
    // Adds a key frame on the world-state track when the key-frame manager stands on one.
    void UpdateKeyFrame();

    // ---- Mask editing state -------------------------------------------------------------------
    // Ignored when x is 0, x equals y, or the pair equals the top one.
    void PushUndoIdPair(glm::uvec2 pair);
    // The top pair, removed; (0, 0) when the stack is empty.
    glm::uvec2 PopUndoIdPair();
    void ClearUndoIdPairs() { m_undoIdPairs.clear(); }
    size_t GetUndoIdPairCount() const { return m_undoIdPairs.size(); }
    void SetMaskID(int id) { m_maskID = static_cast<uint16_t>(id); }
    int GetMaskID() const { return m_maskID; }
    void SetMaskEditMode(int mode) { m_maskEditMode = mode; }
    int GetMaskEditMode() const { return m_maskEditMode; }
    void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }
    int GetMaskDilateChannel() const { return m_maskDilateChannel; }
    // Sets component index (0 or 1) of the colocalisation channels; another index is reported
    // and changes nothing.
    void SetColocChannels(int index, int channel);
    glm::ivec2 GetColocChannels() const { return m_colocChannels; }
    // Whether mask tasks are queued or running (their completions not yet run).
    bool GetHasRunningTasks() const;

    // ---- Per frame ----------------------------------------------------------------------------
    void Update(GeometryRenderer* renderer, BaseProject* project);
    // The three extent labels ("%.2f" and the project's unit, white on black) beyond the minimum
    // corner, each with a leader line to the middle of its box edge.
    void DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project);

    // ---- Masks --------------------------------------------------------------------------------
    // Stores the renderer's mask (read back from the GPU) under "roiMask::" of the selected ROI, or
    // deletes that value when no mask is in use. The store write runs on the task pool with its
    // own copy of the mask, unless mask tasks are running already, when it is done at once.
    void SaveRoiMask(bool markMenus = false);
    // Clears the renderer's mask and takes it out of use; the mask must be counted again.
    void ResetCurrentMask();
    // The mask with every voxel zeroed whose data value lies outside the active render's stored
    // threshold ("u_threshold": e raised to each number, times 255 for R8 or 65535 for R16). Mask
    // and data must be of one size and type (R8 or R16); otherwise, or when the stored threshold
    // is malformed, the mask comes back unchanged with a log line. No stored threshold keeps
    // every voxel.
    static Raster ThresholdMask(Raster mask, Raster data, ProjectIO::DBAccessor db);
    // Queues the rasterisation of a closed mesh into a new mask (roi: the new box, bounds: the data
    // box it is normalised against; voxelToMesh maps mask voxels into the mesh's space). Ignored
    // while a mask task runs. The completion makes the box current, uploads the mask and stores
    // it as a new ROI record.
    void MeshToMask(aabbf roi, aabbf bounds, glm::mat4 voxelToMesh, dvrPtr renderer,
                    std::shared_ptr<const SB::CollisionMesh> mesh);

    // The rasterisation: every voxel (x, y, z) of the mask whose point voxelToMesh x (x, y, z, 1)
    // lies inside the closed mesh (an odd number of surface crossings along column 0 of the
    // matrix) gets value. The mask must be a valid R16 raster of at least size. Stops early (false)
    // when stop is raised.
    static bool RasteriseClosedMesh(const SB::CollisionMesh& mesh, const glm::mat4& voxelToMesh, glm::ivec3 size,
                                    uint16_t value, Raster& mask, const std::atomic<bool>* stop = nullptr);

    // p clamped into the box between corners c1 and c2, axis by axis.
    static glm::vec3 ClampToData(glm::vec3 p, const aabbf& dataBox);

private:
    VoxelProject* GetProject() const;
    // The data box of a project (its transformation's box); false without one.
    static bool DataBox(const VoxelProject* project, aabbf& box);
    static glm::vec3 Normalise(const glm::vec3& p, const aabbf& box);
    glm::vec3 ClampToData(glm::vec3 p) const;
    // When no proofreading session runs: the count proofreader starts again and the counting
    // menus are refreshed.
    void ResetCountProofreading();
    void SortRoiList();
    void UpdateExtent() { m_boxExtent = glm::abs(m_boxMax - m_boxMin); }
    void LoadMask(int id, const aabbf& box, VoxelProject* project);
    void RebuildHandles();
    void DrawBoxAndHandles(GeometryRenderer* renderer, VoxelProject* project);
    void FollowSharedState(VoxelProject* project);
    void Publish(BaseProject* project, VoxelProject* voxelProject);
    // Stores a mask under the full key; false (logged) when the store refuses it.
    static bool StoreMask(ProjectIO::DBAccessor db, const std::string& fullKey, const Raster& mask);
    std::string MaskKey(int id) const;
    void ChangeRunningTasks(int delta);

    Core* m_core = nullptr;
    ProjectIO::DBAccessor m_db;
    glm::vec3 m_boxMax{0.0f};
    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxExtent{0.0f};
    std::vector<glm::vec3> m_corners;
    std::vector<aabbf> m_edges;
    uint16_t m_maskID = 1;
    int32_t m_highlightedCorner = -1;
    int32_t m_highlightedEdge = -1;
    std::unique_ptr<TaskManager> m_taskManager;
    std::atomic<bool> m_stopping{false};
    glm::ivec2 m_colocChannels{0, 0};
    bool m_attached = false;
    bool m_showRoi = false;
    bool m_performRoi = false;
    bool m_isRoiDrawn = false;
    bool m_locked = false;
    bool m_needRunCountShader = false;
    std::pair<bool, bool> m_areMenusDirty{true, true};
    std::deque<glm::uvec2> m_undoIdPairs;
    int32_t m_maskEditMode = 0;
    mutable std::mutex m_mutex;
    int32_t m_runningTasks = 0; // guarded by m_mutex
    int32_t m_roiCount = 0;
    int32_t m_nextRoiID = 0;
    int32_t m_nextOverlapRoiID = -1;
    int32_t m_selectedRoiID = 0;
    std::vector<RoiMeta> m_roiList;
    bool m_showDataSize = false;
    int32_t m_maskDilateChannel = 0;
};
