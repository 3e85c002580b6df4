/*
 * Places and erases label texts at the pointer and previews the outcome each frame. Initialize
 * sets the dial and the radial menu entries, whose callbacks change the mode, the visibility or
 * the chosen text; Update then draws either the floating text or the erase markers, and releasing
 * the trigger acts on the same state. Project, label list and placement are fetched anew at each
 * use, so nothing here holds on to a project that has been replaced.
 */
#include "toolchain/components/labeltool/labeltoollogic.h"

#include <cmath>
#include <cstdlib>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/labelmanager/labelmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// Bit mask tested against a button's state word, not a value to compare for equality.
constexpr int kPressed = 2;
// The centre of detent 7 of 8: 15 pi / 8.
constexpr float kDialStart = 47.12389f / 8.0f;
const glm::ivec4 kRed(255, 0, 0, 255);
} // namespace

LabelToolLogic::LabelToolLogic(Tool* owner) : ToolComponent(owner) {}
LabelToolLogic::~LabelToolLogic() = default;

// The id is drawn once, on the first call, and stays the same for the rest of the run.
int LabelToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

VoxelProject* LabelToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

LabelManager* LabelToolLogic::Labels() const
{
    VoxelProject* project = CurrentProject();
    return project ? project->GetLabelManager() : nullptr;
}

// With 3 texts a stored 7 gives 1. A negative remainder is lifted back into range, so -1 gives 2.
// The count is cast to int because an unsigned operand would turn a negative index into a huge one
// before the division.
int LabelToolLogic::CurrentIndex(const LabelManager& labels) const
{
    const int count = static_cast<int>(labels.GetLabels().size());
    if (count <= 0)
        return 0;
    const int index = m_currentLabel % count;
    return index < 0 ? index + count : index;
}

void LabelToolLogic::LoadIcons()
{
    // On the first frame (textures need the frame loop's context; the tools are made before).
    if (m_iconsLoaded)
        return;
    m_iconsLoaded = true;
    m_erase = Icon("erase.pvr");
    m_new = Icon("new.pvr");
    m_show = Icon("show.pvr");
    m_hide = Icon("hide.pvr");
    m_next = Icon("next_icon.pvr");
    m_previous = Icon("previous_icon.pvr");
    // The entries were set up without these icons, as SetShowEntry and SetEraseEntry leave icons
    // out until they are loaded; the current mode and setting decide which of each pair appears.
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        radial->SetIcon(RadialMenuComponent::Up, ConfigManager::GetBoolVariable("showLabels") ? m_hide : m_show);
        radial->SetIcon(RadialMenuComponent::Down, m_erasing ? m_new : m_erase);
        radial->SetIcon(RadialMenuComponent::Left, m_previous);
        radial->SetIcon(RadialMenuComponent::Right, m_next);
    }
}

void LabelToolLogic::Initialize(const pugi::xml_node&)
{
    m_dial = TouchpadDial();
    m_dial.steps[0] = kDialSteps;
    m_dial.inertia[0] = false;
    m_dial.wrap = false;
    m_dial.velocity[0] = 0.0f;
    m_dial.angle[0] = kDialStart;
    // The detent the dial rests on, so that the first frame gives no tick of its own.
    m_dial.index[0] = kDialSteps - 1;
    // Follows the stored step, not the dial's resting detent: step 3 gives 0.00075, although
    // detent 7 would mean step 1. Running Initialize again therefore keeps a size already chosen.
    m_labelSize = static_cast<float>(m_sizeStep) * kSizeUnit;

    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    SetShowEntry(ConfigManager::GetBoolVariable("showLabels"));
    SetEraseEntry();
    radial->SetLabel(RadialMenuComponent::Left, "Previous Label");
    // The callbacks capture this, so the radial menu must not call them once this component is
    // gone.
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { SelectPreviousLabel(); });
    radial->SetLabel(RadialMenuComponent::Right, "Next Label");
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { SelectNextLabel(); });
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

// The entry names what a press will do, not the present state: with labels shown it offers to hide
// them. It must be called again after each change of the setting to stay in step.
void LabelToolLogic::SetShowEntry(bool shown)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    if (m_iconsLoaded)
        radial->SetIcon(RadialMenuComponent::Up, shown ? m_hide : m_show);
    radial->SetLabel(RadialMenuComponent::Up, shown ? "Hide Labels" : "Show Labels");
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { ToggleShowLabels(); });
}

void LabelToolLogic::SetEraseEntry()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    if (m_iconsLoaded)
        radial->SetIcon(RadialMenuComponent::Down, m_erasing ? m_new : m_erase);
    radial->SetLabel(RadialMenuComponent::Down, m_erasing ? "Draw Mode" : "Erase Mode");
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleEraseMode(); });
}

// Answers true for the trigger even when there is no project to work on, and false for other
// buttons.
bool LabelToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    VoxelProject* project = CurrentProject();
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!labels || !placement)
        return true;
    if (m_erasing)
    {
        const LabelManager::LabelInstance nearest = labels->GetNearestLabelInstance(GetPointerPosition(controller), *placement);
        // An empty text marks that no instance was close enough.
        if (!nearest.text.empty())
            labels->DeleteLabelInstance(nearest);
    }
    else if (!labels->GetLabels().empty())
    {
        const float scale = placement->GetScale();
        // The scale is a divisor, so zero, negative, infinite and NaN values place nothing. With a
        // size of 0.00075, a normalisation scale of 1 and a scale of 2, the stored value is
        // 0.000375.
        if (scale > 0.0f && std::isfinite(scale))
            labels->AddLabelInstance(CurrentIndex(*labels), GetPointerPositionInProject(controller),
                                     m_labelSize * placement->GetNormalizationScale() / scale);
    }
    // The pulse confirms the release itself; it also comes when nothing was in reach to erase or
    // no text exists to place.
    if (controller)
        controller->TriggerHapticPulse(kPulse, 0);
    return true;
}

bool LabelToolLogic::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTouchpad || !CurrentProject())
        return false;
    m_dial.BeginTouch(controller.get());
    return true;
}

// Unlike OnTouch this does not ask for a project, so a touch begun before the project went away
// still ends.
bool LabelToolLogic::OnUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTouchpad)
        return false;
    m_dial.EndTouch();
    return true;
}

void LabelToolLogic::Update(float dt)
{
    Tool* tool = GetOwner();
    if (!tool)
        return;
    LoadIcons();
    if (m_erasing)
    {
        DrawEraseMarkers();
    }
    else if (VoxelProject* project = CurrentProject())
    {
        const SB::VR::IControllerPtr controller = tool->GetController();
        const glm::vec3 p = controller ? GetPointerPosition(controller) : glm::vec3(0.0f);
        bool padDown = false;
        if (controller)
        {
            const std::vector<int>& buttons = controller->GetButtons();
            // The size test keeps the index within the list for a controller that reports fewer
            // buttons.
            padDown = buttons.size() > kTouchpad && (buttons[kTouchpad] & kPressed) != 0;
        }
        // The dial rests while the pad is pressed, so pressing it does not alter the label size.
        if (!padDown)
        {
            m_dial.Update(controller.get(), dt);
            if (m_dial.moved)
            {
                // Turns the detent round into a step from 1 to 8, never 0: detent 0 gives 8, and
                // detent 2 gives 6, a size of 0.0015.
                m_sizeStep = std::abs(m_dial.index[0] - kDialSteps);
                m_labelSize = static_cast<float>(m_sizeStep) * kSizeUnit;
                // Keeps the stroke that resizes the label from also acting as a swipe.
                if (SwipeControlComponent* swipe = tool->GetSwipeControl())
                    swipe->BlockSwipe();
            }
        }
        LabelManager* labels = project->GetLabelManager();
        // The core is used unchecked because the project above was reached through it.
        GeometryRenderer* renderer = tool->GetCore()->GetGeometryRenderer();
        if (labels && renderer && controller && !labels->GetLabels().empty())
        {
            const LabelManager::LabelTexture texture = labels->GetLabelTexture(CurrentIndex(*labels));
            if (texture.texture)
            {
                const glm::ivec2 size = texture.size;
                renderer->SetTexture(texture.texture, size, size / 2);
                renderer->AddVertex(p, m_labelSize, glm::ivec4(255));
                renderer->EndBillboards();
            }
        }
    }
    // Set every frame, also without a project, so the tool's state cannot lag behind the mode.
    tool->SetLabelState(m_erasing ? 1 : 0);
}

// Relies on Update having checked the tool. The small cross marks the pointer and needs no
// project; the larger one marks an instance.
void LabelToolLogic::DrawEraseMarkers()
{
    Tool* tool = GetOwner();
    Core* core = tool->GetCore();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    UserGeometrySync* sync = core ? core->GetUserGeometrySync() : nullptr;
    const SB::VR::IControllerPtr controller = tool->GetController();
    if (!renderer || !sync || !controller)
        return;
    const glm::vec3 p = GetPointerPosition(controller);
    renderer->AddCross(*sync, p, 0.01f, 0.001f, kRed);
    VoxelProject* project = CurrentProject();
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!labels || !placement)
        return;
    // The same query as on the trigger's release, so the marked instance is the one a release at
    // this position deletes.
    const LabelManager::LabelInstance nearest = labels->GetNearestLabelInstance(p, *placement);
    // The instance's position is in voxels and has to be converted, while the pointer is already
    // in world space.
    if (!nearest.text.empty())
        renderer->AddCross(*sync, placement->VoxelToWorld(nearest.position), 0.02f, 0.002f, kRed);
}

// The flag lives in the configuration and is saved at once, so the choice outlasts this tool; the
// menu entry is then rebuilt from the new value.
void LabelToolLogic::ToggleShowLabels()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetProject())
        return;
    const bool shown = !ConfigManager::GetBoolVariable("showLabels");
    ConfigManager::SetBoolVariable("showLabels", shown);
    ConfigManager::SaveConfig();
    SetShowEntry(shown);
}

// The mode is kept only in this component and is not saved. The entry is renewed after the flip
// because it reads m_erasing.
void LabelToolLogic::ToggleEraseMode()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetProject())
        return;
    m_erasing = !m_erasing;
    SetEraseEntry();
}

// Steps from the index reduced to the current list, not from the raw stored one: a 7 left from a
// longer list continues from 1 when there are 3 texts. Without a project or label manager the
// choice stays as it is.
void LabelToolLogic::SelectNextLabel()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (LabelManager* labels = core && core->GetProject() ? Labels() : nullptr)
        m_currentLabel = labels->GetNextLabelIndex(CurrentIndex(*labels));
}

void LabelToolLogic::SelectPreviousLabel()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (LabelManager* labels = core && core->GetProject() ? Labels() : nullptr)
        m_currentLabel = labels->GetPreviousLabelIndex(CurrentIndex(*labels));
}
