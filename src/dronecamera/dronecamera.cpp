/*
 * Steers a virtual camera that films the scene and feeds its last captured picture back onto a
 * screen in the scene. Enabling installs a fresh capture receiver; from then on Update does the
 * per-frame work in a fixed order: visibility, pending enable request, capture size, focus point,
 * held pose, camera and model, user's head, screen. The held position and focus are refreshed in
 * frames without a recording, so a recording finds the pose of the last frame before it. Narration
 * and capture states are read afresh from the managers of Core, and a missing manager counts as
 * idle.
 */
#include "dronecamera/dronecamera.h"

#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmodels.h"
#include "presentations/screenpicture.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "teleprompter/teleprompter.h"

#include <cmath>

#include <glm/glm.hpp>

namespace
{
constexpr const char* kModel = "models/DroneCamera/CameraModel.bdae";
constexpr int kScreenKind = 2;

// A zero or NaN length fails the "> 0" test and an infinite one fails isfinite, so degenerate
// input gives the zero vector instead of NaN. For example (3, 0, 4) has length 5 and gives (0.6,
// 0, 0.8).
glm::vec3 Normalised(const glm::vec3& v)
{
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}

// The rotation of a drone at position looking at focus, with the columns r', f, u' (r' =
// cross(f, z), u' = cross(f, r')), used to carry the teleprompter along.
glm::mat3 CarryRotation(const glm::vec3& position, const glm::vec3& focus)
{
    // For a view along +y this gives r' = (1, 0, 0) and u' = (0, 0, -1), so u' points down, unlike
    // the u in Update. The sign cancels because SetDronePosition goes into and out of the frame
    // with the same convention; do not mix the two frames.
    const glm::vec3 f = Normalised(focus - position);
    const glm::vec3 r = Normalised(glm::cross(f, glm::vec3(0.0f, 0.0f, 1.0f)));
    const glm::vec3 u = Normalised(glm::cross(f, r));
    return glm::mat3(r, f, u);
}
} // namespace

DroneCamera::DroneCamera(Core* core) : m_core(core)
{
    m_dronePosition = ConfigManager::GetVec3Variable("lastDronePosition");
    m_model.reset(LoadPresentationModel(core, kModel, false));
    if (SB::GLFunctionsLoaded())
        m_screenFrameBuffer = std::make_unique<SB::FBO>();
    // The drone's screen: the first image of kind 2, without a picture until the first capture.
    if (ImageRender* images = core ? core->GetImageRender() : nullptr)
    {
        m_screen = std::make_shared<ImageObject>();
        m_screen->SetKind(kScreenKind);
        if (SB::GLFunctionsLoaded())
            m_screen->SetTexture(SB::Texture::Create(), glm::vec2(0.0f));
        m_screen->SetIsInteractive(false);
        images->AddImage(m_screen);
    }
}

DroneCamera::~DroneCamera()
{
    // Set before SaveConfig, so that the save includes the position. ConfigManager must therefore
    // still be usable when the drone is destroyed.
    ConfigManager::SetVec3Variable("lastDronePosition", m_dronePosition);
    ConfigManager::SaveConfig();
}

bool DroneCamera::Capturing() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

int DroneCamera::NarrationState() const
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return player ? player->GetState() : NarrationPlayer::STATE_IDLE;
}

// Does not test Capturing itself: both callers, SetDroneEnabled and Update, do so first. The
// receiver is shared with the capture manager, and each enabling replaces the previous one.
void DroneCamera::Enable()
{
    m_captureReceiver = std::make_shared<DroneCaptureReceiver>(
        glm::ivec2(m_captureSize.m_framebufferWidth, m_captureSize.m_framebufferHeight));
    if (CaptureManager* captures = m_core ? m_core->GetCaptureManager() : nullptr)
        captures->SetReciever(m_captureReceiver);
    m_enabled = true;
}

// The capture test guards only switching on; an enabled drone can be switched off during a
// capture. The model and screen disappear at the next Update, which sets their visibility before
// it looks at m_enabled.
void DroneCamera::SetDroneEnabled(bool on)
{
    if (m_enabled)
    {
        if (on)
            return;
        m_enabled = false;
        if (CaptureManager* captures = m_core ? m_core->GetCaptureManager() : nullptr)
            captures->SetReciever(nullptr);
        return;
    }
    if (!on || Capturing())
        return;
    Enable();
}

// Writes origin only when it returns true; callers rely on the result to keep their old focus
// point otherwise.
bool DroneCamera::ProjectOrigin(glm::vec3& origin) const
{
    const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return false;
    origin = transformation->VoxelToWorld(glm::vec3(0.0f));
    return true;
}

// Sets the focus at once, also for a disabled drone, whose Update returns before it would
// recompute the point.
void DroneCamera::SetFocusMode(int mode)
{
    m_focusMode = mode;
    if (mode == 1)
    {
        glm::vec3 origin;
        if (ProjectOrigin(origin))
            m_focusPoint = origin;
        return;
    }
    if (const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr)
        m_focusPoint = world->GetWorldEyePosition();
}

void DroneCamera::SetDronePosition(const glm::vec3& position)
{
    Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    if (teleprompter)
    {
        const glm::mat3 before = CarryRotation(m_dronePosition, m_focusPoint);
        const glm::mat3 after = CarryRotation(position, m_focusPoint);
        // Expresses the panel's offset in the old view frame and rebuilds it in the new one. With
        // the focus at (0, 10, 0), a drone at the origin and a panel at (0, 1, 0), local is (0, 1,
        // 0), one unit ahead. Moving the drone to (10, 10, 0) turns its view to (-1, 0, 0), so the
        // panel goes to (9, 10, 0).
        const glm::vec3 d = teleprompter->GetPosition() - m_dronePosition;
        const glm::vec3 local = glm::inverse(before) * d;
        const glm::vec3 moved = position + Normalised(after * local) * glm::length(d);
        // A drone looking straight up or down has no rotation to carry the panel with.
        if (std::isfinite(moved.x) && std::isfinite(moved.y) && std::isfinite(moved.z))
            teleprompter->SetPosition(moved);
    }
    m_dronePosition = position;
}

// The translation column of head transform 0, or the world origin without a shared state.
glm::vec3 DroneCamera::SharedHeadPosition() const
{
    const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
    return shared ? glm::vec3(shared->GetHeadTransform(0)[3]) : glm::vec3(0.0f);
}

void DroneCamera::Update(float)
{
    const bool capturing = Capturing();
    // Stands before the early returns so that a disabled drone gets hidden too. m_tooClose still
    // holds the previous frame's result here, so the model reacts to the user's distance one
    // Update late.
    if (m_model)
        m_model->m_visible = m_enabled && !m_tooClose;
    if (m_screen)
        m_screen->SetVisible(m_enabled && !capturing);
    // Cleared every frame, so the drawing pass does not go on drawing the avatar head after the
    // drone is disabled.
    m_shouldDrawAvatarMesh = false;

    // The request is used up whether or not it could be met, and the frame ends here, so the first
    // full drone frame is the next Update.
    if (m_shouldEnable)
    {
        if (!m_enabled && !capturing)
            Enable();
        m_shouldEnable = false;
        return;
    }
    if (!m_enabled)
        return;

    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (project && project->GetOctree())
        project->GetOctree()->SetEyePosition(m_dronePosition);

    if (m_captureSizeDirty)
    {
        // One zero dimension replaces both: 1920 x 0 becomes 870 x 546, not 1920 x 546.
        if (m_captureSize.m_framebufferWidth == 0 || m_captureSize.m_framebufferHeight == 0)
        {
            m_captureSize.m_framebufferWidth = m_captureSize.m_windowWidth = kDefaultCaptureWidth;
            m_captureSize.m_framebufferHeight = m_captureSize.m_windowHeight = kDefaultCaptureHeight;
        }
        if (m_captureReceiver)
            m_captureReceiver->SetSize(glm::ivec2(m_captureSize.m_framebufferWidth, m_captureSize.m_framebufferHeight));
        m_captureSizeDirty = false;
    }

    const int narration = NarrationState();
    const bool playing = narration == NarrationPlayer::STATE_PLAYING;
    const bool recording = narration == NarrationPlayer::STATE_RECORDING;
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 userHead = world ? world->GetWorldHeadPosition() : glm::vec3(0.0f);

    // Recomputed each enabled frame, so a point given to SetFocusPoint lasts only in mode 1 while
    // no project origin is available.
    if (m_focusMode == 1)
    {
        glm::vec3 origin;
        if (ProjectOrigin(origin))
            m_focusPoint = origin;
    }
    else
        m_focusPoint = playing ? SharedHeadPosition() : userHead;

    // Undoes moves made during a recording: a drone held at (1, 2, 2) and set to (5, 2, 2) is back
    // at (1, 2, 2) after the next Update. m_focusPoint itself goes on following its source; only
    // m_heldFocusPoint stays.
    if (recording)
        m_dronePosition = m_heldDronePosition;
    else
    {
        m_heldFocusPoint = m_focusPoint;
        m_heldDronePosition = m_dronePosition;
    }

    // Looking along +y gives r = (-1, 0, 0) and u = (0, 0, 1). The z of r is zero by construction,
    // which keeps the model free of roll.
    const glm::vec3 f = Normalised(m_focusPoint - m_dronePosition);
    const glm::vec3 r = Normalised(glm::vec3(-f.y, f.x, 0.0f));
    const glm::vec3 u = Normalised(glm::cross(f, r));
    const glm::mat4 model(glm::vec4(r, 0.0f), glm::vec4(u, 0.0f), glm::vec4(f, 0.0f), glm::vec4(m_dronePosition, 1.0f));

    if (SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr)
    {
        // In a capture without a recording the held values were refreshed just above, so the
        // camera gets the same pose as in the other branch; the difference is that the model's
        // matrix is left alone. During playback the live pose is used, even while capturing.
        if (!playing && (capturing || recording))
        {
            camera->SetPosition(m_heldDronePosition);
            camera->SetDirection(Normalised(m_heldFocusPoint - m_heldDronePosition));
        }
        else
        {
            camera->SetPosition(m_dronePosition);
            camera->SetDirection(f);
            if (m_model)
            {
                m_model->MarkDirty();
                if (m_model->m_localMatrices.empty())
                    m_model->m_localMatrices.emplace_back(1.0f);
                m_model->m_localMatrices[0] = model;
            }
        }
    }

    const glm::vec3 head = playing ? SharedHeadPosition() : userHead;
    const float distance = glm::distance(head, m_dronePosition);
    // Negated so that a NaN distance counts as too close; exactly kTooClose does not.
    m_tooClose = !(distance >= kTooClose);

    DrawUserHead(playing, recording, head);

    if (m_screen)
        m_screen->SetVisible(!m_tooClose);
    ShowLastPicture();
    if (m_screen)
    {
        // Read after ShowLastPicture, which sets the picture's size and scale. With the drone at
        // (0, 0, 1), a view along +y and offset.z = 0.25, the screen goes to (0, -0.075, 0.76),
        // just behind the model.
        const glm::vec3 offset = m_screen->GetAspectOffset();
        const glm::vec3 position = m_dronePosition + u * (0.01f - offset.z) - f * 0.075f;
        if (!recording)
        {
            m_screen->SetPosition(position);
            // The columns are r, f, u, not the model's r, u, f: the image's y axis runs along the
            // view and its z axis up. The translation stays zero because SetPosition carries it.
            m_screen->SetTransformation(
                glm::mat4(glm::vec4(r, 0.0f), glm::vec4(f, 0.0f), glm::vec4(u, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
        }
    }
}

void DroneCamera::DrawUserHead(bool playing, bool recording, const glm::vec3& head)
{
    const bool capturing = Capturing();
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int clientState = client ? client->GetState() : 0;
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    glm::ivec3 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f));
    if (clientState == MultiplayerClient::STATE_CONNECTED || (playing && capturing) || recording)
    {
        // Alpha is dropped: 0xFF336699 gives (51, 102, 153). The cast to unsigned keeps the sign
        // of the stored int out of the shifts.
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
        colour = glm::ivec3(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF));
    }

    // The mouth stays shut in playback that is not being captured. Otherwise an amplitude of 4096
    // gives 0.5, taken from the user's own slot in a multiplayer session and from slot 0 outside
    // one.
    float mouth = 0.0f;
    if (!playing || capturing)
    {
        const AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr;
        int slot = 0;
        if (client && (clientState == MultiplayerClient::STATE_CONNECTED || clientState == MultiplayerClient::STATE_PAUSED))
            slot = client->GetUserId();
        mouth = audio ? float(audio->GetUserAmplitude(slot)) * (1.0f / 8192.0f) : 0.0f;
    }
    m_avatarEmotion = ConfigManager::GetIntVariable("avatarEmotion");

    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    glm::mat4 matrix = world ? world->GetWorldEyeMatrix() : glm::mat4(1.0f);
    // Keeps the eye matrix's rotation but puts it at the head position chosen by Update; a
    // captured playback then replaces the whole matrix, rotation included.
    matrix[3] = glm::vec4(head, matrix[3].w);
    if (playing && capturing)
        if (const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr)
            matrix = shared->GetHeadTransform(0);
    m_avatarHeadMatrix = matrix;

    const AvatarManager* avatars = m_core ? m_core->GetAvatarManager() : nullptr;
    // The avatar is only announced here, through the flag, matrix and mouth value for the drawing
    // pass; returning keeps the built-in head from being drawn as well.
    if (avatars && avatars->HasUserAvatar(-1))
    {
        m_shouldDrawAvatarMesh = true;
        m_avatarMouthOpen = mouth;
        return;
    }
    if (GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
        geometry->DrawUserHead(colour, matrix, mouth, true, m_avatarEmotion);
}

// Each early return before SetTexture leaves the screen with the picture it had.
void DroneCamera::ShowLastPicture()
{
    const CaptureManager* captures = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!captures || !m_screen)
        return;
    const Raster raster = captures->GetLastRaster();
    if (!raster.Valid())
        return;
    const ScreenPicture picture = ScreenPicture::FromRaster(raster);
    if (!picture.Valid() || !m_screenFrameBuffer || !SB::GLFunctionsLoaded())
        return;
    int width = 0, height = 0;
    m_screenFrameBuffer->GetSize(width, height);
    // A size of 0 x 0 marks a frame buffer that has not been initialised yet; later pictures only
    // resize it.
    if (width == 0 && height == 0)
        m_screenFrameBuffer->Init(picture.width, picture.height, false, true, false, true);
    else
        m_screenFrameBuffer->Resize(picture.width, picture.height);
    const std::shared_ptr<SB::Texture> texture = m_screenFrameBuffer->GetColorTexture();
    if (!texture)
        return;
    // Bound around the upload because Upload takes a format but no texture. Four channels keep
    // their alpha; other pictures are stored as sRGB without it.
    texture->Bind(0);
    picture.Upload(picture.channels == 4 ? GL_SRGB8_ALPHA8 : GL_SRGB8);
    texture->Unbind();
    m_screen->SetTexture(texture, glm::vec2(float(picture.width), float(picture.height)));
    m_screen->SetScale(ConfigManager::GetFloatVariable("mirrorSize"));
}
