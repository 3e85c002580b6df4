/*
 * Stands in for a headset on the desktop by rendering one eye into an off-screen target and
 * copying it to the window. Init only records sizes and the setting; the GL target comes later,
 * and m_created guards the calls that need it. m_msaa holds the mode the target is in, which
 * resizing relies on, and UpdateMSAA brings it into line with the setting.
 */
#include "sbframework/sbvr/nullvr.h"

#include <algorithm>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"

namespace
{
// The vertical half-angle tangent of the desktop eye (about 40 degrees).
constexpr float kTanVertical = 0.83849674f;
} // namespace

SB::VR::NullVR::NullVR() : m_fbo(std::make_unique<FBO>())
{
    Print(PRINT_INFO, "Creating NullVR");
    // Set before the target's storage is made in CreateEyeTargets.
    m_fbo->SetSRGB(true);
}

SB::VR::NullVR::~NullVR()
{
    Print(PRINT_INFO, "Exiting NullVR");
    m_controllers.clear();
}

bool SB::VR::NullVR::Init(int width, int height)
{
    // The one given size serves as both window and frame buffer size until SetScreenBufferSizes
    // supplies the real ones.
    m_screenSizes = ScreenBufferSizes{width, height, width, height};
    m_controllersSent = false;
    m_msaa = ConfigManager::GetBoolVariable("MSAA");
    return true;
}

void SB::VR::NullVR::CreateEyeTargets()
{
    // A target of no pixels cannot be complete; it is made one pixel wide until the window's
    // size arrives.
    const int width = std::max(1, m_screenSizes.m_framebufferWidth);
    const int height = std::max(1, m_screenSizes.m_framebufferHeight);
    m_msaa = ConfigManager::GetBoolVariable("MSAA");
    if (m_msaa)
        m_fbo->InitMultisample(width, height, true, true, true, true);
    else
        m_fbo->Init(width, height, true, true, true, true);
    m_created = true;
}

void SB::VR::NullVR::GetEyeDescription(int, EyeDescription& out)
{
    out.m_width = m_screenSizes.m_framebufferWidth;
    out.m_height = m_screenSizes.m_framebufferHeight;
    out.m_orientation = glm::mat4(1.0f);
    out.m_position = glm::vec3(0.0f);
    out.m_tanUp = kTanVertical;
    out.m_tanDown = kTanVertical;
    // A window of no height would divide by zero, so it counts as square. At 1920 x 1080 the
    // aspect is 1.778 and the horizontal tangents are about 1.491.
    const float aspect = out.m_height > 0 ? float(out.m_width) / float(out.m_height) : 1.0f;
    out.m_tanLeft = aspect * kTanVertical;
    out.m_tanRight = aspect * kTanVertical;
    // Does nothing before the target exists; in a first frame GetEyeDepthTexture creates it, and
    // the later BindEyeTarget call binds it.
    BindEyeTarget();
}

void SB::VR::NullVR::FinishEye(int)
{
    if (!m_created)
        return;
    int width = 0, height = 0;
    m_fbo->GetSize(width, height);
    // The eye's image is read from its own target whatever the scene pass left bound.
    m_fbo->BindRead();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Source and destination rectangles are equal, as GL requires when a blit resolves a
    // multisampled source.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SB::VR::NullVR::FinishEyeMultisampled(int eye, int)
{
    // The same copy resolves the samples; the destination keeps the eye's size.
    FinishEye(eye);
}

unsigned int SB::VR::NullVR::GetEyeDepthTexture(int)
{
    if (!m_created)
        CreateEyeTargets();
    const auto depth = m_fbo->GetDepthTexture();
    // 0 is GL's name for no texture.
    return depth ? depth->m_id : 0u;
}

void SB::VR::NullVR::SetScreenBufferSizes(const ScreenBufferSizes& sizes)
{
    m_screenSizes = sizes;
    if (!m_created)
        return;
    // Clamped as in CreateEyeTargets, so a minimised window still leaves a usable target of one
    // pixel.
    const int width = std::max(1, sizes.m_framebufferWidth);
    const int height = std::max(1, sizes.m_framebufferHeight);
    if (m_msaa)
        m_fbo->ResizeMultisample(width, height);
    else
        m_fbo->Resize(width, height);
}

void SB::VR::NullVR::UpdateMSAA()
{
    const bool msaa = ConfigManager::GetBoolVariable("MSAA");
    if (msaa == m_msaa)
        return;
    // Recorded even without a target, which then has nothing to convert.
    m_msaa = msaa;
    if (m_created)
        m_fbo->SetMultisample(msaa);
}

bool SB::VR::NullVR::UsesMSAA()
{
    return ConfigManager::GetBoolVariable("MSAA");
}

void SB::VR::NullVR::BindEyeTarget()
{
    if (m_created)
        m_fbo->Bind();
}

void SB::VR::NullVR::PollEvents(IControllerListener& listener)
{
    if (m_controllersSent)
        return;
    listener.SetControllers(m_controllers, nullptr, nullptr);
    // Init clears this flag, so the listener is told again after a restart of the device.
    m_controllersSent = true;
}
