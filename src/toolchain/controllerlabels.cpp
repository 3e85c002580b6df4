/*
 * Draws text labels with leader lines beside a controller's buttons, or beside its touch pad while
 * the radial menu's view is visible. LoadConstants fills shared tables of colours, offsets, texts
 * and text sizes from an XML file; DrawLabels picks the labels, and DrawLabel rebuilds the same
 * string keys to find their data. LoadConstants should therefore run before drawing: a button
 * without a text entry is skipped, while radial texts come from the tool's own menu and need only
 * their offsets and colours from the tables.
 */
#include "toolchain/controllerlabels.h"

#include <cmath>

#include <pugixml.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbparameterreader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "screensaver/screensaver.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
// DrawLabels reads these by index and gives the last two the tool's label state, so the order
// matters.
const char* const kButtonSuffixes[] = {"_menu", "_grip", "_trigger", "_dial"};
const char* const kRadialSuffixes[] = {"_up", "_down", "_left", "_right", "_center"};

bool IsRadialSuffix(const std::string& suffix)
{
    for (const char* radial : kRadialSuffixes)
        if (suffix == radial)
            return true;
    return false;
}

glm::ivec4 Truncated(const glm::vec4& v) { return glm::ivec4(int(v.x), int(v.y), int(v.z), int(v.w)); }

// Reads the vec4 children of node into table[prefix + name]; non-finite values are refused.
void ReadVec4s(const pugi::xml_node& node, const std::string& prefix, std::map<std::string, glm::vec4>& table)
{
    for (const pugi::xml_node& entry : node.children("vec4"))
    {
        const std::string key = prefix + entry.attribute("name").value();
        glm::vec4 value(0.0f);
        SB::ParameterReader(entry.attribute("value").value()).ReadVec4(value);
        // A refused value never enters the table, so one bad entry cannot put NaN into a label
        // position; an earlier value under the same key stays, whereas a later valid duplicate
        // replaces it.
        if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z) || !std::isfinite(value.w))
        {
            Print(PRINT_WARNING, "%s: the value of %s is not four finite numbers (\"%s\"); it is left out",
                  ControllerLabels::kFileName, key.c_str(), entry.attribute("value").value());
            continue;
        }
        table[key] = value;
    }
}
} // namespace

ControllerLabels::ControllerLabels() : m_fontId(TextEngine::GetInstance()->GetFontId(kFontStyle)) {}

void ControllerLabels::LoadConstants()
{
    SB::FileHandle file = SB::FileSystem::OpenFile(kFileName);
    if (!file.Valid())
        return;
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (file.GetSize() > kMaxFileBytes)
    {
        Print(PRINT_WARNING, "%s: %llu bytes, more than the %llu a constants file may have; it is not read", kFileName,
              static_cast<unsigned long long>(file.GetSize()), static_cast<unsigned long long>(kMaxFileBytes));
        return;
    }
    const std::string text = file.ReadAllText();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // A parse error is not fatal, because pugixml keeps the nodes it built before the error.
    // Missing nodes are null handles whose child loops simply do not run.
    if (!parsed)
        Print(PRINT_WARNING, "%s: XML error at byte %lld (status %d: %s); the part before it is used", kFileName,
              static_cast<long long>(parsed.offset), static_cast<int>(parsed.status), parsed.description());
    const pugi::xml_node constants = document.child("constants");
    ReadVec4s(constants.child("colors"), "", m_vec4s);
    const pugi::xml_node offsets = constants.child("offsets");
    // The device or component name is the first part of the key: device "oculus" with entry
    // "_r_grip_offset" gives "oculus_r_grip_offset", the form OffsetKey builds.
    for (const pugi::xml_node& device : offsets.children("device"))
        ReadVec4s(device, device.attribute("name").value(), m_vec4s);
    for (const pugi::xml_node& component : offsets.children("component"))
        ReadVec4s(component, component.attribute("name").value(), m_vec4s);
    // The colours must be read before this line, since the texts below are measured with this one;
    // if the file has no font_color, the lookup inserts zeros.
    const glm::ivec4 colour = Truncated(m_vec4s["font_color"]);
    for (const pugi::xml_node& tool : constants.child("strings").children("tool"))
        for (const pugi::xml_node& entry : tool.children("string"))
        {
            std::string state = entry.attribute("state").value();
            if (state.empty())
                state = "0";
            // This must match TextKey, so the entry's own name has to include the "_str" part:
            // tool "X", name "_grip_str" and no state give "X_grip_str0".
            const std::string key = std::string(tool.attribute("name").value()) + entry.attribute("name").value() + state;
            m_texts[key] = entry.attribute("value").value();
            // Button texts are fixed after loading, so their sizes are measured once here and
            // looked up by the same key when drawn.
            m_textSizes[key] = TextEngine::GetInstance()->MeasureText(m_texts[key], colour, m_fontId);
        }
}

std::string ControllerLabels::FamilyPrefix(int hmdType)
{
    switch (hmdType)
    {
    case SB::VR::HMD_OCULUS:
        return "oculus";
    case SB::VR::HMD_WINDOWS_MR:
        return "win";
    default:
        return "vive";
    }
}

// Only the two families with a separate model per hand carry a hand part: a right Oculus grip
// gives "oculus_r_grip_offset", while "vive" gives "vive_grip_offset" for either hand. The
// leader's far end uses "_ref_offset" instead.
std::string ControllerLabels::OffsetKey(const std::string& family, bool right, const std::string& suffix, bool leader)
{
    const std::string hand = family == "oculus" || family == "win" ? (right ? "_r" : "_l") : "";
    return family + hand + suffix + (leader ? "_ref_offset" : "_offset");
}

std::string ControllerLabels::TextKey(const std::string& toolName, const std::string& suffix, int state)
{
    return toolName + suffix + "_str" + std::to_string(state);
}

void ControllerLabels::DrawLabels(SB::VR::IControllerPtr controller, Tool* tool)
{
    if (!controller || !tool)
        return;
    Core* core = tool->GetCore();
    if (!ConfigManager::GetBoolVariable("showButtonLabels"))
        return;
    if (const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
        keyFrames && keyFrames->GetIsCapturing())
        return;
    // Each hand has its own view number, 5 for the right and 4 for the left; while that view is
    // visible, the five radial labels replace the button labels.
    const int view = controller->IsRight() ? 5 : 4;
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    if (display && display->IsViewVisible(view))
    {
        for (const char* suffix : kRadialSuffixes)
            DrawLabel(controller, tool, suffix, true, 0);
        return;
    }
    DrawLabel(controller, tool, kButtonSuffixes[0], true, 0);
    DrawLabel(controller, tool, kButtonSuffixes[1], true, 0);
    // Menu and grip texts use state 0 whatever the tool does; trigger and dial texts follow the
    // tool's label state, and a state without a text draws no label.
    DrawLabel(controller, tool, kButtonSuffixes[2], true, tool->GetLabelState());
    DrawLabel(controller, tool, kButtonSuffixes[3], true, tool->GetLabelState());
}

void ControllerLabels::DrawLabel(SB::VR::IControllerPtr controller, Tool* tool, std::string suffix, bool drawLeader,
                                 int state)
{
    if (!controller || !tool)
        return;
    Core* core = tool->GetCore();
    const std::string textKey = TextKey(tool->GetName(), suffix, state);
    std::string text = m_texts[textKey];
    VRSelector* selector = core ? core->GetVRSelector() : nullptr;
    const std::shared_ptr<SB::VR::IVR> device = selector ? selector->GetVR() : nullptr;
    // With no device, the HTC type falls to the default case and gives the "vive" offsets.
    std::string family = FamilyPrefix(device ? device->GetHMDType() : SB::VR::HMD_HTC);
    const bool radial = IsRadialSuffix(suffix);
    if (radial)
    {
        // Radial offsets do not depend on the headset, so this replaces the device family: the
        // "_up" label uses "radialMenu_up_offset" for both hands.
        family = "radialMenu";
        const RadialMenuComponent* menu = tool->GetRadialMenuComponent();
        // A tool without a radial menu has no touch-pad texts.
        text = menu ? menu->GetLabel(RadialMenuComponent::GetButtonIndex(suffix)) : std::string();
    }
    const ScreenSaver* screenSaver = core ? core->GetScreenSaver() : nullptr;
    const bool hideTeleport = (screenSaver && screenSaver->GetIsExhibitMode()) ||
                              ConfigManager::GetBoolVariable("demoMode") ||
                              !ConfigManager::GetBoolVariable("enableTeleport");
    // The teleport test is a case-sensitive search for "Teleport" anywhere in the text, so it
    // hides button and radial labels alike in exhibit mode, in demo mode or with teleport
    // disabled.
    if (text.empty() || (hideTeleport && text.find("Teleport") != std::string::npos))
        return;

    const bool right = controller->IsRight();
    // A key missing from the table yields a zero offset, which puts the label at the controller's
    // position instead of failing.
    const glm::vec4 offset = m_vec4s[OffsetKey(family, right, suffix, false)];
    const glm::vec4 leaderOffset = m_vec4s[OffsetKey(family, right, suffix, true)];
    glm::ivec2 size;
    const glm::vec4 fontColour = m_vec4s["font_color"];
    if (radial)
    {
        TextEngine* engine = TextEngine::GetInstance();
        // Radial texts can change while the program runs, so they are measured at each draw. The
        // text engine is shared, so the DPI set for this measurement is put back afterwards;
        // otherwise later text would be laid out with the wrong one.
        const glm::ivec2 dpi = engine->GetDPI();
        engine->SetDPI(0, 0);
        size = engine->MeasureText(text, Truncated(fontColour), m_fontId);
        engine->SetDPI(dpi.x, dpi.y);
    }
    else
        size = m_textSizes[textKey];

    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* textures = core ? core->GetLabelTextureFactory() : nullptr;
    if (!world || !renderer || !textures)
        return;
    const glm::mat4 orientation = controller->GetTransform();
    const glm::vec3 position = controller->GetPosition();
    // The offset is turned by the controller's matrix and then added to its position, all in local
    // space, before the conversion to world space. The offset's w weights the matrix's translation
    // column, so w = 0 gives a pure rotation.
    const glm::vec3 label = world->LocalToWorld(position + glm::vec3(orientation * offset));
    renderer->AddVertex(label, kLabelSize, glm::ivec4(255, 0, 0, 255));
    renderer->SetTexture(textures->GetLabelTexture(text, fontColour, m_vec4s["bg_color"], m_fontId, size), size,
                         size / 2);
    renderer->EndBillboards();
    if (drawLeader)
    {
        const glm::ivec4 faint(255, 255, 255, 10);
        // The leader is a two-point strip from the label to the reference point, which is found in
        // the same way as the label but with the "_ref_offset" value.
        renderer->AddVertex(label, kLeaderSize, faint);
        renderer->AddVertex(world->LocalToWorld(position + glm::vec3(orientation * leaderOffset)), kLeaderSize, faint);
        renderer->EndLineStrip();
    }
}
