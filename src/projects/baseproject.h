// BaseProject: the open project as the rest of the system sees it.
//
// It holds the project's placement in the room (a pointer to its ITransformation, created and
// owned by the subclass), the default placement that ResetPositionInRoom restores, the
// bounding box with its timed fade, the optional view frustum shown in the scene, the display
// name and the attached flag (the second project shown beside the bound one). VoxelProject is
// its only kind; it opens the project file, draws the volume and calls BaseProject::Update
// from its own Update.
//
// Fades. FadeBoundingBox restarts a clock (milliseconds since the fade began, advanced by
// Update); the bounding box alpha and the frustum alpha are both 255 - 0.051 x that clock, so a
// fade runs from 255 to 0 in 5000 ms (it ends at 5000 ms). The box is drawn in the frame in which its fade ends and
// then switched off; the frustum likewise is drawn once more at alpha 0 and then hidden.
//
// Geometry buffers. A project made with a core has two geometry renderers, A and B (ten clip
// plane slots each). The front one is what the managers draw into this frame and what the
// subclass draws; the back one is rebuilt with the neuron traces on the shared thread pool. The
// first Update finds the ready flag set, swaps (front becomes A) and queues the build into B;
// each later Update that finds the flag set again swaps and queues the next build, and the
// others clear the front buffer but keep its trace geometry. The back buffer is emptied on the
// frame-loop thread before it is handed to the build (so textures that managers left in it are
// released where the GL context lives), and the build reads nothing of the project: the
// placement's scale and the cut planes it needs are read when it is queued.
//
// A build never outlives the project: the destructor cancels a build that has not started and
// waits for one that is running; a cancelled build only lets go of its references. Without a
// core there are no managers and no geometry renderers.
//
// Managers (only with a core): the neuron traces, the counting points and the count proofreader,
// the decorations, the mesh-review markers, the regions of interest and the head slab (stepped by
// the voxel project), the text labels, the point traces, the measurements and the onion series.
// Update runs, after the bounding box, the regions of interest, the counting points (and the
// proofreader while a session runs), the decorations, the point traces, the measurements, the
// onion series, the mesh-review markers and the labels, all drawing into the front geometry
// buffer.
//
// The bound project's Update steps the key-frame clock (the attached one's does not: one step a
// frame); no box while key frames are captured; destroying the bound project empties the user's
// key frames in memory (its store keeps them). The project's voice rule ("annotation", "room") is
// registered under rule set 2 with the core's voice-command manager. The frustum is drawn into
// the core's geometry renderer; where there is none, the first frame logs it once
// (DrawFrustumLines). With the shared scene's mirror mode on, ResetPositionInRoom places the
// project in front of the presentation room's selected seat (MoveTransformToFrontOfChair).
//
// Ownership: projects are owned by the core object (Core::SetProject) and deleted through the
// virtual destructor; they are not copyable. Threads: the frame-loop thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace SB
{
class Camera;
}
class Core;
class CountingPointManager;
class CountProofreader;
class CutPlaneManager;
class DecoratorToolManager;
class MeshManager;
class MeasuringToolManager;
class OnionTrackingManager;
class PointTraceManager;
class MeshReviewPointManager;
class DVIDGrabber;
class HeadSlabManager;
class LabelManager;
class ROIManager;
class ITransformation;
class RayCaster;
class GeometryRenderer;
class SWCManager;
class VoxelProject;
namespace VoiceCmd
{
class GrammarRule;
struct VoiceCommandEvent;
} // namespace VoiceCmd
// Kinds of project that exist only as names: no such classes are built, and the conversions
// to them always give null.
class SparseVoxelProject;
class MeshSetProject;

class BaseProject
{
public:
    enum Type : int32_t
    {
        TYPE_NONE = 0,
        TYPE_VOXEL = 1,
    };

    // The default colour of the bounding box (RGBA, 0-255).
    static constexpr glm::ivec4 kBoundingBoxColor{76, 157, 189, 100};
    // Alpha lost per millisecond of a fade: 255 to 0 in 5000 ms.
    static constexpr float kFadePerMs = 0.051f;

    // core may be null (tests, tools): nothing is then registered anywhere.
    BaseProject(Core* core, bool isAttached);
    virtual ~BaseProject();
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // --- Virtual operations, in slot order after the destructor ---------------------------

    virtual Type GetType() const = 0;
    // Draws the project for one eye or view; eye and flag are the subclass's.
    virtual void OnNonUIRender(int eye, bool flag, SB::Camera* camera) = 0;
    // The per-frame step (dt in seconds): advances the fade clock and draws the bounding box
    // and the frustum (see the header comment).
    virtual void Update(float dt);
    // Sets the project's on-screen cut plane in model space (normal in x, y, z; offset along
    // it in w); share also sends it to the other users. A project without cut planes ignores
    // it, as it ignores the slab and the plane stepping below.
    virtual void SetCutPlaneObject(const glm::vec4& plane, bool share = false) {}
    virtual void SetSlab(const glm::vec4& first, const glm::vec4& second, bool share = false) {}
    virtual void ResetCutPlaneObject() {}
    virtual void NextCutplaneObject() {}
    virtual void PreviousCutplaneObject() {}
    // Hands the project's metadata store to its managers again.
    virtual void ReinjectDB() {}
    // The unit of the project's voxel size; "" for a project without one.
    virtual std::string GetProjectUnit() const { return std::string(); }
    // Publishes the project's settings to the other users.
    virtual void ShareProjectSettings() {}
    // The voxel project behind this project: the project itself for a voxel project, null for
    // other kinds.
    virtual VoxelProject* ToVoxelProject() { return nullptr; }
    virtual SparseVoxelProject* ToSparseVoxelProject() { return nullptr; }
    virtual MeshSetProject* ToMeshSetProject() { return nullptr; }

    // Null for a null project, else the virtual conversion.
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static SparseVoxelProject* ToSparseVoxelProject(BaseProject* project);

    // --- Placement -------------------------------------------------------------------------

    // The project's placement; never null for an open project. Not owned by BaseProject: the
    // subclass creates it and keeps it alive.
    ITransformation* GetTransformation() const { return m_transformation; }
    // Set when the placement changed, so that its dependants (the other users of a shared
    // scene among them) pick it up.
    bool GetIsTransformationDirty() const { return m_isTransformationDirty; }
    void SetIsTransformationDirty(bool dirty) { m_isTransformationDirty = dirty; }
    // A default placement for ResetPositionInRoom; each setter marks that one exists. Only the
    // x component of the scale is applied (placements have a uniform scale).
    void SetProjectDefaultPosition(const glm::vec3& position);
    void SetProjectDefaultRotation(const glm::quat& rotation);
    void SetProjectDefaultScale(const glm::vec3& scale);
    void SetProjectDefaultScale(float scale) { SetProjectDefaultScale(glm::vec3(scale)); }
    bool HasDefaultPlacement() const { return m_hasDefaultPlacement; }
    // The user coordinate frame becomes the identity first. With a default placement: its
    // position, rotation and scale x. Without one: the transformation's Reset (box centre at
    // (0, 0, 1.2), largest side one unit), an attached project moved (1.42, 0, 0) beside the
    // bound one. With the shared scene's mirror mode on, the room then moves the placement in
    // front of its selected seat. The placement is marked dirty. Nothing without a
    // transformation.
    void ResetPositionInRoom();
    // Shows or hides the presentation room (the voice word "room").
    void ToggleRoom();

    // --- Bounding box ----------------------------------------------------------------------

    // While a fade runs, enabled false is ignored altogether and enabled true ends the fade;
    // otherwise both values are taken.
    void SetBoundingBoxEnabled(bool enabled, const glm::ivec4& color = kBoundingBoxColor);
    // Shows the box and fades it out over 5 s; restarts the fade clock.
    void FadeBoundingBox();
    void StopFadingBoundingBox();
    bool GetBoundingBoxEnabled() const { return m_boundingBoxEnabled; }
    bool GetBoundingBoxFading() const { return m_boundingBoxFading; }
    glm::ivec4 GetBoundingBoxColor() const { return m_boundingBoxColor; }
    // Milliseconds since the last FadeBoundingBox (or construction).
    int32_t GetFadeTimeMs() const { return m_fadeTimeMs; }

    // --- Frustum ---------------------------------------------------------------------------

    // Shows a view frustum whose apex stands at position (world), turned by orientation. It
    // fades with the bounding box's clock: callers call FadeBoundingBox with it.
    void SetFrustum(const glm::vec3& position, const glm::mat4& orientation);
    bool GetFrustumShown() const { return m_frustumShown; }
    // The inverse of the frustum's perspective (60 degrees vertical, aspect 1.777, near 0.15,
    // far 100): device-cube corners to the frustum's own space.
    glm::mat4 GetProjection() const { return m_frustumUnprojection; }
    // The eight corners of the shown frustum in the world; corner k has x = +1 in the device
    // cube when bit 0 of k is set, y from bit 1, z from bit 2.
    std::array<glm::vec3, 8> GetFrustumWorldCorners() const;
    // Draws the frustum (when shown) with the fade alpha: the near rectangle 0-1-3-2-0 and the
    // edges 0-4, 1-5, 3-7, 2-6, in the user interface's colour variable "AccentSolid" (black,
    // with the unknown variable reported, while the GUI's colour table lacks it). The frame
    // whose alpha falls below 0 draws it at alpha 0 and hides it.
    void RenderFrustum();

    // --- Other state -----------------------------------------------------------------------

    // Whether this is the attached project (the second project shown beside the bound one),
    // which shares its settings under the attached forms of the shared-state items.
    bool GetIsAttached() const { return m_isAttached; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
    void SetMoveMeshOnly(bool only) { m_moveMeshOnly = only; }
    std::string GetProjectName() const { return m_projectName; }
    void SetProjectName(const std::string& name) { m_projectName = name; }
    Core* GetCore() const { return m_core; }
    // The project's ray caster, made with the project; Update runs its per-frame step.
    RayCaster* GetRayCaster() const { return m_rayCaster.get(); }
    // The project's DVID slice source, made with the project; Update applies its fetches.
    const std::shared_ptr<DVIDGrabber>& GetDVIDGrabber() const { return m_dvidGrabber; }
    // The colours of the project's cut planes; made with the project, never null.
    CutPlaneManager* GetCutPlaneManager() const { return m_cutPlaneManager.get(); }
    // The neuron traces; null for a project without a core.
    SWCManager* GetSWCManager() const { return m_swcManager.get(); }
    // The managers below are made with a project that has a core; null otherwise.
    // Counting points (so far their proofreading state) and the count proofreader.
    CountingPointManager* GetCountingPointManager() const { return m_countingPointManager.get(); }
    // One more owner of it (a host that holds it beyond the project); when the project goes, the
    // manager leaves the core and keeps its points.
    std::shared_ptr<CountingPointManager> ShareCountingPointManager() const { return m_countingPointManager; }
    CountProofreader* GetCountProofreader() const { return m_countProofreader.get(); }
    // Arrows and boxes; Update adopts the shared ones and draws them.
    DecoratorToolManager* GetDecoratorToolManager() const { return m_decoratorToolManager.get(); }
    // The mesh records (so far those that mesh review grades).
    MeshManager* GetMeshManager() const { return m_meshManager.get(); }
    // Markers painted on reviewed meshes; Update draws and saves them in mesh-review mode.
    MeshReviewPointManager* GetMeshReviewPointManager() const { return m_meshReviewPointManager.get(); }
    // Regions of interest and their masks; Update runs its per-frame step.
    ROIManager* GetROIManager() const { return m_roiManager.get(); }
    // The slab that follows the viewer's head.
    HeadSlabManager* GetSlabManager() const { return m_slabManager.get(); }
    // The placed text labels; Update draws them.
    LabelManager* GetLabelManager() const { return m_labelManager.get(); }
    // Distance and angle measurements with their label handles and the scale bar; Update
    // follows the shared state and draws them.
    MeasuringToolManager* GetMeasuringToolManager() const { return m_measuringToolManager.get(); }
    // The seven point traces; Update draws them.
    PointTraceManager* GetPointTraceManager() const { return m_pointTraceManager.get(); }
    // The tracked point series with their handles in a scene of their own; Update follows the
    // shared series, moves held points and draws them.
    OnionTrackingManager* GetOnionTrackingManager() const { return m_onionTrackingManager.get(); }

    // --- Geometry buffers ------------------------------------------------------------------

    // The buffer the managers draw into this frame; null without a core.
    GeometryRenderer* GetGrFront() const { return m_grFront.get(); }
    // The buffer the neuron-trace build fills.
    GeometryRenderer* GetGrBack() const { return m_grBack.get(); }
    GeometryRenderer* GetGeometryRendererA() const { return m_geometryRendererA.get(); }
    GeometryRenderer* GetGeometryRendererB() const { return m_geometryRendererB.get(); }
    // Whether the last queued neuron-trace build has finished (true before the first).
    bool IsGeometryReady() const { return m_geometryReady && m_geometryReady->load(std::memory_order_acquire); }
    // Whether a neuron-trace build is running on the pool at this moment.
    bool IsGeometryBuildRunning() const;

protected:
    // A project without a core (the forms of the tests).
    BaseProject() : BaseProject(nullptr, false) {}

    // Cancels a neuron-trace build that has not started and waits for one that is running. The
    // destructor calls it; a subclass whose destructor takes apart what a build might read
    // calls it first.
    void StopGeometryBuilds();

    // Where the frustum's lines go (corners as GetFrustumWorldCorners gives them): the core's
    // geometry renderer; without one the first call logs that the frustum is not drawn.
    virtual void DrawFrustumLines(const std::array<glm::vec3, 8>& corners, const glm::ivec4& color);
    // The renderer the bounding box is drawn into: the front geometry buffer (null without a
    // core).
    virtual GeometryRenderer* GetBoundingBoxRenderer() { return m_grFront.get(); }

    ITransformation* m_transformation = nullptr;
    bool m_boundingBoxEnabled = false;
    bool m_boundingBoxFading = false;
    bool m_hasDefaultPlacement = false;
    bool m_isTransformationDirty = false;
    int32_t m_fadeTimeMs = 0;
    Core* m_core = nullptr;
    glm::vec3 m_defaultPosition{0.0f};
    glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_defaultScale{1.0f};
    bool m_frustumShown = false;
    glm::vec3 m_frustumPosition{0.0f};
    glm::mat4 m_frustumOrientation{1.0f};
    std::array<glm::vec3, 8> m_frustumCorners{};
    glm::mat4 m_frustumUnprojection{1.0f};
    std::string m_projectName;
    bool m_isAttached = false;
    bool m_moveMeshOnly = false;
    glm::ivec4 m_boundingBoxColor = kBoundingBoxColor;
    std::unique_ptr<RayCaster> m_rayCaster;
    std::shared_ptr<DVIDGrabber> m_dvidGrabber;
    std::shared_ptr<CutPlaneManager> m_cutPlaneManager;

    // The project's own voice commands (command kind 5, the second word): "annotation" flips the
    // display of the neuron traces, of the count and of the point traces; "room" is the
    // presentation room's (which shows or hides itself with that subsystem). The subclass's
    // handler of voice commands runs this first.
    void OnProjectVoiceCommand(const VoiceCmd::VoiceCommandEvent& event);
    static constexpr int kProjectVoiceCommand = 5;

private:
    struct GeometryBuilds;
    // Rebuilds the project's rule ("annotation" or "room") and hands its pattern to the core's
    // voice-command manager.
    void UpdateProjectVCmdGrammarRule() const;
    // Step 3 of Update: swap and queue a build, or clear the front buffer.
    void UpdateGeometryBuffers(float dt);

    std::shared_ptr<SWCManager> m_swcManager;
    std::shared_ptr<CountingPointManager> m_countingPointManager;
    std::shared_ptr<CountProofreader> m_countProofreader;
    std::shared_ptr<DecoratorToolManager> m_decoratorToolManager;
    std::shared_ptr<MeshReviewPointManager> m_meshReviewPointManager;
    std::shared_ptr<MeshManager> m_meshManager;
    std::shared_ptr<ROIManager> m_roiManager;
    std::shared_ptr<HeadSlabManager> m_slabManager;
    std::shared_ptr<LabelManager> m_labelManager;
    std::shared_ptr<MeasuringToolManager> m_measuringToolManager;
    std::shared_ptr<PointTraceManager> m_pointTraceManager;
    std::shared_ptr<OnionTrackingManager> m_onionTrackingManager;
    std::shared_ptr<GeometryRenderer> m_geometryRendererA;
    std::shared_ptr<GeometryRenderer> m_geometryRendererB;
    std::shared_ptr<GeometryRenderer> m_grBack;
    std::shared_ptr<GeometryRenderer> m_grFront;
    // Set (release) by the build when the back buffer is complete; read (acquire) here.
    std::shared_ptr<std::atomic<bool>> m_geometryReady;
    // Opacity factor of the neuron traces; its square goes to both buffers at every swap.
    float m_swcAlpha = 1.0f;
    std::shared_ptr<GeometryBuilds> m_builds;
    // The project's voice rule, registered under rule set 2 (the grammar holds it weakly).
    std::shared_ptr<VoiceCmd::GrammarRule> m_vcmdRule;
};
