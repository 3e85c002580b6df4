// SB::GUIActor: a small behaviour object that a GUI element carries and that changes the
// element's layout each frame while the element is in its interactive state (a button that
// slides sideways or grows a little while pointed at).
//
// The element calls Apply during its layout update, after it has computed its half size and
// centre from its layout, passing both to be changed in place; `active` is true while either of
// the element's two interaction flags is set. Because the layout is recomputed before every
// call, an actor's change applies once to the laid-out geometry and never accumulates from frame
// to frame.
//
// Named actors are prototypes in the GUI loader's registry (GUILoader::RegisterActor); each
// element that names one gets its own Clone. A disabled actor changes nothing.
#pragma once

#include <memory>

#include <glm/vec2.hpp>

namespace SB
{
class RenderProxy;

class GUIActor
{
public:
    GUIActor() = default;
    virtual ~GUIActor() = default;

    // Changes the element's half size or centre in place (either may be null: then it is left
    // alone). The time step, the proxy and the second flag are for actors that need them.
    virtual void Apply(float dt, RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre, bool active,
                       bool secondFlag) = 0;
    // A new actor of the same kind, enabled whatever this one's state.
    virtual std::unique_ptr<GUIActor> Clone() const = 0;
    virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
    virtual bool IsEnabled() const { return m_enabled; }

protected:
    GUIActor(const GUIActor&) = default;
    GUIActor& operator=(const GUIActor&) = default;

    bool m_enabled = true;
};
} // namespace SB
