// The per-frame update of the application: the managers in their fixed order, following the
// project that a shared scene names, and the debug rotation of the bound project.
#include "vxapplication.h"

#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "confettimanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "multiplayer/multiplayerserver.h"
#include "sbframework/sbtextengine/textengine.h"
#include "geometryrenderer/usergeometrysync.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "monitorlaser/monitorlaser.h"
#include "multiplayer/multiplayerclient.h"
#include "online/ddehandler.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "preview/preview.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "presentations/podium.h"
#include "presentations/roommanager.h"
#include "dronecamera/dronecamera.h"
#include "teleprompter/teleprompter.h"
#include "screensaver/screensaver.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/placeholderprojects.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtrackballcontroller.h"
#include "sbframework/sbvr/ivr.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "usagereporter/usagereporter.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrselector/vrselector.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"
#include "tablet/tablet.h"
#include "wristwatch/wristwatch.h"

namespace
{
// The shared name that means "no project".
const std::string kNoProject = "\n";
// The debug rotation's rate in radians per second (negative: clockwise seen from the axis).
constexpr float kDebugRotationRate = -0.5f;
// User names on the room board are cut to this many characters.
constexpr size_t kBoardNameLength = 24;
constexpr int kUserSlots = 32;
// The world size of one pixel of a name label over another user's head.
constexpr float kNameLabelSize = 0.00065f;

// The colour markup of a 32-bit ARGB colour: red, green, blue, alpha as lower-case hex pairs.
std::string RgbaHex(uint32_t argb)
{
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", (argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu,
                  (argb >> 24) & 0xFFu);
    return text;
}

// The first count characters (code points) of UTF-8 text; a sequence is never cut in two.
std::string FirstCharacters(const std::string& text, size_t count)
{
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Each byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count)
            return text.substr(0, i);
    }
    return text;
}
} // namespace

void vxApplication::Update(float dt)
{
    Core* core = m_core.get();
    if (!core)
    {
        TaskManager::GetInstance()->Update();
        return;
    }
    // The shared scene first: what the server sent is in the world state before anything reads it.
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client)
        client->Update(dt);
    // Launch requests of other programs: a link for the host, a private server to join.
    if (DDEHandler* launch = core->GetDDEHandler())
    {
        launch->CheckForCorvailLaunch();
        launch->CheckForPrivateServerLaunch();
    }
    // The side channel could not be opened: the user is told where to look.
    if (client && client->GetShowTCPWarning())
    {
        if (HUD* hud = core->GetHUD())
            hud->ShowWarning("Check Firewall (TCP)", 5000);
        client->SetShowTCPWarning(false);
    }
    const int clientState = client ? client->GetState() : 0;
    const int previousClientState = m_lastMultiplayerState;
    if (clientState != m_lastMultiplayerState)
    {
        m_lastMultiplayerState = clientState;
        // The tools offered depend on the session (the multi-user tools, the presenter's).
        if (MenuStateMachine* menus = core->GetMenuStateMachine())
            menus->SetToolListDirty(true);
    }

    if (ConfettiManager* confetti = core->GetConfettiManager())
        confetti->Update(dt);
    // The usage log's running time (saved every 30 s of it).
    if (m_usageReporter)
        m_usageReporter->Update(dt);
    // Avatars: finished loads reach the GL, and remote users' avatars are fetched as they appear.
    if (AvatarManager* avatars = core->GetAvatarManager())
        avatars->Update(dt);

    if (client && client->GetUserId() != m_lastUserId)
    {
        // A new place in a session: the viewer goes to the start place (not while recording).
        const NarrationPlayer* player = core->GetNarrationPlayer();
        if (client->GetUserId() != -1 && !(player && player->GetState() == NarrationPlayer::STATE_RECORDING))
            if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
                keyFrames->ResetCameraTransformation();
        m_lastUserId = client->GetUserId();
    }

    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const bool capturing = core->GetKeyFrameManager() && core->GetKeyFrameManager()->GetIsCapturing();
    const bool narrationPlays = narration && narration->GetState() == NarrationPlayer::STATE_PLAYING;

    // The presenter's menus are mirrored while the session is connected (a narration that plays
    // feeds the mirror itself); leaving the session closes the mirror.
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        StateSync::WorldState* shared = core->GetWorldState();
        if (clientState == MultiplayerClient::STATE_CONNECTED && !narrationPlays && shared)
            menus->SetNarrationMenuState(shared->GetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState));
        else if (previousClientState == MultiplayerClient::STATE_CONNECTED &&
                 clientState != MultiplayerClient::STATE_CONNECTED)
        {
            if (shared)
                shared->SetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState, 0);
            menus->SetNarrationMenuState(0);
        }
    }

    if (SB::VRWorldTransform* world = core->GetVRWorldTransform())
        world->Update(dt);

    // The voices: while a narration plays or a session is connected, the listener is the
    // user's head in the world, looking along the camera, with z up.
    if (AudioScene* audio = core->GetAudioScene())
    {
        audio->Update(dt);
        const int narrationState = narration ? narration->GetState() : NarrationPlayer::STATE_IDLE;
        const MultiplayerClient* session = core->GetMultiplayerClient();
        if (narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED ||
            (session && session->GetState() == MultiplayerClient::STATE_CONNECTED))
        {
            if (const SB::VRWorldTransform* world = core->GetVRWorldTransform())
                audio->SetListenerPosition(world->GetWorldHeadPosition());
            if (const SB::Camera* camera = core->GetCamera())
                audio->SetListenerOrientation(camera->GetDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
        }
    }
    // The VR device: poses, controller states and haptics, then its controller events for the
    // tool chain, then the head position for the world transform.
    if (m_vrSelector)
    {
        const std::shared_ptr<SB::VR::IVR> device = m_vrSelector->GetVR();
        // A high-quality or stereo capture films a fixed viewpoint: the device's poses and
        // controllers wait until it ends (its head pose is still read).
        const std::string captureMode = ConfigManager::GetStringVariable("videoCaptureMode");
        const bool fixedCapture = capturing && (ConfigManager::GetBoolVariable("useHighDataQuality") ||
                                                captureMode == "Stereo for PC" || captureMode == "Stereo for Phone");
        if (!fixedCapture)
        {
            device->Update(dt);
            if (m_toolchain)
                device->PollEvents(*m_toolchain);
        }
        if (SB::VRWorldTransform* world = core->GetVRWorldTransform())
            world->SetHeadPosition(device->GetHeadPosition());
        // The prompt's layout and timers, at the window's size in points.
        const glm::vec2 pointsPerPixel(m_dpi[0] > 0 ? 72.0f / static_cast<float>(m_dpi[0]) : 1.0f,
                                       m_dpi[1] > 0 ? 72.0f / static_cast<float>(m_dpi[1]) : 1.0f);
        m_vrSelector->Update(m_screenViewportSizes, pointsPerPixel, dt);
    }
    if (Wristwatch* watch = core->GetWristwatch())
        watch->UpdateTime();
    // The watch follows the left hand the device just reported.
    if (m_toolchain)
        m_toolchain->UpdateWristwatch();
    // The idle show follows the head just read; a project it opens is restored by this frame's
    // task update below.
    if (ScreenSaver* screenSaver = core->GetScreenSaver())
        screenSaver->Update(dt);
    Tutorial::GetInstance()->Update(dt);

    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (menus)
        menus->Update(dt, core->GetCamera());
    const bool menusOpen = menus && menus->AreMenusOpen();
    const bool headset = m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay();
    if (m_cameraController)
    {
        m_cameraController->SetDisabled(menusOpen || headset);
        if (menusOpen || headset)
            m_cameraController->ClearHeldKeys();
    }

    if (ObjectScene* objects = core->GetObjectScene())
        objects->RemoveUnreferencedObjects();
    // The image arc places the shown images before they are drawn; then the brush strokes.
    if (ImageArc* arc = core->GetImageArc())
        arc->Update(dt);
    if (ImageRender* images = core->GetImageRender())
        images->Update(dt);
    if (DrawingManager* drawing = core->GetDrawingManager())
        drawing->Update(dt);
    SB::RenderStats::GetInstance().Update(dt);
    // Finished tasks' callbacks and queued main-thread jobs (the restores of opened projects).
    TaskManager::GetInstance()->Update();

    if (m_cameraController)
        m_cameraController->Update(dt, m_frameInputFlag);

    if (VirtualDisplay* display = core->GetVirtualDisplay())
    {
        display->SetMode(!headset);
        display->Update(dt);
    }
    if (Tablet* tablet = core->GetTablet())
        tablet->Update(dt);
    if (Teleprompter* teleprompter = core->GetTeleprompter())
        teleprompter->Update(dt);
    if (DroneCamera* drone = core->GetDroneCamera())
        drone->Update(dt);
    if (Podium* podium = core->GetPodium())
        podium->Update(dt);

    // The narration's replay (while a capture runs, the capture steps it frame by frame), then the
    // presentation that strings narrations together.
    if (NarrationPlayer* player = core->GetNarrationPlayer(); player && !capturing)
        player->Update(dt);
    if (PresentationManager* presentations = core->GetPresentationManager())
        presentations->Update(dt);

    StateSync::WorldState* worldState = core->GetWorldState();
    if (worldState && worldState->m_changed && (!capturing || narrationPlays))
        FollowSharedProject(*worldState, narrationPlays);

    if (CaptureManager* captures = core->GetCaptureManager())
        captures->Update(dt);
    if (Preview* preview = core->GetPreview())
        preview->Update(dt);

    // Push-to-talk and the recogniser's text.
    if (m_voiceCommandManager)
        m_voiceCommandManager->Update(dt);

    if (m_trackballController)
    {
        const bool disabled = core->GetProject() == nullptr || headset || menusOpen;
        m_trackballController->SetDisabled(disabled);
    }
    // The room's brightness, screens (with the lines of the frame before) and seats.
    RoomManager* room = core->GetRoom();
    if (room)
    {
        room->Update(dt);
        room->ClearTextlines();
    }
    // The supplemental picture follows the shared one right after the room's own work.
    if (SupplementalFileManager* supplemental = core->GetSupplementalFileManager())
        supplemental->Update(dt);
    // The monitor laser's beam follows the pointer it was last given.
    if (MonitorLaser* laser = core->GetMonitorLaser())
        laser->Update(dt);
    // A project opened or closed: the tools it offers change.
    if (core->GetProject() != m_lastProject)
    {
        m_lastProject = core->GetProject();
        if (menus)
            menus->SetToolListDirty(true);
    }
    if (BaseProject* project = core->GetProject())
    {
        if (room && ConfigManager::GetBoolVariable("demoMode"))
        {
            room->PushTextline("%s", "<b><c#FF3333FF>Demo Mode Is On</c></b>");
            room->PushTextline("%s", "<c#FF4444FF>No annotations will save</c>");
            room->PushTextline("%s", "<n>");
        }
        project->Update(dt);
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->Update(dt);
        if (m_trackballController)
            m_trackballController->Update();
    }
    else if (room && clientState != MultiplayerClient::STATE_CONNECTED)
    {
        room->PushTextline("%s", "<b>Welcome to Voxaria!</b>");
        if (ConfigManager::GetBoolVariable("demoMode"))
        {
            room->PushTextline("%s", "<n>");
            room->PushTextline("%s", "<b><c#FF3333FF>Demo Mode Is On</c></b>");
            room->PushTextline("%s", "<c#FF4444FF>No annotations will save</c>");
        }
        room->PushTextline("%s", "<n>");
        room->PushTextline("%s", "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu "
                                 "button is the <b>CTRL</b> button.");
        room->PushTextline("%s", "Launch VR mode at the bottom-right corner of this screen,<n>or move around with "
                                 "the <b>WASD</b> or <b>Arrow</b> keys and mouse. ");
    }
    if (room)
        PushServerLines(*room);
    if (room && clientState == MultiplayerClient::STATE_CONNECTED)
        room->PushTextline("%s", "<b>Connected to Voxaria Server:</b>");
    else if (room && clientState == MultiplayerClient::STATE_RECORDING)
        room->PushTextline("%s", "<b>Recording...</b>");

    if (worldState && client)
        ExchangeTransformations(*worldState, *client);
    if (worldState && client && clientState == MultiplayerClient::STATE_CONNECTED)
    {
        AddNameLabels(*worldState, *client);
        if (room)
            PushUserList(*room, *worldState, *client);
    }

    // The tools of the hands (components, button labels, usage time, the hands shared with the
    // other users) while the headset view is on or a session is connected.
    if (m_toolchain && (headset || clientState == MultiplayerClient::STATE_CONNECTED))
        m_toolchain->Update(dt);

    // What the local user drew goes to the session; what the others drew comes into the scene.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
    {
        sync->Send();
        sync->Receive();
    }

    UpdateDebugRotation(dt);
    FollowTrackingSpace();

    if (worldState && !capturing && !(narration && narration->GetIsRestoringState()))
        worldState->m_changed = false;
}

// A change of the device's tracking space puts the viewer back to the start place: standing
// (0) locks keyboard movement, since the user walks; seated (1) and raw (2) unlock it.
void vxApplication::FollowTrackingSpace()
{
    std::shared_ptr<SB::VR::IVR> device = m_vrSelector ? m_vrSelector->GetVR() : nullptr;
    if (!device)
        return;
    const int space = device->GetTrackingSpace();
    if (space == m_lastTrackingSpace)
        return;
    if (m_cameraController)
    {
        if (space == SB::VR::TRACKING_STANDING)
            m_cameraController->SetMovementLocked(true);
        else if (space == SB::VR::TRACKING_SEATED || space == SB::VR::TRACKING_RAW)
            m_cameraController->SetMovementLocked(false);
        m_cameraController->SyncCameraToEye();
    }
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->ResetCameraTransformation();
    m_lastTrackingSpace = space;
}

void vxApplication::FollowSharedProject(StateSync::WorldState& world, bool narrationPlays)
{
    Core* core = m_core.get();
    std::string opened = world.GetOpenedProject();
    std::string attachedName = world.GetAttachedProject();
    // A presentation names its projects as its author's library did; the projects it lists
    // carry their hashes, under which this machine's library may know them by other names.
    if (const PresentationManager* presentations = core->GetPresentationManager();
        presentations && presentations->GetState() == 1)
        if (const VolumeLibrary* library = core->GetVolumeLibrary())
        {
            const PresentationFile& presentation = presentations->GetCurrentPresentation();
            for (std::string* name : {&opened, &attachedName})
            {
                std::string local;
                for (const PresentationFile::NarrationProject& project : presentation.projects)
                    if (project.name == *name)
                        if (std::string found = library->GetProjectByHash(project.hash).name; !found.empty())
                            local = std::move(found);
                if (!local.empty())
                    *name = std::move(local);
            }
        }

    const BaseProject* project = core->GetProject();
    const VoxelProject* attached = core->GetAttachedProject();
    const bool openedDiffers = project ? project->GetProjectName() != opened : opened != kNoProject;
    const bool attachedDiffers = attached ? attached->GetProjectName() != attachedName : attachedName != kNoProject;

    if ((!opened.empty() && openedDiffers) || (!attachedName.empty() && attachedDiffers))
    {
        VolumeLibrary* library = core->GetVolumeLibrary();
        const bool hasOpened = library->HasEntry(opened);
        const bool hasAttached = library->HasEntry(attachedName);
        const bool unresolved = (!hasOpened && opened != kNoProject) ||
                                (!hasAttached && !attachedName.empty() && attachedName != kNoProject);
        CloseOpenedProject();
        if (!unresolved)
        {
            if (hasOpened)
            {
                const std::string path = library->GetEntry(opened).path;
                const std::string second = hasAttached ? library->GetEntry(attachedName).path : std::string();
                OpenProjectByPath(path.c_str(), second.c_str(), false);
            }
            return;
        }
        // A project this machine does not know: the placeholders stand in for it, named as the
        // session names them.
        if (!PlaceholderProjects::Ensure(PlaceholderProjects::kPrimary))
            return;
        const std::string first = PlaceholderProjects::PathOf(PlaceholderProjects::kPrimary).string();
        std::string second;
        if (hasAttached && PlaceholderProjects::Ensure(PlaceholderProjects::kAttached))
            second = PlaceholderProjects::PathOf(PlaceholderProjects::kAttached).string();
        OpenProjectByPath(first.c_str(), second.c_str(), true);
        return;
    }
    if (opened.empty() && project && !narrationPlays)
        CloseOpenedProject();
}

void vxApplication::UpdateDebugRotation(float dt)
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    const float angle = kDebugRotationRate * dt;
    static const glm::vec3 kAxes[3] = {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!m_keyFlags[1 + axis])
            continue;
        transformation->SetTransform(glm::rotate(transformation->GetTransform(), angle, kAxes[axis]));
    }
}

void vxApplication::PushServerLines(RoomManager& room)
{
    MultiplayerServer* server = m_core ? m_core->GetLocalServer() : nullptr;
    if (!server || !server->IsRunning())
        return;
    room.PushTextline("<b>Running server: %s</b>", EscapeMarkup(server->GetServerName()).c_str());
    room.PushTextline("%s", "Users:");
    // A copy: the server thread refills the list while it runs.
    const std::vector<MultiplayerServer::ClientInfo> clients = server->GetClientInfo();
    for (const MultiplayerServer::ClientInfo& info : clients)
    {
        char address[16];
        std::snprintf(address, sizeof(address), "%u.%u.%u.%u", (info.ip >> 24) & 0xFFu, (info.ip >> 16) & 0xFFu,
                      (info.ip >> 8) & 0xFFu, info.ip & 0xFFu);
        room.PushTextline("%s:%d \t loss: %d%% \t %s", address, info.port, info.loss,
                          EscapeMarkup(info.name).c_str());
    }
}

void vxApplication::ExchangeTransformations(StateSync::WorldState& world, MultiplayerClient& client)
{
    namespace Block = StateSync::StateBlock;
    const auto holdsNaN = [](const glm::mat4& m) { return m != m; };
    const auto isZero = [](const glm::mat4& m) { return m == glm::mat4(0.0f); };
    BaseProject* bound = m_core->GetProject();
    VoxelProject* attached = m_core->GetAttachedProject();
    for (BaseProject* project : {bound, static_cast<BaseProject*>(attached)})
    {
        if (!project)
            continue;
        const bool isAttached = project != bound;
        // The project's placement: a local move goes out, else the session's placement comes in.
        if (ITransformation* placement = project->GetTransformation())
        {
            const glm::mat4 shared = world.GetBlockValue<glm::mat4>(isAttached ? Block::kAttachedProjectTransformation
                                                                               : Block::kProjectTransformation);
            if (project->GetIsTransformationDirty() || (!isAttached && holdsNaN(shared)))
            {
                if (isAttached)
                    client.UpdateAttachedProjectTransform(placement->GetTransform());
                else
                    client.UpdateProjectTransform(placement->GetTransform());
                project->SetIsTransformationDirty(false);
            }
            else if (world.m_changed && !isZero(shared) && !holdsNaN(shared))
                placement->SetTransform(shared);
        }
        // The same for the project's meshes, which move as one set.
        VoxelProject* voxels = project->ToVoxelProject();
        const std::shared_ptr<MeshSet> meshes = voxels ? voxels->GetMeshSetPtr() : nullptr;
        if (!meshes)
            continue;
        const glm::mat4 shared =
            world.GetBlockValue<glm::mat4>(isAttached ? Block::kAttachedMeshTransformation : Block::kMeshTransformation);
        if (meshes->IsTransformDirty() || holdsNaN(shared))
        {
            if (isAttached)
                client.UpdateAttachedMeshTransform(meshes->GetTransform());
            else
                client.UpdateMeshTransform(meshes->GetTransform());
            meshes->SetTransformDirty(false);
        }
        else if (world.m_changed && !isZero(shared))
            meshes->SetTransform(shared);
    }
}

void vxApplication::AddNameLabels(const StateSync::WorldState& world, const MultiplayerClient& client)
{
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    if (!renderer || !labels || !text)
        return;
    const uint32_t slots = client.GetClientSlots();
    const int own = client.GetUserId();
    const std::vector<std::string> names = world.GetUserNames();
    const std::vector<std::string> affiliations = world.GetUserAffiliations();
    const int font = text->GetFontId("Large");
    for (int slot = 0; slot < kUserSlots; ++slot)
    {
        if (!(slots & (1u << slot)) || slot == own)
            continue;
        const size_t index = static_cast<size_t>(slot);
        // Names come from other users' clients: markup in them is shown, never obeyed.
        std::string label = "<b>" + EscapeMarkup(index < names.size() ? names[index] : std::string()) + "</b>";
        if (index < affiliations.size() && !affiliations[index].empty())
            label += "<n>" + EscapeMarkup(affiliations[index]);
        const glm::ivec2 size = text->MeasureText(label, glm::ivec4(221, 221, 221, 255), font) + glm::ivec2(25);
        const std::shared_ptr<SB::Texture> texture = labels->GetLabelTexture(
            label, glm::vec4(221.0f, 221.0f, 221.0f, 255.0f), glm::vec4(0.005f, 0.005f, 0.005f, 1.0f), font, size);
        if (!texture)
            continue;
        const glm::vec3 head(world.GetHeadTransform(slot)[3]);
        renderer->AddVertex(head + glm::vec3(0.1f, 0.0f, -0.3f), kNameLabelSize, glm::ivec4(255));
        renderer->SetTexture(texture, size, size / 2);
        renderer->EndBillboards();
    }
}

void vxApplication::PushUserList(RoomManager& room, const StateSync::WorldState& world, const MultiplayerClient& client)
{
    const uint32_t slots = client.GetClientSlots();
    const int own = client.GetUserId();
    const std::vector<std::string> names = world.GetUserNames();
    for (int slot = 0; slot < kUserSlots; ++slot)
    {
        if (!(slots & (1u << slot)))
            continue;
        uint32_t colour = 0;
        std::string name;
        if (slot == own)
        {
            colour = static_cast<uint32_t>(ConfigManager::GetIntVariable("avatarColorARGB"));
            name = ConfigManager::GetStringVariable("avatarName");
        }
        else
        {
            colour = world.GetUserColor(slot);
            if (slot < static_cast<int>(names.size()))
                name = names[static_cast<size_t>(slot)];
        }
        // Names come from other users' clients: markup in them is shown, never obeyed.
        const std::string shown = EscapeMarkup(FirstCharacters(name, kBoardNameLength));
        room.PushTextline("<b><c#%s>%s </c></b>", RgbaHex(colour).c_str(), shown.c_str());
    }
}
