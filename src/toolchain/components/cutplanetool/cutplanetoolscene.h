// CutPlaneToolScene: the scene of the cut plane tool: the default scene with a touchpad dial of
// 25 wrapping detents that the user turns, while slab clipping is on for the hand, by circling a
// finger on the touchpad; the cut plane logic reads the detent of this frame and of the last one
// and changes the slab width by one step per frame.
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class CutPlaneToolScene : public DefaultToolScene
{
public:
    static constexpr int kDetents = 25;

    explicit CutPlaneToolScene(Tool* owner);

    // Button 3 with slab clipping on: the dial is driven; any touch is then taken (true).
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Button 3: the dial stops; taken while slab clipping is on.
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    int GetDialIndex() const { return m_current; }
    int GetPreviousDialIndex() const { return m_previous; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    bool SlabOn(const SB::VR::IControllerPtr& controller) const;

    TouchpadDial m_dial;
    int m_current = 0;
    int m_previous = 0;
};
