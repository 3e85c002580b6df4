// The key frame tool's scene as a user holds it: thumb strokes on the touchpad step the
// animation's time by 100 ms per detent (clockwise forward), the wrap between detents 0 and 11
// counts as one step, a step back at time 0 stays at 0, and the controller display shows the
// time and the number of the key frame under the cursor (read back and written as a PNG).
#include "toolchain/components/keyframetool/keyframetoolscene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/displaytestutil.h"
#include "common/toolrig.h"
#include "keyframes/keyframemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr float kDegree = 3.14159265358979f / 180.0f;

class KeyFrameScene : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        OpenAndEquip("KeyFrameTool");
        if (HasFatalFailure())
            return;
        scene = dynamic_cast<KeyFrameToolScene*>(tool->GetScene());
        ASSERT_NE(scene, nullptr);
        manager = core->GetKeyFrameManager();
        ASSERT_NE(manager, nullptr);
    }
    // The thumb on the touchpad's rim at an angle (degrees, counter-clockwise from +x).
    void ThumbAt(float degrees)
    {
        Thumb(kRight, 0.8f * std::cos(degrees * kDegree), 0.8f * std::sin(degrees * kDegree));
        Frame();
    }
    // Puts the thumb down at start, strokes by sweep degrees (negative: clockwise) in steps of
    // 15 degrees, one frame each, and lifts it.
    void Stroke(float start, float sweep)
    {
        Thumb(kRight, 0.8f * std::cos(start * kDegree), 0.8f * std::sin(start * kDegree));
        Frame();
        Touch(kRight, kTouchpad);
        const int frames = int(std::lround(std::fabs(sweep) / 15.0f));
        for (int i = 1; i <= frames; ++i)
            ThumbAt(start + std::copysign(15.0f * float(i), sweep));
        Untouch(kRight, kTouchpad);
        Thumb(kRight, 0.0f, 0.0f);
        Frame();
    }

    KeyFrameToolScene* scene = nullptr;
    KeyFrameManager* manager = nullptr;
};

// A dial of 12 detents is 30 degrees a detent. A stroke from the rest position crosses a detent
// boundary clockwise at once (the index falls from 0 to 11) and then every 30 degrees;
// counter-clockwise first at 30 degrees. The time moves 100 ms per boundary crossed.
TEST_F(KeyFrameScene, StrokesStepTheTimeByDetents)
{
    struct Case
    {
        const char* name;
        float start;  // where the thumb goes down, degrees
        float sweep;  // the stroke, degrees (negative: clockwise)
        int fromMs;   // the time before the stroke
        int toMs;     // the time after it
    };
    const Case cases[] = {
        // Boundaries at 0, -30, -60, -90: four steps forward.
        {"clockwise 105", 90.0f, -105.0f, 1000, 1400},
        // Then back: the dial rests where the last stroke left it (-105 degrees, the middle of
        // detent 8), so 120 degrees counter-clockwise crosses the boundaries at -90, -60, -30
        // and 0 (the wrap from 11 to 0): four steps back.
        {"counter-clockwise 120", 0.0f, 120.0f, 1400, 1000},
        // A full turn clockwise from +15 degrees: twelve boundaries (the 0/11 wrap among
        // them), 1.2 s.
        {"clockwise turn", 45.0f, -360.0f, 1000, 2200},
        // From +15 degrees again, 75 degrees counter-clockwise crosses 30 and 60: two steps
        // back, which at time 0 leave the time at 0.
        {"back at 0", 200.0f, 75.0f, 0, 0},
    };
    for (const Case& c : cases)
    {
        manager->SetTime(c.fromMs, false);
        Stroke(c.start, c.sweep);
        EXPECT_EQ(manager->GetTime(), c.toMs) << c.name;
    }
}

// The dial's ticks (half a millisecond on axis 0) the runtime received for the right hand.
int Ticks(const std::vector<TestUtil::FakeOpenVR::Pulse>& pulses)
{
    int ticks = 0;
    for (const TestUtil::FakeOpenVR::Pulse& pulse : pulses)
        ticks += pulse.axis == 0 && pulse.microseconds == 500 ? 1 : 0;
    return ticks;
}

// Every detent crossed gives one haptic tick; a touch without a stroke steps nothing.
TEST_F(KeyFrameScene, EachDetentTicksOnceAndRestingStepsNothing)
{
    manager->SetTime(500, false);
    Pulses(kRight);
    Stroke(0.0f, 0.0f);
    EXPECT_EQ(manager->GetTime(), 500);
    EXPECT_EQ(Ticks(Pulses(kRight)), 0);
    Stroke(0.0f, -75.0f); // boundaries at 0, -30, -60
    EXPECT_EQ(manager->GetTime(), 800);
    EXPECT_EQ(Ticks(Pulses(kRight)), 3);
}

// The frame label counts the user's key frames in time order from 1; between key frames, and
// without any, it is "None".
TEST_F(KeyFrameScene, FrameLabelNumbersTheKeyFrameUnderTheCursor)
{
    EXPECT_EQ(scene->FormatFrameLabel(), "None");
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(1);
    ASSERT_NE(track, nullptr);
    // Added out of order: 4000 (hold 500), 0, 2000 (hold 1000).
    track->AddKeyFrame(4000, 500, true);
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 1000, true);
    ASSERT_EQ(track->GetKeyFrameTimes().size(), 3u);
    struct Case
    {
        int timeMs;
        const char* label;
    };
    for (const Case c : {Case{0, " #1 "}, Case{1000, "None"}, Case{2000, " #2 "}, Case{2500, " #2 "},
                         Case{3500, "None"}, Case{4000, " #3 "}, Case{4300, " #3 "}, Case{9000, "None"}})
    {
        manager->SetTime(c.timeMs, false);
        EXPECT_EQ(scene->FormatFrameLabel(), c.label) << c.timeMs;
    }
}

// The display's picture at 12.3 s on the third key frame: green caption ink on the first line,
// blue on the second, white value ink on both; written as a PNG to look at.
TEST_F(KeyFrameScene, DisplayShowsTimeAndFrame)
{
    UseTextEngine();
    ASSERT_TRUE(scene->GetControllerDisplay().Init());
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(1);
    track->AddKeyFrame(1000, 0, true);
    track->AddKeyFrame(5000, 0, true);
    track->AddKeyFrame(12000, 1000, true);
    manager->SetTime(12300, false);
    Frame();
    const std::vector<uint8_t> picture = scene->GetControllerDisplay().ReadPixels();
    ASSERT_EQ(picture.size(), size_t(ControllerDisplay::kWidth * ControllerDisplay::kHeight * 4));
    TestUtil::TempDir dir;
    EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / "keyframe-display.png", picture,
                                      ControllerDisplay::kWidth, ControllerDisplay::kHeight));
    // Counts of pixels per line by colour kind: the first line's ink ends above row 33 from the
    // top (baseline 30, no descenders), the second's starts below it.
    int green[2] = {0, 0}, blue[2] = {0, 0}, white[2] = {0, 0};
    for (int y = 0; y < ControllerDisplay::kHeight; ++y)
    {
        const int fromTop = ControllerDisplay::kHeight - 1 - y;
        const int line = fromTop < 33 ? 0 : 1;
        for (int x = 0; x < ControllerDisplay::kWidth; ++x)
        {
            const uint8_t* p = &picture[(size_t(y) * ControllerDisplay::kWidth + size_t(x)) * 4];
            const int r = p[0], g = p[1], b = p[2];
            if (g > 120 && r < g - 40 && b < g - 40)
                ++green[line];
            else if (b > 120 && r < b - 40 && g < b - 40)
                ++blue[line];
            else if (r > 200 && g > 200 && b > 200)
                ++white[line];
        }
    }
    EXPECT_GT(green[0], 20);
    EXPECT_EQ(green[1], 0);
    EXPECT_GT(blue[1], 20);
    EXPECT_EQ(blue[0], 0);
    EXPECT_GT(white[0], 10);
    EXPECT_GT(white[1], 10);
    EXPECT_EQ(scene->FormatInfo(manager->GetTime(), scene->FormatFrameLabel()),
              "<b><c#60c060ff>Time (s):  </c></b>12.3\n<b><c#6060c0ff>Frame:  </c></b> #3 ");
}
} // namespace
