// ColorSwitchMenuState: the colour patch board (menu type 4), page "ColorSwitchMenu.xml". Each
// channel of the current project (up to four) has a row ("Channel#1".."Channel#4") and a wire
// ("wire1".."wire4", drawn by the wire shader from "u_splineParam") to a draggable end point
// ("EndPoint1".."EndPoint4") that rests against the column of ten swatches ("ColorsBlock";
// colour k from the top: 0 red, 1 orange, 2 yellow, 3 green, 4 light blue, 5 blue, 6 violet,
// 7 white, 8 grey, 9 black). Dropping an end point on a swatch gives the channel that colour and
// leaves the colour-blind palette; "colorblind_checkbox" ("color_blind") switches between the
// normal and the colour-blind palette. "colorSwitch_exit" and the menu button close the menu.
//
// Threads: the frame-loop thread only.
#pragma once

#include <glm/vec2.hpp>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

namespace SB
{
class Draggable;
}

class ColorSwitchMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    explicit ColorSwitchMenuState(MenuStateMachine* machine);
    ~ColorSwitchMenuState() override;

    void Build() override;
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 4; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // The colour of a drop: top T of the swatch column (layout units, y up), the step s (a
    // twentieth of the column's height) and the drop height y; rounded to the nearest swatch
    // and kept within 0..9.
    static int ColorIdForDrop(float top, float step, float y);

    int GetColorId(int channel) const { return channel >= 0 && channel < 4 ? m_colorIds[channel] : -1; }
    int GetChannelCount() const { return m_channelCount; }

private:
    void ReadColours();
    void ShowRows();
    void ToggleColorBlind();

    SB::GUIElement* m_wires[4] = {};
    SB::GUIElement* m_rows[4] = {};
    SB::Draggable* m_endPoints[4] = {};
    SB::GUIElement* m_colorsBlock = nullptr;
    SB::GUIElement* m_channelBlock = nullptr;
    float m_wireStart[4] = {};
    int m_colorIds[4] = {0, 3, 5, 6};
    int m_channelCount = 0;
    bool m_wasDragging[4] = {};
    glm::vec2 m_wireEnd[4] = {};
};
