#include "foundation/voxels/marchingcubes/meshingregion.h"

#include <algorithm>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/uniforms.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
// Texture units of BuildMeshingMask: the mask volume, the block, and the block when its voxels
// are 32-bit integers (sampled through an unsigned sampler).
constexpr int kMaskUnit = 6;
constexpr int kVoxelUnit = 7;
constexpr int kIntegerVoxelUnit = 8;
} // namespace

NormalisedBox GetChildBox(const NormalisedBox& box, int k)
{
    if (k < 0 || k > 7)
    {
        VXASSERT_AT("foundation/voxels/marchingcubes/marchingcubes", 1238, false, "Child %d of a node does not exist", k);
        return box;
    }
    const glm::vec3 mid = (box.min + box.max) / 2.0f;
    NormalisedBox child = box;
    for (int a = 0; a < 3; ++a)
    {
        if ((k >> a) & 1)
            child.min[a] = mid[a];
        else
            child.max[a] = mid[a];
    }
    return child;
}

ContainingNode FindContainingNode(const NormalisedBox& roi, int levelLimit)
{
    ContainingNode result;
    while (result.level < levelLimit)
    {
        bool found = false;
        for (int k = 0; k < 8 && !found; ++k)
        {
            const NormalisedBox child = GetChildBox(result.box, k);
            if (glm::all(glm::lessThanEqual(child.min, roi.min)) && glm::all(glm::lessThanEqual(roi.max, child.max)))
            {
                result.box = child;
                result.node = 8 * result.node + 1 + k;
                result.level += 1;
                found = true;
            }
        }
        if (!found)
            break;
    }
    return result;
}

int GetNeighbourNode(int node, int direction)
{
    static const int kBits[7] = {1, 2, 4, 3, 5, 6, 7};
    if (node <= 0 || direction < 0 || direction > 6)
        return -1;
    int bits = kBits[direction];
    // Walks up while an axis carries over, then down again: the digits of the path.
    const int slot = (node - 1) % 8;
    const int parent = (node - 1) / 8;
    if ((slot & bits) == 0)
        return 8 * parent + 1 + (slot ^ bits);
    const int carried = slot & bits;
    int parentDirection = -1;
    for (int d = 0; d < 7; ++d)
        if (kBits[d] == carried)
            parentDirection = d;
    const int parentNeighbour = GetNeighbourNode(parent, parentDirection);
    if (parentNeighbour < 0)
        return -1;
    return 8 * parentNeighbour + 1 + (slot ^ bits);
}

int NeighbourPX(int node)
{
    return GetNeighbourNode(node, 0);
}
int NeighbourPY(int node)
{
    return GetNeighbourNode(node, 1);
}
int NeighbourPZ(int node)
{
    return GetNeighbourNode(node, 2);
}
int NeighbourPXPY(int node)
{
    return GetNeighbourNode(node, 3);
}
int NeighbourPXPZ(int node)
{
    return GetNeighbourNode(node, 4);
}
int NeighbourPYPZ(int node)
{
    return GetNeighbourNode(node, 5);
}
int NeighbourPXPYPZ(int node)
{
    return GetNeighbourNode(node, 6);
}

SeamRegion GetSeamRegion(const glm::ivec3& b, int direction)
{
    switch (direction)
    {
    case 0: return {{1, b.y, b.z}, {b.x, 0, 0}};
    case 1: return {{b.x, 1, b.z}, {0, b.y, 0}};
    case 2: return {{b.x, b.y, 1}, {0, 0, b.z}};
    case 3: return {{1, 1, b.z}, {b.x, b.y, 0}};
    case 4: return {{1, b.y, 1}, {b.x, 0, b.z}};
    case 5: return {{b.x, 1, 1}, {0, b.y, b.z}};
    case 6: return {{1, 1, 1}, {b.x, b.y, b.z}};
    default: return {};
    }
}

NormalisedBox GetBlockRoi(const NormalisedBox& roi, const NormalisedBox& block, float nodeSize, WatertightFlags& flags)
{
    flags.fill(false);
    if (ConfigManager::GetBoolVariable("watertight"))
        for (int i = 0; i < 3; ++i)
        {
            flags[size_t(i)] = block.min[i] <= roi.min[i] && roi.min[i] <= block.max[i];
            flags[size_t(i) + 3] = block.min[i] <= roi.max[i] && roi.max[i] <= block.max[i];
        }
    const float inverse = 1.0f / nodeSize;
    NormalisedBox relative;
    relative.min = glm::clamp((roi.min - block.min) * inverse, glm::vec3(0.0f), glm::vec3(1.0f));
    relative.max = glm::clamp((roi.max - block.min) * inverse, glm::vec3(0.0f), glm::vec3(1.0f));
    return relative;
}

bool BuildMeshingMask(Raster& raster, SB::Shader* shader, VolumeTexture* maskTexture, const glm::ivec3& rangeMin,
                      const glm::ivec3& rangeMax, const NormalisedBox& roiBox, const NormalisedBox& blockRoi,
                      int channel, int bytesPerChannel, bool splitByLabel, bool segmentationOnly)
{
    if (!raster.Valid() || !shader || !shader->IsUsable() || bytesPerChannel <= 0)
    {
        Print(PRINT_ERROR, "Meshing mask not built: %s", !shader || !shader->IsUsable() ? "the mask program is missing"
                                                                                        : "the block raster is empty");
        return false;
    }
    const int channelCount = int(raster.GetBytesPerVoxel()) / bytesPerChannel;
    const glm::ivec3 size = raster.GetSize();
    const glm::mat4 roiITransform = glm::inverse(glm::translate(glm::mat4(1.0f), roiBox.min) *
                                                 glm::scale(glm::mat4(1.0f), roiBox.max - roiBox.min));
    if (maskTexture)
        maskTexture->Bind(kMaskUnit);

    // The output: 16-bit labels, or the raster's bytes as an 8-bit volume (x in bytes).
    VolumeTexture output;
    const bool uploaded = splitByLabel ? output.Upload(Raster::ConstructEmpty(Raster::R16, size))
                                       : output.UploadBytes(raster.Crop(glm::ivec3(0), size));
    VolumeTexture input;
    if (!uploaded || !input.Upload(raster.Crop(glm::ivec3(0), size)))
    {
        if (maskTexture)
            maskTexture->Unbind();
        Print(PRINT_ERROR, "Meshing mask not built: the block of %d x %d x %d voxels did not upload", size.x, size.y,
              size.z);
        return false;
    }
    if (splitByLabel)
        glBindImageTexture(2, output.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
    else
        glBindImageTexture(1, output.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    const bool integer = input.IsInteger();
    input.Bind(integer ? kIntegerVoxelUnit : kVoxelUnit);

    SB::UseProgram(shader->GetProgramID());
    const VolumeUniforms u(*shader);
    u.Mat4("u_roiITransform", roiITransform);
    u.IVec3("u_rasterSize", size);
    u.Int("u_channelCount", channelCount);
    u.Vec3("u_bbMin", blockRoi.min);
    u.Vec3("u_bbMax", blockRoi.max);
    u.IVec3("u_rangeMin", rangeMin);
    u.IVec3("u_rangeMax", rangeMax);
    u.Int("u_colormap", 5);
    u.Int("u_mask", kMaskUnit);
    u.Int("u_voxels", kVoxelUnit);
    u.Int("u_voxelsInteger", kIntegerVoxelUnit);
    u.Int("u_integerVoxels", integer ? 1 : 0);
    u.Float("u_positiveMask", ConfigManager::GetBoolVariable("positiveMask") ? 1.0f : 0.0f);
    u.Int("u_channel", channel);
    u.Int("u_bpChn", bytesPerChannel);
    u.Int("u_splitByID", splitByLabel ? 1 : 0);
    u.Int("u_cullOnly", segmentationOnly ? 1 : 0);
    glDispatchCompute(GLuint((size.x + 3) / 4), GLuint((size.y + 3) / 4), GLuint((size.z + 3) / 4));
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    if (maskTexture)
        maskTexture->Unbind();
    input.Unbind();
    glActiveTexture(GL_TEXTURE0);
    glBindImageTexture(splitByLabel ? 2 : 1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, splitByLabel ? GL_R16 : GL_R8);

    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (splitByLabel)
    {
        // Labels replace the voxels: an R16 raster is read in place; any other (half floats
        // included) becomes an R16 raster of the same size, so that no label is cut to fit.
        if (raster.GetDataType() != Raster::R16)
            raster = Raster::ConstructEmpty(Raster::R16, size);
        glGetTextureImage(output.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT, GLsizei(raster.GetDataSize()),
                          raster.GetData());
    }
    else
    {
        // The byte view has rows of size.x x bytes per voxel, padded like the raster's.
        glGetTextureImage(output.GetTextureID(), 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(raster.GetDataSize()),
                          raster.GetData());
    }
    return glGetError() == GL_NO_ERROR;
}
