/*
 * Runs the headset's frame cycle on one runtime session. Init opens the session and
 * CreateEyeTargets builds the eye buffers and the mirror from the headset description it read. In
 * each frame Update samples the poses and the input, GetEyeDescription opens an eye for drawing,
 * FinishEye commits it, and SubmitFrame sends both eyes with the poses of that Update. PollEvents
 * compares the button states of the last two Updates, so it belongs once after each Update: a
 * second call would repeat the events, and a skipped one would lose them.
 */
#include "sbframework/sbvr/oculusvr/oculusvr.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <glm/gtc/quaternion.hpp>

#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"
#include "sbframework/sbvr/sbtexturebuffer.h"

namespace
{

glm::vec3 ToZUp(const ovrVector3f& v)
{
    return glm::vec3(SB::VR::YUpToZUp * glm::vec4(v.x, v.y, v.z, 1.0f));
}

glm::mat4 Rotation(const ovrQuatf& q)
{
    return glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
}

// Only the orientation bit counts, so a hand whose position is not tracked at the moment still
// keeps its controller.
bool Tracked(unsigned flags)
{
    return (flags & ovrStatus_OrientationTracked) != 0;
}

// Button events for one hand: the touched bit before the pressed bit of each button.
void ReportChanges(SB::VR::IControllerListener& listener, const SB::VR::IControllerPtr& controller,
                   const SB::VR::IControllerPtr& other, const std::vector<int>& now, const std::vector<int>& before)
{
    // The lists are empty until a controller has been through Update, so its first frame has no
    // earlier state to compare with and gives no events. A button already held when the controller
    // appears is therefore not reported as a press.
    if (!controller || now.size() != 5 || before.size() != 5)
        return;
    for (int j = 0; j < 5; ++j)
    {
        const int n = now[static_cast<size_t>(j)], b = before[static_cast<size_t>(j)];
        // Each bit is compared by itself. Going from 0 to 3 gives a touch and then a press; going
        // from 3 to 1 gives only an unpress.
        if ((n & SB::VR::kButtonTouched) != (b & SB::VR::kButtonTouched))
        {
            if (n & SB::VR::kButtonTouched)
            {
                Print(PRINT_INFO, "VREvent: ButtonTouch");
                listener.OnButtonTouch(controller, other, j);
            }
            else
            {
                Print(PRINT_INFO, "VREvent: ButtonUntouch");
                listener.OnButtonUntouch(controller, other, j);
            }
        }
        if ((n & SB::VR::kButtonPressed) != (b & SB::VR::kButtonPressed))
        {
            if (n & SB::VR::kButtonPressed)
            {
                Print(PRINT_INFO, "VREvent: ButtonPress");
                listener.OnButtonPress(controller, other, j);
            }
            else
            {
                Print(PRINT_INFO, "VREvent: ButtonUnpress");
                listener.OnButtonUnpress(controller, other, j);
            }
        }
    }
}
} // namespace

// The smallest positive double is practically zero, so the first SubmitFrame measures its gap from
// the start of the runtime's clock.
SB::VR::OculusVR::OculusVR() : m_lastSubmitTime(std::numeric_limits<double>::min())
{
    Print(PRINT_INFO, "Creating OculusVR");
}

SB::VR::OculusVR::~OculusVR()
{
    Print(PRINT_INFO, "Exiting OculusVR");
    // Goes first because it detaches the mirror texture through m_mirrorFbo, which is deleted
    // next.
    DestroyMirror();
    if (m_mirrorFbo && SB::GLFunctionsLoaded())
        glDeleteFramebuffers(1, &m_mirrorFbo);
    m_mirrorFbo = 0;
    m_eyeBuffers[0].reset();
    m_eyeBuffers[1].reset();
    m_left.reset();
    m_right.reset();
    m_controllers.clear();
}

bool SB::VR::OculusVR::Init(int width, int height)
{
    ovr_Initialize(nullptr);
    ovrGraphicsLuid luid{};
    if (!OVR_SUCCESS(ovr_Create(&m_session, &luid)))
    {
        m_session = nullptr;
        // Balances ovr_Initialize. The null session left behind makes TextureBuffer's constructor
        // return early.
        ovr_Shutdown();
        return false;
    }
    m_hmdDesc = ovr_GetHmdDesc(m_session);
    Print(PRINT_INFO, "VR Product name: %s", m_hmdDesc.ProductName);
    Print(PRINT_INFO, "VR Manufacturer: %s", m_hmdDesc.Manufacturer);
    // The size is only noted here; the mirror itself is made in CreateEyeTargets, once there is a
    // frame buffer to attach it to.
    m_mirrorWidth = width;
    m_mirrorHeight = height;
    m_splitEyeDisplay = true;
    return true;
}

bool SB::VR::OculusVR::IsReady()
{
    // A null session asks for the headset that is attached, so this can be called before Init.
    return ovr_GetHmdDesc(nullptr).Type != ovrHmd_None;
}

void SB::VR::OculusVR::CreateEyeTargets()
{
    for (int eye = 0; eye < 2; ++eye)
    {
        ovrSizei size = ovr_GetFovTextureSize(m_session, eye, m_hmdDesc.DefaultEyeFov[eye], 1.0f);
        // Sizes the runtime gives are bounded to what a GL texture can be.
        const int limit = 16384;
        // The test against half the limit comes before the doubling, so the product can neither
        // overflow nor pass 16384: 1500 becomes 3000, 8192 becomes 16384, while 8193 or a negative
        // size becomes 0.
        size.w = size.w > 0 && size.w <= limit / 2 ? size.w * 2 : 0;
        size.h = size.h > 0 && size.h <= limit / 2 ? size.h * 2 : 0;
        m_eyeBuffers[eye] = std::make_unique<TextureBuffer>(m_session, glm::ivec2(size.w, size.h));
    }
    for (int eye = 0; eye < 2; ++eye)
        m_eyeRenderDesc[eye] = ovr_GetRenderDesc2(m_session, eye, m_hmdDesc.DefaultEyeFov[eye]);
    if (SB::GLFunctionsLoaded() && !m_mirrorFbo)
        glGenFramebuffers(1, &m_mirrorFbo);
    CreateMirror();
    // The eye textures are sRGB, so with this on GL encodes the linear shader output as it is
    // written to them.
    if (SB::GLFunctionsLoaded())
        glEnable(GL_FRAMEBUFFER_SRGB);
}

void SB::VR::OculusVR::CreateMirror()
{
    ovrMirrorTextureDesc desc{};
    desc.Format = OVR_FORMAT_R8G8B8A8_UNORM_SRGB;
    desc.Width = m_mirrorWidth;
    desc.Height = m_mirrorHeight;
    desc.MirrorOptions = m_splitEyeDisplay ? ovrMirrorOption_Default : ovrMirrorOption_LeftEyeOnly;
    if (!OVR_SUCCESS(ovr_CreateMirrorTextureWithOptionsGL(m_session, &desc, &m_mirrorTexture)))
    {
        m_mirrorTexture = nullptr;
        ovrErrorInfo info{};
        ovr_GetLastErrorInfo(&info);
        Print(PRINT_INFO, "ERROR: Failed to create mirror texture: %s", info.ErrorString);
    }
    unsigned int texture = 0;
    // If the mirror could not be made, texture stays 0 and the attachment below just clears the
    // frame buffer's colour slot.
    if (m_mirrorTexture)
        ovr_GetMirrorTextureBufferGL(m_session, m_mirrorTexture, &texture);
    if (!SB::GLFunctionsLoaded() || !m_mirrorFbo)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SB::VR::OculusVR::DestroyMirror()
{
    if (!m_mirrorTexture)
        return;
    // The texture is detached before the runtime destroys it, so that m_mirrorFbo does not keep a
    // reference to it.
    if (m_mirrorFbo && SB::GLFunctionsLoaded())
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ovr_DestroyMirrorTexture(m_session, m_mirrorTexture);
    m_mirrorTexture = nullptr;
}

void SB::VR::OculusVR::SetSplitEyeDisplay(bool split)
{
    m_splitEyeDisplay = split;
    // No window is -1 wide, so the next SubmitFrame finds a size mismatch and rebuilds the mirror
    // with the new eye option. Until then GetMirrorSize reports this width.
    m_mirrorWidth = -1;
}

// More than a getter: it binds and clears the eye's current frame buffer, so it must come before
// the eye is drawn and must not be called again halfway through. The pose is the one stored by the
// last Update. Any eye other than 1 means eye 0, and an eye without a buffer reports size 0 by 0.
void SB::VR::OculusVR::GetEyeDescription(int eye, EyeDescription& out)
{
    const int e = eye == 1 ? 1 : 0;
    glm::ivec2 size(0);
    if (m_eyeBuffers[e])
    {
        m_eyeBuffers[e]->SetAndClearRenderSurface();
        size = m_eyeBuffers[e]->GetSize();
    }
    out.m_width = size.x;
    out.m_height = size.y;
    out.m_orientation = YUpToZUp * Rotation(m_eyeRenderPose[e].Orientation);
    out.m_position = ToZUp(m_eyeRenderPose[e].Position);
    const ovrFovPort& fov = m_hmdDesc.DefaultEyeFov[e];
    out.m_tanLeft = fov.LeftTan;
    out.m_tanRight = fov.RightTan;
    out.m_tanUp = fov.UpTan;
    out.m_tanDown = fov.DownTan;
}

void SB::VR::OculusVR::FinishEye(int eye)
{
    // Committing moves the chain to its next texture, so GetEyeDepthTexture must be asked before
    // this to get the depth of the eye just drawn.
    if (const auto& buffer = m_eyeBuffers[eye == 1 ? 1 : 0])
        buffer->Commit();
}

void SB::VR::OculusVR::FinishEyeMultisampled(int eye, int)
{
    FinishEye(eye);
}

unsigned int SB::VR::OculusVR::GetEyeDepthTexture(int eye)
{
    const auto& buffer = m_eyeBuffers[eye == 1 ? 1 : 0];
    return buffer ? buffer->GetCurrentDepthTexture() : 0u;
}

glm::vec3 SB::VR::OculusVR::GetHeadPosition()
{
    // The midpoint between the eyes: with eyes at x = 1.00 and 1.06 the head is at 1.03.
    return (ToZUp(m_eyeRenderPose[0].Position) + ToZUp(m_eyeRenderPose[1].Position)) * 0.5f;
}

bool SB::VR::OculusVR::IsHeadsetWorn()
{
    ovrSessionStatus status{};
    ovr_GetSessionStatus(m_session, &status);
    return status.HmdMounted != 0;
}

void SB::VR::OculusVR::UpkeepControllers(unsigned leftFlags, unsigned rightFlags)
{
    // Cleared on each Update, so a change is announced by the PollEvents that follows and not
    // again.
    m_controllersChanged = false;
    const bool leftTracked = Tracked(leftFlags), rightTracked = Tracked(rightFlags);
    // Leaves early when nothing can have changed: no hand tracked and none listed, or both tracked
    // and both listed. With one hand tracked the list is always walked.
    if ((!leftTracked && !rightTracked && m_controllers.empty()) ||
        (leftTracked && rightTracked && m_controllers.size() == 2))
        return;
    bool metRight = false, metLeft = false;
    for (auto it = m_controllers.begin(); it != m_controllers.end();)
    {
        // This refers to the list's own element, so it is dead after an erase; both erasing
        // branches therefore continue at once.
        const TrackedDevicePtr& device = *it;
        if (!device || device->GetDeviceType() != DEVICE_CONTROLLER)
        {
            ++it;
            continue;
        }
        // The flag is set by the listener in SetControllers. A controller not yet marked counts as
        // left here.
        if (device->IsRight())
        {
            metRight = true;
            if (!rightTracked)
            {
                it = m_controllers.erase(it);
                m_right.reset();
                // Emptying both states keeps a returning controller from being compared with
                // buttons held before it was lost. It also means that no unpress events are sent
                // for a lost controller.
                m_rightNew.clear();
                m_rightOld.clear();
                m_controllersChanged = true;
                continue;
            }
        }
        else
        {
            metLeft = true;
            if (!leftTracked)
            {
                it = m_controllers.erase(it);
                m_left.reset();
                m_leftNew.clear();
                m_leftOld.clear();
                m_controllersChanged = true;
                continue;
            }
        }
        ++it;
    }
    if (!metRight && rightTracked)
    {
        m_right = std::make_shared<OculusController>("right_controller", m_session);
        m_controllers.push_back(m_right);
        m_controllersChanged = true;
    }
    if (!metLeft && leftTracked)
    {
        m_left = std::make_shared<OculusController>("left_controller", m_session);
        m_controllers.push_back(m_left);
        m_controllersChanged = true;
    }
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_devices.size() < 3", m_controllers.size() < 3, "%s",
                     "Something went very wrong, more than 2 devices present for Oculus");
}

void SB::VR::OculusVR::Update(float dt)
{
    // Copied from the render description because ovr_CalcEyePoses2 needs the offsets as an array,
    // and SubmitFrame sends the same offsets again.
    m_hmdToEyePose[0] = m_eyeRenderDesc[0].HmdToEyePose;
    m_hmdToEyePose[1] = m_eyeRenderDesc[1].HmdToEyePose;
    const double displayTime = ovr_GetPredictedDisplayTime(m_session, 0);
    // Taken right beside the tracking query, since SubmitFrame passes it on as the moment the
    // poses were sampled.
    m_sensorSampleTime = ovr_GetTimeInSeconds();
    const ovrTrackingState tracking = ovr_GetTrackingState(m_session, displayTime, 1);
    ovr_CalcEyePoses2(tracking.HeadPose.ThePose, m_hmdToEyePose, m_eyeRenderPose);
    // Runs before the loop below, so a controller that has just appeared gets its pose and input
    // in the same frame.
    UpkeepControllers(tracking.HandStatusFlags[ovrHand_Left], tracking.HandStatusFlags[ovrHand_Right]);

    const struct
    {
        const IControllerPtr& controller;
        int hand;
        int type;
        std::vector<int>& now;
        std::vector<int>& before;
    } hands[] = {{m_left, ovrHand_Left, ovrControllerType_LTouch, m_leftNew, m_leftOld},
                 {m_right, ovrHand_Right, ovrControllerType_RTouch, m_rightNew, m_rightOld}};
    for (const auto& hand : hands)
    {
        auto* controller = dynamic_cast<OculusController*>(hand.controller.get());
        if (!controller)
            continue;
        controller->SetPose(tracking.HandPoses[hand.hand].ThePose);
        ovrInputState input{};
        ovr_GetInputState(m_session, hand.type, &input);
        controller->SetInputState(input);
        // The last state is saved before GetButtons overwrites it. The order matters:
        // SetInputState must come before GetButtons, which decodes the stored input.
        hand.before = hand.now;
        hand.now = controller->GetButtons();
        controller->Update(dt);
    }
}

void SB::VR::OculusVR::PollEvents(IControllerListener& listener)
{
    if (m_left || m_right)
    {
        // Button events go out before SetControllers, so in the frame a hand is lost the other
        // hand's events already carry an empty partner.
        ReportChanges(listener, m_left, m_right, m_leftNew, m_leftOld);
        ReportChanges(listener, m_right, m_left, m_rightNew, m_rightOld);
    }
    if (m_controllersChanged)
        listener.SetControllers(m_controllers, m_left, m_right);
}

void SB::VR::OculusVR::SubmitFrame(const ScreenBufferSizes& sizes)
{
    if (m_mirrorWidth != sizes.m_windowWidth || m_mirrorHeight != sizes.m_windowHeight)
    {
        DestroyMirror();
        // The size is stored before the mirror is made, so a failed creation is not tried again
        // every frame, only after the next resize or change of eye option.
        m_mirrorWidth = sizes.m_windowWidth;
        m_mirrorHeight = sizes.m_windowHeight;
        CreateMirror();
    }

    ovrLayerEyeFov layer{};
    layer.Header.Type = ovrLayerType_EyeFov;
    layer.Header.Flags = ovrLayerFlag_HighQuality | ovrLayerFlag_TextureOriginAtBottomLeft;
    for (int eye = 0; eye < 2; ++eye)
    {
        const glm::ivec2 size = m_eyeBuffers[eye] ? m_eyeBuffers[eye]->GetSize() : glm::ivec2(0);
        layer.ColorTexture[eye] = m_eyeBuffers[eye] ? m_eyeBuffers[eye]->GetChain() : nullptr;
        layer.Viewport[eye] = ovrRecti{{0, 0}, {size.x, size.y}};
        layer.Fov[eye] = m_hmdDesc.DefaultEyeFov[eye];
        // The runtime corrects the image for head movement since this pose, so it must be the one
        // the eye was drawn with. An Update between drawing and submitting would break that.
        layer.RenderPose[eye] = m_eyeRenderPose[eye];
    }
    layer.SensorSampleTime = m_sensorSampleTime;
    ovrViewScaleDesc viewScale{};
    viewScale.HmdToEyePose[0] = m_hmdToEyePose[0];
    viewScale.HmdToEyePose[1] = m_hmdToEyePose[1];
    viewScale.HmdSpaceToWorldScaleInMeters = 500.0f;

    // At most one frame per display refresh, by the runtime's clock. The wait also ends when our
    // own clock has seen the period pass, so that a runtime clock that stands still cannot hold
    // the frame loop.
    const double rate = m_hmdDesc.DisplayRefreshRate;
    // A rate that is zero, negative or not finite gives no usable period, so the frame is then
    // sent without waiting.
    if (std::isfinite(rate) && rate > 0.0)
    {
        const double period = 1.0 / rate;
        const auto start = std::chrono::steady_clock::now();
        // At 90 Hz the period is about 11.1 ms, so a call 4 ms after the last submit spins for
        // about 7 ms more. The cap of one second matters only for rates below 1 Hz.
        const auto limit = std::chrono::duration<double>(std::min(period, 1.0));
        double now = ovr_GetTimeInSeconds();
        while (now - m_lastSubmitTime < period && std::chrono::steady_clock::now() - start < limit)
            now = ovr_GetTimeInSeconds();
        m_lastSubmitTime = now;
    }

    const ovrLayerHeader* layers = &layer.Header;
    ovr_SubmitFrame2(m_session, 0, &viewScale, &layers, 1);

    // Without a mirror (its failure was logged) the window keeps what it has.
    if (!SB::GLFunctionsLoaded() || !m_mirrorFbo || !m_mirrorTexture)
        return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The source rows run from the mirror's height down to 0, which turns the picture over. The
    // mirror was matched to the window above, so pixels map one to one.
    glBlitFramebuffer(0, m_mirrorHeight, m_mirrorWidth, 0, 0, 0, sizes.m_windowWidth, sizes.m_windowHeight,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
