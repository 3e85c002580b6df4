/*
 * Creates, binds and deletes GL texture objects. Each shared pointer made here releases its
 * texture through Delete, and binding records the texture unit so that the matching unbind clears
 * that same unit.
 */
#include "sbframework/sbtexture/sbtexture.h"

void SB::Texture::Delete(Texture* texture)
{
    // The loaded check has to precede glIsTexture, itself a GL call.
    if (texture->m_id != 0xFFFFFFFFu && SB::GLFunctionsLoaded() && glIsTexture(texture->m_id))
        glDeleteTextures(1, &texture->m_id);
    delete texture;
}

template <typename T> std::shared_ptr<T> SB::Texture::CreateAs()
{
    T* texture = new T();
    glGenTextures(1, &texture->m_id);
    texture->m_cube = false;
    return std::shared_ptr<T>(texture, [](T* t) { Delete(t); });
}

std::shared_ptr<SB::Texture> SB::Texture::Create() { return CreateAs<Texture>(); }

std::shared_ptr<SB::Texture3D> SB::Texture3D::Create() { return CreateAs<Texture3D>(); }

void SB::Texture::BindTarget(GLenum target, int unit)
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(target, m_id);
}

void SB::Texture::UnbindTarget(GLenum target)
{
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_unit));
    glBindTexture(target, 0);
}

void SB::Texture::Bind(int unit) { BindTarget(m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, unit); }

// Picks its target from m_cube again, so the flag must not change between Bind and Unbind.
void SB::Texture::Unbind() { UnbindTarget(m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D); }

void SB::Texture::BindMultisample(int unit) { BindTarget(GL_TEXTURE_2D_MULTISAMPLE, unit); }

void SB::Texture::UnbindMultisample() { UnbindTarget(GL_TEXTURE_2D_MULTISAMPLE); }
