// HeadSlabManager: a thin cutting slab of the volume that follows the viewer's head. While it is
// enabled, every frame places two clipping planes perpendicular to the viewing direction, the
// first 0.4 world units in front of the eye and the second one slab width further (the setting
// "slabWidthR" when the right hand's width applies, else "slabWidthL"), and hands them to the
// project's slab cut (BaseProject::SetSlab). Each project owns one, made disabled with the
// project; the slab tool switches it and chooses the hand; the voxel project's update calls
// Update. Disabling only stops the recomputation. Threads: the frame-loop thread.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class VRWorldTransform;
}
class BaseProject;

class HeadSlabManager
{
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool GetRightHand() const { return m_rightHand; }
    void SetRightHand(bool rightHand) { m_rightHand = rightHand; }

    // Nothing while disabled (or without a view, a project or its placement). Otherwise, with f
    // the viewing direction (minus column 2 of the world eye matrix) and e the eye position in
    // the world: p = e + 0.4 f and q = p + width f are mapped into the volume's voxel space; the
    // normal n is f turned by the inverse placement, scaled per axis by the voxel scale and
    // normalised; the project's slab becomes plane A (n, -n.p) and plane B (-n, n.q), which face
    // each other across the slab.
    void Update(SB::VRWorldTransform* view, BaseProject* project);

    // The two planes Update computes, for a viewer at eye looking along forward (both in world
    // space), with the project's placement matrices.
    static void ComputeSlab(const glm::vec3& eye, const glm::vec3& forward, float width,
                            const glm::mat4& worldToVoxel, const glm::mat4& worldToModel,
                            const glm::vec3& voxelScale, glm::vec4& planeA, glm::vec4& planeB);

private:
    bool m_enabled = false;
    // The slab tool sets it whenever it enables the slab; before that the left hand's width
    // applies.
    bool m_rightHand = false;
};
