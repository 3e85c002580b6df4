/*
 * Check boxes toggle on a press and release over them, mirror their state into material parameters
 * and report it; a radio group owns options that each hold such a box. The group builds its
 * options from a template and finds their boxes by name and child index. It relies on the boxes
 * handling each pointer event before it does: a move gives it their fresh hover flags, and a
 * release lets it see which box toggled, after which it restores a single check mark. Programmatic
 * changes go through SetChecked, which sends no event.
 */
#include "sbframework/sbgui/sbcheckbox.h"

#include "logging.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

// --- CheckBox ----------------------------------------------------------------------------------

std::unique_ptr<SB::GUIElement> SB::CheckBox::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new CheckBox(*this));
}

void SB::CheckBox::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    InteractiveElement::AttachEvents(manager, channelMask);
    UpdateStateUniforms(m_checked, m_shownEnabled);
}

void SB::CheckBox::SetChecked(bool checked)
{
    m_checked = checked;
    UpdateStateUniforms(m_checked, m_shownEnabled);
}

void SB::CheckBox::SetEnabledShown(bool enabled)
{
    // A change of m_enabled alone leaves m_shownEnabled as it was, so input can be blocked without
    // changing the look. Here both move together.
    m_enabled = enabled;
    m_shownEnabled = enabled;
    UpdateStateUniforms(m_checked, m_shownEnabled);
}

void SB::CheckBox::UpdateStateUniforms(bool checked, bool shownEnabled)
{
    // Without a material there is nowhere to write. The state stays in the members, and the next
    // SetChecked, SetEnabledShown or AttachEvents writes it out.
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterial();
    if (!instance || !instance->GetMaterial())
        return;
    Material& material = *instance->GetMaterial();
    const int checkedIndex = material.GetParameterIndex("u_checked");
    // -1 means that the material has no such parameter; the two are looked up separately, so a
    // material may support just one.
    if (checkedIndex != -1)
        material.GetParameter(checkedIndex)->SetFloat(instance->GetValues(), checked ? 1.0f : 0.0f);
    const int enabledIndex = material.GetParameterIndex("u_enabled");
    if (enabledIndex != -1)
        material.GetParameter(enabledIndex)->SetFloat(instance->GetValues(), shownEnabled ? 1.0f : 0.0f);
}

void SB::CheckBox::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    // Button events test this stored flag instead of a position. A disabled box loses its hover at
    // the next move.
    m_hovered[p] = m_enabled && HitTest(event.x, event.y);
}

void SB::CheckBox::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (m_hovered[p] && m_enabled)
    {
        if (event.pressed)
        {
            m_pressed = true;
            return;
        }
        if (m_pressed)
        {
            // Flag, state and uniforms are all settled before the event goes out, so a receiver
            // that asks the box reads the same value as action.checked.
            m_pressed = false;
            m_checked = !m_checked;
            UpdateStateUniforms(m_checked, m_shownEnabled);
            BasicEvents::GUIAction action;
            action.name = m_action;
            action.argument = m_argument;
            action.checked = m_checked;
            action.value = 0.0f;
            action.value2 = 0.0f;
            action.inProgress = true;
            action.index = p;
            // Last: a receiver may delete the check box.
            Send(action);
            return;
        }
    }
    // Reached by any button event off the box or while it is disabled, and by a release with no
    // press before it. Clearing here is what cancels a click when the pointer was dragged away
    // before the release.
    m_pressed = false;
}

// --- RadioButton -------------------------------------------------------------------------------

SB::RadioButton::RadioButton(const std::string& action, const std::string& name)
{
    // Must be set before options are made, because CreateOption copies it into each check box.
    m_action = action;
    SetNameAndActor(name, nullptr);
}

std::unique_ptr<SB::GUIElement> SB::RadioButton::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new RadioButton(*this));
}

SB::CheckBox* SB::RadioButton::GetOptionCheckBox(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        return nullptr;
    // The cast also gives null when the element named "CheckBox" is of another type, so callers
    // test the result even for a valid index.
    return dynamic_cast<CheckBox*>(m_children[static_cast<size_t>(index)]->GetElement("CheckBox"));
}

void SB::RadioButton::CreateOption(int index, const std::string& text, const glm::vec4* colour)
{
    // The file is loaded anew for each option, because the option element is taken out of the
    // loaded tree. The rest of that tree is destroyed on return.
    std::unique_ptr<GUIElement> loaded = GUILoader::GetInstance()->LoadDOC(kTemplateFile);
    if (!loaded || loaded->GetChildren().empty())
    {
        Print(PRINT_ERROR, "RadioButton %s: %s has no option element; option %d is left out", m_name.c_str(),
              kTemplateFile, index);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Ownership passes to this function, and on to the group with AddChild at the end. The raw
    // pointers to the box and label point into this element.
    std::unique_ptr<GUIElement> option = loaded->RemoveChild(loaded->GetChildren().front().get());
    CheckBox* box = dynamic_cast<CheckBox*>(option->GetElement("CheckBox"));
    if (box)
        box->SetChecked(index == m_selected);
    // Column by column: rows options per column. A grid without rows or columns is laid out as
    // one of a single row or column.
    const int rows = m_rows > 0 ? m_rows : 1;
    const int columns = m_columns > 0 ? m_columns : 1;
    // Places are percentages. With 3 rows and 2 columns, index 4 lies in column 4 / 3 = 1 and row
    // 4 % 3 = 1, so its left is 50 and its top about 33.3.
    option->AddLayoutConstraint(LayoutConstraint::LEFT, LayoutConstraint::REL,
                                static_cast<float>(index / rows) * 100.0f / static_cast<float>(columns));
    option->AddLayoutConstraint(LayoutConstraint::TOP, LayoutConstraint::REL,
                                static_cast<float>(index % rows) * 100.0f / static_cast<float>(rows));
    if (box)
    {
        if (colour)
            box->GetProxy().SetColor(*colour);
        box->SetAction(m_action);
        // The argument is how a receiver learns which option was clicked, since all options share
        // the group's action.
        box->SetArgument(std::to_string(index));
    }
    else
    {
        Print(PRINT_ERROR, "RadioButton %s: option %d of %s has no check box \"CheckBox\"", m_name.c_str(), index,
              kTemplateFile);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }
    if (Label* label = dynamic_cast<Label*>(option->GetElement("CheckBoxLabel")))
        label->SetText(text);
    AddChild(std::move(option));
}

void SB::RadioButton::SetItemsImpl(int rows, int columns, int selected, const std::vector<std::string>& texts,
                                   const std::vector<glm::vec4>& colours, bool oneColour)
{
    // Stored before any option is made: CreateOption reads the grid for the places and m_selected
    // for the check mark.
    m_rows = rows;
    m_columns = columns;
    m_count = static_cast<int32_t>(texts.size());
    m_selected = selected;
    // The children are compared with the texts, not with the previous count. If CreateOption left
    // an option out, the numbers differ and the next call builds them all again.
    if (m_children.size() != texts.size())
    {
        DeleteChildren();
        for (size_t i = 0; i < texts.size(); ++i)
        {
            // With oneColour the list must hold at least one entry. Otherwise an option beyond the
            // end of the list gets null: with 2 colours and 3 texts, option 2 keeps the template's
            // colour.
            const glm::vec4* colour = oneColour ? &colours.front() : (i < colours.size() ? &colours[i] : nullptr);
            CreateOption(static_cast<int>(i), texts[i], colour);
        }
        return;
    }
    for (size_t i = 0; i < m_children.size(); ++i)
        if (CheckBox* box = GetOptionCheckBox(static_cast<int>(i)))
            box->SetChecked(static_cast<int>(i) == m_selected);
}

void SB::RadioButton::SetItems(int rows, int columns, int selected, const std::vector<std::string>& texts,
                               const glm::vec4& colour)
{
    // The flag sets this apart from a list of one colour, which would reach only option 0.
    SetItemsImpl(rows, columns, selected, texts, std::vector<glm::vec4>{colour}, true);
}

void SB::RadioButton::SetItems(int rows, int columns, int selected, const std::vector<std::string>& texts,
                               const std::vector<glm::vec4>& colours)
{
    SetItemsImpl(rows, columns, selected, texts, colours, false);
}

void SB::RadioButton::SetSelectedIndex(int index)
{
    // Comes before the range check, so asking again for the stored index is silent even when it
    // names no option.
    if (index == m_selected)
        return;
    // Both limits are needed: m_count is the number of texts, and there are fewer children when an
    // option could not be loaded.
    if (index < 0 || index >= m_count || static_cast<size_t>(index) >= m_children.size())
    {
        Print(PRINT_ERROR, "RadioButton %s: no option %d to select (it has %d)", m_name.c_str(), index, m_count);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    if (CheckBox* current = GetOptionCheckBox(m_selected))
        current->SetChecked(false);
    m_selected = index;
    if (CheckBox* next = GetOptionCheckBox(m_selected))
        next->SetChecked(true);
}

void SB::RadioButton::HideLastItems(int n)
{
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        // With 5 options and n = 2, options 0 to 2 stay shown. Calling again with 0 shows all of
        // them, and n above the count hides all. The 64-bit subtraction cannot overflow for a
        // negative n.
        const bool shown = static_cast<int64_t>(i) < static_cast<int64_t>(m_count) - n;
        m_children[i]->SetVisible(shown);
        m_children[i]->SetEnabled(shown);
    }
}

void SB::RadioButton::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    // The options' check boxes attached first, so they have seen this move already.
    bool over = false;
    for (size_t i = 0; i < m_children.size(); ++i)
        if (CheckBox* box = GetOptionCheckBox(static_cast<int>(i)))
            over = over || box->IsHovered(p);
    // Taken from the boxes instead of the group's own area, so a click in a gap between options
    // does not count.
    m_hovered[p] = m_enabled && over;
}

void SB::RadioButton::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (m_hovered[p] && m_enabled)
    {
        if (event.pressed)
        {
            m_pressed = true;
            return;
        }
        // With option 1 selected, a click on 3 finds both checked and k becomes 3. A click on 1
        // has unchecked it, no other is checked, and k stays 1. A press on one option released
        // over another toggles no box, so the selection stays too.
        if (m_pressed)
        {
            // The clicked check box has toggled itself already: the last other checked option
            // wins, and every option is unchecked before the winner is checked again.
            int k = m_selected;
            for (size_t i = 0; i < m_children.size(); ++i)
                if (CheckBox* box = GetOptionCheckBox(static_cast<int>(i)))
                {
                    if (static_cast<int>(i) != m_selected && box->IsChecked())
                        k = static_cast<int>(i);
                    // Done after IsChecked was read for this box. Boxes are set through
                    // SetChecked, so this tidying sends no further actions.
                    box->SetChecked(false);
                }
            m_selected = k;
            if (CheckBox* box = GetOptionCheckBox(k))
                box->SetChecked(true);
        }
    }
    // Ends the click after a completed release, and drops it when the event came from outside the
    // options or the group is disabled.
    m_pressed = false;
}
