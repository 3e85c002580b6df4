// MeshReviewToolLogic: grades the surface meshes of the current project one at a time while its
// mesh set is in review mode, and paints coloured review points on the mesh under review.
//
// Radial menu: "Good" (grade 1) and "Bad" (grade 2) grade the mesh under review and move on,
// "Skip" moves on without a grade, "Undo" removes the last stroke of review points, "Cancel".
// Every move on tells the mesh-review menu (GUI action "meshReview_update" on channels 2 and 4)
// and marks the review for saving.
//
// Painting: while the trigger is held a point is added each time the cursor is more than
// 0.025 / (project scale) from the last point placed, where the cursor is the controller's
// pointer point or, in laser mode, where the controller's ray hits the mesh under review (no
// hit: nothing is added). Releasing the trigger closes the stroke (one undo step). Colour 7 is
// the eraser: it adds nothing, and the release removes the nearest point of the mesh under
// review when it lies within 0.02 (scene units) of the cursor.
//
// Points and cursor positions are kept in the mesh set's local space (the inverse of
// MeshSet::GetWorldTransform); the stroke spacing is compared there too, from the pointer point
// at the press on.
//
// Threads: the frame-loop thread only.
#pragma once

#include <array>
#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class MeshReviewToolScene;
class MeshSet;
class VoxelProject;
namespace SB
{
class Texture;
}

class MeshReviewToolLogic : public ToolComponent
{
public:
    static constexpr float kStrokeSpacing = 0.025f;
    static constexpr float kEraserReach = 0.02f;
    static constexpr int kEraser = 7;

    static int GetComponentTypeId();
    explicit MeshReviewToolLogic(Tool* owner) : ToolComponent(owner) {}

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    // True when the current project shows no surface mesh, has none waiting to be shown and no
    // mesh work pending; false without a project.
    bool IsUnavailable() override;
    // What IsUnavailable answers for a project (the mesh selector asks the same).
    static bool ShowsNoMeshes(VoxelProject* project);

    // The radial entries.
    void GradeGood() { Grade(1); }
    void GradeBad() { Grade(2); }
    void Skip() { Grade(0); }
    void Undo();

    void SetLaserMode(bool on) { m_laserMode = on; }
    bool GetLaserMode() const { return m_laserMode; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    // The laser's hit on the mesh under review, in mesh-set local space; (0, 0, 0) for none.
    glm::vec3 GetLaserHitPoint() const { return m_laserHit; }

private:
    // The current project when its mesh set is in review mode, else null.
    VoxelProject* ReviewProject() const;
    MeshReviewToolScene* ReviewScene() const;
    // grade 0 moves on without grading.
    void Grade(int grade);
    void ReleaseTrigger(VoxelProject* project);
    void DrawHint();
    // Laser mode: casts the ray, draws it and updates the hit point.
    void CastLaser(const MeshSet& set, int colour);
    // The cursor in the scene and in mesh-set local space (laser hit or pointer point).
    glm::vec3 CursorInScene(const MeshSet& set) const;
    glm::vec3 CursorLocal(const MeshSet& set) const;
    void DrawEraserCursor(VoxelProject* project, const MeshSet& set);
    void DrawColourCursor(const MeshSet& set, int colour);

    bool m_triggerHeld = false;
    bool m_laserMode = false;
    glm::vec3 m_lastPoint{0.0f};
    glm::vec3 m_laserHit{0.0f};
    // "checkMark.pvr", "x.pvr", "skip.pvr", "Transformation_ResetMesh.pvr".
    std::array<std::shared_ptr<SB::Texture>, 4> m_icons;
    std::shared_ptr<SB::Texture> m_hint;
};
