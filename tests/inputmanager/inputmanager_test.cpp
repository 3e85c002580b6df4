// The input manager through a real event manager, registered as the core registers it: action
// masks, registration order, wheel steps, and ownership of the callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "inputmanager/inputmanager.h"
#include "sbframework/sbeventmanager.h"

namespace
{
using namespace SB::BasicEvents;

// Records which of its named callbacks fired, in order.
struct Recorder
{
    std::vector<std::string> calls;
};

// A target whose member function records its name.
struct Target
{
    Recorder* recorder;
    std::string name;
    void Fire() { recorder->calls.push_back(name); }
};

// Counts its own destruction.
class CountingCallback : public IInputCallback
{
public:
    CountingCallback(int32_t mask, int* destroyed) : IInputCallback(mask), m_destroyed(destroyed) {}
    ~CountingCallback() override { ++*m_destroyed; }
    void Invoke() override {}

private:
    int* m_destroyed;
};

class InputManagerTest : public ::testing::Test
{
protected:
    InputManagerTest()
    {
        events.AddReceiver<OnMouseButtonEvent>(&input, 255);
        events.AddReceiver<OnKeyEvent>(&input, 255);
        events.AddReceiver<OnScrollEvent>(&input, 255);
    }

    // Registers a target calling Fire under code with mask; targets live in the fixture.
    void Bind(int32_t code, int32_t mask, const std::string& name)
    {
        targets.push_back(std::make_unique<Target>(Target{&recorder, name}));
        input.AddCallback(code, new InputCallback<Target>(mask, targets.back().get(), &Target::Fire));
    }
    void Key(int32_t code, int32_t action)
    {
        OnKeyEvent event;
        event.key = code;
        event.action = action;
        events.SendEvent(event, 255);
    }
    void Button(int32_t button, int32_t action)
    {
        OnMouseButtonEvent event;
        event.button = button;
        event.action = action;
        events.SendEvent(event, 255);
    }
    void Wheel(float delta)
    {
        OnScrollEvent event;
        event.delta = delta;
        event.fromWheel = true;
        events.SendEvent(event, 255);
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> calls;
        calls.swap(recorder.calls);
        return calls;
    }

    Recorder recorder;
    std::vector<std::unique_ptr<Target>> targets;
    SB::EventManager events;
    InputManager input;
};

using Calls = std::vector<std::string>;

TEST_F(InputManagerTest, KeyActionsMatchTheMaskBits)
{
    Bind(3, InputManager::Press, "press");
    Bind(3, InputManager::Release, "release");
    Bind(3, InputManager::Repeat, "repeat");
    Bind(3, InputManager::Press | InputManager::Release, "press or release");
    Bind(3, InputManager::ScrollUp, "scroll up under a key");
    Bind(4, InputManager::Press, "other key");

    // A key held down: press once, repeat on each repeat, release once.
    Key(3, 1);
    EXPECT_EQ(Take(), (Calls{"press", "press or release"}));
    Key(3, 4);
    Key(3, 4);
    EXPECT_EQ(Take(), (Calls{"repeat", "repeat"}));
    Key(3, 2);
    EXPECT_EQ(Take(), (Calls{"release", "press or release"}));
    // Mask 8 is a whole value: the key actions above never matched it; only a dispatch of the
    // value 8 itself does.
    Key(3, 8);
    EXPECT_EQ(Take(), (Calls{"scroll up under a key"}));
    // A code nobody registered for, and an action with no bits in common.
    Key(5, 1);
    Key(3, 0);
    Key(3, -1 & ~7);
    EXPECT_EQ(Take(), Calls{});
}

TEST_F(InputManagerTest, MouseButtonsShareTheCodeTable)
{
    Bind(0, InputManager::Press, "left press");
    Bind(1, InputManager::Press | InputManager::Release, "right");
    Button(0, 1);
    Button(0, 2);
    Button(1, 1);
    Button(1, 2);
    Button(-1, 1);
    EXPECT_EQ(Take(), (Calls{"left press", "right", "right"}));
}

TEST_F(InputManagerTest, CallbacksOfOneCodeAndMaskFireInRegistrationOrder)
{
    Bind(31, InputManager::Press, "first");
    Bind(31, InputManager::Press, "second");
    Bind(31, InputManager::Press, "third");
    Key(31, 1);
    EXPECT_EQ(Take(), (Calls{"first", "second", "third"}));
}

TEST_F(InputManagerTest, WheelOffsetsAddUpToWholeSteps)
{
    Bind(InputManager::kScrollCode, InputManager::ScrollUp, "up");
    Bind(InputManager::kScrollCode, InputManager::ScrollDown, "down");
    Bind(InputManager::kScrollCode, InputManager::ScrollUp | InputManager::ScrollDown, "both bits (never)");
    Bind(InputManager::kScrollCode, InputManager::Press, "press under the wheel code (never)");

    struct Case
    {
        std::string name;
        std::vector<float> offsets;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"two halves make one step", {0.5f, 0.5f}, {"up"}},
        {"half up, half down", {0.5f, -0.5f}, {}},
        {"several notches at once", {3.0f}, {"up"}},
        {"the rest of a big offset is dropped", {3.0f, 0.5f}, {"up"}},
        {"down", {-1.0f}, {"down"}},
        {"fractional touch-pad offsets", {-0.25f, -0.25f, -0.25f, -0.25f, 0.3f}, {"down"}},
        {"not a number is ignored", {std::nanf(""), 1.0f}, {"up"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Start from an empty sum: a full step of each sign brings it back to 0.
        Wheel(1.0f);
        Wheel(-1.0f);
        Take();
        for (float offset : c.offsets)
            Wheel(offset);
        EXPECT_EQ(Take(), c.expected);
    }
}

TEST_F(InputManagerTest, ACallbackRegisteringAnotherDoesNotChangeTheDispatchInProgress)
{
    struct Registrar
    {
        InputManager* input;
        Recorder* recorder;
        Target* late;
        void Fire()
        {
            recorder->calls.push_back("registrar");
            input->AddCallback(7, new InputCallback<Target>(InputManager::Press, late, &Target::Fire));
            // Dispatching from inside a callback works on a list of its own.
            input->Dispatch(8, 1);
        }
    };
    Target late{&recorder, "late"};
    Registrar registrar{&input, &recorder, &late};
    input.AddCallback(7, new InputCallback<Registrar>(InputManager::Press, &registrar, &Registrar::Fire));
    Bind(7, InputManager::Press, "after registrar");
    Bind(8, InputManager::Press, "nested");
    Key(7, 1);
    EXPECT_EQ(Take(), (Calls{"registrar", "nested", "after registrar"}));
    Key(7, 2);
    EXPECT_EQ(Take(), Calls{});
    // The next press sees the callback added during the first one (and adds another).
    Key(7, 1);
    EXPECT_EQ(Take(), (Calls{"registrar", "nested", "after registrar", "late"}));
}

// A removed callback is deleted at once and never fires again; the others of its code keep
// their order. A callback that removes one the same dispatch collected (its own owner going, say)
// keeps that one from being called, and may remove itself.
TEST_F(InputManagerTest, RemovedCallbacksAreDeletedAndNeverFireAgain)
{
    int destroyed = 0;
    auto* counted = new CountingCallback(InputManager::Press, &destroyed);
    Bind(9, InputManager::Press, "first");
    input.AddCallback(9, counted);
    Bind(9, InputManager::Press, "last");
    EXPECT_TRUE(input.RemoveCallback(counted));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(input.RemoveCallback(counted)) << "not registered any more";
    EXPECT_FALSE(input.RemoveCallback(nullptr));
    Key(9, 1);
    EXPECT_EQ(Take(), (Calls{"first", "last"}));

    struct Remover
    {
        InputManager* input;
        Recorder* recorder;
        IInputCallback* victim = nullptr;
        IInputCallback* self = nullptr;
        void Fire()
        {
            recorder->calls.push_back("remover");
            input->RemoveCallback(victim);
            input->RemoveCallback(self);
        }
    };
    Remover remover{&input, &recorder};
    Target victim{&recorder, "victim"};
    remover.self = new InputCallback<Remover>(InputManager::Press, &remover, &Remover::Fire);
    remover.victim = new InputCallback<Target>(InputManager::Press, &victim, &Target::Fire);
    input.AddCallback(10, remover.self);
    input.AddCallback(10, remover.victim);
    Bind(10, InputManager::Press, "bystander");
    Key(10, 1);
    EXPECT_EQ(Take(), (Calls{"remover", "bystander"})) << "the victim was removed before its turn";
    Key(10, 1);
    EXPECT_EQ(Take(), (Calls{"bystander"}));
}

TEST(InputManager, OwnsItsCallbacksAndRefusesToOwnOneTwice)
{
    int destroyed = 0;
    TestUtil::LogCapture log;
    {
        InputManager input;
        auto* a = new CountingCallback(InputManager::Press, &destroyed);
        auto* b = new CountingCallback(InputManager::Release, &destroyed);
        input.AddCallback(3, a);
        input.AddCallback(3, b);
        input.AddCallback(4, a); // already owned: refused, so it is deleted once
        EXPECT_TRUE(log.Contains("already registered under input code 3")) << log.Text();
        input.AddCallback(5, nullptr);
        EXPECT_TRUE(log.Contains("no callback given for input code 5")) << log.Text();
        input.Dispatch(4, 1); // nothing registered there
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(InputManager, LeavesTheEventManagerWhenDestroyed)
{
    SB::EventManager events;
    {
        InputManager input;
        events.AddReceiver<OnKeyEvent>(&input, 255);
        events.AddReceiver<OnMouseButtonEvent>(&input, 255);
        events.AddReceiver<OnScrollEvent>(&input, 255);
    }
    EXPECT_TRUE(events.GetDispatcher<OnKeyEvent>()->GetReceivers().empty());
    EXPECT_TRUE(events.GetDispatcher<OnMouseButtonEvent>()->GetReceivers().empty());
    EXPECT_TRUE(events.GetDispatcher<OnScrollEvent>()->GetReceivers().empty());
    events.SendEvent(OnKeyEvent{}, 255);
}
} // namespace
