// ConfigMenuState: the configuration menu (menu type 2), where the user changes the persistent
// settings from the headset. The root page "ConfigMenu.xml" holds four tab buttons, the close
// button ("volaction_close") and "TabContent"; each tab is a page of its own ("ConfigMenu_General.xml",
// "ConfigMenu_Octree.xml", "ConfigMenu_VideoCapture.xml", "ConfigMenu_Audio.xml") whose element
// "ScrollingList" is lent to "TabContent" while the tab is shown. The audio device rows are
// copies of "AudioInputListItem.xml" and "AudioOutputListItem.xml".
//
// Every control sends a GUI action that the state looks up in m_handlers, a table refilled each
// time a tab is shown (an action of a hidden tab has no handler and is reported). A handler that
// changes a setting stores it in ConfigManager and saves the configuration at once; sliders
// store on the event that ends the drag and move their labels on every event.
//
// Opening: MenuStateMachine::PushState<ConfigMenuState>() (the volume action menu and the main
// menu do so). Every opening makes a new state, so the menu always opens on the General tab.
//
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

class ConfigMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    struct CaptureResolution
    {
        std::string label;
        int width = 0;
        int height = 0;
    };
    using Handler = std::function<void(const SB::BasicEvents::GUIAction&)>;

    enum Tab : int
    {
        TAB_GENERAL = 0,
        TAB_RENDERING = 1,
        TAB_VIDEO = 2,
        TAB_AUDIO = 3,
    };

    // The device lists and the level meter are refreshed this often while the Audio tab is shown.
    static constexpr float kAudioRefreshSeconds = 0.2f;
    // Device rows lie this many points apart; the list's length and snap count kListPitchPoints.
    static constexpr float kItemTopPoints = 80.0f;
    static constexpr float kListPitchPoints = 90.0f;
    // The factors of the five level-meter bars "input1" to "input5".
    static const float kMeterFactors[5];
    // The capture modes in cycling order and the frame rates.
    static const char* const kCaptureModes[3];
    static const int kFrameRates[4];

    // Nothing is loaded until Build; the General tab is the current one.
    explicit ConfigMenuState(MenuStateMachine* machine);
    // Returns the lent list to its page, frees the pages and templates and leaves the event
    // manager.
    ~ConfigMenuState() override;

    // Loads the seven pages and shows the General tab.
    void Build() override;
    // The audio refresh on the Audio tab, the shared cut-mesh values on the General tab.
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 2; }

    // Runs the action's handler (from a copy, so that the handler may switch tabs or close the
    // menu); an unknown action is reported.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // Rebuilds the content and the handler table for the current tab.
    void ShowTab();
    // Paints the four tab buttons inactive.
    void ResetTabButtons();
    // Paints the tab active, makes it current and shows it.
    void SelectTab(int tab);
    // Chooses m_captureResolutions for the stored capture mode and writes the three capture labels.
    void RefreshCaptureLabels();
    void RebuildAudioInputList();
    void RebuildAudioOutputList();
    void UpdateInputLevelMeter();

    // ---- Pure rules, shared by the handlers and their tests ----------------------------------
    // The names shown for the skybox ids 0, 1, 2, -1, -2; "Unknown" for every other id.
    static std::string SkyboxName(int id);
    // The skybox arrows: 0, 1, 2, -1, 0 forwards and 2, 1, 0, -1, 2 backwards.
    static int NextSkybox(int id);
    static int PreviousSkybox(int id);
    // The text of a table mode ("OFF", "Conference", "Round Table", "Interview").
    static std::string TableModeName(int mode);
    // The chair count a table mode allows for a wanted count.
    static int ChairsForMode(int mode, int wanted);
    // The display text of an input device (the text after the first "(" up to the last ")",
    // which may be missing) and of an output device (only when a ")" follows the "(").
    static std::string InputDisplayName(const std::string& deviceName);
    static std::string OutputDisplayName(const std::string& deviceName);
    // The resolution table of a capture mode ("Normal" for an unknown mode).
    static std::vector<CaptureResolution> ResolutionsOfMode(const std::string& mode);

    // ---- Inspection ----------------------------------------------------------------------------
    int GetCurrentTab() const { return m_currentTab; }
    bool HasHandler(const std::string& action) const { return m_handlers.count(action) != 0; }
    size_t GetHandlerCount() const { return m_handlers.size(); }
    // How many times a handler saved the configuration.
    int GetSaveCount() const { return m_saveCount; }
    const std::vector<CaptureResolution>& GetCaptureResolutions() const { return m_captureResolutions; }
    SB::GUIElement* GetPage(int tab) const;
    SB::GUIElement* GetInputItemTemplate() const { return m_inputItemTemplate.get(); }

private:
    // Adds the handlers and initial control values of each tab.
    void ShowGeneralTab();
    void ShowRenderingTab();
    void ShowVideoTab();
    void ShowAudioTab();
    // The four tab buttons and the close button.
    void AddCommonHandlers();
    // ConfigManager::SaveConfig, counted.
    void Save();
    // Gives the list lent to "TabContent" back to its page.
    void ReturnLentList();
    // Whether the multi-user client is connected (state 2).
    bool IsConnected() const;
    // Whether the client is connected or recording (the calls marked "when active").
    bool IsClientActive() const;
    // The skybox id and keep-floor flag, shared when connected.
    int CurrentSkyboxId() const;
    bool CurrentKeepFloor() const;
    void SendSkybox(int id, bool keep);
    // One device list (input when input is set).
    void RebuildAudioList(bool input);

    // A check box bound to a bool key: initialised from it, its action stores and saves.
    void BindCheckBox(const char* control, const char* action, const char* key,
                      std::function<void(bool)> extra = nullptr);
    // A slider bound to a float key with a value label; extra runs on the final event.
    void BindSlider(const char* slider, const char* label, const char* action, const char* key,
                    std::function<std::string(float)> format, float initial,
                    std::function<void(float)> extra = nullptr, std::function<void(float)> always = nullptr);
    void SetLabel(const char* name, const std::string& text);
    void SetChecked(const char* name, bool checked);
    void SetSliderValue(const char* name, float value);

    std::vector<CaptureResolution> m_captureResolutions;
    std::map<std::string, Handler> m_handlers;
    int m_currentTab = TAB_GENERAL;
    std::unique_ptr<SB::GUIElement> m_generalPage;
    std::unique_ptr<SB::GUIElement> m_renderingPage;
    std::unique_ptr<SB::GUIElement> m_videoPage;
    std::unique_ptr<SB::GUIElement> m_audioPage;
    std::unique_ptr<SB::GUIElement> m_inputItemTemplate;
    std::unique_ptr<SB::GUIElement> m_outputItemTemplate;
    bool m_rebuildInputList = false;
    bool m_rebuildOutputList = false;
    float m_audioRefreshTimer = 0.0f;
    int m_inputDeviceCount = 0;
    std::string m_currentInputDevice;
    int m_outputDeviceCount = 0;
    std::string m_currentOutputDevice;

    // The page whose "ScrollingList" is in "TabContent" (-1: none).
    int m_lentTab = -1;
    bool m_differenceShaderRemoved = false;
    int m_saveCount = 0;
    bool m_registered = false;
};
