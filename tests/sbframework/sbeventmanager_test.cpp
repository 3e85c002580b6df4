/*
 * Sends events through an SB::EventManager to small receivers and checks who is called, in what
 * order and with which mask. Recorders append each delivery to a log they share, so a whole send
 * can be compared with one literal list. Several tests give a recorder an action that adds,
 * removes or destroys receivers, or sends again, while a send is still running. Receivers leave
 * the manager in their destructor, so each test declares the manager before them and it is
 * destroyed last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

namespace
{
struct TestEvent
{
    int value = 0;
};

// An event type whose dispatcher accepts at most three receivers.
struct LimitedEvent
{
};
} // namespace

// A specialisation must stand in a namespace that encloses SB, which is why the unnamed namespace
// is closed above and reopened below. It must also come before the first use of the LimitedEvent
// dispatcher.
template <>
struct SB::EventListLimit<LimitedEvent>
{
    static constexpr size_t value = 3;
};

namespace
{
using Log = std::vector<std::string>;

// Records every delivery as "<name>:<value>" and runs an optional action on each.
struct Recorder : SB::EventReceiver<TestEvent>
{
    Recorder(std::string n, Log& l) : name(std::move(n)), log(l) {}
    void EventReceiver_OnEvent(const TestEvent& e) override
    {
        // The entry is written before the action runs, so a nested send started by the action is
        // logged after the delivery that caused it.
        log.push_back(name + ":" + std::to_string(e.value));
        if (onEvent)
            onEvent();
    }
    std::string name;
    // A reference, so several recorders write to one list and their relative order shows. The log
    // must outlive them.
    Log& log;
    std::function<void()> onEvent;
};

// One object receiving two event types through two bases that share the disabled flag.
struct KeyAndMouse : SB::EventReceiver<SB::BasicEvents::OnKeyEvent>, SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>
{
    explicit KeyAndMouse(Log& l) : log(l) {}
    // The parameter type decides which base's handler is overridden. The entry holds no object
    // name, so two objects give equal entries.
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& e) override { log.push_back("key" + std::to_string(e.key)); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& e) override
    {
        log.push_back("button" + std::to_string(e.button));
    }
    Log& log;
};

struct Limited : SB::EventReceiver<LimitedEvent>
{
    void EventReceiver_OnEvent(const LimitedEvent&) override {}
};

// Reads the list itself, which tells a receiver that was removed from one that was merely skipped.
size_t ListLength(SB::EventManager& m) { return m.GetDispatcher<TestEvent>()->GetReceivers().size(); }

// Receivers a, b and c registered in that order with the default mask.
class ThreeReceivers : public ::testing::Test
{
protected:
    ThreeReceivers()
    {
        for (Recorder* r : {&a, &b, &c})
            manager.AddReceiver<TestEvent>(r);
    }
    // Member order matters: the recorders are destroyed first and leave a manager that still
    // exists, and the log they refer to is built before them.
    SB::EventManager manager;
    Log log;
    Recorder a{"a", log}, b{"b", log}, c{"c", log};
};
} // namespace

TEST(EventManager, ChannelMasks)
{
    struct Case
    {
        // An int, because -1 lies outside the uint8_t range and so cannot clash with a real mask.
        int receiverMask; // -1: registered with the default mask
        uint8_t sendMask;
        bool delivered;
    };
    // Delivery needs a common bit: 2 & 3 = 2 is delivered, 2 & 1 = 0 is not. A zero on either side
    // blocks everything, and the default mask accepts both the lowest and the highest bit.
    const Case cases[] = {
        {2, 1, false}, {2, 3, true}, {2, 2, true}, {1, 2, false}, {0, 255, false},
        {-1, 1, true}, {-1, 128, true}, {128, 127, false}, {64, 64, true}, {255, 0, false},
    };
    for (const Case& c : cases)
    {
        SB::EventManager manager;
        Log log;
        Recorder r("r", log);
        if (c.receiverMask < 0)
            manager.AddReceiver<TestEvent>(&r);
        else
            manager.AddReceiver<TestEvent>(&r, static_cast<uint8_t>(c.receiverMask));
        manager.SendEvent(TestEvent{1}, c.sendMask);
        EXPECT_EQ(log.size(), c.delivered ? 1u : 0u) << "receiver " << c.receiverMask << " send " << int(c.sendMask);
    }
}

TEST(EventManager, DeliversInRegistrationOrderOncePerReceiver)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    // Registered as b, a, c, so the expected order matches neither the names nor the order of
    // declaration.
    manager.AddReceiver<TestEvent>(&b);
    manager.AddReceiver<TestEvent>(&a);
    manager.AddReceiver<TestEvent>(&c);
    manager.SendEvent(TestEvent{7}, 1);
    EXPECT_EQ(log, (Log{"b:7", "a:7", "c:7"}));
    EXPECT_EQ(a.GetEventManager(), &manager);
}

TEST(EventManager, DuplicateRegistrationKeepsPlaceAndTakesNewMask)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), b("b", log);
    manager.AddReceiver<TestEvent>(&a, 1);
    manager.AddReceiver<TestEvent>(&b, 3);
    // The new mask replaces the old one. Were they merged to 1 | 2 = 3, a would also appear in the
    // send on channel 1 below.
    manager.AddReceiver<TestEvent>(&a, 2);
    EXPECT_EQ(ListLength(manager), 2u);

    manager.SendEvent(TestEvent{1}, 1);
    EXPECT_EQ(log, (Log{"b:1"}));
    log.clear();
    manager.SendEvent(TestEvent{2}, 2);
    EXPECT_EQ(log, (Log{"a:2", "b:2"})); // a is still first
}

TEST(EventManager, DisabledObjectSkipsAllItsReceiversAndKeepsItsPlace)
{
    SB::EventManager manager;
    Log log;
    KeyAndMouse first(log), second(log);
    manager.AddReceiver<SB::BasicEvents::OnKeyEvent>(&first);
    manager.AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(&first);
    manager.AddReceiver<SB::BasicEvents::OnKeyEvent>(&second);

    first.SetEventsDisabled(true);
    manager.SendEvent(SB::BasicEvents::OnKeyEvent{3, 87, 1}, 255);
    manager.SendEvent(SB::BasicEvents::OnMouseButtonEvent{0, 1}, 255);
    EXPECT_EQ(log, (Log{"key3"})); // only the second object's key receiver

    log.clear();
    first.SetEventsDisabled(false);
    manager.SendEvent(SB::BasicEvents::OnKeyEvent{4, 65, 1}, 255);
    manager.SendEvent(SB::BasicEvents::OnMouseButtonEvent{1, 2}, 255);
    EXPECT_EQ(log, (Log{"key4", "key4", "button1"}));
    // The two "key4" entries look alike, so the list's front shows that the first object kept its
    // place. The cast picks the key base, whose pointer is the one registered.
    EXPECT_EQ(manager.GetDispatcher<SB::BasicEvents::OnKeyEvent>()->GetReceivers().front(),
              static_cast<SB::EventReceiver<SB::BasicEvents::OnKeyEvent>*>(&first));
}

TEST_F(ThreeReceivers, ReceiverRemovedDuringSendIsNotCalled)
{
    // Runs in the middle of the send, before b's turn, so a send working from an unchecked copy of
    // the list would still call b.
    a.onEvent = [&] { manager.RemoveReceiver<TestEvent>(&b); };
    manager.SendEvent(TestEvent{1}, 1);
    EXPECT_EQ(log, (Log{"a:1", "c:1"}));
    EXPECT_EQ(b.GetEventManager(), &manager); // removal keeps the manager reference
    EXPECT_EQ(ListLength(manager), 2u);
}

TEST_F(ThreeReceivers, ReceiverAddedDuringSendIsCalledFromTheNextSend)
{
    Recorder late("late", log);
    a.onEvent = [&] { manager.AddReceiver<TestEvent>(&late); };
    manager.SendEvent(TestEvent{1}, 1);
    EXPECT_EQ(log, (Log{"a:1", "b:1", "c:1"}));
    log.clear();
    // Without this the second send would register the late receiver again.
    a.onEvent = nullptr;
    manager.SendEvent(TestEvent{2}, 1);
    EXPECT_EQ(log, (Log{"a:2", "b:2", "c:2", "late:2"}));
}

TEST(EventManager, ReceiverDestroyedDuringSendIsSkipped)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), c("c", log);
    // Held by pointer so that it can be destroyed at a chosen moment, inside the handler of a
    // receiver listed before it.
    auto doomed = std::make_unique<Recorder>("doomed", log);
    manager.AddReceiver<TestEvent>(&a);
    manager.AddReceiver<TestEvent>(doomed.get());
    manager.AddReceiver<TestEvent>(&c);
    a.onEvent = [&] { doomed.reset(); };
    manager.SendEvent(TestEvent{1}, 1);
    EXPECT_EQ(log, (Log{"a:1", "c:1"}));
    EXPECT_EQ(ListLength(manager), 2u);
}

TEST_F(ThreeReceivers, NestedSendOfTheSameTypeLeavesTheOuterSendIntact)
{
    bool nested = false;
    a.onEvent = [&] {
        // The nested send reaches a as well; without this flag a would send again without end.
        if (nested)
            return;
        nested = true;
        manager.RemoveReceiver<TestEvent>(&c);
        manager.SendEvent(TestEvent{2}, 1);
    };
    manager.SendEvent(TestEvent{1}, 1);
    // Trace: a logs 1, removes c and sends 2, which reaches a and b; then the outer send resumes
    // at b with 1. c is gone before either send gets to it.
    EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2", "b:1"}));
}

TEST(EventManager, HandlersSeeFlagsSetByEarlierReceivers)
{
    struct Taker : SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>
    {
        bool sawHandled = false;
        bool take = false;
        void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerButtonEvent& e) override
        {
            // Recorded before the flag is set, so child reports what it was handed and not its own
            // mark.
            sawHandled = e.handled;
            if (take && e.pressed && !e.handled)
                e.handled = true;
        }
    };
    SB::EventManager manager;
    Taker child, parent;
    child.take = true;
    manager.AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(&child);
    manager.AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(&parent);
    // A named event, not a temporary, so the flag can be read after the send. It arrives set at
    // parent and here only if all receivers share this one object.
    SB::BasicEvents::OnPointerButtonEvent press{true, false, 0};
    manager.SendEvent(press, 1);
    EXPECT_FALSE(child.sawHandled);
    EXPECT_TRUE(parent.sawHandled);
    EXPECT_TRUE(press.handled);
}

TEST(EventManager, DestructionRemovesTheReceiver)
{
    SB::EventManager manager;
    Log log;
    Recorder keep("keep", log);
    manager.AddReceiver<TestEvent>(&keep);
    {
        Recorder temporary("temporary", log);
        manager.AddReceiver<TestEvent>(&temporary);
        EXPECT_EQ(ListLength(manager), 2u);
    }
    EXPECT_EQ(ListLength(manager), 1u);
    {
        Recorder removed("removed", log);
        manager.AddReceiver<TestEvent>(&removed);
        manager.RemoveReceiver<TestEvent>(&removed);
    } // its destructor removes it again and finds nothing
    {
        Recorder never("never", log); // never registered: no manager reference
        EXPECT_EQ(never.GetEventManager(), nullptr);
    }
    manager.SendEvent(TestEvent{5}, 1);
    EXPECT_EQ(log, (Log{"keep:5"}));
}

TEST(EventManager, SendingWithoutReceiversCreatesTheEmptyDispatcher)
{
    SB::EventManager manager;
    // Nothing has used this event type on the manager yet, so the send itself must cope with
    // having no receivers.
    manager.SendEvent(SB::BasicEvents::OnCharEvent{0x41}, 255);
    EXPECT_TRUE(manager.GetDispatcher<SB::BasicEvents::OnCharEvent>()->GetReceivers().empty());
}

TEST(EventManager, ListLengthIsGuarded)
{
    SB::EventManager manager;
    Limited r[4];
    for (int i = 0; i < 3; ++i)
        manager.AddReceiver<LimitedEvent>(&r[i]);
    // The list is full at this point, so a duplicate has to be recognised before the length is
    // checked.
    manager.AddReceiver<LimitedEvent>(&r[0], 4); // already listed: no growth, no error
    try
    {
        manager.AddReceiver<LimitedEvent>(&r[3]);
        FAIL() << "expected a length error";
    }
    catch (const std::length_error& e)
    {
        EXPECT_STREQ(e.what(), "list<T> too long");
    }
    // The refused receiver must leave the list as it was, with its three entries.
    EXPECT_EQ(manager.GetDispatcher<LimitedEvent>()->GetReceivers().size(), 3u);
}

TEST(EventManager, TypeIdsAreDistinctAndStable)
{
    // The ids are compared with each other and never with fixed numbers; a repeated request must
    // return the same one.
    const int key = SB::EventTypeID<SB::BasicEvents::OnKeyEvent>();
    const int scroll = SB::EventTypeID<SB::BasicEvents::OnScrollEvent>();
    EXPECT_NE(key, scroll);
    EXPECT_EQ(key, SB::EventTypeID<SB::BasicEvents::OnKeyEvent>());
    EXPECT_GE(key, 0);
}
