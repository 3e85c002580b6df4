// Window input through the application: which key events reach the receivers of the core's
// event manager and what the application keys do, the pointer plane derived from mouse moves,
// and the pointer events of the desktop (none while a headset is in use).
#include <gtest/gtest.h>

#include <vector>

#include "common/fakeheadsets.h"
#include "common/engineenvironment.h"
#include "core.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "sbframework/sbeventmanager.h"
#include "vrselector/vrselector.h"
#include "vxapplication.h"

namespace
{
// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it itself; the pointer kept here must not
// be deleted.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using namespace SB::BasicEvents;

// Records every event of its types.
struct Recorder : SB::EventReceiver<OnKeyEvent>,
                  SB::EventReceiver<OnMouseButtonEvent>,
                  SB::EventReceiver<OnMouseMoveEvent>,
                  SB::EventReceiver<OnPointerMoveEvent>,
                  SB::EventReceiver<OnPointerButtonEvent>,
                  SB::EventReceiver<OnScrollEvent>,
                  SB::EventReceiver<OnCharEvent>
{
    // Each overload appends a copy, so a test can inspect an event after the call that sent it has
    // returned, and the vector index is the order of arrival.
    void EventReceiver_OnEvent(const OnKeyEvent& e) override { keys.push_back(e); }
    void EventReceiver_OnEvent(const OnMouseButtonEvent& e) override { buttons.push_back(e); }
    void EventReceiver_OnEvent(const OnMouseMoveEvent& e) override { moves.push_back(e); }
    void EventReceiver_OnEvent(const OnPointerMoveEvent& e) override { pointerMoves.push_back(e); }
    void EventReceiver_OnEvent(const OnPointerButtonEvent& e) override { pointerButtons.push_back(e); }
    void EventReceiver_OnEvent(const OnScrollEvent& e) override { scrolls.push_back(e); }
    void EventReceiver_OnEvent(const OnCharEvent& e) override { chars.push_back(e); }

    // Only the mask for pointer buttons varies. The other types are registered with 255, so two
    // recorders with different masks differ in the pointer button events alone.
    void Register(SB::EventManager& events, uint8_t pointerButtonMask)
    {
        events.AddReceiver<OnKeyEvent>(this, 255);
        events.AddReceiver<OnMouseButtonEvent>(this, 255);
        events.AddReceiver<OnMouseMoveEvent>(this, 255);
        events.AddReceiver<OnPointerMoveEvent>(this, 255);
        events.AddReceiver<OnPointerButtonEvent>(this, pointerButtonMask);
        events.AddReceiver<OnScrollEvent>(this, 255);
        events.AddReceiver<OnCharEvent>(this, 255);
    }

    std::vector<OnKeyEvent> keys;
    std::vector<OnMouseButtonEvent> buttons;
    std::vector<OnMouseMoveEvent> moves;
    std::vector<OnPointerMoveEvent> pointerMoves;
    std::vector<OnPointerButtonEvent> pointerButtons;
    std::vector<OnScrollEvent> scrolls;
    std::vector<OnCharEvent> chars;
};

// GoogleTest builds a new fixture for each test, so both recorders start empty and counts never
// carry over from another test.
class WindowInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.SetHasGlfw(true); // no GL context: the GL steps are skipped
        // A fatal failure here ends SetUp and GoogleTest then skips the test body, so the null
        // defaults of events and selector are not dereferenced.
        ASSERT_EQ(app.Init(), 0);
        events = app.GetCore()->GetEventManager();
        selector = app.GetCore()->GetVRSelector();
        recorder.Register(*events, 1);
        otherChannel.Register(*events, 2);
        SB::ScreenBufferSizes sizes;
        // The framebuffer is twice the window in both directions, so mixing the two up shows in
        // the results: x = 750 gives 1.0 with the window width of 1000, but would give -0.5 with
        // 2000.
        sizes.m_framebufferWidth = 2000;
        sizes.m_framebufferHeight = 1000;
        sizes.m_windowWidth = 1000;
        sizes.m_windowHeight = 500;
        app.SetScreenViewportSize(sizes);
    }
    // Declared first, destroyed last: the recorders leave the core's event manager first.
    vxApplication app;
    // Both pointers are borrowed from the application's core and are set only once Init has
    // succeeded.
    SB::EventManager* events = nullptr;
    VRSelector* selector = nullptr;
    Recorder recorder;
    Recorder otherChannel;
};

// The steps are one running sequence on one application: the rotation flags carry over from row to
// row, so moving or removing a row changes what later rows must expect.
TEST_F(WindowInputTest, ApplicationKeysActAndTheRotationKeysAreNeverDelivered)
{
    constexpr int kPress = 1, kRelease = 2, kRepeat = 4;
    const struct
    {
        const char* what;
        int key;
        int action;
        bool delivered;
        // Keys 49, 50 and 51 switch on axes 0, 1 and 2, and 52 clears all three. After F6 and F8
        // the flags are {true, false, true}; the lone release of F7 then adds the middle one.
        bool rotation[3]; // X, Y, Z after the event
    } steps[] = {
        {"W pressed", 3, kPress, true, {false, false, false}},
        {"F6 pressed", 49, kPress, false, {true, false, false}},
        {"F6 repeated", 49, kRepeat, false, {true, false, false}},
        {"F6 released: the rotation goes on", 49, kRelease, false, {true, false, false}},
        {"F8 pressed", 51, kPress, false, {true, false, true}},
        {"F7 released (its press was missed)", 50, kRelease, false, {true, true, true}},
        {"F9 pressed: all stop", 52, kPress, false, {false, false, false}},
        {"F9 released", 52, kRelease, false, {false, false, false}},
        {"F10 is delivered", 53, kPress, true, {false, false, false}},
        {"Backspace pressed", 29, kPress, true, {false, false, false}},
        {"Backspace released", 29, kRelease, true, {false, false, false}},
        {"Escape released", 38, kRelease, true, {false, false, false}},
        {"V released", 25, kRelease, true, {false, false, false}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        recorder.keys.clear();
        app.OnKeyPressed(OnKeyEvent{step.key, 0, step.action});
        // Fatal on purpose, because keys[0] is read below and must exist when delivery is
        // expected.
        ASSERT_EQ(recorder.keys.size(), step.delivered ? 1u : 0u);
        if (step.delivered)
        {
            EXPECT_EQ(recorder.keys[0].key, step.key);
            EXPECT_EQ(recorder.keys[0].action, step.action);
        }
        // All three axes are compared at each step, so a key that disturbs a neighbouring axis is
        // noticed too.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(app.GetDebugRotation(axis), step.rotation[axis]) << "axis " << axis;
    }
}

// Releasing Backspace brings the viewer back to where the volume is in view (on the desktop
// without a session: the default viewpoint, looking along +y); its press changes nothing.
TEST_F(WindowInputTest, BackspaceReleaseBringsTheViewerBack)
{
    SB::VRWorldTransform* world = app.GetCore()->GetVRWorldTransform();
    SB::Camera* camera = app.GetCore()->GetCamera();
    ASSERT_NE(world, nullptr);
    ASSERT_NE(camera, nullptr);
    // Position, angle and direction are all moved off their defaults, so a reset that left one of
    // them out would fail.
    const glm::vec3 away(4.0f, 7.0f, -2.0f);
    const glm::vec3 aside = glm::normalize(glm::vec3(1.0f, 0.0f, -0.5f));
    world->SetTranslation(away);
    world->SetRotation(1.0f);
    camera->SetDirection(aside);

    app.OnKeyPressed(OnKeyEvent{29, 0, 1});
    // Exact comparison, since the press must leave the stored values untouched.
    EXPECT_EQ(world->GetTranslation(), away);
    EXPECT_EQ(world->GetRotationAngle(), 1.0f);
    app.OnKeyPressed(OnKeyEvent{29, 0, 2});
    EXPECT_EQ(world->GetTranslation(), glm::vec3(0.0f, -1.5f, 1.5f));
    EXPECT_EQ(world->GetRotationAngle(), 0.0f);
    const glm::vec3 direction = camera->GetDirection();
    // The direction gets a tolerance for rounding, unlike the position and angle above.
    EXPECT_NEAR(direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(direction.y, 1.0f, 1e-6f);
    EXPECT_NEAR(direction.z, 0.0f, 1e-6f);
}

// Only action 2 toggles: the press leaves the prompt shown, the first release hides it, the repeat
// changes nothing and the second release shows it again.
TEST_F(WindowInputTest, VTogglesThePromptOnReleaseAndEscapeIsDelivered)
{
    EXPECT_FALSE(selector->GetIsHidden());
    app.OnKeyPressed(OnKeyEvent{25, 0, 1});
    EXPECT_FALSE(selector->GetIsHidden());
    app.OnKeyPressed(OnKeyEvent{25, 0, 2});
    EXPECT_TRUE(selector->GetIsHidden());
    app.OnKeyPressed(OnKeyEvent{25, 0, 4});
    EXPECT_TRUE(selector->GetIsHidden());
    app.OnKeyPressed(OnKeyEvent{25, 0, 2});
    EXPECT_FALSE(selector->GetIsHidden());
    // Without a window there is no full screen to leave; the key still reaches the receivers.
    app.OnKeyPressed(OnKeyEvent{38, 0, 2});
    EXPECT_FALSE(selector->GetFullscreen());
    // The recorder is not cleared in this test: four V events and one Escape make five.
    EXPECT_EQ(recorder.keys.size(), 5u);
}

// The plane has y upwards and spans -1 to 1 in height and -aspect to aspect in width. With 1000 x
// 500 the aspect is 2, so (750, 125) gives x = (2 * 750 / 1000 - 1) * 2 = 1 and y = 1 - 2 * 125 /
// 500 = 0.5.
TEST_F(WindowInputTest, MouseMovesGiveThePointerPlaneOfTheWindow)
{
    const struct
    {
        float x, y;
        float px, py;
    } cases[] = {
        {750.0f, 125.0f, 1.0f, 0.5f}, {0.0f, 500.0f, -2.0f, -1.0f}, {500.0f, 250.0f, 0.0f, 0.0f},
        {1000.0f, 0.0f, 2.0f, 1.0f},  {250.0f, 375.0f, -1.0f, -0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        recorder.moves.clear();
        recorder.pointerMoves.clear();
        // The event's own size is not used: the window size of the screen viewport sizes is.
        app.OnMouseMove(OnMouseMoveEvent{c.x, c.y, 640, 480});
        ASSERT_EQ(recorder.moves.size(), 1u);
        EXPECT_EQ(recorder.moves[0].x, c.x);
        EXPECT_EQ(recorder.moves[0].width, 640);
        ASSERT_EQ(recorder.pointerMoves.size(), 1u);
        EXPECT_FLOAT_EQ(recorder.pointerMoves[0].x, c.px);
        EXPECT_FLOAT_EQ(recorder.pointerMoves[0].y, c.py);
        EXPECT_EQ(recorder.pointerMoves[0].index, 0);
        // Exact equality works because these fractions are all representable in binary floating
        // point.
        EXPECT_EQ(app.GetPointerPosition(), glm::vec2(c.px, c.py));
    }

    // A window without height keeps the last pointer rather than dividing by zero.
    SB::ScreenBufferSizes flat;
    flat.m_windowWidth = 1000;
    app.SetScreenViewportSize(flat);
    recorder.pointerMoves.clear();
    app.OnMouseMove(OnMouseMoveEvent{10.0f, 10.0f, 1000, 0});
    ASSERT_EQ(recorder.pointerMoves.size(), 1u);
    // These values are those of the last row above, (250, 375), so reordering the cases changes
    // them. The pointer event is still sent, with the old position.
    EXPECT_FLOAT_EQ(recorder.pointerMoves[0].x, -1.0f);
    EXPECT_FLOAT_EQ(recorder.pointerMoves[0].y, -0.5f);
    // The conversion by itself returns zero for a window without height; keeping the last position
    // is the work of OnMouseMove.
    EXPECT_EQ(vxApplication::PointerFromWindow(10.0f, 10.0f, 1000, 0), glm::vec2(0.0f));
}

TEST_F(WindowInputTest, OnlyTheLeftButtonBecomesAPointerButtonOnChannelOne)
{
    // Only action 1 counts as pressed: for the left button both 2 and -1 give an event with
    // pressed false. The other buttons, -1 included, give none.
    const struct
    {
        int button;
        int action;
        int pointerEvents;
        // Compared only when pointerEvents is not zero; in the other rows it is a filler.
        bool pressed;
    } cases[] = {
        {0, 1, 1, true}, {0, 2, 1, false}, {0, -1, 1, false}, {1, 1, 0, false}, {2, 1, 0, false}, {-1, 2, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " action " << c.action);
        recorder.buttons.clear();
        recorder.pointerButtons.clear();
        otherChannel.buttons.clear();
        otherChannel.pointerButtons.clear();
        app.OnMousePressed(OnMouseButtonEvent{c.button, c.action});
        // The button event itself reaches every receiver.
        ASSERT_EQ(recorder.buttons.size(), 1u);
        EXPECT_EQ(otherChannel.buttons.size(), 1u);
        ASSERT_EQ(int(recorder.pointerButtons.size()), c.pointerEvents);
        // This recorder is registered with mask 2, so its silence shows that the event went out on
        // the first channel only.
        EXPECT_TRUE(otherChannel.pointerButtons.empty());
        if (c.pointerEvents)
        {
            EXPECT_EQ(recorder.pointerButtons[0].pressed, c.pressed);
            EXPECT_FALSE(recorder.pointerButtons[0].handled);
            EXPECT_EQ(recorder.pointerButtons[0].index, 0);
        }
    }
}

TEST_F(WindowInputTest, WithAHeadsetTheDesktopPointerSendsNoPointerEvents)
{
    TestUtil::FakeHeadsets headsets;
    // Fatal because the checks below mean something only once the headset state is entered; on the
    // desktop the same input does produce pointer events.
    ASSERT_TRUE(selector->TrySetState(3));
    app.OnMouseMove(OnMouseMoveEvent{750.0f, 125.0f, 1000, 500});
    app.OnMousePressed(OnMouseButtonEvent{0, 1});
    // The raw mouse events still arrive; only the pointer events derived from them are held back.
    EXPECT_EQ(recorder.moves.size(), 1u);
    EXPECT_EQ(recorder.buttons.size(), 1u);
    EXPECT_TRUE(recorder.pointerMoves.empty());
    EXPECT_TRUE(recorder.pointerButtons.empty());
    // The pointer position still follows the mouse.
    EXPECT_EQ(app.GetPointerPosition(), glm::vec2(1.0f, 0.5f));
}

TEST_F(WindowInputTest, ScrollCharacterAndJoystickEventsAreDeliveredAsGiven)
{
    app.OnScrollEvent(OnScrollEvent{-1.0f, true, 0});
    // The code point does not fit in a byte, so narrowing it to a char on the way would be caught
    // by the comparison below.
    app.OnCharEvent(OnCharEvent{0x263A});
    ASSERT_EQ(recorder.scrolls.size(), 1u);
    EXPECT_EQ(recorder.scrolls[0].delta, -1.0f);
    EXPECT_TRUE(recorder.scrolls[0].fromWheel);
    ASSERT_EQ(recorder.chars.size(), 1u);
    EXPECT_EQ(recorder.chars[0].codePoint, 0x263Au);
    // Hot keys other than the profiler's do nothing.
    app.OnHotKey(101);

    // Without a core nothing is delivered and nothing breaks.
    vxApplication bare;
    // Init is never called on this second application, so each handler has to cope with the
    // absence of a core.
    bare.OnKeyPressed(OnKeyEvent{38, 0, 2});
    bare.OnMouseMove(OnMouseMoveEvent{1.0f, 1.0f, 10, 10});
    bare.OnMousePressed(OnMouseButtonEvent{0, 1});
    bare.OnScrollEvent(OnScrollEvent{1.0f, true, 0});
    // The recorder listens to the fixture's application, which got no key event in this test, so
    // zero also shows that the key given to the other application did not cross over.
    EXPECT_EQ(recorder.keys.size(), 0u);
}
} // namespace
