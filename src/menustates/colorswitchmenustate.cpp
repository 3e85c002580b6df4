/*
 * Runs the board on which channels are wired to colour swatches. Build loads the page and keeps
 * borrowed pointers to its elements; Update then polls the end points each frame, turns a finished
 * drag into a colour for the project, puts resting ends back at their swatch and feeds the wire
 * shader. The local colour ids are the state all of this shares: they are read from the project,
 * changed by a drop or a palette switch, and decide where the ends rest.
 */
#include "menustates/colorswitchmenustate.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbdraggable.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"

ColorSwitchMenuState::ColorSwitchMenuState(MenuStateMachine* machine) : MenuState(machine) {}

ColorSwitchMenuState::~ColorSwitchMenuState()
{
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
}

int ColorSwitchMenuState::ColorIdForDrop(float top, float step, float y)
{
    if (!(step > 0.0f) || !std::isfinite(y) || !std::isfinite(top))
        return 0;
    // Inverse of the rest height that Update uses, top - step/2 - 2 * k * step. With top 1.0, step
    // 0.1 and y 0.38 the result is 0.57 / 0.1 * 0.5 = 2.85, rounded to colour 3. The limits are
    // applied while the value is still a float, so a drop far outside cannot overflow the
    // conversion to int.
    const float k = std::round(((top - step / 2.0f) - y) / step * 0.5f);
    return static_cast<int>(std::clamp(k, 0.0f, 9.0f));
}

void ColorSwitchMenuState::ReadColours()
{
    const VoxelProject* project = GetCurrentProject();
    // Kept within 0..4 because the count bounds loops over arrays of four; without a project no
    // row is shown.
    m_channelCount = project ? std::clamp(project->GetChannelCount(), 0, 4) : 0;
    for (int j = 0; j < m_channelCount; ++j)
        m_colorIds[j] = static_cast<int>(project->GetColorIdForChannel(j));
}

void ColorSwitchMenuState::ShowRows()
{
    if (!m_gui)
        return;
    for (int i = 1; i <= 4; ++i)
    {
        const std::string n = std::to_string(i);
        const bool shown = i <= m_channelCount;
        for (const std::string& name : {"wire" + n, "Channel#" + n, "Channel#" + n + "Background", "EndPoint" + n})
            if (SB::GUIElement* element = m_gui->GetElement(name))
            {
                // Elements of unused channels are disabled as well as hidden.
                element->SetVisible(shown);
                element->SetEnabled(shown);
            }
    }
}

void ColorSwitchMenuState::Build()
{
    if (!GetCurrentProject())
        return;
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
    m_gui = GUILoader::GetInstance()->LoadDOC("ColorSwitchMenu.xml");
    if (!m_gui)
        return;
    ReadColours();
    for (int i = 0; i < 4; ++i)
    {
        const std::string n = std::to_string(i + 1);
        // Layout names count from 1, the arrays from 0. The pointers belong to the loaded page and
        // may be null, so users of them test first.
        m_wires[i] = m_gui->GetElement("wire" + n);
        m_rows[i] = m_gui->GetElement("Channel#" + n);
        m_endPoints[i] = dynamic_cast<SB::Draggable*>(m_gui->GetElement("EndPoint" + n));
    }
    ShowRows();
    m_colorsBlock = m_gui->GetElement("ColorsBlock");
    m_channelBlock = m_gui->GetElement("ChannelBlock");
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_gui->GetElement("colorblind_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("useColorBlindMode"));
}

void ColorSwitchMenuState::Update(float, SB::Camera*)
{
    if (!m_gui || !m_wires[0] || !m_colorsBlock || !m_channelBlock)
        return;
    const glm::vec2 c = m_wires[0]->GetCentre();
    const glm::vec2 h = m_wires[0]->GetHalfSize();
    const glm::vec2 colorsC = m_colorsBlock->GetCentre();
    const glm::vec2 colorsH = m_colorsBlock->GetHalfSize();
    const glm::vec2 channelC = m_channelBlock->GetCentre();
    const glm::vec2 channelH = m_channelBlock->GetHalfSize();
    const float left = colorsC.x - colorsH.x;
    // One twentieth of the column's full height. Two steps make one swatch, which is why ids are
    // multiplied by 2 * s below.
    const float s = 0.05f * 2.0f * colorsH.y;
    const float T = channelC.y + colorsH.y;
    const int n = std::min(m_channelCount, 4);
    for (int i = 0; i < n; ++i)
        if (m_rows[i] && h.y > 0.0f)
            m_wireStart[i] = 1.0f - (m_rows[i]->GetCentre().y - (c.y - h.y)) / (2.0f * h.y);
    VoxelProject* project = GetCurrentProject();
    for (int j = 0; j < n; ++j)
    {
        SB::Draggable* end = m_endPoints[j];
        if (!end)
            continue;
        const glm::vec2 p = end->GetDragPosition();
        // An end pulled more than 0.1 outside the allowed area is let go. Clearing the flag keeps
        // this from counting as a drop, so the end returns to its old colour.
        if (p.x > left + 0.1f || p.x < channelC.x + channelH.x + 0.1f || p.y > colorsC.y + colorsH.y + 0.1f ||
            p.y < colorsC.y - colorsH.y - 0.1f)
        {
            end->StopDragging();
            m_wasDragging[j] = false;
        }
        if (end->IsDragging())
        {
            m_wasDragging[j] = true;
            continue;
        }
        // The drag ended since the last frame: this is the one moment at which a drop is evaluated
        // and saved.
        if (m_wasDragging[j])
        {
            const int k = ColorIdForDrop(T, s, p.y);
            m_colorIds[j] = k;
            if (project)
                project->SetColorIdForChannel(j, static_cast<VoxelProject::Colors>(k));
            m_wasDragging[j] = false;
            ConfigManager::SetBoolVariable("useColorBlindMode", false);
            ConfigManager::SaveConfig();
            if (auto* box = dynamic_cast<SB::CheckBox*>(m_gui->GetElement("colorblind_checkbox")))
                box->SetChecked(false);
            RefreshCurrentKeyFrame(this);
        }
        // An end that is not being dragged is placed anew each frame, its right edge touching the
        // swatch column at the height of its colour.
        end->SetDragPosition(glm::vec2(left - end->GetHalfSize().x,
                                       T - s / 2.0f - 2.0f * static_cast<float>(m_colorIds[j]) * s));
    }
    for (int i = 0; i < n; ++i)
    {
        if (!m_endPoints[i] || !m_wires[i] || h.x <= 0.0f || h.y <= 0.0f)
            continue;
        const glm::vec2 p = m_endPoints[i]->GetDragPosition();
        // Same scale as the start values: x runs 0 to 1 from left to right, y from top to bottom.
        // An end at the centre of the box gives (0.5, 0.5). The shader takes start y, end y, end x
        // in that order.
        m_wireEnd[i] = glm::vec2((p.x - (c.x - h.x)) / (2.0f * h.x), 1.0f - (p.y - (c.y - h.y)) / (2.0f * h.y));
        if (const std::shared_ptr<SB::MaterialInstance>& material = m_wires[i]->GetProxy().GetMaterial())
            material->SetVec3("u_splineParam", glm::vec3(m_wireStart[i], m_wireEnd[i].y, m_wireEnd[i].x));
    }
}

void ColorSwitchMenuState::OnMenuButton() { m_machine->PopState(); }

void ColorSwitchMenuState::ToggleColorBlind()
{
    VoxelProject* project = GetCurrentProject();
    const bool on = !ConfigManager::GetBoolVariable("useColorBlindMode");
    ConfigManager::SetBoolVariable("useColorBlindMode", on);
    ConfigManager::SaveConfig();
    // -1 means the channel keeps its colour. Turning the mode on gives a single channel white (7);
    // turning it off changes colours only with two or more channels.
    int ids[4] = {-1, -1, -1, -1};
    if (on)
    {
        if (m_channelCount >= 2)
        {
            const int blind[4] = {6, 2, 4, 5};
            std::copy(blind, blind + 4, ids);
        }
        else
            ids[0] = 7;
    }
    else if (m_channelCount >= 2)
    {
        const int normal[4] = {0, 3, 5, 6};
        std::copy(normal, normal + 4, ids);
    }
    for (int j = 0; j < 4; ++j)
        if (ids[j] >= 0)
        {
            m_colorIds[j] = ids[j];
            if (project)
                project->SetColorIdForChannel(j, static_cast<VoxelProject::Colors>(ids[j]));
        }
    RefreshCurrentKeyFrame(this);
}

void ColorSwitchMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // Handled before the project test, so the menu can be closed without a project.
    if (action.name == "colorSwitch_exit")
    {
        m_machine->PopState();
        return;
    }
    if (!GetCurrentProject())
        return;
    if (action.name == "color_blind")
        ToggleColorBlind();
    else if (action.name == "wrist_selection_action")
    {
        // The selection may bring another channel count, so the rows are shown or hidden again; a
        // shader settings change needs just the colours.
        ReadColours();
        ShowRows();
    }
    else if (action.name == "update_shader_settings")
        ReadColours();
}
