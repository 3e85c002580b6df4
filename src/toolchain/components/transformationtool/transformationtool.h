// TransformationTool: the logic of the transformation tool, with which a user takes hold of the
// open projects and moves, turns and (with both hands) scales them, either as whole volumes or,
// with a project's surfaces-only flag on, only its surface meshes (the mesh set, or the selected
// surface alone), and aligns two things by pairs of points.
//
// Projects: the bound project (Core::GetProject) and the attached one (Core::GetAttachedProject,
// may be absent). A grab (grip, or trigger while no point-set mode is on) chooses its target(s):
// for two volumes, the one whose box holds the pointer tip, else both (always both with the
// project lock on); for surfaces, the surface under the tip. While held, the target keeps the pose
// it had relative to the controller at the grab: result = pose now x inverse(pose at grab) x
// target at grab, each frame from the fixed starts, never accumulated. Volumes are placed in
// their user coordinate frame (ITransformation::SetLocalTransform), surfaces in the project's
// voxel space (MeshSet::SetTransform, or the selected surface's own transform, which is saved
// and sent to the other users).
//
// Both hands: when the other hand also holds the tool and both hold the same target, the target
// follows the hands' midpoint, turns with the line between them by the full shortest arc and
// scales with their distance (kept when the hands started closer than kMinTwoHandDistance). One
// hand on each project moves each with its own hand. Letting go with one hand re-takes the
// starts from the current matrices and rebases the other hand, which continues without a jump.
//
// Point sets: in mode 1 the current project's surfaces are registered to its volume, in mode 2
// the attached project to the bound one; the trigger places the first and then the second point
// of a pair 0.07 in front of the controller; the confirm fits a similarity transform
// (FitSimilarityTransform) to more than four entries and applies it. Every frame of a mode the
// pairs are drawn into the projects' front renderers (voxel space): numbered labels and spheres,
// with their sizes given in scene units and converted to each project's voxel units, and a
// cross in the scene on the point under the hand, which follows the hand while the trigger is
// held. The owner tool's mode flag is on while a mode is.
//
// Shared state: the starts, the grabbed flags, the project lock, the two-handed start data and
// the point-pair list are one copy for all instances (both hands and the remote users' drawing
// tools); they are cleared when the first live instance is built, not by every instance.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/components/transformationtool/similarityfit.h"
#include "toolchain/toolcomponent.h"

class BaseProject;
class ITransformation;
class MeshSet;
class SurfaceMesh;
class VoxelProject;
namespace SB
{
class Texture;
}

class TransformationTool : public ToolComponent
{
public:
    // Grab states: what this hand holds.
    enum GrabState : int
    {
        GrabNone = 0,
        GrabBound = 1,
        GrabAttached = 2,
        GrabBoth = 3
    };
    // A haptic step every kPulseDistance of hand travel while holding, of kStepPulse ms.
    static constexpr float kPulseDistance = 0.05f;
    static constexpr float kStepPulse = 0.5f;
    // The pulse of a refused confirm.
    static constexpr float kRefusePulse = 2.0f;
    // Points are placed this far in front of the controller along its pointing axis.
    static constexpr float kPlacementDistance = 0.07f;
    // A surface is touched within this radius of the tip.
    static constexpr float kTouchRadius = 0.05f;
    // Below this starting distance of the hands a two-handed grab does not scale.
    static constexpr float kMinTwoHandDistance = 1e-6f;
    // Points are placed while the list holds fewer entries; a confirm needs more than kMinEntries.
    static constexpr size_t kMaxEntries = 100;
    static constexpr size_t kMinEntries = 4;
    // A point within this distance (scene units) of the placement point is hovered.
    static constexpr float kHoverDistance = 0.015f;
    // Point-set colours: first points, second points, and the dashed boxes of mode 2 (the bound
    // box fades to alpha kFadedBoxAlpha while the attached project is the current one).
    static constexpr glm::ivec4 kFirstPointColour{255, 0, 0, 255};
    static constexpr glm::ivec4 kSecondPointColour{0, 0, 255, 255};
    static constexpr glm::ivec4 kAttachedBoxColour{127, 0, 0, 255};
    static constexpr glm::ivec4 kBoundBoxColour{0, 0, 127, 255};
    static constexpr int kFadedBoxAlpha = 25;
    // Pair labels: pixel size, the texel that sits on the label's point, and how far above its
    // point (scene units, along the scene's z) a label sits.
    static constexpr glm::ivec2 kLabelPixels{15, 13};
    static constexpr glm::ivec2 kLabelAnchor{7, 6};
    static constexpr float kLabelLift = 0.015f;
    static constexpr glm::ivec4 kGrabbedBoxColour{222, 180, 87, 255};
    static constexpr glm::ivec4 kIdleBoxColour{76, 157, 189, 100};

    explicit TransformationTool(Tool* owner);
    ~TransformationTool() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Loads the icons and sets the radial entries: 0 teleport, 1 pointer, 2 reset surfaces,
    // 3 surfaces only, 4 cancel.
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // --- Radial entries, pointer and gizmo -----------------------------------------------------
    // Entry 0 shows the teleport icon and "Teleport" while "enableTeleport" is on, else nothing.
    void RefreshTeleportEntry();
    void TogglePointer();
    bool GetPointerOn() const { return m_pointerOn; }
    // Each project with surfaces toggles its own surfaces-only flag (one without stays off); the
    // entry follows the bound project, and both hands let go of what they held.
    void ToggleSurfacesOnly();
    // Every surface of both projects back to where it was made (identity transforms), saved and
    // sent to the other users.
    void ResetSurfaces();
    // The wrist menu's selection (decimal text): ends a grab; 0 or 1 offers surfaces only, 2
    // hides the entry. Other text is ignored with a log line.
    void ApplyWristSelection(const std::string& value);
    // Three double-headed arrows 0.07 in front of the controller; slot -1 for the local user,
    // else the other user's slot, whose colour comes from the shared world state.
    void DrawGizmo(int userSlot);
    // The gizmo's colour and line width as DrawGizmo would draw them.
    glm::ivec3 GizmoColour(int userSlot) const;
    float GizmoWidth() const { return m_grabState != GrabNone ? 0.002f : 0.001f; }

    // --- Grabbing ----------------------------------------------------------------------------
    // The controller's pose in the bound and the attached project's frame become the grab
    // matrices (each only when that project exists).
    void ComputeGrabMatrices(const SB::VR::IControllerPtr& controller);
    // Both results of this frame; false without controller, bound project or grab.
    bool UpdateSingleHandGrab(const SB::VR::IControllerPtr& controller);
    // Whether the tip touches or lies inside a surface of the project's mesh set; on a touch that
    // project's mesh set becomes the target.
    bool PickSurfaces(bool attached, const SB::VR::IControllerPtr& controller);
    // The world point lies strictly inside the transformation's box (in voxel space).
    static bool IsInsideProjectBox(const glm::vec3& world, const ITransformation& transformation);
    void ApplyResultToSurfaces(bool attached);
    // The two hands' points 0.07 in front of each controller, in the frame of the chosen project
    // (first controller, second controller).
    std::pair<glm::vec3, glm::vec3> GetHandPoints(bool attached) const;

    int GetGrabState() const { return m_grabState; }
    const glm::mat4& GetBoundResult() const { return m_boundResult; }
    const glm::mat4& GetAttachedResult() const { return m_attachedResult; }
    static bool GetBoundGrabbed();
    static bool GetAttachedGrabbed();
    static void SetProjectLock(bool locked);
    static bool GetProjectLock();

    // --- Point sets --------------------------------------------------------------------------
    void ClearPointSet();
    bool IsWaitingForSecondPoint() const;
    bool HasEnoughPointPairs() const;
    void SetPointSetMode(int mode);
    int GetPointSetMode() const { return m_pointSetMode; }
    // Points cleared, mode 0 and entry 3 back to "Transform Surfaces Only".
    void Reset();
    // The shared list: first point, second point; the last entry is the one being filled.
    static const std::vector<PointPair>& GetPointPairs();
    // Places the next point at the controller's placement point (nothing when the list is full).
    void PlacePoint(const SB::VR::IControllerPtr& controller);
    // The fit of the complete pairs; mesh mode fits in the current project's voxel space, the
    // other mode in the world (first points of the attached project, second of the bound one).
    // No value when the points allow no fit.
    std::optional<glm::mat4> ComputeRegistration(bool meshMode) const;
    // Applies the registration of the mode; true when it did. A refused confirm (mode 0, too few
    // entries, points without spread, no attached project in mode 2) pulses this hand.
    bool ConfirmPointSet();
    // The point where points are placed: 0.07 in front of the controller, in the scene.
    glm::vec3 PlacementPoint(const SB::VR::IControllerPtr& controller) const;
    // One frame of the point pairs (mode 1: both points in the current project; mode 2: first
    // points in the attached project, second points in the bound one, each project's box
    // dashed): every placed point a sphere with its pair's number " n " above it, except the
    // first point within kHoverDistance of the placement point, which shows a cross and, while
    // the trigger is held, moves to the placement point. Nothing in mode 0 or without the
    // mode's projects.
    void DrawPointSet();

private:
    struct Target;
    Target Describe(bool attached) const;
    glm::mat4 TargetMatrix(const Target& target) const;
    glm::mat4 PoseInFrame(const Target& target, const SB::VR::IControllerPtr& controller) const;
    glm::vec3 ScenePosition(SB::VR::IController& controller) const;
    glm::vec3 PointInFrame(const Target& target, const glm::vec3& world) const;
    void TakeStart(bool attached);
    // The target rules of a grab start (press) or of a release (re-taking the starts for the
    // other hand).
    void ChooseTargets(const SB::VR::IControllerPtr& controller, bool release, const SB::VR::IControllerPtr& other);
    void StoreTwoHandStart();
    TransformationTool* OtherHandTool(const SB::VR::IControllerPtr& controller, SB::VR::IControllerPtr* other) const;
    void RebaseOther(TransformationTool* other, int before);
    bool TwoHandStep(TransformationTool& other, const SB::VR::IControllerPtr& controller,
                     const SB::VR::IControllerPtr& otherController);
    void ApplyVolume(bool attached, const glm::mat4& local);
    void ApplySelectedSurface(bool attached, const glm::mat4& result);
    void ApplySingleHand();
    void UpdateBoundingBoxes();
    void MarkDirty(BaseProject* project) const;
    void Pulse(const SB::VR::IControllerPtr& controller, float milliseconds) const;
    static bool TriggerPressed(const SB::VR::IControllerPtr& controller);

    int m_grabState = GrabNone;
    glm::mat4 m_boundGrab{1.0f};
    glm::mat4 m_attachedGrab{1.0f};
    glm::vec3 m_lastPulsePoint{0.0f};
    glm::mat4 m_boundResult{1.0f};
    glm::mat4 m_attachedResult{1.0f};
    int m_pointSetMode = 0;
    // The button that started the grab.
    unsigned m_grabButton = 0;
    // The press took the attached project's mesh set alone while both projects move surfaces
    // only (nothing selected): the two-hand start data are then taken in the attached project's
    // frame, where the two-hand step of that grab measures the hands.
    bool m_tookAttachedSetAlone = false;
    bool m_pointerOn = false;
    std::shared_ptr<SB::Texture> m_blankIcon, m_teleportIcon, m_resetIcon, m_pointerIcon, m_surfacesOnIcon,
        m_surfacesOffIcon;
};
