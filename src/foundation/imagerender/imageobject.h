// ImageObject: one flat picture floating in front of VR users. The presentation manager makes the
// images of its two categories (kinds 0 and 1, which can be grabbed and moved), the drone camera
// its screen (kind 2). An image is a texture with a placement, a scale, a name, a kind, a visible
// flag, a highlight flag and, when it can be grabbed, an InteractiveBox handle that its creator
// registers in an object scene.
//
// Placement: m_position is the image's reference point; the columns of m_transform are its axes
// (column 0 along its width, column 2 along its height, column 1 its normal) and column 3 an
// offset added to the position. m_size is the texture's width and height in pixels; only their
// ratio matters. ImageRender (imagerender.h) draws the image and puts its handle in place every
// frame.
//
// Owned through shared pointers by its creator; ImageRender only shares it. Frame-loop thread.
#pragma once

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "interactiveobject/interactiveobject.h"

namespace SB
{
class Texture;
}

class ImageObject
{
public:
    ImageObject() = default;
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;

    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetTransformation(const glm::mat4& transform) { m_transform = transform; }
    void SetScale(float scale) { m_scale = scale; }
    void SetKind(int kind) { m_kind = kind; }
    void SetName(std::string name) { m_name = std::move(name); }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    // The selection flag: whether releasing the image's handle now counts as a touch of the image
    // (the image arc sets it during a grab; false at first).
    void SetIsSelected(bool selected) { m_isSelected = selected; }
    bool GetIsSelected() const { return m_isSelected; }
    // The texture and its size in pixels.
    void SetTexture(std::shared_ptr<SB::Texture> texture, const glm::vec2& size);
    // Also enables or disables the handle, so that a hidden image cannot be grabbed.
    void SetVisible(bool visible);
    // true: a new InteractiveBox handle of size (0, 0, 0) at the origin with the identity
    // rotation (not registered anywhere); false: no handle.
    void SetIsInteractive(bool interactive);

    // The handle; null for an image that cannot be grabbed.
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const { return m_handle; }
    std::shared_ptr<InteractiveBox> GetHandle() const { return m_handle; }
    // Column 2 of the transform times -0.1 x scale x height / max(width, height): the drone
    // camera places its screen with it. Zero while the image has no size.
    glm::vec3 GetAspectOffset() const;

    const glm::vec3& GetPosition() const { return m_position; }
    const glm::mat4& GetTransformation() const { return m_transform; }
    const glm::vec2& GetSize() const { return m_size; }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    float GetScale() const { return m_scale; }
    bool IsHighlighted() const { return m_highlighted; }
    int GetKind() const { return m_kind; }
    bool IsVisible() const { return m_visible; }
    const std::string& GetName() const { return m_name; }

private:
    glm::vec3 m_position{0.0f};
    glm::mat4 m_transform{1.0f};
    glm::vec2 m_size{0.0f};
    std::shared_ptr<SB::Texture> m_texture;
    float m_scale = 1.0f;
    bool m_highlighted = false;
    bool m_isSelected = false;
    std::shared_ptr<InteractiveBox> m_handle;
    int m_kind = 0;
    bool m_visible = true;
    std::string m_name;
};
