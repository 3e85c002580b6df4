// Check boxes and radio groups (GUI XML classes "CheckBox" and "RadioButton").
//
// SB::CheckBox is a button that toggles its checked state on every completed click (a press
// and a release over it) and reports the new state as
//   GUIAction {action, argument, checked = the new state, value (0, 0), flag true, pointer}.
// It sends no hover and no press events. Its look comes from two shader parameters that it
// writes into its own material instance: "u_checked" and "u_enabled" (1.0 or 0.0), each only
// when the material has a parameter of that name. It has two independent states: checked and
// enabled. The input flag (virtual SetEnabled, which a parent or a scroll window forwards) only
// gates input; SetEnabledShown also changes what "u_enabled" shows.
//
// SB::RadioButton is a group of options laid out in a grid, each option a copy of the GUI file
// "CheckBoxTemplate.xml" (its first element, which holds a check box named "CheckBox" and a label
// named "CheckBoxLabel"). Options fill the grid column by column, rows per column. The group
// keeps exactly one option checked: after a click on another option the selection moves to it
// (the clicked check box has already toggled itself and sent its event, with the option's index
// as argument and the group's action); a click on the selected option leaves it selected (its
// check box reports false and is checked again at once). The group sends nothing itself.
//
// Threads: the frame-loop thread, like every GUI object.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbgui/sbinteractiveelement.h"

namespace SB
{
class CheckBox : public InteractiveElement
{
public:
    CheckBox() = default;

    std::unique_ptr<GUIElement> CloneSelf() const override;
    // As an interactive element, then the two uniforms show the current state.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    bool IsChecked() const { return m_checked; }
    // Sets the state and rewrites the uniforms; sends nothing.
    void SetChecked(bool checked);
    // Sets the input flag and the shown flag together and rewrites the uniforms.
    void SetEnabledShown(bool enabled);
    bool IsShownEnabled() const { return m_shownEnabled; }
    // Writes "u_checked" and "u_enabled" (1.0 or 0.0) into the material instance, each only
    // when the material has it.
    void UpdateStateUniforms(bool checked, bool shownEnabled);

protected:
    CheckBox(const CheckBox& other) = default;

private:
    bool m_shownEnabled = true;
    bool m_checked = false;
};

class RadioButton : public InteractiveElement
{
public:
    // The file every option is loaded from (below the GUI loader's scheme path).
    static constexpr const char* kTemplateFile = "CheckBoxTemplate.xml";

    RadioButton(const std::string& action, const std::string& name);

    std::unique_ptr<GUIElement> CloneSelf() const override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    // Stores the grid, the option count (the number of texts) and the selected index. When the
    // number of children differs from the count every option is made anew from the template
    // (texts, colours, grid places, actions); otherwise only the check marks move (texts and
    // colours of the existing options stay). colour: one for every option; colours: one per
    // option (an option without one keeps the template's colour).
    void SetItems(int rows, int columns, int selected, const std::vector<std::string>& texts,
                  const glm::vec4& colour);
    void SetItems(int rows, int columns, int selected, const std::vector<std::string>& texts,
                  const std::vector<glm::vec4>& colours);
    // Moves the check mark; nothing when the index is the current one. An index that names no
    // option is reported and ignored.
    void SetSelectedIndex(int index);
    int GetSelectedIndex() const { return m_selected; }
    // Option i stays visible and enabled when i < count - n; the others are hidden and disabled.
    void HideLastItems(int n);
    int GetRows() const { return m_rows; }
    int GetColumns() const { return m_columns; }
    int GetOptionCount() const { return m_count; }
    // The check box of option i; null when there is none.
    CheckBox* GetOptionCheckBox(int index) const;

protected:
    RadioButton(const RadioButton& other) = default;

private:
    // colour: null keeps the template's colour.
    void CreateOption(int index, const std::string& text, const glm::vec4* colour);
    void SetItemsImpl(int rows, int columns, int selected, const std::vector<std::string>& texts,
                      const std::vector<glm::vec4>& colours, bool oneColour);

    int32_t m_rows = 0;
    int32_t m_columns = 0;
    int32_t m_selected = 0;
    int32_t m_count = 0;
};
} // namespace SB
