/*
 * Stores one picture's state and keeps its grab handle, when it has one, enabled or disabled along
 * with the picture.
 */
#include "foundation/imagerender/imageobject.h"

#include <algorithm>

void ImageObject::SetTexture(std::shared_ptr<SB::Texture> texture, const glm::vec2& size)
{
    m_texture = std::move(texture);
    m_size = size;
}

void ImageObject::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_handle)
        m_handle->m_enabled = visible;
}

void ImageObject::SetIsInteractive(bool interactive)
{
    if (!interactive)
    {
        m_handle.reset();
        return;
    }
    // A repeated call makes another box; whoever shares the earlier one keeps an object this image
    // no longer refers to.
    m_handle = std::make_shared<InteractiveBox>();
    m_handle->SetSize(glm::vec3(0.0f));
    m_handle->SetRotationAndPosition(glm::vec3(0.0f), glm::mat4(1.0f));
}

glm::vec3 ImageObject::GetAspectOffset() const
{
    const float largest = std::max(m_size.x, m_size.y);
    if (!(largest > 0.0f))
        return glm::vec3(0.0f);
    // A 200 by 100 picture at scale 2 gives -0.1 times column 2.
    return glm::vec3(m_transform[2]) * (-0.1f * m_scale * m_size.y / largest);
}
