// The per-frame update of the application: the managers in their fixed order, following the
// project that a shared scene names, and the debug rotation of the bound project.
#include "vxapplication.h"

#include <glm/gtc/matrix_transform.hpp>

#include "confettimanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/placeholderprojects.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbtrackballcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
// The shared name that means "no project".
const std::string kNoProject = "\n";
// The debug rotation's rate in radians per second (negative: clockwise seen from the axis).
constexpr float kDebugRotationRate = -0.5f;
} // namespace

void vxApplication::Update(float dt)
{
    Core* core = m_core.get();
    if (!core)
    {
        TaskManager::GetInstance()->Update();
        return;
    }
    MultiplayerClient* client = core->GetMultiplayerClient();
    const int clientState = client ? client->GetState() : 0;
    if (clientState != m_lastMultiplayerState)
        m_lastMultiplayerState = clientState;

    if (ConfettiManager* confetti = core->GetConfettiManager())
        confetti->Update(dt);

    if (client && client->GetUserId() != m_lastUserId)
        m_lastUserId = client->GetUserId();

    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const bool capturing = core->GetKeyFrameManager() && core->GetKeyFrameManager()->GetIsCapturing();
    const bool narrationPlays = narration && narration->GetState() == NarrationPlayer::STATE_PLAYING;

    if (SB::VRWorldTransform* world = core->GetVRWorldTransform())
        world->Update(dt);

    MenuStateMachine* menus = core->GetMenuStateMachine();
    const bool menusOpen = menus && menus->AreMenusOpen();
    const bool headset = m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay();
    if (m_cameraController)
        m_cameraController->SetDisabled(menusOpen || headset);

    if (ObjectScene* objects = core->GetObjectScene())
        objects->RemoveUnreferencedObjects();
    SB::RenderStats::GetInstance().Update(dt);
    // Finished tasks' callbacks and queued main-thread jobs (the restores of opened projects).
    TaskManager::GetInstance()->Update();

    if (m_cameraController)
        m_cameraController->Update(dt, m_frameInputFlag);

    if (VirtualDisplay* display = core->GetVirtualDisplay())
        display->SetMode(!headset);

    StateSync::WorldState* worldState = core->GetWorldState();
    if (worldState && worldState->IsUpdated() && (!capturing || narrationPlays))
        FollowSharedProject(*worldState, narrationPlays);

    if (m_trackballController)
    {
        const bool disabled = core->GetProject() == nullptr || headset || menusOpen;
        m_trackballController->SetDisabled(disabled);
    }
    if (BaseProject* project = core->GetProject())
    {
        project->Update(dt);
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->Update(dt);
        if (m_trackballController)
            m_trackballController->Update();
    }

    UpdateDebugRotation(dt);

    if (worldState && !capturing && !(narration && narration->GetIsRestoringState()))
        worldState->ClearUpdated();
}

void vxApplication::FollowSharedProject(StateSync::WorldState& world, bool narrationPlays)
{
    Core* core = m_core.get();
    const std::string opened = world.GetOpenedProject();
    const std::string attachedName = world.GetAttachedProject();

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
