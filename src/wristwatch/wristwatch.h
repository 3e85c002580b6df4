// Wristwatch: the small screen on the user's wrist in headset mode. The VR interface subsystem
// builds its screen and drawing; so far it keeps its owner and its size.
#pragma once

#include <glm/glm.hpp>

class Core;

class Wristwatch
{
public:
    explicit Wristwatch(Core* core) : m_core(core) {}
    virtual ~Wristwatch() = default;
    Wristwatch(const Wristwatch&) = delete;
    Wristwatch& operator=(const Wristwatch&) = delete;

    // The screen's size in pixels and its DPI.
    void Init(glm::ivec2 size, glm::ivec2 dpi)
    {
        m_size = size;
        m_dpi = dpi;
    }
    glm::ivec2 GetSize() const { return m_size; }
    glm::ivec2 GetDPI() const { return m_dpi; }

private:
    Core* m_core;
    glm::ivec2 m_size{0};
    glm::ivec2 m_dpi{0};
};
