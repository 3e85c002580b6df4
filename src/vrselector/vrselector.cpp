#include "vrselector/vrselector.h"

#include "sbframework/sbsourcename.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>

#include <boost/algorithm/string/trim.hpp>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/saveimage.h"
#include "cards/cardmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/vivevr/vivevr.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"
#include "wristwatch/wristwatch.h"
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

VRSelector::VRSelector(Core* core) : m_core(core) {}

// The receivers leave the event manager in their own destructors; the page's controls leave it
// with the page.
VRSelector::~VRSelector() = default;

void VRSelector::Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    m_events = events;
    m_menus = menus;
    CreateNullVR();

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
                SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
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
    ApplyAudioDefaults();
    switch (state)
    {
    case 0: SwitchOff(); break;
    case 1:
        SetMessage("Select VR device:", kInfoColour);
        if (m_state == 2 || m_state == 3)
            CreateNullVR();
        m_state = 1;
        break;
    case 2:
    case 3:
    {
        // The old device goes before the new one is made.
        m_device.reset();
        if (state == 2)
            m_device = std::make_shared<SB::VR::OculusVR>();
        else
            m_device = std::make_shared<SB::VR::ViveVR>();
        if (m_menus && m_menus->AreMenusOpen())
            m_menus->PopState();
        if (m_device->Init(0, 0) && m_device->IsReady())
        {
            EnterVRState(state);
            break;
        }
        // The device that failed is destroyed before the desktop's is made.
        m_device.reset();
        m_state = 1;
        SetMessage(state == 2 ? "No oculus detected" : "No HMD detected", kFailureColour);
        CreateNullVR();
        break;
    }
    default: break;
    }
    RefreshPrompt();
    return m_state == state;
}

void VRSelector::SwitchOff()
{
    SetMessage("", kInfoColour);
    m_state = 0;
    // The drone flies only for a headset's user.
    if (DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr)
        drone->SetDroneEnabled(false);
    CreateNullVR();
    if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
        if (VoxelProject* voxels = project->ToVoxelProject())
            voxels->SetFoveated(false);
}

void VRSelector::EnterVRState(int state)
{
    if (m_core)
    {
        m_core->ResetProjectSelection();
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(false);
    }
    m_state = state;
    SetMessage("", kInfoColour);
    m_device->SetSplitEyeDisplay(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    m_device->CreateEyeTargets();
    // The headset kind changed between the two runtimes: the tools' controller models are made
    // again for the new kind, and the tools start afresh.
    if (state != m_lastVRState && m_lastVRState != 0 && m_toolchain)
    {
        m_toolchain->InvalidateToolDisplays();
        m_toolchain->ResetTools();
    }
    m_lastVRState = state;
    if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
    {
        if (VoxelProject* voxels = project->ToVoxelProject())
        {
            voxels->SetFoveated(true);
            if (VoxelProject* attached = m_core->GetAttachedProject())
                attached->SetFoveated(true);
        }
    }
}

void VRSelector::CreateNullVR()
{
    if (m_menus && m_menus->AreMenusOpen())
        m_menus->PopState();
    // The current device's destructor runs before the new device is made.
    m_device.reset();
    auto device = std::make_shared<SB::VR::NullVR>();
    device->Init(0, 0);
    m_device = std::move(device);
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->ResetCameraTransformation();
}

void VRSelector::ApplyAudioDefaults()
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    const std::shared_ptr<AudioDeviceSelector> devices = scene ? scene->GetDeviceSelector() : nullptr;
    if (!devices)
        return;
    // A configured device that is not connected leaves the current one.
    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    for (const std::string& name : devices->GetAvailableInputDeviceNames())
        if (name == input)
        {
            devices->SetInputDevice(name);
            break;
        }
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    for (const std::string& name : devices->GetAvailableOutputDeviceNames())
        if (name == output)
        {
            devices->SetOutputDevice(name);
            break;
        }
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

void VRSelector::SetVR(std::shared_ptr<SB::VR::IVR> device)
{
    m_device.reset();
    m_device = std::move(device);
    GetVR();
}

void VRSelector::SetMessage(const std::string& message, const glm::ivec4& colour)
{
    m_message = message;
    m_messageColour = colour;
    // A message set without a timer stays until it is replaced.
    m_messageTimer = 0.0f;
}

void VRSelector::TakeCataloguePicture()
{
    CaptureManager* captures = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!captures)
    {
        Print(PRINT_WARNING, "VRSelector: no capture manager; no catalogue picture is taken");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    const glm::ivec2 size(2560, 1440);
    CardManager* cards = m_core->GetCardManager();
    if (m_core->GetProject() && cards)
    {
        // The card is made now, with the scene as the user sees it when asking.
        CardRecord card = cards->CreateCard();
        captures->SetReciever(std::make_shared<FrameCallbackReceiver>(
            size, false, [cards, card](Raster raster) { cards->SaveCard(card, raster); }));
        return;
    }
    captures->SetReciever(std::make_shared<FrameCallbackReceiver>(
        size, false,
        [](Raster raster)
        {
            const std::string name = SB::FileSystem::GenDateTimeSecStr() + ".png";
            SaveImageAsync(std::move(raster), name, SB::Location::UserPictures, true);
        }));
}

const char* VRSelector::TitleFontForArea(float area)
{
    if (area < 150000.0f)
        return "Small";
    if (area < 250000.0f)
        return "Regular";
    if (area < 1000000.0f)
        return "Medium";
    if (area <= 1200000.0f)
        return "Large";
    return "Heading2";
}

std::string VRSelector::TitleText(const std::string& name, const std::string& citation)
{
    std::string text = "<b>" + name + "</b>";
    const std::string trimmed = boost::algorithm::trim_copy(citation);
    if (!trimmed.empty())
        text += "\n" + trimmed;
    return text;
}

int VRSelector::TitleAlpha(float t)
{
    const int alpha = static_cast<int>(200.0f - 150.0f * std::sqrt(std::max(0.0f, t)));
    return alpha > 0 ? alpha : 0;
}

void VRSelector::Update(const SB::ScreenBufferSizes& sizes, glm::vec2 pointsPerPixel, float dt)
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetPlayIntroSequence())
        m_titleTimer = 0.0f;
    else
        m_titleTimer += dt;

    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const bool muted = client && client->GetIsMuted();
    if (auto* mute = dynamic_cast<SB::CheckBox*>(m_controls[MUTE]))
        mute->SetChecked(muted);
    SetControlColour(m_controls[MUTE], muted ? kMutedColour : kPlainColour);

    m_screenSizes = sizes;
    m_pointsPerPixel = pointsPerPixel;
    if (m_page && sizes.m_framebufferWidth > 0 && sizes.m_framebufferHeight > 0)
    {
        SB::GUIScreen screen;
        screen.halfHeight = 1.0f;
        screen.aspect = static_cast<float>(sizes.m_framebufferWidth) / static_cast<float>(sizes.m_framebufferHeight);
        screen.width = sizes.m_framebufferWidth;
        screen.height = sizes.m_framebufferHeight;
        screen.pointsPerPixelX = pointsPerPixel.x;
        screen.pointsPerPixelY = pointsPerPixel.y;
        m_page->Layout(screen, dt, true);
    }

    if (m_messageTimer > 0.0f)
    {
        m_messageTimer -= dt;
        if (m_messageTimer <= 0.0f)
        {
            SetMessage("", m_messageColour);
            RefreshPrompt();
        }
    }

    if (auto* fullscreen = dynamic_cast<SB::CheckBox*>(m_controls[FULLSCREEN]))
        fullscreen->SetChecked(GetFullscreen());

    if (m_vrOffTimer > 0.0f)
    {
        m_vrOffTimer -= dt;
        if (m_vrOffTimer <= 0.0f)
        {
            m_vrOffTimer = 0.0f;
            ApplyAudioDefaults();
            SwitchOff();
            RefreshPrompt();
        }
    }
}

void VRSelector::Draw()
{
    if (!m_page)
        return;
    if (m_isHidden || (m_menus && m_menus->AreMenusOpen() && (m_state == 0 || m_state == 1)))
    {
        m_page->SetVisible(false);
        return;
    }
    m_page->SetVisible(true);
    const int width = m_screenSizes.m_framebufferWidth, height = m_screenSizes.m_framebufferHeight;
    if (!SB::GLFunctionsLoaded() || width <= 0 || height <= 0)
        return;
    glEnable(GL_FRAMEBUFFER_SRGB);
    glm::mat4 matrix(1.0f);
    matrix[0][0] = static_cast<float>(height) / static_cast<float>(width);
    m_page->Draw(matrix, true);

    TextEngine* text = TextEngine::GetInstance();
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    VoxelProject* voxels = project ? project->ToVoxelProject() : nullptr;
    if (voxels)
    {
        const std::string title = TitleText(project->GetProjectName(), voxels->GetCitation());
        const glm::ivec2 dpi = text->GetDPI();
        const float dpiX = dpi.x > 0 ? static_cast<float>(dpi.x) : 72.0f;
        const float dpiY = dpi.y > 0 ? static_cast<float>(dpi.y) : 72.0f;
        const float widthPoints = static_cast<float>(width) * 72.0f / dpiX;
        const float heightPoints = static_cast<float>(height) * 72.0f / dpiY;
        const int font = text->GetFontId(TitleFontForArea(widthPoints * heightPoints));
        const glm::ivec4 colour(255, 255, 255, TitleAlpha(m_titleTimer));
        const float textHeight = static_cast<float>(text->MeasureText(title, colour, font).y) * 72.0f / dpiY;
        text->DrawText(title, colour, font, glm::vec2(0.05f * widthPoints, 0.975f * heightPoints - textHeight), 0);
    }
    text->Flush();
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

    // Split-eye mirroring is offered in a headset, showing the device's mode.
    if (SB::GUIElement* splitEye = m_controls[SPLIT_EYE])
    {
        const bool headset = ShouldUseVirtualDisplay();
        const bool on = headset && m_device && m_device->GetSplitEyeDisplay();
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
    else if (action == "vr_oculus" || action == "vr_vive")
    {
        const bool oculus = action == "vr_oculus";
        const int from = oculus ? 3 : 2;
        if (!capturing && (m_state == 1 || m_state == from))
        {
            TrySetState(oculus ? 2 : 3);
            if (Wristwatch* watch = m_core ? m_core->GetWristwatch() : nullptr)
                watch->SetHMDType(GetVR()->GetHMDType());
        }
    }
    else if (action == "vr_tutorial")
    {
        if (m_state == 3)
        {
            SetMessage("", kInfoColour);
            // Down to the root menu (an empty stack has nothing to close).
            while (m_menus && m_menus->GetStateCount() > 1)
                m_menus->PopState();
            Tutorial::GetInstance()->Start();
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
            TakeCataloguePicture();
            SetMessage("Saving image...", kInfoColour);
            m_messageTimer = 2.0f;
        }
    }
    else if (action == "split_eye")
    {
        GetVR()->SetSplitEyeDisplay(event.checked);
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
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    if (on)
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, 0, 0, mode->width, mode->height, GLFW_DONT_CARE);
}
