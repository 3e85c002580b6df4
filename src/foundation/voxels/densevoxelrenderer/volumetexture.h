// VolumeTexture: the value type through which all volume code holds a 3-D texture (the
// octree driver's block textures, the mask and edit volumes of the dense voxel renderer, the
// inputs and outputs of the image filters). It pairs a shared SB::Texture3D with the size of
// what was last uploaded, and uploads a Raster of any of the twenty data types with the
// matching GL formats.
//
// Copies share the texture: uploading through one copy changes what every copy shows, but
// only the uploading copy's recorded size changes. The GL name is deleted when the last copy
// goes (SB::Texture's owner rule).
//
// The empty state is a texture holding the placeholder, one process-wide zeroed 4 x 4 x 4
// RGBA8 raster; a volume texture whose size is (4, 4, 4) counts as not loaded, whatever was
// uploaded. A default-constructed value has no texture yet: GetTextureID() is 0, the size is
// (4, 4, 4), and the first Upload or Create makes its texture.
//
// GL formats (FormatsFor): 8- and 16-bit channels are normalised unsigned textures (GL_R8,
// GL_RG16, ...), float and half-float ones are float textures, and 32-bit integer channels
// are unsigned integer textures (GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI uploaded as
// *_INTEGER / GL_UNSIGNED_INT). The integer textures keep every bit of the voxels (a texture
// read-back returns the raster's bytes), are sampled through usampler3D in shaders, and are
// always filtered with GL_NEAREST because GL cannot filter integer textures linearly. Channels
// a raster lacks read as 0, and one-channel volumes read as grey: swizzle (R, R, R, 0).
//
// Threads: render thread only (the GL context must be current). The placeholder raster is
// made once, thread-safely, on first use.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"

class VolumeTexture
{
public:
    // The GL description of one raster data type.
    struct Formats
    {
        GLenum internalFormat = GL_R8;
        GLenum pixelFormat = GL_RED;
        GLenum pixelType = GL_UNSIGNED_BYTE;
        GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
        // Unsigned integer texture: sampled with usampler3D, nearest filtering only.
        bool integer = false;
    };
    // The formats of a data type; a value outside the enumeration gets the R8 row.
    static Formats FormatsFor(Raster::DataType type);

    // The process-wide zeroed 4 x 4 x 4 RGBA8 raster of the empty state.
    static const Raster& Placeholder();

    // No texture yet; size (4, 4, 4).
    VolumeTexture() = default;

    // Makes a new texture (copies made before keep the old one) holding the placeholder.
    void Create();
    // Uploads the placeholder again, emptying the texture.
    void Reset();
    // Uploads the raster (bound on unit 0, then unbound) with the formats of its data type,
    // unpack alignment 4 (raster scan lines are padded to 4 bytes) and the previous alignment
    // restored; filtering GL_LINEAR when the setting "interpolateVoxels" is on (never for
    // integer textures), else GL_NEAREST; clamp to edge on all axes. Callers that need other
    // filtering set it afterwards. Returns false, logs, and leaves texture and size unchanged
    // when the raster is not valid or an axis exceeds GL_MAX_3D_TEXTURE_SIZE.
    bool Upload(Raster raster);
    // Uploads the raster's bytes as a one-channel 8-bit volume (GL_R8) of (x * bytes per
    // voxel, y, z) voxels, which becomes the size; nearest filtering, clamp to edge. Same
    // refusals as Upload.
    bool UploadBytes(Raster raster);
    // Gives the texture new storage of that data type and size, with the formats, filtering
    // and wrapping of Upload, whose texels are undefined until something writes them (a compute
    // pass that writes every texel needs no upload first). Same refusals as Upload.
    bool Allocate(Raster::DataType type, const glm::ivec3& size);

    // Binds as GL_TEXTURE_3D on the unit (which becomes active); Unbind binds 0 on the unit of
    // the last Bind. Nothing happens without a texture.
    void Bind(int unit);
    void Unbind();

    // The GL texture name; 0 without a texture.
    uint32_t GetTextureID() const;
    const std::shared_ptr<SB::Texture3D>& GetTexture() const { return m_texture; }
    // Size of the last upload through this value (for UploadBytes, x in bytes).
    glm::ivec3 GetSize() const { return m_size; }
    // False exactly when the size is (4, 4, 4).
    bool IsLoaded() const;
    // Whether the last upload through this value made an unsigned integer texture.
    bool IsInteger() const { return m_integer; }
    // The data type of the raster last uploaded through this value (RGBA8, the placeholder's,
    // before any; R8 after UploadBytes).
    Raster::DataType GetDataType() const { return m_dataType; }

    // A tag copied with the value; the octree driver keeps in it the frame (time point) of
    // the block the texture holds. Nothing here reads it.
    int32_t GetFormat() const { return m_format; }
    void SetFormat(int32_t tag) { m_format = tag; }

private:
    // Uploads the raster's bytes; with a null raster only makes storage of glSize.
    bool UploadWith(const Raster* raster, const Formats& formats, glm::ivec3 glSize, bool linear);

    int32_t m_format = 0;
    glm::ivec3 m_size{4, 4, 4};
    bool m_integer = false;
    Raster::DataType m_dataType = Raster::RGBA8;
    std::shared_ptr<SB::Texture3D> m_texture;
};
