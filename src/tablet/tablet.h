// Tablet: the hand-held screen of headset mode. The VR interface subsystem builds its screen
// and drawing; so far it keeps its owner and its size. WhiteboardStroke is the whiteboard
// segment that users share through the world state, with its binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

class Core;

// One line segment of the shared whiteboard, in texture pixels.
struct WhiteboardStroke
{
    glm::ivec2 point1{0};
    glm::ivec2 point2{0};
    glm::ivec4 color{0}; // red, green, blue, alpha, each 0 to 255
    float radius = 0.0f; // pen radius
};

// Eight int32 (the two points, the colour), then the radius: 36 bytes.
template <>
struct SB::Serialiser<WhiteboardStroke> : SB::RecordSerialiser<SB::Serialiser<WhiteboardStroke>, WhiteboardStroke>
{
    static constexpr size_t kMinSize = 36;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.point1, x.point2, x.color, x.radius);
    }
};

class Tablet
{
public:
    Tablet(Core* core, int hand) : m_core(core), m_hand(hand) {}
    virtual ~Tablet() = default;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // The screen's size in pixels and its DPI.
    void Init(glm::ivec2 size, glm::ivec2 dpi)
    {
        m_size = size;
        m_dpi = dpi;
    }
    glm::ivec2 GetSize() const { return m_size; }
    glm::ivec2 GetDPI() const { return m_dpi; }
    // Whether the tablet is shown (false until a menu shows it).
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

private:
    Core* m_core;
    int m_hand;
    glm::ivec2 m_size{0};
    glm::ivec2 m_dpi{0};
    bool m_visible = false;
};
