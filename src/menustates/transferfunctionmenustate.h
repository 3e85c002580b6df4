// TransferFunctionMenuState: the transfer-function editor (menu type 5). It edits the colour and
// opacity curve the current volume is rendered with: a colour bar ("ColorSlider") whose handles
// are the colour anchors, the volume's histogram ("TransferFunctionHistogram") on which opacity
// anchors are pressed, dragged and removed, a colour picker for new and recoloured anchors, and
// a page of named presets.
//
// Pages: "TransferFunctionMenu.xml" (root "Background" > "body" > the main page
// "TransferFunctionMenu", the colour page "TransferFunctionColorMenu" and the preset page
// "TransferFunctionPresetMenu"), "MultiSliderAnchorTemplate.xml" (one colour handle) and
// "PresetMenuButtonTemplate.xml" (one preset button).
//
// Presets: "transferFunctionDefaultPresets.json" ships in the resources; the first opening copies
// it to "transferFunctionPresets.json" in the ProgramData folder, which the menu lists, applies
// and overwrites from then on. Both are JSON objects {name: {"colors": [{"color": [r, g, b],
// "step": s}], "opacity": [{"step": s, "value": v}]}}; entries that are not of that form are
// skipped with a log line.
//
// Opening: MenuStateMachine::PushState<TransferFunctionMenuState>() with a volume open (the
// volume action menu does so); without a current project the menu is empty and only the menu
// button closes it.
//
// Threads: the frame-loop thread only (GL work included).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

class TransferFunction;
namespace Json
{
class Value;
}

class TransferFunctionMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // Preset buttons per page, and the step between their tops (GUI units).
    static constexpr int kPresetsPerPage = 6;
    static constexpr float kPresetStep = 0.17f;
    // Opacity anchors nearer than this (in the position-opacity plane) are grabbed.
    static constexpr double kGrabDistance = 0.1;
    static constexpr const char* kUserPresetsFile = "transferFunctionPresets.json";
    static constexpr const char* kDefaultPresetsFile = "transferFunctionDefaultPresets.json";

    // Loads the two templates and binds the current project's transfer function (none without a
    // project).
    explicit TransferFunctionMenuState(MenuStateMachine* machine);
    // Unlocks the transfer function and leaves the drag focus.
    ~TransferFunctionMenuState() override;

    void Build() override;
    // Detaches the elements taken off the menu since the last update.
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    // Frees the templates and closes the menu.
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 5; }

    // The action table; unknown actions are ignored. Of the action: the name, the argument, the
    // pointer position x = value and y = value2, pressed = inProgress, and the pointer index.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // Pages.
    void ShowColorMenu(bool show, bool edit);
    void ShowPresetMenu(bool show);
    // Colour handles.
    void AddColorHandle(const glm::vec3& color, float position);
    void RebuildColorHandles();
    // The picker: the colour shown at p (a position in the menu's GUI plane).
    void PickColor(const glm::vec2& p);
    // Histogram and shaders.
    void UploadHistogram();
    void UpdateShaders(bool notify);
    void DragOpacityAnchor(const glm::vec2& point, bool pressed);
    void SetDragFocus(bool focus);
    // Presets.
    void OpenPresets();
    void LoadPreset(const std::string& name, bool fromDefaults);
    void SavePreset(const std::string& name);
    void ShowPresetPage(int page);
    void AddPresetButton(const std::string& name, float top);

    // ---- Pure rules --------------------------------------------------------------------------
    // The picker's colour of a hue in degrees (sectors of 60 degrees).
    static glm::vec3 HueColor(float hue);
    // The table sent to the shaders: 256 entries from the lookup raster (see UpdateShaders).
    static std::vector<glm::vec4> ColorTable(const TransferFunction& function);
    // The anchors of one preset of a document; malformed entries are skipped with a log line.
    static void ReadPreset(const Json::Value& document, const std::string& name,
                           std::vector<std::pair<float, glm::vec3>>& colors, std::vector<std::pair<float, float>>& opacities);
    // A JSON number, or a string holding a decimal number, as a float; false for anything else.
    static bool ReadNumber(const Json::Value& value, float& out);

    // ---- Inspection ----------------------------------------------------------------------------
    TransferFunction* GetTransferFunction() const { return m_transferFunction; }
    int GetColorHandleCount() const { return m_colorHandleCount; }
    int GetSelectedColor() const { return m_selectedColor; }
    int GetPresetPage() const { return m_presetPage; }
    const glm::vec3& GetPickedColor() const { return m_pickedColor; }
    // The names of the presets listed, in list order.
    std::vector<std::string> GetPresetNames() const;
    const std::string& GetPresetName() const { return m_presetName; }
    const std::vector<glm::vec4>& GetColorTable() const { return m_colorTable; }
    bool IsRemoveOpacityMode() const { return m_removeOpacityMode; }
    bool IsDragging() const { return m_dragging; }
    size_t GetRemovalCount() const { return m_removalList.size(); }

private:
    SB::GUIElement* Find(const std::string& name) const;
    // Every child of the element enabled (or not).
    void EnableChildren(const std::string& name, bool enabled);
    // The "SliderButton" of every colour handle enabled (or not).
    void EnableHandleButtons(bool enabled);
    // Whether edits reach the other users now (see UpdateShaders).
    bool ShouldNotify(bool notify) const;
    // Puts an element of the tree on the removal list.
    void QueueRemoval(SB::GUIElement* element);

    std::unique_ptr<SB::GUIElement> m_anchorTemplate;
    std::unique_ptr<SB::GUIElement> m_presetButtonTemplate;
    TransferFunction* m_transferFunction = nullptr;
    bool m_removeOpacityMode = false;
    bool m_dragging = false;
    int32_t m_selectedColor = 0;
    int32_t m_colorHandleCount = 0;
    int32_t m_presetPage = 0;
    glm::vec3 m_pickedColor{0.0f};
    std::unique_ptr<Json::Value> m_presets; // never null
    std::string m_presetName;
    std::vector<glm::vec4> m_colorTable = std::vector<glm::vec4>(256, glm::vec4(0.0f));
    // Elements taken off the menu: out of the tree at once (an action's sender may be among
    // them, so they stay alive), detached from the event manager and freed at the next update.
    std::vector<std::unique_ptr<SB::GUIElement>> m_removalList;
    bool m_registered = false;
    bool m_focus = false;
};
