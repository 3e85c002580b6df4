/*
 * Ties an open project to the life of a menu state: Build creates and binds a voxel project and
 * sets up the keys, and the destructor closes the projects. The rotation keys merely set and clear
 * bits in m_rotationKeys, and Update turns those bits into a rotation each frame, so the speed
 * depends on elapsed time and not on key repeat. m_built records that Build got past its early
 * returns, and OnExit undoes the build's work only then.
 */
#include "menustates/openprojectmenustate.h"

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/menustatemachine.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbreport.h"
#include "screensaver/screensaver.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// The voice grammar state of an open project.
constexpr int kGrammarState = 2;
} // namespace

OpenProjectMenuState::~OpenProjectMenuState()
{
    if (Core* core = GetCore())
        core->CloseProjects();
}

void OpenProjectMenuState::Build()
{
    if (!m_machine->IsThirdLevel())
        return;
    Core* core = GetCore();
    if (!core)
        return;
    // Set only past the early returns: OnExit must not pop a grammar state that this build never
    // pushed.
    m_built = true;
    auto* project = new VoxelProject(core, false);
    // Init comes before SetProject, so the core is handed a project that is already initialised.
    project->Init();
    core->SetProject(project);
    project->ResetFrameHz();

    const ScreenSaver* screenSaver = core->GetScreenSaver();
    const NarrationPlayer* player = core->GetNarrationPlayer();
    const bool narrationBusy = player && (player->GetState() == 1 || player->GetState() == 2 || player->GetIsRestoringState());
    // A running screen saver or a busy or restoring narration keeps the camera where it is;
    // otherwise the new project starts from the reset camera.
    if (!(screenSaver && screenSaver->GetIsScreenSaverOn()) && !narrationBusy)
        if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
            keyFrames->ResetCameraTransformation();

    // The project is fetched when the key is released instead of being captured here, so the
    // callback acts on whichever project is current then.
    AddInputCallback(kKeyComma, InputManager::Release, [this] {
        if (VoxelProject* current = GetCurrentProject())
            current->LoadPreviousFrame();
    });
    AddInputCallback(kKeyPeriod, InputManager::Release, [this] {
        if (VoxelProject* current = GetCurrentProject())
            current->LoadNextFrame();
    });
    if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
        voice->PushGrammarRule(kGrammarState);
    // The last argument is a mask, not a bit number: 1 turns in the negative sense, 2 in the
    // positive. Holding keypad 6 thus makes m_rotationKeys[0] equal 2.
    BindRotationKey(kKeypad4, 0, 1);
    BindRotationKey(kKeypad6, 0, 2);
    BindRotationKey(kKeypad2, 1, 1);
    BindRotationKey(kKeypad8, 1, 2);
    BindRotationKey(kKeypad1, 2, 1);
    BindRotationKey(kKeypad7, 2, 2);
}

void OpenProjectMenuState::BindRotationKey(int32_t key, int axis, int bit)
{
    // Opposite keys have separate bits: with both held the value is 3, and releasing one leaves
    // the other in force.
    AddInputCallback(key, InputManager::Press, [this, axis, bit] { m_rotationKeys[axis] |= bit; });
    AddInputCallback(key, InputManager::Release, [this, axis, bit] { m_rotationKeys[axis] &= ~bit; });
}

void OpenProjectMenuState::OnExit()
{
    if (!m_built)
        return;
    if (Core* core = GetCore())
        if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
            voice->PopGrammarRule();
    m_machine->SetWristMenu(0);
}

void OpenProjectMenuState::Deactivate()
{
    MenuState::Deactivate();
    m_rotationKeys[0] = m_rotationKeys[1] = m_rotationKeys[2] = 0;
}

void OpenProjectMenuState::Update(float elapsedSeconds, SB::Camera*)
{
    if (m_rotationKeys[0] == 0 && m_rotationKeys[1] == 0 && m_rotationKeys[2] == 0)
        return;
    const Core* core = GetCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    glm::mat4 rotation = transformation->GetRotation();
    const glm::vec3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int axis = 0; axis < 3; ++axis)
    {
        // glm::rotate multiplies on the right, so each turn is about an axis already turned by the
        // steps before it. With both bits set the two turns cancel. A frame of 0.02 seconds turns
        // by 0.02 radians.
        if (m_rotationKeys[axis] & 1)
            rotation = glm::rotate(rotation, -elapsedSeconds, axes[axis]);
        if (m_rotationKeys[axis] & 2)
            rotation = glm::rotate(rotation, elapsedSeconds, axes[axis]);
    }
    transformation->SetRotation(rotation);
}

void OpenProjectMenuState::OnMenuButton()
{
    if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
        display->ResetPosition();
    const Core* core = GetCore();
    const ScreenSaver* screenSaver = core ? core->GetScreenSaver() : nullptr;
    if (screenSaver && screenSaver->GetIsExhibitMode())
    {
        m_machine->PopState();
        return;
    }
    m_machine->PushState<DenseVoxelActionMenuState>();
}
