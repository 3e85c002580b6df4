/*
 * Edits the project's transfer function through colour handles, opacity anchors on a histogram and
 * named presets. Actions arrive in EventReceiver_OnEvent, which changes m_transferFunction and
 * then has UpdateShaders rebuild the colour table, write it to the histogram and slider programs
 * and pass the change to the key frame and, when due, to the multiplayer client. The main, colour
 * and preset pages lie in one document and are switched by visibility and by enabling their
 * children. Handles match the function's colours by index, so their names, button arguments and
 * m_colorHandleCount must change together. Elements taken out during an action wait in
 * m_removalList until the next Update.
 */
#include "menustates/transferfunctionmenustate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <epoxy/gl.h>
#include <json/value.h>
#include <json/writer.h>

#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "misc/jsonparse.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbmaterials/sbparameter.h"
#include "sbframework/sbshader/sbshader.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

using ColorAnchor = TransferFunction::ColorAnchor;
using OpacityAnchor = TransferFunction::OpacityAnchor;

// A decimal int; false for anything else.
bool ParseIndex(const std::string& text, int& value)
{
    // std::from_chars takes no leading space or plus sign, and the pointer test refuses trailing
    // text: "12" gives 12, while "12a", " 12" and an empty text fail. For "12a" value already
    // holds 12 by then, so callers must go by the result; "openEditColorMenu" sets its index back
    // to 0 for that reason.
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// The program of an element's material, made current; null without one.
SB::Shader* UseElementProgram(SB::GUIElement* element)
{
    if (!element || !element->GetProxy().GetMaterial())
        return nullptr;
    SB::Shader* shader = element->GetProxy().GetMaterial()->GetShader();
    if (!shader || !shader->IsUsable())
        return nullptr;
    // The glUniform calls that follow write to the program in use, so this has to happen before
    // WriteVec4s or any direct uniform write.
    SB::UseProgram(shader->GetProgramID());
    return shader;
}

// The parameter of the element's material of that name, with the element's block; null without.
SB::Parameter* BlockParameter(SB::GUIElement* element, const char* name)
{
    // Needs a non-null element. Its callers get here only after UseElementProgram has returned a
    // shader for the same element.
    const std::shared_ptr<SB::MaterialInstance>& instance = element->GetProxy().GetMaterial();
    if (!instance || !instance->GetMaterial())
        return nullptr;
    const int index = instance->GetParameterIndex(name);
    return index < 0 ? nullptr : instance->GetMaterial()->GetParameter(index);
}

void WriteVec4s(SB::GUIElement* element, SB::Shader* shader, const char* name, const std::vector<glm::vec4>& values)
{
    // An empty vector has no first element to take the address of. The uniform and the parameter
    // then keep the values they had.
    if (values.empty())
        return;
    // The whole array goes straight into the uniform, since glm::vec4 elements lie in memory as
    // consecutive floats. The parameter in the material instance's value block takes the first
    // element only, and only if it is of vec4 type.
    const SB::Shader::Uniform uniform = shader->GetUniform(name);
    if (uniform.location != -1)
        glUniform4fv(uniform.location, static_cast<GLsizei>(values.size()), &values[0].x);
    if (SB::Parameter* parameter = BlockParameter(element, name))
        if (parameter->GetType() == SB::Shader::SB_FLOAT_VEC4)
            parameter->SetVec4(element->GetProxy().GetMaterial()->GetValues(), values[0]);
}

// Writes the text to path through a temporary file renamed over it; false when that failed.
bool WriteFileReplacing(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, opening the temporary file
    // fails and false is returned there.
    std::filesystem::create_directories(path.parent_path(), error);
    // The temporary file lies next to the target, so the rename stays within one folder. Until it
    // happens the previous file is untouched, and a failed write costs no stored presets.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        // The block ends the stream's life, and so closes the file, before the rename; some
        // platforms refuse to rename an open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        if (!out)
            return false;
    }
    std::filesystem::rename(temporary, path, error);
    if (error)
    {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

// A JSON text parsed as a preset document; null (and a log line) when it is not JSON.
Json::Value ParsePresetText(const std::string& text, const std::string& name)
{
    Json::Value document;
    std::string reason;
    if (!SB::ParseJSON(text, document, &reason))
    {
        Print(PRINT_WARNING, "Transfer-function presets %s are not JSON (%s); no presets are read from it", name.c_str(),
              reason.c_str());
        return Json::Value();
    }
    // A JSON null passes silently as a document without presets, while a list or a number is
    // logged. Both end as null, which the code using the presets catches with its isObject tests.
    if (!document.isObject() && !document.isNull())
    {
        Print(PRINT_WARNING, "Transfer-function presets %s: the document is not an object; it lists no presets",
              name.c_str());
        return Json::Value();
    }
    return document;
}

// The shipped presets, read through the file layer (so from the resource archive as well).
std::string ReadShippedPresets()
{
    SB::FileHandle file = SB::FileSystem::OpenFile(std::string(TransferFunctionMenuState::kDefaultPresetsFile));
    if (!file.Valid())
        return std::string();
    return file.ReadAllText();
}

std::filesystem::path UserPresetsPath()
{
    return SB::FileSystem::GetAbsolutePath(TransferFunctionMenuState::kUserPresetsFile, SB::Location::ProgramData)
        .string();
}
} // namespace

TransferFunctionMenuState::TransferFunctionMenuState(MenuStateMachine* machine)
    : MenuState(machine),
      m_anchorTemplate(GUILoader::GetInstance()->LoadDOC("MultiSliderAnchorTemplate.xml")),
      m_presetButtonTemplate(GUILoader::GetInstance()->LoadDOC("PresetMenuButtonTemplate.xml")),
      m_presets(std::make_unique<Json::Value>())
{
    // Without a project that has render schemes m_transferFunction stays null. Build,
    // UpdateShaders and EventReceiver_OnEvent each return early then, and the handle and preset
    // code they call relies on those checks.
    VoxelProject* project = GetCurrentProject();
    if (project && project->GetRenderSchemes())
        m_transferFunction = project->GetRenderSchemes()->GetTransferFunction();
}

TransferFunctionMenuState::~TransferFunctionMenuState()
{
    // A menu closed in the middle of a drag still holds the lock and has views 1 and 2 of the
    // display hidden. SetDragFocus(false) undoes the focus and shows the views again; with no drag
    // focus or no page left, the views are shown directly.
    if (m_transferFunction)
    {
        m_transferFunction->SetLocked(false);
        if (m_focus && m_gui)
            SetDragFocus(false);
        else if (VirtualDisplay* display = m_machine ? m_machine->GetVirtualDisplay() : nullptr)
        {
            display->SetViewVisible(1, true);
            display->SetViewVisible(2, true);
        }
    }
    // These elements no longer hang below m_gui, so detaching the page would not reach them; they
    // are detached one by one before they are destroyed.
    for (std::unique_ptr<SB::GUIElement>& element : m_removalList)
        element->DetachEvents();
    m_removalList.clear();
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
}

std::vector<std::string> TransferFunctionMenuState::GetPresetNames() const
{
    return m_presets->isObject() ? m_presets->getMemberNames() : std::vector<std::string>();
}

SB::GUIElement* TransferFunctionMenuState::Find(const std::string& name) const
{
    return m_gui ? m_gui->GetElement(name) : nullptr;
}

void TransferFunctionMenuState::EnableChildren(const std::string& name, bool enabled)
{
    if (SB::GUIElement* element = Find(name))
        for (const std::unique_ptr<SB::GUIElement>& child : element->GetChildren())
            child->SetEnabled(enabled);
}

void TransferFunctionMenuState::EnableHandleButtons(bool enabled)
{
    SB::GUIElement* slider = Find("ColorSlider");
    if (!slider)
        return;
    // EnableChildren stops at the direct children, which on this slider are the handles; the
    // button sits inside each handle and is switched here.
    for (const std::unique_ptr<SB::GUIElement>& handle : slider->GetChildren())
        if (SB::GUIElement* button = handle->GetElement("SliderButton"))
            button->SetEnabled(enabled);
}

void TransferFunctionMenuState::QueueRemoval(SB::GUIElement* element)
{
    if (!element || !m_gui)
        return;
    // Ownership moves out of the tree but the element lives on until the next Update or the
    // destructor, so an event still being delivered to it finds a live object. If RemoveChild does
    // not give the element back, nothing is queued.
    std::unique_ptr<SB::GUIElement> owned = m_gui->RemoveChild(element);
    if (!owned)
        return;
    // Out of the name lookups at once: a renumbered handle may take its name.
    owned->SetName("");
    m_removalList.push_back(std::move(owned));
}

void TransferFunctionMenuState::Build()
{
    if (!m_transferFunction)
        return;
    SB::EventManager* events = MenuState::GetEventManager();
    // m_registered keeps a repeated Build from adding the same receiver twice.
    if (events && !m_registered)
    {
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
        m_registered = true;
    }
    m_gui = GUILoader::GetInstance()->LoadDOC("TransferFunctionMenu.xml");
    if (!m_gui)
        return;
    if (SB::GUIElement* label = Find("RemoveOpacityAnchorLabel"))
        label->SetVisible(m_removeOpacityMode);
    // The order matters: the presets must be loaded before ShowPresetPage lists them, and the
    // handles must exist before ShowColorMenu and ShowPresetMenu enable the buttons inside them.
    OpenPresets();
    RebuildColorHandles();
    ShowPresetPage(0);
    ShowColorMenu(false, false);
    ShowPresetMenu(false);
    if (SB::GUIElement* options = Find("PresetOptions"))
    {
        options->SetVisible(!m_presetName.empty());
        EnableChildren("PresetOptions", !m_presetName.empty());
    }
    UploadHistogram();
}

void TransferFunctionMenuState::Update(float, SB::Camera*)
{
    // Elements that QueueRemoval set aside while actions were handled are detached here and
    // destroyed just after.
    for (std::unique_ptr<SB::GUIElement>& element : m_removalList)
        element->DetachEvents();
    m_removalList.clear();
}

void TransferFunctionMenuState::OnMenuButton()
{
    // With the templates gone AddColorHandle and AddPresetButton return without doing anything,
    // should an action still come in before this state is destroyed.
    m_anchorTemplate.reset();
    m_presetButtonTemplate.reset();
    m_machine->PopState();
}

// ---- Actions -----------------------------------------------------------------------------------

void TransferFunctionMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (!m_transferFunction || !m_gui)
        return;
    const std::string& name = action.name;
    // The values mean different things by action: a hue in degrees for "slide_hue", a point on the
    // page for "dragColor" and "dragHistogram", a position along the slider for
    // "colorSliderChange". inProgress is true while the press lasts and false in the event that
    // ends it.
    const float x = action.value;
    const float y = action.value2;
    const bool pressed = action.inProgress;
    if (name == "transferFunction_exit")
    {
        // One exit action serves all three pages: on the main page it closes the menu, on the
        // colour or preset page it leads back to the main page.
        SB::GUIElement* main = Find("TransferFunctionMenu");
        if (main && main->IsVisible())
        {
            OnMenuButton();
            return;
        }
        ShowColorMenu(false, false);
        ShowPresetMenu(false);
    }
    else if (name == "closeMenu")
    {
        ShowColorMenu(false, false);
        ShowPresetMenu(false);
    }
    else if (name == "openColorMenu")
        ShowColorMenu(true, false);
    else if (name == "openEditColorMenu")
    {
        int index = 0;
        if (!ParseIndex(action.argument, index))
        {
            Print(PRINT_WARNING, "TransferFunctionMenuState: openEditColorMenu with the argument \"%s\" (not an anchor "
                                 "index) selects anchor 0",
                  action.argument.c_str());
            index = 0;
        }
        // Set before ShowColorMenu, which looks up the handle of this index to show its present
        // colour.
        m_selectedColor = index;
        ShowColorMenu(true, true);
    }
    else if (name == "openPresetMenu")
        ShowPresetMenu(true);
    else if (name == "slide_hue")
    {
        const glm::vec3 hue = HueColor(x);
        if (SB::GUIElement* picker = Find("ColorPicker"))
            if (picker->GetProxy().GetMaterial())
                picker->GetProxy().GetMaterial()->SetVec3("u_color", hue);
        if (SB::GUIElement* cursor = Find("ColorPickerCursor"))
            PickColor(cursor->GetCentre());
    }
    else if (name == "dragColor")
    {
        SB::GUIElement* picker = Find("ColorPicker");
        if (!picker)
            return;
        // The margin of 0.02 keeps the cursor's centre off the picker's edge. std::clamp is
        // undefined when the lower bound exceeds the upper one, which would happen for a picker
        // less than 0.04 wide or high; the std::max below prevents that.
        const glm::vec2 low = picker->GetCentre() - picker->GetHalfSize() + glm::vec2(0.02f);
        const glm::vec2 high = picker->GetCentre() + picker->GetHalfSize() - glm::vec2(0.02f);
        const glm::vec2 point(std::clamp(x, low.x, std::max(low.x, high.x)), std::clamp(y, low.y, std::max(low.y, high.y)));
        if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
            display->HideCursor(action.index);
        if (SB::GUIElement* cursor = Find("ColorPickerCursor"))
            cursor->SetCentre(point);
        PickColor(point);
    }
    else if (name == "addColor")
    {
        ShowColorMenu(false, false);
        // The function receives the picked value raised to the power 2.2, which turns a display
        // value into a linear one (0.5 becomes about 0.218). The new handle is painted with the
        // picked value itself.
        m_transferFunction->AddColor(glm::pow(m_pickedColor, glm::vec3(2.2f)));
        // The handle takes m_colorHandleCount as its index, so this relies on the added colour
        // being the last one in the function.
        AddColorHandle(m_pickedColor, 1.0f);
        UpdateShaders(true);
    }
    else if (name == "editColor")
    {
        ShowColorMenu(false, false);
        m_transferFunction->SetColor(m_selectedColor, glm::pow(m_pickedColor, glm::vec3(2.2f)));
        if (SB::GUIElement* handle = Find("ColorSlider") ? Find("ColorSlider")->GetElement(std::to_string(m_selectedColor))
                                                         : nullptr)
            if (SB::GUIElement* background = handle->GetElement("SliderButtonBackground"))
                background->GetProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
        UpdateShaders(true);
    }
    else if (name == "removeColor")
    {
        ShowColorMenu(false, false);
        m_transferFunction->RemoveColor(m_selectedColor);
        auto* slider = dynamic_cast<SB::MultiSlider*>(Find("ColorSlider"));
        // An index without a handle leaves the slider alone, so m_colorHandleCount drops only when
        // a handle is really taken out.
        if (slider && m_selectedColor >= 0 && m_selectedColor < m_colorHandleCount)
        {
            QueueRemoval(slider->GetElement(std::to_string(m_selectedColor)));
            slider->RemoveValue(m_selectedColor);
            // Closes the gap: of the handles 0 to 4 with 2 removed, 3 becomes 2 and 4 becomes 3,
            // in name and button argument alike. Going upwards means each name is free when it is
            // given, because QueueRemoval has blanked the removed handle's name and each later
            // handle has just left its own.
            for (int k = m_selectedColor; k + 1 < m_colorHandleCount; ++k)
                if (SB::GUIElement* handle = slider->GetElement(std::to_string(k + 1)))
                {
                    handle->SetName(std::to_string(k));
                    if (auto* button = dynamic_cast<SB::InteractiveElement*>(handle->GetElement("SliderButton")))
                        button->SetArgument(std::to_string(k));
                }
            --m_colorHandleCount;
        }
        UpdateShaders(true);
    }
    else if (name == "colorSliderChange")
    {
        // Unlike "openEditColorMenu", a bad index is dropped here and not replaced by 0, since
        // that would move a colour the user is not dragging.
        int index = 0;
        if (!ParseIndex(action.argument, index))
        {
            Print(PRINT_WARNING, "TransferFunctionMenuState: colorSliderChange with the argument \"%s\" is ignored",
                  action.argument.c_str());
            return;
        }
        // The focus follows the press, so the event that ends the drag also gives the full menu
        // back.
        SetDragFocus(pressed);
        m_transferFunction->SetColorPosition(index, x);
        UpdateShaders(true);
    }
    else if (name == "dragHistogram")
    {
        SB::GUIElement* histogram = Find("TransferFunctionHistogram");
        if (!histogram)
            return;
        const glm::vec2 centre = histogram->GetCentre();
        const glm::vec2 half = histogram->GetHalfSize();
        if (half.x <= 0.0f || half.y <= 0.0f)
            return;
        // Maps the page point to the histogram's own range of 0 to 1. With the centre at 0.2, a
        // half width of 0.5 and x at 0.45, u is (0.45 - 0.2 + 0.5) / 1.0 = 0.75. Points outside
        // give values beyond that range, which DragOpacityAnchor clamps.
        const float u = (x - centre.x + half.x) / (2.0f * half.x);
        const float v = (y - centre.y + half.y) / (2.0f * half.y);
        DragOpacityAnchor(glm::vec2(u, v), pressed);
        // Locked during the drag and unlocked by its last event; the destructor unlocks as well,
        // for a menu closed in between.
        m_transferFunction->SetLocked(pressed);
        if (SB::GUIElement* window = Find("PresetWindow"))
        {
            window->SetEnabled(false);
            EnableChildren("PresetWindow", false);
        }
    }
    else if (name == "removeOpacityAnchor")
    {
        // Without anchors there is nothing to remove, so the mode keeps its present value.
        if (m_transferFunction->GetOpacities().empty())
            return;
        m_removeOpacityMode = !m_removeOpacityMode;
        if (SB::GUIElement* label = Find("RemoveOpacityAnchorLabel"))
            label->SetVisible(m_removeOpacityMode);
    }
    else if (name == "applyPreset")
    {
        // The anchors are replaced first, then the handles are rebuilt from them and the shaders
        // updated. m_presetName must be set before ShowPresetMenu(false), which shows or hides the
        // preset options by it.
        LoadPreset(action.argument, false);
        m_presetName = action.argument;
        RebuildColorHandles();
        UpdateShaders(true);
        ShowPresetMenu(false);
        if (SB::GUIElement* options = Find("PresetOptions"))
            options->SetVisible(true);
        EnableChildren("PresetOptions", true);
    }
    else if (name == "applyDefaultPreset")
    {
        // Takes the preset of the same name from the shipped file, discarding the present anchors.
        // The stored user file is not changed unless "savePreset" follows.
        LoadPreset(m_presetName, true);
        RebuildColorHandles();
        UpdateShaders(true);
    }
    else if (name == "savePreset")
        SavePreset(m_presetName);
    else if (name == "clearPreset")
    {
        m_presetName.clear();
        m_transferFunction->SetAnchors({}, {});
        RebuildColorHandles();
        UpdateShaders(true);
        if (SB::GUIElement* options = Find("PresetOptions"))
            options->SetVisible(false);
        EnableChildren("PresetOptions", false);
    }
    else if (name == "previousPresetPage")
    {
        // Tested before the decrement, so the page number never goes below 0.
        if (m_presetPage >= 1)
            ShowPresetPage(--m_presetPage);
    }
    else if (name == "nextPresetPage")
    {
        const int count = m_presets->isObject() ? static_cast<int>(m_presets->size()) : 0;
        // The last page is (count - 1) divided by the page size, rounded down. With a page size of
        // 10, say, 20 presets end on page 1 and 21 on page 2.
        if (m_presetPage < (count - 1) / kPresetsPerPage)
            ShowPresetPage(++m_presetPage);
    }
}

// ---- Pages -------------------------------------------------------------------------------------

void TransferFunctionMenuState::ShowColorMenu(bool show, bool edit)
{
    if (SB::GUIElement* page = Find("TransferFunctionColorMenu"))
        page->SetVisible(show);
    // Visibility and enabling are separate switches, so the colour page, the main page and the
    // handle buttons each have their children set as well.
    EnableChildren("ColorMenuBackground", show);
    EnableChildren("EditSliderButtons", show);
    if (SB::GUIElement* main = Find("TransferFunctionMenu"))
        main->SetVisible(!show);
    EnableChildren("TransferFunctionMenu", !show);
    EnableHandleButtons(!show);
    if (!show)
        return;
    // Each opening starts at pure red with hue 0 and the cursor in the corner of highest x and y,
    // also when editing. The edited handle's own colour is just shown for comparison in
    // "EditColorPreview"; it does not become the picked colour.
    m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
    SB::GUIElement* picker = Find("ColorPicker");
    if (picker && picker->GetProxy().GetMaterial())
        picker->GetProxy().GetMaterial()->SetVec3("u_color", m_pickedColor);
    if (SB::GUIElement* cursor = Find("ColorPickerCursor"))
    {
        if (picker)
            cursor->SetCentre(picker->GetCentre() + picker->GetHalfSize() - glm::vec2(0.02f));
        cursor->SetEnabled(false);
    }
    if (auto* hue = dynamic_cast<SB::Slider*>(Find("HueSlider")))
        hue->SetValue(0.0f);
    if (SB::GUIElement* preview = Find("ColorPreview"))
        preview->GetProxy().SetColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    for (const char* name : {"EditColorPreview", "EditColorLabels", "EditSliderButtons"})
        if (SB::GUIElement* element = Find(name))
            element->SetVisible(edit);
    // Overrides the enabling near the top of this method: when a colour is being added show is
    // true, but the buttons for editing must stay off.
    EnableChildren("EditSliderButtons", edit);
    if (SB::GUIElement* add = Find("AddButton"))
    {
        add->SetVisible(!edit);
        add->SetEnabled(!edit);
    }
    if (edit)
    {
        // The present colour is copied from the handle's background, so it looks the same as on
        // the slider. If the handle is missing, the preview keeps its last colour.
        SB::GUIElement* slider = Find("ColorSlider");
        SB::GUIElement* handle = slider ? slider->GetElement(std::to_string(m_selectedColor)) : nullptr;
        SB::GUIElement* background = handle ? handle->GetElement("SliderButtonBackground") : nullptr;
        SB::GUIElement* preview = Find("EditColorPreview");
        if (background && preview)
            preview->GetProxy().SetColor(background->GetProxy().GetColor());
    }
}

void TransferFunctionMenuState::ShowPresetMenu(bool show)
{
    EnableChildren("PresetWindow", show);
    if (SB::GUIElement* page = Find("TransferFunctionPresetMenu"))
        page->SetVisible(show);
    if (SB::GUIElement* main = Find("TransferFunctionMenu"))
        main->SetVisible(!show);
    EnableChildren("TransferFunctionMenu", !show);
    EnableHandleButtons(!show);
    // Back on the main page the options appear only when a preset name is set, because
    // "savePreset" and "applyDefaultPreset" work on m_presetName.
    if (!show)
        if (SB::GUIElement* options = Find("PresetOptions"))
            for (const std::unique_ptr<SB::GUIElement>& child : options->GetChildren())
                child->SetVisible(!m_presetName.empty());
}

// ---- Colour handles ----------------------------------------------------------------------------

void TransferFunctionMenuState::AddColorHandle(const glm::vec3& color, float position)
{
    auto* slider = dynamic_cast<SB::MultiSlider*>(Find("ColorSlider"));
    if (!m_anchorTemplate || !slider)
        return;
    // The template's root may be the anchor itself or a page that contains it. In the second case
    // the anchor is taken out, and the rest of the copy is dropped when the method returns.
    std::unique_ptr<SB::GUIElement> copy = m_anchorTemplate->Clone();
    std::unique_ptr<SB::GUIElement> handle =
        copy->GetName() == "SliderAnchor" ? std::move(copy) : copy->RemoveElement("SliderAnchor");
    if (!handle)
        return;
    // The index becomes both the name, by which other methods find handle k, and the button
    // argument, which "openEditColorMenu" parses back into m_selectedColor. The two must agree.
    const std::string index = std::to_string(m_colorHandleCount);
    handle->SetName(index);
    handle->RemoveElement("SliderValue");
    if (auto* button = dynamic_cast<SB::InteractiveElement*>(handle->GetElement("SliderButton")))
    {
        button->SetAction("openEditColorMenu");
        button->SetArgument(index);
    }
    if (SB::GUIElement* background = handle->GetElement("SliderButtonBackground"))
        background->GetProxy().SetColor(glm::vec4(color, 1.0f));
    // The pointer is taken before the move, since handle is null once the slider owns the element.
    // Events are attached separately because this handle was not there when the page was attached.
    SB::GUIElement* added = handle.get();
    slider->AddValue(std::move(handle), position);
    if (SB::EventManager* events = MenuState::GetEventManager())
        added->AttachEvents(events, MenuStateMachine::kStateChannel);
    ++m_colorHandleCount;
}

void TransferFunctionMenuState::RebuildColorHandles()
{
    auto* slider = dynamic_cast<SB::MultiSlider*>(Find("ColorSlider"));
    // From the last index to the first, so that removing a value does not shift the index of one
    // still to be removed.
    for (int k = m_colorHandleCount - 1; k >= 0; --k)
    {
        if (slider)
        {
            QueueRemoval(slider->GetElement(std::to_string(k)));
            slider->RemoveValue(k);
        }
        --m_colorHandleCount;
    }
    m_colorHandleCount = 0;
    // The handles are added in the function's own order, so handle k stands for colour k. An
    // anchor's first member is its position, the second its colour.
    for (const ColorAnchor& anchor : m_transferFunction->GetColors())
        AddColorHandle(anchor.second, anchor.first);
}

// ---- Colour picker -----------------------------------------------------------------------------

glm::vec3 TransferFunctionMenuState::HueColor(float hue)
{
    // The hue is in degrees, split into six sectors of 60. A bound belongs to the lower sector (60
    // is still sector 0), and anything above 300 is sector 5.
    int sector = 5;
    if (hue <= 60.0f)
        sector = 0;
    else if (hue <= 120.0f)
        sector = 1;
    else if (hue <= 180.0f)
        sector = 2;
    else if (hue <= 240.0f)
        sector = 3;
    else if (hue <= 300.0f)
        sector = 4;
    // Strength of the second channel: it climbs from 0 to 1 and falls back over each 120 degrees.
    // Hue 30 gives 0.5, 60 gives 1, 90 gives 0.5 and 120 gives 0.
    const float x = 1.0f - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1.0f);
    glm::vec3 colour(0.0f);
    // Picks the channel at full strength: red for sectors 5 and 0, green for 1 and 2, blue for 3
    // and 4. The line that sets x then picks the neighbouring channel, and the third stays 0. Hue
    // 90 is sector 1: full is green, the second channel is (1 + 1 + 1) % 3 = 0, red, and the
    // result is (0.5, 1, 0).
    const int full = ((sector + 1) / 2) % 3;
    colour[full] = 1.0f;
    colour[(full + 1 + sector % 2) % 3] = x;
    return colour;
}

void TransferFunctionMenuState::PickColor(const glm::vec2& p)
{
    VirtualDisplay* display = m_machine ? m_machine->GetVirtualDisplay() : nullptr;
    if (!display || !m_gui)
        return;
    const glm::vec2 half = m_gui->GetHalfSize();
    if (half.x <= 0.0f || half.y <= 0.0f)
        return;
    // The point counts from the centre of the page, so -half maps to 0 and +half to 1.
    const float u = (p.x + half.x) / (2.0f * half.x);
    const float v = (p.y + half.y) / (2.0f * half.y);
    const SB::GUIScreen surface = display->GetSurface(0);
    SB::FBO* buffer = display->GetFrameBuffer(0);
    if (!buffer || surface.width <= 0 || surface.height <= 0)
        return;
    // At u = 1 the product equals the width, one past the last pixel; for a width of 1024 the
    // clamp gives 1023. Points off the page end at the nearest edge pixel in the same way.
    const int px = std::clamp(static_cast<int>(static_cast<float>(surface.width) * u), 0, surface.width - 1);
    const int py = std::clamp(static_cast<int>(static_cast<float>(surface.height) * v), 0, surface.height - 1);
    float pixel[3] = {0.0f, 0.0f, 0.0f};
    // The colour is read back from the drawn interface and not computed from the position.
    // glReadPixels reads from the bound frame buffer and counts rows from the bottom, which suits
    // v growing upwards.
    buffer->Bind();
    glReadPixels(px, py, 1, 1, GL_RGB, GL_FLOAT, pixel);
    buffer->Unbind();
    m_pickedColor = glm::vec3(pixel[0], pixel[1], pixel[2]);
    if (SB::GUIElement* preview = Find("ColorPreview"))
        preview->GetProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
}

// ---- Histogram, opacity anchors and shaders ----------------------------------------------------

std::vector<glm::vec4> TransferFunctionMenuState::ColorTable(const TransferFunction& function)
{
    std::vector<glm::vec4> table(256, glm::vec4(0.0f));
    const Raster raster = function.GetRaster();
    const uint8_t* data = raster.GetData();
    const bool noColors = function.GetColors().empty();
    // Four bytes make one texel. A raster without data counts as zero rows, and the table then
    // stays all zero; a short raster fills just the entries it has rows for.
    const size_t rows = data ? std::min<size_t>(raster.GetDataSize() / 4, TransferFunction::kRows) : 0;
    for (int i = 0; i < 255; ++i)
    {
        // The table runs against the order of the raster: entry 0 comes from row 254 and entry 254
        // from row 0.
        const size_t row = static_cast<size_t>(254 - i);
        if (row >= rows)
            continue;
        const uint8_t* texel = data + row * 4;
        glm::vec4 entry(texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f, texel[3] / 255.0f);
        // Without colour anchors the texels' colours are replaced by white and the opacity is
        // kept, so the table still shows the effect of the opacity anchors.
        if (noColors)
            entry = glm::vec4(1.0f, 1.0f, 1.0f, entry.a);
        table[static_cast<size_t>(i)] = entry;
    }
    // The loop fills entries 0 to 254; the last one repeats its neighbour, otherwise the table
    // would end in a fully transparent black.
    table[255] = table[254];
    return table;
}

void TransferFunctionMenuState::UploadHistogram()
{
    SB::GUIElement* view = Find("TransferFunctionHistogram");
    VoxelProject* project = GetCurrentProject();
    std::vector<glm::vec4> histogram;
    if (project && project->GetOctree())
        histogram = project->GetOctree()->GetHistogram();
    // One zero entry stands for a missing histogram. WriteVec4s skips an empty vector, and the
    // uniform would keep whatever it held before.
    if (histogram.empty())
        histogram.assign(1, glm::vec4(0.0f));
    if (auto* element = dynamic_cast<SB::Histogram*>(view))
        element->SetValues(histogram);
    if (SB::Shader* shader = UseElementProgram(view))
    {
        WriteVec4s(view, shader, "u_histogram[0]", histogram);
        WriteVec4s(view, shader, "u_opacityColor",
                   std::vector<glm::vec4>(1, GUILoader::GetInstance()->GetColorVariable("AccentSolid")));
    }
    // Since Build ends here, opening the menu already passes through the key frame and
    // notification steps of UpdateShaders.
    UpdateShaders(true);
}

bool TransferFunctionMenuState::ShouldNotify(bool notify) const
{
    const Core* core = GetCore();
    if (!core)
        return false;
    const NarrationPlayer* player = core->GetNarrationPlayer();
    const int narration = player ? player->GetState() : NarrationPlayer::STATE_IDLE;
    // While a narration is recorded every change counts, including the steps of a drag, for which
    // UpdateShaders is called with notify false.
    if (narration == NarrationPlayer::STATE_RECORDING)
        return true;
    // Outside a recording three things must hold: the caller asks for it, the client is connected,
    // and no narration is playing or paused. A missing player counts as idle.
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return notify && client && client->GetState() == MultiplayerClient::STATE_CONNECTED &&
           narration != NarrationPlayer::STATE_PLAYING && narration != NarrationPlayer::STATE_PAUSED;
}

void TransferFunctionMenuState::UpdateShaders(bool notify)
{
    if (!m_transferFunction)
        return;
    Core* core = GetCore();
    // The key frame under the time cursor takes the changed transfer function.
    if (KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr)
    {
        // A time of (-1, -1) means that there is no key frame to change. This step does not depend
        // on notify, so a key frame also follows the steps of a drag.
        const glm::ivec2 frame = keyFrames->GetKeyFrameTime(1);
        if (frame != glm::ivec2(-1, -1))
            if (std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1))
                track->AddKeyFrame(frame.x, frame.y, false);
    }
    // Worked out once and kept, because the histogram and the colour slider below get the same
    // table.
    m_colorTable = ColorTable(*m_transferFunction);
    const std::vector<OpacityAnchor> opacities = m_transferFunction->GetOpacities();

    SB::GUIElement* view = Find("TransferFunctionHistogram");
    if (SB::Shader* shader = UseElementProgram(view))
    {
        WriteVec4s(view, shader, "u_colors[0]", m_colorTable);
        const int count = static_cast<int>(opacities.size());
        const SB::Shader::Uniform number = shader->GetUniform("u_numOpacityAnchors");
        if (number.location != -1)
            glUniform1iv(number.location, 1, &count);
        if (SB::Parameter* parameter = BlockParameter(view, "u_numOpacityAnchors"))
            parameter->SetInt(view->GetProxy().GetMaterial()->GetValues(), count);
        // Taking the address of the first anchor needs at least one. For an empty list the count
        // of 0 written above is the whole message.
        if (!opacities.empty())
        {
            std::vector<glm::vec2> anchors;
            anchors.reserve(opacities.size());
            for (const OpacityAnchor& anchor : opacities)
                anchors.emplace_back(anchor.first, anchor.second);
            const SB::Shader::Uniform uniform = shader->GetUniform("u_opacityAnchors[0]");
            if (uniform.location != -1)
            {
                // Writes no more anchors than the shader's array holds: with 40 anchors and an
                // array of 32 the first 32 go in. When the reported size is not positive, the full
                // list is passed.
                const GLsizei written = uniform.count > 0 ? std::min<GLsizei>(uniform.count, GLsizei(anchors.size()))
                                                          : GLsizei(anchors.size());
                glUniform2fv(uniform.location, written, &anchors[0].x);
            }
            if (SB::Parameter* parameter = BlockParameter(view, "u_opacityAnchors[0]"))
                parameter->SetVec2(view->GetProxy().GetMaterial()->GetValues(), anchors[0]);
        }
    }
    // This puts the slider's program in use, so the histogram's uniforms must all be written
    // before this point.
    SB::GUIElement* bar = Find("ColorSlider");
    if (SB::Shader* shader = UseElementProgram(bar))
        WriteVec4s(bar, shader, "u_colors[0]", m_colorTable);

    if (ShouldNotify(notify))
    {
        MultiplayerClient* client = core->GetMultiplayerClient();
        client->UpdateTransferFunctionColors(m_transferFunction->GetColors());
        client->UpdateTransferFunctionOpacity(opacities);
    }
}

void TransferFunctionMenuState::DragOpacityAnchor(const glm::vec2& point, bool pressed)
{
    // Clamped first, so a drag that leaves the histogram goes on along its edge: a point at (1.3,
    // 0.4) sets position 1 and opacity 0.4.
    const float u = std::clamp(point.x, 0.0f, 1.0f);
    const float v = std::clamp(point.y, 0.0f, 1.0f);
    const std::vector<OpacityAnchor> anchors = m_transferFunction->GetOpacities();
    // Larger than any distance within the unit square, so an anchor there always beats it. The
    // strict comparison below lets the first of several equally near anchors win.
    double nearest = 1000.0;
    int index = -1;
    for (size_t i = 0; i < anchors.size(); ++i)
    {
        const double dx = double(anchors[i].first) - double(u);
        const double dy = double(anchors[i].second) - double(v);
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < nearest)
        {
            nearest = distance;
            index = static_cast<int>(i);
        }
    }
    if (index >= 0 && nearest < kGrabDistance)
    {
        // Within grabbing distance the anchor under the pointer is moved, or removed in remove
        // mode. During a move UpdateShaders gets notify false until the release, so outside a
        // recording other participants receive the end position and not each step.
        if (!m_removeOpacityMode)
        {
            SetDragFocus(pressed);
            m_transferFunction->SetOpacityPosition(index, u);
            m_transferFunction->SetOpacity(index, v);
            UpdateShaders(!pressed);
        }
        else if (pressed)
            UpdateShaders(false);
        else
        {
            // The removal waits for the release, and the mode then switches itself off, so each
            // use of "removeOpacityAnchor" takes away one anchor.
            m_transferFunction->RemoveOpacity(index);
            m_removeOpacityMode = false;
            if (SB::GUIElement* label = Find("RemoveOpacityAnchorLabel"))
                label->SetVisible(false);
            UpdateShaders(true);
        }
    }
    else if (pressed)
    {
        // The pointer can jump farther than kGrabDistance between two events. If a press is
        // already under way, the nearest anchor is moved on instead of a new one being added in
        // mid-drag. Only a new press on an empty spot outside remove mode adds an anchor;
        // AddOpacity takes the opacity first and the position second, the reverse of the stored
        // pair.
        if (m_dragging)
        {
            SetDragFocus(true);
            m_transferFunction->SetOpacityPosition(index, u);
            m_transferFunction->SetOpacity(index, v);
        }
        else if (!m_removeOpacityMode)
            m_transferFunction->AddOpacity(v, u);
    }
    // Kept for the next event: it is what tells a continued drag from a fresh press.
    m_dragging = pressed;
}

void TransferFunctionMenuState::SetDragFocus(bool focus)
{
    // Remembered so that the destructor knows whether a drag focus is still to be undone.
    m_focus = focus;
    const glm::vec4 clear(0.0f);
    // The same flag is passed down level by level, from "Background" through "body" and
    // "TransferFunctionMenu" to the histogram.
    if (SB::GUIElement* background = Find("Background"))
        background->FocusChild("body", focus, glm::vec4(40.0f, 120.0f, 0.0f, 250.0f) / 255.0f);
    if (SB::GUIElement* body = Find("body"))
        body->FocusChild("TransferFunctionMenu", focus, clear);
    // From here on visibility is set from the menu's own state: the two other pages off, the
    // options by the preset name, the slider as the histogram and the label by the remove mode.
    for (const char* page : {"TransferFunctionColorMenu", "TransferFunctionPresetMenu"})
        if (SB::GUIElement* element = Find(page))
            element->SetVisible(false);
    if (SB::GUIElement* options = Find("PresetOptions"))
        for (const std::unique_ptr<SB::GUIElement>& child : options->GetChildren())
            child->SetVisible(!m_presetName.empty());
    SB::GUIElement* histogram = Find("TransferFunctionHistogram");
    if (SB::GUIElement* main = Find("TransferFunctionMenu"))
    {
        main->FocusChild("TransferFunctionHistogram", focus, clear);
        main->SetVisible(true);
    }
    if (SB::GUIElement* bar = Find("ColorSlider"))
        bar->SetVisible(histogram ? histogram->IsVisible() : true);
    if (SB::GUIElement* label = Find("RemoveOpacityAnchorLabel"))
        label->SetVisible(m_removeOpacityMode);
    if (VirtualDisplay* display = m_machine ? m_machine->GetVirtualDisplay() : nullptr)
    {
        // Views 1 and 2 of the display are hidden for as long as the focus lasts, so each
        // SetDragFocus(true) needs a later call with false.
        display->SetViewVisible(1, !focus);
        display->SetViewVisible(2, !focus);
    }
}

// ---- Presets -----------------------------------------------------------------------------------

bool TransferFunctionMenuState::ReadNumber(const Json::Value& value, float& out)
{
    // A bool is refused explicitly, so true does not pass as 1 whichever way the library classes
    // it.
    if (value.isNumeric() && !value.isBool())
    {
        // A value that does not come out finite as a float is refused, but out has been written by
        // then; callers must go by the result.
        out = static_cast<float>(value.asDouble());
        return std::isfinite(out);
    }
    if (!value.isString())
        return false;
    // Numbers written as text are accepted too. std::from_chars skips no white space, hence the
    // loop below, and it uses a decimal point in any locale. The end of the text is not tested, so
    // " 0.5x" reads as 0.5.
    const std::string text = value.asString();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    float parsed = 0.0f;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), parsed);
    if (result.ec != std::errc() || !std::isfinite(parsed))
        return false;
    out = parsed;
    return true;
}

void TransferFunctionMenuState::ReadPreset(const Json::Value& document, const std::string& name,
                                           std::vector<ColorAnchor>& colors, std::vector<OpacityAnchor>& opacities)
{
    // The lists are emptied first and stay empty for a preset that is absent or not an object, so
    // the caller never sees anchors of an earlier preset.
    colors.clear();
    opacities.clear();
    if (!document.isObject() || !document.isMember(name))
        return;
    const Json::Value& preset = document[name];
    if (!preset.isObject())
    {
        Print(PRINT_WARNING, "Transfer-function preset \"%s\" is not an object; it has no anchors", name.c_str());
        return;
    }
    // On a const value operator[] gives null for a missing key and inserts nothing. A missing list
    // is therefore skipped silently, while one of the wrong type is logged.
    const Json::Value& colorList = preset["colors"];
    if (colorList.isArray())
        for (Json::ArrayIndex i = 0; i < colorList.size(); ++i)
        {
            const Json::Value& entry = colorList[i];
            float step = 0.0f;
            glm::vec3 colour(0.0f);
            // The order of the tests matters: members may be read only once the entry is known to
            // be an object, and the list's length is tested before its elements are read. Elements
            // after the third are ignored.
            bool ok = entry.isObject() && ReadNumber(entry["step"], step) && entry["color"].isArray() &&
                      entry["color"].size() >= 3;
            for (Json::ArrayIndex c = 0; ok && c < 3; ++c)
                ok = ReadNumber(entry["color"][c], colour[int(c)]);
            if (!ok)
            {
                Print(PRINT_WARNING, "Transfer-function preset \"%s\": colour entry %u is skipped (needs a number "
                                     "\"step\" and three numbers in \"color\")",
                      name.c_str(), i);
                continue;
            }
            colors.emplace_back(step, colour);
        }
    else if (!colorList.isNull())
        Print(PRINT_WARNING, "Transfer-function preset \"%s\": \"colors\" is not a list", name.c_str());
    const Json::Value& opacityList = preset["opacity"];
    if (opacityList.isArray())
        for (Json::ArrayIndex i = 0; i < opacityList.size(); ++i)
        {
            // As with the colours, a bad entry costs only itself; the others are kept in the order
            // of the file.
            const Json::Value& entry = opacityList[i];
            float step = 0.0f;
            float value = 0.0f;
            if (!entry.isObject() || !ReadNumber(entry["step"], step) || !ReadNumber(entry["value"], value))
            {
                Print(PRINT_WARNING, "Transfer-function preset \"%s\": opacity entry %u is skipped (needs numbers "
                                     "\"step\" and \"value\")",
                      name.c_str(), i);
                continue;
            }
            opacities.emplace_back(step, value);
        }
    else if (!opacityList.isNull())
        Print(PRINT_WARNING, "Transfer-function preset \"%s\": \"opacity\" is not a list", name.c_str());
}

void TransferFunctionMenuState::OpenPresets()
{
    const std::filesystem::path user = UserPresetsPath();
    // On first use the shipped presets are copied to the user's file. From then on the menu lists
    // and saves the user's copy, and the shipped file is read just for "applyDefaultPreset".
    if (!SB::FileSystem::IsFile(kUserPresetsFile, SB::Location::ProgramData))
    {
        const std::string shipped = ReadShippedPresets();
        if (shipped.empty())
            Print(PRINT_WARNING, "Transfer-function presets: the shipped %s is missing; no presets are listed",
                  kDefaultPresetsFile);
        else if (!WriteFileReplacing(user, shipped))
            Print(PRINT_WARNING, "Transfer-function presets: %s could not be written", user.string().c_str());
    }
    // Read back from disk also right after the copy. If the copy failed there is no file to open,
    // and the preset document becomes null.
    std::ifstream in(user, std::ios::binary);
    if (!in)
    {
        *m_presets = Json::Value();
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    *m_presets = ParsePresetText(text.str(), user.string());
    // Null together with a non-empty text means that the file held no usable object. An empty file
    // gives null as well but has no content to keep.
    if (m_presets->isNull() && !text.str().empty())
    {
        // Kept aside, so that saving a preset does not overwrite what the user wrote.
        std::error_code error;
        // With the file moved away, the next opening copies the shipped presets again, unless a
        // save has created a new file by then.
        std::filesystem::rename(user, user.string() + ".corrupt", error);
    }
}

void TransferFunctionMenuState::LoadPreset(const std::string& name, bool fromDefaults)
{
    const Json::Value source = fromDefaults ? ParsePresetText(ReadShippedPresets(), kDefaultPresetsFile) : *m_presets;
    std::vector<ColorAnchor> colors;
    std::vector<OpacityAnchor> opacities;
    ReadPreset(source, name, colors, opacities);
    // Replaces all anchors, so a name missing from the source leaves the function with none. The
    // handles and shaders are not touched here; the callers refresh them afterwards.
    m_transferFunction->SetAnchors(colors, opacities);
}

void TransferFunctionMenuState::SavePreset(const std::string& name)
{
    Json::Value preset(Json::objectValue);
    Json::Value colors(Json::arrayValue);
    // Writes the form that ReadPreset expects: a red anchor at position 0.25 becomes an entry with
    // "step" 0.25 and "color" [1, 0, 0].
    for (const ColorAnchor& anchor : m_transferFunction->GetColors())
    {
        Json::Value entry(Json::objectValue);
        entry["step"] = double(anchor.first);
        Json::Value colour(Json::arrayValue);
        for (int c = 0; c < 3; ++c)
            colour.append(double(anchor.second[c]));
        entry["color"] = colour;
        colors.append(entry);
    }
    Json::Value opacities(Json::arrayValue);
    for (const OpacityAnchor& anchor : m_transferFunction->GetOpacities())
    {
        Json::Value entry(Json::objectValue);
        entry["step"] = double(anchor.first);
        entry["value"] = double(anchor.second);
        opacities.append(entry);
    }
    preset["colors"] = colors;
    preset["opacity"] = opacities;
    // When OpenPresets left no object, the document starts afresh here. The preset is stored in
    // memory before the file is written, so "applyPreset" finds it even if the writing fails.
    if (!m_presets->isObject())
        *m_presets = Json::Value(Json::objectValue);
    (*m_presets)[name] = preset;
    std::ostringstream text;
    Json::StyledStreamWriter writer("\t");
    // The whole document is written and not just this preset, because WriteFileReplacing replaces
    // the entire file.
    writer.write(text, *m_presets);
    const std::filesystem::path user = UserPresetsPath();
    if (!WriteFileReplacing(user, text.str()))
        Print(PRINT_WARNING, "Transfer-function presets: %s could not be written; the preset stays until the menu "
                             "closes",
              user.string().c_str());
}

void TransferFunctionMenuState::ShowPresetPage(int page)
{
    SB::GUIElement* window = Find("PresetWindow");
    if (!window)
        return;
    // The pointers are collected first because QueueRemoval takes elements out of the very list
    // GetChildren refers to; removing inside that loop would invalidate its iterators.
    std::vector<SB::GUIElement*> children;
    for (const std::unique_ptr<SB::GUIElement>& child : window->GetChildren())
        children.push_back(child.get());
    for (SB::GUIElement* child : children)
        QueueRemoval(child);
    const std::vector<std::string> names = m_presets->isObject() ? m_presets->getMemberNames() : std::vector<std::string>();
    // A negative page counts as page 0. The std::min below shortens the last page, and a page past
    // the end makes last smaller than first, so no button is added.
    const size_t first = static_cast<size_t>(std::max(page, 0)) * kPresetsPerPage;
    const size_t last = std::min(names.size(), first + kPresetsPerPage);
    float top = 0.0f;
    for (size_t i = first; i < last; ++i, top += kPresetStep)
        AddPresetButton(names[i], top);
    if (SB::EventManager* events = MenuState::GetEventManager())
        window->AttachEvents(events, MenuStateMachine::kStateChannel);
}

void TransferFunctionMenuState::AddPresetButton(const std::string& name, float top)
{
    SB::GUIElement* window = Find("PresetWindow");
    if (!m_presetButtonTemplate || !window)
        return;
    std::unique_ptr<SB::GUIElement> copy = m_presetButtonTemplate->Clone();
    // As in AddColorHandle, the template's root may be the button itself or a page holding it.
    std::unique_ptr<SB::GUIElement> button = copy->GetName() == "Button" ? std::move(copy) : copy->RemoveElement("Button");
    if (!button)
        return;
    button->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::ABS, top);
    button->SetName(name);
    if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button.get()))
    {
        interactive->SetAction("applyPreset");
        // The preset's name is what "applyPreset" hands to LoadPreset, so it must be the exact key
        // in the document.
        interactive->SetArgument(name);
    }
    if (auto* label = dynamic_cast<SB::Label*>(button->GetElement("ButtonLabel")))
        label->SetText(name);
    // Taken before the move, as the window owns the button afterwards.
    SB::GUIElement* added = button.get();
    window->AddChild(std::move(button));
    if (SB::EventManager* events = MenuState::GetEventManager())
        added->AttachEvents(events, MenuStateMachine::kStateChannel);
}
