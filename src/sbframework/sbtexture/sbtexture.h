// The engine's handle on one GL texture object, always held through std::shared_ptr.
#pragma once

#include <cstdint>
#include <memory>

#include "sbframework/sbglloader.h"

namespace SB
{
class Texture
{
public:
    // A new texture object with a fresh texture name; the last owner deletes the name.
    static std::shared_ptr<Texture> Create();

    // Makes GL_TEXTURE0 + unit active and binds to the cube-map or 2-D target.
    void Bind(int unit);
    // Binds 0 to the same target on the unit of the last Bind.
    void Unbind();
    void BindMultisample(int unit);
    void UnbindMultisample();

    int32_t m_format = 0;      // PVR pixel format, low word (7 DXT1, 11 DXT5, else a channel order)
    int32_t m_formatHigh = 0;  // PVR pixel format, high word (bit counts of an uncompressed layout)
    int32_t m_colourSpace = 0; // PVR colour space (0 linear, 1 sRGB), as read
    int32_t m_height = 0;
    int32_t m_width = 0;
    int32_t m_mipCount = 0;
    bool m_cube = false;
    GLuint m_id = 0xFFFFFFFFu;
    int32_t m_unit = 0;
    // 3-D textures: the storage of level 0 as last specified by its owner (with m_width and
    // m_height; 0 before any), so that an image of the same size and format is written into it
    // instead of specifying new storage. Kept here, as textures are deleted through this type.
    int32_t m_depth = 0;
    GLenum m_internalFormat = 0;

protected:
    Texture() = default;
    void BindTarget(GLenum target, int unit);
    void UnbindTarget(GLenum target);
    static void Delete(Texture* texture);
    template <typename T> static std::shared_ptr<T> CreateAs();
};

// A texture holding a 3-D image (filled by the volume rendering code).
class Texture3D : public Texture
{
public:
    static std::shared_ptr<Texture3D> Create();
    void Bind(int unit) { BindTarget(GL_TEXTURE_3D, unit); }
    void Unbind() { UnbindTarget(GL_TEXTURE_3D); }
};
} // namespace SB
