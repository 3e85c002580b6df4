/*
 * Turns the wrist page of the transformation tool into calls on the tool component of the same
 * hand, and keeps the pages of both hands in step. Loading fills the page from the configuration
 * and the tool's state; after that, each GUI event changes the tool, the configuration or the
 * projects. What the other hand's page must follow is not written there directly: the event leaves
 * a request in a file-wide array or in the mesh manager's flags, and the other handler's Update
 * picks it up. Update therefore has to run for both hands, and it does nothing while no project is
 * bound.
 */
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"

#include <charconv>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"

namespace
{
// The requests between the two hands' pages (first index: the right hand's page).
struct Requests
{
    // Asks that hand's handler to put its tool back to mode 0.
    bool resetMode[2] = {false, false};
    // Asks that hand's page to move its tick to the "off" box.
    bool recheck[2] = {false, false};
    // Asks that hand's page to re-read the project lock, which both hands share.
    bool refreshLock[2] = {false, false};
};
Requests s_requests;

constexpr const char* kToolName = "transformTool";

int Index(bool right) { return right ? 0 : 1; }
} // namespace

// Building either hand's handler drops the pending mode requests of both hands; a pending lock
// refresh survives.
TransformationToolMenuHandler::TransformationToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    for (int hand = 0; hand < 2; ++hand)
        s_requests.resetMode[hand] = s_requests.recheck[hand] = false;
}

TransformationTool* TransformationToolMenuHandler::HandTool() const
{
    return GetOwner() ? GetOwner()->GetComponent<TransformationTool>() : nullptr;
}

// Without a loaded menu, or when the named element is no checkbox, the cast gives null and the
// call does nothing.
void TransformationToolMenuHandler::Check(const std::string& name, bool checked) const
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_menu ? m_menu->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

std::unique_ptr<SB::GUIElement> TransformationToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("TransformationToolMenu.xml");
    // The caller receives ownership of the page; m_menu only observes it for later Check calls.
    m_menu = root.get();
    if (!m_menu)
        return root;
    Check("teleport_checkbox", ConfigManager::GetBoolVariable("enableTeleport"));
    const int mode = HandTool() ? HandTool()->GetPointSetMode() : 0;
    Check(mode == 1 ? "point_checkbox_1" : mode == 2 ? "point_checkbox_2" : "point_checkbox_0", true);
    Check("project_checkbox", TransformationTool::GetProjectLock());
    Core* core = GetOwner()->GetCore();
    // Mode 1 needs a bound project and mode 2 an attached one, so the choices that cannot work are
    // taken off the page.
    if (!core || !core->GetProject())
    {
        m_menu->RemoveElement("point_checkbox_1");
        m_menu->RemoveElement("mesh_point_set_label");
    }
    if (!core || !core->GetAttachedProject())
    {
        m_menu->RemoveElement("point_checkbox_2");
        m_menu->RemoveElement("volume_point_set_label");
    }
    return root;
}

// With recheck false only the remembered name and the requests change, and the visible boxes stay
// as they are. Requests still waiting for either hand are dropped in both cases.
void TransformationToolMenuHandler::ResetPointCheckboxes(bool recheck)
{
    if (recheck)
    {
        Check(m_currentPointBox, false);
        Check("point_checkbox_0", true);
    }
    m_currentPointBox = "point_checkbox_0";
    for (int hand = 0; hand < 2; ++hand)
        s_requests.resetMode[hand] = s_requests.recheck[hand] = false;
}

void TransformationToolMenuHandler::ResetMenu()
{
    ResetPointCheckboxes(false);
    if (TransformationTool* tool = HandTool())
        tool->Reset();
}

void TransformationToolMenuHandler::SwitchPointBox(const std::string& value, bool crossHand)
{
    // The old box must be unticked before its name is overwritten. The new box is only remembered
    // here, not ticked.
    Check(m_currentPointBox, false);
    m_currentPointBox = "point_checkbox_" + value;
    if (TransformationTool* tool = HandTool())
        tool->ClearPointSet();
    // The point pairs are one list for both hands, so starting a mode on one hand ends the other
    // hand's mode; switching off needs no such request.
    if (!crossHand)
        return;
    const bool right = GetOwner()->GetHand();
    std::shared_ptr<Toolchain> toolchain = GetOwner()->GetToolchain();
    const int other = Index(!right);
    s_requests.resetMode[other] = true;
    // The other page's ticks are only moved when that hand has this tool; its mode is reset
    // regardless.
    s_requests.recheck[other] =
        toolchain && (right ? toolchain->GetLeftToolName() : toolchain->GetRightToolName()) == kToolName;
}

void TransformationToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    TransformationTool* tool = HandTool();
    if (!tool)
        return;
    Core* core = GetOwner()->GetCore();
    const std::string& name = event.name;
    const bool right = GetOwner()->GetHand();
    if (name == "teleport")
    {
        ConfigManager::SetBoolVariable("enableTeleport", event.checked);
        ConfigManager::SaveConfig();
        // The other page's checkbox is refreshed through these flags, which exist only with a
        // bound project; the radial entries below are refreshed at once for both hands.
        if (MeshManager* meshes = core && core->GetProject() ? core->GetProject()->GetMeshManager() : nullptr)
        {
            std::array<bool, 2> flags = meshes->GetTransformFlags();
            // A change on the left page asks the right page (first flag), and the other way round.
            flags[right ? 1 : 0] = true;
            meshes->SetTransformFlags(flags[0], flags[1]);
        }
        if (std::shared_ptr<Toolchain> toolchain = GetOwner()->GetToolchain())
            for (const SB::VR::IControllerPtr& controller : {toolchain->GetRightController(), toolchain->GetLeftController()})
                if (std::shared_ptr<Tool> active = controller ? toolchain->GetActiveTool(controller) : nullptr)
                    if (TransformationTool* transform = active->GetComponent<TransformationTool>())
                        transform->RefreshTeleportEntry();
    }
    else if (name == "enable_point_set")
    {
        int n = -1;
        const std::string& value = event.argument;
        const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole text must be a number: "2x" parses as 2 but stops before the end, so it
        // becomes -1 and, like "0", switches a running mode off.
        if (error != std::errc() || at != value.data() + value.size())
            n = -1;
        if (n == 1 || n == 2)
        {
            // Choosing the mode that is already on changes nothing, so the points placed so far
            // are kept.
            if (n != tool->GetPointSetMode())
            {
                tool->SetPointSetMode(n);
                SwitchPointBox(value, true);
            }
        }
        else if (tool->GetPointSetMode() != 0)
        {
            tool->SetPointSetMode(0);
            SwitchPointBox("0", false);
        }
    }
    else if (name == "clear_point_set")
    {
        tool->ClearPointSet();
    }
    else if (name == "confirm_point_set")
    {
        // A refused confirm leaves the boxes alone, so the user can go on adding points.
        if (tool->ConfirmPointSet())
            ResetPointCheckboxes(true);
    }
    else if (name == "reset_transformation")
    {
        if (!core || !core->GetProject())
            return;
        VoxelProject* bound = BaseProject::ToVoxelProject(core->GetProject());
        VoxelProject* attached = core->GetAttachedProject();
        // The mode decides what goes back: mode 1 the mesh sets of both projects, mode 2 the
        // projects' own placement. In mode 0 nothing moves and only the boxes are reset.
        if (tool->GetPointSetMode() == 1)
        {
            for (VoxelProject* project : {bound, attached})
                if (project && project->GetMeshSetPtr())
                    project->GetMeshSetPtr()->SetTransform(glm::mat4(1.0f));
        }
        else if (tool->GetPointSetMode() == 2)
        {
            // The cast gives both list entries one type, which the braced list needs; an absent
            // attached project stays null and is skipped.
            for (BaseProject* project : {core->GetProject(), static_cast<BaseProject*>(attached)})
                if (project)
                {
                    project->ResetPositionInRoom();
                    project->SetIsTransformationDirty(true);
                }
        }
        tool->SetPointSetMode(0);
        ResetPointCheckboxes(true);
    }
    else if (name == "wrist_selection_action")
    {
        tool->ApplyWristSelection(event.argument);
    }
    else if (name == "projectLock")
    {
        TransformationTool::SetProjectLock(event.checked);
        // The lock itself is already shared, so only the other page's tick has to catch up.
        s_requests.refreshLock[Index(!right)] = true;
    }
}

void TransformationToolMenuHandler::Update(float)
{
    Core* core = GetOwner()->GetCore();
    // Requests are kept, not lost, while no project is bound.
    if (!core || !core->GetProject())
        return;
    const bool right = GetOwner()->GetHand();
    const int me = Index(right);
    TransformationTool* tool = HandTool();
    if (s_requests.resetMode[me])
    {
        if (tool)
            tool->SetPointSetMode(0);
        // Cleared even when this hand has no tool component, so the request cannot hit a later
        // one.
        s_requests.resetMode[me] = false;
    }
    if (s_requests.recheck[me])
    {
        Check(m_currentPointBox, false);
        m_currentPointBox = "point_checkbox_0";
        Check(m_currentPointBox, true);
        s_requests.recheck[me] = false;
    }
    if (MeshManager* meshes = core->GetProject()->GetMeshManager())
    {
        std::array<bool, 2> flags = meshes->GetTransformFlags();
        // Example: a change on the left page sets flag 0; the right page has index 0, re-reads the
        // setting and clears that flag.
        if (flags[me])
        {
            Check("teleport_checkbox", ConfigManager::GetBoolVariable("enableTeleport"));
            flags[me] = false;
        }
        // The setter takes both flags, so the other hand's one is written back as it was read.
        meshes->SetTransformFlags(flags[0], flags[1]);
    }
    if (s_requests.refreshLock[me])
    {
        Check("project_checkbox", TransformationTool::GetProjectLock());
        s_requests.refreshLock[me] = false;
    }
}
