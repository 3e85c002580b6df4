// CountingToolMenuHandler: the counting tool's menu page ("CountingToolMenu.xml") with three
// tabs: Manual (the tool's colour, points outside the ROI), Automated (channel, resolution,
// kernel size, VR off while counting, keeping the last result, and the run command) and
// Proofread (region stride, overlap and result options, and the session commands). Settings go
// to ConfigManager (saved after each change), counting state to the current project's
// CountingPointManager and CountProofreader, the colour to the tool's scene.
//
// Hold to confirm: the five commands that start long or state-changing work (run the automatic
// counter, start proofreading, calculate the sub-regions, resume a session, save a session) are
// armed by the GUI press of their button; the command runs once the trigger of the controller
// that pressed has been held for more than 1.0 s (a bar fills meanwhile, a pulse confirms);
// letting go earlier cancels (and for the run command clears the VR-off timer and the warning).
// The click that ends the press ("run_tiled", "start_proofread") clears the countdown too.
//
// Both hands can carry the tool; a change on one page marks the other page for refresh through
// the manager's pair of menu-dirty flags (first: the right hand's page, second: the left's).
//
// Arguments of the radio groups are decimal texts; one that is not a whole decimal integer (or
// is out of range) changes nothing and is logged.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to (the
// tool bar), so the handler keeps only a pointer that the bar's page outlives. Threads: the
// frame-loop thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

class CountingToolScene;
class VoxelProject;

class CountingToolMenuHandler : public ToolMenuHandler
{
public:
    // The countdowns, in their order of precedence.
    enum Countdown : int
    {
        RunTiled = 0,
        StartProofread = 1,
        SetupProofread = 2,
        ResumeSession = 3,
        SaveSession = 4,
        CountdownCount = 5
    };
    static constexpr float kHoldSeconds = 1.0f;
    static constexpr int kMaxKernel = 60;
    static constexpr int kDefaultKernel = 10;

    explicit CountingToolMenuHandler(Tool* owner);
    ~CountingToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void OnEvent(const SB::BasicEvents::GUIPress& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    bool ListensOnChannel32() override { return true; }
    std::vector<glm::vec4> GetPaletteColors() override;
    std::vector<std::string> GetPaletteNames() override;
    void Update(float dt) override;

    // Selects entry id of the colour radio group.
    void SetColorRadio(int id);
    // Sets the outside-ROI check box; with a current project both pages are marked for refresh.
    void SetShowOutsideROIChecked(bool checked);
    int GetCurrentTab() const { return m_currentTab; }
    bool IsCountdownArmed(int countdown) const { return m_countdown[static_cast<size_t>(countdown)]; }
    float GetCountdownTime() const { return m_countdownTime; }
    // The page LoadMenu made last (null before).
    SB::GUIElement* GetPage() const { return m_root; }

    void ResetTabs();
    void ShowTab();
    void UpdateProofreadButtons();

private:
    VoxelProject* CurrentProject() const;
    CountingToolScene* Scene() const;
    void MarkOtherPage() const;
    void MarkBothPages() const;
    void ClearCountdowns();
    void SetBarWidth(const char* bar, float percent);
    void RunCommand(int countdown);
    void SetStride(float sliderValue);
    void SetLabel(const char* name, const std::string& text);
    void SetChecked(const char* name, bool checked);

    SB::GUIElement* m_root = nullptr;
    int m_currentTab = 0;
    std::array<bool, CountdownCount> m_countdown{};
    float m_countdownTime = 0.0f;
    int m_pointerIndex = 0;
};
