// CutPlane: the logic of the cut plane tool. While the trigger is held the tool cuts the current
// project's volume with a plane that follows the controller (the controller's up axis, negated,
// is the cut normal), or with a slab: two planes facing each other a set width apart that keep a
// thin slice. The project keeps ten plane slots and a current one; the radial menu selects the
// next slot, shows or hides the raw data patch beside the controller, resets all cuts and
// switches between plane and slab. Cuts can be snapped to the data axes; the outline of each cut
// on the data box is drawn every frame. Every cut also goes to the attached project when one is
// bound, to the other users of a session and into the key frame at the current time.
//
// Planes are vec4 (a, b, c, d) in the project's voxel coordinates: a x + b y + c z + d = 0; an
// all-zero plane is an empty slot.
//
// Settings per hand ("R" for the right hand, "L" for the left): "useSlabClipping", "showPatch",
// "slabWidth" (world units, 0.001 to 0.5 by the dial), "slicePatchSize"; shared: "snapToAxis",
// "showAllPlanes".
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class CutPlaneToolMenuHandler;
class ITransformation;
class VoxelProject;
namespace SB
{
class Texture;
}

// The unit vector along the axis of v's largest component (the first of equal ones; x for a zero
// vector), pointing the way that component does (negative for a zero component).
glm::vec3 SnapToAxis(const glm::vec3& v);
// The crossings of the plane with the twelve edges of the box m..M, edges along x, then y, then
// z; an edge counts for 0 < t <= 1 along it.
std::vector<glm::vec3> PlaneBoxIntersection(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M);
// The four box corners nearest the plane (equal distances keep the corners' fixed order).
std::vector<glm::vec3> NearestBoxFace(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M);
// dot(cross(a - c, b - c), n) < 0; true when that is not a number.
bool OrientationLess(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& n);
// The closed polygon outlining the plane on the box: the crossings (the nearest face when there
// are none and snap is on), without repeated neighbours, ordered around the first point. Nothing
// for an empty slot or a plane with a coefficient that is not finite.
std::vector<glm::vec3> PlaneOutline(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M, bool snap);
// The dashes of a closed polygon: pairs of end points, dash and gap each dash long, the last dash
// of an edge ending at its end point. Nothing for a dash that is not a positive number.
std::vector<std::pair<glm::vec3, glm::vec3>> OutlineDashes(const std::vector<glm::vec3>& polygon, float dash);

class CutPlane : public ToolComponent
{
public:
    static constexpr float kWidthStep = 0.001f;
    static constexpr float kMinWidth = 0.001f;
    static constexpr float kMaxWidth = 0.5f;
    static constexpr float kPulse = 2.0f;
    static constexpr int kSlots = 10;
    static constexpr int kDialDetents = 25;
    static constexpr float kOutlineDash = 0.05f;
    static constexpr float kOutlineVertexSize = 0.003f;

    // A cut carried into a project: a point and a unit normal in voxel coordinates.
    struct VoxelCut
    {
        glm::vec3 point{0.0f};
        glm::vec3 normal{0.0f};
    };

    explicit CutPlane(Tool* owner);
    ~CutPlane() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // The world point and direction carried into the transformation's voxel space.
    static VoxelCut CarryIntoProject(const ITransformation& transformation, const glm::vec3& position,
                                     const glm::vec3& direction, bool snap);
    // The slab width after one dial step from previous to current detent (25 wrapping detents): a
    // step up narrows, a step down widens, within the limits; stepped tells whether it was a step.
    static float StepSlabWidth(float width, int current, int previous, bool& stepped);

    void PlaceCutPlane();
    void PlaceSlab();
    void NextCutPlane();
    void TogglePatch();
    void ResetCuts();
    void ToggleSlabClipping();
    void ShowSlabClippingButton(bool slab);
    void DrawPlaneOutline(int slot);
    glm::mat4 GetPatchTransform() const;

    bool GetDragging() const { return m_dragging; }
    const glm::vec3& GetPosition() const { return m_position; }
    const glm::vec3& GetDirection() const { return m_direction; }
    void SetSnapToAxis(bool snap) { m_snapToAxis = snap; }
    bool GetSnapToAxis() const { return m_snapToAxis; }
    void SetShowAllPlanes(bool show) { m_showAllPlanes = show; }
    bool GetShowAllPlanes() const { return m_showAllPlanes; }
    // The hand's name of a per-hand setting: base + "R" or "L".
    std::string HandSetting(const char* base) const;
    // The patch's size factor s: "slicePatchSize" x scale / normalisation scale of the project
    // (0 when that is not a finite number).
    float PatchSize() const;
    // Takes position and direction from the controller (with the patch offset while it shows).
    void TakeControllerPose();
    // Sends the plane list to the other users of a session.
    void SendPlanes(const std::vector<glm::vec4>& planes) const;
    // Records the world-state key frame at the current key-frame time again (cuts are part of it).
    void RecaptureKeyFrame() const;

private:
    VoxelProject* Current() const;
    VoxelProject* Attached() const;
    // The tool's menu page handler (null before it is built or in a tool without one).
    CutPlaneToolMenuHandler* Menu() const;
    void Pulse() const;

    glm::vec3 m_position{0.0f};
    glm::vec3 m_direction{0.0f};
    bool m_dragging = false;
    bool m_showAllPlanes = false;
    bool m_snapToAxis = false;
    std::shared_ptr<SB::Texture> m_lockIcon, m_resetIcon, m_slabOnIcon, m_slabOffIcon, m_patchOnIcon, m_patchOffIcon;
};
