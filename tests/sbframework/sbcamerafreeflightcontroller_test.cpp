// The free-flight controller driven through a real event manager, as the application
// registers it: keys, mouse look with the right-button guard, the controller's dead zone,
// refused pitches, and the world rotation following the camera's heading.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbcamera.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
using namespace SB::BasicEvents;

::testing::AssertionResult VectorsNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    if (glm::length(actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

constexpr int kPress = 1, kRelease = 2, kRepeat = 4;

class FreeFlightTest : public ::testing::Test
{
protected:
    FreeFlightTest() : controller(&world)
    {
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        controller.SetCamera(&camera);
        controller.SetSpeed(1.0f);
        events.AddReceiver<OnMouseButtonEvent>(&controller, 255);
        events.AddReceiver<OnMouseMoveEvent>(&controller, 255);
        events.AddReceiver<OnKeyEvent>(&controller, 255);
        events.AddReceiver<OnJoystickMoveEvent>(&controller, 255);
    }

    void Key(int code, int action)
    {
        OnKeyEvent event;
        event.key = code;
        event.action = action;
        events.SendEvent(event, 255);
    }
    void Button(int button, int action)
    {
        OnMouseButtonEvent event;
        event.button = button;
        event.action = action;
        events.SendEvent(event, 255);
    }
    void Move(float x, float y)
    {
        OnMouseMoveEvent event;
        event.x = x;
        event.y = y;
        event.width = 800;
        event.height = 600;
        events.SendEvent(event, 255);
    }
    void Stick(float a0, float a1, float a2, float a3)
    {
        OnJoystickMoveEvent event;
        event.axes[0] = a0;
        event.axes[1] = a1;
        event.axes[2] = a2;
        event.axes[3] = a3;
        events.SendEvent(event, 255);
    }
    // Translation change of one frame of 1 s.
    glm::vec3 StepOneSecond()
    {
        const glm::vec3 before = world.GetTranslation();
        controller.Update(1.0f, false);
        return world.GetTranslation() - before;
    }

    SB::EventManager events; // outlives the controller, which leaves it on destruction
    SB::VRWorldTransform world;
    SB::Camera camera;
    SB::CameraFreeFlightController controller;
};

TEST_F(FreeFlightTest, EachMovementKeyMovesTheViewerWhileHeld)
{
    // Looking along +y with z up: left is -x.
    struct Case
    {
        std::string name;
        int code;
        glm::vec3 expected;
    };
    const std::vector<Case> cases = {
        {"W", 3, {0, 1, 0}},         {"Up arrow", 34, {0, 1, 0}},   {"S", 5, {0, -1, 0}},
        {"Down arrow", 35, {0, -1, 0}}, {"A", 4, {-1, 0, 0}},       {"Left arrow", 32, {-1, 0, 0}},
        {"D", 6, {1, 0, 0}},         {"Right arrow", 33, {1, 0, 0}}, {"Q", 7, {0, 0, 1}},
        {"host up 69", 69, {0, 0, 1}}, {"E", 8, {0, 0, -1}},         {"host down 70", 70, {0, 0, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Key(c.code, kPress);
        EXPECT_TRUE(VectorsNear(StepOneSecond(), c.expected, 1e-6f));
        // A repeat neither sets nor clears the flag.
        Key(c.code, kRepeat);
        EXPECT_TRUE(VectorsNear(StepOneSecond(), c.expected, 1e-6f));
        Key(c.code, kRelease);
        EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f), 0.0f));
        Key(c.code, kRepeat);
        EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f), 0.0f));
    }
    // Speed and frame time scale the step; the camera sits at the eye, which moves with the
    // world translation.
    controller.SetSpeed(2.0f);
    Key(3, kPress);
    const glm::vec3 before = world.GetTranslation();
    controller.Update(0.25f, false);
    EXPECT_TRUE(VectorsNear(world.GetTranslation() - before, glm::vec3(0.0f, 0.5f, 0.0f), 1e-6f));
    EXPECT_TRUE(VectorsNear(camera.GetPosition(), world.GetWorldEyePosition(), 0.0f));
}

TEST_F(FreeFlightTest, OpposingKeysCancelAndTheStickAddsToTheKeys)
{
    Key(3, kPress);
    Key(5, kPress);
    EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f), 0.0f));
    Key(5, kRelease);
    Stick(0.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f, 1.5f, 0.0f), 1e-6f));
    // Axis 0 acts with the opposite sign: pushed right it moves right.
    Key(3, kRelease);
    Stick(0.5f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.5f, 0.0f, 0.0f), 1e-6f));
}

TEST_F(FreeFlightTest, StickAxesWithinTheDeadZoneCountAsRest)
{
    struct Case
    {
        glm::vec4 in;
        glm::vec4 stored;
    };
    const std::vector<Case> cases = {
        {{0.1f, -0.1f, 0.1f, -0.1f}, {0, 0, 0, 0}},
        {{0.11f, -0.11f, 0.11f, -0.11f}, {-0.11f, -0.11f, 0.11f, 0.11f}},
        {{-1.0f, 1.0f, 0.05f, 0.7f}, {1.0f, 1.0f, 0.0f, -0.7f}},
        {{std::nanf(""), 0.0f, INFINITY, 0.0f}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Stick(c.in.x, c.in.y, c.in.z, c.in.w);
        const glm::vec4 axes = controller.GetAxes();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(axes[i], c.stored[i]) << "axis " << i << " of (" << c.in.x << ", " << c.in.y << ", " << c.in.z
                                            << ", " << c.in.w << ")";
    }
}

TEST_F(FreeFlightTest, LeftDragTurnsTheViewUnlessTheRightButtonIsHeld)
{
    Move(400.0f, 300.0f);
    Button(0, kPress);
    EXPECT_TRUE(controller.GetMouseLook());
    // 100 pixels right at 0.002 radians per pixel: 0.2 radians to the right.
    Move(500.0f, 300.0f);
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(std::sin(0.2f), std::cos(0.2f), 0.0f), 1e-6f));
    // The world rotation follows the heading (a right turn lowers it).
    EXPECT_NEAR(world.GetRotationAngle(), -0.2f, 1e-6f);
    // 50 pixels down: looks down by 0.1 radians.
    Move(500.0f, 350.0f);
    EXPECT_NEAR(camera.GetDirection().z, -std::sin(0.1f), 1e-6f);
    EXPECT_NEAR(world.GetRotationAngle(), -0.2f, 1e-6f);
    Button(0, kRelease);
    EXPECT_FALSE(controller.GetMouseLook());
    const glm::vec3 after = camera.GetDirection();
    Move(700.0f, 100.0f);
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), after, 0.0f));

    // The right button belongs to the trackball: a left drag during it does nothing.
    Button(1, kPress);
    Button(0, kPress);
    EXPECT_FALSE(controller.GetMouseLook());
    Move(300.0f, 300.0f);
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), after, 0.0f));
    Button(0, kRelease);
    Button(1, kRelease);
    // A right press also ends a drag in progress.
    Button(0, kPress);
    EXPECT_TRUE(controller.GetMouseLook());
    Button(1, kPress);
    EXPECT_FALSE(controller.GetMouseLook());
    Button(1, kRelease);
    Button(0, kRelease);

    // The frame's release request ends mouse look.
    Button(0, kPress);
    controller.Update(0.0f, true);
    EXPECT_FALSE(controller.GetMouseLook());
}

TEST_F(FreeFlightTest, APitchOverTheUpAxisIsRefusedButItsYawApplies)
{
    // Nearly straight up: a further upward pitch (negative) would pass the up axis.
    controller.Rotate(0.0f, -1.5f);
    const glm::vec3 nearlyUp = camera.GetDirection();
    EXPECT_NEAR(nearlyUp.z, std::sin(1.5f), 1e-5f);
    controller.Rotate(0.3f, -0.2f);
    const glm::vec3 turned = camera.GetDirection();
    EXPECT_NEAR(turned.z, nearlyUp.z, 1e-5f) << "the pitch was applied";
    EXPECT_NEAR(*SB::Heading(turned), glm::half_pi<float>() - 0.3f, 1e-5f) << "the yaw was not applied";
    // Downwards the same: 3.0 radians down from 1.5 up stays short of straight down, 3.2 would
    // pass it and is refused.
    controller.Rotate(0.0f, 3.0f);
    EXPECT_NEAR(camera.GetDirection().z, -std::sin(1.5f), 1e-5f);
    const glm::vec3 nearlyDown = camera.GetDirection();
    controller.Rotate(0.0f, 0.2f);
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), nearlyDown, 1e-6f));
}

TEST_F(FreeFlightTest, StickTurnsTheWorldRotationOncePerHeadingChange)
{
    // Axis 2 at full deflection for half a second: a right turn of 0.5 radians, which the world
    // rotation follows by exactly the heading change.
    Stick(0.0f, 0.0f, 1.0f, 0.0f);
    controller.Update(0.5f, false);
    EXPECT_NEAR(*SB::Heading(camera.GetDirection()), glm::half_pi<float>() - 0.5f, 1e-5f);
    EXPECT_NEAR(world.GetRotationAngle(), -0.5f, 1e-5f);
    // Axis 3 acts with the opposite sign: pushed up it looks up.
    Stick(0.0f, 0.0f, 0.0f, 0.5f);
    controller.Update(0.2f, false);
    EXPECT_NEAR(camera.GetDirection().z, std::sin(0.1f), 1e-5f);
    EXPECT_NEAR(world.GetRotationAngle(), -0.5f, 1e-5f);
}

TEST_F(FreeFlightTest, PlacingAnAimedCameraTurnsTheWorldWithIt)
{
    // Look-at mode (the trackball's right drag) re-aims the camera as it is placed at the eye;
    // the heading change goes into the world rotation.
    world.SetTranslation(glm::vec3(0.0f, 0.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f));
    camera.LookAt(glm::vec3(0.0f, 5.0f, 0.0f));
    camera.SetLookAtMode(true);
    Key(6, kPress); // D: one unit to the right
    controller.Update(1.0f, false);
    const float expected = std::atan2(5.0f, -1.0f) - glm::half_pi<float>();
    EXPECT_NEAR(*SB::Heading(camera.GetDirection()), std::atan2(5.0f, -1.0f), 1e-5f);
    EXPECT_NEAR(world.GetRotationAngle(), expected, 1e-5f);
}

TEST_F(FreeFlightTest, DisabledItMovesNothingButKeepsTheCameraOnTheEye)
{
    controller.SetDisabled(true);
    Key(3, kPress);
    Stick(0.0f, 1.0f, 1.0f, 1.0f);
    world.SetEyePosition(glm::vec3(0.1f, 0.2f, 1.6f));
    const glm::vec3 direction = camera.GetDirection();
    EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f), 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), direction, 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetPosition(), world.GetWorldEyePosition(), 0.0f));
    // Enabled again, the held key and the stick move the viewer (W plus full axis 1).
    Stick(0.0f, 1.0f, 0.0f, 0.0f);
    controller.SetDisabled(false);
    EXPECT_TRUE(VectorsNear(StepOneSecond(), glm::vec3(0.0f, 2.0f, 0.0f), 1e-5f));
}

TEST_F(FreeFlightTest, SyncPlacesTheCameraOnTheTrackedEye)
{
    world.SetRotation(glm::half_pi<float>());
    world.SetTranslation(glm::vec3(1.0f, 0.0f, 0.0f));
    world.SetEyePosition(glm::vec3(0.0f, 0.0f, 1.6f));
    // An eye looking along tracking-space +x (its -z axis), up +z.
    glm::mat4 eye(1.0f);
    eye[0] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    eye[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    eye[2] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    world.SetEyeMatrix(eye);
    controller.SyncCameraToEye();
    EXPECT_TRUE(VectorsNear(camera.GetPosition(), glm::vec3(1.0f, 0.0f, 1.6f), 1e-6f));
    // Tracking-space +x is scene +y after the quarter turn.
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f), 1e-6f));
    EXPECT_TRUE(VectorsNear(camera.GetUp(), glm::vec3(0.0f, 0.0f, 1.0f), 1e-6f));
    EXPECT_TRUE(VectorsNear(glm::vec3(camera.GetViewMatrix() * glm::vec4(1.0f, 5.0f, 1.6f, 1.0f)),
                            glm::vec3(0.0f, 0.0f, -5.0f), 1e-5f));
}

TEST(FreeFlightController, WithoutACameraUpdateSkipsTheFrame)
{
    SB::VRWorldTransform world;
    SB::CameraFreeFlightController controller(&world);
    OnKeyEvent w;
    w.key = 3;
    w.action = kPress;
    controller.EventReceiver_OnEvent(w);
    controller.Update(1.0f, false);
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(0.0f), 0.0f));
    controller.Rotate(0.1f, 0.1f);
    controller.SyncCameraToEye();
}
} // namespace
