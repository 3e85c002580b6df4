/*
 * Runs the counting tool's menu page for one hand. LoadMenu loads the page and fills its widgets
 * from ConfigManager and the project's managers, and until it has succeeded the widget helpers do
 * nothing. GUI actions write changed settings back, and a pair of dirty flags in
 * CountingPointManager makes the other hand's page read them again in its next Update. Five
 * commands need a held trigger: a GUI press arms a countdown, Update fills its bar while the
 * trigger stays down, and RunCommand runs once the hold time is exceeded. Letting go earlier
 * cancels the countdown.
 */
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "hud/hud.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"
#include "vrselector/vrselector.h"

namespace
{
// Bit tested in a controller's button state; Update masks with it, so other bits in the same value
// don't matter.
constexpr int kPressed = 2;
constexpr int kProofreading = 1;
constexpr float kConfirmPulse = 1.0f;
// The same second in two units: seconds for the VR-off timer, milliseconds for the warning shown
// with it.
constexpr float kVrOffSeconds = 1.0f;
constexpr int kVrOffWarningMs = 1000;
const glm::vec4 kOptionColour(0.298f, 0.616f, 0.741f, 1.0f);
constexpr std::array<const char*, 4> kChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
constexpr std::array<const char*, 2> kResolutionNames = {"Low", "High"};
// The four tab arrays run in parallel and are indexed by m_currentTab: 0 manual, 1 automated, 2
// proofread. Keep their order the same, and in step with the tests on 1 and 2 in ShowTab and
// Update.
constexpr std::array<const char*, 3> kTabs = {"manualTab", "automatedTab", "proofreadTab"};
constexpr std::array<const char*, 3> kTabContents = {"manualTabContent", "automatedTabContent", "proofreadTabContent"};
constexpr std::array<const char*, 3> kTabLabels = {"ManualLabel", "AutomatedLabel", "ProofreadLabel"};
constexpr std::array<const char*, 3> kTabTitles = {"Manual", "Automated", "Proofread"};
// The position of a name is the countdown number that RunCommand switches on, so the order must
// match the constants RunTiled, StartProofread, SetupProofread, ResumeSession, SaveSession, and
// kCountdownBars must follow it too.
constexpr std::array<const char*, CountingToolMenuHandler::CountdownCount> kCountdownActions = {
    "run_tiled", "start_proofread", "setup_proofread", "resume_session", "save_session"};
constexpr std::array<const char*, CountingToolMenuHandler::CountdownCount> kCountdownBars = {
    "auto_count_countdown", "proofread_countdown", "calculate_subregions_countdown", "resume_session_countdown",
    "save_session_countdown"};

// A whole decimal integer, or nothing (logged) for any other text.
bool ParseIndex(const std::string& text, const char* action, int& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars skips no blanks and stops at the first character that doesn't fit, so the end
    // must be compared: "3" passes, while "3x" and " 3" are refused. A number too large for int
    // sets ec. "-1" is a whole number and passes, so a caller that needs a range must test it.
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != last)
    {
        Print(PRINT_WARNING, "Counting menu: \"%s\" ignored, its argument \"%s\" is no whole number", action,
              text.c_str());
        return false;
    }
    return true;
}

std::string Format(const char* format, float value)
{
    // snprintf cuts the text at 63 characters plus the terminator, so a long result is shortened
    // and never overruns the buffer. The format must hold exactly one floating-point conversion.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(value));
    return buffer;
}

std::string RegionCount(int shown, int total)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d of %d regions", shown, total);
    return buffer;
}

glm::vec4 GuiColour(const char* name)
{
    return GUILoader::GetInstance()->GetColorVariable(name);
}
} // namespace

CountingToolMenuHandler::CountingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
CountingToolMenuHandler::~CountingToolMenuHandler() = default;

// Null while there is no owner, core or open project. A non-null result therefore also proves that
// GetOwner() is non-null, which MarkOtherPage relies on when it asks for the hand.
VoxelProject* CountingToolMenuHandler::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

CountingToolScene* CountingToolMenuHandler::Scene() const
{
    // Null when the tool has no scene of this type; readers of the colour then use 0.
    return dynamic_cast<CountingToolScene*>(GetScene());
}

// The index is the colour id that select_count_color passes to the scene. The order must match
// GetPaletteNames, and the eight entries fill the 4 by 2 grid set up in LoadMenu. Components are
// scaled from 0..255 to 0..1, so 200 becomes about 0.784.
std::vector<glm::vec4> CountingToolMenuHandler::GetPaletteColors()
{
    const float k = 1.0f / 255.0f;
    return {glm::vec4(200 * k, 10 * k, 10 * k, 1),  glm::vec4(215 * k, 120 * k, 60 * k, 1),
            glm::vec4(200 * k, 200 * k, 10 * k, 1), glm::vec4(40 * k, 160 * k, 40 * k, 1),
            glm::vec4(0, 150 * k, 200 * k, 1),      glm::vec4(30 * k, 30 * k, 150 * k, 1),
            glm::vec4(140 * k, 80 * k, 215 * k, 1), glm::vec4(130 * k, 130 * k, 130 * k, 1)};
}

std::vector<std::string> CountingToolMenuHandler::GetPaletteNames()
{
    return {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
}

// Does nothing if the page isn't loaded, or if the element is absent or no label, so callers
// needn't check m_root first. SetChecked works the same way.
void CountingToolMenuHandler::SetLabel(const char* name, const std::string& text)
{
    if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement(name)) : nullptr)
        label->SetText(text);
}

void CountingToolMenuHandler::SetChecked(const char* name, bool checked)
{
    if (auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement(name)) : nullptr)
        box->SetChecked(checked);
}

std::unique_ptr<SB::GUIElement> CountingToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kCounting);
    // m_root only observes the page; ownership goes to the caller with the return value. The
    // pointer is good only as long as the caller keeps that page.
    m_root = page.get();
    if (!m_root)
    {
        Print(PRINT_ERROR, "The counting tool's menu \"%s\" did not load", ToolMenuFiles::kCounting);
        return page;
    }
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("count_color_radio_button")))
        radio->SetItems(4, 2, Scene() ? Scene()->GetColor() : 0, GetPaletteNames(), GetPaletteColors());
    VoxelProject* project = CurrentProject();
    // At least one channel is offered, even without a project, and at most four, since the labels
    // are copied from the four entries of kChannelNames. A project with six channels gets four
    // buttons; without the upper limit the copy would run past the array.
    const int channels = std::clamp(project ? project->GetChannelCount() : 1, 1, 4);
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_channel_radio_button")))
        radio->SetItems(1, channels, std::min(channels - 1, ConfigManager::GetIntVariable("autoCountChn")),
                        std::vector<std::string>(kChannelNames.begin(), kChannelNames.begin() + channels),
                        kOptionColour);
    // Item 0 is Low and item 1 is High, so the stored "use low resolution" flag maps to the index
    // inverted: true gives 0.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_res_radio_button")))
        radio->SetItems(1, 2, ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1,
                        std::vector<std::string>(kResolutionNames.begin(), kResolutionNames.end()), kOptionColour);
    SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
    SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
    SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    // The order matters: ResetTabs gives every tab its plain title and hides all contents, after
    // which the current tab gets its highlighted title and ShowTab reveals its content.
    // m_currentTab isn't reset here, so a reloaded page opens on the tab used last.
    ResetTabs();
    SetLabel(kTabLabels[static_cast<size_t>(m_currentTab)],
             std::string("<b><c#e89c38ff>") + kTabTitles[static_cast<size_t>(m_currentTab)] + "</c></b>");
    ShowTab();
    if (CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr)
        SetChecked("check_show_outsideROI", manager->GetShowOutsideROI());
    return page;
}

// Puts all three tabs into the unselected look. "ActiveLine" is visible on unselected tabs, and
// ShowTab hides it on the selected one. Content is disabled as well as hidden, and ShowTab turns
// both back on for one tab.
void CountingToolMenuHandler::ResetTabs()
{
    if (!m_root)
        return;
    for (size_t i = 0; i < kTabs.size(); ++i)
    {
        if (SB::GUIElement* tab = m_root->GetElement(kTabs[i]))
        {
            tab->GetProxy().SetColor(GuiColour("FaintBackground"));
            if (SB::GUIElement* line = tab->GetElement("ActiveLine"))
                line->SetVisible(true);
        }
        if (SB::GUIElement* content = m_root->GetElement(kTabContents[i]))
        {
            content->SetVisible(false);
            content->SetEnabled(false);
        }
        SetLabel(kTabLabels[i], kTabTitles[i]);
    }
}

// Refreshes the widgets of the current tab and reveals it, but hides no other tab, so a change of
// tab must call ResetTabs first. Update calls it alone to reread the values of the tab already
// open.
void CountingToolMenuHandler::ShowTab()
{
    if (!m_root)
        return;
    const size_t tab = static_cast<size_t>(std::clamp(m_currentTab, 0, 2));
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (tab == 1)
    {
        if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_channel_radio_button")))
            radio->SetSelectedIndex(ConfigManager::GetIntVariable("autoCountChn"));
        if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_res_radio_button")))
            radio->SetSelectedIndex(ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1);
        SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
        SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
        float kernel = static_cast<float>(kDefaultKernel);
        if (manager)
        {
            kernel = manager->GetKernelSize();
            // A kernel size outside 1..kMaxKernel is corrected in the manager too, not only on the
            // slider, so that the displayed value and the one used for counting agree.
            if (kernel > static_cast<float>(kMaxKernel))
            {
                kernel = static_cast<float>(kMaxKernel);
                manager->SetKernelSize(kMaxKernel);
            }
            else if (!(kernel >= 1.0f))
            {
                // The negated comparison also catches NaN, which a plain "less than 1" test would
                // let through to the integer cast below.
                kernel = 1.0f;
                manager->SetKernelSize(1);
            }
        }
        SetLabel("kernel_value", std::to_string(static_cast<int>(kernel)));
        if (auto* slider = dynamic_cast<SB::Slider*>(m_root->GetElement("auto_count_kernel_slider")))
            slider->SetValue(kernel);
    }
    else if (tab == 2)
    {
        SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));
        SetChecked("all_proof_points_option", ConfigManager::GetBoolVariable("showAllProofPoints"));
        // Values shown when there is no proofreader: slider range 0 to 1 at position 0, 100
        // percent and no region label.
        int b = 0, a = 2;
        float c = 100.0f;
        bool h = false;
        if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        {
            const int v = proofreader->GetStride();
            a = proofreader->GetMaxStride();
            c = proofreader->GetStridePercentage(v);
            h = proofreader->HasRegions();
            // The slider runs against the stride: position = maximum stride - stride. With a
            // maximum of 5, stride 1 sits at the right end (4) and stride 5 at the left end (0).
            // SetStride does the reverse conversion.
            b = a - v;
        }
        if (auto* slider = dynamic_cast<SB::Slider*>(m_root->GetElement("proofread_stride_slider")))
        {
            // With a maximum stride below 2 there is nothing to choose, so the slider gets the
            // range 0 to 1 and stays at 1 rather than having an empty range.
            slider->SetRange(0.0f, a < 2 ? 1.0f : static_cast<float>(a - 1));
            slider->SetValue(a < 2 ? 1.0f : static_cast<float>(b));
        }
        SetLabel("proofread_stride_value", Format("%0.2f", c));
        if (h)
        {
            // Example with maximum stride 5, so 6 regions: stride 2 gives b = 3 and divisor 5 - 3
            // = 2, shown as "3 of 6 regions". Stride 5 gives b = 0, where the divisor is the
            // total, shown as "1 of 6 regions". The division rounds down, and a divisor of 0 or
            // less counts as all regions.
            const int total = a < 2 ? 1 : a + 1;
            const int divisor = b < 1 ? total : a - b;
            SetLabel("region_count_Label", RegionCount(divisor > 0 ? total / divisor : total, total));
        }
        else
        {
            SetLabel("region_count_Label", "");
        }
        SetChecked("show_proof_results_option", false);
        UpdateProofreadButtons();
    }
    if (SB::GUIElement* header = m_root->GetElement(kTabs[tab]))
    {
        header->GetProxy().SetColor(GuiColour("Background"));
        if (SB::GUIElement* line = header->GetElement("ActiveLine"))
            line->SetVisible(false);
    }
    if (SB::GUIElement* content = m_root->GetElement(kTabContents[tab]))
    {
        content->SetVisible(true);
        content->SetEnabled(true);
    }
}

// Matches three proofreading buttons to the manager's state. Starting needs existing regions and
// no running session, calculating regions needs no running session, and saving needs one. Without
// a manager or proofreader the buttons keep their last look.
void CountingToolMenuHandler::UpdateProofreadButtons()
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!m_root || !manager || !proofreader)
        return;
    const bool running = manager->GetState() == kProofreading;
    const bool startable = !running && proofreader->HasRegions();
    // Enabled state and colour are set together, so a button that can't be pressed is also grey.
    const auto set = [this](const char* name, bool enabled, const char* colour) {
        if (SB::GUIElement* button = m_root->GetElement(name))
        {
            button->SetEnabled(enabled);
            button->GetProxy().SetColor(GuiColour(enabled ? colour : "InactiveGray"));
        }
    };
    set("start_proofread", startable, "RedButton");
    set("calculate_subregions", !running, "RedButton");
    set("save_session", running, "GreenButton");
}

// Moves only the radio selection; the scene's colour isn't changed here.
void CountingToolMenuHandler::SetColorRadio(int id)
{
    if (auto* radio = m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement("count_color_radio_button")) : nullptr)
        radio->SetSelectedIndex(id);
}

// Changes only the box, not the manager's setting. Since both pages are marked, the next Update
// sets the box again from the manager, so the manager must hold the new value by then or the tick
// reverts.
void CountingToolMenuHandler::SetShowOutsideROIChecked(bool checked)
{
    SetChecked("check_show_outsideROI", checked);
    MarkBothPages();
}

void CountingToolMenuHandler::MarkOtherPage() const
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (!manager)
        return;
    // First flag: the right hand's page. The page of the other hand is marked; ours is kept.
    const bool right = GetOwner()->GetHand();
    // The pair is read, changed in one place and written back, so a refresh already pending for
    // our own page survives. From {false, false} the right hand's page writes {false, true}, and
    // the left page finds its flag in second.
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    if (right)
        dirty.second = true;
    else
        dirty.first = true;
    manager->SetAreMenusDirty(dirty);
}

void CountingToolMenuHandler::MarkBothPages() const
{
    VoxelProject* project = CurrentProject();
    if (CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr)
        manager->SetAreMenusDirty({true, true});
}

// All countdowns share one clock, so they are cleared together. The bars aren't touched; each
// caller empties the bar concerned itself.
void CountingToolMenuHandler::ClearCountdowns()
{
    m_countdown.fill(false);
    m_countdownTime = 0.0f;
}

void CountingToolMenuHandler::SetBarWidth(const char* bar, float percent)
{
    SB::GUIElement* element = m_root ? m_root->GetElement(bar) : nullptr;
    if (!element)
        return;
    // An existing width constraint is changed in place, because Update calls this every frame of a
    // hold and would otherwise add another constraint each time.
    if (SB::LayoutConstraint* width = element->FindLayoutConstraint(SB::LayoutConstraint::WIDTH))
    {
        width->unit = SB::LayoutConstraint::REL;
        width->value = percent;
    }
    else
    {
        element->AddLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::REL, percent);
    }
}

// Handles finished GUI actions by name. Without a project and its manager every action is dropped.
// Branches that change a value shown on both hands' pages end with MarkOtherPage.
void CountingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (!project || !manager)
        return;
    const std::string& action = event.name;
    int index = 0;
    if (action == "select_count_color")
    {
        if (ParseIndex(event.argument, "select_count_color", index) && Scene())
            Scene()->SetColor(index);
    }
    else if (action == "show_outsideROI_checkbox")
    {
        auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement("check_show_outsideROI")) : nullptr;
        // The box's own state takes precedence; the event's flag is used only when the box can't
        // be found.
        manager->SetShowOutsideROI(box ? box->IsChecked() : event.checked);
        MarkOtherPage();
    }
    else if (action == "wrist_selection_action")
    {
        MarkBothPages();
    }
    else if (action == "manualTab" || action == "automatedTab" || action == "proofreadTab")
    {
        // ResetTabs must come before the highlighted title, which it would otherwise overwrite,
        // and m_currentTab must be set before ShowTab, which reads it.
        ResetTabs();
        m_currentTab = action == "manualTab" ? 0 : action == "automatedTab" ? 1 : 2;
        SetLabel(kTabLabels[static_cast<size_t>(m_currentTab)],
                 std::string("<b><c#e89c38ff>") + kTabTitles[static_cast<size_t>(m_currentTab)] + "</c></b>");
        ShowTab();
    }
    else if (action == "run_tiled")
    {
        // The GUI press of the same name arms this countdown; the action event only disarms it and
        // sets the VR-off timer to 0. The count itself is started by RunCommand after a full hold,
        // not here.
        if (VRSelector* selector = GetOwner()->GetCore()->GetVRSelector())
            selector->SetVrOffTimer(0.0f);
        ClearCountdowns();
        SetBarWidth("auto_count_countdown", 0.0f);
    }
    else if (action == "start_proofread")
    {
        ClearCountdowns();
        SetBarWidth("proofread_countdown", 0.0f);
    }
    else if (action == "create_roi_with_points")
    {
        ROIManager* rois = project->GetROIManager();
        if (rois)
        {
            bool take = false;
            glm::vec3 low(0.0f), high(0.0f);
            if (rois->GetShowRoi())
            {
                // A visible ROI that is locked and has an id of 1 or more is kept as it is. A
                // visible one that is unlocked, or has an id below 1, supplies its current bounds.
                // With the ROI hidden, the project's bounding box is used instead.
                if (!rois->GetLocked() || rois->GetSelectedRoiID() < 1)
                {
                    low = rois->GetMin();
                    high = rois->GetMax();
                    take = true;
                }
            }
            else if (const ITransformation* placement = project->GetTransformation())
            {
                low = placement->GetBoundingBox().min;
                high = placement->GetBoundingBox().max;
                take = true;
            }
            if (take)
            {
                // The bounds were copied to low and high beforehand, so changing the selection
                // here can't affect them.
                rois->SelectRoiByID(0);
                rois->SetRoiBB(low, high, true);
                rois->SaveRoiMeta(false);
            }
            rois->SetLocked(true);
            // These are the ROI manager's own page flags, separate from the pair that
            // MarkOtherPage changes.
            rois->SetAreMenusDirty({true, true});
        }
        manager->CreateMaskRasterWithPoints(project);
        project->CreateHistogram();
    }
    else if (action == "set_kernel_size")
    {
        // Slider events count only while the automated tab is open. NaN and infinity are refused
        // and the rest is clamped before the cast, because converting a float that doesn't fit in
        // int is undefined.
        if (m_currentTab == 1 && std::isfinite(event.value))
        {
            const int kernel = static_cast<int>(std::clamp(event.value, -1e6f, 1e6f));
            manager->SetKernelSize(kernel);
            SetLabel("kernel_value", std::to_string(kernel));
            MarkOtherPage();
        }
    }
    else if (action == "select_count_chn")
    {
        // The range test stands after ParseIndex, so it sees only a parsed number. Indices 0 to 3
        // match the four channel names.
        if (ParseIndex(event.argument, "select_count_chn", index) && index >= 0 && index < 4)
        {
            if (auto* radio =
                    m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_channel_radio_button")) : nullptr)
                radio->SetSelectedIndex(index);
            ConfigManager::SetIntVariable("autoCountChn", index);
            ConfigManager::SaveConfig();
            MarkOtherPage();
        }
    }
    else if (action == "select_count_res")
    {
        if (ParseIndex(event.argument, "select_count_res", index))
        {
            // Any index other than 0 selects High, and only 0 stores the low-resolution flag, the
            // inverse of the mapping in LoadMenu.
            if (auto* radio = m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement("auto_res_radio_button")) : nullptr)
                radio->SetSelectedIndex(index != 0 ? 1 : 0);
            ConfigManager::SetBoolVariable("autoCountUseLowRes", index == 0);
            ConfigManager::SaveConfig();
            MarkOtherPage();
        }
    }
    else if (action == "auto_count_VRoff" || action == "show_last_result" || action == "show_region_overlap" ||
             action == "show_all_proof_points")
    {
        // The key texts must stay identical, letter for letter, to those read in LoadMenu, ShowTab
        // and the press handler, or a ticked option would be stored under one name and read under
        // another.
        const char* key = action == "auto_count_VRoff"      ? "autoCountVROff"
                          : action == "show_last_result"    ? "showLastCountResult"
                          : action == "show_region_overlap" ? "showProofRegionOvelap"
                                                            : "showAllProofPoints";
        ConfigManager::SetBoolVariable(key, event.checked);
        ConfigManager::SaveConfig();
        // Unticking also stops the drawing at once; ticking only stores the setting.
        if (action == "show_last_result" && !event.checked)
            manager->SetDrawLastTempPoints(false);
        MarkOtherPage();
    }
    else if (action == "set_proofread_stride")
    {
        SetStride(event.value);
        MarkOtherPage();
    }
    else if (action == "show_proof_output")
    {
        manager->SetShowLastProofOutput(event.checked);
        MarkOtherPage();
    }
}

// Turns a slider position into a stride, stores it and updates the label, region count and slider.
// With maximum stride 5, position 3.7 is cut to 3 and gives stride 2, so 6 / 2 = 3 of 6 regions
// are shown.
void CountingToolMenuHandler::SetStride(float sliderValue)
{
    VoxelProject* project = CurrentProject();
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (!proofreader || !manager)
        return;
    const int u = proofreader->GetMaxStride();
    // Starts from the position of the stride in force. During a proofreading session, or for a
    // value that isn't finite, this position is kept, so the last lines move the slider back and
    // the stride stays unchanged.
    int v = u - proofreader->GetStride();
    if (manager->GetState() != kProofreading && std::isfinite(sliderValue))
        v = static_cast<int>(std::clamp(sliderValue, -1e6f, 1e6f));
    const int t = std::max(1, u - v);
    proofreader->SetStride(t);
    SetLabel("proofread_stride_value", Format("%0.2f", proofreader->GetStridePercentage(t)));
    if (proofreader->HasRegions())
    {
        const int total = u < 2 ? 1 : u + 1;
        SetLabel("region_count_Label", RegionCount(total / (u < 2 ? 1 : t), total));
    }
    else
    {
        SetLabel("region_count_Label", "");
    }
    if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement("proofread_stride_slider")) : nullptr)
        slider->SetValue(static_cast<float>(v));
}

// Arms the countdown whose name matches and starts nothing else; presses with other names are
// ignored.
void CountingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIPress& event)
{
    for (size_t i = 0; i < kCountdownActions.size(); ++i)
    {
        if (event.name != kCountdownActions[i])
            continue;
        m_countdown[i] = true;
        // Remembers which pointer pressed, so that Update watches the trigger of that controller
        // and not the other hand's.
        m_pointerIndex = event.index;
        // Only the tiled count announces that VR goes off, and only with the option set. Both the
        // timer and the warning are set at the press, so the release branch in Update must reset
        // them.
        if (i == RunTiled && ConfigManager::GetBoolVariable("autoCountVROff"))
        {
            Core* core = GetOwner()->GetCore();
            if (VRSelector* selector = core->GetVRSelector())
                selector->SetVrOffTimer(kVrOffSeconds);
            if (HUD* hud = core->GetHUD())
                hud->ShowWarning("VR is turning off soon", kVrOffWarningMs);
        }
        return;
    }
}

// Does two jobs per frame: rereads shared values if this hand's page is marked, then advances or
// cancels the armed countdown.
void CountingToolMenuHandler::Update(float dt)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (manager)
    {
        std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
        const bool right = GetOwner()->GetHand();
        bool* mine = right ? &dirty.first : &dirty.second;
        if (*mine)
        {
            SetChecked("check_show_outsideROI", manager->GetShowOutsideROI());
            // The manual tab needs no ShowTab, as its shared check box has just been set above.
            if (m_currentTab == 1 || m_currentTab == 2)
                ShowTab();
            *mine = false;
        }
        // Writes back the whole pair read above, so a mark set in between would be lost. Don't
        // mark pages between the read and this line.
        manager->SetAreMenusDirty(dirty);
    }

    // Only the first armed countdown is served; if several were armed, the lowest number wins and
    // the others are cleared with it.
    const auto armed = std::find(m_countdown.begin(), m_countdown.end(), true);
    if (armed == m_countdown.end())
        return;
    const int countdown = static_cast<int>(armed - m_countdown.begin());
    const char* bar = kCountdownBars[static_cast<size_t>(countdown)];
    DefaultToolDevices* devices = GetDevices();
    // Pointer 0 is the primary controller and any other index the secondary. Without devices or a
    // controller the trigger counts as released, which cancels the countdown.
    const SB::VR::IControllerPtr controller =
        devices ? (m_pointerIndex == 0 ? devices->GetPrimaryController() : devices->GetSecondaryController()) : nullptr;
    bool held = false;
    if (controller)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // The size is checked first, since a controller may report fewer buttons than the
        // trigger's index needs.
        held = buttons.size() > kTrigger && (buttons[kTrigger] & kPressed) != 0;
    }
    if (held)
    {
        m_countdownTime += dt;
        if (m_countdownTime <= kHoldSeconds)
        {
            // A hold of 0.4 seconds gives 40 percent and one second gives 100, whatever
            // kHoldSeconds is, so this factor has to change together with that constant.
            SetBarWidth(bar, m_countdownTime * 100.0f);
            return;
        }
        // The hold is complete: pulse, run, then disarm. Because the countdown is cleared, holding
        // on doesn't repeat the command; a new press is needed.
        controller->TriggerHapticPulse(kConfirmPulse, 0);
        if (CurrentProject())
            RunCommand(countdown);
        ClearCountdowns();
        SetBarWidth(bar, 0.0f);
        return;
    }
    ClearCountdowns();
    SetBarWidth(bar, 0.0f);
    // Cancelling the tiled count also clears the warning and sets the timer to 0, so that VR
    // doesn't go off for a count that never started.
    if (countdown == RunTiled)
    {
        Core* core = GetOwner()->GetCore();
        if (HUD* hud = core->GetHUD())
            hud->ShowWarning("", 0);
        if (VRSelector* selector = core->GetVRSelector())
            selector->SetVrOffTimer(0.0f);
    }
}

// Runs the command of a completed hold. Both manager and proofreader are required, even for the
// tiled count, which doesn't use the proofreader.
void CountingToolMenuHandler::RunCommand(int countdown)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!manager || !proofreader)
        return;
    const int colour = Scene() ? Scene()->GetColor() : 0;
    // The eraser is no colour for new points, so automatic results then use 0, the palette's Red.
    // Any other choice is kept, for example 4 for Cyan.
    const int autoColour = colour == CountingToolScene::kEraser ? 0 : colour;
    switch (countdown)
    {
    case RunTiled:
        manager->SetAutoCountColor(autoColour);
        project->TiledConvolution(true);
        // Returns rather than breaking, as this command needs no refresh of the proofreading
        // buttons or the other page.
        return;
    case StartProofread:
        manager->SetAutoCountColor(autoColour);
        manager->StartProofreading();
        break;
    case SetupProofread:
    {
        manager->SetupProofreading();
        // Read after the setup, so that the slider follows the regions just calculated. With a
        // maximum of 5, stride 1 puts the slider at 4 in the range 0 to 4, and the labels read
        // "100.00" and "6 of 6 regions".
        const int m = proofreader->GetMaxStride();
        proofreader->SetStride(1);
        const int o = m > 1 ? m - 1 : 1;
        if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement("proofread_stride_slider")) : nullptr)
        {
            slider->SetRange(0.0f, static_cast<float>(o));
            slider->SetValue(static_cast<float>(o));
        }
        SetLabel("proofread_stride_value", Format("%0.2f", 100.0f));
        const int total = m > 1 ? m + 1 : 1;
        SetLabel("region_count_Label", RegionCount(total, total));
        break;
    }
    case ResumeSession:
    {
        manager->ResumeProofreading();
        // Stride and maximum are read after resuming, so the slider shows the resumed session's
        // values: maximum 5 and stride 2 give position 3 in the range 0 to 4.
        const int v = proofreader->GetStride();
        const int o = proofreader->GetMaxStride();
        if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement("proofread_stride_slider")) : nullptr)
        {
            slider->SetRange(0.0f, static_cast<float>(o - 1));
            slider->SetValue(static_cast<float>(o - v));
        }
        SetLabel("proofread_stride_value", Format("%0.2f", proofreader->GetStridePercentage(v)));
        break;
    }
    case SaveSession:
        manager->StopProofreading();
        break;
    default:
        return;
    }
    // Reached by the four proofreading commands, which can change the session state or the regions
    // that the button states depend on; the other hand's page follows through its dirty flag.
    UpdateProofreadButtons();
    MarkOtherPage();
}
