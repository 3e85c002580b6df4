#include "vrselector/vrselector.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "sbframework/sbvr/nullvr.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
constexpr const char* kSource = "vrselector/vrselector";
}

VRSelector::VRSelector(Core* core) : m_core(core) {}

// The receivers leave the event manager in their own destructors; the page's controls leave it
// with the page.
VRSelector::~VRSelector() = default;

void VRSelector::Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    m_events = events;
    m_menus = menus;

    m_page = GUILoader::GetInstance()->LoadDOC(kPageFile);
    m_prompt = nullptr;
    m_controls.fill(nullptr);
    if (m_page)
    {
        m_prompt = m_page->GetElement(kPromptElement);
        for (int i = 0; i < CONTROL_COUNT; ++i)
        {
            m_controls[i] = m_page->GetElement(kControls[i]);
            if (!m_controls[i])
            {
                Print(PRINT_WARNING, "VRSelector: the prompt page has no element \"%s\"", kControls[i]);
                SB::ReportLocation(kSource, __LINE__);
            }
        }
    }
    m_messageFontId = TextEngine::GetInstance()->GetFontId("VRPromt");
    m_message.clear();
    m_messageColour = kInfoColour;

    // The controls send their actions through the manager; their pointer input comes from the
    // selector, not from the manager's pointer events.
    if (m_page)
    {
        m_page->AttachEvents(events, 1);
        m_page->DetachEvents();
    }

    m_state = 0;
    if (SB::GLFunctionsLoaded())
    {
        SB::TextureManager* textures = SB::TextureManager::GetInstance();
        m_iconOn = textures->GetTexture(kIconOn, true);
        m_iconOff = textures->GetTexture(kIconOff, true);
        m_iconNotSelected = textures->GetTexture(kIconNotSelected, true);
    }
    m_activeColour = GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    SetControlColour(m_controls[FULLSCREEN], kFullscreenColour);
    RefreshPrompt();
}

bool VRSelector::TrySetState(int state)
{
    switch (state)
    {
    case 0:
        m_message.clear();
        m_messageColour = kInfoColour;
        m_state = 0;
        break;
    case 1:
        m_message = "Select VR device:";
        m_messageColour = kInfoColour;
        m_state = 1;
        break;
    case 2:
    case 3:
        if (m_probe && m_probe(state))
        {
            m_state = state;
            m_lastVRState = state;
            m_message.clear();
            m_messageColour = kInfoColour;
            break;
        }
        m_state = 1;
        m_message = state == 2 ? "No oculus detected" : "No HMD detected";
        m_messageColour = kFailureColour;
        Print(PRINT_WARNING, "VRSelector: %s", m_message.c_str());
        SB::ReportLocation(kSource, __LINE__);
        break;
    default: break;
    }
    RefreshPrompt();
    return m_state == state;
}

std::shared_ptr<SB::VR::IVR> VRSelector::GetVR()
{
    if (!m_device)
    {
        auto device = std::make_shared<SB::VR::NullVR>();
        device->Init(0, 0);
        m_device = std::move(device);
    }
    return m_device;
}

void VRSelector::SetMessage(const std::string& message, const glm::ivec4& colour)
{
    m_message = message;
    m_messageColour = colour;
}

bool VRSelector::IsCapturing() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality");
}

void VRSelector::SetControlColour(SB::GUIElement* control, const glm::vec4& colour)
{
    if (control)
        control->GetProxy().SetColor(colour);
}

void VRSelector::RefreshPrompt()
{
    struct Look
    {
        bool shown;
        glm::vec4 colour;
    };
    const Look idle{true, kIdleColour};
    const Look active{false, m_activeColour};
    const Look hiddenDimmed{false, kDimmedColour};
    // Per state: the switch's colour and icon, the two runtime buttons, the catalogue colour.
    struct Row
    {
        glm::vec4 enable;
        const std::shared_ptr<SB::Texture>* icon;
        Look oculus, vive;
        glm::vec4 catalogue;
    };
    const Row rows[4] = {
        {kIdleColour, &m_iconOff, hiddenDimmed, hiddenDimmed, kIdleColour},
        {m_activeColour, &m_iconNotSelected, idle, idle, kIdleColour},
        {m_activeColour, &m_iconOn, active, hiddenDimmed, kDimmedColour},
        {m_activeColour, &m_iconOn, hiddenDimmed, active, kDimmedColour},
    };
    const Row& row = rows[m_state >= 0 && m_state < 4 ? m_state : 0];

    if (SB::GUIElement* enable = m_controls[VR_ENABLE])
    {
        SetControlColour(enable, row.enable);
        const std::shared_ptr<SB::MaterialInstance>& material = enable->GetProxy().GetMaterial();
        if (material && *row.icon)
        {
            if (material->m_textures.empty())
                material->m_textures.resize(1);
            material->m_textures[0] = *row.icon;
        }
    }
    for (const auto& [control, look] : {std::pair{VR_OCULUS, row.oculus}, std::pair{VR_VIVE, row.vive}})
    {
        if (SB::GUIElement* element = m_controls[control])
        {
            element->SetVisible(look.shown);
            SetControlColour(element, look.colour);
        }
    }
    SetControlColour(m_controls[CATALOGUE], row.catalogue);

    // Split-eye mirroring is offered in a headset, showing the stored setting (which the device
    // takes when it is entered).
    if (SB::GUIElement* splitEye = m_controls[SPLIT_EYE])
    {
        const bool headset = ShouldUseVirtualDisplay();
        const bool on = headset && ConfigManager::GetBoolVariable("splitEyeDisplay");
        splitEye->SetVisible(headset);
        SetControlColour(splitEye, headset ? (on ? m_activeColour : kIdleColour) : kDimmedColour);
        if (auto* box = dynamic_cast<SB::CheckBox*>(splitEye))
            box->SetChecked(on);
    }

    if (auto* label = dynamic_cast<SB::Label*>(m_prompt))
    {
        label->SetText(m_message, m_messageFontId);
        label->SetColor(m_messageColour);
    }
}

template <typename Event>
void VRSelector::FeedControls(const Event& event)
{
    for (SB::GUIElement* control : m_controls)
    {
        // Controls that take pointers are interactive elements, which receive both kinds.
        if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(control))
            static_cast<SB::EventReceiver<Event>*>(interactive)->EventReceiver_OnEvent(event);
    }
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button != 0)
        return;
    SB::BasicEvents::OnPointerButtonEvent pointer;
    pointer.pressed = event.action == 1;
    pointer.handled = false;
    pointer.index = 0;
    FeedControls(pointer);
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    // A window without height (minimised) has no GUI plane to map into.
    if (event.height <= 0)
        return;
    const float width = static_cast<float>(event.width);
    const float height = static_cast<float>(event.height);
    SB::BasicEvents::OnPointerMoveEvent pointer;
    pointer.x = (2.0f * event.x - width) / height;
    pointer.y = 1.0f - 2.0f * event.y / height;
    pointer.index = 0;
    FeedControls(pointer);
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.name;
    const bool capturing = IsCapturing();
    if (action == "vr_enable")
    {
        if (!capturing)
            TrySetState(m_state == 0 ? 1 : 0);
    }
    else if (action == "vr_oculus")
    {
        if (!capturing && (m_state == 1 || m_state == 3))
            TrySetState(2);
    }
    else if (action == "vr_vive")
    {
        if (!capturing && (m_state == 1 || m_state == 2))
            TrySetState(3);
    }
    else if (action == "vr_tutorial")
    {
        if (m_state == 3)
        {
            SetMessage("", kInfoColour);
            // Down to the root menu (an empty stack has nothing to close).
            while (m_menus && m_menus->GetStateCount() > 1)
                m_menus->PopState();
        }
        else
        {
            SetMessage("No tutorial available", kFailureColour);
        }
    }
    else if (action == "catalogue")
    {
        if (ShouldUseVirtualDisplay())
        {
            SetMessage("Use VR camera tool", kFailureColour);
        }
        else
        {
            Print(PRINT_WARNING, "VRSelector: catalogue pictures need frame capture, which is not available; "
                                 "no picture is taken");
            SB::ReportLocation(kSource, __LINE__);
        }
    }
    else if (action == "split_eye")
    {
        ConfigManager::SetBoolVariable("splitEyeDisplay", event.checked);
        ConfigManager::SaveConfig();
    }
    else if (action == "fullscreen")
    {
        SetFullscreen(event.checked);
    }
    else if (action == "mute_button")
    {
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
            client->SetIsMuted(event.checked);
        SetControlColour(m_controls[MUTE], event.checked ? kMutedColour : kPlainColour);
    }
    RefreshPrompt();
}

bool VRSelector::GetFullscreen() const
{
    GLFWwindow* window = glfwGetCurrentContext();
    return window && glfwGetWindowMonitor(window) != nullptr;
}

void VRSelector::SetFullscreen(bool on)
{
    GLFWwindow* window = glfwGetCurrentContext();
    GLFWmonitor* monitor = window ? glfwGetPrimaryMonitor() : nullptr;
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
    {
        Print(PRINT_WARNING, "VRSelector: no window or monitor to switch %s full screen", on ? "to" : "from");
        SB::ReportLocation(kSource, __LINE__);
        return;
    }
    if (on)
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, 0, 0, mode->width, mode->height, GLFW_DONT_CARE);
}
