/*
 * Moves voxel rasters into OpenGL 3-D textures. Upload, UploadBytes and Allocate choose a format
 * row and a size and meet in UploadWith, which runs the checks, reuses or replaces the storage and
 * sets swizzle, filter and wrapping. Size and integer flag are recorded there once the checks have
 * passed, and the data type by the caller after success, so a refused call leaves them as they
 * were. Width, height, depth and internal format are also kept on the shared texture object, where
 * they tell UploadWith whether the existing storage fits.
 */
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"

#include "configsettings/configmanager.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

namespace
{

// Builds one entry of the format table. The channel count must be 1 to 4, because it picks the
// swizzle row as channels - 1 without a check.
VolumeTexture::Formats Row(GLenum internalFormat, GLenum pixelFormat, GLenum pixelType, int channels,
                           bool integer = false)
{
    VolumeTexture::Formats f;
    f.internalFormat = internalFormat;
    f.pixelFormat = pixelFormat;
    f.pixelType = pixelType;
    f.integer = integer;
    // Missing channels read as 0 (alpha too); one channel reads as grey.
    static const GLint kSwizzles[4][4] = {{GL_RED, GL_RED, GL_RED, GL_ZERO},
                                          {GL_RED, GL_GREEN, GL_ZERO, GL_ZERO},
                                          {GL_RED, GL_GREEN, GL_BLUE, GL_ZERO},
                                          {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
    for (int i = 0; i < 4; ++i)
        f.swizzle[i] = kSwizzles[channels - 1][i];
    return f;
}

// RAII for the unpack alignment: raster scan lines are padded to 4 bytes.
class UnpackAlignment4
{
public:
    UnpackAlignment4()
    {
        // The alignment is global GL state, so the caller's value is read before it is changed and
        // put back by the destructor on leaving the scope.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_saved);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ~UnpackAlignment4() { glPixelStorei(GL_UNPACK_ALIGNMENT, m_saved); }

private:
    GLint m_saved = 4;
};
} // namespace

VolumeTexture::Formats VolumeTexture::FormatsFor(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8:
        return Row(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1);
    case Raster::R16:
        return Row(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1);
    case Raster::R32:
        return Row(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1, true);
    case Raster::RG8:
        return Row(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2);
    case Raster::RG16:
        return Row(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2);
    case Raster::RG32:
        return Row(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 2, true);
    case Raster::RGB8:
        return Row(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3);
    case Raster::RGB16:
        return Row(GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 3);
    case Raster::RGB32:
        return Row(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 3, true);
    case Raster::RGBA8:
        return Row(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    case Raster::RGBA16:
        return Row(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4);
    case Raster::RGBA32:
        return Row(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, true);
    case Raster::RF:
        return Row(GL_R32F, GL_RED, GL_FLOAT, 1);
    case Raster::RGF:
        return Row(GL_RG32F, GL_RG, GL_FLOAT, 2);
    case Raster::RGBF:
        return Row(GL_RGB32F, GL_RGB, GL_FLOAT, 3);
    case Raster::RGBAF:
        return Row(GL_RGBA32F, GL_RGBA, GL_FLOAT, 4);
    case Raster::RHF:
        return Row(GL_R16F, GL_RED, GL_HALF_FLOAT, 1);
    case Raster::RGHF:
        return Row(GL_RG16F, GL_RG, GL_HALF_FLOAT, 2);
    case Raster::RGBHF:
        return Row(GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 3);
    case Raster::RGBAHF:
        return Row(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4);
    }
    // Reached for a value that matches no label, such as an integer cast to the enumeration.
    return Row(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1);
}

const Raster& VolumeTexture::Placeholder()
{
    static const Raster placeholder = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 4));
    return placeholder;
}

void VolumeTexture::Create()
{
    m_texture = SB::Texture3D::Create();
    Reset();
}

void VolumeTexture::Reset()
{
    // Goes through the normal upload, so size, data type and integer flag return to the
    // placeholder's values together with the texels.
    Upload(Placeholder());
}

bool VolumeTexture::Upload(Raster raster)
{
    if (!UploadWith(&raster, FormatsFor(raster.GetDataType()), raster.GetSize(),
                    ConfigManager::GetBoolVariable("interpolateVoxels")))
        return false;
    m_dataType = raster.GetDataType();
    return true;
}

bool VolumeTexture::Allocate(Raster::DataType type, const glm::ivec3& size)
{
    // UploadWith checks the upper limit alone when it has no raster, so zero and negative sizes
    // have to be caught here.
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Volume storage of %d x %d x %d refused", size.x, size.y,
                        size.z);
        return false;
    }
    if (!UploadWith(nullptr, FormatsFor(type), size, ConfigManager::GetBoolVariable("interpolateVoxels")))
        return false;
    m_dataType = type;
    return true;
}

bool VolumeTexture::UploadBytes(Raster raster)
{
    glm::ivec3 size = raster.GetSize();
    // Row width in bytes; the raster's validity (checked in UploadWith) bounds it.
    const uint64_t width = static_cast<uint64_t>(size.x < 0 ? 0 : size.x) * raster.GetBytesPerVoxel();
    // A voxel of several bytes becomes several texels: 100 voxels of 8 bytes make a row of 800.
    // The product is formed in 64 bits and capped, so an oversized row arrives as INT32_MAX and
    // meets the size limit in UploadWith instead of wrapping to a small number.
    size.x = width > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(width);
    if (!UploadWith(&raster, Row(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1), size, false))
        return false;
    m_dataType = Raster::R8;
    return true;
}

bool VolumeTexture::UploadWith(const Raster* source, const Formats& formats, glm::ivec3 glSize, bool linear)
{
    // A null source means storage without data, so there is no raster to check. The byte count
    // must match type and size, since GL reads that many bytes from the pointer without knowing
    // where the buffer ends.
    if (source && (!source->Valid() || !source->GetData()))
    {
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "Volume upload refused: raster of type %d and size %d x %d x %d holds %zu bytes, expected %llu",
            static_cast<int>(source->GetDataType()), source->GetSize().x, source->GetSize().y,
            source->GetSize().z, source->GetDataSize(),
            static_cast<unsigned long long>(
                Raster::ComputeDataSize(source->GetDataType(), source->GetSize())));
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
    if (glSize.x > maxSize || glSize.y > maxSize || glSize.z > maxSize)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Volume upload refused: %d x %d x %d exceeds the GL limit of %d per axis", glSize.x,
                        glSize.y, glSize.z, maxSize);
        return false;
    }
    // A default-constructed value gets its texture here, after the checks, so a refused first
    // upload does not create one.
    if (!m_texture)
        m_texture = SB::Texture3D::Create();

    // No refusal follows from here on, which is why the members may now change.
    m_size = glSize;
    m_integer = formats.integer;
    // An image of the size and format the texture holds is written into that storage: new
    // storage would have to be allocated and cleared by the driver first, which costs more
    // than the copy itself (on Mesa's software rasteriser, every page of it is a fresh page).
    const bool sameStorage = m_texture->m_width == glSize.x && m_texture->m_height == glSize.y &&
                             m_texture->m_depth == glSize.z && m_texture->m_internalFormat == formats.internalFormat;
    // sameStorage has to be worked out before these four assignments; after them the comparison
    // would hold for any input.
    m_texture->m_width = glSize.x;
    m_texture->m_height = glSize.y;
    m_texture->m_depth = glSize.z;
    m_texture->m_internalFormat = formats.internalFormat;
    m_texture->Bind(0);
    // Swizzle, filter and wrapping belong to the texture object, so they are set on each upload,
    // also when the storage is reused for data with another filter setting.
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, formats.swizzle);
    if (source)
    {
        // Lives for the two upload calls. A row of 5 RGB8 voxels is 15 bytes padded to 16, and
        // alignment 4 makes GL step over the padding byte.
        UnpackAlignment4 alignment;
        if (sameStorage)
            glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, glSize.x, glSize.y, glSize.z, formats.pixelFormat,
                            formats.pixelType, source->GetData());
        else
            glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(formats.internalFormat), glSize.x, glSize.y,
                         glSize.z, 0, formats.pixelFormat, formats.pixelType, source->GetData());
    }
    else if (!sameStorage)
        glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(formats.internalFormat), glSize.x, glSize.y, glSize.z, 0,
                     formats.pixelFormat, formats.pixelType, nullptr);
    // With linear filtering GL treats an integer texture as incomplete, so the integer flag
    // overrides the caller's wish.
    const GLint filter = linear && !formats.integer ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_texture->Unbind();
    return true;
}

void VolumeTexture::Bind(int unit)
{
    // A default-constructed value has no texture; the unit then keeps whatever was bound to it.
    if (m_texture)
        m_texture->Bind(unit);
}

void VolumeTexture::Unbind()
{
    if (m_texture)
        m_texture->Unbind();
}

uint32_t VolumeTexture::GetTextureID() const
{
    return m_texture ? m_texture->m_id : 0u;
}

bool VolumeTexture::IsLoaded() const
{
    return m_size != glm::ivec3(4, 4, 4);
}
