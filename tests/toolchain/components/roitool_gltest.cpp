// The ROI tool in the right hand of the scripted headset, on a tiny converted volume with an
// uneven voxel size: a box drawn with the trigger and saved from the radial menu, then a Paint
// stroke whose read-back mask holds exactly the voxels of a numpy sphere of the brush radius,
// Select adopting the id under the brush, Delete clearing it, the mask id buttons wrapping, the
// radial menus of each phase, the mask actions refused while surfaces wait for review, the
// controller's light while meshing runs, and the tool's menu: hold-to-confirm countdowns,
// settings, refusals, the two hands' dirty flags, supervoxel results checked before they reach
// the mask, the tool list rebuilt after a mesh launch, the count of meshes a segmentation
// meshing makes and the trim of the painted mask to the render's threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/idlemultiplayerclient.h"
#include "common/masktestutil.h"
#include "common/picturetestutil.h"
#include "common/toolrig.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/rasterserialisation.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/roitoolmenuhandler.h"
#include "toolchain/components/roitoolscene.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// numpy's sphere on the mask grid: texel (x, y, z) stands for the voxel-space point
// ((x + 0.5) / X - 0.5) * extent (and so on), inside when within radius of the centre. Given a
// window (low, high) as well, only the voxels whose data lies in it are kept: the rig's volume
// holds x*7 + y*13 + z*31 + (x*y) % 97 in 16 bits on the same grid as the mask, read as
// value / 65535.
const char* kSphere = R"(
import sys, numpy as np
X, Y, Z = (int(v) for v in sys.argv[1:4])
ex, ey, ez, cx, cy, cz, r, value = (float(v) for v in sys.argv[4:12])
z, y, x = np.meshgrid(np.arange(Z), np.arange(Y), np.arange(X), indexing='ij')
p = np.stack([((x + 0.5) / X - 0.5) * ex, ((y + 0.5) / Y - 0.5) * ey, ((z + 0.5) / Z - 0.5) * ez], -1)
d = np.sqrt(((p - np.array([cx, cy, cz])) ** 2).sum(-1))
assert np.abs(d - r).min() > 1e-3, 'a voxel centre lies on the brush surface'
inside = d <= r
if len(sys.argv) > 13:
    low, high = float(sys.argv[13]), float(sys.argv[14])
    data = ((x * 7 + y * 13 + z * 31 + (x * y) % 97) & 0xFFFF) / 65535.0
    assert min(np.abs(data - low).min(), np.abs(data - high).min()) > 1e-6, 'a value lies on the window edge'
    inside &= (data >= low) & (data <= high)
vol = np.where(inside, int(value), 0).astype('<u2')
vol.tofile(sys.argv[12])
print(int((vol != 0).sum()))
)";
using TestUtil::FloatText;

class RoiToolGL : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        tool = Equip("RoiTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<RoiToolLogic>();
        ASSERT_NE(logic, nullptr);
        roi = project->GetROIManager();
        renderer = project->GetDVR().lock();
        ASSERT_NE(renderer, nullptr);
        radial = tool->GetRadialMenuComponent();
        ASSERT_NE(radial, nullptr);
        const ITransformation::BoundingBox box = project->GetTransformation()->GetBoundingBox();
        low = box.min;
        high = box.max;
        Frame();
    }
    // The scene point of a voxel-space point.
    glm::vec3 Scene(const glm::vec3& voxel) const
    {
        return glm::vec3(project->GetTransformation()->GetCorrectedTransform() * glm::vec4(voxel, 1.0f));
    }
    // A box over the whole volume (the drag starts and ends outside it), saved as a single-id ROI
    // or, with overlap, as an ROI of overlapping masks.
    void DrawAndSaveBox(bool overlap = false)
    {
        PlaceTip(kRight, Scene(low - glm::vec3(2.0f)));
        Frame();
        Press(kRight, kTrigger);
        EXPECT_TRUE(logic->IsDrawingBox());
        PlaceTip(kRight, Scene(high + glm::vec3(2.0f)));
        Frame();
        Release(kRight, kTrigger);
        EXPECT_FALSE(logic->IsDrawingBox());
        EXPECT_TRUE(roi->GetIsRoiDrawn());
        Frame();
        Press(kRight, kTouchpad); // rebuilds the radial menu
        Release(kRight, kTouchpad);
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Save ROI");
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Save ROI for Overlapping Masks");
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Discard ROI");
        logic->SaveRoi(overlap);
        ASSERT_TRUE(roi->GetLocked());
        EXPECT_EQ(renderer->GetOverlapMask(), overlap);
    }
    // The renderer's edit pass of the next draw, with the volume extent the draw gives it.
    void EditPass()
    {
        renderer->SetVolumeExtent(high - low);
        renderer->ApplyEdits();
    }
    // One Paint stroke of mask 3, 3.3 voxels wide, a little off the centre of a volume made
    // small in the scene (so that the 0.004-wide probe spans 4 voxels).
    void PaintSphere()
    {
        project->SetMaskID(3);
        roi->SetMaskEditMode(RoiToolLogic::Paint);
        project->GetTransformation()->SetScale(0.001f);
        logic->SetBrushRadius(3.3f * 0.001f);
        PlaceTip(kRight, Scene(glm::vec3(0.37f, -0.21f, 0.13f)));
        Press(kRight, kTrigger);
        Frame();
        EditPass();
        Release(kRight, kTrigger);
    }
    // Loads the volume's blocks into the octree's textures, as the frame loop does.
    void LoadBlocks()
    {
        project->LoadFrame(0, false);
        const OctreeDriver* octree = project->GetOctree();
        ASSERT_NE(octree, nullptr);
        // The block loads run on the task pool; each update takes in what has arrived.
        for (int i = 0; i < 1000 && !octree->GetBlockTexture(0).texture.IsLoaded(); ++i)
        {
            TaskManager::GetInstance()->WaitForAll();
            project->Update(0.0f);
        }
        ASSERT_TRUE(octree->GetBlockTexture(0).texture.IsLoaded());
    }
    std::vector<uint16_t> ReadMask(glm::ivec3& size) const { return TestUtil::ReadMaskVolume(*renderer, size); }

    VoxelProject* project = nullptr;
    std::shared_ptr<Tool> tool;
    RoiToolLogic* logic = nullptr;
    ROIManager* roi = nullptr;
    std::shared_ptr<DenseVoxelRenderer> renderer;
    RadialMenuComponent* radial = nullptr;
    glm::vec3 low{0.0f}, high{0.0f};
};
} // namespace

// Paint marks the numpy sphere, Select adopts the painted id, Delete clears it again.
TEST_F(RoiToolGL, PaintSelectAndDelete)
{
    DrawAndSaveBox();
    ASSERT_TRUE(low + high == glm::vec3(0.0f)) << "the volume is centred in voxel space";
    project->SetMaskID(3);
    roi->SetMaskEditMode(RoiToolLogic::Paint);
    // The probe of Select and Delete has a radius of 0.004 in the scene: the tiny volume is
    // made small enough in the scene for it to span 4 voxels. A brush of 3.3 voxels a little off
    // the volume's centre.
    project->GetTransformation()->SetScale(0.001f);
    const float scale = project->GetTransformation()->GetScale();
    logic->SetBrushRadius(3.3f * scale);
    const glm::vec3 centre(0.37f, -0.21f, 0.13f);
    PlaceTip(kRight, Scene(centre));
    Pulses(kRight);
    Press(kRight, kTrigger);
    EXPECT_EQ(Pulses(kRight).size(), 1u); // the 1 ms pulse of Paint
    Frame();
    EditPass();
    Release(kRight, kTrigger);

    glm::ivec3 size;
    const std::vector<uint16_t> painted = ReadMask(size);
    TestUtil::TempDir dir;
    const std::string expected = (dir / "sphere.u16").string();
    const glm::vec3 brush = project->GetTransformation()->WorldToVoxel(Scene(centre));
    const glm::vec3 extent = high - low;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kSphere,
                                  {std::to_string(size.x), std::to_string(size.y), std::to_string(size.z),
                                   FloatText(extent.x), FloatText(extent.y), FloatText(extent.z), FloatText(brush.x), FloatText(brush.y), FloatText(brush.z),
                                   FloatText(logic->GetBrushRadius() / scale), "3", expected},
                                  &output),
              0)
        << output;
    const std::vector<unsigned char> want = TestUtil::ReadBytes(expected);
    ASSERT_EQ(want.size(), painted.size() * 2);
    size_t differences = 0, marked = 0;
    for (size_t i = 0; i < painted.size(); ++i)
    {
        const uint16_t w = uint16_t(want[2 * i] | (want[2 * i + 1] << 8));
        differences += painted[i] != w;
        marked += painted[i] != 0;
    }
    EXPECT_EQ(differences, 0u) << "numpy marked " << output << ", the tool " << marked;
    EXPECT_GT(marked, 50u);

    // Select under the brush with another id current: the painted id becomes current.
    project->SetMaskID(5);
    roi->SetMaskEditMode(RoiToolLogic::Select);
    Press(kRight, kTrigger);
    EXPECT_FALSE(logic->IsTriggerHeld());
    EditPass();
    EXPECT_EQ(renderer->GetProbeResult(), 3);
    Release(kRight, kTrigger);
    EXPECT_EQ(roi->GetMaskID(), 3);
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));

    // Delete under the brush: the mask is gone from the whole volume.
    roi->SetMaskEditMode(RoiToolLogic::Delete);
    Press(kRight, kTrigger);
    EXPECT_TRUE(logic->IsTriggerHeld());
    for (int pass = 0; pass < 3; ++pass)
    {
        Frame();
        EditPass();
    }
    Release(kRight, kTrigger);
    const std::vector<uint16_t> deleted = ReadMask(size);
    size_t left = 0;
    for (uint16_t v : deleted)
        left += v != 0;
    EXPECT_EQ(left, 0u);
    EXPECT_GE(roi->GetUndoIdPairCount(), 1u);
}

// The display's unit line ends at x 130 whatever the unit's length (right-aligned): a short and
// a long unit share the right edge of their ink, not the left.
TEST_F(RoiToolGL, TheUnitTextEndsAtTheDisplaysRight)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    auto* scene = dynamic_cast<RoiToolScene*>(tool->GetScene());
    ASSERT_NE(scene, nullptr);
    const int W = ControllerDisplay::kWidth, H = ControllerDisplay::kHeight;
    std::vector<glm::ivec2> edges;
    for (const char* unit : {"nm", "micrometre"})
    {
        SCOPED_TRACE(unit);
        project = OpenProject(glm::vec3(0.3f, 0.7f, 1.9f),
                              [unit](ProjectIO::DBAccessor& db) { EXPECT_TRUE(db.Put<std::string>("voxelUnit", unit)); });
        ASSERT_NE(project, nullptr);
        roi = project->GetROIManager();
        renderer = project->GetDVR().lock();
        Frame();
        DrawAndSaveBox();
        scene->Invalidate(true, false);
        scene->RedrawDisplay();
        const std::vector<uint8_t> picture = scene->GetControllerDisplay().ReadPixels();
        ASSERT_EQ(picture.size(), size_t(W) * H * 4);
        // Rows 51 to 55 from the top hold only the unit's ink right of x 50 (the raised 3 sits
        // on the baseline 50, the count figure starts at x 15).
        glm::ivec2 ink(W, -1);
        for (int top = 51; top <= 55; ++top)
            for (int x = 50; x < W; ++x)
                if (picture[(size_t(H - 1 - top) * W + size_t(x)) * 4 + 1] > 40)
                {
                    ink.x = std::min(ink.x, x);
                    ink.y = std::max(ink.y, x);
                }
        ASSERT_GE(ink.y, 0) << "no unit drawn";
        EXPECT_LE(ink.y, 130);
        EXPECT_GE(ink.y, 125);
        edges.push_back(ink);
    }
    EXPECT_NEAR(edges[0].y, edges[1].y, 1);
    EXPECT_GT(edges[0].x - edges[1].x, 20) << "the longer unit starts further left";
}

// The locked radial menu follows the mode; next and previous wrap at 255 (single ids).
TEST_F(RoiToolGL, LockedMenusAndMaskIdWrap)
{
    DrawAndSaveBox();
    struct Case
    {
        int mode;
        const char* up;
        const char* down;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {0, "Hide Masks", "Erase Mask", "Previous Mask", "Next Mask"},
        {1, "Hide Masks", "", "Previous Mask", "Next Mask"},
        {2, "Hide Masks", "", "Rest Mask ID", "Undo"},
        {3, "Hide Masks", "", "", "Undo"},
        {4, "Hide Masks", "", "Limit to Current Volume Size", "Reset Limit"},
    };
    for (const Case& c : cases)
    {
        roi->SetMaskEditMode(c.mode);
        logic->RefreshRadialMenu();
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), c.up) << c.mode;
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), c.down) << c.mode;
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), c.left) << c.mode;
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), c.right) << c.mode;
    }
    roi->SetMaskEditMode(0);
    logic->ToggleEraseMode();
    EXPECT_TRUE(logic->IsErasing());
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Draw Mask");
    logic->ToggleMaskVisibility();
    EXPECT_FALSE(renderer->GetFillCarved());
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Show Masks");

    project->SetMaskID(255);
    logic->StepMaskID(true, false);
    EXPECT_EQ(roi->GetMaskID(), 1);
    logic->StepMaskID(false, false);
    EXPECT_EQ(roi->GetMaskID(), 255);
}

// While surfaces wait for review the mask actions and the ROI buttons do nothing; Reset ends the
// wait. Without a project every input is refused.
TEST_F(RoiToolGL, PendingSurfacesBlockMaskActions)
{
    DrawAndSaveBox();
    roi->SetMaskEditMode(RoiToolLogic::Select);
    RoiToolLogic::BeginSurfaceReview();
    renderer->ClearProbeResult();
    logic->PickMask();
    EditPass();
    EXPECT_EQ(renderer->GetProbeResult(), 0);
    roi->SetLocked(false);
    logic->DiscardRoi();
    EXPECT_TRUE(roi->GetIsRoiDrawn());
    logic->Reset();
    EXPECT_FALSE(RoiToolLogic::GetSurfacesPending());
    logic->DiscardRoi();
    EXPECT_FALSE(roi->GetIsRoiDrawn());

    core->CloseProjects();
    EXPECT_FALSE(logic->OnButtonPress(Controller(kRight), Controller(kLeft), kTrigger));
    EXPECT_FALSE(logic->OnButtonRelease(Controller(kRight), Controller(kLeft), kTrigger));
    Frame();
    EXPECT_FALSE(logic->IsTriggerHeld());
}

// The brush dial: a thumb circling on the outer pad in Paint mode sets the radius from the
// dial's step; the scene's invalidation reaches the other hand's ROI tool once.
TEST_F(RoiToolGL, BrushDialAndDisplayInvalidation)
{
    DrawAndSaveBox();
    roi->SetMaskEditMode(RoiToolLogic::Paint);
    EXPECT_FLOAT_EQ(logic->GetBrushRadius(), 0.02f);
    auto* scene = dynamic_cast<RoiToolScene*>(tool->GetScene());
    ASSERT_NE(scene, nullptr);
    Thumb(kRight, 1.0f, 0.0f);
    Touch(kRight, kTouchpad);
    // Turn the thumb a quarter turn in small steps.
    for (int i = 1; i <= 24; ++i)
    {
        const float a = -float(i) * 3.14159265f / 48.0f;
        Thumb(kRight, std::cos(a), std::sin(a));
        Frame();
    }
    const float radius = logic->GetBrushRadius();
    EXPECT_NE(radius, 0.02f);
    EXPECT_FLOAT_EQ(radius, RoiToolScene::RadiusOfStep(scene->GetDial().index[0]));
    Untouch(kRight, kTouchpad);
    EXPECT_FLOAT_EQ(RoiToolScene::RadiusOfStep(15), 0.004f);
    EXPECT_FLOAT_EQ(RoiToolScene::RadiusOfStep(0), 0.064f);

    std::shared_ptr<Tool> left = Equip("RoiTool", kLeft);
    auto* leftScene = dynamic_cast<RoiToolScene*>(left->GetScene());
    ASSERT_NE(leftScene, nullptr);
    leftScene->RedrawDisplay();
    EXPECT_FALSE(leftScene->IsDisplayDirty());
    scene->Invalidate(true, true);
    EXPECT_TRUE(leftScene->IsDisplayDirty());
    EXPECT_TRUE(leftScene->GetShowMaskInfo());
    EXPECT_EQ(RoiToolScene::UnitText("??"), "units");
    EXPECT_EQ(RoiToolScene::UnitText(""), "units");
    EXPECT_EQ(RoiToolScene::UnitText("mm"), "mm");
    EXPECT_EQ(RoiToolScene::MaskLine(17), RoiToolScene::MaskLine(1).replace(RoiToolScene::MaskLine(1).find("#<b>1"), 5, "#<b>17"));
}

namespace
{
SB::BasicEvents::GUIAction MenuAction(const char* name, const std::string& argument = "", int pointer = 0)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    action.argument = argument;
    action.index = pointer;
    return action;
}

SB::BasicEvents::GUIPress MenuPress(const char* name, const std::string& argument = "", int pointer = 0)
{
    SB::BasicEvents::GUIPress press;
    press.name = name;
    press.argument = argument;
    press.index = pointer;
    return press;
}

class RoiMenuGL : public RoiToolGL
{
protected:
    void SetUp() override
    {
        RoiToolGL::SetUp();
        if (HasFatalFailure())
            return;
        menu = dynamic_cast<RoiToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(menu, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        page.reset(); // its rows are attached to the core's event manager
        // The handler may be registered on the core's event manager (when the menus showed its
        // page): the tool goes before the core.
        menu = nullptr;
        logic = nullptr;
        tool.reset();
        RoiToolGL::TearDown();
    }
    // Holds the trigger for seconds in frames of 0.1 s, updating the menu.
    void Hold(float seconds)
    {
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.1f)
            menu->Update(0.1f);
    }
    // The delete bar's width in percent of its button (-1 when the row or the bar is missing).
    float BarWidth(const std::string& row, const char* bar)
    {
        SB::GUIElement* item = page->FindElement(row);
        SB::GUIElement* element = item ? item->FindElement(bar) : nullptr;
        if (!element)
            return -1.0f;
        for (const SB::LayoutConstraint& c : element->GetLayoutConstraints())
            if (c.kind == SB::LayoutConstraint::WIDTH && c.unit == SB::LayoutConstraint::REL)
                return c.value;
        return -1.0f;
    }
    std::string LabelText(const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(page->FindElement(name));
        return label ? label->GetText() : std::string("<missing>");
    }

    RoiToolMenuHandler* menu = nullptr;
    std::unique_ptr<SB::GUIElement> page;
};
} // namespace

// Hold-to-confirm: an ROI is deleted after 2.5 s of holding (not after 2 s), a mask after 1.5 s;
// letting go resets the countdown; a release by the other pointer does not cancel it.
TEST_F(RoiMenuGL, HoldToConfirmDeletes)
{
    DrawAndSaveBox();
    ASSERT_EQ(roi->GetROICount(), 1);
    const int id = roi->GetRoiList().at(0).id;
    menu->RefreshMenu();
    EXPECT_EQ(LabelText("item_name"), "<b>" + RoiToolMenuHandler::RoiItemName(id) + "</b>");

    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("delete_item", std::to_string(id)));
    EXPECT_EQ(menu->GetHeldRoiId(), id);
    Hold(2.0f);
    EXPECT_EQ(roi->GetROICount(), 1);
    const std::string row = "roi_item_" + std::to_string(id);
    EXPECT_NEAR(BarWidth(row, "delete_progress"), 80.0f, 0.5f) << "2 of 2.5 s";
    Release(kRight, kTrigger);
    menu->Update(0.1f);
    EXPECT_EQ(menu->GetHeldRoiId(), 0);
    EXPECT_EQ(roi->GetROICount(), 1);
    EXPECT_EQ(BarWidth(row, "delete_progress"), 0.0f);

    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("delete_item", std::to_string(id)));
    menu->OnEvent(MenuAction("delete_item", std::to_string(id), 1)); // the other pointer
    EXPECT_EQ(menu->GetHeldRoiId(), id);
    Hold(2.6f);
    EXPECT_EQ(roi->GetROICount(), 0);
    EXPECT_EQ(roi->GetSelectedRoiID(), 0);
    Release(kRight, kTrigger);

    // Malformed arguments start nothing.
    menu->OnEvent(MenuPress("delete_mask", "4x"));
    EXPECT_EQ(menu->GetHeldMaskId(), -1);
}

namespace
{
// A connected session's client that keeps the mask strokes it is given.
class StrokeClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return STATE_CONNECTED; }
    void UpdateRoiMask(const MaskStroke& stroke) override { strokes.push_back(stroke); }
    std::vector<MaskStroke> strokes;
};

// The voxels of the renderer's mask that hold the bit of an overlapping mask's id.
size_t VoxelsOfOverlapMask(const std::vector<uint16_t>& mask, int id)
{
    size_t n = 0;
    for (uint16_t v : mask)
        n += (v & (1u << (id - 1))) != 0;
    return n;
}
} // namespace

// Mask 3 painted in an ROI of overlapping masks, stored with the ROI, and listed as the current
// mask (no count has run since it was painted). Holding its delete button 1.5 s clears it from
// the volume, sends the clear to the session and stores the cleared mask. When the other hand
// picks mask 5 meanwhile, this hand's list no longer shows mask 3: the countdown is cancelled at
// once, and the mask stays in the volume and in the store, and nothing is sent.
TEST_F(RoiMenuGL, AMaskDeleteWhoseRowHasGoneIsCancelled)
{
    std::shared_ptr<Tool> left = Equip("RoiTool", kLeft);
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<RoiToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_NE(leftMenu, nullptr);
    std::unique_ptr<SB::GUIElement> leftPage = leftMenu->LoadMenu();
    ASSERT_NE(leftPage, nullptr);
    struct Row
    {
        const char* name;
        bool otherHandPicksMask5;
        bool deleted;
    };
    const Row rows[] = {{"the row stays", false, true}, {"the other hand's pick removes the row", true, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // No session while the mask is painted and stored.
        core->SetMultiplayerClient(std::make_unique<TestUtil::IdleMultiplayerClient>());
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        roi = project->GetROIManager();
        renderer = project->GetDVR().lock();
        Frame();
        DrawAndSaveBox(true);
        const int overlapRoi = roi->GetSelectedRoiID();
        ASSERT_LT(overlapRoi, 0);
        PaintSphere();
        glm::ivec3 size;
        const size_t painted = VoxelsOfOverlapMask(ReadMask(size), 3);
        ASSERT_GT(painted, 50u);
        roi->SaveRoiMask(false);
        TaskManager::GetInstance()->WaitForAll();
        TaskManager::GetInstance()->Update();
        // The mask stored with the ROI.
        const auto stored = [&] {
            ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
            Raster mask;
            EXPECT_TRUE(db.Get<Raster>(db.FullKey("roiMask::" + std::to_string(overlapRoi)).c_str(), mask));
            EXPECT_EQ(mask.GetSize(), size);
            const size_t voxels = mask.Valid() ? size_t(size.x) * size.y * size.z : 0;
            const auto* values = reinterpret_cast<const uint16_t*>(mask.GetData());
            return VoxelsOfOverlapMask(std::vector<uint16_t>(values, values + voxels), 3);
        };
        ASSERT_EQ(stored(), painted);
        auto client = std::make_unique<StrokeClient>();
        StrokeClient* session = client.get();
        core->SetMultiplayerClient(std::move(client));
        menu->RefreshMenu();
        ASSERT_NE(page->FindElement("mask_item_3"), nullptr) << "listed as the current mask";

        // The trigger held on the menu's button (the tool itself is not told).
        ToolRig::Hold(kRight, kTrigger, true);
        menu->OnEvent(MenuPress("delete_mask", "3"));
        EXPECT_EQ(menu->GetHeldMaskId(), 3);
        if (row.otherHandPicksMask5)
        {
            leftMenu->OnEvent(MenuAction("mask", "5"));
            menu->Update(0.1f);
            EXPECT_EQ(page->FindElement("mask_item_3"), nullptr);
            EXPECT_NE(page->FindElement("mask_item_5"), nullptr);
            EXPECT_EQ(menu->GetHeldMaskId(), -1) << "cancelled at once";
        }
        // Frames of 0.1 s, each the menu's update and then the draw's edit pass, which applies a
        // requested clear before the next update stores the mask.
        for (int frame = 0; frame < 17; ++frame)
        {
            menu->Update(0.1f);
            EditPass();
        }
        EXPECT_EQ(menu->GetHeldMaskId(), -1);
        ToolRig::Hold(kRight, kTrigger, false);
        TaskManager::GetInstance()->WaitForAll();
        TaskManager::GetInstance()->Update();

        EXPECT_EQ(VoxelsOfOverlapMask(ReadMask(size), 3), row.deleted ? 0u : painted) << "in the volume";
        EXPECT_EQ(stored(), row.deleted ? 0u : painted) << "in the store";
        size_t clears = 0;
        for (const MaskStroke& stroke : session->strokes)
            clears += stroke.flags == RoiToolLogic::kClearFlag + 3;
        EXPECT_EQ(clears, row.deleted ? 1u : 0u) << "sent to the session";
    }
    leftPage.reset();
}

// An ROI delete whose row has gone (the ROI erased meanwhile, as the other hand's delete does) is
// cancelled at the next frame instead of running on.
TEST_F(RoiMenuGL, ARoiDeleteWhoseRowHasGoneIsCancelled)
{
    DrawAndSaveBox();
    const int id = roi->GetRoiList().at(0).id;
    menu->RefreshMenu();
    ToolRig::Hold(kRight, kTrigger, true);
    menu->OnEvent(MenuPress("delete_item", std::to_string(id)));
    Hold(1.0f);
    EXPECT_EQ(menu->GetHeldRoiId(), id);
    roi->EraseROI(id, false);
    roi->SelectRoiByID(0);
    roi->SetAreMenusDirty(true, false);
    menu->Update(0.1f);
    EXPECT_EQ(page->FindElement("roi_item_" + std::to_string(id)), nullptr);
    EXPECT_EQ(menu->GetHeldRoiId(), 0);
    ToolRig::Hold(kRight, kTrigger, false);
}

// The confirmation pulse of the create-mesh, trim and supervoxel countdowns goes to the controller
// whose pointer pressed the button (pointer 0 the right hand's, 1 the left's), whichever hand
// holds the tool, as the runtime's haptics see it: one pulse of 1000 microseconds on axis 0.
TEST_F(RoiMenuGL, TheDonePulseGoesToThePointersController)
{
    DrawAndSaveBox();
    struct Row
    {
        const char* tab;
        const char* button;
        float seconds;
    };
    const Row rows[] = {{"meshesTab", "create_mesh", 1.1f},
                        {"generalTab", "trim_current_mask", 0.6f},
                        {"segmentationTab", "create_supervoxels", 2.2f}};
    for (const Row& row : rows)
        for (int pointer : {0, 1})
        {
            SCOPED_TRACE(std::string(row.button) + " pointer " + std::to_string(pointer));
            const bool hand = pointer == 0 ? kRight : kLeft;
            menu->OnEvent(MenuAction(row.tab));
            Pulses(kRight);
            Pulses(kLeft);
            ToolRig::Hold(hand, kTrigger, true);
            menu->OnEvent(MenuPress(row.button, "", pointer));
            Hold(row.seconds);
            ToolRig::Hold(hand, kTrigger, false);
            const std::vector<TestUtil::FakeOpenVR::Pulse> mine = Pulses(hand), other = Pulses(!hand);
            EXPECT_TRUE(other.empty());
            EXPECT_EQ(mine.size(), 1u);
            if (!mine.empty())
            {
                EXPECT_EQ(mine[0].axis, 0u);
                EXPECT_EQ(mine[0].microseconds, 1000);
            }
            // What the launches left behind: surfaces waiting for review, a queued supervoxel run.
            logic->Reset();
            TaskManager::GetInstance()->WaitForAll();
            TaskManager::GetInstance()->Update();
        }
}

// The trim countdown never advances in the Dilate mode; the mesh countdown starts only on the
// Meshes tab and, after 1 s, launches the meshing (the ROI is valid and locked: surfaces wait).
TEST_F(RoiMenuGL, TrimAndMeshCountdowns)
{
    DrawAndSaveBox();
    roi->SetMaskEditMode(RoiToolLogic::Dilate);
    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("trim_current_mask"));
    Hold(1.0f);
    EXPECT_TRUE(menu->IsTrimHeld());
    Release(kRight, kTrigger);
    menu->Update(0.1f);
    EXPECT_FALSE(menu->IsTrimHeld());
    roi->SetMaskEditMode(RoiToolLogic::Paint);

    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("create_mesh"));
    EXPECT_FALSE(menu->IsCreateMeshHeld()) << "only on the Meshes tab";
    menu->OnEvent(MenuAction("meshesTab"));
    EXPECT_EQ(menu->GetCurrentTab(), 1);
    menu->OnEvent(MenuPress("create_mesh"));
    EXPECT_TRUE(menu->IsCreateMeshHeld());
    Hold(0.9f);
    EXPECT_FALSE(RoiToolLogic::GetSurfacesPending());
    Hold(0.2f);
    EXPECT_FALSE(menu->IsCreateMeshHeld());
    EXPECT_TRUE(RoiToolLogic::GetSurfacesPending());
    Release(kRight, kTrigger);
    logic->Reset();
}

// Settings: "Brush" with "Cube" stores 1, another argument nothing (both menus still rebuild);
// "mc_sliders" clamps and acts only on the Meshes tab; "select_mask_mode" without a selected ROI
// leaves mode 0; the "mask" action refuses ids outside the mask range.
TEST_F(RoiMenuGL, SettingsAndRefusals)
{
    DrawAndSaveBox();
    ConfigManager::SetIntVariable("ROIBrushType", 0);
    menu->OnEvent(MenuAction("Brush", "Cube"));
    EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 1);
    roi->SetAreMenusDirty(false, false);
    menu->OnEvent(MenuAction("Brush", "Pyramid"));
    EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 1);
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));
    menu->OnEvent(MenuAction("Brush", "Sphere"));
    EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 0);

    SB::BasicEvents::GUIAction slider = MenuAction("mc_sliders", "mc_smoothness");
    slider.value = 9.0f;
    ConfigManager::SetFloatVariable("mcSmoothness", 1.0f);
    menu->OnEvent(slider);
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 1.0f) << "not on the Meshes tab";
    menu->OnEvent(MenuAction("meshesTab"));
    menu->OnEvent(slider);
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 5.0f);
    slider.argument = "mc_depth";
    slider.value = -1.0f;
    menu->OnEvent(slider);
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcDepth"), 0.0f);
    slider.value = 7.0f;
    menu->OnEvent(slider);
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcDepth"), 2.0f);

    roi->SelectRoiByID(0);
    roi->SetMaskEditMode(RoiToolLogic::Paint);
    menu->OnEvent(MenuAction("select_mask_mode", "3"));
    EXPECT_EQ(roi->GetMaskEditMode(), RoiToolLogic::Paint);

    project->SetMaskID(7);
    for (const char* bad : {"0", "256", "300", "-1", "abc", ""})
    {
        menu->OnEvent(MenuAction("mask", bad));
        EXPECT_EQ(roi->GetMaskID(), 7) << bad;
    }
    menu->OnEvent(MenuAction("mask", "255"));
    EXPECT_EQ(roi->GetMaskID(), 255);
}

namespace
{
// The billboards of the geometry renderer that have the data-size label's vertex size (the
// controllers' labels are billboards too).
std::vector<GeometryRenderer::TexturedEntry> SizeLabels(const GeometryRenderer& geometry)
{
    std::vector<GeometryRenderer::TexturedEntry> found;
    for (const GeometryRenderer::TexturedEntry& entry : geometry.GetBillboards())
        if (geometry.GetVertices()[size_t(entry.vertexIndex)].size == 0.0008f)
            found.push_back(entry);
    return found;
}

// The picture of what the core's geometry renderer holds, seen straight down the scene's z axis,
// one pixel per texel of a billboard whose texel is texel wide: the billboard of rectangle
// (w, h, ax, ay) on vertex at fills columns margin to margin + w - 1 and rows (from the bottom)
// margin to margin + h - 1. Cleared to magenta first.
std::vector<uint8_t> TexelPicture(GeometryRenderer& geometry, const glm::vec3& at, float texel, const glm::ivec4& rect,
                                  int margin)
{
    const int W = rect.x + 2 * margin, H = rect.y + 2 * margin;
    SB::Camera camera;
    camera.SetMatrices(glm::lookAt(at + glm::vec3(0.0f, 0.0f, 0.5f), at, glm::vec3(0.0f, 1.0f, 0.0f)),
                       glm::ortho(-float(rect.z + margin) * texel, float(rect.x - rect.z + margin) * texel,
                                  float(rect.w - rect.y - margin) * texel, float(rect.w + margin) * texel, 0.1f, 2.0f));
    SB::FBO target;
    EXPECT_EQ(target.Init(W, H, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, W, H);
    glDepthMask(GL_TRUE);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The draw ends with face culling on, as the application's later passes expect; the rig's
    // state is put back, because the label factory draws with the culling it finds.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    geometry.Draw(camera);
    if (!culling)
        glDisable(GL_CULL_FACE);
    std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, W, H);
    target.Unbind();
    return pixels;
}

// A texture's RGBA8 texels, row 0 (the bottom of a label) first.
std::vector<uint8_t> Texels(const SB::Texture& texture, const glm::ivec2& size)
{
    std::vector<uint8_t> texels(size_t(size.x) * size_t(size.y) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture.m_id, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return texels;
}
} // namespace

// The General tab's "Show Data Size" box, clicked with the right pointer on the tool menu that
// shows the tool's page: ticked, the box being drawn carries a label beside the brush point, the
// bytes of the box's voxels (16 bits, one channel, one frame) with a decimal unit: the whole
// 16 x 16 x 8 volume 4096 bytes, its lower-left eighth 512. The frame's picture holds, texel for
// pixel, the label texture of that text blended over the clear colour, centred 0.09 along the
// controller's x axis from the brush point, and nothing else nearby. A second click takes the
// label away.
TEST_F(RoiMenuGL, TheDataSizeBoxShowsTheBytesOfTheBox)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    VirtualDisplay* display = core->GetVirtualDisplay();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    ASSERT_NE(geometry, nullptr);
    ASSERT_NE(labels, nullptr);
    ASSERT_NE(display, nullptr);
    const ShippedPrograms shipped;
    geometry->LoadShaders();
    ASSERT_NE(geometry->GetProgram(GeometryRenderer::BILLBOARD), nullptr);
    menus->SetActiveTool(1, "RoiTool");
    ASSERT_NE(menus->GetToolMenu(), nullptr);
    SB::GUIElement* box = menus->GetToolMenu()->FindElement("data_size_checkbox");
    ASSERT_NE(box, nullptr);
    // The right controller's pointer (hand 0) on the box's middle in the tool menu's view, pressed
    // and let go.
    const auto click = [&] {
        MenuViewIntersection hit;
        hit.distance = 1.0f;
        hit.view = 2;
        hit.id = 0;
        hit.normalizedPosition = glm::vec2(box->GetCentre().x / display->GetViewAspect(2), box->GetCentre().y);
        display->CursorMove(hit);
        display->CursorDown(hit);
        display->CursorUp(hit);
    };
    // The left hand's ROI tool, with its page loaded: its box follows at its next update.
    std::shared_ptr<Tool> left = toolchain->GetToolFactory().GetLeftTool("RoiTool");
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<RoiToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_NE(leftMenu, nullptr);
    std::unique_ptr<SB::GUIElement> leftPage = leftMenu->LoadMenu();
    auto* leftBox = dynamic_cast<SB::CheckBox*>(leftPage ? leftPage->FindElement("data_size_checkbox") : nullptr);
    ASSERT_NE(leftBox, nullptr);
    EXPECT_FALSE(leftBox->IsChecked());
    ASSERT_FALSE(roi->GetShowDataSize());
    click();
    ASSERT_TRUE(roi->GetShowDataSize());
    leftMenu->Update(0.0f);
    EXPECT_TRUE(leftBox->IsChecked()) << "the other hand's box";

    TestUtil::TempDir dir;
    const struct
    {
        glm::vec3 corner;
        const char* text;
        const char* picture;
    } cases[] = {{high + glm::vec3(2.0f), "4.10  KB", "datasize_whole.png"},
                 {0.5f * (low + high), "512.00  B", "datasize_eighth.png"}};
    PlaceTip(kRight, Scene(low - glm::vec3(2.0f)));
    Frame();
    Press(kRight, kTrigger);
    glm::vec3 lastLabel(0.0f);
    glm::ivec4 lastRect(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        PlaceTip(kRight, Scene(c.corner));
        geometry->Clear(false);
        Frame();
        ASSERT_TRUE(logic->IsDrawingBox());
        const std::vector<GeometryRenderer::TexturedEntry> billboards = SizeLabels(*geometry);
        ASSERT_EQ(billboards.size(), 1u);
        const GeometryRenderer::TexturedEntry& label = billboards.front();
        const glm::ivec2 pixels(label.rectangle.x, label.rectangle.y);
        EXPECT_GT(pixels.x, pixels.y);
        EXPECT_EQ(glm::ivec2(label.rectangle.z, label.rectangle.w), pixels / 2);
        // The label factory's texture of the expected text at that size is the one drawn.
        const int font = TextEngine::GetInstance()->GetFontId("Large");
        const std::shared_ptr<SB::Texture> expected =
            labels->GetLabelTexture(c.text, glm::vec4(255.0f), glm::vec4(0.01f), font, pixels);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(label.texture, expected);
        // 0.09 along the controller's x axis (the scene's x: the controller is unrotated) from
        // the brush point.
        const glm::vec3 spot = Tip(kRight) + glm::vec3(0.09f, 0.0f, 0.0f);
        EXPECT_LT(glm::distance(glm::vec3(geometry->GetVertices()[size_t(label.vertexIndex)].position), spot), 1e-5f);

        // The picture of everything the frame queued, around the spot: inside the label's
        // rectangle each pixel is its texel over magenta (alpha blending), outside magenta.
        constexpr int kMargin = 6;
        const std::vector<uint8_t> picture = TexelPicture(*geometry, spot, 0.0008f, label.rectangle, kMargin);
        const int W = pixels.x + 2 * kMargin, H = pixels.y + 2 * kMargin;
        ASSERT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / c.picture, picture, W, H));
        const std::vector<uint8_t> texels = Texels(*expected, pixels);
        size_t wrong = 0, ink = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint8_t* p = &picture[(size_t(y) * W + size_t(x)) * 4];
                glm::ivec3 want(255, 0, 255);
                const int tx = x - kMargin, ty = y - kMargin;
                if (tx >= 0 && tx < pixels.x && ty >= 0 && ty < pixels.y)
                {
                    const uint8_t* t = &texels[(size_t(ty) * pixels.x + size_t(tx)) * 4];
                    const float a = t[3] / 255.0f;
                    for (int k = 0; k < 3; ++k)
                        want[k] = int(std::lround(t[k] * a + want[k] * (1.0f - a)));
                    ink += t[0] > 200 && t[3] > 200;
                }
                if (std::abs(p[0] - want.r) > 2 || std::abs(p[1] - want.g) > 2 || std::abs(p[2] - want.b) > 2)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << "of " << W * H << " pixels";
        EXPECT_GT(ink, 40u) << "the text's white ink";
        lastLabel = spot;
        lastRect = label.rectangle;
    }

    // Unticked: the frame queues no label and the picture at the last label's spot is magenta.
    click();
    EXPECT_FALSE(roi->GetShowDataSize());
    leftMenu->Update(0.0f);
    EXPECT_FALSE(leftBox->IsChecked());
    geometry->Clear(false);
    Frame();
    EXPECT_TRUE(SizeLabels(*geometry).empty());
    const std::vector<uint8_t> cleared = TexelPicture(*geometry, lastLabel, 0.0008f, lastRect, 6);
    size_t magenta = 0;
    for (size_t i = 0; i < cleared.size(); i += 4)
        magenta += cleared[i] == 255 && cleared[i + 1] == 0 && cleared[i + 2] == 255;
    EXPECT_EQ(magenta, cleared.size() / 4);
    Release(kRight, kTrigger);
}

// Each hand's menu consumes its own element of the dirty pair and marks the other's.
TEST_F(RoiMenuGL, DirtyPairHandOff)
{
    DrawAndSaveBox();
    roi->SetAreMenusDirty(true, true);
    menu->Update(0.0f); // the right hand's menu: element 0
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(false, true));
    menu->OnEvent(MenuAction("show_data_size"));
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(false, true)); // marks the left hand's
    tool->SetHand(false);
    menu->OnEvent(MenuAction("deselect_roi"));
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, false));
}

// A supervoxel result that is empty (what the segmentation gives here) or does not fit the
// region leaves the mask bytes as they were; one that fits is placed at the region's offset.
TEST_F(RoiMenuGL, SupervoxelResultsAreCheckedBeforeTheyAreWritten)
{
    DrawAndSaveBox();
    PaintSphere();
    glm::ivec3 size;
    const std::vector<uint16_t> before = ReadMask(size);
    std::shared_ptr<Raster> maskRaster = renderer->GetMaskRaster();
    ASSERT_NE(maskRaster, nullptr);
    ASSERT_EQ(maskRaster->GetSize(), size);

    EXPECT_FALSE(RoiToolMenuHandler::ApplySupervoxels(*renderer, Raster(), glm::ivec3(0), size));
    const Raster labels = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    EXPECT_FALSE(RoiToolMenuHandler::ApplySupervoxels(*renderer, labels, size - glm::ivec3(2), glm::ivec3(4)));
    EXPECT_FALSE(RoiToolMenuHandler::ApplySupervoxels(*renderer, labels, glm::ivec3(-1, 0, 0), glm::ivec3(4)));
    EXPECT_EQ(ReadMask(size), before);

    Raster ones = Raster::ConstructEmpty(Raster::R16, glm::ivec3(2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<uint16_t*>(ones.GetScanLinePtr(y, z))[x] = 9;
    ASSERT_TRUE(RoiToolMenuHandler::ApplySupervoxels(*renderer, ones, glm::ivec3(1, 2, 3), glm::ivec3(2)));
    const std::vector<uint16_t> after = ReadMask(size);
    size_t nines = 0;
    for (size_t i = 0; i < after.size(); ++i)
        nines += after[i] == 9;
    EXPECT_EQ(nines, 8u);
    EXPECT_EQ(after[(size_t(3) * size.y + 2) * size.x + 1], 9);
}

// A supervoxel run from the Segmentation tab (2 s hold): the segmentation yields nothing here,
// so the painted mask keeps its bytes, and the run ends with the running flag cleared.
TEST_F(RoiMenuGL, EmptySupervoxelRunLeavesTheMask)
{
    DrawAndSaveBox();
    PaintSphere();
    glm::ivec3 size;
    const std::vector<uint16_t> before = ReadMask(size);

    TestUtil::LogCapture log;
    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("create_supervoxels"));
    EXPECT_FALSE(menu->IsSupervoxelHeld()) << "only on the Segmentation tab";
    menu->OnEvent(MenuAction("segmentationTab"));
    menu->OnEvent(MenuPress("create_supervoxels"));
    EXPECT_TRUE(menu->IsSupervoxelHeld());
    Hold(2.2f);
    Release(kRight, kTrigger);
    EXPECT_FALSE(menu->IsSupervoxelHeld());
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    EXPECT_FALSE(RoiToolMenuHandler::GetSupervoxelsRunning());
    EXPECT_NE(log.Text().find("found no segments: the masks are left as they were"), std::string::npos) << log.Text();
    EditPass();
    EXPECT_EQ(ReadMask(size), before);
}

// The seeds follow the render's threshold window: a window whose lower bound lies above every
// value of the volume (at most 614 of 65535) seeds nothing, so the hold queues no run; the
// render's own window seeds and the run is queued.
TEST_F(RoiMenuGL, SupervoxelSeedsFollowTheRenderThreshold)
{
    DrawAndSaveBox();
    PaintSphere();
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::Vec2Parameter* threshold = render->FindVec2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    const glm::vec2 kept = threshold->value;
    menu->OnEvent(MenuAction("segmentationTab"));
    const auto run = [&]() {
        Press(kRight, kTrigger);
        menu->OnEvent(MenuPress("create_supervoxels"));
        EXPECT_TRUE(menu->IsSupervoxelHeld());
        Hold(2.2f);
        Release(kRight, kTrigger);
    };

    TestUtil::SetLowerWindowValue(*threshold, 0.5f);
    ASSERT_NEAR(threshold->GetValue().x, 0.5f, 1e-5f);
    {
        TestUtil::LogCapture log;
        run();
        EXPECT_FALSE(RoiToolMenuHandler::GetSupervoxelsRunning());
        EXPECT_NE(log.Text().find("no voxel of the region of interest lies inside the threshold window"),
                  std::string::npos)
            << log.Text();
    }

    threshold->value = kept;
    ASSERT_LT(threshold->GetValue().x * 65535.0f, 600.0f) << "the render's own window holds values of the volume";
    {
        TestUtil::LogCapture log;
        run();
        EXPECT_TRUE(RoiToolMenuHandler::GetSupervoxelsRunning()) << "queued";
        TaskManager::GetInstance()->WaitForAll();
        TaskManager::GetInstance()->Update();
        EXPECT_FALSE(RoiToolMenuHandler::GetSupervoxelsRunning());
        EXPECT_EQ(log.Text().find("inside the threshold window"), std::string::npos) << log.Text();
    }
}

// A mesh launch has the tool bar list its tools anew on its next update.
TEST_F(RoiMenuGL, MeshLaunchMarksTheToolListDirty)
{
    DrawAndSaveBox();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->SetToolListDirty(false);
    Press(kRight, kTrigger);
    menu->OnEvent(MenuAction("meshesTab"));
    menu->OnEvent(MenuPress("create_mesh"));
    Hold(0.9f);
    EXPECT_FALSE(menus->IsToolListDirty()) << "not before the countdown ends";
    Hold(0.2f);
    EXPECT_TRUE(RoiToolLogic::GetSurfacesPending());
    EXPECT_TRUE(menus->IsToolListDirty());
    Release(kRight, kTrigger);
    logic->Reset();

    // Refused launches (the ROI unlocked) leave the list alone.
    menus->SetToolListDirty(false);
    roi->SetLocked(false);
    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("create_mesh"));
    Hold(1.2f);
    Release(kRight, kTrigger);
    EXPECT_FALSE(menus->IsToolListDirty());
}

// The controller's light (the scene's indicator) is on while the meshes of a review are still
// being made, off once they wait for review, outside a review and without a project.
TEST_F(RoiToolGL, TheLightShowsMeshingAtWork)
{
    DrawAndSaveBox();
    MeshManager* meshes = project->GetMeshManager();
    ASSERT_NE(meshes, nullptr);
    ASSERT_FALSE(meshes->HasPendingTasks());
    DefaultToolScene* scene = tool->GetScene();
    struct Row
    {
        const char* name;
        bool review;  // surfaces asked for
        int pending;  // mesh tasks not done
        bool active;  // meshing by intensity under way
        bool light;
    };
    const Row rows[] = {{"tasks pending", true, 1, false, true},   {"meshing active", true, 0, true, true},
                        {"both", true, 2, true, true},             {"done: review", true, 0, false, false},
                        {"no review, tasks pending", false, 1, false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        logic->Reset();
        if (row.review)
            RoiToolLogic::BeginSurfaceReview();
        meshes->AddPendingTasks(row.pending);
        meshes->SetMeshingActive(row.active);
        Frame();
        EXPECT_EQ(scene->GetIndicatorVisible(), row.light);
        meshes->AddPendingTasks(-row.pending);
        meshes->SetMeshingActive(false);
    }
    RoiToolLogic::BeginSurfaceReview();
    meshes->AddPendingTasks(1);
    Frame();
    EXPECT_TRUE(scene->GetIndicatorVisible());
    meshes->AddPendingTasks(-1);
    core->CloseProjects();
    Frame();
    EXPECT_FALSE(scene->GetIndicatorVisible()) << "without a project";
    logic->Reset();
}

// While segmentation meshing has tasks pending, the Meshes tab tells how many meshes it makes:
// one per intensity the label pass found. The rig's volume holds x*7 + y*13 + z*31 + (x*y) % 97
// on 16 x 16 x 8 voxels: numpy counts 476 distinct values above 0. The text goes when the tasks
// are done, and stays away while segmentation meshing is off.
TEST_F(RoiMenuGL, SegmentationMeshingTellsHowManyMeshesItMakes)
{
    MeshManager* meshes = project->GetMeshManager();
    OctreeDriver* octree = project->GetOctree();
    ASSERT_NE(meshes, nullptr);
    ASSERT_NE(octree, nullptr);
    LoadBlocks();
    if (HasFatalFailure())
        return;
    // A task still pending keeps the label pass from starting the meshing itself.
    meshes->AddPendingTasks(1);
    octree->RequestHistogram(true, 3);
    octree->RunRequestedPassWithoutDrawing();
    ASSERT_TRUE(octree->IsIntensityListReady());

    meshes->SetSegmentationMeshing(false);
    menu->Update(0.1f);
    EXPECT_EQ(LabelText("mc_seg_count_label"), "") << "segmentation meshing off";
    meshes->SetSegmentationMeshing(true);
    menu->Update(0.1f);
    EXPECT_EQ(LabelText("mc_seg_count_label"), "476 meshes will be created.");
    menu->Update(0.1f);
    EXPECT_EQ(LabelText("mc_seg_count_label"), "476 meshes will be created.");
    meshes->AddPendingTasks(-1);
    menu->Update(0.1f);
    EXPECT_EQ(LabelText("mc_seg_count_label"), "");
    meshes->SetSegmentationMeshing(false);
}

// Holding "trim current mask" for half a second asks the octree for a trim; its next pass
// trims the painted mask to the render's threshold window (numpy's sphere of the voxels inside
// it) and stores the mask with the region of interest.
TEST_F(RoiMenuGL, TrimKeepsThePaintedVoxelsInsideTheThreshold)
{
    DrawAndSaveBox();
    OctreeDriver* octree = project->GetOctree();
    ASSERT_NE(octree, nullptr);
    LoadBlocks();
    if (HasFatalFailure())
        return;
    PaintSphere();
    glm::ivec3 size;
    const std::vector<uint16_t> painted = ReadMask(size);

    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::Vec2Parameter* threshold = render->FindVec2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    // The lower threshold at 0.005318 (348.5 of 65535), kept as the render keeps it: as is, as its
    // logarithm, or with a unit range as the logarithm of its place between e^min and e^max.
    const float lowest = 0.005318f;
    TestUtil::SetLowerWindowValue(*threshold, lowest);
    ASSERT_NEAR(threshold->GetValue().x, lowest, 1e-6f);
    const glm::vec2 window = glm::clamp(render->GetNativeThreshold(0, false), glm::vec2(0.0f), glm::vec2(1.0f));

    Press(kRight, kTrigger);
    menu->OnEvent(MenuPress("trim_current_mask"));
    Hold(0.4f);
    EXPECT_FALSE(octree->IsMaskTrimRequested()) << "not before half a second";
    Hold(0.2f);
    EXPECT_FALSE(menu->IsTrimHeld());
    EXPECT_TRUE(octree->IsMaskTrimRequested());
    Release(kRight, kTrigger);
    octree->RunRequestedPassWithoutDrawing();
    EXPECT_FALSE(octree->IsMaskTrimRequested());

    const std::vector<uint16_t> trimmed = ReadMask(size);
    TestUtil::TempDir dir;
    const std::string expected = (dir / "trimmed.u16").string();
    const float scale = project->GetTransformation()->GetScale();
    const glm::vec3 brush = project->GetTransformation()->WorldToVoxel(Scene(glm::vec3(0.37f, -0.21f, 0.13f)));
    const glm::vec3 extent = high - low;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kSphere,
                                  {std::to_string(size.x), std::to_string(size.y), std::to_string(size.z),
                                   FloatText(extent.x), FloatText(extent.y), FloatText(extent.z), FloatText(brush.x), FloatText(brush.y), FloatText(brush.z),
                                   FloatText(logic->GetBrushRadius() / scale), "3", expected, FloatText(window.x), FloatText(window.y)},
                                  &output),
              0)
        << output;
    const std::vector<unsigned char> want = TestUtil::ReadBytes(expected);
    ASSERT_EQ(want.size(), trimmed.size() * 2);
    size_t differences = 0, before = 0, after = 0;
    for (size_t i = 0; i < trimmed.size(); ++i)
    {
        differences += trimmed[i] != uint16_t(want[2 * i] | (want[2 * i + 1] << 8));
        before += painted[i] != 0;
        after += trimmed[i] != 0;
    }
    EXPECT_EQ(differences, 0u) << "numpy kept " << output << "; the tool " << before << ", " << after;
    EXPECT_LT(after, before) << "the window " << window.x << " .. " << window.y << " trims some";
    EXPECT_GT(after, 0u) << output << " window " << window.x << " " << window.y;
}
