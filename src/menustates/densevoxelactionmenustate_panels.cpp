// The generated panels of the volume action menu: slider rows, the channel block, the option
// boxes, the palette list and the preset buttons, and the handlers that edit the render.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "logging.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/wristmenuhandler.h"
#include "misc/base64.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "tablet/tablet.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
constexpr const char* kSource = "menustates/densevoxelactionmenustate";
using LC = SB::LayoutConstraint;
using Render = RenderSchemes::Render;

// The first constraint of that kind takes the value; one is added when there is none.
void PlaceConstraint(SB::GUIElement* element, int32_t kind, int32_t unit, float value)
{
    // A null element is ignored, so callers can pass the result of GetElement or a failed
    // dynamic_cast straight in. A template that already carries a constraint of this kind keeps
    // one of that kind instead of gaining a second that competes with it.
    if (!element)
        return;
    if (element->FindLayoutConstraint(kind))
        element->SetLayoutConstraint(kind, unit, value);
    else
        element->AddLayoutConstraint(kind, unit, value);
}

// Visibility and enabling move together here, so a hidden element is disabled as well. FocusSlider
// calls SetVisible directly instead, because there the rows vanish only for the length of a drag.
void Show(SB::GUIElement* element, bool visible)
{
    if (element)
    {
        element->SetVisible(visible);
        element->SetEnabled(visible);
    }
}

// The cast yields null both for a null element and for one that is no check box, and either case
// is a silent no-op. Callers rely on this for boxes that a layout may not contain.
void Check(SB::GUIElement* element, bool checked)
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(element))
        box->SetChecked(checked);
}

// Gives an empty string for a null row or one without a "Title" label. FocusSlider compares the
// result with a parameter name, so an untitled row counts as not being the dragged one.
std::string TitleText(const SB::GUIElement* row)
{
    // The const_cast is there because the lookup goes through a non-const element; the row is only
    // read.
    auto* title = row ? dynamic_cast<const SB::Label*>(const_cast<SB::GUIElement*>(row)->GetElement("Title")) : nullptr;
    return title ? title->GetText() : std::string();
}

// A decimal integer within [low, high] (the whole text), logged and refused otherwise.
bool ParseArgument(const std::string& action, const std::string& text, int low, int high, int& out)
{
    // The out argument is written on success only, so a refused text leaves the caller's variable
    // as it was. With a range of 0 to 3, "3" is accepted and "4" is logged and refused.
    const std::optional<int> value = WristMenuHandler::ParseIndex(text, low, high);
    if (!value)
    {
        Print(PRINT_WARNING, "DenseVoxelActionMenuState: ignored \"%s\" with the argument \"%s\" (%d to %d)",
              action.c_str(), text.c_str(), low, high);
        SB::ReportLocation(kSource, __LINE__);
        return false;
    }
    out = *value;
    return true;
}

// The effective value of a copy of a vec2 parameter holding value.
glm::vec2 EffectiveOf(const Render::Vec2Parameter& p, const glm::vec2& value)
{
    // The copy keeps the range of p but takes another raw value, which lets a channel's own low
    // and high pass through the same conversion as the shared pair without changing that pair.
    Render::Vec2Parameter copy = p;
    copy.value = value;
    return copy.GetValue();
}

// Indexed by the position of the button, which is also the channel control state: 0 is the global
// button and 1 to 4 are the channels. LabelChannelButtons stops before index 5 for this reason.
const char* const kChannelButtonLabels[5] = {"Global", "Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// Text markup for the chosen entry. Each use must be closed with kHighlightClose, which ends the
// two tags in reverse order.
const char* const kHighlightOpen = "<b><c#e89c38ff>";
const char* const kHighlightClose = "</c></b>";
} // namespace

// ---- Helpers -------------------------------------------------------------------------------------

std::string DenseVoxelActionMenuState::FormatValue(float value)
{
    // Three decimals and a trailing space, so 0.5 becomes "0.500 ". The buffer has room for the
    // largest finite float, which needs 39 digits before the point.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(value));
    return text;
}

// The largest level of a data type, taken as 2^(8 * dataType + 8) - 1: type 0 gives 255 and type 1
// gives 65535. FormatLevel multiplies by it and DoubleSliderSteps uses its inverse as the width of
// one level.
float DenseVoxelActionMenuState::FullScale(int dataType)
{
    const double scale = std::pow(2.0, 8.0 * dataType + 8.0) - 1.0;
    // 32-bit and wider types saturate rather than overflow.
    const double bounded = std::min(scale, static_cast<double>(std::numeric_limits<uint64_t>::max()));
    return static_cast<float>(static_cast<uint64_t>(bounded));
}

// Types 0 and 1 are shown as whole levels, other types as a plain fraction. An effective 0.5 reads
// 128 for type 0 (127.5 rounded away from zero) and 32768 for type 1, while type 2 shows "0.500 ".
std::string DenseVoxelActionMenuState::FormatLevel(float effective, int dataType)
{
    if (dataType == 0 || dataType == 1)
    {
        // Rounding a NaN or an infinity to an integer has no defined result, so such a value falls
        // back to the decimal text.
        const float level = FullScale(dataType) * effective;
        if (!std::isfinite(level))
            return FormatValue(effective);
        return std::to_string(std::llroundf(level));
    }
    return FormatValue(effective);
}

// Finds how far each handle must move, in raw slider units, for the effective value to change by
// one data level. The raw scale is logarithmic: raw = ln(g * v + e0) for an effective v, so the
// distance depends on where the handle stands and must be computed again after each move. The
// result holds low up, low down, high up and high down, in that order.
glm::vec4 DenseVoxelActionMenuState::DoubleSliderSteps(const Render::Vec2Parameter& p, float fullScale)
{
    const glm::vec2 v = p.GetValue();
    // The effective width of one level, 1/255 for 8-bit data. A full scale of zero gives h = 0,
    // and then the four steps are zero as well instead of dividing by zero.
    const float h = fullScale > 0.0f ? 1.0f / fullScale : 0.0f;
    glm::vec4 steps(0.0f);
    for (int i = 0; i < 2; ++i)
    {
        const float e0 = std::exp(p.min[i]);
        const float g = std::exp(p.max[i]) - e0;
        // This is the exponential of the current raw value. With min 0, max 1, v = 0.5 and h =
        // 1/255, e0 is 1, g is 1.71828 and at is 1.85914; the step up is then about 0.00362 and
        // the step down about 0.00363.
        const float at = g * v[i] + e0;
        steps[2 * i] = std::fabs(std::log((g * (v[i] + h) + e0) / at));
        steps[2 * i + 1] = std::fabs(std::log((g * (v[i] - h) + e0) / at));
    }
    return steps;
}

// Computes positions only and touches no element, so BuildOptionBoxes can walk the options again
// and pair them with the places by order. Positions are percentages of the panel width. The
// optional surface argument receives the position of the extra box that follows the last option.
std::vector<DenseVoxelActionMenuState::OptionPlace>
DenseVoxelActionMenuState::PlaceOptions(const std::vector<Render::Option>& options, float* surface)
{
    // One slot more than there are options, for the Surface box. Four options give H = 0.2, so the
    // boxes stand at 10, 30, 50 and 70 and Surface at 90. A skipped "DIFF" option still counts in
    // the size and so still narrows the slots.
    const float H = 1.0f / static_cast<float>(options.size() + 1);
    float x = 0.0f;
    std::vector<OptionPlace> places;
    for (const Render::Option& option : options)
    {
        if (option.name == "DIFF")
            continue;
        OptionPlace place;
        place.name = option.name;
        place.box = H * 50.0f + x * 100.0f;
        if (option.addDivider == "True")
        {
            // The divider stands 1.2 slots from the start of this option's slot, and later boxes
            // move right by an extra 0.4 slot to make room. With H = 0.2 and a divider on the
            // second of four options, that box stays at 30, the divider goes to 44 and the next
            // box to 58 instead of 50.
            place.divider = true;
            place.dividerLeft = H * 120.00001f + x * 100.0f;
            x += 0.4f * H;
        }
        x += H;
        places.push_back(place);
    }
    if (surface)
        *surface = x * 100.0f + H * 50.0f;
    return places;
}

// ---- Rebuild -------------------------------------------------------------------------------------

void DenseVoxelActionMenuState::BuildRenderSliders()
{
    // Rebuilds the generated panels from the current render: the slider panel is replaced, the
    // option boxes and palette items are recreated, and the fixed parts (thumbnails, project name,
    // tablet switch, presets) are brought up to date. Without a GUI, a project or a render it
    // leaves the menu unchanged. Handlers in this menu set m_needsRebuild rather than calling it
    // in the middle of an action.
    if (!m_gui || !m_project)
        return;
    Render* render = CurrentRender();
    if (!render)
        return;
    UpdateMovieControls();
    UpdateShaderPresetButtons();
    // The old panel has to leave the tree before the new one is added, because both carry the same
    // name and later lookups by that name must find the new one.
    if (std::unique_ptr<SB::GUIElement> old = m_gui->RemoveElement("RootAutoGeneratedSliders"))
    {
        old->DetachEvents();
        // The old rows may be the sender of the action being handled: they go at the next Update.
        m_machine->DeleteGUILater(std::move(old));
    }
    if (SB::GUIElement* box = m_gui->GetElement("SliderBox"))
        box->AddChild(CreateSliderPanel(*render));
    SB::GUIElement* checkBoxPanel = m_gui->GetElement("CheckBoxPanel");
    if (checkBoxPanel)
    {
        // Events are detached before the children are destroyed, so that no subscription outlives
        // its box. They are attached again near the end of this method, once BuildOptionBoxes has
        // filled the panel.
        checkBoxPanel->DetachEvents();
        checkBoxPanel->DeleteChildren();
    }
    VoxelProject* current = GetCurrentProject();
    // Time series settings make sense only with more than one frame, so a project of a single
    // frame hides and disables them.
    if (SB::GUIElement* series = m_gui->GetElement("TimeSeriesSettings"))
        Show(series, current && current->GetFrameCount() > 1);

    // Comparison thumbnails.
    Core* core = GetCore();
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    // A null texture leaves the picture already on the element, which is what happens without GL,
    // where GetProjectThumbnail returns null.
    auto setThumbnail = [](SB::GUIElement* element, std::shared_ptr<SB::Texture> texture) {
        const std::shared_ptr<SB::MaterialInstance>& material = element ? element->GetProxy().GetMaterial() : nullptr;
        if (material && texture)
            material->m_textures.assign(1, std::move(texture));
    };
    SB::GUIElement* first = m_gui->GetElement("FirstProjectThumbnail");
    setThumbnail(first, GetProjectThumbnail(false));
    // With a single project there is nothing to switch to, so the first thumbnail reacts only
    // while a second project is attached.
    if (first)
        first->SetEnabled(attached != nullptr);
    // The accent colour marks the thumbnail of the project that is current and the other
    // background gets the line colour, so the two calls must name opposite elements.
    const bool secondCurrent = attached && current == attached;
    ColourElement(secondCurrent ? "SecondThumbnailBackground" : "ThumbnailBackground", "Accent");
    ColourElement(secondCurrent ? "ThumbnailBackground" : "SecondThumbnailBackground", "Line");
    SB::GUIElement* nameLabel = m_gui->GetElement("ProjectNameLabel");
    // The name starts at 150 and moves to 250 when a second thumbnail is shown. It is reset here
    // on each rebuild, so detaching the second project brings the label back.
    PlaceConstraint(nameLabel, LC::LEFT, LC::REL, 150.0f);
    Show(m_gui->GetElement("SecondThumbnailBackground"), attached != nullptr);
    if (attached)
    {
        PlaceConstraint(nameLabel, LC::LEFT, LC::REL, 250.0f);
        setThumbnail(m_gui->GetElement("SecondProjectThumbnail"), GetProjectThumbnail(true));
    }
    SetLabel(nameLabel, m_project->GetProjectName());

    // Tablet state.
    const Tablet* tablet = core ? core->GetTablet() : nullptr;
    const bool tabletShown = tablet && tablet->IsVisible();
    // kLabelFont stays in use when there is no text engine. Otherwise the virtual display calls
    // for the "Regular" font and the headset view for "Small".
    int font = kLabelFont;
    if (const TextEngine* text = TextEngine::GetInstance())
    {
        const VRSelector* selector = core ? core->GetVRSelector() : nullptr;
        font = text->GetFontId(selector && selector->ShouldUseVirtualDisplay() ? "Regular" : "Small");
    }
    // Exactly one of the two words is highlighted: OFF while the tablet is hidden or absent, ON
    // while it is visible. The other is greyed.
    if (auto* off = dynamic_cast<SB::Label*>(m_gui->GetElement("TabletOffText")))
        off->SetText(tabletShown ? "<c#555555FF>OFF</c>" : "<b><c#e89c38ff>OFF</c></b>", font);
    if (auto* on = dynamic_cast<SB::Label*>(m_gui->GetElement("TabletOnText")))
        on->SetText(tabletShown ? "<b><c#e89c38ff>ON</c></b>" : "<c#555555FF>ON</c>", font);
    Check(m_gui->GetElement("TabletIconBorder"), tabletShown);

    // Options, Surface box, palettes.
    BuildOptionBoxes(*render);
    const bool colourMap = render->IsOptionEnabled("COLORMAP");
    // The palette list is built only for a render with COLORMAP on. Otherwise its panel is hidden
    // and disabled below, so the items it may still hold cannot be reached.
    if (colourMap)
        BuildPaletteList();
    PlaceConstraint(m_gui->GetElement("SliderBox"), LC::LEFT, LC::REL, colourMap ? 10.0f : 0.0f);
    PlaceConstraint(m_gui->GetElement("SliderTitlePanel"), LC::LEFT, LC::REL, colourMap ? 10.0f : 0.0f);
    Show(m_gui->GetElement("LUTPanel"), colourMap);
    // Attached only now because the boxes created by BuildOptionBoxes have to be in the panel when
    // it subscribes.
    if (checkBoxPanel)
        if (SB::EventManager* events = MenuState::GetEventManager())
            checkBoxPanel->AttachEvents(events, MenuStateMachine::kStateChannel);
    // Comes last since it looks the new boxes up by name and sets their ticks from the render.
    UpdateOptionCheckBoxes();
}

// Returns the stored picture of the main project or, with second set, of the attached one. The
// default picture is the answer whenever a step fails: no project, no library entry, an empty
// thumbnail or data that does not decode. Only a missing GL gives null.
std::shared_ptr<SB::Texture> DenseVoxelActionMenuState::GetProjectThumbnail(bool second)
{
    // Without GL there is no texture to show.
    if (!SB::GLFunctionsLoaded())
        return nullptr;
    std::shared_ptr<SB::Texture> texture = SB::TextureManager::GetInstance()->GetTexture("defaultProjectThumbnail.pvr", true);
    Core* core = GetCore();
    const BaseProject* project = core ? (second ? core->GetAttachedProject() : core->GetProject()) : nullptr;
    const VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!project || !library || !library->HasEntry(project->GetProjectName()))
        return texture;
    const std::string thumbnail = library->GetEntry(project->GetProjectName()).thumbnail;
    if (thumbnail.empty())
        return texture;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!MainMenuState::DecodeThumbnail(Base64Decode(thumbnail), width, height, rgba))
    {
        Print(PRINT_WARNING, "DenseVoxelActionMenuState: the thumbnail of \"%s\" does not decode; the default "
                             "picture stays",
              project->GetProjectName().c_str());
        return texture;
    }
    return MainMenuState::UploadThumbnail(width, height, rgba);
}

// ---- Slider rows ---------------------------------------------------------------------------------

std::unique_ptr<SB::GUIElement> DenseVoxelActionMenuState::CreateSliderPanel(Render& render)
{
    // Rows are stacked in fractions of the panel height: floats first, then pairs, then the
    // channel block. Two float rows and one pair stand at 0.04, 0.16 and 0.28, and the channel
    // block would start at 0.40. The caller receives ownership and puts the panel into
    // "SliderBox".
    auto panel = std::make_unique<SB::GUIElement>();
    panel->AddLayoutConstraint(LC::LEFT, LC::ABS, 0.0f);
    panel->AddLayoutConstraint(LC::TOP, LC::PT, 20.0f);
    panel->AddLayoutConstraint(LC::RIGHT, LC::ABS, 0.0f);
    panel->AddLayoutConstraint(LC::BOTTOM, LC::ABS, 0.0f);
    panel->SetName("RootAutoGeneratedSliders");
    const int channels = m_project->GetChannelCount();
    float y = 0.04f;
    // With fewer than two channels each active parameter gets a row here. With more, only "Stride"
    // and "Opacity" do, since the others can differ by channel and belong to the channel block.
    auto global = [channels](const std::string& name) {
        return channels < 2 || name == "Stride" || name == "Opacity";
    };
    for (const Render::FloatParameter& p : render.GetFloatVect())
        if (p.status && global(p.name))
        {
            panel->AddChild(CreateSlider(p, y));
            y += 0.12f;
        }
    for (const Render::Vec2Parameter& p : render.GetVect2())
        if (p.status && global(p.name))
        {
            panel->AddChild(CreateDoubleSlider(p, y, channels));
            y += 0.12f;
        }
    if (channels > 1)
    {
        AddChannelBlock(*panel, render, y, channels);
        // Needs the block already in the panel, because it searches the panel for the buttons that
        // AddChannelBlock has just added.
        LabelChannelButtons(*panel, channels);
    }
    // Attaching after the last row is added covers the whole tree in one go.
    if (SB::EventManager* events = MenuState::GetEventManager())
        panel->AttachEvents(events, MenuStateMachine::kStateChannel);
    return panel;
}

// Clones the template row and binds it to one parameter. The slider works on the raw value while
// the label shows the effective one from GetValue, so the two numbers may differ. Without a
// template an empty element is returned, which callers can add like a row.
std::unique_ptr<SB::GUIElement> DenseVoxelActionMenuState::CreateSlider(const Render::FloatParameter& p, float top)
{
    if (!m_sliderTemplate)
        return std::make_unique<SB::GUIElement>();
    std::unique_ptr<SB::GUIElement> row = m_sliderTemplate->Clone();
    auto* slider = dynamic_cast<SB::Slider*>(row->GetElement("ScrubbingSlider"));
    // The template's own placement is dropped first; otherwise the constraints added below would
    // stand beside it.
    row->ClearLayoutConstraints();
    row->AddLayoutConstraint(LC::LEFT, LC::ABS, 0.0f);
    row->AddLayoutConstraint(LC::TOP, LC::ABS, top);
    row->AddLayoutConstraint(LC::WIDTH, LC::REL, 100.0f);
    // Rows are 0.1 high and are placed 0.12 apart, which leaves a gap of 0.02.
    row->AddLayoutConstraint(LC::HEIGHT, LC::ABS, 0.1f);
    SetLabel(row->GetElement("Title"), p.name);
    if (SB::GUIElement* label = row->GetElement("SliderValue"))
    {
        // A plain pointer into the row, which the row tree owns. A later rebuild replaces the
        // entry of the same name.
        m_valueLabels[p.name] = label;
        SetLabel(label, FormatValue(p.GetValue()));
    }
    if (slider)
    {
        slider->SetRange(p.min, p.max);
        slider->SetAction("slider_action");
        // The argument travels back in the slider action and is how OnSlider finds the parameter.
        // The name lets later code look the slider up by parameter name, as AddChannelBlock does,
        // so "ScrubbingSlider" no longer finds it after this.
        slider->SetArgument(p.name);
        slider->SetName(p.name);
        slider->SetValue(p.value);
    }
    return row;
}

// The row for a pair of values, with one handle for the low end and one for the high end. It
// follows CreateSlider, but has two value labels and steps that depend on the position of the
// handles.
std::unique_ptr<SB::GUIElement> DenseVoxelActionMenuState::CreateDoubleSlider(const Render::Vec2Parameter& p,
                                                                              float top, int channels)
{
    if (!m_doubleSliderTemplate)
        return std::make_unique<SB::GUIElement>();
    std::unique_ptr<SB::GUIElement> row = m_doubleSliderTemplate->Clone();
    auto* slider = dynamic_cast<SB::DoubleSlider*>(row->GetElement("DoubleScrubbingSlider"));
    row->ClearLayoutConstraints();
    row->AddLayoutConstraint(LC::TOP, LC::ABS, top);
    row->AddLayoutConstraint(LC::WIDTH, LC::REL, 100.0f);
    row->AddLayoutConstraint(LC::LEFT, LC::ABS, 0.0f);
    const bool window = p.name == "Window";
    const bool threshold = p.name == "Threshold";
    // These two rows carry an automatic button, so their slider and title are placed differently.
    // The slider starts at 85 in the narrower channel block and at 260 when the project has a
    // single channel.
    if (window || threshold)
    {
        PlaceConstraint(slider, LC::LEFT, LC::PT, channels > 1 ? 85.0f : 260.0f);
        PlaceConstraint(row->GetElement("Title"), LC::LEFT, LC::PT, -114.0f);
    }
    Show(row->GetElement("AutoWindowButton"), window);
    Show(row->GetElement("AutoThresholdButton"), threshold);
    row->AddLayoutConstraint(LC::HEIGHT, LC::ABS, 0.1f);
    SetLabel(row->GetElement("Title"), p.name);
    // The keys are the parameter name plus "Min" or "Max" and must match those WriteLevelLabels
    // builds: for "Window" they are "WindowMin" and "WindowMax". Both are stored before the first
    // text is written.
    if (SB::GUIElement* low = row->GetElement("SliderValueMin"))
        m_valueLabels[p.name + "Min"] = low;
    if (SB::GUIElement* high = row->GetElement("SliderValueMax"))
        m_valueLabels[p.name + "Max"] = high;
    WriteLevelLabels(p.name, p.GetValue());
    if (slider)
    {
        // Both handles share one track, so the range comes from the first component alone.
        slider->SetRange(p.min.x, p.max.x);
        slider->SetAction("double_slider_action");
        slider->SetArgument(p.name);
        slider->SetName(p.name);
        SetDoubleSliderSteps(slider, p);
        slider->SetLowValue(p.value.x);
        slider->SetHighValue(p.value.y);
    }
    return row;
}

// Takes effective values, not raw ones. The data type of the project decides between whole levels
// and decimals, so the same pair can read "128" or "0.500 ".
void DenseVoxelActionMenuState::WriteLevelLabels(const std::string& name, const glm::vec2& effective)
{
    const int type = DataType();
    SetLabel(name + "Min", FormatLevel(effective.x, type));
    SetLabel(name + "Max", FormatLevel(effective.y, type));
}

// Has to run again whenever the pair changes, because one data level covers a different raw
// distance at each position of a handle.
void DenseVoxelActionMenuState::SetDoubleSliderSteps(SB::DoubleSlider* slider, const Render::Vec2Parameter& p)
{
    if (!slider)
        return;
    const glm::vec4 steps = DoubleSliderSteps(p, FullScale(DataType()));
    slider->SetLowIncrement(steps[0]);
    slider->SetLowDecrement(steps[1]);
    slider->SetHighIncrement(steps[2]);
    slider->SetHighDecrement(steps[3]);
}

// While a slider is dragged, leaves only its row in view so that the volume behind the menu can be
// seen; on release it brings the rest back. It is called for each slider action, so both
// directions must cover the same elements.
void DenseVoxelActionMenuState::FocusSlider(const std::string& name, bool dragging)
{
    SB::GUIElement* background = m_gui ? m_gui->GetElement("Background") : nullptr;
    SB::GUIElement* body = background ? background->GetElement("body") : nullptr;
    SB::GUIElement* sliderPanel = body ? body->GetElement("SliderPanel") : nullptr;
    SB::GUIElement* sliderBox = body ? body->GetElement("SliderBox") : nullptr;
    struct Step
    {
        SB::GUIElement* element;
        const char* kept;
        glm::vec4 restore;
    };
    // The chain from the menu background down to the generated sliders. At each level one child is
    // kept, the next link of the chain, and a colour is handed over for the restore. A level that
    // was not found is skipped.
    const Step steps[4] = {{background, "body", m_backdropColors[0]},
                           {body, "SliderPanel", glm::vec4(0.0f)},
                           {sliderPanel, "SliderBox", m_backdropColors[1]},
                           {sliderBox, "RootAutoGeneratedSliders", m_backdropColors[2]}};
    for (const Step& step : steps)
        if (step.element)
            step.element->FocusChild(step.kept, dragging, step.restore);
    if (SB::GUIElement* panel = m_gui ? m_gui->GetElement("RootAutoGeneratedSliders") : nullptr)
        for (const auto& row : panel->GetChildren())
            if (row->GetName() != "ChannelControls" && TitleText(row.get()) != name)
                row->SetVisible(!dragging);
    if (m_project && m_project->GetChannelCount() > 1 && m_gui)
    {
        for (const char* part : {"ChannelButtonsAnchor", "ChannelSelectorDivider", "ChannelSlidersBackground"})
            if (SB::GUIElement* element = m_gui->GetElement(part))
                element->SetVisible(!dragging);
        if (SB::GUIElement* sliders = m_gui->GetElement("ChannelSliders"))
            for (const auto& row : sliders->GetChildren())
                if (TitleText(row.get()) != name)
                    row->SetVisible(!dragging);
    }
    const Render* render = CurrentRender();
    // Ending a drag must not reveal the palette panel of a render without COLORMAP, so the option
    // is checked again here.
    if (SB::GUIElement* lut = m_gui ? m_gui->GetElement("LUTPanel") : nullptr)
        lut->SetVisible(render && render->IsOptionEnabled("COLORMAP") && !dragging);
    Core* core = GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
    {
        display->SetViewVisible(1, !dragging);
        display->SetViewVisible(2, !dragging);
    }
}

Render* DenseVoxelActionMenuState::BeginSliderAction(const SB::BasicEvents::GUIAction& action)
{
    // The common start of both slider handlers: it marks the project unsaved, updates the focus
    // and returns the render to edit, or null when there is none. The parameter itself is still
    // unchanged on return; the caller writes it and then calls AfterChange.
    MarkUnsaved();
    FocusSlider(action.argument, action.inProgress);
    Render* render = CurrentRender();
    if (!render)
        return nullptr;
    // The text holds the value of the last in-progress action, not this one's.
    if (!action.inProgress)
        ShareRender(*render);
    m_project->SetIsAdjustingUniforms(action.inProgress);
    return render;
}

void DenseVoxelActionMenuState::OnSlider(const SB::BasicEvents::GUIAction& action)
{
    Render* render = BeginSliderAction(action);
    if (!render)
        return;
    // With a channel chosen, the channel parameters get the first try. A false result means that
    // the name has no value per channel, as with "Stride", and the shared parameter below takes
    // the value.
    if (m_project->GetChannelControlState() != 0 && ChannelSliderStep(action, *render))
        return;
    for (Render::FloatParameter& p : render->GetFloatVect())
        if (p.name == action.argument)
        {
            p.value = action.value;
            SetLabel(p.name, FormatValue(p.GetValue()));
            // "Stride" and "Opacity" leave the histogram as it is.
            AfterChange(!action.inProgress && p.name != "Stride" && p.name != "Opacity");
        }
}

void DenseVoxelActionMenuState::OnDoubleSlider(const SB::BasicEvents::GUIAction& action)
{
    // A chosen channel writes to its own low and high parameters, while the global state writes to
    // the shared pair. AfterChange receives true only for the action that ends the drag.
    Render* render = BeginSliderAction(action);
    if (!render)
        return;
    if (m_project->GetChannelControlState() != 0)
        ChannelDoubleSliderStep(action, *render);
    else
        for (Render::Vec2Parameter& p : render->GetVect2())
            if (p.name == action.argument)
            {
                p.value = glm::vec2(action.value, action.value2);
                glm::vec2 effective = p.GetValue();
                // The handles may be dragged past each other. The order is judged on the effective
                // values and the raw ones are then stored swapped: if raw 0.8 and 0.2 turn out to
                // be reversed, the pair becomes 0.2 and 0.8.
                if (effective.x > effective.y)
                {
                    p.value = glm::vec2(action.value2, action.value);
                    effective = p.GetValue();
                }
                WriteLevelLabels(p.name, effective);
                SetDoubleSliderSteps(dynamic_cast<SB::DoubleSlider*>(m_gui ? m_gui->GetElement(p.name) : nullptr), p);
            }
    AfterChange(!action.inProgress);
}

// ---- Channel block -------------------------------------------------------------------------------

namespace
{
// A channel counts as on when its intensity differs from its minimum; the comparison is exact, so
// the slightest amount above it is enough. Channels 1 to 3 are the components of the vec3
// "Intensity", while channel 4 is a float of its own whose name has two spaces before "Ch.". A
// missing parameter or another number gives false.
bool ChannelOn(Render& render, int channel)
{
    if (channel == 4)
    {
        const Render::FloatParameter* p = render.FindFloatParameter("Intensity  Ch. 4");
        return p && p->value != p->min;
    }
    const Render::Vec3Parameter* p = render.FindVec3Parameter("Intensity");
    return p && channel >= 1 && channel <= 3 && p->value[channel - 1] != p->min[channel - 1];
}
} // namespace

void DenseVoxelActionMenuState::AddChannelBlock(SB::GUIElement& panel, Render& render, float top, int channels)
{
    // Adds the channel buttons and the rows whose values can differ by channel. The rows are made
    // from the shared parameters and, when a channel is chosen, their sliders and labels are then
    // overwritten with that channel's values. Without the template no block is added.
    if (!m_channelControlsTemplate)
        return;
    std::unique_ptr<SB::GUIElement> block = m_channelControlsTemplate->Clone();
    PlaceConstraint(block->GetElement("ChannelControlAnchor"), LC::TOP, LC::ABS, top);
    if (SB::GUIElement* buttons = block->GetElement("ChannelButtonsAnchor"))
    {
        int i = 0;
        for (const auto& button : buttons->GetChildren())
        {
            // Position 0 is the global button, so position i stands for channel i. With two
            // channels, the buttons at 3 and 4 are greyed and disabled.
            if (channels < i)
            {
                button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("InactiveGray"));
                if (SB::GUIElement* stripe = button->GetElement(button->GetName() + "Stripe"))
                    stripe->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("InactiveGray"));
                button->SetEnabled(false);
            }
            if (i >= 1 && i <= 4)
                Check(button->GetElement("Channel" + std::to_string(i) + "CheckBox"),
                      channels >= i && ChannelOn(render, i));
            ++i;
        }
    }
    const int state = static_cast<int>(m_project->GetChannelControlState());
    // The component index of the chosen channel: state 2 reads component 1. In the global state k
    // is -1, so each use of it below must stay behind a check that state is not 0.
    const int k = state - 1;
    SB::GUIElement* rows = block->GetElement("ChannelSliders");
    float r = 0.255f;
    auto isChannelParameter = [](const std::string& name) {
        return name == "Intensity" || name == "Contrast" || name == "Window" || name == "Threshold";
    };
    for (const Render::FloatParameter& p : render.GetFloatVect())
        if (isChannelParameter(p.name))
        {
            std::unique_ptr<SB::GUIElement> row = CreateSlider(p, r);
            auto* slider = dynamic_cast<SB::Slider*>(row->GetElement(p.name));
            SB::GUIElement* label = row->GetElement("SliderValue");
            // Where a channel's value lives depends on the parameter. Contrast is a vec4 with a
            // component for each of the four channels; intensity is split between a vec3 for
            // channels 1 to 3 and a separate float for channel 4.
            if (state != 0 && p.name == "Contrast")
            {
                if (const Render::Vec4Parameter* c = render.FindVec4Parameter("Contrast"))
                {
                    if (slider)
                        slider->SetValue(c->value[k]);
                    SetLabel(label, FormatValue(c->GetValue()[k]));
                }
            }
            else if (state == 4 && p.name == "Intensity")
            {
                if (const Render::FloatParameter* ch4 = render.FindFloatParameter("Intensity  Ch. 4"))
                {
                    if (slider)
                        slider->SetValue(ch4->value);
                    SetLabel(label, FormatValue(ch4->GetValue()));
                    // CreateSlider has already stored this label as "Intensity". The second key
                    // lets OnWristSlider reach the same label by the full name of the parameter.
                    if (label)
                        m_valueLabels["Intensity  Ch. 4"] = label;
                }
            }
            else if (state >= 1 && state <= 3 && p.name == "Intensity")
            {
                if (const Render::Vec3Parameter* rgb = render.FindVec3Parameter("Intensity"))
                {
                    if (slider)
                        slider->SetValue(rgb->value[k]);
                    SetLabel(label, FormatValue(rgb->GetValue()[k]));
                }
            }
            PlaceConstraint(slider, LC::LEFT, LC::PT, 35.0f);
            if (rows)
                rows->AddChild(std::move(row));
            r += 0.12f;
        }
    for (const Render::Vec2Parameter& p : render.GetVect2())
        if (p.status && isChannelParameter(p.name))
        {
            std::unique_ptr<SB::GUIElement> row = CreateDoubleSlider(p, r, m_project->GetChannelCount());
            auto* slider = dynamic_cast<SB::DoubleSlider*>(row->GetElement(p.name));
            if (state != 0)
            {
                // The ends of a channel's pair are stored in two vec4 parameters. For "Window" in
                // state 2 the slider takes component 1 of "RGBA Window Low" and of "RGBA Window
                // High". Both must exist, or the row keeps the shared values.
                const Render::Vec4Parameter* low = render.FindVec4Parameter("RGBA " + p.name + " Low");
                const Render::Vec4Parameter* high = render.FindVec4Parameter("RGBA " + p.name + " High");
                if (low && high)
                {
                    if (slider)
                    {
                        slider->SetLowValue(low->value[k]);
                        slider->SetHighValue(high->value[k]);
                    }
                    WriteLevelLabels(p.name, EffectiveOf(p, glm::vec2(low->value[k], high->value[k])));
                }
            }
            // "Window" and "Threshold" have already been placed by CreateDoubleSlider, which
            // leaves room for their automatic button.
            if (p.name != "Window" && p.name != "Threshold")
                PlaceConstraint(slider, LC::LEFT, LC::PT, 35.0f);
            if (rows)
                rows->AddChild(std::move(row));
            r += 0.12f;
        }
    // FocusSlider recognises the block by this name and leaves it visible during a drag.
    block->SetName("ChannelControls");
    panel.AddChild(std::move(block));
}

void DenseVoxelActionMenuState::LabelChannelButtons(SB::GUIElement& panel, int channels)
{
    // Shows which button is chosen and gives each channel button the stripe colour of its channel.
    // It must run after AddChannelBlock and reads the same channel control state, so the highlight
    // agrees with the values in the rows.
    SB::GUIElement* buttons = panel.GetElement("ChannelButtonsAnchor");
    if (!buttons)
        return;
    const int state = static_cast<int>(m_project->GetChannelControlState());
    GUILoader* loader = GUILoader::GetInstance();
    int i = 0;
    for (const auto& button : buttons->GetChildren())
    {
        // Buttons beyond the channel count keep the grey that AddChannelBlock gave them. The
        // second test bounds the index into the five labels.
        if (i > channels || i > 4)
            break;
        const bool chosen = i == state;
        if (SB::GUIElement* line = button->GetElement("ActiveLine"))
            line->SetVisible(!chosen);
        button->GetProxy().SetColor(loader->GetColorVariable(chosen ? "DarkBackground" : "FaintBackground"));
        SetLabel(button->GetElement("ChannelLabel"), chosen ? std::string(kHighlightOpen) + kChannelButtonLabels[i] +
                                                                  kHighlightClose
                                                            : std::string(kChannelButtonLabels[i]));
        // Button positions count channels from 1 but the project counts their colours from 0, so
        // the button at position 1 takes colour 0.
        if (button->GetName() != "GlobalButton" && i >= 1)
            if (SB::GUIElement* stripe = button->GetElement(button->GetName() + "Stripe"))
                stripe->GetProxy().SetColor(glm::vec4(m_project->GetColorForChannel(i - 1), 1.0f));
        ++i;
    }
}

// Channels count from 1 here, as in the element names: channel 1 is "Channel1CheckBox". Handlers
// that parse an argument from 0 to 3 have to add one.
void DenseVoxelActionMenuState::SetChannelBox(int channel, bool checked)
{
    if (m_gui)
        Check(m_gui->GetElement("Channel" + std::to_string(channel) + "CheckBox"), checked);
}

// Writes a slider value into the chosen channel and returns true when it did. The name is tried as
// a vec4 first, then as channel 4's separate intensity, then as a vec3. False leaves the action to
// OnSlider, which looks among the shared floats.
bool DenseVoxelActionMenuState::ChannelSliderStep(const SB::BasicEvents::GUIAction& action, Render& render)
{
    const int state = static_cast<int>(m_project->GetChannelControlState());
    if (state < 1 || state > 4)
        return false;
    const int k = state - 1;
    Render* currentRender = nullptr;
    if (VoxelProject* current = GetCurrentProject())
        if (RenderSchemes* schemes = current->GetRenderSchemes())
            currentRender = schemes->GetCurrentRender();
    if (currentRender)
    {
        if (state == 4)
        {
            if (const Render::FloatParameter* ch4 = currentRender->FindFloatParameter("Intensity  Ch. 4"))
                SetChannelBox(4, action.value != ch4->min);
        }
        else if (const Render::Vec3Parameter* rgb = currentRender->FindVec3Parameter("Intensity"))
            SetChannelBox(state, action.value != rgb->min[k]);
    }
    WristMenuHandler* wrist = m_machine->GetWristMenu() ? m_machine->GetWristMenuHandler() : nullptr;
    if (Render::Vec4Parameter* p = render.FindVec4Parameter(action.argument))
    {
        p->value[k] = action.value;
        SetLabel(p->name, FormatValue(action.value));
        AfterChange(!action.inProgress);
        return true;
    }
    if (state == 4 && action.argument == "Intensity")
        if (Render::FloatParameter* ch4 = render.FindFloatParameter("Intensity  Ch. 4"))
        {
            ch4->value = action.value;
            // The row is titled and registered as "Intensity" even in state 4, so that key is used
            // and not the name of the channel 4 parameter.
            SetLabel("Intensity", FormatValue(ch4->GetValue()));
            if (wrist)
                wrist->SetChannelCheckbox(3, action.value == ch4->min);
            AfterChange(!action.inProgress);
            return true;
        }
    // A vec3 has no component for channel 4, where k is 3, so this lookup is limited to states 1
    // to 3.
    if (Render::Vec3Parameter* p = state <= 3 ? render.FindVec3Parameter(action.argument) : nullptr)
    {
        p->value[k] = action.value;
        SetLabel(p->name, FormatValue(p->GetValue()[k]));
        if (p->name == "Intensity" && wrist)
            wrist->SetChannelCheckbox(k, action.value == p->min[k]);
        AfterChange(!action.inProgress);
        return true;
    }
    return false;
}

void DenseVoxelActionMenuState::ChannelDoubleSliderStep(const SB::BasicEvents::GUIAction& action, Render& render)
{
    // Stores both ends for the chosen channel, then refreshes the labels and the handle steps. It
    // leaves quietly when one of the three parameters is missing; OnDoubleSlider calls AfterChange
    // in either case.
    const int state = static_cast<int>(m_project->GetChannelControlState());
    if (state < 1 || state > 4)
        return;
    const int k = state - 1;
    Render::Vec4Parameter* low = render.FindVec4Parameter("RGBA " + action.argument + " Low");
    Render::Vec4Parameter* high = render.FindVec4Parameter("RGBA " + action.argument + " High");
    const Render::Vec2Parameter* pair = render.FindVec2Parameter(action.argument);
    if (!low || !high || !pair)
        return;
    // Ordering the two values keeps low at or below high when the handles cross: 0.7 and 0.3 are
    // stored as 0.3 and 0.7.
    low->value[k] = std::min(action.value, action.value2);
    high->value[k] = std::max(action.value, action.value2);
    // The copy borrows the range of the shared pair for the conversion and the steps, so the
    // shared value stays untouched while a single channel is edited.
    Render::Vec2Parameter copy = *pair;
    copy.value = glm::vec2(low->value[k], high->value[k]);
    WriteLevelLabels(action.argument, copy.GetValue());
    SetDoubleSliderSteps(dynamic_cast<SB::DoubleSlider*>(m_gui ? m_gui->GetElement(action.argument) : nullptr), copy);
}

void DenseVoxelActionMenuState::OnChannelSelect(const SB::BasicEvents::GUIAction& action)
{
    if (SB::GUIElement* buttons = m_gui ? m_gui->GetElement("ChannelButtonsAnchor") : nullptr)
    {
        int i = 0;
        for (const auto& button : buttons->GetChildren())
        {
            if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button.get()))
                if (interactive->GetArgument() == action.argument)
                {
                    // The position of the button is the new state, 0 for global and 1 to 4 for the
                    // channels, so the order of the buttons in the layout matters. When no
                    // argument matches, the state stays as it was.
                    m_project->SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(i));
                    break;
                }
            ++i;
        }
    }
    // The rows have to be made again since they show the values of the chosen channel. The flag
    // puts this off, because the button that sent the action is part of the panel that will be
    // replaced.
    m_needsRebuild = true;
}

void DenseVoxelActionMenuState::OnChannelCheckBox(const SB::BasicEvents::GUIAction& action)
{
    // Switches a channel on or off and keeps the box in the menu and the controls on the wrist in
    // step. The argument counts channels from 0, so "0" belongs to "Channel1CheckBox".
    int channel = 0;
    if (!ParseArgument(action.name, action.argument, 0, 3, channel))
        return;
    VoxelProject* current = GetCurrentProject();
    RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    // An action that carries the relay mark reports a toggle already made elsewhere. It updates
    // the box and sends the slider value, but neither toggles the intensity a second time nor
    // sends another "ToggleChn".
    const bool relayed = action.value2 == kRelayMark;
    if (!relayed)
    {
        // The value is saved before the toggle and only when switching off. Saved after it, the
        // level that the channel had while it was on could no longer be read.
        if (!action.checked)
            render->SaveSliderValue(channel);
        render->ToggleIntensityByChannel(channel, action.checked, GetCore());
    }
    SetChannelBox(channel + 1, action.checked);
    SB::EventManager* events = MenuState::GetEventManager();
    if (!events)
        return;
    SB::BasicEvents::GUIAction slider;
    slider.name = "wrist_slider_action";
    slider.argument = action.argument;
    slider.value = action.checked ? render->GetSliderValues()[channel] : RenderSchemes::kIntensityOff;
    slider.inProgress = true;
    events->SendEvent(slider, MenuStateMachine::kWristChannel);
    if (!relayed)
    {
        SB::BasicEvents::GUIAction toggle;
        toggle.name = "ToggleChn";
        toggle.argument = action.argument;
        toggle.checked = action.checked;
        toggle.value = kRelayMark;
        toggle.inProgress = true;
        events->SendEvent(toggle, MenuStateMachine::kWristChannel);
    }
}

void DenseVoxelActionMenuState::OnWristSlider(const SB::BasicEvents::GUIAction& action)
{
    // Applies an intensity set on the wrist. Channels count from 0 here: 0 to 2 are components of
    // the vec3 and 3 is the separate float of channel 4.
    int channel = 0;
    if (!ParseArgument(action.name, action.argument, 0, 3, channel))
        return;
    Render* render = CurrentRender();
    if (!render)
        return;
    if (channel == 3)
    {
        if (Render::FloatParameter* ch4 = render->FindFloatParameter("Intensity  Ch. 4"))
        {
            ch4->value = action.value;
            const VoxelProject* current = GetCurrentProject();
            // The label under this key is registered by AddChannelBlock in state 4 only, so the
            // text is written only while channel 4 is the one shown.
            if (current && current->GetChannelControlState() == 4)
                SetLabel("Intensity  Ch. 4", FormatValue(ch4->GetValue()));
        }
    }
    else if (Render::Vec3Parameter* rgb = render->FindVec3Parameter("Intensity"))
        rgb->value[channel] = action.value;
    ShareRender(*render);
    m_needsRebuild = true;
    RefreshKeyFrame();
}

// ---- Options, palettes, presets ------------------------------------------------------------------

void DenseVoxelActionMenuState::BuildOptionBoxes(Render& render)
{
    // Creates a box for each option except "DIFF", then the Surface box. The places come from
    // PlaceOptions, and the panel is expected to be empty, as BuildRenderSliders clears it
    // beforehand.
    SB::GUIElement* panel = m_gui->GetElement("CheckBoxPanel");
    if (!panel || !m_checkBoxTemplate)
        return;
    float surfaceX = 0.0f;
    const std::vector<OptionPlace> places = PlaceOptions(render.GetOptions(), &surfaceX);
    RenderSchemes* schemes = m_project->GetRenderSchemes();
    const int renderIndex = schemes ? schemes->GetCurrentRenderID() : 0;
    SB::ShaderManager* shaders = SB::ShaderManager::Instance();
    // Returns null without GL or without the shader, and the box then keeps the material it was
    // cloned with. The faded program is for options that cannot be used at the moment.
    auto material = [shaders](bool faded, const std::string& icon) -> std::shared_ptr<SB::MaterialInstance> {
        if (!SB::GLFunctionsLoaded() || !shaders)
            return nullptr;
        SB::Shader* program = shaders->GetShader(faded ? "HighLightFadeCheckBox.fs" : "HighLightCheckBox.fs",
                                                 "HighLightCheckBox.vs", "");
        if (!program)
            return nullptr;
        std::shared_ptr<SB::MaterialInstance> instance =
            SB::MaterialManager::Instance()->CreateMaterial("AutoGenerated Material", program)->CreateInstance(
                "AutoGenerated Material");
        instance->m_textures.assign(1, SB::TextureManager::GetInstance()->GetTexture(icon, true));
        return instance;
    };
    size_t placed = 0;
    for (const Render::Option& option : render.GetOptions())
    {
        if (option.name == "DIFF" || placed >= places.size())
            continue;
        // Both loops skip "DIFF" and otherwise keep the order of the options, so counting the
        // boxes made so far is enough to find the matching place.
        const OptionPlace& place = places[placed++];
        std::unique_ptr<SB::GUIElement> box = m_checkBoxTemplate->Clone();
        // An option is greyed while the option named in its hideif is on, and "GRAD" also while
        // render 1 is active, the one that the Surface box switches to.
        const bool disabled = (!option.hideif.empty() && render.IsOptionEnabled(option.hideif)) ||
                              (renderIndex == 1 && option.name == "GRAD");
        if (disabled)
            box->SetEnabled(false);
        if (!box->GetLayoutConstraints().empty())
            const_cast<LC&>(box->GetLayoutConstraints().back()).value = place.box;
        if (std::shared_ptr<SB::MaterialInstance> instance = material(disabled, option.icon))
            box->GetProxy().SetMaterial(instance);
        if (auto* label = dynamic_cast<SB::Label*>(box->GetElement("CheckBoxLabel")))
        {
            label->SetText(option.text, kLabelFont);
            if (disabled)
                label->SetColor(glm::ivec4(30, 30, 30, 255));
        }
        // The name is what UpdateOptionCheckBoxes searches for; the argument set below is what
        // OnCheckBoxAction receives.
        box->SetName(option.name);
        if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(box.get()))
        {
            interactive->SetAction("checkbox_action");
            interactive->SetArgument(option.name);
        }
        panel->AddChild(std::move(box));
        if (place.divider && m_dividerTemplate)
        {
            std::unique_ptr<SB::GUIElement> divider = m_dividerTemplate->Clone();
            PlaceConstraint(divider.get(), LC::TOP, LC::PT, -1.0f);
            PlaceConstraint(divider.get(), LC::LEFT, LC::REL, place.dividerLeft);
            panel->AddChild(std::move(divider));
        }
    }
    std::unique_ptr<SB::GUIElement> surface = m_checkBoxTemplate->Clone();
    if (!surface->GetLayoutConstraints().empty())
        const_cast<LC&>(surface->GetLayoutConstraints().back()).value = surfaceX;
    if (std::shared_ptr<SB::MaterialInstance> instance = material(false, "surface_icon.pvr"))
        surface->GetProxy().SetMaterial(instance);
    if (auto* label = dynamic_cast<SB::Label*>(surface->GetElement("CheckBoxLabel")))
        label->SetText("Surface", kLabelFont);
    // The name and the argument differ on purpose of use: UpdateOptionCheckBoxes looks for
    // "Surface", while OnCheckBoxAction compares the argument with "SURFACE".
    surface->SetName("Surface");
    if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(surface.get()))
    {
        interactive->SetAction("checkbox_action");
        interactive->SetArgument("SURFACE");
    }
    panel->AddChild(std::move(surface));
}

void DenseVoxelActionMenuState::BuildPaletteList()
{
    // Fills the list with one item for each palette and ticks the current one. The items carry the
    // palette name as their argument, which OnPalette passes on to SetCurrentPalette.
    auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui->GetElement("LUTList"));
    RenderSchemes* schemes = m_project->GetRenderSchemes();
    if (!list || !schemes || !m_paletteItemTemplate)
        return;
    list->DetachEvents();
    list->DeleteChildren();
    const std::string current = schemes->GetCurrentPaletteID();
    std::shared_ptr<SB::Material> paletteMaterial;
    // One material serves the whole list and each item gets its own instance, because the texture
    // differs from palette to palette. Without GL the items keep the look of the template.
    if (SB::GLFunctionsLoaded())
        if (SB::Shader* program = SB::ShaderManager::Instance()->GetShader("HighLightFadeCheckBox.fs",
                                                                          "HighLightCheckBox.vs", ""))
            paletteMaterial = SB::MaterialManager::Instance()->CreateMaterial("PaletteMaterial", program);
    int j = 0;
    const auto& palettes = RenderSchemes::GetPalettes();
    for (const auto& [name, texture] : palettes)
    {
        std::unique_ptr<SB::GUIElement> item = m_paletteItemTemplate->Clone();
        PlaceConstraint(item.get(), LC::LEFT, LC::REL, 2.5f);
        // Items are 85 apart, the same as the snap length and the unit of the inner length below,
        // and these must change together. Three palettes stand at 0, 85 and 170 in a list of 255.
        PlaceConstraint(item.get(), LC::TOP, LC::PT, static_cast<float>(j) * 85.0f);
        if (paletteMaterial)
        {
            std::shared_ptr<SB::MaterialInstance> instance = paletteMaterial->CreateInstance("PaletteMaterial");
            instance->m_textures.assign(1, texture);
            item->GetProxy().SetMaterial(instance);
        }
        if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(item.get()))
            interactive->SetArgument(name);
        Check(item.get(), name == current);
        list->AddChild(std::move(item));
        ++j;
    }
    list->SetSnapLength(85.0f);
    list->SetInternalLength(85.0f * static_cast<float>(palettes.size()));
    if (SB::EventManager* events = MenuState::GetEventManager())
        list->AttachEvents(events, MenuStateMachine::kStateChannel);
    // The transfer function has its own box outside the list, ticked when its reserved palette ID
    // is the current one.
    Check(m_gui->GetElement("TFCheckBox"), current == RenderSchemes::k_transferFunctionPaletteID);
}

void DenseVoxelActionMenuState::UpdateOptionCheckBoxes()
{
    // Takes the ticks from the render and not from the last click, so options that were changed as
    // a side effect of another box are shown correctly too. Options without a box, such as "DIFF",
    // are passed over.
    const Render* render = CurrentRender();
    SB::GUIElement* panel = m_gui ? m_gui->GetElement("CheckBoxPanel") : nullptr;
    if (!render || !panel)
        return;
    for (const Render::Option& option : render->GetOptions())
        if (SB::GUIElement* box = panel->GetElement(option.name))
            Check(box, render->IsOptionEnabled(option.name));
    Check(panel->GetElement("Surface"), render->GetName() == "Surface");
}

void DenseVoxelActionMenuState::OnCheckBoxAction(const SB::BasicEvents::GUIAction& action)
{
    // Turns a click on an option box into a change of render or option, sends the result to the
    // multiplayer client and asks for a rebuild. While a narration is playing, the click is
    // dropped before anything is changed.
    Core* core = GetCore();
    if (const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr)
        if (narration->GetState() == NarrationPlayer::STATE_PLAYING)
            return;
    RenderSchemes* schemes = m_project->GetRenderSchemes();
    Render* before = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!before)
        return;
    MarkUnsaved();
    // The region and cut-plane options survive the switch; their own boxes set them.
    const bool roi = action.argument == "ROI" ? action.checked : before->IsOptionEnabled("ROI");
    const bool cutPlane = action.argument == "CUT_PLANE" ? action.checked : before->IsOptionEnabled("CUT_PLANE");
    // Surface is a render of its own, number 1, and unticking it returns to render 0. COLORMAP and
    // ZMAP apply to whichever render is active, while the remaining options belong to render 0, so
    // ticking "GRAD" during Surface leaves Surface first.
    if (action.argument == "SURFACE")
        schemes->ActivateRender(action.checked ? 1 : 0, false);
    else
    {
        if (action.argument != "COLORMAP" && action.argument != "ZMAP")
            schemes->ActivateRender(0, false);
        if (Render* now = schemes->GetCurrentRender())
            now->EnableOption(action.argument, action.checked, true);
    }
    Render* now = schemes->GetCurrentRender();
    if (!now)
        return;
    // The two carried options must be set before the variant is read below, so that the variant
    // sent to the client includes them.
    now->EnableOption("ROI", roi, false);
    now->EnableOption("CUT_PLANE", cutPlane, false);
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    {
        // The client keeps the attached project apart from the main one, so the choice of calls
        // must follow the project that this menu edits.
        if (m_project->GetIsAttached())
        {
            client->UpdateAttachedShaderVariant(now->GetActiveVariant());
            client->UpdateAttachedShaderRenderID(schemes->GetCurrentRenderID());
        }
        else
        {
            client->UpdateShaderVariant(now->GetActiveVariant());
            client->UpdateShaderRenderID(schemes->GetCurrentRenderID());
        }
    }
    m_needsRebuild = true;
    RefreshKeyFrame();
}

void DenseVoxelActionMenuState::SharePalette(const std::string& name)
{
    // Sends the palette name and the raster that goes with it, so it has to run after
    // SetCurrentPalette. Without a client it does nothing, and without a current project a default
    // raster is sent.
    Core* core = GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    RenderSchemes* currentSchemes = current ? current->GetRenderSchemes() : nullptr;
    if (!client)
        return;
    const Raster raster = currentSchemes ? currentSchemes->GetRaster() : Raster();
    if (m_project->GetIsAttached())
    {
        client->UpdateNewAttachedColorPalette(name);
        client->UpdateAttachedRasterPalette(raster);
    }
    else
    {
        client->UpdateNewColorPalette(name);
        client->UpdateRasterPalette(raster);
    }
}

void DenseVoxelActionMenuState::OnPalette(const SB::BasicEvents::GUIAction& action)
{
    // The ticks are set before the test on checked. Clicking the item already chosen would untick
    // it, and this loop ticks it again, so the list behaves like a group in which one palette
    // stays selected.
    if (SB::GUIElement* list = m_gui ? m_gui->GetElement("LUTList") : nullptr)
        for (const auto& item : list->GetChildren())
            if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(item.get()))
                Check(item.get(), interactive->GetArgument() == action.argument);
    if (!action.checked)
        return;
    // A palette from the list and the transfer function exclude each other; OnTransferFunction
    // clears the list in the same way.
    Check(m_gui ? m_gui->GetElement("TFCheckBox") : nullptr, false);
    if (RenderSchemes* schemes = m_project->GetRenderSchemes())
        schemes->SetCurrentPalette(action.argument);
    SharePalette(action.argument);
    RefreshKeyFrame();
}

void DenseVoxelActionMenuState::OnTransferFunction()
{
    // Selects the reserved transfer function palette, clears the ticks in the list and opens the
    // editor. The state is pushed last, after the boxes are updated and the palette has been
    // shared.
    if (RenderSchemes* schemes = m_project->GetRenderSchemes())
        schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    Check(m_gui ? m_gui->GetElement("TFCheckBox") : nullptr, true);
    if (SB::GUIElement* list = m_gui ? m_gui->GetElement("LUTList") : nullptr)
        for (const auto& item : list->GetChildren())
            Check(item.get(), false);
    SharePalette(RenderSchemes::k_transferFunctionPaletteID);
    m_machine->PushState<TransferFunctionMenuState>();
}

void DenseVoxelActionMenuState::OnShaderPreset(const SB::BasicEvents::GUIAction& action)
{
    // Buttons are numbered 1 to 3 and presets are stored from 0, so "2" selects preset 1.
    // UpdateShaderPresetButtons makes the opposite shift.
    int preset = 0;
    if (!ParseArgument(action.name, action.argument, 1, 3, preset))
        return;
    m_project->SetShaderPreset(preset - 1);
    m_needsRebuild = true;
}

void DenseVoxelActionMenuState::UpdateShaderPresetButtons()
{
    if (!m_gui || !m_project)
        return;
    const int current = m_project->GetShaderPreset() + 1;
    GUILoader* loader = GUILoader::GetInstance();
    for (int i = 1; i <= 3; ++i)
    {
        const std::string number = std::to_string(i);
        // The current preset takes precedence and is black even when nothing is stored in it. Of
        // the others, those with a stored preset get the dark background and the empty ones the
        // inactive grey.
        const char* colour = i == current ? "Black" : m_project->HasShaderPreset(i - 1) ? "DarkBackground" : "InactiveGray";
        if (SB::GUIElement* button = m_gui->GetElement("Shader Preset " + number))
            button->GetProxy().SetColor(loader->GetColorVariable(colour));
        SetLabel(m_gui->GetElement("Preset " + number + " Label"),
                 i == current ? kHighlightOpen + number + kHighlightClose : number);
    }
}
