// The virtual display without GL: the views' frame-buffer sizes, the ray against the curved
// surfaces and the order in which views catch it, the pointer events with their channel masks,
// the dedicated-mode transition, the fade, the mode switch and the views' visibility.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "core.h"
#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using SB::BasicEvents::OnPointerButtonEvent;
using SB::BasicEvents::OnPointerMoveEvent;

// A display as Core makes it: 30 x 2 grid, radius 1.175, half-height 0.4, half-angle 0.5.
std::unique_ptr<VirtualDisplay> MakeDisplay(Core* core = nullptr, glm::ivec2 dpi = glm::ivec2(120, 90))
{
    auto display = std::make_unique<VirtualDisplay>();
    display->Init(core, nullptr, 30, 2, glm::vec2(1.175f, 0.4f), 0.5f, dpi);
    return display;
}

glm::vec3 Towards(float angle, float up = 0.0f) { return {std::sin(angle), up, -std::cos(angle)}; }

TEST(VirtualDisplay, FrameBuffersTakeTheSizesOfTheirSurfaces)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay();
    // Views 0 to 5 as the surfaces ask; 6 and 7 show a fixed picture and keep no image.
    const glm::ivec2 expected[8] = {{1503, 1024}, {1608, 345}, {1521, 1295}, {175, 50},
                                    {400, 400},   {400, 400},  {0, 0},       {0, 0}};
    for (int view = 0; view < 8; ++view)
        EXPECT_EQ(display->GetFrameBufferSize(view), expected[view]) << "view " << view;
    EXPECT_EQ(display->GetFrameBufferSize(8), glm::ivec2(0));
    EXPECT_EQ(display->GetFrameBufferSize(-1), glm::ivec2(0));
    EXPECT_EQ(display->GetFrameBuffer(0), nullptr); // no GL here

    // The GUI sees the frame buffer through x in [-aspect, aspect].
    EXPECT_FLOAT_EQ(display->GetProjectionMatrix(0)[0][0], 1024.0f / 1503.0f);
    EXPECT_FLOAT_EQ(display->GetProjectionMatrix(0)[1][1], 1.0f);

    // A wider wrist menu: aspect 3.5 s, half-angle 0.667 s, (3.5 s x 50) x 50.
    display->ChangeWristMenuWidthHeight(2.0f);
    EXPECT_EQ(display->GetFrameBufferSize(3), glm::ivec2(350, 50));
    EXPECT_FLOAT_EQ(display->GetViewAspect(3), 7.0f);
    EXPECT_FLOAT_EQ(display->GetViewSurface(3).z, 1.334f);
    EXPECT_FLOAT_EQ(display->GetViewSurface(3).x, 0.08f);
}

TEST(VirtualDisplay, DedicatedModeTransitionTakesHalfASecondAndResizesTheDedicatedScreen)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay();
    display->StartTransitionToDedicatedMode();
    EXPECT_EQ(display->GetTransitionState(), 2);
    struct Step
    {
        float after; // seconds since the start
        int state;
        float t;
        glm::ivec2 dedicated;
    };
    const Step going[] = {{0.25f, 2, 0.5f, {1781, 1159}},
                          {0.375f, 2, 0.75f, {1952, 1091}},
                          {0.5f, 2, 1.0f, {2165, 1024}},
                          {0.625f, 1, 1.0f, {2165, 1024}}};
    float elapsed = 0.0f;
    for (const Step& step : going)
    {
        display->Update(step.after - elapsed);
        elapsed = step.after;
        EXPECT_EQ(display->GetTransitionState(), step.state) << step.after;
        EXPECT_FLOAT_EQ(display->GetTransitionValue(), step.t) << step.after;
        EXPECT_EQ(display->GetFrameBufferSize(2), step.dedicated) << step.after;
        // The main screen and the strip keep their sizes.
        EXPECT_EQ(display->GetFrameBufferSize(0), glm::ivec2(1503, 1024));
        EXPECT_EQ(display->GetFrameBufferSize(1), glm::ivec2(1608, 345));
    }
    // The dedicated screen narrows its height and widens its angle with t.
    EXPECT_FLOAT_EQ(display->GetViewSurface(2).y, 0.25f);
    EXPECT_FLOAT_EQ(display->GetViewSurface(2).z, 0.45f);

    // Back: from t = 1 down, 0.5 s again; a start in mid-way continues from t.
    display->StartTransitionToNormalMode();
    display->Update(0.125f);
    EXPECT_EQ(display->GetTransitionState(), 3);
    EXPECT_FLOAT_EQ(display->GetTransitionValue(), 0.75f);
    display->StartTransitionToDedicatedMode();
    display->Update(0.0625f);
    EXPECT_FLOAT_EQ(display->GetTransitionValue(), 0.875f);
    display->StartTransitionToNormalMode();
    display->Update(0.5f);
    EXPECT_EQ(display->GetTransitionState(), 0);
    EXPECT_FLOAT_EQ(display->GetTransitionValue(), 0.0f);
    EXPECT_EQ(display->GetFrameBufferSize(2), glm::ivec2(1521, 1295));
}

TEST(VirtualDisplay, IntersectCylinderFindsTheFarWallWithinTheAngleAndHeight)
{
    const float miss = -std::numeric_limits<float>::max();
    const glm::mat4 identity(1.0f);
    // A placed cylinder: moved to (1, 2, 3) and turned 0.3 rad about y.
    const glm::mat4 placed = glm::rotate(glm::translate(identity, glm::vec3(1.0f, 2.0f, 3.0f)), 0.3f,
                                         glm::vec3(0.0f, 1.0f, 0.0f));
    struct Case
    {
        const char* name;
        glm::mat4 model;
        glm::vec3 origin;
        glm::vec3 direction;
        float distance;
        glm::vec2 position;
    };
    const Case cases[] = {
        {"straight ahead", identity, {0, 0, 0}, {0, 0, -1}, 1.175f, {0, 0}},
        {"half of the angle to the right", identity, {0, 0, 0}, Towards(0.25f), 1.175f, {0.5f, 0}},
        {"a longer direction scales the parameter", identity, {0, 0, 0}, {0, 0, -2}, 0.5875f, {0, 0}},
        // Up by 0.235 at the wall: 0.5875 of the half-height.
        {"upwards", identity, {0, 0, 0}, {0, 0.2f, -1}, 1.175f, {0, 0.5875f}},
        {"beside the centre", identity, {0.5f, 0, 0}, {0, 0, -1}, 1.0633085f, {0.8790992f, 0}},
        {"beyond the angle", identity, {0, 0, 0}, Towards(0.6f), miss, {}},
        {"above the top", identity, {0, 0, 0}, {0, 0.5f, -1}, miss, {}},
        {"straight up", identity, {0, 0, 0}, {0, 1, 0}, miss, {}},
        {"backwards", identity, {0, 0, 0}, {0, 0, 1}, miss, {}},
        {"outside, pointing away: a hit behind", identity, {0, 0, -2}, {0, 0, -1}, -0.825f, {0, 0}},
        {"outside, beside the cylinder", identity, {2, 0, 0}, {0, 0, -1}, miss, {}},
        {"placed cylinder", placed, glm::vec3(placed * glm::vec4(0, 0.1f, 0, 1)),
         glm::vec3(placed * glm::vec4(Towards(0.2f), 0)), 1.175f, {0.4f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        glm::vec2 position(-7.0f);
        const float distance = VirtualDisplay::IntersectCylinder(0.5f, 1.175f, 0.4f, c.model, c.origin, c.direction,
                                                                 &position);
        if (c.distance == miss)
        {
            EXPECT_EQ(distance, miss) << c.name;
            EXPECT_EQ(position, glm::vec2(-7.0f)) << c.name;
            continue;
        }
        EXPECT_NEAR(distance, c.distance, 1e-5f) << c.name;
        EXPECT_NEAR(position.x, c.position.x, 1e-5f) << c.name;
        EXPECT_NEAR(position.y, c.position.y, 1e-5f) << c.name;
    }
}

class VirtualDisplayRays : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_display = MakeDisplay();
        m_display->SetMode(0);
        m_display->Update(0.0f);
    }
    // Sets the transition value by running a transition to dedicated mode for seconds.
    void RunTransition(float seconds)
    {
        m_display->StartTransitionToDedicatedMode();
        m_display->Update(seconds);
    }
    std::unique_ptr<VirtualDisplay> m_display;
};

TEST_F(VirtualDisplayRays, ViewsCatchTheRayInTheirOrder)
{
    // Ahead: the main screen, at its centre.
    MenuViewIntersection hit = m_display->GetIntersection(glm::vec3(0.0f), Towards(0.0f), 0);
    EXPECT_EQ(hit.view, 0);
    EXPECT_EQ(hit.id, 0);
    EXPECT_NEAR(hit.distance, 1.175f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-5f);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));
    EXPECT_TRUE(m_display->IsCursorHidden(2, 0));

    // 0.9 rad to the right: the dedicated screen, turned 0.93 rad that way (angle -0.03 on it,
    // of its half-angle 0.4).
    hit = m_display->GetIntersection(glm::vec3(0.0f), Towards(0.9f), 0);
    EXPECT_EQ(hit.view, 2);
    EXPECT_NEAR(hit.distance, 1.175f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, -0.075f, 1e-4f);

    // Down at the strip's centre: 0.2 - 0.535 below the anchor, tilted 0.2 rad towards the viewer,
    // so its centre is at (0, -0.335 - 1.175 sin 0.2, -1.175 cos 0.2). The main screen's wall is
    // below its half-height there.
    const glm::vec3 stripCentre(0.0f, -0.335f - 1.175f * std::sin(0.2f), -1.175f * std::cos(0.2f));
    hit = m_display->GetIntersection(glm::vec3(0.0f), stripCentre, 1);
    EXPECT_EQ(hit.view, 1);
    EXPECT_EQ(hit.id, 1);
    EXPECT_NEAR(hit.distance, 1.0f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.y, 0.0f, 1e-4f);

    // Nothing: a negative distance, view 1 in the record, every tested cursor hidden.
    hit = m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f), 0);
    EXPECT_EQ(hit.view, 1);
    EXPECT_LT(hit.distance, 0.0f);
    for (int view = 0; view < 3; ++view)
        EXPECT_TRUE(m_display->IsCursorHidden(view, 0)) << view;
}

TEST_F(VirtualDisplayRays, MainScreenStopsCatchingHalfWayToDedicatedMode)
{
    // 0.5 rad to the left: the main screen's centre once it has turned 0.5 rad.
    const glm::vec3 left = Towards(-0.4f);
    RunTransition(0.1875f); // t = 0.375
    EXPECT_EQ(m_display->GetIntersection(glm::vec3(0.0f), left, 0).view, 0);
    RunTransition(0.0625f); // t = 0.5
    const MenuViewIntersection hit = m_display->GetIntersection(glm::vec3(0.0f), left, 0);
    EXPECT_EQ(hit.view, 1);
    EXPECT_LT(hit.distance, 0.0f);
    // In the dedicated state the main screen is neither drawn nor hit.
    RunTransition(1.0f);
    EXPECT_EQ(m_display->GetTransitionState(), 1);
    EXPECT_FALSE(m_display->IsViewVisible(0));
    EXPECT_EQ(m_display->GetIntersection(glm::vec3(0.0f), Towards(-0.9f), 0).view, 1);
}

TEST_F(VirtualDisplayRays, HiddenScreensCatchNoPointer)
{
    m_display->SetViewVisible(2, false);
    const MenuViewIntersection hit = m_display->GetIntersection(glm::vec3(0.0f), Towards(0.9f), 0);
    EXPECT_EQ(hit.view, 1);
    EXPECT_LT(hit.distance, 0.0f);
    m_display->SetViewVisible(0, false);
    EXPECT_LT(m_display->GetIntersection(glm::vec3(0.0f), Towards(0.0f), 0).distance, 0.0f);
    m_display->SetViewVisible(0, true);
    EXPECT_EQ(m_display->GetIntersection(glm::vec3(0.0f), Towards(0.0f), 0).view, 0);
}

TEST_F(VirtualDisplayRays, WristMenuWinsWhenNearerAndHidesTheSecondHandsScreenCursors)
{
    auto first = std::make_shared<SB::VR::VRController>("left", 0);
    auto second = std::make_shared<SB::VR::VRController>("right", 1, true);
    m_display->SetControllers(first, second);
    m_display->SetViewVisible(3, true);
    ASSERT_TRUE(m_display->IsViewVisible(3));
    // The first controller at the origin: the wrist menu's axis runs along -z through
    // (0, 0.05, 0.25) and its surface's centre faces -y at (0, -0.03, 0.25). A ray from above
    // the axis reaches that centre at parameter 1 and the main screen much later.
    const glm::vec3 origin(0.0f, 0.05f, 0.6f);
    const glm::vec3 direction = glm::vec3(0.0f, -0.03f, 0.25f) - origin;
    MenuViewIntersection hit = m_display->GetIntersection(origin, direction, 1);
    EXPECT_EQ(hit.view, 3);
    EXPECT_NEAR(hit.distance, 1.0f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.y, 0.0f, 1e-4f);
    EXPECT_FALSE(m_display->IsCursorHidden(3, 1));
    // The main screen was hit too, but the second hand's cursors leave the big screens.
    for (int view = 0; view < 3; ++view)
        EXPECT_TRUE(m_display->IsCursorHidden(view, 1)) << view;
    // The first hand's cursor on the main screen stays where its ray hit.
    hit = m_display->GetIntersection(origin, direction, 0);
    EXPECT_EQ(hit.view, 3);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));

    // The controller overload: the wrist menu alone; along the controller's -z.
    first->SetTransform(glm::mat4(1.0f));
    second->SetPosition(origin);
    // Rotation taking -z to the direction.
    const glm::vec3 back = -glm::normalize(direction);
    const glm::vec3 x(1.0f, 0.0f, 0.0f);
    const glm::vec3 y = glm::cross(back, x);
    second->SetTransform(glm::mat4(glm::vec4(x, 0), glm::vec4(y, 0), glm::vec4(back, 0), glm::vec4(0, 0, 0, 1)));
    hit = m_display->GetIntersection(second, false);
    EXPECT_EQ(hit.view, 3);
    EXPECT_EQ(hit.id, 1);
    EXPECT_NEAR(hit.distance, glm::length(direction), 1e-4f);
    // Pointing away: the cursor on the wrist menu is hidden.
    second->SetTransform(glm::mat4(1.0f));
    second->SetPosition(glm::vec3(0.0f, 0.05f, 0.25f));
    hit = m_display->GetIntersection(second, false);
    EXPECT_LT(hit.distance, 0.0f);
    EXPECT_TRUE(m_display->IsCursorHidden(3, 1));
}

TEST_F(VirtualDisplayRays, UnknownControllerGivesIdMinusOneAndTouchesNoCursor)
{
    auto first = std::make_shared<SB::VR::VRController>("left", 0);
    auto second = std::make_shared<SB::VR::VRController>("right", 1, true);
    auto stranger = std::make_shared<SB::VR::VRController>("other", 2);
    m_display->SetControllers(first, second);
    m_display->GetIntersection(glm::vec3(0.0f), Towards(0.0f), 0);
    ASSERT_FALSE(m_display->IsCursorHidden(0, 0));
    const MenuViewIntersection hit = m_display->GetIntersection(stranger, true);
    EXPECT_EQ(hit.id, -1);
    EXPECT_LT(hit.distance, 0.0f);
    EXPECT_FALSE(m_display->IsCursorHidden(0, 0));
    EXPECT_TRUE(m_display->IsCursorHidden(0, 1));
    EXPECT_EQ(m_display->GetIntersection(nullptr, false).id, -1);
}

// Records the pointer events of one channel mask with a tag, in one log shared by all.
class PointerLog : public SB::EventReceiver<OnPointerMoveEvent>, public SB::EventReceiver<OnPointerButtonEvent>
{
public:
    PointerLog(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}
    void EventReceiver_OnEvent(const OnPointerMoveEvent& e) override
    {
        char text[96];
        std::snprintf(text, sizeof text, "%s move %d (%.4f, %.4f)", m_tag.c_str(), e.index, e.x, e.y);
        m_log->push_back(text);
    }
    void EventReceiver_OnEvent(const OnPointerButtonEvent& e) override
    {
        m_log->push_back(m_tag + (e.pressed ? " down " : " up ") + std::to_string(e.index));
    }

private:
    std::string m_tag;
    std::vector<std::string>* m_log;
};

class VirtualDisplayPointer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        m_display = m_core->GetVirtualDisplay();
        ASSERT_NE(m_display, nullptr);
        SB::EventManager* events = m_core->GetEventManager();
        // One receiver per view's channel: 1, 2, 28 (any of its bits), 32.
        const std::pair<const char*, uint8_t> channels[] = {{"v0", 1}, {"v1", 2}, {"v2", 4}, {"v3", 32}};
        for (const auto& [tag, mask] : channels)
        {
            m_receivers.push_back(std::make_unique<PointerLog>(tag, &m_log));
            events->AddReceiver<OnPointerMoveEvent>(m_receivers.back().get(), mask);
            events->AddReceiver<OnPointerButtonEvent>(m_receivers.back().get(), mask);
        }
    }
    void TearDown() override
    {
        m_receivers.clear();
        m_core.reset();
    }
    static MenuViewIntersection Hit(int view, int id, float distance, glm::vec2 position = glm::vec2(0.0f))
    {
        MenuViewIntersection hit;
        hit.distance = distance;
        hit.normalizedPosition = position;
        hit.view = view;
        hit.id = id;
        return hit;
    }
    std::unique_ptr<Core> m_core;
    VirtualDisplay* m_display = nullptr;
    std::vector<std::unique_ptr<PointerLog>> m_receivers;
    std::vector<std::string> m_log;
};

TEST_F(VirtualDisplayPointer, PressesAreReleasedWithTheirOwnViewsMaskWhenThePointerLeaves)
{
    EXPECT_EQ(VirtualDisplay::GetMask(0), 1);
    EXPECT_EQ(VirtualDisplay::GetMask(1), 2);
    EXPECT_EQ(VirtualDisplay::GetMask(2), 28);
    EXPECT_EQ(VirtualDisplay::GetMask(3), 32);
    EXPECT_EQ(VirtualDisplay::GetMask(4), 0);
    EXPECT_EQ(VirtualDisplay::GetMask(-1), 0);

    // x is scaled by the view's aspect: 1.4687499 on the main screen.
    m_display->CursorMove(Hit(0, 0, 1.2f, glm::vec2(0.5f, 0.25f)));
    EXPECT_EQ(m_display->GetPrevIntersection(0), 0);
    m_display->CursorDown(Hit(0, 0, 1.2f));
    EXPECT_TRUE(m_display->IsCursorPressed(0, 0));
    // Over to the strip (aspect 1.07 x 1.175 x 0.5 / 0.135 = 4.6564815): view 0 lets go first.
    m_display->CursorMove(Hit(1, 0, 1.0f, glm::vec2(-0.5f, 0.5f)));
    EXPECT_FALSE(m_display->IsCursorPressed(0, 0));
    EXPECT_EQ(m_display->GetPrevIntersection(0), 1);
    m_display->CursorDown(Hit(1, 0, 1.0f));
    // Exactly 0: nothing sent, nothing released.
    m_display->CursorMove(Hit(1, 0, 0.0f));
    EXPECT_TRUE(m_display->IsCursorPressed(1, 0));
    // A miss releases the hand's buttons and moves nothing.
    m_display->CursorMove(Hit(2, 0, -1.0f));
    EXPECT_FALSE(m_display->IsCursorPressed(1, 0));
    // The other hand on the dedicated screen and the wrist menu; its release at the end.
    m_display->CursorDown(Hit(2, 1, 1.0f));
    m_display->CursorUp(Hit(2, 1, 1.0f));
    m_display->CursorDown(Hit(3, 1, 1.0f));
    m_display->ReleaseCursor(1);
    EXPECT_EQ(m_display->GetPrevIntersection(1), -1);
    const std::vector<std::string> expected = {
        "v0 move 0 (0.7344, 0.2500)", "v0 down 0", "v0 up 0", "v1 move 0 (-2.3282, 0.5000)", "v1 down 0",
        "v1 up 0",                    "v2 down 1", "v2 up 1", "v3 down 1",                    "v3 up 1",
    };
    EXPECT_EQ(m_log, expected);
}

TEST_F(VirtualDisplayPointer, EventsOfUnknownHandsOrViewsAreDropped)
{
    m_display->CursorDown(Hit(0, -1, 1.0f));
    m_display->CursorMove(Hit(0, -1, 1.0f));
    m_display->CursorUp(Hit(0, 2, 1.0f));
    m_display->CursorMove(Hit(9, 0, 1.0f));
    m_display->CursorDown(Hit(-3, 0, 1.0f));
    m_display->ReleaseCursor(-1);
    m_display->HideCursor(5);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_display->GetPrevIntersection(0), -1);
    EXPECT_EQ(m_display->GetPrevIntersection(-1), -1);
}

TEST(VirtualDisplay, FadeRisesFromZeroToOneOverHalfASecond)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay();
    uint64_t now = 1000000;
    display->SetClock([&now] { return now; });
    EXPECT_FLOAT_EQ(display->GetFade(), 1.0f); // opaque until the first fade
    display->TrigerFadeOut();
    EXPECT_FLOAT_EQ(display->GetFade(), 0.0f);
    now += 250;
    EXPECT_FLOAT_EQ(display->GetFade(), 0.5f);
    now += 250;
    EXPECT_FLOAT_EQ(display->GetFade(), 1.0f);
    now += 1;
    EXPECT_FLOAT_EQ(display->GetFade(), 1.0f);
    display->TrigerFadeOut();
    now += 100;
    EXPECT_FLOAT_EQ(display->GetFade(), 0.2f);
}

TEST(VirtualDisplay, ModeSwitchActsOnlyOnAChange)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay(nullptr, glm::ivec2(120, 90));
    EXPECT_EQ(display->GetMode(), 1);
    EXPECT_EQ(display->GetDPI(), glm::ivec2(120, 90));
    // The desktop surface follows the window's frame buffer.
    SB::ScreenBufferSizes window;
    window.m_framebufferWidth = 800;
    window.m_framebufferHeight = 600;
    display->SetScreenSize(window);
    SB::GUIScreen surface = display->GetSurface(0);
    EXPECT_EQ(surface.width, 800);
    EXPECT_EQ(surface.height, 600);
    EXPECT_FLOAT_EQ(surface.aspect, 800.0f / 600.0f);
    EXPECT_FLOAT_EQ(surface.pointsPerPixelX, 0.6f);
    EXPECT_FLOAT_EQ(surface.pointsPerPixelY, 0.8f);
    display->SetMode(1);
    EXPECT_EQ(display->GetFrameBufferSize(0), glm::ivec2(800, 600));

    // VR: the frame buffers are made again, at 72 DPI.
    display->SetMode(0);
    EXPECT_EQ(display->GetDPI(), glm::ivec2(72, 72));
    EXPECT_EQ(display->GetFrameBufferSize(0), glm::ivec2(1503, 1024));
    surface = display->GetSurface(0);
    EXPECT_EQ(surface.width, 1503);
    EXPECT_FLOAT_EQ(surface.pointsPerPixelX, 1.0f);
    surface = display->GetSurface(3);
    EXPECT_EQ(surface.width, 175);
    EXPECT_EQ(surface.height, 50);
    EXPECT_FLOAT_EQ(surface.aspect, 3.5f);

    display->SetMode(1);
    EXPECT_EQ(display->GetDPI(), glm::ivec2(120, 90));
    // Zero sizes leave the surface as it is.
    display->SetScreenSize(SB::ScreenBufferSizes{});
    EXPECT_EQ(display->GetSurface(0).width, 1503);
}

TEST(VirtualDisplay, ViewsNeedTheirModeAndControllers)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay();
    for (int view = 3; view < 8; ++view)
        display->SetViewVisible(view, true);
    // Desktop: only the main screen.
    const bool desktop[8] = {true, false, false, false, false, false, false, false};
    for (int view = 0; view < 8; ++view)
        EXPECT_EQ(display->IsViewVisible(view), desktop[view]) << view;
    // VR without controllers: views 0 to 2, no handle menu.
    display->SetMode(0);
    const bool noControllers[8] = {true, true, true, false, false, false, false, false};
    for (int view = 0; view < 8; ++view)
        EXPECT_EQ(display->IsViewVisible(view), noControllers[view]) << view;
    EXPECT_FALSE(display->HasHandleMenu());
    EXPECT_FALSE(display->IsViewVisible(8));
    EXPECT_FALSE(display->IsViewVisible(-1));

    // Only the second controller: its panels 4 and 6.
    auto first = std::make_shared<SB::VR::VRController>("left", 0);
    auto second = std::make_shared<SB::VR::VRController>("right", 1, true);
    display->SetControllers(nullptr, second);
    const bool secondOnly[8] = {true, true, true, false, true, false, true, false};
    for (int view = 0; view < 8; ++view)
        EXPECT_EQ(display->IsViewVisible(view), secondOnly[view]) << view;
    EXPECT_TRUE(display->HasHandleMenu());
    display->SetViewVisible(4, false);
    EXPECT_FALSE(display->HasHandleMenu());
    display->SetControllers(first, second);
    EXPECT_TRUE(display->IsViewVisible(3));
    EXPECT_TRUE(display->HasHandleMenu());
    // The panels follow their controllers: view 5 sits on the first one.
    first->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    // Turned -90 degrees about x, the offset (0, 0.0375, 0.85) becomes (0, 0.85, -0.0375).
    const glm::vec3 panel(display->GetViewModelMatrix(5)[3]);
    EXPECT_NEAR(panel.x, 1.0f, 1e-6f);
    EXPECT_NEAR(panel.y, 2.85f, 1e-6f);
    EXPECT_NEAR(panel.z, 2.9625f, 1e-6f);
}

TEST(VirtualDisplay, HandleHangsBelowAndInFrontOfTheScreens)
{
    std::unique_ptr<VirtualDisplay> display = MakeDisplay();
    const glm::vec3 offset(display->GetHandleOffset()[3]);
    EXPECT_NEAR(offset.x, 0.0f, 1e-6f);
    EXPECT_NEAR(offset.y, -0.735f, 1e-6f);
    EXPECT_NEAR(offset.z, -0.705f, 1e-6f);
    auto handle = std::make_shared<InteractivePoint>();
    handle->SetRadius(0.5f);
    display->SetHandleObject(handle);
    EXPECT_FLOAT_EQ(handle->GetRadius(), 0.1f);
    EXPECT_FALSE(handle->m_enabled);
    display->SetEnabled(true);
    EXPECT_TRUE(handle->m_enabled);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, -2.0f));
    display->SetHandleObjectTransform(moved);
    EXPECT_EQ(display->GetHandleObjectTransfrom(), moved);
}
} // namespace
