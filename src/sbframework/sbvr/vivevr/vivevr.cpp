/*
 * Drives an OpenVR headset: it renders each eye into a multisampled target, resolves it, submits
 * it and mirrors it to the window. Init must succeed before the rest has a runtime to talk to, and
 * CreateEyeTargets must run before drawing. In a frame, Update waits for poses and moves the
 * devices, GetEyeDescription binds an eye, FinishEye resolves it and SubmitFrame hands both over.
 * PollEvents runs separately, translating events for the listener and rebuilding the device table
 * from the poses that Update last stored.
 */
#include "sbframework/sbvr/vivevr/vivevr.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbvr/vivevr/openvrcontroller.h"

namespace OpenVR = SB::VR::OpenVR;

namespace
{
constexpr int kEyeSamples = 4;
// Time after an accepted filtered release during which the next one is dropped, seconds.
constexpr float kDebounce = 0.2f;

// The source is indexed row first and glm column first, hence the swapped indices. The source has
// no fourth row; the identity supplies 0, 0, 0, 1. The translation ends up in result[3].
glm::mat4 ToMat4(const OpenVR::Matrix34& m)
{
    glm::mat4 result(1.0f);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            result[column][row] = m.m[row][column];
    return result;
}

bool ValidIndex(int index)
{
    return index >= 0 && index < static_cast<int>(OpenVR::kMaxTrackedDevices);
}
} // namespace

SB::VR::ViveVR::ViveVR() : m_poses(OpenVR::kMaxTrackedDevices), m_devices(OpenVR::kMaxTrackedDevices)
{
    Print(PRINT_INFO, "Creating ViveVR");
}

SB::VR::ViveVR::~ViveVR()
{
    Print(PRINT_INFO, "Exiting ViveVR");
    // The eye textures are handed to the compositor by SubmitFrame, so they are deleted while the
    // runtime is still up.
    DeleteEyeTargets();
    m_poses.clear();
    if (m_system)
        OpenVR::Shutdown();
    m_system = nullptr;
    // Controllers still held elsewhere keep their last state and stop calling the runtime.
    for (const TrackedDevicePtr& device : m_devices)
        if (auto* controller = dynamic_cast<OpenVRController*>(device.get()))
            controller->Detach();
    m_left.reset();
    m_right.reset();
    m_controllers.clear();
    m_devices.clear();
}

// May be called repeatedly: each eye is reset after deletion, so a second call does not delete
// names that GL may have given out again. GL ignores the name 0, which covers targets that were
// never created.
void SB::VR::ViveVR::DeleteEyeTargets()
{
    if (!SB::GLFunctionsLoaded())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (EyeTarget& eye : m_eyes)
    {
        const GLuint framebuffers[2] = {eye.framebuffer, eye.resolveFramebuffer};
        glDeleteFramebuffers(2, framebuffers);
        const GLuint textures[3] = {eye.depthTexture, eye.colorTexture, eye.resolveTexture};
        glDeleteTextures(3, textures);
        eye = EyeTarget{};
    }
}

bool SB::VR::ViveVR::Init(int, int)
{
    int error = OpenVR::InitError_None;
    m_system = OpenVR::Init(&error);
    if (error != OpenVR::InitError_None || !m_system)
    {
        // A null system without an error code would otherwise be logged as "No error".
        if (error == OpenVR::InitError_None)
            error = OpenVR::InitError_InterfaceNotFound;
        m_system = nullptr;
        Print(PRINT_WARNING, "Unable to init VR runtime: %s", OpenVR::VR_GetVRInitErrorAsEnglishDescription(error));
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return false;
    }
    if (!OpenVR::Compositor())
    {
        // m_system stays set on this path, so the destructor still shuts the started runtime down,
        // while IsReady keeps returning false as long as there is no compositor.
        Print(PRINT_WARNING, "%s", "Compositor initialization failed. See log file for details\n");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return false;
    }
    // Makes the first event handled refresh the controllers, even if it is no device event.
    m_devicesChanged = true;
    // Needs m_system, as it reads a property of device 0. The result later selects the eye offsets
    // in GetEyeDescription and the release filter in HandleEvent.
    m_hmdType = GetHMDType();
    const glm::mat4 left = ToMat4(m_system->GetEyeToHeadTransform(OpenVR::Eye_Left));
    const glm::mat4 right = ToMat4(m_system->GetEyeToHeadTransform(OpenVR::Eye_Right));
    // The distance between the eyes along the head's X axis: with the left eye at -0.032 and the
    // right at 0.032 it is 0.064.
    m_ipd = right[3][0] - left[3][0];
    return true;
}

bool SB::VR::ViveVR::IsReady()
{
    return m_system && OpenVR::Compositor();
}

void SB::VR::ViveVR::CreateEyeTargets()
{
    if (!m_system)
        return;
    // The size is taken before the GL check, so GetEyeDescription can report it even when no GL
    // functions are loaded.
    m_system->GetRecommendedRenderTargetSize(&m_renderWidth, &m_renderHeight);
    if (!SB::GLFunctionsLoaded())
        return;
    // Frees the targets of an earlier call, whose names would be overwritten below.
    DeleteEyeTargets();
    const GLsizei width = static_cast<GLsizei>(m_renderWidth);
    const GLsizei height = static_cast<GLsizei>(m_renderHeight);
    for (EyeTarget& eye : m_eyes)
    {
        glGenFramebuffers(1, &eye.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.framebuffer);
        glGenTextures(1, &eye.depthTexture);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.depthTexture);
        // Depth and colour must agree in sample count and in fixed sample locations (the GL_TRUE),
        // or the frame buffer is incomplete.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, kEyeSamples, GL_DEPTH_COMPONENT, width, height, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, eye.depthTexture, 0);
        glGenTextures(1, &eye.colorTexture);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.colorTexture);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, kEyeSamples, GL_SRGB8_ALPHA8, width, height, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, eye.colorTexture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            Print(PRINT_ERROR, "ViveVR: the eye frame buffer is incomplete");

        // The second target has a single sample per pixel. FinishEye resolves into it, and its
        // texture is the one submitted and mirrored.
        glGenFramebuffers(1, &eye.resolveFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.resolveFramebuffer);
        glGenTextures(1, &eye.resolveTexture);
        glBindTexture(GL_TEXTURE_2D, eye.resolveTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // Only level 0 exists; limiting the range to it keeps the texture complete without
        // mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye.resolveTexture, 0);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
        {
            Print(PRINT_ERROR, "%s", "status == GL_FRAMEBUFFER_COMPLETE");
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
    }
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Converts a stored pose to the Z-up world. The axis change goes on the left, so it applies after
// the device-to-tracking matrix. An index outside the table gives the identity, as does a pose
// list that is not at full size, such as after the destructor has cleared it.
glm::mat4 SB::VR::ViveVR::DevicePose(int deviceIndex) const
{
    if (!ValidIndex(deviceIndex) || m_poses.size() != OpenVR::kMaxTrackedDevices)
        return glm::mat4(1.0f);
    return YUpToZUp * ToMat4(m_poses[static_cast<size_t>(deviceIndex)].deviceToAbsoluteTracking);
}

// Prepares one eye for drawing and describes its camera. The eye's frame buffer stays bound on
// return, so the scene must be drawn between this call and FinishEye. An eye value other than 1
// means the left eye.
void SB::VR::ViveVR::GetEyeDescription(int eye, EyeDescription& out)
{
    const int e = eye == 1 ? 1 : 0;
    if (SB::GLFunctionsLoaded() && m_eyes[e].framebuffer)
    {
        // The colour target is an sRGB texture; with this on, GL encodes the shader's linear
        // output when writing to it.
        glEnable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_MULTISAMPLE);
        glBindFramebuffer(GL_FRAMEBUFFER, m_eyes[e].framebuffer);
        glViewport(0, 0, static_cast<GLsizei>(m_renderWidth), static_cast<GLsizei>(m_renderHeight));
    }
    out.m_width = static_cast<int>(m_renderWidth);
    out.m_height = static_cast<int>(m_renderHeight);
    glm::mat4 eyeToHead(1.0f);
    // Windows MR headsets get a plain sideways shift of half the eye distance: with 0.064, the
    // left eye sits at -0.032 and the right at 0.032. Others use the runtime's full matrix,
    // including any rotation of the eye.
    if (m_hmdType == HMD_WINDOWS_MR)
        eyeToHead[3][0] = m_ipd * (e == 0 ? -0.5f : 0.5f);
    else if (m_system)
        eyeToHead = ToMat4(m_system->GetEyeToHeadTransform(e));
    // Reads from right to left: eye to head, then head to world. Device 0 is the headset in
    // OpenVR.
    glm::mat4 world = DevicePose(0) * eyeToHead;
    out.m_position = glm::vec3(world[3]);
    // The position has been taken out above; clearing the column leaves a pure rotation for the
    // orientation.
    world[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    out.m_orientation = world;
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    if (m_system)
        m_system->GetProjectionRaw(e, &left, &right, &top, &bottom);
    // The raw values are signed tangents and the description takes magnitudes. The vertical pair
    // crosses over: raw values of top -1.4 and bottom 1.5 give an up tangent of 1.5 and a down
    // tangent of 1.4.
    out.m_tanLeft = std::fabs(left);
    out.m_tanRight = std::fabs(right);
    out.m_tanUp = std::fabs(bottom);
    out.m_tanDown = std::fabs(top);
}

void SB::VR::ViveVR::FinishEye(int eye)
{
    const int e = eye == 1 ? 1 : 0;
    if (!SB::GLFunctionsLoaded() || !m_eyes[e].framebuffer)
        return;
    // Switched off before the blit, so that copying to the resolve texture does no sRGB
    // conversion.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[e].framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_eyes[e].resolveFramebuffer);
    const GLint width = static_cast<GLint>(m_renderWidth), height = static_cast<GLint>(m_renderHeight);
    // Copying from a multisampled to a single-sample buffer averages the samples. GL requires both
    // rectangles to have the same size for this, so no scaling can be done here.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

void SB::VR::ViveVR::FinishEyeMultisampled(int eye, int)
{
    FinishEye(eye);
}

unsigned int SB::VR::ViveVR::GetEyeDepthTexture(int eye)
{
    return m_eyes[eye == 1 ? 1 : 0].depthTexture;
}

unsigned int SB::VR::ViveVR::GetResolveTexture(int eye) const
{
    return m_eyes[eye == 1 ? 1 : 0].resolveTexture;
}

unsigned int SB::VR::ViveVR::GetEyeFramebuffer(int eye) const
{
    return m_eyes[eye == 1 ? 1 : 0].framebuffer;
}

glm::vec3 SB::VR::ViveVR::GetHeadPosition()
{
    return glm::vec3(DevicePose(0)[3]);
}

void SB::VR::ViveVR::Update(float dt)
{
    // Counts before the early return, so the release filter's time passes even without a
    // compositor. It stops growing once the limit is reached.
    if (m_debounce < kDebounce)
        m_debounce += dt;
    OpenVR::ICompositor* compositor = m_system ? OpenVR::Compositor() : nullptr;
    if (!compositor)
        return;
    // Blocks until the compositor releases the next frame, which paces the loop. The stored poses
    // serve the devices below, both eye descriptions and the connection flags read by
    // UpdateDeviceTable.
    compositor->WaitGetPoses(m_poses.data(), OpenVR::kMaxTrackedDevices, nullptr, 0);
    for (size_t i = 0; i < m_devices.size(); ++i)
    {
        const TrackedDevicePtr& device = m_devices[i];
        if (!device)
            continue;
        glm::mat4 pose = DevicePose(static_cast<int>(i));
        // Position and rotation are stored apart, so the translation is read before its column is
        // cleared. The device's own Update comes last, with the new pose in place; controllers
        // play their haptics there.
        device->SetPosition(glm::vec3(pose[3]));
        pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        device->SetTransform(pose);
        device->Update(dt);
    }
}

// Expects FinishEye to have run for both eyes, as the resolve textures are what is submitted. The
// mirror in the window is drawn afterwards from the same images.
void SB::VR::ViveVR::SubmitFrame(const ScreenBufferSizes& sizes)
{
    if (OpenVR::ICompositor* compositor = m_system ? OpenVR::Compositor() : nullptr)
    {
        for (int e = 0; e < 2; ++e)
        {
            const OpenVR::Texture texture{m_eyes[e].resolveTexture, OpenVR::Texture_OpenGL, OpenVR::ColorSpace_Linear};
            compositor->Submit(e, &texture, nullptr, 0);
        }
    }
    if (!SB::GLFunctionsLoaded() || !m_eyes[0].resolveFramebuffer)
        return;
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[0].resolveFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const GLint width = static_cast<GLint>(m_renderWidth), height = static_cast<GLint>(m_renderHeight);
    const GLint fbWidth = sizes.m_framebufferWidth, fbHeight = sizes.m_framebufferHeight;
    if (m_splitEyeDisplay)
    {
        // Each eye is scaled to one half of the window, left eye on the left.
        glBlitFramebuffer(0, 0, width, height, 0, 0, fbWidth / 2, fbHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[1].resolveFramebuffer);
        glBlitFramebuffer(0, 0, width, height, fbWidth / 2, 0, fbWidth, fbHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        // The target is twice the window's height and centred on it: at 1080 it runs from -540 to
        // 1620. GL clips what lies outside, so the window shows the middle half of the left eye's
        // image.
        glBlitFramebuffer(0, 0, width, height, 0, static_cast<GLint>(fbHeight * -0.5), fbWidth,
                          static_cast<GLint>(fbHeight * 1.5), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

// Asks twice: first for the length, then for the text. For "HTC" the first call returns 4 with the
// terminator, and the buffer is cut back to 3 characters. Refused, absent and failed properties
// all come back as an empty string.
std::string SB::VR::ViveVR::DeviceString(int deviceIndex, int property)
{
    if (!m_system || !ValidIndex(deviceIndex))
        return std::string();
    const uint32_t index = static_cast<uint32_t>(deviceIndex);
    const uint32_t length = m_system->GetStringTrackedDeviceProperty(index, property, nullptr, 0);
    if (length == 0)
        return std::string();
    // The length comes from the runtime, so it is bounded before it sets the size of an
    // allocation.
    if (length > OpenVR::kMaxPropertyString)
    {
        Print(PRINT_WARNING, "ViveVR: device %d's property %d is %u bytes long; it is refused", deviceIndex, property,
              length);
        return std::string();
    }
    std::string buffer(length, '\0');
    const uint32_t written = m_system->GetStringTrackedDeviceProperty(index, property, buffer.data(), length);
    // A larger value than before means that the property grew between the two calls and did not
    // fit.
    if (written == 0 || written > length)
        return std::string();
    // The runtime's text ends at its terminator.
    const size_t end = buffer.find('\0');
    // A std::string counts a trailing terminator as a character, so without the cut the
    // comparisons in GetHMDType and IsWindowsMRModel would fail.
    if (end != std::string::npos)
        buffer.resize(end);
    return buffer;
}

std::string SB::VR::ViveVR::GetTrackedDeviceModel(int deviceIndex)
{
    return DeviceString(deviceIndex, OpenVR::Prop_ModelNumber_String);
}

const SB::VR::TrackedDevicePtr& SB::VR::ViveVR::GetDevice(int deviceIndex) const
{
    // A reference is returned, so the empty result needs an object that outlives the call.
    static const TrackedDevicePtr none;
    if (!ValidIndex(deviceIndex) || static_cast<size_t>(deviceIndex) >= m_devices.size())
        return none;
    return m_devices[static_cast<size_t>(deviceIndex)];
}

int SB::VR::ViveVR::GetHMDType()
{
    const std::string manufacturer = DeviceString(0, OpenVR::Prop_ManufacturerName_String);
    if (manufacturer == "HTC")
        return HMD_HTC;
    if (manufacturer == "WindowsMR")
        return HMD_WINDOWS_MR;
    if (manufacturer == "Oculus")
        return HMD_OCULUS;
    return HMD_OTHER;
}

std::string SB::VR::ViveVR::GetControllerModel(bool right)
{
    return GetTrackedDeviceModel(right ? m_rightIndex : m_leftIndex);
}

bool SB::VR::ViveVR::IsHeadsetWorn()
{
    if (!m_system)
        return false;
    OpenVR::ControllerState state{};
    if (!m_system->GetControllerState(0, &state, sizeof(state)))
        return false;
    // The headset is polled like a controller; its proximity sensor shows up as bit 31 of the
    // pressed mask.
    return (state.buttonPressed & (uint64_t(1) << OpenVR::ButtonId_ProximitySensor)) != 0;
}

int SB::VR::ViveVR::GetTrackingSpace()
{
    OpenVR::ICompositor* compositor = m_system ? OpenVR::Compositor() : nullptr;
    if (!compositor)
        return TRACKING_SEATED;
    switch (compositor->GetTrackingSpace())
    {
    case OpenVR::Universe_Seated: return TRACKING_SEATED;
    case OpenVR::Universe_Standing: return TRACKING_STANDING;
    default: return TRACKING_RAW;
    }
}

// Brings the table in line with the connection flags of the last poses. Only slots whose state
// changed are touched, so a device that stays connected keeps its object and the pointers others
// hold to it. The poses start zeroed, so nothing is added before Update has fetched some.
void SB::VR::ViveVR::UpdateDeviceTable()
{
    for (int i = 0; i < static_cast<int>(OpenVR::kMaxTrackedDevices); ++i)
    {
        TrackedDevicePtr& slot = m_devices[static_cast<size_t>(i)];
        const bool connected = m_poses[static_cast<size_t>(i)].deviceIsConnected;
        if (!connected && slot)
        {
            // Must come before the slot is reset, since the entry is found by comparing pointers
            // with it.
            std::erase(m_controllers, slot);
            Print(PRINT_INFO, "Removed OpenVR device: %s", slot->GetName().c_str());
            // Others may still hold this controller, so it is told to stop calling the runtime
            // before the table drops it.
            if (auto* controller = dynamic_cast<OpenVRController*>(slot.get()))
                controller->Detach();
            slot.reset();
        }
        else if (connected && !slot && m_system)
        {
            const std::string name = DeviceString(i, OpenVR::Prop_RenderModelName_String);
            TrackedDevicePtr device;
            switch (m_system->GetTrackedDeviceClass(static_cast<uint32_t>(i)))
            {
            case OpenVR::Class_HMD: device = std::make_shared<OpenVRHeadset>(name, i); break;
            case OpenVR::Class_Controller:
                if (OpenVRController::IsWindowsMRModel(GetTrackedDeviceModel(i)))
                    device = std::make_shared<WindowsMRController>(name, i, m_system);
                else
                    device = std::make_shared<OpenVRController>(name, i, m_system);
                break;
            case OpenVR::Class_TrackingReference: device = std::make_shared<OpenVRTrackingReference>(name, i); break;
            // Other classes, such as generic trackers, get no object. Their slot stays empty and
            // is looked at again at the next refresh.
            default: break;
            }
            if (device)
            {
                // Takes headsets and base stations too, not just controllers.
                m_controllers.push_back(device);
                slot = device;
                Print(PRINT_INFO, "Added OpenVR device: %s", name.c_str());
            }
        }
    }
}

// Settles which device belongs to which hand and passes the result on. The table is updated first,
// because the hands are then read from its slots.
void SB::VR::ViveVR::RefreshControllers(IControllerListener& listener)
{
    UpdateDeviceTable();
    if (!m_system)
        return;
    int left = m_system->GetTrackedDeviceIndexForControllerRole(OpenVR::Role_LeftHand);
    int right = m_system->GetTrackedDeviceIndexForControllerRole(OpenVR::Role_RightHand);
    // Indices the table cannot hold stand for no device.
    if (!ValidIndex(left))
        left = -1;
    if (!ValidIndex(right))
        right = -1;
    // Example: left is 3 and right is 4, and the runtime now reports left 4 and right 3. The left
    // index is set to 3 and the right stays 4, so nothing changes hands. The second branch does
    // the same when only the old left device reappears as right: with left 5 and right 3, the left
    // stays 3 and the right becomes 5.
    if (left != -1 && left == m_rightIndex)
        m_leftIndex = right; // the runtime swapped the hands: each controller keeps its own
    else if (right != -1 && right == m_leftIndex)
        m_rightIndex = left;
    else
    {
        m_leftIndex = left;
        m_rightIndex = right;
    }
    if (m_leftIndex != -1)
        m_left = AsController(m_devices[static_cast<size_t>(m_leftIndex)]);
    if (m_rightIndex != -1)
        m_right = AsController(m_devices[static_cast<size_t>(m_rightIndex)]);
    listener.SetControllers(m_controllers, m_left, m_right);
}

void SB::VR::ViveVR::PollEvents(IControllerListener& listener)
{
    if (!m_system)
        return;
    OpenVR::Event event{};
    // m_system is tested again on each pass, because listener code runs between events.
    while (m_system && m_system->PollNextEvent(&event, sizeof(event)))
    {
        HandleEvent(event, listener);
        // Cleared so that the next event cannot show button data left over from this one.
        event = OpenVR::Event{};
    }
}

// Works in a fixed order: pending refresh, index check, choice of hand, button translation,
// release filter, then dispatch. The refresh has to precede the choice of hand, which depends on
// the device table and on m_right.
void SB::VR::ViveVR::HandleEvent(const OpenVR::Event& event, IControllerListener& listener)
{
    if (m_devicesChanged)
    {
        m_devicesChanged = false;
        RefreshControllers(listener);
    }
    const int index = static_cast<int>(event.trackedDeviceIndex);
    // Checked on the unsigned value before the table is indexed.
    if (event.trackedDeviceIndex >= OpenVR::kMaxTrackedDevices)
    {
        Print(PRINT_WARNING, "ViveVR: an event of type %u names device %u, beyond the device table; it is ignored",
              event.eventType, event.trackedDeviceIndex);
        return;
    }
    const TrackedDevicePtr& device = m_devices[static_cast<size_t>(index)];
    // The test for an empty slot matters: without it, an empty slot would equal an unset m_right
    // and count as the right hand.
    const bool isRight = device && device == std::static_pointer_cast<TrackedDevice>(m_right);
    // These are copies, so both controllers stay alive during the callbacks even if a refresh
    // replaces the members.
    IControllerPtr controller = isRight ? m_right : m_left;
    IControllerPtr other = isRight ? m_left : m_right;

    const bool windowsMR = OpenVRController::IsWindowsMRModel(GetTrackedDeviceModel(index));
    const uint32_t id = event.data.controller.button;
    // The same id can mean different buttons: Axis0 is the thumb button on ordinary controllers
    // but BUTTON_OTHER on Windows MR ones.
    const int button = windowsMR ? WindowsMRController::Translate(id) : OpenVRController::Translate(id);

    if (event.eventType == OpenVR::Event_ButtonUnpress)
    {
        const bool filtered = (m_hmdType == HMD_OCULUS && button == BUTTON_GRIP) ||
                              (windowsMR && ConfigManager::GetBoolVariable("easierTouchpadControls") &&
                               button == BUTTON_THUMB);
        if (filtered)
        {
            // After a release is accepted, one that follows 0.1 s later is dropped, and one at
            // 0.25 s passes. Dropped releases do not restart the time. One timer serves both
            // hands, so a release on one can suppress a release on the other.
            if (m_debounce < kDebounce)
                return;
            m_debounce = 0.0f;
        }
    }

    switch (event.eventType)
    {
    case OpenVR::Event_TrackedDeviceActivated:
        Print(PRINT_INFO, "VREvent: Tracked device activated");
        RefreshControllers(listener);
        break;
    case OpenVR::Event_TrackedDeviceDeactivated:
        Print(PRINT_INFO, "VREvent: Tracked device deactivated");
        RefreshControllers(listener);
        break;
    case OpenVR::Event_TrackedDeviceRoleChanged:
        Print(PRINT_INFO, "VREvent: Tracked device RoleChanged");
        RefreshControllers(listener);
        break;
    case OpenVR::Event_TrackedDeviceUpdated: Print(PRINT_INFO, "VREvent: TrackedDeviceUpdated"); break;
    case OpenVR::Event_ButtonPress:
        Print(PRINT_INFO, "VREvent: ButtonPress");
        listener.OnButtonPress(controller, other, button);
        break;
    case OpenVR::Event_ButtonUnpress:
        Print(PRINT_INFO, "VREvent: ButtonUnpress");
        listener.OnButtonUnpress(controller, other, button);
        break;
    case OpenVR::Event_ButtonTouch:
        Print(PRINT_INFO, "VREvent: ButtonTouch");
        listener.OnButtonTouch(controller, other, button);
        break;
    case OpenVR::Event_ButtonUntouch:
        Print(PRINT_INFO, "VREvent: ButtonUntouch");
        listener.OnButtonUntouch(controller, other, button);
        break;
    default: break;
    }
}
