#include "foundation/voxels/imageprocessing/filters/ifilter.h"

#include <algorithm>
#include <string>

#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// The storage binding of the distance field's list of object work groups.
constexpr GLuint kObjectGroupsBinding = 3;

// The GLSL image format of a texture's internal format, or null where no image format matches
// (three-channel textures): the convolution then reads the block through its sampler.
const char* ImageFormatOf(GLenum internalFormat)
{
    switch (internalFormat)
    {
    case GL_R8: return "r8";
    case GL_R16: return "r16";
    case GL_RG8: return "rg8";
    case GL_RG16: return "rg16";
    case GL_RGBA8: return "rgba8";
    case GL_RGBA16: return "rgba16";
    case GL_R16F: return "r16f";
    case GL_RG16F: return "rg16f";
    case GL_RGBA16F: return "rgba16f";
    case GL_R32F: return "r32f";
    case GL_RG32F: return "rg32f";
    case GL_RGBA32F: return "rgba32f";
    default: return nullptr;
    }
}

// The texel component (0 to 3) that a texture swizzle entry shows; -1 for the constant 0.
int SwizzleComponent(GLint swizzle)
{
    switch (swizzle)
    {
    case GL_RED: return 0;
    case GL_GREEN: return 1;
    case GL_BLUE: return 2;
    case GL_ALPHA: return 3;
    default: return -1;
    }
}

// ceil4(n) work groups of 4 along an axis.
GLuint Groups(int n)
{
    return GLuint(std::max(0, (n + 3) / 4));
}

// The program of a compute shader file (with the defines, "NAME=value;..."), made current; null
// (logged) when it did not build.
SB::Shader* UseCompute(const char* file, const std::string& defines = std::string())
{
    SB::Shader* shader = SB::ShaderManager::Instance()->GetComputeShaderWithDefines(defines, file);
    if (!shader || !shader->IsUsable())
    {
        Print(PRINT_ERROR, "Image filter: the compute program \"%s\" is not available", file);
        return nullptr;
    }
    SB::UseProgram(shader->GetProgramID());
    return shader;
}

GLint Location(const SB::Shader& shader, const char* name)
{
    return shader.GetUniform(name).location;
}

void SetInt(const SB::Shader& shader, const char* name, int value)
{
    if (const GLint l = Location(shader, name); l >= 0)
        glUniform1i(l, value);
}

void SetFloat(const SB::Shader& shader, const char* name, float value)
{
    if (const GLint l = Location(shader, name); l >= 0)
        glUniform1f(l, value);
}

void SetIVec3(const SB::Shader& shader, const char* name, const glm::ivec3& value)
{
    if (const GLint l = Location(shader, name); l >= 0)
        glUniform3i(l, value.x, value.y, value.z);
}

void SetVec3(const SB::Shader& shader, const char* name, const glm::vec3& value)
{
    if (const GLint l = Location(shader, name); l >= 0)
        glUniform3f(l, value.x, value.y, value.z);
}

void Barrier()
{
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                    GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Reads level 0 of an 8-bit volume texture into an R8 raster of its size (rows padded to 4
// bytes, as rasters keep them).
bool ReadBack8(const VolumeTexture& texture, Raster& raster)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(raster.GetDataSize()),
                      raster.GetData());
    return glGetError() == GL_NO_ERROR;
}

bool Positive(const glm::ivec3& size)
{
    return size.x > 0 && size.y > 0 && size.z > 0;
}
} // namespace

void IFilter::RunAsync()
{
    VXASSERT(false, "No async implemented");
}

bool IFilter::IsAsyncDone()
{
    VXASSERT(false, "No asyc implemented");
    return false;
}

void IFilter::WaitAsync()
{
    VXASSERT(false, "No async implemented");
}

ConvolutionFilter::ConvolutionFilter(const glm::vec3& dimensions, const glm::vec3& voxelSize, float threshold)
    : IFilter(voxelSize, threshold), m_dimensions(dimensions)
{
}

void ConvolutionFilter::SetRegion(const glm::ivec3& origin, const glm::ivec3& size, const glm::vec3& levelFactor)
{
    m_origin = origin;
    m_resultSize = size;
    m_levelFactor = levelFactor;
}

void ConvolutionFilter::ClearIO()
{
    m_input = nullptr;
    m_output.reset();
}

glm::ivec3 ConvolutionFilter::KernelInTexels() const
{
    const glm::vec3 factor = glm::max(m_levelFactor, glm::vec3(1e-6f));
    return glm::max(glm::ivec3(glm::max(m_kernelSize, m_levelFactor) / factor), glm::ivec3(1));
}

std::shared_ptr<Raster> ConvolutionFilter::Run()
{
    if (!m_input || !m_output || !Positive(m_resultSize))
    {
        Print(PRINT_ERROR, "Convolution not run: it needs an input, an output and a region");
        return nullptr;
    }
    if (m_input->IsInteger())
    {
        Print(PRINT_ERROR, "Convolution not run: blocks of 32-bit integer voxels are not filtered");
        return nullptr;
    }
    auto result = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, m_resultSize));
    if (!result->Valid() || !m_output->Upload(*result))
        return nullptr;
    // Blocks of a format that an image can hold are read through image unit 2 as well.
    const GLenum blockFormat = m_input->GetTexture() ? m_input->GetTexture()->m_internalFormat : 0;
    const char* imageFormat = ImageFormatOf(blockFormat);
    SB::Shader* shader =
        UseCompute("Convolution.cs", imageFormat ? std::string("BLOCK_FORMAT=") + imageFormat : std::string());
    if (!shader)
        return nullptr;
    glBindImageTexture(1, m_output->GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    if (imageFormat)
    {
        glBindImageTexture(2, m_input->GetTextureID(), 0, GL_TRUE, 0, GL_READ_ONLY, blockFormat);
        const int channel = std::clamp(m_channel, 0, 3);
        SetInt(*shader, "u_blockComponent",
               SwizzleComponent(VolumeTexture::FormatsFor(m_input->GetDataType()).swizzle[channel]));
    }
    m_input->Bind(6);
    SetIVec3(*shader, "u_kernelSize", KernelInTexels());
    SetIVec3(*shader, "u_resultSize", m_resultSize);
    SetIVec3(*shader, "u_inputSize", m_input->GetSize());
    SetIVec3(*shader, "u_min", m_origin);
    SetInt(*shader, "u_channel", m_channel);
    SetFloat(*shader, "u_threshold", m_threshold);
    SetInt(*shader, "u_voxels", 6);
    glDispatchCompute(Groups(m_resultSize.x), Groups(m_resultSize.y), Groups(m_resultSize.z));
    Barrier();
    m_input->Unbind();
    glActiveTexture(GL_TEXTURE0);
    glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    if (imageFormat)
        glBindImageTexture(2, 0, 0, GL_TRUE, 0, GL_READ_ONLY, blockFormat);
    if (!ReadBack8(*m_output, *result))
    {
        Print(PRINT_ERROR, "Convolution: the result could not be read back");
        return nullptr;
    }
    return result;
}

DistanceFieldFilter::DistanceFieldFilter(const glm::vec3& voxelSize, float threshold) : IFilter(voxelSize, threshold)
{
}

void DistanceFieldFilter::ClearIO()
{
    m_volume.reset();
    m_raster.reset();
}

void DistanceFieldFilter::ReleaseVolumes()
{
    m_flooding[0] = VolumeTexture();
    m_flooding[1] = VolumeTexture();
}

std::vector<glm::ivec3> DistanceFieldFilter::FloodStrides(const glm::ivec3& size)
{
    std::vector<glm::ivec3> strides;
    glm::ivec3 step = size;
    if (step.x + step.y + step.z <= 3)
        return strides;
    do
    {
        step = (step + 1) / 2;
        strides.push_back(step);
    } while (step.x + step.y + step.z > 3);
    return strides;
}

std::shared_ptr<Raster> DistanceFieldFilter::Run()
{
    m_lastPassCount = 0;
    if (!m_volume || !m_raster || !m_raster->Valid() || m_raster->GetSize() != m_volume->GetSize() ||
        m_raster->GetDataType() != Raster::R8)
    {
        Print(PRINT_ERROR, "Distance field not run: it needs an 8-bit volume and a raster of its size");
        return nullptr;
    }
    const glm::ivec3 s = m_raster->GetSize();
    // Seeds keep each coordinate in 10 bits: at most 1024 texels per axis (a counting tile and
    // its margin).
    if (glm::any(glm::greaterThan(s, glm::ivec3(kMaxFieldTexels))))
    {
        Print(PRINT_ERROR, "Distance field not run: %d x %d x %d texels; at most %d per axis", s.x, s.y, s.z,
              kMaxFieldTexels);
        return nullptr;
    }
    // The flooding volumes: the pre-process writes every texel of both. They are kept for the
    // next run (the tiles of a count are mostly of one size, whose storage is then reused).
    VolumeTexture& a = m_flooding[0];
    VolumeTexture& b = m_flooding[1];
    if (!a.Allocate(Raster::RGBA8, s) || !b.Allocate(Raster::RGBA8, s))
        return nullptr;

    SB::Shader* process = UseCompute("ProcessDF.cs");
    SB::Shader* flood = process ? SB::ShaderManager::Instance()->GetComputeShader("DistanceField.cs") : nullptr;
    if (!process || !flood || !flood->IsUsable())
    {
        if (process)
            Print(PRINT_ERROR, "Image filter: the compute program \"DistanceField.cs\" is not available");
        return nullptr;
    }
    // Seeds: the background voxels, in both flooding volumes; the work groups that hold any
    // object voxel are listed (their count first), and only they are flooded and post-processed.
    const glm::ivec3 groups(Groups(s.x), Groups(s.y), Groups(s.z));
    const uint64_t groupCount = uint64_t(groups.x) * uint64_t(groups.y) * uint64_t(groups.z);
    // The count of listed groups, the list, one flag per group.
    StorageBuffer objectGroups;
    if (!objectGroups.Allocate((2 * groupCount + 1) * sizeof(uint32_t), nullptr, GL_DYNAMIC_COPY))
        return nullptr;
    objectGroups.BindBase(kObjectGroupsBinding);
    glBindImageTexture(1, m_volume->GetTextureID(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
    glBindImageTexture(2, a.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32UI);
    glBindImageTexture(3, b.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32UI);
    SetIVec3(*process, "u_resultSize", s);
    SetFloat(*process, "u_threshold", m_threshold);
    SetInt(*process, "u_preProcess", 1);
    SetVec3(*process, "u_voxelSize", m_voxelSize);
    SetInt(*process, "u_groups", int(groupCount));
    glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                    GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindImageTexture(3, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32UI);
    uint32_t listed = 0;
    if (!objectGroups.Read(0, sizeof(listed), &listed) || listed > groupCount)
    {
        Print(PRINT_ERROR, "Distance field: the list of object groups could not be read");
        StorageBuffer::UnbindTarget();
        return nullptr;
    }
    // The listed groups as a dispatch of at most 65535 groups along x.
    const GLuint listX = GLuint(std::min<uint32_t>(listed, 65535u));
    const GLuint listY = listX ? GLuint((listed + listX - 1) / listX) : 0;
    objectGroups.BindBase(kObjectGroupsBinding);

    // Jump flooding: each pass keeps per texel the nearest seed among its neighbours at
    // +-stride.
    SB::UseProgram(flood->GetProgramID());
    SetIVec3(*flood, "u_resultSize", s);
    SetVec3(*flood, "u_voxelSize", m_voxelSize);
    SetInt(*flood, "u_voxels", 6);
    SetInt(*flood, "u_groupCount", int(listed));
    VolumeTexture* source = &a;
    VolumeTexture* target = &b;
    for (const glm::ivec3& stride : FloodStrides(s))
    {
        source->Bind(6);
        glBindImageTexture(2, source->GetTextureID(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32UI);
        glBindImageTexture(1, target->GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32UI);
        SetIVec3(*flood, "u_neighborStride", stride);
        if (listed > 0)
            glDispatchCompute(listX, listY, 1);
        Barrier();
        source->Unbind();
        std::swap(source, target);
        ++m_lastPassCount;
    }
    glBindImageTexture(2, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32UI);
    glActiveTexture(GL_TEXTURE0);

    // Post-processing: the field's distances into the 8-bit volume (whose background voxels
    // already hold 0).
    SB::UseProgram(process->GetProgramID());
    glBindImageTexture(1, m_volume->GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    glBindImageTexture(2, source->GetTextureID(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32UI);
    SetInt(*process, "u_preProcess", 0);
    SetInt(*process, "u_groupCount", int(listed));
    if (listed > 0)
        glDispatchCompute(listX, listY, 1);
    Barrier();
    StorageBuffer::UnbindTarget();
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kObjectGroupsBinding, 0);
    glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
    glBindImageTexture(2, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32UI);
    if (!ReadBack8(*m_volume, *m_raster))
    {
        Print(PRINT_ERROR, "Distance field: the result could not be read back");
        return nullptr;
    }
    return m_raster;
}
