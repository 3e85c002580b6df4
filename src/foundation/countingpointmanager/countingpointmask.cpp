// CountingPointManager: the counting points burnt into the region-of-interest mask on the GPU.
#include "foundation/countingpointmanager/countingpointmanager.h"

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "logging.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// Points per grid axis before the next axis takes the rest.
constexpr uint64_t kGridAxis = 512;
// The image unit of the mask and the storage binding of the positions, as "Inject.cs" declares.
constexpr GLuint kMaskImageUnit = 2;
constexpr GLuint kPositionsBinding = 3;
} // namespace

// The grid starts at 512 on each axis and the loop overwrites the axis where the remaining count
// runs out. For 1000 points axis 0 keeps 512, the rest becomes (1000 + 511) / 512 = 2, and the
// result is (512, 2, 1). That is 1024 cells for 1000 points, so the exact count is passed to the
// program separately.
glm::ivec3 CountingPointManager::MaskWorkGrid(uint64_t n)
{
    glm::ivec3 grid(static_cast<int>(kGridAxis));
    uint64_t left = n;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (left <= kGridAxis)
        {
            grid[axis] = static_cast<int>(left);
            for (int later = axis + 1; later < 3; ++later)
                grid[later] = 1;
            break;
        }
        // The grid holds 512 x 512 x 512 points at most; one storage buffer holds far fewer
        // (CreateMaskRasterWithPoints refuses more than fit).
        left = (left + kGridAxis - 1) / kGridAxis;
    }
    return grid;
}

glm::uvec3 CountingPointManager::MaskWorkGroups(glm::ivec3 grid)
{
    // Negative axes count as 0, and an axis of 0 gives 0 groups, which dispatches nothing. The
    // grid (512, 2, 1) gives (515 / 4, 5 / 4, 4 / 4) = (128, 1, 1).
    const glm::ivec3 groups = (glm::max(grid, glm::ivec3(0)) + 3) / 4;
    return glm::uvec3(groups);
}

glm::mat4 CountingPointManager::MaskRegionMatrix(glm::vec3 min, glm::vec3 max, glm::ivec3 blockSize)
{
    // Each axis of blockSize must be above zero, which CreateMaskRasterWithPoints checks first.
    // With min 1, max 3 and 4 voxels on an axis the scale is 0.5, so voxel coordinate 4 lands on 1
    // + 4 * 0.5 = 3.
    const glm::vec3 scale = (max - min) / glm::vec3(blockSize);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(scale.x, 0.0f, 0.0f, 0.0f);
    m[1] = glm::vec4(0.0f, scale.y, 0.0f, 0.0f);
    m[2] = glm::vec4(0.0f, 0.0f, scale.z, 0.0f);
    // GLM indexes a matrix by column, so the translation is the fourth column.
    m[3] = glm::vec4(min, 1.0f);
    return m;
}

void CountingPointManager::CreateMaskRasterWithPoints(VoxelProject* project)
{
    if (!project || !SB::GLFunctionsLoaded())
    {
        Print(PRINT_ERROR, "Counting point mask not made: %s", project ? "no GL context" : "no project");
        return;
    }
    ROIManager* roi = project->GetROIManager();
    const glm::ivec3 blockSize = project->GetProjectFile().GetBlockSize();
    if (!roi || glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))))
    {
        Print(PRINT_ERROR, "Counting point mask not made: the project has %s",
              roi ? "no block size (no file open)" : "no region-of-interest manager");
        return;
    }
    const glm::vec3 min = roi->GetMin();
    const glm::vec3 max = roi->GetMax();

    std::vector<glm::vec3> positions;
    // A point on a face of the box is left out. A point can pass only when max exceeds min on all
    // three axes, so with n > 0 the region matrix has no zero scale and can be inverted below.
    for (const ColorPoint& point : m_points)
        if (glm::all(glm::greaterThan(point.position, min)) && glm::all(glm::lessThan(point.position, max)))
            positions.push_back(point.position);
    const uint64_t n = positions.size();
    const uint64_t bytes = n * sizeof(glm::vec3);
    // The size is tested before the mask is reset, so too many points leave the existing mask as
    // it was.
    if (n > 0 && !StorageBuffer::Fits(bytes))
    {
        Print(PRINT_ERROR, "Counting point mask not made: %llu points do not fit one storage buffer",
              static_cast<unsigned long long>(n));
        return;
    }

    // The program is checked before the mask is replaced: a missing program leaves the mask.
    SB::Shader* program = SB::ShaderManager::Instance()->GetComputeShader("Inject.cs");
    if (!program || !program->IsUsable())
    {
        Print(PRINT_ERROR, "Counting point mask not made: the compute program \"Inject.cs\" is not available");
        return;
    }

    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    if (!renderer)
    {
        Print(PRINT_ERROR, "Counting point mask not made: the project has no volume renderer");
        return;
    }
    renderer->ResetMask(false);
    // The id is read after the reset, because an id taken earlier could name the texture of the
    // previous mask.
    const GLuint texture = renderer->GetMaskTexture().GetTextureID();
    if (texture == 0)
    {
        Print(PRINT_ERROR, "Counting point mask not made: the renderer has no mask volume");
        return;
    }

    if (n > 0)
    {
        // GL_TRUE binds all slices of the volume, so a single dispatch can write at any depth.
        glBindImageTexture(kMaskImageUnit, texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        SB::UseProgram(program->GetProgramID());

        StorageBuffer buffer;
        buffer.Generate();
        if (buffer.Allocate(bytes, positions.data(), GL_DYNAMIC_READ))
        {
            buffer.BindBase(kPositionsBinding);
            // The matrix leads from mask voxels to physical space. The positions need the opposite
            // direction, so the inverse is uploaded.
            const glm::mat4 inverse = glm::inverse(MaskRegionMatrix(min, max, blockSize));
            if (const GLint location = program->GetUniform("u_pointCount").location; location >= 0)
                glUniform1i(location, static_cast<GLint>(n));
            if (const GLint location = program->GetUniform("u_iTransform").location; location >= 0)
                glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(inverse));
            const glm::uvec3 groups = MaskWorkGroups(MaskWorkGrid(n));
            glDispatchCompute(groups.x, groups.y, groups.z);
            // Image writes of a shader are not ordered with later commands by themselves. The
            // barrier makes them visible to following image accesses and to texture updates and
            // read-backs.
            glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
            StorageBuffer::UnbindTarget();
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kPositionsBinding, 0);
        }
        // The positions are consumed by the dispatch: the buffer goes with this scope.
        buffer.Release();
        glBindImageTexture(kMaskImageUnit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R16);
    }

    // The mask is put in use and stored last, after the points have been burnt in.
    renderer->SetMaskActive(true);
    roi->SaveRoiMask(false);
}
