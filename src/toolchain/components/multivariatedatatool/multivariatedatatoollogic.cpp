/*
 * Offers one radial menu entry that shows or hides a voxel project's scatter plot. Initialize
 * loads the icons and labels the centre entry; a press of the radial button then has
 * RefreshPlotEntry choose icon, label and callback from the project as it is at that moment. The
 * plot itself changes later, when the radial menu runs the callback.
 */
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"

#include "core.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
constexpr unsigned kRadialButton = 3;
}

int MultivariateDataToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

void MultivariateDataToolLogic::Initialize(const pugi::xml_node&)
{
    // Without loaded GL functions the icons stay null, while labels and callbacks are still set.
    if (SB::GLFunctionsLoaded())
    {
        SB::TextureManager* textures = SB::TextureManager::GetInstance();
        m_showIcon = textures->GetTexture("show.pvr", true);
        m_hideIcon = textures->GetTexture("hide.pvr", true);
        m_blankIcon = textures->GetTexture("blank.pvr", true);
    }
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

bool MultivariateDataToolLogic::IsUnavailable()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    // A missing owner, core or voxel project gives false; only a project that is there and holds
    // no data makes the tool unavailable.
    return project && project->GetMultivariateData().empty();
}

bool MultivariateDataToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button == kRadialButton)
        RefreshPlotEntry();
    return false;
}

void MultivariateDataToolLogic::RefreshPlotEntry()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (!project || project->GetMultivariateData().empty())
    {
        radial->SetIcon(RadialMenuComponent::Up, m_blankIcon);
        // The empty callback replaces that of an earlier press, which would otherwise still run
        // behind the blank icon.
        radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [] {});
        radial->SetLabel(RadialMenuComponent::Up, "");
        return;
    }
    // The target state is fixed at the press: a plot visible now gives show = false, so running
    // the same callback twice hides it twice and does not toggle.
    const bool shown = project->GetMultivariateData().back()->GetVisible();
    // The callback looks the project and its last visualisation up again when it runs (the
    // project may have been closed since).
    auto set = [core, show = !shown] {
        VoxelProject* current = core->GetCurrentProject();
        if (current && !current->GetMultivariateData().empty())
            current->GetMultivariateData().back()->SetVisible(show);
    };
    radial->SetIcon(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon);
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, set);
    radial->SetLabel(RadialMenuComponent::Up, shown ? "Hide Scatter Plot" : "Show Scatter Plot");
}
