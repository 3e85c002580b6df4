// The point tracer as a user holds it, on time series with an uneven voxel size: one point per
// colour and frame, the erase reach of 0.01 / scale, the frame dial (a full turn is 8 steps of
// the playback rate, wrapping; one frame per step when the rate exceeds the frame count), frame
// loads at most every 100 ms and none while the project is busy or playing, the erase toggle and
// the menu's colours, the display's lines and availability.
#include "common/toolrig.h"
#include "common/displaytestutil.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/pointtracemanager/pointtracemanager.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "toolchain/components/pointtracertool/pointtracerlogic.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr float kPi = 3.14159265358979f;

class PointTracer : public TestUtil::ToolRig
{
protected:
    // A time series with the tool in the right hand.
    void Open(int frames)
    {
        project = OpenTimeSeries(frames);
        ASSERT_NE(project, nullptr);
        tool = Equip("PointTracerTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<PointTracerLogic>();
        scene = dynamic_cast<PointTracerToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        traces = project->GetPointTraceManager();
        ASSERT_NE(traces, nullptr);
        Frame();
        Pulses(kRight);
    }
    void Settle() { SettleFrame(project); }
    void ClickAt(const glm::vec3& voxel)
    {
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
        Frame();
        Click(kRight, kTrigger);
    }
    // Turns the thumb on the pad from angle a (radians, counterclockwise from +x) by turn, in steps
    // of at most 5 degrees, one frame of dt each.
    float Turn(float a, float turn, float dt = 1.0f / 90.0f)
    {
        const float step = 5.0f * kPi / 180.0f;
        const int n = int(std::ceil(std::fabs(turn) / step));
        for (int i = 1; i <= n; ++i)
        {
            const float b = a + turn * float(i) / float(n);
            Thumb(kRight, 0.9f * std::cos(b), 0.9f * std::sin(b));
            Frame(dt);
        }
        return a + turn;
    }
    void TouchAt(float a)
    {
        Thumb(kRight, 0.9f * std::cos(a), 0.9f * std::sin(a));
        Touch(kRight, kTouchpad);
    }

    PointTracerLogic* logic = nullptr;
    PointTracerToolScene* scene = nullptr;
    PointTraceManager* traces = nullptr;
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Clicks in several colours and frames: each trace holds one point per frame, the last click of
// a frame.
TEST_F(PointTracer, OnePointPerColourAndFrame)
{
    Open(4);
    struct Click
    {
        int colour, frame;
        glm::vec3 voxel;
    };
    const Click clicks[] = {
        {0, 0, {2, 3, 1}}, {0, 0, {5, 6, 2}}, {0, 1, {7, 7, 3}}, {3, 0, {9, 2, 4}}, {3, 2, {1, 1, 1}}, {3, 2, {4, 12, 6}},
    };
    for (const Click& c : clicks)
    {
        if (project->GetCurrentFrameId() != c.frame)
        {
            project->LoadFrame(c.frame, false);
            Settle();
        }
        scene->SetColor(c.colour);
        ClickAt(c.voxel);
    }
    // The expected points: the last click per colour and frame.
    const struct
    {
        int colour, frame;
        bool found;
        glm::vec3 voxel;
    } expected[] = {
        {0, 0, true, {5, 6, 2}}, {0, 1, true, {7, 7, 3}}, {0, 2, false, {}}, {3, 0, true, {9, 2, 4}},
        {3, 1, false, {}},       {3, 2, true, {4, 12, 6}}, {1, 0, false, {}},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE("colour " + std::to_string(e.colour) + " frame " + std::to_string(e.frame));
        const PointTraceManager::Trace::PointMap& points = traces->GetTraces()[size_t(e.colour)].pointMap;
        const auto found = points.find(uint32_t(e.frame));
        EXPECT_EQ(found != points.end(), e.found);
        if (found != points.end() && e.found)
            ExpectNear(found->second, e.voxel);
    }
    EXPECT_EQ(Pulses(kRight).size(), std::size(clicks)) << "one tick per placed point";
}

// A click in erase mode removes the nearest stored point only within 0.01 / scale (voxel units).
TEST_F(PointTracer, EraseReachIsOneHundredthOverTheScale)
{
    Open(2);
    const float reach = 0.01f / project->GetTransformation()->GetScale();
    const glm::vec3 point(8, 8, 4);
    struct Case
    {
        glm::vec3 offset;
        bool erased;
    };
    const Case cases[] = {
        {{0.9f * reach, 0, 0}, true},  {{1.1f * reach, 0, 0}, false}, {{0, 0, 0.9f * reach}, true},
        {{0, 1.1f * reach, 0}, false}, {{0, 0, 0}, true},
    };
    logic->ToggleEraseMode();
    ASSERT_EQ(scene->GetColorId(), PointTracerToolScene::kEraser);
    for (const Case& c : cases)
    {
        traces->InsertPoint(2, 0, point);
        ClickAt(point + c.offset);
        EXPECT_EQ(traces->GetTraces()[2].pointMap.count(0), c.erased ? 0u : 1u) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
        traces->ErasePoint(2, 0);
    }
    // With nothing stored a click erases nothing and does not fail.
    ClickAt(point);
}

TEST_F(PointTracer, AvailableOnlyForTimeSeries)
{
    project = OpenProject();
    tool = Equip("PointTracerTool", kRight);
    EXPECT_TRUE(tool->GetComponent<PointTracerLogic>()->IsUnavailable()) << "one frame";
    Open(3);
    EXPECT_FALSE(logic->IsUnavailable());
    core->CloseProjects();
    EXPECT_FALSE(logic->IsUnavailable()) << "no project";
    Frame(); // nothing to draw or turn without a project
    EXPECT_EQ(scene->GetDialFrame(), 0);
}

// A clockwise turn of a little more than a full circle is 8 steps forward of the playback rate's
// frames, wrapping at the frame count; a rate above the frame count steps one frame at a time.
TEST_F(PointTracer, FullTurnIsEightStepsOfTheRate)
{
    Open(10);
    struct Case
    {
        int rateIndex; // 0.5, 1, 3, 5, 10, 15 ... frames per second
        int start;
        float turns;
        int expected;
    };
    const Case cases[] = {
        {2, 0, -1.02f, 4},  // 8 x 3 = 24 frames: 24 mod 10
        {2, 7, -1.02f, 1},  // 7 + 24 = 31
        {0, 0, -1.02f, 8},  // half a frame per second steps one
        {5, 3, -1.02f, 1},  // 15 > 10 frames: one per step, 3 + 8 = 11
        {2, 5, 0.55f, 3},   // counterclockwise half a turn: back 4 x 3 = 12, 5 - 12 wraps to 3
        {3, 0, -0.1f, 0},   // 36 degrees: no step yet
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("rate index " + std::to_string(c.rateIndex) + " from " + std::to_string(c.start));
        project->SetFrameHzIndex(c.rateIndex, false);
        // The previous case's last choice is loaded first (the dial's pending frame).
        for (int i = 0; i < 10 && scene->GetFrameChangePending(); ++i)
        {
            Settle();
            Frame(0.2f);
        }
        Settle();
        project->LoadFrame(c.start, false);
        Settle();
        // Untouched, the dial follows the frame shown at its next check.
        for (int i = 0; i < 12; ++i)
            Frame();
        ASSERT_EQ(scene->GetDialFrame(), c.start);
        Pulses(kRight);
        TouchAt(kPi / 2);
        // Slowly (a quarter second a frame), so that the dial does not coast on afterwards.
        Turn(kPi / 2, c.turns * 2.0f * kPi, 0.25f);
        Untouch(kRight, kTouchpad);
        EXPECT_EQ(scene->GetDialFrame(), c.expected);
        const int steps = int(std::fabs(c.turns) * 8.0f);
        EXPECT_EQ(Pulses(kRight).size(), size_t(steps)) << "a tick per step";
        // The offset springs back by 2 rad/s (at last in small steps, which settle within the
        // dial's rest window); the dial stays.
        for (int i = 0; i < 10; ++i)
            Frame(0.05f);
        for (int i = 0; i < 30; ++i)
            Frame(0.004f);
        EXPECT_EQ(scene->GetDialFrame(), c.expected);
        EXPECT_LE(std::fabs(scene->GetDialOffset()) * 4.0f / kPi, 0.01f + 0.008f * 4.0f / kPi);
    }
}

// The frame chosen is loaded at the first check after more than 100 ms, never while the project
// is still loading or while it plays (the dial then follows the movie).
TEST_F(PointTracer, LoadsAreThrottledAndWaitForAnIdleProject)
{
    Open(10);
    project->SetFrameHzIndex(1, false); // one frame per step
    TouchAt(kPi / 2);
    float angle = kPi / 2;
    const float detent = -50.0f * kPi / 180.0f;
    // Frames of 30 ms (29 whole milliseconds each); a turn itself takes no time.
    const auto framesUntilShown = [&](int frame, int most) {
        for (int i = 1; i <= most; ++i)
        {
            Frame(0.03f);
            if (project->GetCurrentFrameId() == frame)
                return i;
        }
        return -1;
    };
    angle = Turn(angle, detent, 0.0f);
    ASSERT_EQ(scene->GetDialFrame(), 1);
    EXPECT_TRUE(scene->GetFrameChangePending());
    const int first = framesUntilShown(1, 4);
    EXPECT_GE(first, 1);
    EXPECT_FALSE(scene->GetFrameChangePending());
    Settle();

    // Right after a check the next one comes with the fourth frame (116 ms), not before.
    angle = Turn(angle, detent * 0.9f, 0.0f);
    ASSERT_EQ(scene->GetDialFrame(), 2);
    EXPECT_EQ(framesUntilShown(2, 8), 4);

    // Still loading frame 2: the next step waits for it, however many checks pass.
    ASSERT_TRUE(project->IsBusy());
    angle = Turn(angle, detent * 0.9f, 0.0f);
    ASSERT_EQ(scene->GetDialFrame(), 3);
    EXPECT_EQ(framesUntilShown(3, 12), -1) << "busy";
    EXPECT_TRUE(scene->GetFrameChangePending());
    Settle();
    EXPECT_GE(framesUntilShown(3, 4), 1);
    Settle();

    // Playing: the dial gives way to the movie.
    angle = Turn(angle, detent * 0.9f, 0.0f);
    ASSERT_EQ(scene->GetDialFrame(), 4);
    project->SetPlayState(true, false);
    EXPECT_EQ(framesUntilShown(4, 5), -1);
    EXPECT_EQ(scene->GetDialFrame(), 3);
    EXPECT_FALSE(scene->GetFrameChangePending());
    project->SetPlayState(false, false);
    Untouch(kRight, kTouchpad);
}

// A project that reports no frames (one that is not open) never changes a frame.
TEST_F(PointTracer, NoFramesNoSteps)
{
    Open(3);
    core->CloseProjects();
    auto* empty = new VoxelProject(core, false);
    empty->Init();
    core->SetProject(empty);
    ASSERT_EQ(empty->GetFrameCount(), 0);
    TouchAt(kPi / 2);
    Turn(kPi / 2, -2.2f * kPi);
    Untouch(kRight, kTouchpad);
    EXPECT_EQ(scene->GetDialFrame(), 0);
    EXPECT_TRUE(Pulses(kRight).empty());
}

TEST_F(PointTracer, EraseToggleMenuColoursAndDisplay)
{
    Open(2);
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    auto* menu = dynamic_cast<PointTracerToolMenuHandler*>(tool->GetMenuHandler());
    ASSERT_NE(menu, nullptr);
    std::unique_ptr<SB::GUIElement> page = menu->LoadMenu();
    ASSERT_NE(page, nullptr);
    auto* radio = dynamic_cast<SB::RadioButton*>(page->GetElement("tracer_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->GetOptionCount(), 8);

    SB::BasicEvents::GUIAction pick;
    pick.name = "select_tracer_color";
    pick.argument = "4";
    menu->OnEvent(pick);
    EXPECT_EQ(scene->GetColorName(), "Cyan");
    EXPECT_EQ(radio->GetSelectedIndex(), 4);
    EXPECT_EQ(scene->GetColorLine(), "Color: <c#a0a010ff>Cyan</c>");

    // The toggle twice: erasing, then back to Cyan.
    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorId(), 7);
    EXPECT_EQ(radial->GetLabel(1), "Draw Mode");
    EXPECT_EQ(scene->GetColorLine(), "<c#aa2222ff>ERASER MODE</c>");
    EXPECT_EQ(radio->GetSelectedIndex(), 7);
    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorName(), "Cyan");
    EXPECT_EQ(radial->GetLabel(1), "Erase Mode");

    // "Eraser" from the menu, then the toggle: back to the colour before.
    pick.argument = "7";
    menu->OnEvent(pick);
    EXPECT_EQ(scene->GetColorName(), "Eraser");
    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorName(), "Cyan");

    // Malformed or out-of-range arguments change nothing.
    for (const char* bad : {"", "x", "8", "-1", "2.5", "99999999999"})
    {
        pick.argument = bad;
        menu->OnEvent(pick);
        EXPECT_EQ(scene->GetColorName(), "Cyan") << bad;
    }

    // The touchpad press sets the show entry from the manager; the entry toggles the traces.
    Press(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(0), "Hide Points");
    Release(kRight, kTouchpad);
    traces->SetShowPoints(false);
    Press(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(0), "Show Points");
    Release(kRight, kTouchpad);
    EXPECT_EQ(scene->GetFrameLine(), "Frame: <c#a0a010ff>0</c>");
}
// The display's second line in erase mode: "ERASER MODE" in red at baseline (10, 60), where
// Pillow puts the same text in the same font; the first line (baseline 30) is blanked out of the
// measured picture.
TEST_F(PointTracer, DisplayShowsTheEraserInRed)
{
    UseTextEngine();
    Open(2);
    ASSERT_TRUE(scene->GetControllerDisplay().Init());
    logic->ToggleEraseMode();
    Frame();
    std::vector<uint8_t> picture = scene->GetControllerDisplay().ReadPixels();
    ASSERT_EQ(picture.size(), size_t(ControllerDisplay::kWidth) * ControllerDisplay::kHeight * 4);
    int red = 0, other = 0;
    for (int y = 0; y < ControllerDisplay::kHeight; ++y)
        for (int x = 0; x < ControllerDisplay::kWidth; ++x)
        {
            uint8_t* pixel = &picture[(size_t(y) * ControllerDisplay::kWidth + size_t(x)) * 4];
            if (ControllerDisplay::kHeight - 1 - y < 45) // rows are stored bottom first
            {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            if (std::max({pixel[0], pixel[1], pixel[2]}) > 40)
                (pixel[0] > 2 * pixel[1] && pixel[0] > 2 * pixel[2] ? red : other)++;
        }
    EXPECT_GT(red, 20);
    EXPECT_LT(other, red / 4) << "the eraser line is red";
    TestUtil::TempDir dir;
    const TestUtil::InkBoxes boxes = TestUtil::MeasureDisplayText(
        TestUtil::PictureFolder(dir), "pointtracer-eraser", picture, ControllerDisplay::kWidth, ControllerDisplay::kHeight,
        "ERASER MODE", TextTest::FontFile(TextTest::kRegular), 14, 10, 60);
    ASSERT_GE(boxes.ink[0], 0) << "nothing drawn: " << boxes.output;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(boxes.ink[i], boxes.pillow[i], 2) << "side " << i << ": " << boxes.output;
}
} // namespace
