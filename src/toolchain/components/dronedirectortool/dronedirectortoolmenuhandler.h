// DroneDirectorToolMenuHandler: the drone director tool's page ("DroneDirectorToolMenu.xml"): the
// drone camera's focus (data or user) and on/off switch, and the teleprompter's controls: on or
// off, scroll speed (shown in percent), font size (six steps from "Large" to "Smallest"), single
// script, the script to show (one copy of "ScriptToolButtonTemplate.xml" per script of the
// library, 85 points apart, the chosen one tinted) and the size of the drone's mirror picture.
// The settings ("scrollSpeed", "mirrorSize", "teleprompterFontSize", "SingleScript") are saved
// when changed; a stored font size outside 0..5 is read as the nearest of them.
//
// The drone camera's pair of menu flags tells each hand's page to refresh its focus label: the
// first belongs to the tool whose hand flag is set, the second to the other.
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

class DroneDirectorToolMenuHandler : public ToolMenuHandler
{
public:
    // Distance between two script buttons, in points, and the list's snap length.
    static constexpr float kScriptPitch = 85.0f;
    static constexpr float kSnapLength = 75.0f;
    static constexpr int kFontSizes = 6;

    explicit DroneDirectorToolMenuHandler(Tool* owner);
    ~DroneDirectorToolMenuHandler() override;

    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;
    void RebuildScriptList();

    // The name of a font size (clamped into 0..5): "Large" ... "Smallest".
    static const char* FontSizeName(int size);
    // "teleprompterFontSize" as stored, clamped into 0..5.
    static int StoredFontSize();
    const std::string& GetChosenScript() const { return m_chosenScript; }
    SB::GUIElement* GetRoot() const { return m_root; }

private:
    bool RightHand() const;
    std::string FocusName() const;
    void SetText(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;
    void SetSlider(const char* name, float value) const;
    void SetFontSize(int size);

    std::string m_chosenScript;
    bool m_rebuildPending = false;
    SB::GUIElement* m_root = nullptr;
    std::unique_ptr<SB::GUIElement> m_buttonTemplate;
};
