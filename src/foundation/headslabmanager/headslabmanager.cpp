/*
 * Turns the eye pose into two facing clip planes: Update gathers the pose, the width for the
 * current hand and the project's matrices, ComputeSlab does arithmetic that touches no member, and
 * the project receives the result.
 */
#include "foundation/headslabmanager/headslabmanager.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbvrworldtransform.h"

void HeadSlabManager::ComputeSlab(const glm::vec3& eye, const glm::vec3& forward, float width,
                                  const glm::mat4& worldToVoxel, const glm::mat4& worldToModel,
                                  const glm::vec3& voxelScale, glm::vec4& planeA, glm::vec4& planeB)
{
    const glm::vec3 p = eye + 0.4f * forward;
    const glm::vec3 q = p + width * forward;
    // The zero w keeps the matrix's translation out of a direction.
    const glm::vec3 n = glm::normalize(glm::vec3(worldToModel * glm::vec4(forward, 0.0f)) * voxelScale);
    const glm::vec3 pv = glm::vec3(worldToVoxel * glm::vec4(p, 1.0f));
    const glm::vec3 qv = glm::vec3(worldToVoxel * glm::vec4(q, 1.0f));
    // Along n, plane A's value grows from pv and plane B's falls to zero at qv. With n = (0, 0,
    // 1), pv.z = 10 and qv.z = 14, A is (0, 0, 1, -10) and B is (0, 0, -1, 14), so a point at z =
    // 12 gives 2 in both.
    planeA = glm::vec4(n, -glm::dot(n, pv));
    planeB = glm::vec4(-n, glm::dot(n, qv));
}

void HeadSlabManager::Update(SB::VRWorldTransform* view, BaseProject* project)
{
    if (!m_enabled || !view || !project || !project->GetTransformation())
        return;
    const glm::mat4 eyeMatrix = view->GetWorldEyeMatrix();
    const glm::vec3 forward = -glm::vec3(eyeMatrix[2]);
    const glm::vec3 eye = view->GetWorldEyePosition();
    const float width = ConfigManager::GetFloatVariable(m_rightHand ? "slabWidthR" : "slabWidthL");
    const ITransformation* t = project->GetTransformation();
    glm::vec4 a, b;
    ComputeSlab(eye, forward, width, t->GetInverseCorrectedTransform(), t->GetInverseTransform(), t->GetVoxelScale(),
                a, b);
    project->SetSlab(a, b, true);
}
