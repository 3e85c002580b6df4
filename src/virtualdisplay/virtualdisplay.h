// VirtualDisplay: a screen floating in the scene (headset mode), with a handle object that the
// user grabs to move it. The VR interface subsystem builds its frame buffers, meshes and
// drawing; so far it keeps what Core hands it: its settings from Init, its mode and its handle.
#pragma once

#include <memory>

#include <glm/glm.hpp>

class Core;
class InteractiveObject;

// The hit of a pointer ray on a 2-D surface in VR (a view of a virtual display, the tablet's
// screen): the ray parameter (0 or less: no hit), the position on the surface (-1..1 on both
// axes), the view and the hand (0 or 1). A default record is a miss.
struct MenuViewIntersection
{
    float distance = 0.0f;
    glm::vec2 normalizedPosition{0.0f};
    int view = 0;
    int id = 0;
};
namespace SB
{
class IMaterialFactory;
}

class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    virtual ~VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Keeps the core, the material factory and the display's layout: pixels per unit, the
    // frame buffer scale, the size in scene units, the distance and the DPI pair.
    void Init(Core* core, SB::IMaterialFactory* materials, int pixelsPerUnit, int scale, glm::vec2 size,
              float distance, glm::ivec2 dpi)
    {
        m_core = core;
        m_materials = materials;
        m_pixelsPerUnit = pixelsPerUnit;
        m_scale = scale;
        m_size = size;
        m_distance = distance;
        m_dpi = dpi;
    }
    // The first display follows the menus (mode true, the default); the second (false) shows the
    // desktop view.
    void SetMode(bool mode) { m_mode = mode; }
    bool GetMode() const { return m_mode; }
    void SetHandleObject(std::shared_ptr<InteractiveObject> handle) { m_handle = std::move(handle); }
    const std::shared_ptr<InteractiveObject>& GetHandleObject() const { return m_handle; }
    glm::vec2 GetSize() const { return m_size; }
    glm::ivec2 GetDPI() const { return m_dpi; }
    // Whether a view (0 to 7) is shown; a hidden view is not drawn and catches no pointer.
    // Views outside 0 to 7 are never visible and cannot be shown.
    bool IsViewVisible(int view) const { return view >= 0 && view < kViewCount && m_viewVisible[view]; }
    void SetViewVisible(int view, bool on)
    {
        if (view >= 0 && view < kViewCount)
            m_viewVisible[view] = on;
    }

private:
    Core* m_core = nullptr;
    SB::IMaterialFactory* m_materials = nullptr;
    int m_pixelsPerUnit = 0;
    int m_scale = 0;
    glm::vec2 m_size{0.0f};
    float m_distance = 0.0f;
    glm::ivec2 m_dpi{0};
    bool m_mode = true;
    std::shared_ptr<InteractiveObject> m_handle;
    static constexpr int kViewCount = 8;
    bool m_viewVisible[kViewCount] = {true, true, true, true, true, true, true, true};
};
