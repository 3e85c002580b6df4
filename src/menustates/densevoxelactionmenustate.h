// DenseVoxelActionMenuState: the VR menu of an open volume project (menu type 3), page
// "VolumeActionMenu.xml". The open-project state pushes it when the menu button is pressed.
//
// What it shows, rebuilt by BuildRenderSliders from the project's current render:
//  - one slider row per parameter the render's compiled shader uses ("SliderTemplate.xml" for
//    one value, "DoubleSliderTemplate.xml" for two), labelled with the value the shader gets;
//  - for two to four channels a channel block ("ChannelControls.xml"): Global / Ch. 1..4 buttons,
//    an on/off box per channel and the per-channel "Intensity", "Contrast", "Window" and
//    "Threshold" sliders;
//  - one icon check box per render option, the "Surface" box, the palette list (while the
//    colour map is on) and the three shader preset buttons;
//  - the time-series controls (frames, play, loop, playback rate) and, with an attached second
//    project, the two thumbnails that choose whose settings are edited.
// Releasing a slider sends the render's settings to the other users once, as compact JSON.
//
// Covered by another menu (Deactivate), the page leaves input but the state keeps listening on
// the wrist channel (32) so the wrist menu's channel switches still reach the render; Activate
// listens on every channel again and rebuilds at the next Update.
//
// Channel indices and preset numbers arrive as text from the pages; values that are not a
// decimal number in range (channels 0..3, presets 1..3) are ignored with a warning.
//
// Threads: the frame-loop thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

class VoxelProject;
namespace SB
{
class DoubleSlider;
class Label;
class Texture;
} // namespace SB

class DenseVoxelActionMenuState : public MenuState,
                                  public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                                  public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    using Handler = std::function<void(const SB::BasicEvents::GUIAction&)>;
    // The font of every value label and title.
    static constexpr int kLabelFont = 3;
    // The voice-command kind that closes the top menu.
    static constexpr int kCloseVoiceKind = 3;
    // value2 of an action relayed between the wrist menu and this menu.
    static constexpr float kRelayMark = -999.0f;

    // Loads the five templates.
    explicit DenseVoxelActionMenuState(MenuStateMachine* machine);
    ~DenseVoxelActionMenuState() override;

    void Build() override;
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    // Leaves input but keeps listening on the wrist channel (the state is not muted).
    void Deactivate() override;
    // The base, then every channel again and a rebuild at the next Update.
    void Activate() override;
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 3; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;

    // Rebuilds every generated panel (sliders, channel block, option boxes, palettes, presets,
    // movie controls, thumbnails, tablet state).
    void BuildRenderSliders();
    // "<b>Frame:</b> %d " in "Framelabel"; with moveSlider the frame slider goes there too.
    void SetFrameLabel(int frame, bool moveSlider);
    void UpdateMovieControls();
    // Keeps the option boxes' check marks in step with the render.
    void UpdateOptionCheckBoxes();
    void UpdateShaderPresetButtons();

    VoxelProject* GetProject() const { return m_project; }
    bool NeedsRebuild() const { return m_needsRebuild; }
    bool IsFrameSliderHeld() const { return m_frameSliderHeld; }
    const std::map<std::string, SB::GUIElement*>& GetValueLabels() const { return m_valueLabels; }
    bool HasHandler(const std::string& name) const { return m_handlers.count(name) != 0; }
    // Mesh-review menus waiting for the first Update after Build.
    bool IsMeshReviewPending() const { return m_meshReviewPending; }

    // ---- Helpers with no state (shared with tests) -------------------------------------------
    // "%.3f " of a value.
    static std::string FormatValue(float value);
    // The full scale of a project data type (0 UINT8 .. 4 FLOAT): 2^(8 d + 8) - 1 (255, 65535,
    // ...).
    static float FullScale(int dataType);
    // A two-handle label: integer grey levels for 8 and 16 bits, "%.3f " otherwise.
    static std::string FormatLevel(float effective, int dataType);
    // The low-handle increment and decrement, then the high-handle ones, of a two-handle slider
    // of that parameter: one step moves the shown value by one grey level 1/fullScale of the
    // normalised log range.
    static glm::vec4 DoubleSliderSteps(const RenderSchemes::Render::Vec2Parameter& parameter, float fullScale);
    // Where the option boxes go: for each option but "DIFF", its name and the value of the box's
    // horizontal constraint; a divider follows an option whose addDivider is "True" (left rel).
    struct OptionPlace
    {
        std::string name;
        float box = 0.0f;
        bool divider = false;
        float dividerLeft = 0.0f;
    };
    static std::vector<OptionPlace> PlaceOptions(const std::vector<RenderSchemes::Render::Option>& options,
                                                 float* surface);

private:
    void FillHandlers();
    RenderSchemes::Render* CurrentRender() const;
    int DataType() const;
    void SetLabel(SB::GUIElement* label, const std::string& text);
    void SetLabel(const std::string& key, const std::string& text);
    void ColourElement(const std::string& name, const std::string& colourVariable);
    void MarkUnsaved() { ColourElement("Save icon", "Accent"); }
    // Opens a menu over this one.
    template <typename T> T* Open();
    void RefreshKeyFrame();
    // The render's settings to the other users (attached or not), unless a narration plays.
    void ShareRender(const RenderSchemes::Render& render);
    void AfterChange(bool released);

    // Time series, comparison, tablet, saving, closing.
    void OnFrameSlider(const SB::BasicEvents::GUIAction& action);
    void OnFrameHzSlider(const SB::BasicEvents::GUIAction& action);
    void OnProjectSettings(bool second, const SB::BasicEvents::GUIAction& action);
    void OnShowTablet(const SB::BasicEvents::GUIAction& action);
    void OnSave();
    void OnClose();

    // Sliders.
    std::unique_ptr<SB::GUIElement> CreateSliderPanel(RenderSchemes::Render& render);
    std::unique_ptr<SB::GUIElement> CreateSlider(const RenderSchemes::Render::FloatParameter& p, float top);
    std::unique_ptr<SB::GUIElement> CreateDoubleSlider(const RenderSchemes::Render::Vec2Parameter& p, float top,
                                                       int channels);
    void WriteLevelLabels(const std::string& name, const glm::vec2& effective);
    void SetDoubleSliderSteps(SB::DoubleSlider* slider, const RenderSchemes::Render::Vec2Parameter& p);
    void FocusSlider(const std::string& name, bool dragging);
    std::shared_ptr<SB::Texture> GetProjectThumbnail(bool second);
    // The steps every slider action starts with: the unsaved mark, the drag focus, on release
    // the render text to the other users; the render, or null.
    RenderSchemes::Render* BeginSliderAction(const SB::BasicEvents::GUIAction& action);
    void OnSlider(const SB::BasicEvents::GUIAction& action);
    void OnDoubleSlider(const SB::BasicEvents::GUIAction& action);

    // Channels.
    void AddChannelBlock(SB::GUIElement& panel, RenderSchemes::Render& render, float top, int channels);
    void LabelChannelButtons(SB::GUIElement& panel, int channels);
    bool ChannelSliderStep(const SB::BasicEvents::GUIAction& action, RenderSchemes::Render& render);
    void ChannelDoubleSliderStep(const SB::BasicEvents::GUIAction& action, RenderSchemes::Render& render);
    void OnChannelSelect(const SB::BasicEvents::GUIAction& action);
    void OnChannelCheckBox(const SB::BasicEvents::GUIAction& action);
    void OnWristSlider(const SB::BasicEvents::GUIAction& action);
    void SetChannelBox(int channel, bool checked);

    // Options, palettes, presets.
    void BuildOptionBoxes(RenderSchemes::Render& render);
    void BuildPaletteList();
    void OnCheckBoxAction(const SB::BasicEvents::GUIAction& action);
    void OnPalette(const SB::BasicEvents::GUIAction& action);
    void OnTransferFunction();
    void OnShaderPreset(const SB::BasicEvents::GUIAction& action);
    void SharePalette(const std::string& name);

    VoxelProject* m_project = nullptr;
    SB::GUIElement* m_frameLabel = nullptr;
    SB::GUIElement* m_frameSlider = nullptr;
    std::unique_ptr<SB::GUIElement> m_checkBoxTemplate;
    std::unique_ptr<SB::GUIElement> m_dividerTemplate;
    std::unique_ptr<SB::GUIElement> m_sliderTemplate;
    std::unique_ptr<SB::GUIElement> m_doubleSliderTemplate;
    std::unique_ptr<SB::GUIElement> m_channelControlsTemplate;
    std::unique_ptr<SB::GUIElement> m_paletteItemTemplate;
    std::map<std::string, SB::GUIElement*> m_valueLabels;
    std::map<std::string, Handler> m_handlers;
    bool m_needsRebuild = false;
    bool m_frameSliderHeld = false;
    bool m_meshReviewPending = false;
    glm::vec4 m_backdropColors[3]{};
};

// Records the key frame of the shared-state track at the current time again, so that a selected
// key frame follows a render edit (nothing when no key frame lies there).
void RefreshCurrentKeyFrame(MenuState* state);
