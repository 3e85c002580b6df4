// The measuring tool as a user holds it, on a project with an uneven voxel size: polylines and
// single segments, anchors refused behind a cut plane, dragging the middle anchor, angles against
// a double-precision arccos and the live angle label against Pillow's text, the scale bar grab,
// hiding with anchors pending, the two hands' option boxes kept in step, the wrist menu's project
// choice reaching the menu, and the display's lines and picture.
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/picturetestutil.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/itransformation.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "toolchain/components/measuringtool/measuringtoollogic.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class MeasuringTool : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("measureLineSegments", false);
        ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        manager = project->GetMeasuringToolManager();
        tool = Equip("MeasuringTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<MeasuringToolLogic>();
        scene = dynamic_cast<MeasuringToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        Frame();
        Pulses(kRight);
    }
    void TearDown() override
    {
        // The tool goes before the core whose event manager its menu may be registered with.
        tool.reset();
        ToolRig::TearDown();
    }

    // Puts the pointer on a point of the volume (voxel coordinates) and runs a frame.
    void Point(const glm::vec3& voxel, bool right = kRight)
    {
        PlaceTip(right, project->GetTransformation()->VoxelToWorld(voxel));
        Frame();
    }
    void ClickAt(const glm::vec3& voxel)
    {
        Point(voxel);
        Click(kRight, kTrigger);
        Frame();
    }

    VoxelProject* project = nullptr;
    MeasuringToolManager* manager = nullptr;
    std::shared_ptr<Tool> tool;
    MeasuringToolLogic* logic = nullptr;
    MeasuringToolScene* scene = nullptr;
};

SB::BasicEvents::GUIAction Action(const char* name)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    return action;
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 2e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// A polyline of three clicks finished from the radial menu; lengths are those of the project's
// coordinates, not of the scene (the voxel size is uneven); a lone anchor finishes into nothing.
TEST_F(MeasuringTool, PolylineIsMeasuredInProjectCoordinates)
{
    const glm::vec3 a(2, 3, 1), b(10, 3, 1), c(10, 12, 5);
    ClickAt(a);
    ClickAt(b);
    ClickAt(c);
    EXPECT_EQ(logic->GetAnchorCount(), 3);
    EXPECT_NEAR(logic->GetTotalLength(), 8.0f + std::sqrt(81.0f + 16.0f), 5e-3f);
    EXPECT_EQ(Pulses(kRight).size(), 3u);
    logic->FinishMeasurement();
    ASSERT_EQ(manager->GetMeasurements().size(), 1u);
    const MeasuringToolManager::Measurement& m = manager->GetMeasurements()[0];
    ASSERT_EQ(m.size(), 3u);
    ExpectNear(m[1].position, b);
    EXPECT_NEAR(m[1].segmentLength, 8.0f, 5e-3f);
    EXPECT_NEAR(m[2].totalLength, 8.0f + std::sqrt(97.0f), 5e-3f);
    EXPECT_EQ(manager->GetLabelHandles().size(), 1u);
    EXPECT_EQ(logic->GetAnchorCount(), 0);

    ClickAt(a);
    logic->FinishMeasurement();
    EXPECT_EQ(manager->GetMeasurements().size(), 1u) << "one anchor is no measurement";

    // The measurements were stored with the project.
    project = ReopenProject();
    ASSERT_EQ(project->GetMeasuringToolManager()->GetMeasurements().size(), 1u);
    EXPECT_NEAR(project->GetMeasuringToolManager()->GetMeasurements()[0][2].totalLength, 8.0f + std::sqrt(97.0f),
                5e-3f);
}

TEST_F(MeasuringTool, LineSegmentModeEndsAtTheSecondAnchor)
{
    ConfigManager::SetBoolVariable("measureLineSegments", true);
    ClickAt(glm::vec3(2, 2, 2));
    ClickAt(glm::vec3(2, 6, 5));
    ASSERT_EQ(manager->GetMeasurements().size(), 1u);
    EXPECT_NEAR(manager->GetMeasurements()[0][1].segmentLength, 5.0f, 5e-3f);
    EXPECT_EQ(logic->GetAnchorCount(), 0);
    // The finishing release places nothing more; the next click starts a new measurement.
    ClickAt(glm::vec3(8, 8, 2));
    EXPECT_EQ(logic->GetAnchorCount(), 1);
    EXPECT_EQ(manager->GetMeasurements().size(), 1u);
}

// With "measureWithinCutplanes", a click on the side a cut plane removes only vibrates.
TEST_F(MeasuringTool, CutAwaySideRefusesAnchors)
{
    ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
    project->GetOctree()->SetCutPlane(glm::vec4(1, 0, 0, -8), false); // x < 8 is cut away
    ClickAt(glm::vec3(4, 4, 4));
    EXPECT_EQ(logic->GetAnchorCount(), 0);
    EXPECT_EQ(Pulses(kRight).size(), 1u);
    ClickAt(glm::vec3(12, 4, 4));
    EXPECT_EQ(logic->GetAnchorCount(), 1);
    // Without the option the same click is taken.
    ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
    ClickAt(glm::vec3(4, 4, 4));
    EXPECT_EQ(logic->GetAnchorCount(), 2);
}

// Dragging the middle anchor of a stored measurement moves it, recomputes both neighbouring
// segments and every running length after it, and the release places no anchor.
TEST_F(MeasuringTool, DraggingTheMiddleAnchorUpdatesTheLengths)
{
    const glm::vec3 a(2, 2, 2), b(8, 2, 2), c(8, 10, 2);
    ClickAt(a);
    ClickAt(b);
    ClickAt(c);
    logic->FinishMeasurement();
    ASSERT_EQ(manager->GetMeasurements().size(), 1u);

    Point(b); // hovered
    Press(kRight, kTrigger);
    EXPECT_TRUE(logic->IsMovingAnchor());
    const glm::vec3 moved(5, 6, 2);
    Point(moved);
    Release(kRight, kTrigger);
    Frame();
    EXPECT_FALSE(logic->IsMovingAnchor());
    EXPECT_EQ(logic->GetAnchorCount(), 0) << "the release after a drag places nothing";
    const MeasuringToolManager::Measurement& m = manager->GetMeasurements()[0];
    ASSERT_EQ(m.size(), 3u);
    ExpectNear(m[1].position, moved);
    const float first = std::sqrt(9.0f + 16.0f), second = std::sqrt(9.0f + 16.0f);
    EXPECT_NEAR(m[1].segmentLength, first, 5e-3f);
    EXPECT_NEAR(m[2].segmentLength, second, 5e-3f);
    EXPECT_NEAR(m[1].totalLength, first, 5e-3f);
    EXPECT_NEAR(m[2].totalLength, first + second, 5e-3f);
    // What was dragged is what the project keeps.
    project = ReopenProject();
    ExpectNear(project->GetMeasuringToolManager()->GetMeasurements()[0][1].position, moved);
}

TEST_F(MeasuringTool, AnglesMatchAnIndependentArccos)
{
    // The radial menu's switch also turns the display over when the menu page was never shown.
    logic->ToggleAngleMode();
    EXPECT_TRUE(manager->GetIsAngleMode());
    EXPECT_EQ(scene->GetDisplayMode(), MeasuringToolScene::kAngleMode);
    const glm::vec3 arm1(12, 3, 1), vertex(4, 4, 2), arm2(6, 13, 6);
    ClickAt(arm1);
    ClickAt(vertex);
    ClickAt(arm2);
    ASSERT_EQ(manager->GetAngles().size(), 1u);
    const MeasuringToolManager::AngleAnchor& angle = manager->GetAngles()[0];
    ExpectNear(angle.position, vertex);
    const glm::dvec3 u = glm::normalize(glm::dvec3(arm1 - vertex)), v = glm::normalize(glm::dvec3(arm2 - vertex));
    const double degrees = std::acos(glm::dot(u, v)) * 180.0 / 3.14159265358979323846;
    EXPECT_NEAR(angle.angle, degrees, 0.02);
    EXPECT_EQ(logic->GetAnglePointCount(), 0);
}

// The trigger within a fifth of the scale bar's length grabs the bar; it follows the pointer
// and stays where it was let go; no anchor is placed, even when the pointer moved farther in
// one frame than the bar's reach.
TEST_F(MeasuringTool, ScaleBarIsGrabbedAndMoved)
{
    ASSERT_GT(manager->GetScaleBarLength(), 0.0f);
    const glm::vec3 bar = manager->GetScaleBarPosition();
    Point(bar + glm::vec3(0.05f * manager->GetScaleBarLength(), 0, 0));
    EXPECT_TRUE(manager->GetIsScaleBarHovered());
    Press(kRight, kTrigger);
    EXPECT_TRUE(logic->IsGrabbingScaleBar());
    const glm::vec3 target = bar + glm::vec3(3, 4, 1);
    Point(target);
    Release(kRight, kTrigger);
    Frame();
    ExpectNear(manager->GetScaleBarPosition(), target);
    EXPECT_EQ(logic->GetAnchorCount(), 0);
    EXPECT_FALSE(logic->IsGrabbingScaleBar());
}

// The label of the angle under way, beside its vertex: white text on black. The texture the tool
// queued (49 x 15, 0.01 below the vertex) is read back and saved as a PNG; Pillow measures it and
// renders the same text in the same font file at the "ScaleBar" size (12 pixels): the white ink
// has the box of Pillow's text, centred, every pixel is a grey and the border is opaque black.
const char* const kAngleLabelCheck = R"PY(
import json, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFont
png, font_file, size, text = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rgba = np.asarray(Image.open(png).convert("RGBA")).astype(int)
rgb = rgba[..., :3]
white = rgb.min(axis=2) > 128
rows, cols = np.nonzero(white.any(axis=1))[0], np.nonzero(white.any(axis=0))[0]
ink = [0, 0, 0, 0] if rows.size == 0 else [int(cols[0]), int(rows[0]), int(cols[-1]) + 1, int(rows[-1]) + 1]
font = ImageFont.truetype(font_file, size, layout_engine=ImageFont.Layout.BASIC)
left, top, right, bottom = ImageDraw.Draw(Image.new("L", (1, 1))).textbbox((0, 0), text, font=font)
border = np.concatenate([rgba[0], rgba[-1], rgba[:, 0], rgba[:, -1]])
print(json.dumps({"width": rgba.shape[1], "height": rgba.shape[0], "brightest": int(rgb.max()),
                  "grey": int(np.abs(rgb - rgb.mean(axis=2, keepdims=True)).max()),
                  "border": [int(v) for v in border[:, :3].max(axis=0)] + [int(border[:, 3].min())],
                  "ink": ink, "pillow": [right - left, bottom - top]}))
)PY";

TEST_F(MeasuringTool, AngleLabelIsWhiteTextOnBlack)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    logic->ToggleAngleMode();
    const glm::vec3 arm1(12, 3, 1), vertex(4, 4, 2), arm2(6, 13, 6);
    ClickAt(arm1);
    ClickAt(vertex);
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    renderer->Clear(false);
    Point(arm2);

    const glm::vec3 below = project->GetTransformation()->VoxelToWorld(vertex) - glm::vec3(0.0f, 0.0f, 0.01f);
    std::shared_ptr<SB::Texture> label;
    for (const GeometryRenderer::TexturedEntry& entry : renderer->GetBillboards())
        if (glm::distance(renderer->GetVertices().at(size_t(entry.vertexIndex)).position, below) < 1e-4f)
        {
            EXPECT_EQ(entry.rectangle, glm::ivec4(49, 15, 24, 7));
            label = entry.texture;
        }
    ASSERT_NE(label, nullptr) << "no label below the vertex";
    ASSERT_EQ(glm::ivec2(label->m_width, label->m_height), glm::ivec2(49, 15));
    std::vector<uint8_t> pixels(49 * 15 * 4);
    label->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    label->Unbind();

    const glm::dvec3 u = glm::normalize(glm::dvec3(arm1 - vertex)), v = glm::normalize(glm::dvec3(arm2 - vertex));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f\u00b0", std::acos(glm::dot(u, v)) * 180.0 / 3.14159265358979323846);
    TestUtil::TempDir dir;
    const std::filesystem::path png = TestUtil::PictureFolder(dir, "measuring") / "angle_label.png";
    ASSERT_TRUE(TestUtil::SavePicture(png, pixels, 49, 15));
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(kAngleLabelCheck,
                                  {png.string(), TestUtil::SourceDir() + "/resources/fonts/DejaVuSans.ttf", "12", text},
                                  &out),
              0)
        << out;
    int width = 0, height = 0, brightest = 0, grey = 0, border[4] = {}, ink[4] = {}, pillow[2] = {};
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "{\"width\": %d, \"height\": %d, \"brightest\": %d, \"grey\": %d, \"border\": [%d, %d, "
                          "%d, %d], \"ink\": [%d, %d, %d, %d], \"pillow\": [%d, %d]}",
                          &width, &height, &brightest, &grey, &border[0], &border[1], &border[2], &border[3], &ink[0],
                          &ink[1], &ink[2], &ink[3], &pillow[0], &pillow[1]),
              14)
        << out;
    EXPECT_GE(brightest, 250) << "the text is white: " << out;
    EXPECT_LE(grey, 2) << "white on black leaves greys only: " << out;
    // The border's largest red, green and blue, and its smallest alpha.
    EXPECT_EQ(std::vector<int>(border, border + 4), (std::vector<int>{0, 0, 0, 255})) << "opaque black: " << out;
    EXPECT_NEAR(ink[2] - ink[0], pillow[0], 2) << out;
    EXPECT_NEAR(ink[3] - ink[1], pillow[1], 2) << out;
    EXPECT_NEAR((ink[0] + ink[2]) / 2.0, 49 / 2.0, 2.0) << "centred across: " << out;
    EXPECT_NEAR((ink[1] + ink[3]) / 2.0, 15 / 2.0, 2.0) << "centred up and down: " << out;
}

// Hiding the measurements stores the pending ones first; erase mode deletes the one under the
// pointer on release.
TEST_F(MeasuringTool, HidingStoresPendingAnchorsAndEraseDeletes)
{
    ClickAt(glm::vec3(2, 2, 2));
    ClickAt(glm::vec3(6, 2, 2));
    ClickAt(glm::vec3(6, 6, 2));
    logic->ToggleShowMeasurements();
    EXPECT_FALSE(manager->GetShowMeasurements());
    ASSERT_EQ(manager->GetMeasurements().size(), 1u);
    EXPECT_EQ(manager->GetMeasurements()[0].size(), 3u);
    EXPECT_EQ(logic->GetAnchorCount(), 0);

    logic->ToggleEraseMode();
    ASSERT_TRUE(logic->GetEraseMode());
    Point(glm::vec3(6, 2, 2));
    Click(kRight, kTrigger);
    EXPECT_TRUE(manager->GetShowMeasurements()) << "a press shows the measurements";
    EXPECT_TRUE(manager->GetMeasurements().empty());
    EXPECT_EQ(logic->GetAnchorCount(), 0) << "erase mode places nothing";
}

// An option ticked on the right hand's menu reaches the left hand's open menu at its next
// update; the right hand's own boxes are not set again by the request.
TEST_F(MeasuringTool, OptionBoxesFollowTheOtherHand)
{
    std::shared_ptr<Tool> left = Equip("MeasuringTool", kLeft);
    auto* rightMenu = dynamic_cast<MeasuringToolMenuHandler*>(tool->GetMenuHandler());
    auto* leftMenu = dynamic_cast<MeasuringToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_NE(rightMenu, nullptr);
    ASSERT_NE(leftMenu, nullptr);
    std::unique_ptr<SB::GUIElement> rightPage = rightMenu->LoadMenu();
    std::unique_ptr<SB::GUIElement> leftPage = leftMenu->LoadMenu();
    ASSERT_NE(rightPage, nullptr);
    ASSERT_NE(leftPage, nullptr);
    const auto box = [](SB::GUIElement& page, const char* name)
    { return dynamic_cast<SB::CheckBox*>(page.GetElement(name)); };
    for (const char* name :
         {"measure_line_segments_checkbox", "measure_within_cutplanes_checkbox", "angle_tool_checkbox"})
    {
        ASSERT_NE(box(*rightPage, name), nullptr) << name;
        EXPECT_FALSE(box(*leftPage, name)->IsChecked()) << name;
    }

    SB::BasicEvents::GUIAction tick;
    tick.name = "measure_line_segments";
    tick.checked = true;
    rightMenu->OnEvent(tick);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("measureLineSegments"));
    EXPECT_EQ(manager->GetMenuRefreshFlags(), std::make_pair(false, true));
    rightMenu->Update(0.0f);
    EXPECT_FALSE(box(*rightPage, "measure_line_segments_checkbox")->IsChecked());
    EXPECT_EQ(manager->GetMenuRefreshFlags(), std::make_pair(false, true)) << "not the right hand's request";
    leftMenu->Update(0.0f);
    EXPECT_TRUE(box(*leftPage, "measure_line_segments_checkbox")->IsChecked());
    EXPECT_EQ(manager->GetMenuRefreshFlags(), std::make_pair(false, false));

    // "angle_tool" from either page flips the mode that both hands share.
    leftMenu->OnEvent(Action("angle_tool"));
    EXPECT_TRUE(manager->GetIsAngleMode());
    EXPECT_EQ(scene->GetDisplayMode(), MeasuringToolScene::kDistanceMode) << "the left hand's display only";
    rightMenu->OnEvent(Action("wrist_selection_action"));
    EXPECT_TRUE(box(*rightPage, "angle_tool_checkbox")->IsChecked());
    EXPECT_EQ(scene->GetDisplayMode(), MeasuringToolScene::kAngleMode);

    // Undo removes the last finished measurement, not the anchors under way.
    ConfigManager::SetBoolVariable("measureLineSegments", false);
    manager->SetIsAngleMode(false);
    ClickAt(glm::vec3(2, 2, 2));
    ClickAt(glm::vec3(6, 2, 2));
    logic->FinishMeasurement();
    ClickAt(glm::vec3(9, 9, 2));
    rightMenu->OnEvent(Action("measuring_undo"));
    EXPECT_TRUE(manager->GetMeasurements().empty());
    EXPECT_EQ(logic->GetAnchorCount(), 1);
}

// The wrist page's project choice travels as the wrist menu sends it, through the core's event
// manager on the wrist channel: the menu of the hand's measuring tool (shown by the menus) ticks
// the angle box after the mode, shows the measurements and resets the display to the mode.
TEST_F(MeasuringTool, WristSelectionReachesTheShownMenu)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->SetActiveTool(1, "MeasuringTool");
    ASSERT_EQ(toolchain->GetActiveTool(Controller(kRight)), tool);
    auto* box = dynamic_cast<SB::CheckBox*>(menus->GetToolMenu()->GetElement("angle_tool_checkbox"));
    ASSERT_NE(box, nullptr) << "the page in the tool menu";
    ASSERT_FALSE(box->IsChecked());
    // Changed where this page does not look: the other hand's radial menu, a hidden display.
    manager->SetIsAngleMode(true);
    manager->SetShowMeasurements(false);
    scene->SetDisplayMode(MeasuringToolScene::kDistanceMode);
    scene->SetAngle(33.0f);

    SB::BasicEvents::GUIAction choice;
    choice.name = "ToggleSelection";
    choice.argument = "0";
    core->GetEventManager()->SendEvent(choice, MenuStateMachine::kWristChannel);
    EXPECT_TRUE(box->IsChecked());
    EXPECT_TRUE(manager->GetShowMeasurements());
    EXPECT_EQ(scene->GetDisplayMode(), MeasuringToolScene::kAngleMode);
    EXPECT_EQ(scene->GetAngle(), 0.0f);
}

// The display's lines: "Load Project" alone without a project; the mode's title and the values
// in the markup colour.
TEST_F(MeasuringTool, DisplayShowsModeAndValues)
{
    scene->SetDisplayMode(MeasuringToolScene::kDistanceMode);
    scene->SetLocalLength(3.5f);
    scene->SetTotalLength(12.348f);
    EXPECT_EQ(scene->DisplayLines(), (std::vector<std::string>{"Distance Mode", "Local: <c#a0a010ff>3.50</c>",
                                                               "Total: <c#a0a010ff>12.35</c>"}));

    scene->SetDisplayMode(MeasuringToolScene::kAngleMode);
    scene->SetAngle(47.126f);
    EXPECT_EQ(scene->DisplayLines(), (std::vector<std::string>{"Angle Mode", "Angle: <c#a0a010ff>47.13</c>"}));
    core->CloseProjects();
    EXPECT_EQ(scene->DisplayLines(), std::vector<std::string>{"Load Project"});
    project = nullptr;
}

// Erase mode deletes whatever kind of measurement is under the pointer: a distance measurement
// by any of its anchors, an angle by its vertex or by the point of an arm; the other kinds stay.
// What the project keeps after each erase is read back by opening it again.
TEST_F(MeasuringTool, EraseModeDeletesEveryKindOfMeasurement)
{
    const glm::vec3 a(2, 2, 2), b(8, 2, 2), c(8, 10, 2);
    ClickAt(a);
    ClickAt(b);
    ClickAt(c);
    logic->FinishMeasurement();
    logic->ToggleAngleMode();
    const glm::vec3 arm1(12, 3, 1), vertex(4, 6, 2), arm2(6, 13, 6);
    const glm::vec3 arm3(14, 12, 3), vertex2(11, 8, 5), arm4(3, 11, 4);
    for (const glm::vec3& p : {arm1, vertex, arm2, arm3, vertex2, arm4})
        ClickAt(p);
    logic->ToggleAngleMode();
    ASSERT_EQ(manager->GetMeasurements().size(), 1u);
    ASSERT_EQ(manager->GetAngles().size(), 2u);

    struct Row
    {
        const char* what;
        glm::vec3 pointer;
        size_t distances, angles; // left afterwards
    };
    const Row rows[] = {
        {"nothing under the pointer", glm::vec3(15, 15, 5), 1, 2},
        {"a distance measurement by its middle anchor", b, 0, 2},
        {"an angle by its vertex", vertex, 0, 1},
        {"the other angle by an arm's point", arm4, 0, 0},
    };
    logic->ToggleEraseMode();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(logic->GetEraseMode());
        ClickAt(row.pointer);
        EXPECT_EQ(manager->GetMeasurements().size(), row.distances);
        EXPECT_EQ(manager->GetAngles().size(), row.angles);
        EXPECT_EQ(logic->GetAnchorCount(), 0) << "erase mode places nothing";
        EXPECT_EQ(logic->GetAnglePointCount(), 0);
        if (row.angles == 1)
        {
            ExpectNear(manager->GetAngles()[0].position, vertex2);
        }
        // What the project stored.
        project = ReopenProject();
        manager = project->GetMeasuringToolManager();
        EXPECT_EQ(manager->GetMeasurements().size(), row.distances) << "stored";
        EXPECT_EQ(manager->GetAngles().size(), row.angles) << "stored";
        Frame();
    }
}

// A stored measurement re-measured by dragging one of its points: while the point follows the
// pointer the controller's display shows the new value, and once let go the project keeps the
// moved point, so that the value read back from the reopened project is the new one too. The
// values expected are computed here in double precision from the points.
TEST_F(MeasuringTool, DraggingAStoredPointReMeasuresIt)
{
    const glm::vec3 a(2, 2, 2), b(8, 2, 2), c(8, 10, 2);
    const glm::vec3 arm1(12, 3, 1), vertex(4, 4, 2), arm2(6, 13, 6);
    const auto degrees = [](const glm::vec3& r1, const glm::vec3& v, const glm::vec3& r2) {
        const glm::dvec3 u = glm::normalize(glm::dvec3(r1 - v)), w = glm::normalize(glm::dvec3(r2 - v));
        return std::acos(glm::dot(u, w)) * 180.0 / 3.14159265358979323846;
    };
    const auto line = [](const char* what, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%s<c#a0a010ff>%.2f</c>", what, value);
        return std::string(text);
    };
    struct Row
    {
        const char* what;
        glm::vec3 from, to;
    };
    const Row rows[] = {
        {"the last anchor of a distance measurement", c, glm::vec3(13, 9, 4)},
        {"an angle's vertex", vertex, glm::vec3(5, 7, 3)},
        {"the point of an angle's first arm", arm1, glm::vec3(10, 1, 5)},
        {"the point of an angle's second arm", arm2, glm::vec3(2, 12, 3)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const bool angle = row.from != c;
        if (angle)
        {
            logic->ToggleAngleMode();
            for (const glm::vec3& p : {arm1, vertex, arm2})
                ClickAt(p);
            logic->ToggleAngleMode();
            ASSERT_EQ(manager->GetAngles().size(), 1u);
        }
        else
        {
            for (const glm::vec3& p : {a, b, c})
                ClickAt(p);
            logic->FinishMeasurement();
            ASSERT_EQ(manager->GetMeasurements().size(), 1u);
        }
        const auto moved = [&](const glm::vec3& p) { return p == row.from ? row.to : p; };
        const double local = glm::distance(glm::dvec3(b), glm::dvec3(moved(c)));
        const double total = glm::distance(glm::dvec3(a), glm::dvec3(b)) + local;
        const double turned = degrees(moved(arm1), moved(vertex), moved(arm2));

        Point(row.from);
        Press(kRight, kTrigger);
        ASSERT_TRUE(logic->IsMovingAnchor());
        Point(row.to);
        const std::vector<std::string> shown = scene->DisplayLines();
        if (angle)
        {
            EXPECT_EQ(shown, (std::vector<std::string>{"Angle Mode", line("Angle: ", turned)}));
        }
        else
        {
            EXPECT_EQ(shown,
                      (std::vector<std::string>{"Distance Mode", line("Local: ", local), line("Total: ", total)}));
        }
        Release(kRight, kTrigger);
        Frame();

        project = ReopenProject();
        manager = project->GetMeasuringToolManager();
        if (angle)
        {
            ASSERT_EQ(manager->GetAngles().size(), 1u);
            const MeasuringToolManager::AngleAnchor& kept = manager->GetAngles()[0];
            ExpectNear(kept.position, moved(vertex));
            ExpectNear(kept.ref1, moved(arm1));
            ExpectNear(kept.ref2, moved(arm2));
            EXPECT_NEAR(kept.angle, turned, 0.02);
        }
        else
        {
            ASSERT_EQ(manager->GetMeasurements().size(), 1u);
            ASSERT_EQ(manager->GetMeasurements()[0].size(), 3u);
            ExpectNear(manager->GetMeasurements()[0][2].position, moved(c));
            EXPECT_NEAR(manager->GetMeasurements()[0][2].totalLength, total, 5e-3);
        }
        // The next row starts from an empty project.
        manager->ClearMeasurements();
        manager->ClearAngles();
        Frame();
    }
}
} // namespace
