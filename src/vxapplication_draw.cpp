// Frame drawing of the application: DrawAll renders one frame to the window through the active
// VR device (one eye on the desktop, two in a headset), NonGUIDraw is the one scene pass that
// every eye and every off-screen picture uses, and the camera set-up members beside them.
//
// Managers whose drawing has not been built yet (the tools, the podium, the menus' 3-D parts, the
// presentation room) are reached only through what they offer today; a missing manager is
// skipped.
#include "vxapplication.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshset.h"
#include "dronecamera/dronecamera.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "monitorlaser/monitorlaser.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "postprocessing/postprocesschain.h"
#include "presentations/presentationmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "presentations/podium.h"
#include "presentations/roommanager.h"
#include "teleprompter/teleprompter.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbglutils.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "screensaver/screensaver.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"
#include "wristwatch/wristwatch.h"

namespace
{
// Pixels per radian of a picture: its height times 3/pi (a 60-degree view spans its height).
constexpr float kPixelsPerRadianPerPixel = 0.9549297f;
// Samples of the multisampled eye targets.
constexpr int kEyeSamples = 16;
// The default desktop viewpoint: looking along +y from 1.5 behind and 1.5 above the origin.
const glm::vec3 kDefaultDirection(0.0f, 1.0f, 0.0f);
const glm::vec3 kDefaultPosition(0.0f, -1.5f, 1.5f);

vxApplication::DrawTrace& Trace()
{
    static vxApplication::DrawTrace trace;
    return trace;
}

void Record(const char* step)
{
    if (Trace())
        Trace()(step);
}

bool HeadsetActive(VRSelector* selector)
{
    return selector && selector->ShouldUseVirtualDisplay();
}
} // namespace

void vxApplication::SetDrawTrace(DrawTrace trace)
{
    Trace() = std::move(trace);
}

void vxApplication::DrawAll()
{
    if (!SB::GLFunctionsLoaded() || !m_core)
        return;
    Core* core = m_core.get();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_screenViewportSizes.m_framebufferWidth, m_screenViewportSizes.m_framebufferHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    PreDrawGUI();
    // An installed off-screen capture receiver gets its picture before the frame is drawn.
    if (CaptureManager* captures = core->GetCaptureManager())
        captures->DoOffScreenRender(this);
    Record("CaptureManager::DoOffScreenRender");
    if (HUD* hud = core->GetHUD())
        hud->Draw();
    Record("HUD::Draw");

    if (m_isIconified && !HeadsetActive(m_vrSelector))
    {
        Record("iconified");
        DiscardFrameGeometry();
        return;
    }

    SB::Camera* camera = core->GetCamera();
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (m_vrSelector)
    {
        m_vrSelector->GetVR()->SetScreenBufferSizes(m_screenViewportSizes);
        for (int eye = 0; eye < m_vrSelector->GetVR()->GetEyeCount(); ++eye)
        {
            SB::VR::EyeDescription description;
            description.m_orientation = glm::mat4(1.0f);
            description.m_position = glm::vec3(0.0f);
            m_vrSelector->GetVR()->GetEyeDescription(eye, description);

            const int width = description.m_width, height = description.m_height;
            SetVRViewportSize(SB::ScreenBufferSizes{width, height, width, height});
            SetFOV(description.m_tanLeft, description.m_tanRight, description.m_tanUp, description.m_tanDown);
            const bool msaa = ConfigManager::GetBoolVariable("MSAA");
            m_vrSelector->GetVR()->UpdateMSAA();

            // On the desktop the eye turns with the camera's pitch only; its heading is the
            // world rotation's.
            if (!HeadsetActive(m_vrSelector) && camera)
            {
                const glm::vec3 d = camera->GetDirection();
                const float h = std::sqrt(d.x * d.x + d.y * d.y);
                const glm::mat4 m(glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(-d.z, 0.0f, h, 0.0f),
                                  glm::vec4(-h, -0.0f, -d.z, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
                description.m_orientation =
                    glm::rotate(glm::mat4(1.0f), 1.570796f, glm::vec3(0.0f, 0.0f, 1.0f)) * m;
            }
            if (world)
            {
                world->SetEyeMatrix(description.m_orientation);
                world->SetEyePosition(description.m_position);
            }

            const unsigned int depth = m_vrSelector->GetVR()->GetEyeDepthTexture(eye);
            m_vrSelector->GetVR()->BindEyeTarget();
            NonGUIDraw(int(depth), m_vrSelector->GetVR()->UsesMSAA(), true, false, false, 60.0f);
            if (msaa)
                m_vrSelector->GetVR()->FinishEyeMultisampled(eye, kEyeSamples);
            else
                m_vrSelector->GetVR()->FinishEye(eye);

            if (MonitorLaser* laser = core->GetMonitorLaser(); laser && camera)
            {
                if (eye % 2 == 0)
                    laser->SetLeftEyeProjection(camera->GetProjectionMatrix());
                else
                    laser->SetRightEyeProjection(camera->GetProjectionMatrix());
            }
        }

        // The head pose goes to the other users (and into a recording): the eye's orientation
        // in the world, at the head's world position.
        if (MultiplayerClient* client = core->GetMultiplayerClient(); client && world)
            client->UpdateHeadTransform(glm::translate(glm::mat4(1.0f), world->GetWorldHeadPosition()) *
                                        world->GetWorldEyeMatrix());
        SB::ScreenBufferSizes sizes = m_screenViewportSizes;
        const DroneCamera* drone = core->GetDroneCamera();
        const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        if (drone && drone->GetIsDroneEnabled() && !(keyFrames && keyFrames->GetIsCapturing()))
            sizes = SB::ScreenBufferSizes{};
        m_vrSelector->GetVR()->SubmitFrame(sizes);
    }
    // An on-screen capture receiver gets the finished screen.
    if (CaptureManager* captures = core->GetCaptureManager())
        captures->OnScreenRenderDone(this);
    Record("CaptureManager::OnScreenRenderDone");

    DiscardFrameGeometry();
    Record("GeometryRenderer::Clear");

    if (!m_isIconified)
    {
        DrawMonitorOnly();
        // The VR prompt over the desktop image.
        if (m_vrSelector)
            m_vrSelector->Draw();
    }
    DrawDebugGUI();
    // The next draw binds its program again.
    SB::g_currentProgram = 0xFFFFFFFFu;
}

void vxApplication::DiscardFrameGeometry()
{
    Core* core = m_core.get();
    if (!core)
        return;
    if (GeometryRenderer* geometry = core->GetGeometryRenderer())
        geometry->Clear(false);
    // The brush geometry of this frame goes with it.
    if (DrawingManager* drawing = core->GetDrawingManager())
        drawing->ResetFrame();
    // The seat under the teleport target is highlighted again by the next frame's aim.
    if (RoomManager* room = core->GetRoom())
        room->SetHighlightedChair(false, glm::mat4(1.0f));
    // The tools add their data slices (the cut plane tool's patch, the tracing preview) anew
    // each frame: the next one starts without this frame's.
    if (BaseProject* bound = core->GetProject())
    {
        if (VoxelProject* voxels = BaseProject::ToVoxelProject(bound))
            voxels->ResetDataSliceRenderer();
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->ResetDataSliceRenderer();
    }
}

void vxApplication::NonGUIDraw(int depthTexture, bool multisample, bool spare, bool offScreen,
                               bool capturePass, float fieldOfView)
{
    (void)spare;
    Record("NonGUIDraw");
    Core* core = m_core.get();
    if (!core || !SB::GLFunctionsLoaded())
        return;
    SB::Camera* camera = core->GetCamera();
    if (multisample)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);

    // The frame's conditions.
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const int narrationState = narration ? narration->GetState() : 0;
    const bool narrationPlaying = narrationState == 2;
    const CaptureManager* captures = core->GetCaptureManager();
    const bool thumbnail = captures && captures->GetIsThumbnailCapture();
    const bool headset = HeadsetActive(m_vrSelector);
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const int clientState = client ? client->GetState() : 0;
    const ScreenSaver* screenSaver = core->GetScreenSaver();
    const bool screenSaverOn = screenSaver && screenSaver->GetIsScreenSaverOn();
    BaseProject* bound = core->GetProject();
    VoxelProject* attached = core->GetAttachedProject();
    // The automatic counter's climbers run: the desktop camera stands back to watch them.
    const bool climbing = !headset && core->GetCurrentProject() && !core->GetCurrentProject()->AreClimbersDone();
    const PresentationManager* presentations = core->GetPresentationManager();
    const bool presentationPlaying = presentations && presentations->GetState() == 1;
    glm::mat4 savedTransform(1.0f);
    glm::vec3 savedDirection(0.0f);

    // The room's screen during a capture: the slide again in the capture's own pass, else the
    // captured picture with the capture's progress (also on the heads-up display).
    if (RoomManager* room = core->GetRoom())
    {
        if (capturePass)
            room->DisplaySlideRaster();
        else if (capturing)
        {
            float progress = 0.0f;
            if (presentationPlaying)
            {
                const int32_t duration = presentations->GetCurrentPlayingPresentationDuration();
                const double elapsed =
                    (narration ? narration->GetElapsedSeconds() : 0.0) + presentations->GetElapsedSeconds();
                progress = duration > 0 ? float(elapsed / double(duration)) : 0.0f;
            }
            else if (narrationPlaying)
                progress = narration->GetPlaybackPercentage();
            else if (keyFrames && keyFrames->GetEndTime() > 0)
                progress = float(keyFrames->GetTime()) / float(keyFrames->GetEndTime());
            if (captures)
                room->DisplayOffscreenCapture(captures->GetLastRaster(), progress);
            if (HUD* hud = core->GetHUD())
                hud->SetProgress(progress);
        }
    }

    // GL state of the pass.
    glViewport(0, 0, m_vrViewportSizes.m_framebufferWidth, m_vrViewportSizes.m_framebufferHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    const bool stereo = mode == "Stereo for PC" || mode == "Stereo for Phone";

    // The camera.
    if (camera)
    {
        if (headset && !capturePass && !offScreen && !screenSaverOn)
        {
            if (capturing && (ConfigManager::GetBoolVariable("useHighDataQuality") || stereo))
            {
                camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
                camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
                camera->SetPosition(glm::vec3(0.0f, 1.5f, 2.0f));
            }
            if (m_cameraController)
                m_cameraController->SyncCameraToEye();
        }
        else if (climbing)
        {
            camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
            camera->SetPosition(glm::vec3(0.0f, 1.5f, 2.0f));
        }
        else
        {
            if (thumbnail && bound && bound->ToVoxelProject() && bound->GetTransformation())
            {
                // Frames the project from the side of its smallest extent (x first).
                ITransformation* placement = bound->GetTransformation();
                savedTransform = placement->GetTransform();
                savedDirection = camera->GetDirection();
                const glm::vec3 s = bound->ToVoxelProject()->GetStackSize();
                float m = s.z >= s.y ? s.y : s.z;
                m = std::min(m, s.x);
                glm::vec3 position(0.0f, 0.0f, 1.2f);
                if (m == s.x)
                    position.x = -1.0f;
                else if (m == s.y)
                    position.y = -1.0f;
                else if (m == s.z)
                    position = glm::vec3(0.0f, -0.001f, 2.2f);
                bound->ResetPositionInRoom();
                camera->SetPosition(position);
                camera->LookAt(glm::vec3(0.0f, 0.0f, 1.2f));
            }
            if (!offScreen || (capturePass && (!narrationPlaying || stereo)) || thumbnail)
                camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            // A narration's video is filmed through the narrator's eyes (smoothed), or from where
            // the narrator watched in the third person.
            if (offScreen && capturePass && narrationPlaying && capturing && !stereo && !thumbnail)
                PlaceNarrationCamera(*camera);
            if (!(narrationPlaying && capturing))
            {
                m_narrationCameraPosition = glm::vec3(0.0f);
                m_narrationCameraRotation = glm::mat4(1.0f);
            }
            const int height = m_vrViewportSizes.m_framebufferHeight;
            const float aspect =
                height > 0 ? float(m_vrViewportSizes.m_framebufferWidth) / float(height) : 1.0f;
            camera->SetPerspective(fieldOfView, aspect);
            camera->SetPixelsPerRadian(float(height) * kPixelsPerRadianPerPixel);
        }
        camera->UpdateProjectionMatrix();
    }

    // Sky: the setting's sky box; in a session and while a narration plays or pauses, the shared
    // world state's, whose bit 3 says whether the room keeps its floor and screen (the room
    // follows that, and the shared room visibility, once it is built).
    int sky = ConfigManager::GetIntVariable("skyboxID");
    const StateSync::WorldState* shared = core->GetWorldState();
    RoomManager* room = core->GetRoom();
    if (shared && (clientState == MultiplayerClient::STATE_CONNECTED || narrationPlaying || narrationState == 3))
    {
        if (room)
            room->SetRoomVisibleState(shared->GetBlockValue<bool>(StateSync::StateBlock::kIsRoomOn));
        sky = shared->GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID);
        const bool keep = sky / 8 != 0;
        if (keep)
            sky ^= 8;
        if (room && room->GetKeepTVandFloor() != keep)
            room->KeepFloorAndTV(keep);
    }
    if (clientState != 3 && sky != m_lastSkyboxID)
    {
        // Without a sky the windows would show black: the plain walls stand instead.
        if (room)
            room->HideWindows(sky < 0);
        if (SB::EventManager* events = core->GetEventManager())
        {
            // The menu pages listen on channel 1 of the core's event manager.
            SB::BasicEvents::GUIAction refresh;
            refresh.name = "button_octreeTab";
            refresh.argument = "refresh";
            events->SendEvent(refresh, MenuStateMachine::kStateChannel);
        }
    }
    m_lastSkyboxID = sky;
    if (!thumbnail && m_renderQueue && camera)
        m_renderQueue->DrawSkybox(*camera, sky);

    // The room (when this frame shows it), its tables in a table mode, and the seats.
    if (m_roomAvailable && !thumbnail && m_renderQueue && camera && room)
    {
        m_renderQueue->Clear();
        // A capture's live view and the counter's climbing view show the room even where the
        // user switched it off (the capture's own pictures follow the user's choice).
        const bool override = (capturing || climbing) && !capturePass;
        const bool wasVisible = room->GetRoomVisibilityState();
        if (override && !wasVisible)
            room->SetRoomVisibleState(true);
        SB::SceneNode* node = room->GetNode();
        if (override && !wasVisible)
            room->SetRoomVisibleState(false);
        if (node)
            m_renderQueue->AddNode(*node);
        if (room->GetTableMode() != 0)
            for (SB::SceneNode* table : {room->GetTable(), room->GetRoundTable()})
                if (table && table->m_visible)
                    m_renderQueue->AddNode(*table);
        m_renderQueue->Draw(*camera);
        if (room->GetTableMode() != 0)
            room->RenderNodes(*m_renderQueue);
    }

    // The podium: its desk and buttons for a headset's user while it is shown and no capture
    // runs (the capture's pictures and its live view show no desk), the play button while a
    // narration is paused, the microphone in a session.
    if (Podium* podium = core->GetPodium(); podium && m_renderQueue && camera)
    {
        if (ConfigManager::GetBoolVariable("usePodium") && HeadsetActive(m_vrSelector) && !capturing &&
            podium->GetIsShown())
        {
            podium->Draw(*m_renderQueue);
            Record("Podium::Draw");
        }
        const std::pair<SB::SceneNode*, bool> nodes[] = {
            {podium->GetPlayButton(), narrationState == NarrationPlayer::STATE_PAUSED},
            {podium->GetMicrophone(), clientState == MultiplayerClient::STATE_CONNECTED}};
        for (const auto& [model, wanted] : nodes)
            if (wanted && model && model->m_visible)
            {
                m_renderQueue->AddNode(*model);
                m_renderQueue->Draw(*camera);
            }
    }

    // The drone where it flies (not in a narration's own pictures).
    if (const DroneCamera* drone = core->GetDroneCamera();
        drone && drone->GetIsDroneEnabled() && !(capturePass && capturing && narrationPlaying) && m_renderQueue &&
        camera)
        if (SB::SceneNode* model = drone->GetNode(); model && model->m_visible)
        {
            m_renderQueue->Clear();
            m_renderQueue->AddNode(*model);
            m_renderQueue->Draw(*camera);
        }

    // Meshes: the bound project's, then the attached one's.
    if (camera)
        for (BaseProject* project : {bound, static_cast<BaseProject*>(attached)})
            if (VoxelProject* voxels = project ? project->ToVoxelProject() : nullptr)
                if (const std::shared_ptr<MeshSet> meshes = voxels->GetMeshSetPtr())
                    meshes->NonGUIDraw(*camera);

    // The tools where tools are drawn (the live view, screenshots that ask for tools, the
    // drone's and a narration's capture): the hands' tools and the other users', then the watch
    // on the left hand while a controller holds it and the tablet, both left out of a narration
    // being captured.
    const DroneCamera* droneCamera = core->GetDroneCamera();
    const bool droneOn = droneCamera && droneCamera->GetIsDroneEnabled();
    const bool narrationCapture = capturePass && capturing && narrationPlaying;
    if ((!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")) &&
        (!capturePass || droneOn || narrationCapture))
    {
        if (m_toolchain && camera)
        {
            m_toolchain->Draw(camera);
            Record("Toolchain::Draw");
        }
        if (!(capturing && narrationPlaying))
        {
            if (Wristwatch* watch = core->GetWristwatch(); watch && m_toolchain && m_toolchain->GetSharedTool())
            {
                watch->Draw();
                Record("Wristwatch::Draw");
            }
            // The VR tablet (only while it is shown).
            if (Tablet* tablet = core->GetTablet())
                tablet->Draw();
        }
    }

    // The user's own avatar model in the drone's pictures (without a model the drone queued
    // the built-in head into the geometry renderer).
    if (capturePass && droneOn && droneCamera->GetShouldDrawAvatarMesh() && camera)
        if (AvatarManager* avatars = core->GetAvatarManager())
        {
            const glm::mat4& head = droneCamera->GetAvatarHeadMatrix();
            avatars->Draw(camera, -1, head, droneCamera->GetAvatarMouthOpen(),
                          Avatar::Emotion(droneCamera->GetAvatarEmotion()));
            // A raised hand is no part of the model: it is marked as over the other users'.
            if (droneCamera->GetAvatarEmotion() == Avatar::RaisedHand)
                if (GeometryRenderer* geometry = core->GetGeometryRenderer())
                {
                    const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
                    geometry->DrawRaisedHand(
                        glm::ivec3(int((argb >> 16) & 0xFFu), int((argb >> 8) & 0xFFu), int(argb & 0xFFu)),
                        head);
                }
        }

    // Users, then the batched geometry (everything queued into the geometry renderer this
    // frame) and the brush strokes of every user.
    if (DrawUsers(camera, capturing, narrationState, thumbnail, clientState))
    {
        if (GeometryRenderer* geometry = core->GetGeometryRenderer(); geometry && camera)
            geometry->Draw(*camera);
        Record("GeometryRenderer::Draw");
        if (DrawingManager* drawing = core->GetDrawingManager(); drawing && camera)
            drawing->NonGUIDraw(*camera);
    }

    if (!capturePass && !offScreen)
        DrawPostProcessing(false);

    // The first frames of a recording (its preview picture) show no interfaces.
    if (!thumbnail && (!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")) &&
        !(narration && narration->InterfacesShouldHide()))
    {
        DrawGUI(!capturePass, true);
        // While a menu is open on the virtual display its screens stand in the depth buffer at
        // the near plane, so that nothing drawn after them (the volumes) covers them.
        MenuStateMachine* menus = core->GetMenuStateMachine();
        VirtualDisplay* display = menus ? menus->GetVirtualDisplay() : nullptr;
        const MenuState* top = menus ? menus->GetCurrentState() : nullptr;
        if (display && top && top->IsMenuOpen() && !capturePass && camera)
        {
            glDepthRange(0.0, 0.0);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            display->Draw(camera, true);
            glDepthRange(0.0, 1.0);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }

    // Volumes: the farther project first, so that the nearer one blends over it.
    VoxelProject* pv = bound ? bound->ToVoxelProject() : nullptr;
    if (pv && camera && (!capturing || capturePass))
    {
        const DroneCamera* drone = core->GetDroneCamera();
        if ((drone && drone->GetIsDroneEnabled()) || screenSaverOn)
        {
            const bool useEye = capturePass || screenSaverOn;
            if (pv->GetOctree())
                pv->GetOctree()->SetUseEyePosition(useEye);
            if (attached && attached->GetOctree())
                attached->GetOctree()->SetUseEyePosition(useEye);
        }
        // Masks grow only for a user in the headset who is neither connected to a session nor
        // watching a narration: everywhere else a started dilation ends at the next edit pass.
        const bool allowDilation = headset && clientState != MultiplayerClient::STATE_CONNECTED &&
                                   !narrationPlaying && narrationState != NarrationPlayer::STATE_PAUSED;
        pv->AllowMaskDilation(allowDilation);
        if (attached)
            attached->AllowMaskDilation(allowDilation);
        if (!attached)
        {
            pv->OnNonUIRender(depthTexture, multisample, camera);
        }
        else
        {
            const glm::vec3 eye = core->GetVRWorldTransform()
                                      ? core->GetVRWorldTransform()->GetWorldEyePosition()
                                      : camera->GetPosition();
            const ITransformation* a = pv->GetTransformation();
            const ITransformation* b = attached->GetTransformation();
            const float boundDistance = a ? glm::length(eye - a->GetPosition()) : 0.0f;
            const float attachedDistance = b ? glm::length(eye - b->GetPosition()) : 0.0f;
            BaseProject* first = boundDistance >= attachedDistance ? static_cast<BaseProject*>(pv) : attached;
            BaseProject* second = first == pv ? static_cast<BaseProject*>(attached) : pv;
            first->OnNonUIRender(depthTexture, multisample, camera);
            second->OnNonUIRender(depthTexture, multisample, camera);
        }
        Record("OnNonUIRender");
    }

    // The 3-D parts of the menu on top.
    if (!(narration && narration->InterfacesShouldHide()))
        if (MenuStateMachine* menus = core->GetMenuStateMachine())
            menus->NonGUIDraw(0);

    if (thumbnail && bound && bound->GetTransformation())
    {
        bound->GetTransformation()->SetTransform(savedTransform);
        if (!headset && camera)
            camera->SetDirection(savedDirection);
    }
    SB::CheckGLErrors(false);
}

void vxApplication::PlaceNarrationCamera(SB::Camera& camera)
{
    Core* core = m_core.get();
    const StateSync::WorldState* world = core->GetWorldState();
    const NarrationPlayer* player = core->GetNarrationPlayer();
    if (!world || !player)
        return;
    const glm::mat4 head = world->GetHeadTransform(0);
    const glm::vec3 q(head[3]);
    glm::mat4 rotation = head;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (m_narrationCameraPosition != glm::vec3(0.0f))
    {
        // Each video frame moves a share t of the way to the narrator's head: all of it with the
        // smoothing 1, a quarter of the way per unit of smoothing above it otherwise.
        const float s = ConfigManager::GetFloatVariable("cameraSmoothing");
        const int r = ConfigManager::GetIntVariable("captureFrameRate");
        float t = r > 0 ? ((1.0f - float(r)) * (s - 1.0f) * 0.25f + float(r)) / float(r) : 1.0f;
        if (!std::isfinite(t))
            t = 1.0f;
        rotation = glm::mat4_cast(glm::slerp(glm::quat_cast(m_narrationCameraRotation), glm::quat_cast(rotation), t));
        m_narrationCameraPosition = m_narrationCameraPosition + (q - m_narrationCameraPosition) * t;
    }
    else
    {
        m_narrationCameraPosition = q;
    }
    m_narrationCameraRotation = rotation;
    const bool thirdPerson = player->GetIsThirdPerson();
    if (thirdPerson)
    {
        camera.SetPosition(world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerPosition));
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetDirection(world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerLookDirection));
    }
    else
    {
        camera.SetPosition(m_narrationCameraPosition);
        camera.SetUp(glm::vec3(rotation[1]));
        camera.SetDirection(-glm::vec3(rotation[2]));
    }
    camera.UpdateViewMatrix();
    const glm::vec3 eye = thirdPerson ? player->GetLastViewerPosition() : m_narrationCameraPosition;
    for (BaseProject* project : {core->GetProject(), static_cast<BaseProject*>(core->GetAttachedProject())})
        if (VoxelProject* voxels = project ? project->ToVoxelProject() : nullptr)
            if (OctreeDriver* octree = voxels->GetOctree())
                octree->SetEyePosition(eye);
}

bool vxApplication::DrawUsers(SB::Camera* camera, bool capturing, int narrationState, bool thumbnail,
                             int clientState)
{
    const bool narrationPlaying = narrationState == 2;
    Core* core = m_core.get();
    // A captured first-person picture shows the scene through the narrator's eyes: no heads. A
    // narration watched in the third person shows the narrator among the users.
    const NarrationPlayer* player = core->GetNarrationPlayer();
    if (capturing && !(player && player->GetIsThirdPerson()))
        return narrationPlaying && !thumbnail;

    const bool narrating = narrationState == 2 || narrationState == 3;
    if (!((clientState == MultiplayerClient::STATE_CONNECTED || clientState == MultiplayerClient::STATE_PAUSED ||
           narrating) &&
          !thumbnail))
        return true;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const StateSync::WorldState* world = core->GetWorldState();
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    const SB::VRWorldTransform* transform = core->GetVRWorldTransform();
    if (!world || !geometry || !transform)
        return true;
    AvatarManager* avatars = core->GetAvatarManager();
    const AudioScene* audio = core->GetAudioScene();
    const int self = client ? client->GetUserId() : -1;
    const uint32_t slots = client ? client->GetClientSlots() : 0u;
    const uint32_t menusOpen = world->GetAreMenusOpen();
    const uint32_t muted = world->GetMutedUsers();
    const int narrationMenuOwner = world->GetNarrationMenuOwner();
    const glm::vec3 h = transform->GetWorldHeadPosition();

    // Three corners of a textured icon in the head's space, drawn with the named texture as a
    // textured quad in the scene's depth.
    const auto icon = [geometry](const glm::mat4& m, const glm::vec3 (&corners)[3], const char* texture)
    {
        for (const glm::vec3& corner : corners)
            geometry->AddVertex(glm::vec3(m * glm::vec4(corner, 1.0f)), 0.0f, glm::ivec4(0));
        geometry->SetTexture(SB::TextureManager::GetInstance()->GetTexture(texture, true), glm::ivec2(0, 0),
                             glm::ivec2(256, 256));
        geometry->EndTexturedQuads(0);
    };

    for (int i = 0; i < StateSync::WorldState::kUserSlots; ++i)
    {
        const uint32_t bit = 1u << i;
        if (!((narrating && i == 0) || (i != self && (slots & bit) != 0)))
            continue;
        const glm::mat4 m = world->GetHeadTransform(i);
        const glm::vec3 u(m[3]);
        const float distance = glm::length(u - h);
        // Not a head the viewer stands in (a distance that is not a number is skipped too).
        if (!(distance >= 0.3f))
            continue;
        const bool lookingAtMe = glm::dot(h - u, glm::vec3(m[2])) < 0.0f && distance > 0.3f;
        const uint32_t argb = world->GetUserColor(i);
        const glm::ivec3 colour(int((argb >> 16) & 0xFFu), int((argb >> 8) & 0xFFu), int(argb & 0xFFu));
        const float mouth = float(audio ? audio->GetUserAmplitude(i) : 0) / 8192.0f;
        const int emotion = world->GetIsUserInactive(i) ? int(Avatar::Asleep) : int(world->GetUserEmotion(i));

        if (avatars && avatars->HasUserAvatar(i))
        {
            avatars->Draw(camera, i, m, mouth, Avatar::Emotion(emotion));
            if (emotion == Avatar::RaisedHand)
                geometry->DrawRaisedHand(colour, m);
        }
        else
        {
            geometry->DrawUserHead(colour, m, mouth, lookingAtMe, emotion);
        }

        // Three dots above the head while the user has a menu open.
        if (menusOpen & bit)
        {
            const glm::ivec4 dotColour(colour, 127);
            for (float x : {-0.1f, 0.0f, 0.1f})
                geometry->AddVertex(glm::vec3(m * glm::vec4(x, 0.2f, 0.0f, 1.0f)), 0.015f, dotColour);
            geometry->EndSWCSpheres();
        }
        if (muted & bit)
            icon(m, {{-0.05f, 0.25f, -0.02f}, {0.05f, 0.25f, -0.02f}, {-0.05f, 0.15f, -0.02f}}, "micOffRed.pvr");
        if (i != 0 && i == narrationMenuOwner)
            icon(m, {{-0.1f, 0.225f, -0.02f}, {-0.05f, 0.225f, -0.02f}, {-0.1f, 0.175f, -0.02f}}, "starGold.pvr");
    }
    return true;
}

void vxApplication::PreDrawGUI()
{
    Record("PreDrawGUI");
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    // The tablet's screen (only while it is shown).
    if (Tablet* tablet = m_core ? m_core->GetTablet() : nullptr)
        tablet->DrawScreen();
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->Render();
    // The VR menus into the main display's views.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    {
        menus->PreDrawGUI();
        // The presenter's menus into the second display's views.
        menus->PreDrawMirror();
    }
    // The teleprompter's panel (only while it is shown).
    if (Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr)
        teleprompter->Render();
    SB::CheckGLErrors(false);
}

void vxApplication::DrawGUI(bool drawMenuGUI, bool drawRemoteMenus)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    {
        if (drawMenuGUI)
            menus->DrawGUI(m_core->GetCamera());
        // The presenter's mirrored menus and the other users' radial menus.
        if (drawRemoteMenus)
            menus->DrawOtherUsersMenus(m_core->GetCamera());
    }
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    SB::CheckGLErrors(false);
}

void vxApplication::DrawMonitorOnly()
{
    Record("DrawMonitorOnly");
    const int width = m_screenViewportSizes.m_framebufferWidth;
    const int height = m_screenViewportSizes.m_framebufferHeight;
    glViewport(0, 0, width, height);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    TextEngine::GetInstance()->SetViewportSize(width, height);
    TextEngine::GetInstance()->SetDPI(92, 92);
    SB::CheckGLErrors(false);
}

void vxApplication::DrawPostProcessing(bool)
{
    if (!m_postProcessing || !m_postProcessingTarget)
        return;
    m_postProcessing->UpdateFromSettings();
    if (!m_postProcessing->AnyEnabled())
        return;
    Record("DrawPostProcessing");
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    const int width = m_vrViewportSizes.m_framebufferWidth;
    const int height = m_vrViewportSizes.m_framebufferHeight;
    // The scene so far becomes the chain's input; the chain draws it back filtered.
    m_postProcessingTarget->Resize(m_vrViewportSizes.m_windowWidth, m_vrViewportSizes.m_windowHeight);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    m_postProcessingTarget->BindDraw();
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_postProcessing->SetTextureSize(
        glm::vec2(float(m_vrViewportSizes.m_windowWidth), float(m_vrViewportSizes.m_windowHeight)));
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    m_postProcessingTarget->BindColorTexture(0);
    m_postProcessing->Apply();
}

void vxApplication::DrawDebugGUI()
{
    Record("DrawDebugGUI");
    glEnable(GL_FRAMEBUFFER_SRGB);
    m_frameInputFlag = false;
    SB::CheckGLErrors(false);
}

void vxApplication::SetFOV(float tanLeft, float tanRight, float tanUp, float tanDown)
{
    SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
        return;
    camera->SetFOV(tanLeft, tanRight, tanUp, tanDown);
    const float angle = std::atan(tanUp) + std::atan(tanDown);
    if (angle > 0.0f)
        camera->SetPixelsPerRadian(float(m_vrViewportSizes.m_framebufferHeight) / angle);
}

void vxApplication::ResetCameraTransformation()
{
    m_keyFlags[0] = false;
    if (!m_core || HeadsetActive(m_vrSelector))
        return;
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(kDefaultDirection);
    if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        world->SetRotation(std::atan2(kDefaultDirection.y, kDefaultDirection.x));
        world->SetTranslation(kDefaultPosition);
    }
}

void vxApplication::SetCameraTransformation(glm::vec3& position, glm::vec3& direction)
{
    if (!m_core)
        return;
    if (SB::Camera* camera = m_core->GetCamera())
        camera->SetDirection(direction);
    if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        // A vertical direction has no heading: the world keeps its rotation.
        if (direction.x != 0.0f || direction.y != 0.0f)
            world->SetRotation(std::atan2(direction.y, direction.x));
        world->SetTranslation(position);
    }
}

void vxApplication::SetCameraTransformation(glm::vec3& position, glm::quat& rotation)
{
    glm::vec3 direction = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    SetCameraTransformation(position, direction);
}

std::string argbInt2rgbaHexStr(int argb)
{
    const uint32_t value = uint32_t(argb);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", (value >> 16) & 0xFFu, (value >> 8) & 0xFFu,
                  value & 0xFFu, (value >> 24) & 0xFFu);
    return text;
}
