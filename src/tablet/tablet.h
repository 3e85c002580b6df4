// Tablet: the hand-held screen of headset mode. The VR interface subsystem builds its screen
// and drawing; so far it keeps its owner and its size.
#pragma once

#include <glm/glm.hpp>

class Core;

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
