/*
 * Fills and runs the ROI tool's menu page for one hand. LoadMenu reads the page, and RefreshMenu
 * refills it from the ROI manager, the mesh manager and the saved settings. Press events arm a
 * hold on a button, Update advances the armed holds every frame, and a hold kept long enough
 * creates meshes, trims, deletes or segments; action events end holds early and apply the plain
 * clicks. The two hands' menus keep in step through a pair of dirty flags in the ROI manager, and
 * a static flag tells both that a supervoxel segmentation is running.
 */
#include "toolchain/components/roitoolmenuhandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/projectregionreader.h"
#include "generated/pythonsupport.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/pointertrigger.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/roitoolscene.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{
constexpr const char* kRoiItemFile = "RoiItemTemplate.xml";
constexpr const char* kMaskItemFile = "MaskItemTemplate.xml";
// The five tab arrays run in parallel: the index is the tab number kept in m_currentTab, so 0 is
// General, 1 Meshes and 2 Segmentation. Reordering one array means reordering all of them and the
// tab numbers tested in the event handlers.
const char* const kTabButtons[] = {"generalTab", "meshesTab", "segmentationTab"};
const char* const kTabContents[] = {"generalTabContent", "meshesTabContent", "segmentationTabContent"};
const char* const kTabLabels[] = {"GeneralLabel", "MeshesLabel", "SegmentationLabel"};
const char* const kTabTexts[] = {"General", "Meshes", "Segmentation"};
const char* const kTabActiveTexts[] = {"<b><c#e89c38ff>General</c></b>", "<b><c#e89c38ff>Meshes</c></b>",
                                       "<b><c#e89c38ff>Segmentation</c></b>"};
// The position of a label is the mode number of RoiToolLogic::Mode, as the radio button is given
// the mode itself as its selected index.
const std::vector<std::string> kModeLabels = {"Paint", "Select", "Merge", "Delete", "Dilate"};
// Four labels are the reason RefreshMenu clamps the channel count to 4 before it copies from this
// list.
const std::vector<std::string> kChannelLabels = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// The index is what the setting "dilateDirLock" stores, so 3 stands for no locked direction. A
// changed order would give saved settings another meaning.
const std::vector<std::string> kDirectionLabels = {"YZ-planes", "XZ-planes", "XY-planes", "None"};
const glm::vec4 kRadioColour(0.298f, 0.616f, 0.741f, 1.0f);

// Accepts text that is a whole decimal number from its first to its last character. "-3" parses;
// "12a" fails because parsing stops before the end, and "", " 5" and "+5" fail too. A number too
// large for int is an error and leaves value as it was.
bool ParseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

glm::vec4 Colour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }

void ShowElement(SB::GUIElement* element, bool on)
{
    if (element)
        element->SetVisible(on);
}

// A cast of null gives null, so As<T>(Find(name)) covers both a page without the element and an
// element of another kind. Callers need just the one null test.
template <class T>
T* As(SB::GUIElement* element)
{
    return dynamic_cast<T*>(element);
}
} // namespace

// Static, so that a segmentation started from one hand's menu also blocks a second start from the
// other's and shows the loading icon there.
bool RoiToolMenuHandler::s_supervoxelsRunning = false;

RoiToolMenuHandler::RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

RoiToolMenuHandler::~RoiToolMenuHandler() = default;

// --- Rules -------------------------------------------------------------------------------------

std::string RoiToolMenuHandler::RoiItemName(int id)
{
    // Ids from 1 up are single-id ROIs, negative ids are ROIs for overlapping masks: 3 gives "#3"
    // and -2 gives "OV#2". The id is widened before the minus sign because the lowest int has no
    // positive counterpart in int.
    return id >= 1 ? "#" + std::to_string(id) : "OV#" + std::to_string(-static_cast<long long>(id));
}

std::string RoiToolMenuHandler::MaskCountText(int count)
{
    return "<b>This ROI contains<n>" + std::to_string(count) + (count == 1 ? " mask.</b>" : " masks.</b>");
}

// Turns a threshold window given as fractions into raw data values. With one byte per channel the
// top is 255, so a window of 0.25 to 0.5 becomes 63.75 to 127.5; with two bytes the top is 65535.
// A null threshold gives the range from 0 to the top.
glm::vec2 RoiToolMenuHandler::SeedWindow(const glm::vec2* threshold, size_t bytesPerChannel)
{
    const float top = bytesPerChannel >= 4 ? 4294967295.0f : float((uint64_t(1) << (8 * bytesPerChannel)) - 1);
    if (!threshold)
    {
        Print(PRINT_WARNING, "Supervoxels: the current render has no threshold window; every value seeds");
        return glm::vec2(0.0f, top);
    }
    return *threshold * top;
}

// Marks with 1 the voxels that have at least one channel value between low and high, both bounds
// excluded: a window of 63.75 to 127.5 takes the 8-bit values 64 to 127. Returns false when
// nothing was marked or the layout is unusable, and the caller then starts no segmentation.
bool RoiToolMenuHandler::MakeSeeds(const Raster& data, int channels, float low, float high, Raster& seeds)
{
    const glm::ivec3 size = data.GetSize();
    const size_t voxelBytes = data.GetBytesPerVoxel();
    // The bytes of a voxel must divide evenly among the channels: 6 bytes and 3 channels give 2
    // bytes each, while 4 bytes and 3 channels are refused. These refusals come before seeds is
    // assigned, so they leave it untouched.
    if (!data.Valid() || channels < 1 || voxelBytes == 0 || voxelBytes % size_t(channels) != 0)
        return false;
    const size_t b = voxelBytes / size_t(channels);
    if (b != 1 && b != 2 && b != 4)
        return false;
    seeds = Raster::ConstructEmpty(Raster::R8, size);
    bool any = false;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* in = data.GetScanLinePtr(y, z);
            uint8_t* out = seeds.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // Channels lie side by side within a voxel. With 2 channels of 2 bytes,
                    // channel 1 of voxel 2 starts at byte 2 * 4 + 1 * 2 = 10 of the scan line.
                    const uint8_t* p = in + size_t(x) * voxelBytes + size_t(c) * b;
                    float value = 0.0f;
                    if (b == 1)
                        value = float(*p);
                    else if (b == 2)
                    {
                        uint16_t v;
                        // Copied bytewise because the address need not be aligned for a 16-bit
                        // read; the 32-bit case below does the same.
                        std::memcpy(&v, p, 2);
                        value = float(v);
                    }
                    else
                    {
                        uint32_t v;
                        std::memcpy(&v, p, 4);
                        value = float(v);
                    }
                    // One matching channel is enough, and further matches write the same 1 again,
                    // so the seed value does not tell how many channels matched.
                    if (low < value && value < high)
                    {
                        out[x] = 1;
                        any = true;
                    }
                }
        }
    return any;
}

// Writes the labels of a segmentation into the renderer's mask at offset. Every check comes before
// Place, so a false return means that the mask raster was not changed. The caller then skips the
// histogram, the recount and the save.
bool RoiToolMenuHandler::ApplySupervoxels(DenseVoxelRenderer& renderer, const Raster& result, const glm::ivec3& offset,
                                          const glm::ivec3& regionSize)
{
    if (!result.Valid() || glm::any(glm::lessThan(result.GetSize(), glm::ivec3(1))))
    {
        Print(PRINT_WARNING, "Supervoxel segmentation found no segments: the masks are left as they were");
        return false;
    }
    std::shared_ptr<Raster> mask = renderer.GetMaskRaster();
    // The region has to lie wholly inside the mask. Along an axis of 256 voxels, offset 200 with
    // size 56 just fits, as the sum may equal the mask size; size 57 is refused.
    if (!mask || !mask->Valid() || glm::any(glm::lessThan(regionSize, glm::ivec3(1))) ||
        glm::any(glm::lessThan(offset, glm::ivec3(0))) ||
        glm::any(glm::greaterThan(offset + regionSize, mask->GetSize())))
    {
        Print(PRINT_WARNING, "Supervoxel segmentation does not fit the region of interest: the masks are left as "
                             "they were");
        return false;
    }
    Raster labels = result;
    // The segmentation ran on data resized to the project's block size, so its labels usually have
    // another size than the region and must be brought back to it before they can be placed voxel
    // for voxel.
    if (labels.GetSize() != regionSize)
        labels = labels.Resize(regionSize, true);
    if (!labels.Valid() || labels.GetSize() != regionSize)
    {
        Print(PRINT_WARNING, "Supervoxel segmentation could not be resampled to the region: the masks are left as "
                             "they were");
        return false;
    }
    // Conversion is offered in one direction, to a 16-bit mask. With a mask of another type the
    // labels stay as they are, and the test below refuses them if the types still differ.
    if (labels.GetDataType() != mask->GetDataType())
        labels = mask->GetDataType() == Raster::R16 ? labels.ConvertToR16Bit(0) : labels;
    if (labels.GetDataType() != mask->GetDataType())
    {
        Print(PRINT_WARNING, "Supervoxel segmentation has another voxel type than the mask: the masks are left as "
                             "they were");
        return false;
    }
    // mask shares ownership of the renderer's own raster, so this edit reaches the renderer
    // without handing anything back. The reset follows the edit so that it works from the new
    // labels.
    mask->Place(labels, offset);
    renderer.ResetMask(true);
    renderer.SetMaskActive(true);
    return true;
}

// --- Helpers -----------------------------------------------------------------------------------

VoxelProject* RoiToolMenuHandler::Project() const
{
    // The project is asked for anew on every call and not stored, because it can close or change
    // between two events. Null when the owner, the core or the project is missing.
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

ROIManager* RoiToolMenuHandler::Roi() const
{
    VoxelProject* project = Project();
    return project ? project->GetROIManager() : nullptr;
}

bool RoiToolMenuHandler::RightHand() const { return GetOwner()->GetHand(); }

RoiToolLogic* RoiToolMenuHandler::Logic() const { return GetOwner()->GetComponent<RoiToolLogic>(); }

// Null before LoadMenu has run, after a page that failed to load, and for a name the page lacks.
// Callers therefore test the result or pass it to a helper that accepts null.
SB::GUIElement* RoiToolMenuHandler::Find(const char* name) const
{
    return m_menuRoot ? m_menuRoot->FindElement(name) : nullptr;
}

// The flag pair is ordered right hand, left hand. From the right hand this passes (false, true),
// from the left (true, false), so the call also clears this hand's own flag; a rebuild of this
// menu is asked for through m_menuDirty instead.
void RoiToolMenuHandler::MarkOtherMenuDirty()
{
    if (ROIManager* roi = Roi())
        roi->SetAreMenusDirty(!RightHand(), RightHand());
}

// Sets the bar's width as a percentage of its parent: 0.5 gives 50. The clamp matters because the
// last frame of a countdown can run past its end, and a null bar is accepted because a row may
// have gone meanwhile.
void RoiToolMenuHandler::SetBar(SB::GUIElement* bar, float fraction)
{
    if (bar)
        bar->SetLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::REL,
                                 std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
}

// Looks up the row first and the bar inside it. All rows are clones of one template and their bars
// share a name, so a search from the page root could not tell them apart.
SB::GUIElement* RoiToolMenuHandler::ItemBar(const std::string& item, const char* bar) const
{
    SB::GUIElement* root = m_menuRoot ? m_menuRoot->FindElement(item) : nullptr;
    return root ? root->FindElement(bar) : nullptr;
}

// Puts all three tabs in the unselected state: page hidden and disabled, faint button,
// "ActiveLine" shown, plain label. SelectTab relies on this and then changes just the chosen one.
void RoiToolMenuHandler::ResetTabs()
{
    for (int t = 0; t < 3; ++t)
    {
        if (SB::GUIElement* page = Find(kTabContents[t]))
        {
            page->SetVisible(false);
            page->SetEnabled(false);
        }
        if (SB::GUIElement* button = Find(kTabButtons[t]))
        {
            button->GetProxy().SetColor(Colour("FaintBackground"));
            ShowElement(button->FindElement("ActiveLine"), true);
        }
        if (auto* label = As<SB::Label>(Find(kTabLabels[t])))
            label->SetText(kTabTexts[t]);
    }
}

// Switches the visible page but does not fill it; the caller follows with RefreshMenu or sets
// m_menuDirty. tab is used as an array index without a check and must be 0, 1 or 2.
void RoiToolMenuHandler::SelectTab(int tab)
{
    ResetTabs();
    if (SB::GUIElement* button = Find(kTabButtons[tab]))
    {
        button->GetProxy().SetColor(Colour("Background"));
        ShowElement(button->FindElement("ActiveLine"), false);
    }
    if (SB::GUIElement* page = Find(kTabContents[tab]))
    {
        page->SetVisible(true);
        page->SetEnabled(true);
    }
    if (auto* label = As<SB::Label>(Find(kTabLabels[tab])))
        label->SetText(kTabActiveTexts[tab]);
    m_currentTab = tab;
}

// Serves both an abandoned hold and a completed one, so that a later hold starts from zero with an
// empty bar. The same holds for the other Cancel methods.
void RoiToolMenuHandler::CancelCreateMesh()
{
    m_createMeshHeld = false;
    m_createMeshTime = 0.0f;
    SetBar(Find("launch_countdown_progress"), 0.0f);
}

void RoiToolMenuHandler::CancelTrim()
{
    m_trimHeld = false;
    m_trimTime = 0.0f;
    SetBar(Find("trim_mask_progress"), 0.0f);
}

void RoiToolMenuHandler::CancelSupervoxels()
{
    m_supervoxelHeld = false;
    m_supervoxelTime = 0.0f;
    SetBar(Find("launch_supervoxel_progress"), 0.0f);
}

// Id 0 means that no ROI row is held, since ROI rows have ids from 1 up or below 0. The parameter
// is a copy, so callers may pass m_heldRoiId itself although it is cleared here.
void RoiToolMenuHandler::CancelRoiDelete(int id)
{
    if (id == 0)
        return;
    SetBar(ItemBar("roi_item_" + std::to_string(id), "delete_progress"), 0.0f);
    m_heldRoiId = 0;
    m_deleteRoiTime = 0.0f;
}

// For masks the value for nothing held is -1, which no 16-bit mask id can equal. It cannot be
// shared with the ROI rows, where -1 is the real row "OV#1".
void RoiToolMenuHandler::CancelMaskDelete(int id)
{
    if (id == -1)
        return;
    SetBar(ItemBar("mask_item_" + std::to_string(id), "delete_mask_progress"), 0.0f);
    m_heldMaskId = -1;
    m_deleteMaskTime = 0.0f;
}

// --- Menu --------------------------------------------------------------------------------------

std::unique_ptr<SB::GUIElement> RoiToolMenuHandler::LoadMenu()
{
    if (RoiToolLogic* logic = Logic())
        logic->RefreshMaskDisplay(false);
    // The row templates are read with the page (the tools are built before the menus' folder
    // is known).
    if (!m_roiItemTemplate)
        m_roiItemTemplate = GUILoader::GetInstance()->LoadDOC(kRoiItemFile);
    if (!m_maskItemTemplate)
        m_maskItemTemplate = GUILoader::GetInstance()->LoadDOC(kMaskItemFile);
    // The caller becomes the owner of the page, and m_menuRoot is a plain pointer into it that
    // must not be used once the page is destroyed. It is set before the null test so that after a
    // failed load Find returns null and not an element of an earlier page.
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kRoi);
    m_menuRoot = root.get();
    if (!root)
        return root;
    // Starting values for a new page. The two segmentation values, 100 and 0.1, are also what
    // LaunchSupervoxels falls back on without the sliders; the two mesh sliders take their saved
    // settings when the Meshes tab is refreshed.
    if (auto* s = As<SB::Slider>(Find("segmentCountSlider")))
        s->SetValue(100.0f);
    if (auto* s = As<SB::Slider>(Find("segmentCompactnessSlider")))
        s->SetValue(0.1f);
    if (auto* s = As<SB::Slider>(Find("mc_smoothness_slider")))
        s->SetValue(0.0f);
    if (auto* s = As<SB::Slider>(Find("mc_depth_slider")))
        s->SetValue(0.0f);
    // The tab is chosen first because RefreshMenu fills different controls depending on
    // m_currentTab.
    SelectTab(0);
    RefreshMenu();
    return root;
}

void RoiToolMenuHandler::ResetMenu()
{
    if (RoiToolLogic* logic = Logic())
        logic->Reset();
}

// Shows the saved mesh settings and the choice that suits the channel count: one channel offers
// meshing by segmentation, two or more offer the channel list. Without a project the count is 0
// and both stay hidden.
void RoiToolMenuHandler::RefreshMeshesTab(VoxelProject* project)
{
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    if (auto* box = As<SB::CheckBox>(Find("positive_mask_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("positiveMask"));
    if (auto* box = As<SB::CheckBox>(Find("components_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("mcConnectedComponents"));
    if (auto* box = As<SB::CheckBox>(Find("simpl_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("mcSimpl"));
    if (auto* box = As<SB::CheckBox>(Find("seg_checkbox")))
        box->SetChecked(meshes && meshes->GetSegmentationMeshing());
    if (auto* s = As<SB::Slider>(Find("mc_smoothness_slider")))
        s->SetValue(ConfigManager::GetFloatVariable("mcSmoothness"));
    if (auto* s = As<SB::Slider>(Find("mc_depth_slider")))
        s->SetValue(ConfigManager::GetFloatVariable("mcDepth"));
    SB::GUIElement* list = Find("MC_CheckboxList");
    SB::GUIElement* segmentation = Find("MC_Segmentation");
    const int channels = project ? project->GetChannelCount() : 0;
    if (segmentation)
        segmentation->SetEnabled(channels == 1);
    ShowElement(list, channels >= 2);
    ShowElement(segmentation, channels == 1);
    if (list && channels >= 2)
    {
        const int channel = meshes ? meshes->GetMeshingChannel() : 0;
        // The list holds two children per channel: child 2c is the check box of channel c and
        // child 2c + 1 goes with it. With 3 channels the children 0 to 5 are shown, and meshing
        // channel 1 checks child 2.
        for (int i = 0; i < 8; ++i)
            list->ApplyToChild(i, [&](SB::GUIElement* child) {
                child->SetVisible(i / 2 < channels);
                if (auto* box = As<SB::CheckBox>(child); box && i % 2 == 0)
                    box->SetChecked(i == 2 * channel);
            });
    }
}

// Adds the rows for the ROIs and, for an overlapping ROI, its masks. It adds without clearing, so
// RefreshMenu must empty both lists first or the rows would appear twice. The sign of the selected
// id decides the rest: negative lists masks, positive shows a count, 0 depends on whether a mask
// is active.
void RoiToolMenuHandler::RefreshLists(VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const uint8_t channel = RightHand() ? kRightHandChannel : kLeftHandChannel;
    Core* core = GetOwner()->GetCore();
    auto fill = [](SB::GUIElement* container, size_t count) {
        if (auto* window = As<SB::ScrollWindow>(container))
        {
            // The scroll length is the row count times the row pitch, the same pitch that places
            // row i at i * kRowPitch, so the last row ends where scrolling ends.
            window->SetInternalLength(float(count) * kRowPitch);
            window->SetScrollRate(0.2f);
            window->SetSnapLength(kRowPitch);
        }
    };
    SB::GUIElement* roiList = Find("roi_list_container");
    if (roi && roiList && m_roiItemTemplate)
    {
        const std::vector<ROIManager::RoiMeta> list = roi->GetRoiList();
        for (size_t i = 0; i < list.size(); ++i)
        {
            const int id = list[i].id;
            std::unique_ptr<SB::GUIElement> item = m_roiItemTemplate->Clone();
            item->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, float(i) * kRowPitch);
            // The row is named after its ROI: its delete bar sits in the delete button beside
            // the row button, so it is found through the row, not through "item_root".
            item->SetName("roi_item_" + std::to_string(id));
            // The children are looked up while the clone still has the template's names; the root
            // is renamed to a name with the id further down.
            SB::GUIElement* root = item->FindElement("item_root");
            if (auto* button = As<SB::InteractiveElement>(root))
                button->SetArgument(std::to_string(id));
            if (auto* button = As<SB::InteractiveElement>(item->FindElement("delete_item")))
                button->SetArgument(std::to_string(id));
            if (auto* label = As<SB::Label>(item->FindElement("item_name")))
                label->SetText("<b>" + RoiItemName(id) + "</b>");
            if (root)
            {
                if (id == roi->GetSelectedRoiID())
                    root->GetProxy().SetColor(Colour("Accent"));
                else if (id < 0)
                    root->GetProxy().SetColor(Colour("AccentDarker"));
                root->SetName("item_root_" + std::to_string(id));
            }
            // Events are attached on this hand's channel, and before the move into the list, as
            // item is empty after AddChild takes it.
            if (core && core->GetEventManager())
                item->AttachEvents(core->GetEventManager(), channel);
            roiList->AddChild(std::move(item));
        }
        fill(roiList, list.size());
    }

    const int selected = roi ? roi->GetSelectedRoiID() : 0;
    SB::GUIElement* reset = Find("roi_reset_button");
    // With recolour false the button is switched but keeps its colour, which the case of an active
    // mask without a selected ROI uses.
    auto activeReset = [&](bool on, bool recolour) {
        if (!reset)
            return;
        reset->SetEnabled(on);
        if (recolour)
            reset->GetProxy().SetColor(Colour(on ? "RedButton" : "InactiveGray"));
    };
    const int mode = roi ? roi->GetMaskEditMode() : 0;
    // Both mask list parts start hidden and are shown again in the overlapping case alone, so the
    // other cases and the early return need not hide them.
    ShowElement(Find("mask_list_label"), false);
    ShowElement(Find("mask_list_background"), false);
    if (!roi)
    {
        activeReset(false, true);
        return;
    }
    OctreeDriver* octree = project->GetOctree();
    std::vector<uint16_t> ids = octree ? octree->GetMaskIDsInUse() : std::vector<uint16_t>();
    if (selected < 0)
    {
        activeReset(true, true);
        const uint16_t current = static_cast<uint16_t>(roi->GetMaskID());
        // The current mask id gets a row even when no voxel has it yet, so a newly chosen id is
        // visible as the selection. With ids 1 and 3 in use and 2 current, the list becomes 1, 2,
        // 3 after the sort. Id 0 is no mask and gets no row.
        if (current != 0 && std::find(ids.begin(), ids.end(), current) == ids.end())
            ids.push_back(current);
        std::sort(ids.begin(), ids.end());
        SB::GUIElement* maskList = Find("mask_list_container");
        if (maskList && m_maskItemTemplate)
        {
            for (size_t i = 0; i < ids.size(); ++i)
            {
                const int id = ids[i];
                std::unique_ptr<SB::GUIElement> item = m_maskItemTemplate->Clone();
                item->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, float(i) * kRowPitch);
                item->SetName("mask_item_" + std::to_string(id));
                SB::GUIElement* root = item->FindElement("mask_root");
                if (auto* button = As<SB::InteractiveElement>(root))
                    button->SetArgument(std::to_string(id));
                if (auto* button = As<SB::InteractiveElement>(item->FindElement("delete_mask")))
                    button->SetArgument(std::to_string(id));
                if (auto* label = As<SB::Label>(item->FindElement("mask_name")))
                    label->SetText("<b>#" + std::to_string(id) + "</b>");
                // The colour repeats every 16 ids, so mask 17 has the swatch of mask 1. The table
                // value is divided by 255 to bring it to the 0 to 1 range that the proxy takes.
                if (SB::GUIElement* swatch = item->FindElement("mask_color"))
                    swatch->GetProxy().SetColor(GetIndexedColorVec4(RoiToolLogic::MaskColorIndex(id)) / 255.0f);
                if (root)
                {
                    if (id == roi->GetMaskID())
                        root->GetProxy().SetColor(Colour("Accent"));
                    root->SetName("mask_root_" + std::to_string(id));
                }
                if (core && core->GetEventManager())
                    item->AttachEvents(core->GetEventManager(), channel);
                maskList->AddChild(std::move(item));
            }
            fill(maskList, ids.size());
        }
        ShowElement(Find("mask_list_label"), true);
        ShowElement(Find("mask_list_background"), true);
        ShowElement(Find("trim_mask_button"), true);
    }
    else if (selected >= 1)
    {
        activeReset(true, true);
        if (auto* text = As<SB::Label>(Find("mask_count_text")))
        {
            text->SetText(MaskCountText(static_cast<int>(ids.size())));
            text->SetVisible(true);
        }
        // Trimming is not offered in the dilate mode, and RunCountdowns likewise does not advance
        // a trim hold there.
        ShowElement(Find("trim_mask_button"), mode != RoiToolLogic::Dilate);
    }
    else
    {
        std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
        if (renderer && renderer->IsMaskActive())
        {
            activeReset(true, false);
            ShowElement(Find("trim_mask_button"), mode != RoiToolLogic::Dilate);
        }
        else
            activeReset(false, true);
    }
}

// Rebuilds the state of the page from its sources, and works without a project as well. The rows
// are destroyed and made anew, so an element pointer into either list is invalid after this call.
void RoiToolMenuHandler::RefreshMenu()
{
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const int mode = roi ? roi->GetMaskEditMode() : 0;
    const int selected = roi ? roi->GetSelectedRoiID() : 0;
    if (auto* radio = As<SB::RadioButton>(Find("roi_mask_mode_radio_button")))
    {
        radio->SetItems(5, 1, mode, kModeLabels, kRadioColour);
        radio->SetVisible(roi && selected >= 1);
    }
    // Kept within 1 to 4 so that the radio button has at least one item and the label range below
    // stays inside its four entries. The stored dilate channel is clamped to the same count:
    // channel 3 shows as 1 in a project with two channels.
    const int channels = std::clamp(project ? project->GetChannelCount() : 1, 1, 4);
    if (auto* radio = As<SB::RadioButton>(Find("mask_dilate_channel_radio_button")))
        radio->SetItems(channels, 1, roi ? std::clamp(roi->GetMaskDilateChannel(), 0, channels - 1) : 0,
                        std::vector<std::string>(kChannelLabels.begin(), kChannelLabels.begin() + channels),
                        kRadioColour);
    if (auto* radio = As<SB::RadioButton>(Find("mask_dilate_direction_radio_button")))
        radio->SetItems(4, 1, std::clamp(ConfigManager::GetIntVariable("dilateDirLock"), 0, 3), kDirectionLabels,
                        kRadioColour);
    ShowElement(Find("dilate_mask_options"), selected >= 1 && mode == RoiToolLogic::Dilate);
    if (auto* scene = dynamic_cast<RoiToolScene*>(GetScene()))
        scene->Invalidate(true, true);
    for (const char* name : {"roi_list_container", "mask_list_container"})
        if (SB::GUIElement* list = Find(name))
        {
            // Rows are taken off the event manager before they are deleted, undoing the
            // AttachEvents of RefreshLists, so that no event is delivered to a destroyed row.
            list->ForEachChild([](SB::GUIElement* child) { child->DetachEvents(); });
            list->DeleteChildren();
        }
    const bool cube = ConfigManager::GetIntVariable("ROIBrushType") == 1;
    auto brush = [](SB::GUIElement* button, SB::GUIElement* icon, bool chosen) {
        if (button)
            button->GetProxy().SetColor(Colour(chosen ? "AccentDark" : "AccentDarker"));
        if (icon)
            icon->GetProxy().SetColor(Colour(chosen ? "OffWhite" : "InactiveLightGray"));
    };
    brush(Find("sphere_button"), Find("sphere_icon"), !cube);
    brush(Find("cube_button"), Find("cube_icon"), cube);
    ShowElement(Find("supervoxelLoadingIcon"), s_supervoxelsRunning);
    ShowElement(Find("MC_CheckboxList"), project != nullptr);
    ShowElement(Find("MC_Segmentation"), project != nullptr);
    // The count text and the trim button are hidden here and RefreshLists shows them again where
    // they apply. It has to run after these lines.
    ShowElement(Find("mask_count_text"), false);
    ShowElement(Find("trim_mask_button"), false);
    // The Meshes tab stops here with both lists emptied. Choosing another tab sets m_menuDirty,
    // and the refresh that follows fills them again.
    if (m_currentTab == 1)
    {
        RefreshMeshesTab(project);
        return;
    }
    if (auto* box = As<SB::CheckBox>(Find("dimensions_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("roiShowDimensions"));
    if (auto* box = As<SB::CheckBox>(Find("erase_current_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("eraseCurrentMask"));
    if (auto* box = As<SB::CheckBox>(Find("dilate_current_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("dilateCurrentMask"));
    // The data-size label is the ROI manager's state, not a setting: both hands' boxes show it.
    if (auto* box = As<SB::CheckBox>(Find("data_size_checkbox")))
        box->SetChecked(roi && roi->GetShowDataSize());
    RefreshLists(project);
}

// --- Actions -----------------------------------------------------------------------------------

void RoiToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    int number = 0;
    auto argument = [&](int& value) {
        if (ParseInt(event.argument, value))
            return true;
        Print(PRINT_WARNING, "ROI menu: %s with the argument \"%s\" ignored: not a whole number", name.c_str(),
              event.argument.c_str());
        return false;
    };
    // Stores a check box and saves the configuration at once. This page already shows the new
    // state, so a rebuild is requested for the other hand's menu alone.
    auto setting = [&](const char* key) {
        ConfigManager::SetBoolVariable(key, event.checked);
        ConfigManager::SaveConfig();
        MarkOtherMenuDirty();
    };
    for (int t = 0; t < 3; ++t)
        if (name == kTabButtons[t])
        {
            SelectTab(t);
            m_menuDirty = true;
            return;
        }
    if (name == "roi")
    {
        if (!argument(number))
            return;
        CancelMaskDelete(m_heldMaskId);
        if (!roi)
            return;
        // A running dilation is stopped before the selection changes, so that it does not carry on
        // in the newly selected ROI.
        if (renderer)
            renderer->StopMaskDilation();
        if (number < 0)
        {
            // Overlapping masks have one bit per id, so the current id is brought into 1 to 16
            // first: 200 becomes 16 and 0 becomes 1. The mode goes back to Paint because the other
            // modes are offered for single-id ROIs only.
            project->SetMaskID(static_cast<unsigned short>(std::clamp(roi->GetMaskID(), 1, 16)));
            roi->SetMaskEditMode(RoiToolLogic::Paint);
            roi->SetAreMenusDirty(true, true);
        }
        // Selected first, because the corners sent to the other users below are read from the
        // manager and must be those of the new ROI.
        roi->SelectRoiByID(number);
        if (MultiplayerClient* client = GetOwner()->GetCore()->GetMultiplayerClient())
            client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, number < 0);
        m_menuDirty = true;
        MarkOtherMenuDirty();
    }
    else if (name == "mask")
    {
        if (!argument(number) || !roi)
            return;
        // The allowed range follows the renderer's current mask kind: id 17 is refused with
        // overlapping masks and accepted with single ids. The test stands before the cast to 16
        // bits, so a larger number cannot wrap into a valid id.
        const bool overlap = renderer && renderer->GetOverlapMask();
        if (number < 1 || number > RoiToolLogic::MaxMaskID(overlap))
        {
            Print(PRINT_WARNING, "ROI menu: mask id %d refused: masks here take ids 1 to %d", number,
                  int(RoiToolLogic::MaxMaskID(overlap)));
            return;
        }
        project->SetMaskID(static_cast<unsigned short>(number));
        m_menuDirty = true;
        MarkOtherMenuDirty();
    }
    else if (name == "show_dimensions")
        setting("roiShowDimensions");
    else if (name == "erase_current")
        setting("eraseCurrentMask");
    else if (name == "dilate_current")
        setting("dilateCurrentMask");
    else if (name == "show_data_size")
    {
        if (roi)
        {
            roi->SetShowDataSize(event.checked);
            MarkOtherMenuDirty();
        }
    }
    else if (name == "positive_mask")
        setting("positiveMask");
    else if (name == "deselect_roi")
    {
        if (!roi)
            return;
        if (renderer)
            renderer->StopMaskDilation();
        roi->SelectRoiByID(0);
        m_menuDirty = true;
        MarkOtherMenuDirty();
    }
    else if (name == "MC_Chn")
    {
        if (!argument(number) || !project || !project->GetMeshManager())
            return;
        // Channel 0 is accepted even when the project reports no channels; otherwise the number
        // must be below the channel count.
        if (number < 0 || number >= std::max(1, project->GetChannelCount()))
        {
            Print(PRINT_WARNING, "ROI menu: meshing channel %d refused", number);
            return;
        }
        MeshManager* meshes = project->GetMeshManager();
        if (SB::GUIElement* list = Find("MC_CheckboxList"))
        {
            // The old box is cleared before the new one is checked. When both are the same channel
            // this order leaves it checked, and the manager is updated last because the old
            // channel is read from it here.
            list->ApplyToChild(2 * meshes->GetMeshingChannel(), [](SB::GUIElement* e) {
                if (auto* box = As<SB::CheckBox>(e))
                    box->SetChecked(false);
            });
            list->ApplyToChild(2 * number, [](SB::GUIElement* e) {
                if (auto* box = As<SB::CheckBox>(e))
                    box->SetChecked(true);
            });
        }
        meshes->SetMeshingChannel(number);
        MarkOtherMenuDirty();
    }
    else if (name == "mc_segmentations")
    {
        if (!project || !project->GetMeshManager())
            return;
        project->GetMeshManager()->SetSegmentationMeshing(event.checked);
        // Meshing by segmentation and separate components exclude each other. Switching one on
        // switches the other off, here and in the "separate_components" branch, and m_menuDirty
        // redraws the box that the user did not touch.
        if (event.checked)
        {
            ConfigManager::SetBoolVariable("mcConnectedComponents", false);
            ConfigManager::SaveConfig();
            m_menuDirty = true;
        }
        MarkOtherMenuDirty();
    }
    else if (name == "separate_components")
    {
        ConfigManager::SetBoolVariable("mcConnectedComponents", event.checked);
        ConfigManager::SaveConfig();
        if (!event.checked || !project)
            return;
        if (MeshManager* meshes = project->GetMeshManager(); meshes && meshes->GetSegmentationMeshing())
        {
            meshes->SetSegmentationMeshing(false);
            m_menuDirty = true;
        }
        MarkOtherMenuDirty();
    }
    else if (name == "simplify_mesh")
        setting("mcSimpl");
    else if (name == "mc_sliders")
    {
        // Slider actions count only while the Meshes tab is open, so a value set on the sliders
        // under another tab does not overwrite the saved settings.
        if (m_currentTab != 1)
            return;
        // NaN passes through std::clamp unchanged, because its comparisons are false, and would be
        // saved to the configuration; infinities are dropped as well.
        if (std::isfinite(event.value))
        {
            if (event.argument == "mc_smoothness")
            {
                ConfigManager::SetFloatVariable("mcSmoothness", std::clamp(event.value, 0.0f, 5.0f));
                ConfigManager::SaveConfig();
            }
            else if (event.argument == "mc_depth")
            {
                ConfigManager::SetFloatVariable("mcDepth", std::clamp(event.value, 0.0f, 2.0f));
                ConfigManager::SaveConfig();
            }
        }
        MarkOtherMenuDirty();
    }
    else if (name == "create_mesh")
    {
        // An action from the pointer that began the hold ends it early. Actions from another
        // pointer are ignored, so the other hand cannot break off a hold. The launch itself
        // happens in RunCountdowns, and after it this cancel changes nothing.
        if (event.index == m_heldPointer)
            CancelCreateMesh();
    }
    else if (name == "trim_current_mask")
    {
        if (event.index == m_heldPointer)
            CancelTrim();
    }
    else if (name == "delete_item")
    {
        if (event.index == m_heldPointer)
        {
            CancelMaskDelete(m_heldMaskId);
            CancelRoiDelete(m_heldRoiId);
        }
    }
    else if (name == "delete_mask")
    {
        if (event.index == m_heldPointer)
            CancelMaskDelete(m_heldMaskId);
    }
    else if (name == "create_supervoxels")
    {
        if (event.index == m_heldPointer)
            CancelSupervoxels();
    }
    else if (name == "Brush")
    {
        if (event.argument == "Sphere" || event.argument == "Cube")
        {
            ConfigManager::SetIntVariable("ROIBrushType", event.argument == "Cube" ? 1 : 0);
            ConfigManager::SaveConfig();
        }
        if (roi)
            roi->SetAreMenusDirty(true, true);
    }
    else if (name == "select_mask_mode")
    {
        if (!argument(number) || !roi)
            return;
        // A dilation, a probe result and a half-made edit belong to the mode being left. They are
        // dropped together with the undo pairs before the new mode is set.
        if (renderer)
        {
            renderer->StopMaskDilation();
            renderer->ClearProbeResult();
            renderer->ResetEditTexture(false);
        }
        roi->ClearUndoIdPairs();
        // Without a selected single-id ROI the mode is forced back to Paint, whatever was asked
        // for.
        if (roi->GetSelectedRoiID() < 1)
        {
            roi->SetMaskEditMode(RoiToolLogic::Paint);
            roi->SetAreMenusDirty(true, true);
            return;
        }
        if (number < RoiToolLogic::Paint || number > RoiToolLogic::Dilate)
        {
            Print(PRINT_WARNING, "ROI menu: mask edit mode %d refused", number);
            return;
        }
        roi->SetMaskEditMode(number);
        m_menuDirty = true;
        // The dilate mode starts from fresh counts (what a count limit takes) and no limit.
        if (number == RoiToolLogic::Dilate && renderer)
        {
            renderer->CountMaskIDs();
            renderer->SetDilationLimitMaskID(0);
        }
        MarkOtherMenuDirty();
    }
    else if (name == "select_dilate_channel")
    {
        if (!argument(number) || !roi)
            return;
        roi->SetMaskDilateChannel(number);
        m_menuDirty = true;
        MarkOtherMenuDirty();
    }
    else if (name == "select_dilate_direction")
    {
        if (!argument(number))
            return;
        ConfigManager::SetIntVariable("dilateDirLock", number);
        ConfigManager::SaveConfig();
        m_menuDirty = true;
        MarkOtherMenuDirty();
    }
    else if (name == "compactness" || name == "segmentCount")
    {
        if (!std::isfinite(event.value))
            return;
        char text[64];
        // Compactness shows three decimals and the segment count none: 0.1 becomes "0.100" and 150
        // becomes "150".
        std::snprintf(text, sizeof text, name == "compactness" ? "%.3f" : "%.0f", double(event.value));
        if (auto* label = As<SB::Label>(Find(name == "compactness" ? "segmentCompactnessValue" : "segmentCountValue")))
            label->SetText(text, 4);
    }
    else if (project && (event.argument == "Stride" || name == "slider_action" || name == "double_slider_action" ||
                         name == "checkbox_channel_select" || name == "wrist_selection_action"))
    {
        if (RoiToolLogic* logic = Logic())
            logic->RefreshMaskDisplay(true);
    }
}

// Begins a hold and does nothing else; RunCountdowns does the work when the time is up. A refused
// press returns before the last line, so it does not take over m_heldPointer from a hold already
// running.
void RoiToolMenuHandler::OnEvent(const SB::BasicEvents::GUIPress& event)
{
    const std::string& name = event.name;
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    int id = 0;
    if (name == "create_mesh")
    {
        if (m_currentTab != 1 || !project)
            return;
        m_createMeshHeld = true;
    }
    else if (name == "delete_item" || name == "delete_mask")
    {
        if (!ParseInt(event.argument, id))
        {
            Print(PRINT_WARNING, "ROI menu: %s with the argument \"%s\" ignored: not a whole number", name.c_str(),
                  event.argument.c_str());
            return;
        }
        if (name == "delete_item")
        {
            // Ids 0 and -1 below are the values for nothing held of their kind, so a row with that
            // id could not be told from no hold and is refused.
            if (id == 0)
                return;
            // The earlier row is cancelled while its id is still known; otherwise its bar would
            // stay partly filled, and the new row would inherit the elapsed time.
            CancelRoiDelete(m_heldRoiId);
            m_heldRoiId = id;
        }
        else
        {
            if (id == -1)
                return;
            CancelMaskDelete(m_heldMaskId);
            m_heldMaskId = id;
        }
    }
    else if (name == "trim_current_mask")
        m_trimHeld = true;
    else if (name == "create_supervoxels")
    {
        // Needs the Segmentation tab, a locked ROI and no segmentation under way from either hand.
        if (m_currentTab != 2 || !roi || !roi->GetLocked() || s_supervoxelsRunning)
            return;
        m_supervoxelHeld = true;
    }
    else
        return;
    // One pointer is remembered for all kinds of hold, so the latest accepted press decides which
    // controller RunCountdowns watches.
    m_heldPointer = event.index;
}

// Ends the holds of the open tab when the trigger is let go. Trim and supervoxel holds are not
// handled here; RunCountdowns cancels them once it sees the trigger up. The result is false on
// every path.
bool RoiToolMenuHandler::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    (void)controller;
    (void)other;
    if (button != kTrigger)
        return false;
    if (m_currentTab == 1)
        CancelCreateMesh();
    else if (m_currentTab == 0)
    {
        CancelMaskDelete(m_heldMaskId);
        CancelRoiDelete(m_heldRoiId);
    }
    return false;
}

// --- Per frame ---------------------------------------------------------------------------------

void RoiToolMenuHandler::RunCountdowns(float dt)
{
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    // The countdowns watch, and their confirmation pulse goes to, the controller whose pointer
    // pressed the button, which need not be the hand that holds this tool.
    const SB::VR::IControllerPtr controller = PointerController(GetDevices(), m_heldPointer);
    const bool pressed = IsTriggerPulled(controller);
    auto pulse = [&controller] {
        if (controller)
            controller->TriggerHapticPulse(1.0f, 0);
    };
    if (m_createMeshHeld)
    {
        if (!pressed)
            CancelCreateMesh();
        else
        {
            m_createMeshTime += dt;
            // The bar fills from 0 to 1 while the time is within the limit, and the first frame
            // beyond it launches.
            if (m_createMeshTime <= kCreateMeshSeconds)
                SetBar(Find("launch_countdown_progress"), m_createMeshTime / kCreateMeshSeconds);
            else
            {
                // Cancelled before the launch, so the hold is already over and the next frame
                // cannot launch a second time.
                CancelCreateMesh();
                pulse();
                LaunchMeshes();
            }
        }
    }
    if (m_trimHeld)
    {
        if (!pressed)
            CancelTrim();
        else if (!roi || roi->GetMaskEditMode() != RoiToolLogic::Dilate)
        {
            m_trimTime += dt;
            if (m_trimTime <= kTrimSeconds)
                SetBar(Find("trim_mask_progress"), m_trimTime / kTrimSeconds);
            else
            {
                CancelTrim();
                pulse();
                // The next draw trims the current mask and stores it with the region of interest.
                if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
                    octree->RequestMaskTrim(true);
            }
        }
    }
    // A delete whose row the list no longer shows (the list was rebuilt meanwhile, say from the
    // other hand) is cancelled: what it would delete is no longer what the user holds.
    auto row = [this](const char* prefix, int id) {
        return m_menuRoot ? m_menuRoot->FindElement(prefix + std::to_string(id)) : nullptr;
    };
    if (m_heldRoiId != 0)
    {
        SB::GUIElement* item = row("roi_item_", m_heldRoiId);
        if (!pressed || !roi || !item)
            CancelRoiDelete(m_heldRoiId);
        else
        {
            // Time counts double here, so the deletion comes after half of kDeleteRoiSeconds: a
            // frame of 0.01 s adds 0.02. The bar uses the same sum and is full at that moment.
            // Mask rows work alike.
            m_deleteRoiTime += 2.0f * dt;
            SetBar(item->FindElement("delete_progress"), m_deleteRoiTime / kDeleteRoiSeconds);
            if (m_deleteRoiTime > kDeleteRoiSeconds)
            {
                const int id = m_heldRoiId;
                roi->EraseROI(id, false);
                // The erased ROI must not remain selected, so the selection falls back to 0, which
                // is none.
                if (roi->GetSelectedRoiID() == id)
                    roi->SelectRoiByID(0);
                CancelRoiDelete(id);
                // Destroys the row that item points to, so item must not be used after this call.
                // The bar is reset before it, while the row still exists.
                RefreshMenu();
                MarkOtherMenuDirty();
            }
        }
    }
    // Stands before the mask deletion on purpose: a deletion below sets the flag, and the save
    // then runs on the next pass, not in the same one. Without an ROI manager the request stays
    // pending.
    if (m_saveMaskPending && roi)
    {
        roi->SaveRoiMask(false);
        m_saveMaskPending = false;
    }
    if (m_heldMaskId != -1)
    {
        SB::GUIElement* item = row("mask_item_", m_heldMaskId);
        if (!pressed || !roi || !item)
            CancelMaskDelete(m_heldMaskId);
        else
        {
            m_deleteMaskTime += 2.0f * dt;
            SetBar(item->FindElement("delete_mask_progress"), m_deleteMaskTime / kDeleteMaskSeconds);
            std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
            // If the renderer is gone when the time is up, nothing is deleted and the hold goes
            // on, so the deletion follows once a renderer exists or the user lets go.
            if (m_deleteMaskTime > kDeleteMaskSeconds && renderer)
            {
                const int id = m_heldMaskId;
                if (id >= 1 && id <= 0xFFFF)
                    renderer->ClearMaskID(static_cast<uint16_t>(id));
                MultiplayerClient* client = GetOwner()->GetCore()->GetMultiplayerClient();
                MaskStroke stroke;
                // MakeClearStroke answers false for an id outside 1 to 255, and nothing is sent to
                // the other users then.
                if (client && client->IsActiveState() && RoiToolLogic::MakeClearStroke(uint16_t(id), stroke))
                    client->UpdateRoiMask(stroke);
                // The histogram, the colocalization and the mask count depend on which voxels are
                // masked, so they are renewed after the mask was cleared.
                project->CreateHistogram();
                project->CalculateColoc();
                if (OctreeDriver* octree = project->GetOctree())
                    octree->RequestMaskCount(true);
                CancelMaskDelete(id);
                m_saveMaskPending = true;
            }
        }
    }
    if (m_supervoxelHeld)
    {
        if (!pressed)
            CancelSupervoxels();
        else
        {
            m_supervoxelTime += dt;
            SetBar(Find("launch_supervoxel_progress"), m_supervoxelTime / kSupervoxelSeconds);
            if (m_supervoxelTime > kSupervoxelSeconds)
            {
                CancelSupervoxels();
                pulse();
                LaunchSupervoxels();
            }
        }
    }
}

// Runs once per frame. Pending rebuilds come before the countdowns, so that a held delete is
// checked against the rows as they are now and is cancelled if its row has gone.
void RoiToolMenuHandler::Update(float dt)
{
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
    {
        // Without a project the page is rebuilt once and then left alone. The flag spares a full
        // rebuild in every frame and is cleared as soon as an ROI manager exists again.
        if (!m_refreshedWithoutProject)
        {
            m_segCountShown = false;
            RefreshMenu();
            m_refreshedWithoutProject = true;
        }
        return;
    }
    m_refreshedWithoutProject = false;
    if (SB::GUIElement* launch = Find("launch_countdown_button"))
    {
        launch->SetEnabled(roi->GetLocked());
        launch->GetProxy().SetColor(Colour(roi->GetLocked() ? "RedButton" : "InactiveGray"));
    }
    const std::pair<bool, bool> dirty = roi->GetAreMenusDirty();
    // The first flag belongs to the right hand and the second to the left. This hand clears its
    // own and writes the other back as read, so a rebuild still waiting for the other hand is not
    // lost.
    if (RightHand() ? dirty.first : dirty.second)
    {
        roi->SetAreMenusDirty(RightHand() ? false : dirty.first, RightHand() ? dirty.second : false);
        RefreshMenu();
    }
    if (m_menuDirty)
    {
        RefreshMenu();
        m_menuDirty = false;
    }
    RunCountdowns(dt);
    // The mesh count text is left alone while the create button is held.
    if (!m_createMeshHeld)
        UpdateSegmentationCount(project);
}

// Acts on changes, not in every frame: the text is set once when meshing tasks appear and emptied
// once when they are done, with m_segCountShown remembering which came last. project must not be
// null.
void RoiToolMenuHandler::UpdateSegmentationCount(VoxelProject* project)
{
    MeshManager* meshes = project->GetMeshManager();
    if (!meshes || !meshes->GetSegmentationMeshing())
        return;
    const bool pending = meshes->HasPendingTasks();
    if (!m_segCountShown && pending)
    {
        // One mesh per intensity value the label pass found.
        const OctreeDriver* octree = project->GetOctree();
        const size_t count = octree ? octree->GetIntensityList().size() : 0;
        if (auto* label = As<SB::Label>(Find("mc_seg_count_label")))
            label->SetText(std::to_string(count) + " meshes will be created.");
        m_segCountShown = true;
    }
    else if (m_segCountShown && !pending)
    {
        if (auto* label = As<SB::Label>(Find("mc_seg_count_label")))
            label->SetText("");
        m_segCountShown = false;
    }
}

// --- Launches ----------------------------------------------------------------------------------

void RoiToolMenuHandler::LaunchMeshes()
{
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    const auto* smoothSlider = As<SB::Slider>(Find("mc_smoothness_slider"));
    const auto* depthSlider = As<SB::Slider>(Find("mc_depth_slider"));
    // The sliders give fractions but the mesh manager is given whole steps: 2.4 becomes 2 and 2.5
    // becomes 3. Without the slider the saved setting is used.
    const int s = static_cast<int>(std::lround(
        smoothSlider ? smoothSlider->GetValue() : ConfigManager::GetFloatVariable("mcSmoothness")));
    const int d = static_cast<int>(std::lround(depthSlider ? depthSlider->GetValue() : ConfigManager::GetFloatVariable("mcDepth")));
    // The rounded values are saved before the checks below, so they are kept even when no mesh is
    // created.
    ConfigManager::SetFloatVariable("mcSmoothness", float(s));
    ConfigManager::SaveConfig();
    ConfigManager::SetFloatVariable("mcDepth", float(d));
    ConfigManager::SaveConfig();
    MarkOtherMenuDirty();
    if (!roi || !meshes)
        return;
    if (!roi->IsRoiValid())
    {
        Print(PRINT_INFO, "%s", "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
        return;
    }
    // A new launch is refused while earlier mesh tasks are unfinished.
    if (meshes->HasPendingTasks())
    {
        Print(PRINT_INFO, "%s", "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!roi->GetLocked())
        return;
    // Both values are handed over before the meshes are created, since creation takes them from
    // the manager.
    meshes->SetMeshingSmoothness(s);
    meshes->SetMeshingDepth(d);
    if (meshes->GetSegmentationMeshing())
    {
        project->CreateMeshByIntensity();
        meshes->SetMeshingActive(true);
    }
    else
        project->CreateMesh();
    // The tool bar lists its tools anew on its next update.
    if (Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr)
        if (MenuStateMachine* menus = core->GetMenuStateMachine())
            menus->SetToolListDirty(true);
    roi->SetLocked(true);
    // When no box is shown, the ROI is set to the bounding box of the whole volume, so the meshes
    // still have a region to belong to.
    if (!roi->GetShowRoi())
    {
        const ITransformation::BoundingBox box = project->GetTransformation()->GetBoundingBox();
        roi->SetRoiBB(box.min, box.max, true);
        roi->SetIsRoiDrawn(true);
        roi->SetPerformRoi(true);
    }
    // Reached only after creation was started, so a refused launch does not leave the tool waiting
    // for surfaces to review.
    RoiToolLogic::BeginSurfaceReview();
}

// Reads the ROI's voxels, marks the seeds, and hands both to a pool task that computes the labels.
// Its completion writes them into the mask. From the moment the running flag is set, every way out
// has to clear it, or both menus would refuse further segmentations.
void RoiToolMenuHandler::LaunchSupervoxels()
{
    VoxelProject* project = Project();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
        return;
    ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 v = file.GetVoxelSize();
    const glm::vec3 S = project->GetStackSize();
    // Checked before the divisions below. Zero, negative and NaN sizes on any axis all fail the
    // comparison.
    if (!glm::all(glm::greaterThan(v, glm::vec3(0.0f))))
    {
        Print(PRINT_WARNING, "Supervoxels: the project has no voxel size");
        return;
    }
    // ROI corners are measured from the centre of the stack, so half the stack size moves them to
    // its corner and the voxel size turns them into voxels. With a stack of 100, a voxel of 0.5
    // and corners at -20 and 10, the origin is 30 / 0.5 = 60, the far corner 120 and the size 60.
    const glm::vec3 origin = (S / 2.0f + roi->GetMin()) / v;
    const glm::vec3 size = glm::abs(origin - (S / 2.0f + roi->GetMax()) / v);
    Raster region = ReadProjectRegion(file, 0, file.GetPyramidHeight(), origin, size, false);
    if (!region.Valid())
    {
        Print(PRINT_WARNING, "Supervoxels: the region of interest could not be read");
        return;
    }
    // Remembered before the resize, as ApplySupervoxels needs the true region size to scale the
    // labels back.
    const glm::ivec3 regionSize = region.GetSize();
    Raster data = region.Resize(file.GetBlockSize(), true);
    const auto* compactnessSlider = As<SB::Slider>(Find("segmentCompactnessSlider"));
    const auto* countSlider = As<SB::Slider>(Find("segmentCountSlider"));
    const float c = compactnessSlider ? compactnessSlider->GetValue() : 0.1f;
    // The cast cuts off the fraction: 99.9 segments become 99.
    const int k = countSlider ? static_cast<int>(countSlider->GetValue()) : 100;
    s_supervoxelsRunning = true;
    ShowElement(Find("supervoxelLoadingIcon"), true);
    MarkOtherMenuDirty();
    // The seeds are the voxels strictly inside the current render's threshold window, scaled to
    // the data type's range; a render without a "Threshold" option leaves the type's whole range.
    const int channels = std::max(1, project->GetChannelCount());
    const size_t b = data.GetBytesPerVoxel() / size_t(channels);
    // The current render's threshold window as the shader takes it (the option's scale flags
    // applied).
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    RenderSchemes::Render::Vec2Parameter* option = render ? render->FindVec2Parameter("Threshold") : nullptr;
    const glm::vec2 threshold = option ? option->GetValue() : glm::vec2(0.0f);
    const glm::vec2 window = SeedWindow(option ? &threshold : nullptr, b);
    Raster seeds;
    if (!MakeSeeds(data, channels, window.x, window.y, seeds))
    {
        CancelSupervoxels();
        // No task was queued, so no completion will clear the flag; it is done here before the
        // refresh that hides the loading icon.
        s_supervoxelsRunning = false;
        RefreshMenu();
        MarkOtherMenuDirty();
        Print(PRINT_WARNING, "Supervoxels: no voxel of the region of interest lies inside the threshold window");
        return;
    }
    // The mask is addressed in whole voxels, so a fractional origin goes down to the voxel that
    // contains it: 60.7 becomes 60.
    const glm::ivec3 offset = glm::ivec3(glm::floor(origin));
    Core* core = GetOwner()->GetCore();
    const bool right = RightHand();
    // The task outlives this call, so it captures its values by copy and takes over the two
    // rasters by move. data and seeds must not be used here afterwards.
    TaskManager::GetInstance()->AddTask(new Task([=, data = std::move(data), seeds = std::move(seeds)](
                                                     std::function<void()>& callback) {
        // The segmentation runs on the pool; the completion (always installed) comes back on the
        // frame-loop thread and clears the running flag whatever the outcome.
        Raster result = Lumetra::SLIC(data, seeds, v, c, k);
        callback = [=, result = std::move(result)]() {
            s_supervoxelsRunning = false;
            VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
            // The captured project pointer is only compared, not followed, because that project
            // may have been destroyed meanwhile. Labels for one project are not written into
            // another that was opened in its place.
            if (!current || current != project)
            {
                Print(PRINT_WARNING, "Supervoxels: the project was closed before the segmentation ended");
                return;
            }
            ROIManager* manager = current->GetROIManager();
            std::shared_ptr<DenseVoxelRenderer> renderer = current->GetDVR().lock();
            // The ROI may have been unlocked or the renderer lost while the segmentation ran.
            // ApplySupervoxels stands last so that it is called only when all the tests before it
            // hold, and a refusal skips the save as well.
            if (manager && manager->GetLocked() && renderer &&
                ApplySupervoxels(*renderer, result, offset, regionSize))
            {
                current->CreateHistogram();
                current->CalculateColoc();
                if (OctreeDriver* octree = current->GetOctree())
                    octree->RequestMaskCount(true);
                manager->SaveRoiMask(true);
            }
            if (manager)
                manager->SetAreMenusDirty(!right, right);
        };
    }));
    CancelSupervoxels();
}
