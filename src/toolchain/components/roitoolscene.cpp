/*
 * Keeps the controller's screen and the brush dial in step with the ROI state. Invalidate only
 * records that a redraw is due and whether the mask block is wanted; Update carries it out through
 * RedrawDisplay, and Render then draws the finished screen on its node. The touch handlers start
 * and end the dial, while Update reads it and hands the radius to RoiToolLogic. CreateDisplay has
 * to run before Render has a node to draw on.
 */
#include "toolchain/components/roitoolscene.h"

#include <cmath>
#include <cstdio>

#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "misc/indexedcolortable.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"

namespace
{

// Folds a missing core, project or ROI manager and an unlocked ROI into one null, so callers need
// a single test.
ROIManager* LockedRoi(Core* core)
{
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    return roi && roi->GetLocked() ? roi : nullptr;
}
} // namespace

RoiToolScene::RoiToolScene(Tool* owner) : DefaultToolScene(owner)
{
    m_dial.steps[0] = kDialSteps;
    // A step is 2 pi / 16 wide, so step 15 spans 30 pi / 16 to 32 pi / 16. The 31 and 16 are
    // written out for 16 steps and must change with kDialSteps; angle and index have to name the
    // same step.
    m_dial.angle[0] = 31.0f * 3.14159265358979f / 16.0f; // the centre of step 15
    m_dial.index[0] = kDialSteps - 1;
    m_dial.wrap = false;
}

RoiToolScene::~RoiToolScene() = default;

std::string RoiToolScene::UnitText(const std::string& unit)
{
    return unit.empty() || unit == "??" ? std::string("units") : unit;
}

std::string RoiToolScene::MaskLine(int id)
{
    // Masks 1 and 17 get the same colour entry, so the number is what tells them apart. The
    // escaped bytes are the UTF-8 form of the square, U+25A0.
    return "<c#" + GetIndexedColorHex(RoiToolLogic::MaskColorIndex(id)) + ">\xE2\x96\xA0</c>  Mask #<b>" +
           std::to_string(id) + "</b>";
}

void RoiToolScene::Initialize(const pugi::xml_node& element)
{
    // The display's frame buffer is made by the first redraw, on the frame-loop thread that
    // holds the GL context (the tools are built before a context may be current).
    DefaultToolScene::Initialize(element);
}

void RoiToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    m_displayNode = root ? root->FindNode("display") : nullptr;
    // Hidden because Render draws the screen itself at this node. The pointer does not own the
    // node, so it is good only while the display's tree lives.
    if (m_displayNode)
        m_displayNode->m_visible = false;
    m_displayDirty = true;
}

void RoiToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}

bool RoiToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button != kTouchpad || !controller || !LockedRoi(GetOwner()->GetCore()))
        return false;
    m_dial.BeginTouch(controller.get());
    return true;
}

bool RoiToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button != kTouchpad)
        return false;
    // Ends the dial without asking for a locked ROI, unlike OnTouch: an ROI unlocked under the
    // thumb must not leave the touch open.
    m_dial.EndTouch();
    return true;
}

void RoiToolScene::Invalidate(bool showMaskInfo, bool propagate)
{
    m_displayDirty = true;
    m_showMaskInfo = showMaskInfo;
    // The call at the end passes propagate as false; otherwise the two hands' scenes would call
    // each other without end.
    if (!propagate)
        return;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    std::shared_ptr<Toolchain> toolchain = GetOwner()->GetToolchain();
    DefaultToolDevices* devices = GetDevices();
    if (!controller || !toolchain)
        return;
    SB::VR::IControllerPtr other = devices ? devices->GetOtherController(controller) : nullptr;
    // Without an answer from the devices, the other hand is whichever of the toolchain's two
    // controllers is not this one.
    if (!other)
        other = controller == toolchain->GetRightController() ? toolchain->GetLeftController()
                                                              : toolchain->GetRightController();
    if (!other || other == controller)
        return;
    std::shared_ptr<Tool> tool = toolchain->GetActiveTool(other);
    if (!tool || tool.get() == GetOwner() || !tool->GetComponent<RoiToolLogic>())
        return;
    if (auto* scene = dynamic_cast<RoiToolScene*>(tool->GetScene()))
        scene->Invalidate(showMaskInfo, false);
}

void RoiToolScene::RedrawDisplay()
{
    m_displayDirty = false;
    if (!m_display.Init() || !m_display.Begin())
        return;
    Core* core = GetOwner()->GetCore();
    ROIManager* roi = LockedRoi(core);
    if (roi && m_showMaskInfo)
    {
        // Needs no null test: LockedRoi returned a manager, so the core and its current project
        // exist.
        VoxelProject* project = core->GetCurrentProject();
        const int id = roi->GetMaskID();
        m_display.Text(MaskLine(id), "Regular", {15.0f, 35.0f});
        char figure[64];
        const OctreeDriver* octree = project->GetOctree();
        std::snprintf(figure, sizeof figure, "<c#888888ff>%1.1f</c>",
                      double(octree ? octree->GetCurrentMaskCount() : 0.0f));
        m_display.Text(figure, "Small", {15.0f, 55.0f});
        // The unit, cubed by a raised 3, ends at the display's right.
        m_display.Text("<c#888888ff>3</c>", "Small", {135.0f, 50.0f}, glm::ivec4(255), TextAlign::RIGHT);
        m_display.Text("<c#888888ff>" + UnitText(project->GetProjectUnit()) + "</c>", "Small", {130.0f, 55.0f},
                       glm::ivec4(255), TextAlign::RIGHT);
    }
    m_display.End();
}

void RoiToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
    {
        m_displayDirty = true;
        RedrawDisplay();
        return;
    }
    // A locked ROI is redrawn on demand. An unlocked one is redrawn every frame, so the mask block
    // disappears without anyone calling Invalidate.
    if (m_displayDirty || !roi->GetLocked())
        RedrawDisplay();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!controller || roi->GetMaskEditMode() != RoiToolLogic::Paint)
        return;
    const std::vector<int>& buttons = controller->GetButtons();
    if (buttons.size() > kTouchpad && buttons[kTouchpad] >= 2)
        return; // pressing opens the radial menu instead
    m_dial.Update(controller.get(), dt);
    if (!m_dial.moved)
        return;
    // Step 12, for example, gives |12 - 16| x 0.004 = 0.016.
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->SetBrushRadius(RadiusOfStep(m_dial.index[0]));
    // Blocked only on frames in which the dial moved, so that the same thumb movement does not
    // also count as a swipe.
    if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
        swipe->BlockSwipe();
}
