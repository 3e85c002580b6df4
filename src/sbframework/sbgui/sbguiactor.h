// SB::GUIActor: the behaviour object of a GUI element. Each element owns one; its Layout calls
// Update with the size and centre just computed from the constraints, which the actor may
// change (a button that grows or slides while pointed at). Named actor kinds are registered as
// prototypes with the GUI loader (GUILoader::RegisterActor), and every element that names one
// in its XML gets its own Clone; elements that name none get a DefaultGUIActor.
//
// Threads: the frame-loop thread, like every GUI object.
#pragma once

#include <memory>

#include <glm/glm.hpp>

namespace SB
{
class RenderProxy;

class GUIActor
{
public:
    virtual ~GUIActor() = default;

    // Called by the element's Layout every frame with the frame time, the element's proxy, its
    // half size and centre (in GUI-plane units, changeable in place), whether a pointer is over
    // it (pointer 0 or 1) and whether it is pressed.
    virtual void Update(float dt, RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& centre, bool highlighted,
                        bool pressed) = 0;
    // A new actor of the same kind, enabled.
    virtual std::unique_ptr<GUIActor> Clone() const = 0;
    virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
    virtual bool IsEnabled() const { return m_enabled; }

protected:
    bool m_enabled = true;
};

// The actor of elements that name none: changes nothing.
class DefaultGUIActor : public GUIActor
{
public:
    void Update(float, RenderProxy&, glm::vec2&, glm::vec2&, bool, bool) override {}
    std::unique_ptr<GUIActor> Clone() const override { return std::make_unique<DefaultGUIActor>(); }
};
} // namespace SB
