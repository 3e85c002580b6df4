// The touchpad dial against the real OpenVR controller on the scripted runtime: the test writes
// the touchpad position into the runtime's controller state and counts the haptic pulses the
// controller hands to the runtime after each frame.
#include "toolchain/components/touchpaddial.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/fakeopenvr.h"
#include "sbframework/sbvr/vivevr/openvrcontroller.h"

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kDt = 0.1f;

struct DialRig
{
    DialRig() { runtime.AddDevice(1, SB::VR::OpenVR::Class_Controller, "hand"); }

    // Puts the thumb at (x, y) on the touchpad.
    void Touchpad(float x, float y) { runtime.devices[1].state.axis[0] = {x, y}; }
    // Sets the thumb 0.9 from the centre, turned by `radians` from the dial's last direction,
    // and runs one frame (the dial, then the controller, which plays the pulses).
    void Stroke(TouchpadDial& dial, float radians)
    {
        const float last = std::atan2(dial.lastDirection.y, dial.lastDirection.x);
        Touchpad(0.9f * std::cos(last + radians), 0.9f * std::sin(last + radians));
        Frame(dial);
    }
    void Frame(TouchpadDial& dial, bool withController = true)
    {
        dial.Update(withController ? &controller : nullptr, kDt);
        controller.Update(kDt);
    }
    size_t Ticks() const { return runtime.pulses.size(); }

    TestUtil::FakeOpenVR runtime;
    SB::VR::OpenVRController controller{"hand", 1, &runtime};
};

// A one-face dial of `steps` detents standing at the centre of `detent`, touched.
TouchpadDial Dial(int steps, float detent, bool wrap)
{
    TouchpadDial dial;
    dial.steps[0] = steps;
    dial.wrap = wrap;
    dial.angle[0] = (detent + 0.5f) * 2.0f * kPi / static_cast<float>(steps);
    dial.index[0] = static_cast<int>(detent);
    dial.touching = true;
    return dial;
}

TEST(TouchpadDial, WrapsFromTheLastDetentToTheFirstAndBack)
{
    DialRig rig;
    TouchpadDial dial = Dial(25, 24, true);
    const float step = 2.0f * kPi / 25.0f;
    struct Row
    {
        float detents; // stroke of this frame, in detents
        int index;     // the detent afterwards
    };
    const Row rows[] = {{1, 0}, {1, 1}, {-1, 0}, {-1, 24}, {-1, 23}, {2, 0}};
    size_t ticks = 0;
    for (const Row& row : rows)
    {
        rig.Stroke(dial, row.detents * step);
        ++ticks;
        EXPECT_EQ(dial.index[0], row.index) << "stroke " << row.detents;
        EXPECT_EQ(rig.Ticks(), ticks) << "one tick per change, stroke " << row.detents;
        EXPECT_TRUE(dial.moved);
        EXPECT_GE(dial.angle[0], 0.0f);
        EXPECT_LT(dial.angle[0], 2.0f * kPi);
    }
    // Every tick is 0.5 on axis 0 (the controller plays it as 500 microseconds).
    for (const TestUtil::FakeOpenVR::Pulse& pulse : rig.runtime.pulses)
    {
        EXPECT_EQ(pulse.axis, 0u);
        EXPECT_EQ(pulse.microseconds, 500);
    }
}

TEST(TouchpadDial, WithoutWrapStaysOnTheFirstAndLastDetent)
{
    DialRig rig;
    TouchpadDial dial = Dial(8, 6, false);
    const float step = 2.0f * kPi / 8.0f;
    struct Row
    {
        float detents;
        int index;
        size_t ticks; // total so far
    };
    // From the centre of detent 6: up to the last detent and past it, then down to 0 and below.
    const Row rows[] = {{1, 7, 1},  {1, 7, 1},  {1.5f, 7, 1}, {-0.5f, 6, 2}, {-1, 5, 3}, {-1, 4, 4},
                        {-1, 3, 5}, {-1, 2, 6}, {-1, 1, 7},   {-1, 0, 8},    {-1, 0, 8}, {-1, 0, 8},
                        {0.5f, 0, 8}, {0.6f, 1, 9}};
    int line = 0;
    for (const Row& row : rows)
    {
        rig.Stroke(dial, row.detents * step);
        EXPECT_EQ(dial.index[0], row.index) << "row " << line;
        EXPECT_EQ(rig.Ticks(), row.ticks) << "row " << line;
        EXPECT_GE(dial.angle[0], 0.0f) << "row " << line;
        EXPECT_LE(dial.angle[0], 7.0f * step + 1e-5f) << "row " << line;
        ++line;
    }
}

TEST(TouchpadDial, AStrokeAcrossSeveralDetentsTicksOnce)
{
    DialRig rig;
    TouchpadDial dial = Dial(25, 0, true);
    const float step = 2.0f * kPi / 25.0f;
    rig.Stroke(dial, 3.0f * step);
    EXPECT_EQ(dial.index[0], 3);
    EXPECT_EQ(rig.Ticks(), 1u);
    rig.Stroke(dial, -5.0f * step); // back past detent 0
    EXPECT_EQ(dial.index[0], 23);
    EXPECT_EQ(rig.Ticks(), 2u);
    rig.Stroke(dial, 0.2f * step); // within the detent: no tick
    EXPECT_EQ(dial.index[0], 23);
    EXPECT_EQ(rig.Ticks(), 2u);
}

TEST(TouchpadDial, NearTheCentreNeitherTurnsNorBrakesAndFartherOutBrakes)
{
    struct Row
    {
        float radius;      // thumb distance from the centre, straight up
        bool turns;        // the dial moved
        float velocity;    // the spin after one frame (1 before)
        bool newDirection; // the last direction became (0, 1)
    };
    // A stroke from (1, 0) to (0, 1) is a quarter turn: spin = pi/2 x 0.3 / 0.1 + 1 x 0.7.
    const Row rows[] = {{0.005f, false, 1.0f, false},
                        {0.02f, false, 0.9f, true},
                        {0.2f, false, 0.9f, true},
                        {0.29f, false, 0.9f, true},
                        {0.31f, true, 5.4123890f, true},
                        {1.0f, true, 5.4123890f, true}};
    for (const Row& row : rows)
    {
        DialRig rig;
        TouchpadDial dial = Dial(25, 3, true);
        dial.velocity[0] = 1.0f;
        const float before = dial.angle[0];
        rig.Touchpad(0.0f, row.radius);
        rig.Frame(dial);
        EXPECT_EQ(dial.moved, row.turns) << "radius " << row.radius;
        if (row.turns)
            EXPECT_NEAR(dial.delta, kPi / 2.0f, 1e-5f) << "radius " << row.radius;
        else
            EXPECT_NEAR(dial.angle[0], before, 1e-5f) << "radius " << row.radius;
        EXPECT_NEAR(dial.velocity[0], row.velocity, 1e-4f) << "radius " << row.radius;
        EXPECT_NEAR(dial.lastDirection.y, row.newDirection ? 1.0f : 0.0f, 1e-6f) << "radius " << row.radius;
    }

    // The brake works every frame: three frames leave 0.9^3 of the spin.
    DialRig rig;
    TouchpadDial dial = Dial(25, 3, true);
    dial.velocity[0] = 1.0f;
    rig.Touchpad(0.15f, 0.0f);
    for (int i = 0; i < 3; ++i)
        rig.Frame(dial);
    EXPECT_NEAR(dial.velocity[0], 0.729f, 1e-5f);
    EXPECT_EQ(rig.Ticks(), 0u);
}

TEST(TouchpadDial, UntouchedFacesDriftToTheirDetentCentre)
{
    const float step = 2.0f * kPi / 8.0f;
    struct Row
    {
        float position; // in detents
        float change;   // of the angle after one frame of 0.1 s, radians
    };
    const Row rows[] = {{3.2f, 0.2f}, {3.8f, -0.2f}, {3.5f, 0.0f}, {3.495f, 0.0f}};
    for (const Row& row : rows)
    {
        // Without a controller the index stays where it was.
        DialRig rig;
        TouchpadDial dial = Dial(8, 5, false);
        dial.touching = false;
        dial.angle[0] = row.position * step;
        rig.Frame(dial, false);
        EXPECT_NEAR(dial.angle[0], row.position * step + row.change, 1e-5f) << "at " << row.position;
        EXPECT_EQ(dial.index[0], 5) << "at " << row.position;
        EXPECT_EQ(rig.Ticks(), 0u);

        // With one it snaps to the detent it stands on and ticks once.
        TouchpadDial ticked = Dial(8, 5, false);
        ticked.touching = false;
        ticked.angle[0] = row.position * step;
        rig.Frame(ticked);
        EXPECT_EQ(ticked.index[0], 3) << "at " << row.position;
        EXPECT_EQ(rig.Ticks(), 1u);
    }
}

TEST(TouchpadDial, AnUntouchedFaceWithInertiaKeepsSpinning)
{
    DialRig rig;
    // One detent per turn, so the drift is idle where the spin ends (half a turn).
    TouchpadDial dial = Dial(1, 0, true);
    dial.touching = false;
    dial.inertia[0] = true;
    dial.velocity[0] = 2.0f;
    dial.angle[0] = kPi - 0.198f;
    rig.Frame(dial);
    EXPECT_NEAR(dial.velocity[0], 1.98f, 1e-6f);
    EXPECT_NEAR(dial.angle[0], kPi, 1e-5f);

    // Without inertia the spin stays as it was and does not move the face.
    TouchpadDial still = Dial(1, 0, true);
    still.touching = false;
    still.velocity[0] = 2.0f;
    still.angle[0] = kPi;
    rig.Frame(still);
    EXPECT_FLOAT_EQ(still.velocity[0], 2.0f);
    EXPECT_NEAR(still.angle[0], kPi, 1e-5f);
}

TEST(TouchpadDial, ASineRoundedPastOneStillTurnsAQuarter)
{
    DialRig rig;
    TouchpadDial dial = Dial(25, 3, true);
    const float before = dial.angle[0];
    dial.lastDirection = {1.00001f, 0.0f}; // an owner's direction a little longer than 1
    rig.Touchpad(0.0f, 0.9f);
    rig.Frame(dial);
    ASSERT_TRUE(std::isfinite(dial.angle[0]));
    EXPECT_NEAR(dial.delta, kPi / 2.0f, 1e-6f);
    EXPECT_NEAR(dial.angle[0], before + kPi / 2.0f, 1e-4f);
    EXPECT_TRUE(std::isfinite(dial.velocity[0]));
}

TEST(TouchpadDial, TheTwoFaceDisplayShowsFaceOneFromItsSixteenthUpdate)
{
    DialRig rig;
    TouchpadDial dial(2);
    dial.steps = {8, 32};
    dial.targetFace = 1;
    for (int update = 1; update <= 40; ++update)
    {
        rig.Frame(dial);
        EXPECT_EQ(dial.activeFace, update >= 16 ? 1 : 0) << "update " << update;
        EXPECT_GE(dial.flipAngle, 0.0f);
        EXPECT_LE(dial.flipAngle, kPi);
    }
    EXPECT_FLOAT_EQ(dial.flipAngle, kPi);

    // And back: face 0 again from the 16th update after the target changed.
    dial.targetFace = 0;
    for (int update = 1; update <= 40; ++update)
    {
        rig.Frame(dial);
        EXPECT_EQ(dial.activeFace, update >= 16 ? 0 : 1) << "back, update " << update;
    }
    EXPECT_FLOAT_EQ(dial.flipAngle, 0.0f);

    // A one-face dial never turns over, whatever its owner writes.
    TouchpadDial single;
    single.targetFace = 1;
    for (int update = 0; update < 20; ++update)
        rig.Frame(single);
    EXPECT_EQ(single.activeFace, 0);
    EXPECT_FLOAT_EQ(single.flipAngle, 0.0f);
}

TEST(TouchpadDial, StrokesTurnOnlyTheActiveFace)
{
    DialRig rig;
    TouchpadDial dial(2);
    dial.steps = {8, 32};
    dial.wrap = true;
    dial.touching = true;
    dial.angle = {0.5f * 2.0f * kPi / 8.0f, 0.5f * 2.0f * kPi / 32.0f};
    rig.Stroke(dial, 2.0f * kPi / 32.0f); // one fine detent, a quarter of a coarse one
    EXPECT_EQ(dial.index[0], 0);
    EXPECT_EQ(dial.index[1], 0);
    EXPECT_EQ(rig.Ticks(), 0u);

    dial.activeFace = 1;
    dial.targetFace = 1;
    dial.flipAngle = kPi;
    rig.Stroke(dial, 2.0f * 2.0f * kPi / 32.0f);
    EXPECT_EQ(dial.index[1], 2);
    EXPECT_EQ(dial.index[0], 0);
    EXPECT_EQ(rig.Ticks(), 1u);
    EXPECT_NEAR(dial.GetActiveAngle(), 2.5f * 2.0f * kPi / 32.0f, 1e-5f);
}

TEST(TouchpadDial, ATouchTakesTheThumbsDirection)
{
    struct Row
    {
        float x, y;         // thumb position
        glm::vec2 expected; // last direction
    };
    const Row rows[] = {{0.3f, 0.4f, {0.6f, 0.8f}}, {-0.9f, 0.0f, {-1.0f, 0.0f}}, {0.0005f, 0.0f, {0.0005f, 0.0f}}};
    for (const Row& row : rows)
    {
        DialRig rig;
        TouchpadDial dial;
        rig.Touchpad(row.x, row.y);
        dial.BeginTouch(&rig.controller);
        EXPECT_TRUE(dial.touching);
        EXPECT_NEAR(dial.lastDirection.x, row.expected.x, 1e-6f);
        EXPECT_NEAR(dial.lastDirection.y, row.expected.y, 1e-6f);
        dial.EndTouch();
        EXPECT_FALSE(dial.touching);
    }
    // Without a controller only the touch flag changes.
    TouchpadDial dial;
    dial.BeginTouch(nullptr);
    EXPECT_TRUE(dial.touching);
    EXPECT_FLOAT_EQ(dial.lastDirection.x, 1.0f);
}

TEST(TouchpadDial, AZeroFrameTimeOrDetentCountStaysFinite)
{
    DialRig rig;
    TouchpadDial dial = Dial(8, 2, true);
    rig.Touchpad(0.0f, 0.9f);
    dial.Update(&rig.controller, 0.0f);
    EXPECT_TRUE(dial.moved);
    EXPECT_TRUE(std::isfinite(dial.velocity[0]));
    EXPECT_TRUE(std::isfinite(dial.angle[0]));

    TouchpadDial empty;
    empty.steps[0] = 0;
    empty.angle[0] = 1.0f;
    rig.Frame(empty);
    EXPECT_FLOAT_EQ(empty.angle[0], 1.0f);
    EXPECT_EQ(empty.index[0], 0);
}
} // namespace
