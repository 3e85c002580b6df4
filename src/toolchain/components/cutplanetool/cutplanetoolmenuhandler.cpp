/*
 * Fills the cut plane tool's menu page from the saved configuration and the bound project's plane
 * list, and turns the page's events into changes of both. LoadMenu must run first: it sets m_root,
 * through which every element is found by name, and until then the lookups give null and the
 * setters do nothing. Event handlers mostly only mark lists stale; Update, called per frame, does
 * the rebuild, either for m_listStale or for this hand's flag in the cut-plane manager. A press on
 * a delete button only starts a hold, which Update times, draws as progress and finally hands to
 * DeleteSlot.
 */
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"

#include <charconv>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/headslabmanager/headslabmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{
// A mask, not a bit number: a button state of 2 or 3 counts as pressed, a state of 1 does not.
constexpr int kPressedBit = 2;
constexpr int kSlots = 10;
constexpr const char* kItemFile = "CutPlaneItemTemplate.xml";
// These five tables are indexed by the same tab number, 0 for settings and 1 for cuts, so their
// order must stay in step with each other and with m_activeTab.
const char* const kTabButtons[] = {"settingsTab", "cutsTab"};
const char* const kTabContents[] = {"settingsTabContent", "cutsTabContent"};
const char* const kTabLabels[] = {"SettingsLabel", "CutsLabel"};
const char* const kTabTexts[] = {"Settings", "Cuts"};
const char* const kTabActiveTexts[] = {"<b><c#e89c38ff>Settings</c></b>", "<b><c#e89c38ff>Cuts</c></b>"};

// A whole decimal slot number 0..9; anything else is refused.
bool ParseSlot(const std::string& text, int& slot)
{
    const char* end = text.data() + text.size();
    int value = 0;
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "3x" leaves result.ptr before the
    // end and is refused, as is "12" by the range and a number too big for int by result.ec. The
    // caller's slot is written only on success.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < 0 || value >= kSlots)
        return false;
    slot = value;
    return true;
}

glm::vec4 Colour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }

std::string Format3(float value)
{
    // Large enough for every float: the biggest has 39 digits before the point, which with a sign,
    // the point, three decimals and the terminator makes 45 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

template <class T>
T* As(SB::GUIElement* element)
{
    // Null comes back both for a null element and for one of another type, so a single test at the
    // caller covers a missing element and a page that uses the name for something else.
    return dynamic_cast<T*>(element);
}
} // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler() = default;

// Looked up afresh on each call and never stored, so a project that is closed or swapped is
// noticed at the next call. Null without an owner, a core or a project.
BaseProject* CutPlaneToolMenuHandler::Bound() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetProject() : nullptr;
}

// Null also when a project is bound but is not a voxel project; the cut list and deletion need
// this one, while the flags and the head slab work with Bound().
VoxelProject* CutPlaneToolMenuHandler::BoundVoxels() const { return dynamic_cast<VoxelProject*>(Bound()); }

CutPlane* CutPlaneToolMenuHandler::Logic() const { return GetOwner() ? GetOwner()->GetComponent<CutPlane>() : nullptr; }

SB::GUIElement* CutPlaneToolMenuHandler::Find(const char* name) const
{
    return m_root ? m_root->FindElement(name) : nullptr;
}

// Builds the per-hand configuration key, for example "slabWidth" becomes "slabWidthR" for a
// right-hand tool. The owner must exist. Callers use c_str() on the returned temporary, which is
// valid only until the end of that full expression, so the pointer must not be kept.
std::string CutPlaneToolMenuHandler::HandSetting(const char* base) const
{
    return std::string(base) + (GetOwner()->GetHand() ? "R" : "L");
}

void CutPlaneToolMenuHandler::SetValueText(const char* name, float value)
{
    if (auto* label = As<SB::Label>(Find(name)))
        label->SetText(Format3(value));
}

void CutPlaneToolMenuHandler::SetChecked(const char* name, bool checked)
{
    if (auto* box = As<SB::CheckBox>(Find(name)))
        box->SetChecked(checked);
}

// --- Called by the logic -----------------------------------------------------------------------

void CutPlaneToolMenuHandler::SetSlabWidth(float width)
{
    if (!m_root)
        return;
    if (auto* slider = As<SB::Slider>(Find("slab_width_slider")))
        slider->SetValue(width);
    SetValueText("slab_width_value", width);
}

void CutPlaneToolMenuHandler::SetSlabClippingCheckbox(bool checked)
{
    if (m_root)
        SetChecked("slab_clipping_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetPatchCheckbox(bool checked)
{
    if (m_root)
        SetChecked("show_patch_checkbox", checked);
}

// The argument goes only to this page's own flag. The manager's pair is set to true for both hands
// even when stale is false, so both pages still rebuild through Update.
void CutPlaneToolMenuHandler::MarkListsStale(bool stale)
{
    m_listStale = stale;
    if (BaseProject* project = Bound())
        if (CutPlaneManager* manager = project->GetCutPlaneManager())
            manager->SetDisplayFlags({true, true});
}

void CutPlaneToolMenuHandler::MarkOtherHandListStale()
{
    const bool right = GetOwner()->GetHand();
    // For a right-hand tool this writes {false, true}, for a left-hand one {true, false}. This
    // hand's own flag is thereby dropped, which is why the callers in OnEvent set m_listStale for
    // their own page.
    if (BaseProject* project = Bound())
        if (CutPlaneManager* manager = project->GetCutPlaneManager())
            manager->SetDisplayFlags({!right, right});
}

// --- Tabs and list -----------------------------------------------------------------------------

void CutPlaneToolMenuHandler::ResetTabs()
{
    // Puts both tabs into the inactive look, with their pages hidden and disabled. It leaves
    // m_activeTab alone, so ShowTab has to follow to bring one page back.
    for (int t = 0; t < 2; ++t)
    {
        if (SB::GUIElement* button = Find(kTabButtons[t]))
        {
            button->GetProxy().SetColor(Colour("FaintBackground"));
            if (SB::GUIElement* line = button->FindElement("ActiveLine"))
                line->SetVisible(true);
        }
        if (SB::GUIElement* page = Find(kTabContents[t]))
        {
            page->SetVisible(false);
            page->SetEnabled(false);
        }
        if (auto* label = As<SB::Label>(Find(kTabLabels[t])))
            label->SetText(kTabTexts[t]);
    }
}

// The tab number indexes the name tables unchecked and must be 0 or 1. The contents are not
// refilled here; the caller rebuilds or marks the list stale.
void CutPlaneToolMenuHandler::ShowTab(int tab)
{
    ResetTabs();
    if (SB::GUIElement* button = Find(kTabButtons[tab]))
    {
        button->GetProxy().SetColor(Colour("Background"));
        if (SB::GUIElement* line = button->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    if (SB::GUIElement* page = Find(kTabContents[tab]))
    {
        page->SetVisible(true);
        page->SetEnabled(true);
    }
    if (auto* label = As<SB::Label>(Find(kTabLabels[tab])))
        label->SetText(kTabActiveTexts[tab]);
    m_activeTab = tab;
}

std::unique_ptr<SB::GUIElement> CutPlaneToolMenuHandler::LoadMenu()
{
    // The row template is read with the page (the tools are built before the menus' folder is
    // known).
    if (!m_itemTemplate)
        m_itemTemplate = GUILoader::GetInstance()->LoadDOC(kItemFile);
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kCutPlane);
    // Set before the null test, so a failed load also clears a pointer to an earlier page. The
    // caller owns the page, and this pointer is valid only as long as the caller keeps it.
    m_root = root.get();
    if (!root)
        return root;
    // ShowTab sets m_activeTab, which RebuildMenu reads to choose what to fill, so the order
    // matters.
    ShowTab(0);
    RebuildMenu();
    return root;
}

// Empties the cut list and then fills only the active tab from the configuration and the octree.
// It does nothing for a tool without a controller.
void CutPlaneToolMenuHandler::RebuildMenu()
{
    if (!GetOwner() || !GetOwner()->GetController())
        return;
    SB::GUIElement* list = Find("cut_list_container");
    // The rows go whichever tab is active, so the cut list is empty while the settings show and is
    // made anew when the cuts tab is chosen. Events are detached while the rows still exist.
    if (list)
    {
        list->ForEachChild([](SB::GUIElement* child) { child->DetachEvents(); });
        list->DeleteChildren();
    }
    const bool right = GetOwner()->GetHand();
    if (m_activeTab == 1)
    {
        SetChecked("show_all_checkbox", ConfigManager::GetBoolVariable("showAllPlanes"));
        VoxelProject* project = BoundVoxels();
        OctreeDriver* octree = project ? project->GetOctree() : nullptr;
        if (octree && list && m_itemTemplate)
        {
            const std::vector<glm::vec4> planes = octree->GetPlaneList();
            CutPlaneManager* manager = project->GetCutPlaneManager();
            Core* core = GetOwner()->GetCore();
            // Bounded both by the ten slots that ParseSlot accepts and by the planes really there,
            // so a row never carries an argument that its own events would refuse.
            for (int i = 0; i < kSlots && size_t(i) < planes.size(); ++i)
            {
                // An all-zero plane marks an empty slot. It is skipped without closing the gap.
                if (planes[size_t(i)] == glm::vec4(0.0f))
                    continue;
                std::unique_ptr<SB::GUIElement> item = m_itemTemplate->Clone();
                // Placed by slot number, not by count of rows: with slots 0 and 3 in use, the rows
                // sit at 0 and 270 and the space between stays free.
                item->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, float(i) * kRowPitch);
                const std::string slot = std::to_string(i);
                SB::GUIElement* row = item->FindElement("item_root");
                // The slot travels as text in the button's argument and comes back in select_cut
                // or delete_item, where ParseSlot reads it.
                if (auto* button = As<SB::InteractiveElement>(row))
                    button->SetArgument(slot);
                if (auto* label = As<SB::Label>(item->FindElement("item_name")))
                    label->SetText("<b>#" + slot + "</b>");
                if (auto* button = As<SB::InteractiveElement>(item->FindElement("delete_item")))
                    button->SetArgument(slot);
                // The factor 1/255 brings a channel of 255 to 1.0.
                if (SB::GUIElement* swatch = item->FindElement("item_color"); swatch && manager)
                    swatch->GetProxy().SetColor(manager->GetColor(i) * (1.0f / 255.0f));
                if (row)
                {
                    if (i == octree->GetCurrentPlaneIndex())
                        row->GetProxy().SetColor(Colour("Accent"));
                    // Renamed only after the lookups by template name are done. The slot suffix
                    // keeps the names of cloned rows apart on the page.
                    row->SetName("item_root_" + slot);
                }
                // The whole row (button and delete button with its bar) by slot.
                item->SetName("cut_item_" + slot);
                if (core && core->GetEventManager())
                    item->AttachEvents(core->GetEventManager(), right ? kRightHandChannel : kLeftHandChannel);
                list->AddChild(std::move(item));
            }
        }
        if (auto* window = As<SB::ScrollWindow>(list))
        {
            // The length is that of all ten slots, 10 * 90 = 900, however many are filled, which
            // matches rows placed by slot.
            window->SetInternalLength(float(kSlots) * kRowPitch);
            window->SetScrollRate(0.2f);
            window->SetSnapLength(kRowPitch);
        }
    }
    else
    {
        SetChecked("slab_clipping_checkbox", ConfigManager::GetBoolVariable(HandSetting("useSlabClipping").c_str()));
        const float width = ConfigManager::GetFloatVariable(HandSetting("slabWidth").c_str());
        if (auto* slider = As<SB::Slider>(Find("slab_width_slider")))
            slider->SetValue(width);
        SetValueText("slab_width_value", width);
        SetChecked("show_patch_checkbox", ConfigManager::GetBoolVariable(HandSetting("showPatch").c_str()));
        const float size = ConfigManager::GetFloatVariable(HandSetting("slicePatchSize").c_str());
        if (auto* slider = As<SB::Slider>(Find("patch_size_slider")))
            slider->SetValue(size);
        SetValueText("patch_size_value", size);
        const bool snap = ConfigManager::GetBoolVariable("snapToAxis");
        SetChecked("snap_to_axis_checkbox", snap);
        // The logic gets the saved snap setting here as well, so a snap_to_axis event reaches it
        // through the rebuild and not in OnEvent.
        if (CutPlane* logic = Logic())
            logic->SetSnapToAxis(snap);
    }
}

// Takes 0 to 100 as the bar's relative width. A row that is gone, for instance after a rebuild on
// the settings tab, is passed over.
void CutPlaneToolMenuHandler::SetProgress(int index, float percent)
{
    SB::GUIElement* row = m_root ? m_root->FindElement("cut_item_" + std::to_string(index)) : nullptr;
    if (SB::GUIElement* bar = row ? row->FindElement("delete_progress") : nullptr)
        bar->SetLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::REL, percent);
}

void CutPlaneToolMenuHandler::CancelDelete(int index)
{
    // -1 means no hold is running, so callers may pass m_deleteIndex without testing it first.
    if (index == -1)
        return;
    // The hold is cleared whatever index was passed; the index only chooses the bar to empty.
    // Since each cancel zeroes the time, a new hold starts from 0.
    m_deleteIndex = -1;
    m_holdTime = 0.0f;
    SetProgress(index, 0.0f);
}

// --- Events ------------------------------------------------------------------------------------

void CutPlaneToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    auto save = [] { ConfigManager::SaveConfig(); };
    if (name == "settingsTab" || name == "cutsTab")
    {
        ShowTab(name == "cutsTab" ? 1 : 0);
        // The rebuild waits for Update, so no rows are deleted while the event from the page is
        // still being handled.
        m_listStale = true;
    }
    else if (name == "select_cut")
    {
        int slot = 0;
        if (!ParseSlot(event.argument, slot))
        {
            Print(PRINT_WARNING, "Cut plane menu: select_cut with the argument \"%s\" ignored: not a slot number",
                  event.argument.c_str());
            return;
        }
        if (VoxelProject* project = BoundVoxels())
            if (OctreeDriver* octree = project->GetOctree())
                octree->SetCurrentPlaneIndex(slot);
        m_listStale = true;
        MarkOtherHandListStale();
    }
    else if (name == "show_all")
    {
        ConfigManager::SetBoolVariable("showAllPlanes", event.checked);
        save();
        if (CutPlane* logic = Logic())
            logic->SetShowAllPlanes(event.checked);
        m_listStale = true;
        MarkOtherHandListStale();
    }
    else if (name == "delete_item")
    {
        // Only the controller that began the hold can end it with this event; an action by the
        // other one leaves it running.
        if (event.index == m_deleteController)
            CancelDelete(m_deleteIndex);
    }
    else if (name == "slab_clipping")
    {
        ConfigManager::SetBoolVariable(HandSetting("useSlabClipping").c_str(), event.checked);
        save();
        if (CutPlane* logic = Logic())
            logic->ShowSlabClippingButton(event.checked);
    }
    else if (name == "head_slab")
    {
        if (BaseProject* project = Bound())
            if (HeadSlabManager* slab = project->GetSlabManager())
            {
                // Both hands share one head slab, so it also records which hand switched it last.
                // Update compares that hand when it sets the checkbox.
                slab->SetEnabled(event.checked);
                slab->SetRightHand(GetOwner()->GetHand());
            }
    }
    else if (name == "slab_width" || name == "cut_patch_size")
    {
        // Slider events are taken only while the settings tab is active, so a value sent from the
        // hidden page does not overwrite the saved one.
        if (m_activeTab != 0)
            return;
        const bool width = name == "slab_width";
        ConfigManager::SetFloatVariable(HandSetting(width ? "slabWidth" : "slicePatchSize").c_str(), event.value);
        save();
        SetValueText(width ? "slab_width_value" : "patch_size_value", event.value);
    }
    else if (name == "data_patch")
    {
        ConfigManager::SetBoolVariable(HandSetting("showPatch").c_str(), event.checked);
        save();
    }
    else if (name == "snap_to_axis")
    {
        ConfigManager::SetBoolVariable("snapToAxis", event.checked);
        save();
        m_listStale = true;
        MarkOtherHandListStale();
    }
}

void CutPlaneToolMenuHandler::OnEvent(const SB::BasicEvents::GUIPress& event)
{
    if (event.name != "delete_item")
        return;
    int slot = 0;
    if (!ParseSlot(event.argument, slot))
    {
        Print(PRINT_WARNING, "Cut plane menu: delete_item with the argument \"%s\" ignored: not a slot number",
              event.argument.c_str());
        return;
    }
    // Ends a hold on another row first, which empties its bar and zeroes the time; otherwise the
    // new slot would inherit the time already held.
    CancelDelete(m_deleteIndex);
    m_deleteIndex = slot;
    m_deleteController = event.index;
}

bool CutPlaneToolMenuHandler::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    // Neither controller is looked at, so a trigger release on either hand ends the hold.
    if (button == kTrigger && m_activeTab == 1)
        CancelDelete(m_deleteIndex);
    return false;
}

// --- Per frame ---------------------------------------------------------------------------------

void CutPlaneToolMenuHandler::DeleteSlot(int slot)
{
    VoxelProject* project = BoundVoxels();
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!octree)
    {
        CancelDelete(slot);
        return;
    }
    if (CutPlaneManager* manager = project->GetCutPlaneManager())
        manager->CycleColor(slot);
    // Read before the removal, so the test below is against the slot that was selected when the
    // deletion began.
    const int current = octree->GetCurrentPlaneIndex();
    octree->RemovePlane(slot);
    if (CutPlane* logic = Logic())
    {
        // Must come after RemovePlane, so that the list sent on no longer holds the deleted cut.
        logic->SendPlanes(octree->GetPlaneList());
        logic->RecaptureKeyFrame();
    }
    // The selection falls back to slot 0. This precedes RebuildMenu, which gives the selected row
    // its accent colour.
    if (current == slot)
        octree->SetCurrentPlaneIndex(0);
    CancelDelete(slot);
    RebuildMenu();
    MarkOtherHandListStale();
}

void CutPlaneToolMenuHandler::Update(float dt)
{
    BaseProject* project = Bound();
    if (!project)
    {
        // Without a project the page is rebuilt once, which empties the cut list, and not again
        // each frame. The flag is reset below as soon as a project is bound.
        if (!m_clearedWithoutProject)
        {
            RebuildMenu();
            m_clearedWithoutProject = true;
        }
        return;
    }
    const bool right = GetOwner()->GetHand();
    if (HeadSlabManager* slab = project->GetSlabManager())
        SetChecked("head_slab_checkbox", slab->GetEnabled() && slab->GetRightHand() == right);
    m_clearedWithoutProject = false;

    // The flags are read from and written back to the same manager, so a page that rebuilt
    // clears its own flag.
    if (CutPlaneManager* manager = project->GetCutPlaneManager())
    {
        std::pair<bool, bool> flags = manager->GetDisplayFlags();
        // Each page clears only its own flag: from {true, true} the right page writes back {false,
        // true}, and the left page then makes it {false, false}.
        if (flags.first && right)
        {
            RebuildMenu();
            flags.first = false;
        }
        else if (flags.second && !right)
        {
            RebuildMenu();
            flags.second = false;
        }
        manager->SetDisplayFlags(flags);
    }
    if (m_listStale)
    {
        RebuildMenu();
        m_listStale = false;
    }

    if (m_deleteIndex == -1)
        return;
    SB::VR::IControllerPtr controller;
    if (DefaultToolDevices* devices = GetDevices())
        controller = m_deleteController == 0 ? devices->GetPrimaryController() : devices->GetSecondaryController();
    bool pressed = false;
    if (controller)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // The size is tested before the index, so a controller that reports fewer buttons counts
        // as not pressed. Having no controller also counts so, and cancels the hold.
        pressed = buttons.size() > kTrigger && (buttons[kTrigger] & kPressedBit) != 0;
    }
    m_holdTime += dt;
    if (!pressed)
    {
        CancelDelete(m_deleteIndex);
        return;
    }
    m_holdTime += dt;
    // The limit itself does not delete yet; the held time has to pass it. Below that, a held time
    // of 0.4 draws 0.4 / 1.0 * 100 = 40 percent.
    if (m_holdTime > kHoldLimit)
        DeleteSlot(m_deleteIndex);
    else
        SetProgress(m_deleteIndex, m_holdTime / kHoldLimit * 100.0f);
}
