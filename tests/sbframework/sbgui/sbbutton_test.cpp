// Buttons, draggables and window handles driven through the event dispatcher with pointer
// event sequences; what they send is recorded by a listener on the same dispatcher.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbbutton.h"
#include "sbframework/sbgui/sbdraggable.h"

namespace
{
using namespace SB::BasicEvents;

// Records what the elements send, one line per event.
class Listener : public SB::EventReceiver<GUIHover>,
                 public SB::EventReceiver<GUIPress>,
                 public SB::EventReceiver<GUIAction>
{
public:
    // One mask serves all three event types. An event arrives only if the mask it is sent on
    // shares a bit with this one, so the default of 255 hears each of the eight channels.
    void Listen(SB::EventManager& events, uint8_t mask = 255)
    {
        events.AddReceiver<GUIHover>(this, mask);
        events.AddReceiver<GUIPress>(this, mask);
        events.AddReceiver<GUIAction>(this, mask);
    }
    void EventReceiver_OnEvent(const GUIHover& e) override
    {
        log.push_back((e.entered ? "enter " : "leave ") + e.argument + " p" + std::to_string(e.index));
    }
    void EventReceiver_OnEvent(const GUIPress& e) override
    {
        log.push_back("press " + e.name + " " + e.argument + " p" + std::to_string(e.index));
    }
    void EventReceiver_OnEvent(const GUIAction& e) override
    {
        // %g prints six significant digits without trailing zeros, so 0.1f becomes "0.1" and 0
        // becomes "0"; the expected strings depend on that. Two such numbers with the punctuation
        // stay well below 64 characters.
        char values[64];
        std::snprintf(values, sizeof values, "(%g, %g)", e.value, e.value2);
        // An empty argument leaves two spaces in a row, as in "action drag  (0, 0) on p0". The
        // words on and off stand for inProgress, not for a button state.
        log.push_back("action " + e.name + " " + e.argument + " " + values + (e.inProgress ? " on" : " off") +
                      (e.checked ? " checked" : "") + " p" + std::to_string(e.index));
        // The callback runs last, after the line is stored, because it may destroy the element
        // that sent the event; e is not read again afterwards.
        if (onAction)
            onAction();
    }

    std::vector<std::string> log;
    std::function<void()> onAction;
};

using Log = std::vector<std::string>;

// The steps of a pointer sequence.
struct Step
{
    enum Kind
    {
        MOVE,
        PRESS,
        RELEASE,
        DISABLE,
        ENABLE
    } kind;
    // Only MOVE steps use the position. A press or release carries none, so an element has to
    // judge it by where that pointer last moved.
    float x = 0.0f, y = 0.0f;
    int pointer = 0;
};
Step Move(float x, float y, int pointer = 0) { return {Step::MOVE, x, y, pointer}; }
Step Press(int pointer = 0) { return {Step::PRESS, 0, 0, pointer}; }
Step Release(int pointer = 0) { return {Step::RELEASE, 0, 0, pointer}; }
Step Disable() { return {Step::DISABLE}; }
Step Enable() { return {Step::ENABLE}; }

// Plays the steps in order. Pointer steps go through the manager on all eight channels and reach
// whatever is attached there; element itself is touched only by DISABLE and ENABLE, so a sequence
// without those may outlive it.
void Drive(SB::EventManager& events, SB::GUIElement& element, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
        switch (s.kind)
        {
        case Step::MOVE:
        {
            OnPointerMoveEvent e;
            e.x = s.x;
            e.y = s.y;
            e.index = s.pointer;
            events.SendEvent(e, 255);
            break;
        }
        case Step::PRESS:
        case Step::RELEASE:
        {
            OnPointerButtonEvent e;
            // Press and release are the same event type and differ only in this flag.
            e.pressed = s.kind == Step::PRESS;
            e.index = s.pointer;
            events.SendEvent(e, 255);
            break;
        }
        case Step::DISABLE: element.SetEnabled(false); break;
        case Step::ENABLE: element.SetEnabled(true); break;
        }
}

// An element of half size 0.25 at the origin, clipped to the plane -1..1.
template <typename T>
std::unique_ptr<T> Make(const std::string& action, const std::string& argument)
{
    auto e = std::make_unique<T>();
    // Name and action get the same text, so the name in a log line identifies the element
    // whichever of the two an event carries.
    e->SetName(action);
    e->SetAction(action);
    e->SetArgument(argument);
    // The element covers -0.25 to 0.25 on both axes, which is why the sequences use 0.1 or 0.2 for
    // a hit and 0.5 or more for a miss.
    e->SetHalfSize(glm::vec2(0.25f));
    e->SetCentre(glm::vec2(0.0f));
    // The first value is the left edge of the clip rectangle; tests that cut an element off
    // replace it with a larger one.
    e->SetClipRect(-1.0f, 1.0f, 1.0f, -1.0f);
    return e;
}
} // namespace

TEST(Button, PointerSequencesGiveHoverPressAndClick)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        Log expected;
    };
    // The cases pin down that hover is kept per pointer while the press belongs to the button.
    // Pointer 1 presses and pointer 0, also over the button, releases: the click is sent for p0.
    // If pointer 1 releases without ever having been over it, the press is dropped and the later
    // release of pointer 0 gives nothing. In the disabled case the move sends a leave, and
    // enabling does not bring the hover back, so the last press and release have no effect until
    // another move.
    const Case cases[] = {
        {"click", {Move(0.1f, 0.1f), Press(), Release()}, {"enter arg p0", "press ok arg p0", "action ok arg (0, 0) on p0"}},
        {"moving within sends no more hovers", {Move(0.1f, 0), Move(0.2f, 0), Move(-0.2f, 0)}, {"enter arg p0"}},
        {"press, move off, release: no click",
         {Move(0, 0), Press(), Move(0.5f, 0), Release()},
         {"enter arg p0", "press ok arg p0", "leave arg p0"}},
        {"press outside, move over, release", {Move(0.5f, 0), Press(), Move(0, 0), Release()}, {"enter arg p0"}},
        {"pointer 1 over does not let pointer 0 click",
         {Move(0, 0, 1), Move(0.9f, 0, 0), Press(0), Release(0)},
         {"enter arg p1"}},
        {"a release by the other pointer completes the press",
         {Move(0, 0, 1), Move(0.1f, 0, 0), Press(1), Release(0)},
         {"enter arg p1", "enter arg p0", "press ok arg p1", "action ok arg (0, 0) on p0"}},
        {"a button event of a pointer off the button clears the press",
         {Move(0, 0, 0), Press(0), Release(1), Release(0)},
         {"enter arg p0", "press ok arg p0"}},
        {"disabled: no click, then a leave on the next move",
         {Move(0, 0), Press(), Disable(), Release(), Move(0.1f, 0), Enable(), Press(), Release()},
         {"enter arg p0", "press ok arg p0", "leave arg p0"}},
        {"the edge is not over the button", {Move(0.25f, 0), Move(0, -0.25f), Press(), Release()}, {}},
        {"pointers other than 0 and 1 are ignored", {Move(0, 0, 2), Press(2), Release(2), Move(0, 0, -1), Press(-1)}, {}},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own manager, listener and button, so no hover or press carries over.
        // The button is declared last and so destroyed first, while the manager it must leave
        // still exists.
        SB::EventManager events;
        Listener listener;
        listener.Listen(events);
        auto button = Make<SB::Button>("ok", "arg");
        button->AttachEvents(&events, 255);
        Drive(events, *button, c.steps);
        EXPECT_EQ(listener.log, c.expected) << c.name;
    }
}

TEST(Button, ClipRectanglesChannelsAndAttachment)
{
    SB::EventManager events;
    Listener listener;
    listener.Listen(events, 1);

    // Scrolled out of its clip rectangle: never hovered, never clicked.
    auto clipped = Make<SB::Button>("clipped", "");
    // The visible part starts at x = 0.5 but the button ends at 0.25, so nothing of it can be hit
    // even with the pointer at its centre.
    clipped->SetClipRect(0.5f, 1.0f, 1.0f, -1.0f);
    clipped->AttachEvents(&events, 1);
    Drive(events, *clipped, {Move(0, 0), Press(), Release()});
    EXPECT_TRUE(listener.log.empty());
    // Every button in this test is detached before the next part: Drive sends on 255 and would
    // reach it again, and the receiver count of 0 checked further down needs an empty dispatcher.
    clipped->DetachEvents();

    // Mask 0: the button receives no pointer events.
    auto deaf = Make<SB::Button>("deaf", "");
    deaf->AttachEvents(&events, 0);
    Drive(events, *deaf, {Move(0, 0), Press(), Release()});
    EXPECT_TRUE(listener.log.empty());
    EXPECT_FALSE(deaf->IsHovered(0));
    deaf->DetachEvents();

    // Mask 2: it hears the pointer (sent on 255) but sends on 2, which the listener (mask 1)
    // does not share.
    auto other = Make<SB::Button>("other", "");
    other->AttachEvents(&events, 2);
    Drive(events, *other, {Move(0, 0), Press(), Release()});
    EXPECT_TRUE(listener.log.empty());
    // The hover shows that the pointer events did arrive, so the empty log is due to the sending
    // channel alone.
    EXPECT_TRUE(other->IsHovered(0));
    other->DetachEvents();

    // Detached: receives nothing any more.
    auto button = Make<SB::Button>("b", "");
    button->AttachEvents(&events, 3);
    button->DetachEvents();
    Drive(events, *button, {Move(0, 0)});
    EXPECT_FALSE(button->IsHovered(0));

    // Never attached: its handlers run but send nothing.
    auto lonely = Make<SB::Button>("lonely", "");
    // The default event has to mean pointer 0 at a position inside the button, since the hover
    // check below relies on it.
    OnPointerMoveEvent move;
    lonely->EventReceiver_OnEvent(move);
    EXPECT_TRUE(lonely->IsHovered(0));
    EXPECT_TRUE(listener.log.empty());

    // Attaching to a second manager leaves the first; a destroyed button leaves its dispatcher.
    SB::EventManager second;
    auto moving = Make<SB::Button>("moving", "");
    moving->AttachEvents(&events, 1);
    moving->AttachEvents(&second, 1);
    EXPECT_EQ(events.GetDispatcher<OnPointerMoveEvent>()->GetReceivers().size(), 0u);
    EXPECT_EQ(second.GetDispatcher<OnPointerMoveEvent>()->GetReceivers().size(), 1u);
    // Destroying the button without DetachEvents must remove both of its registrations, for moves
    // and for button events, or the dispatcher would keep dangling pointers.
    moving.reset();
    EXPECT_EQ(second.GetDispatcher<OnPointerMoveEvent>()->GetReceivers().size(), 0u);
    EXPECT_EQ(second.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), 0u);
}

TEST(Button, ChildrenAttachBeforeTheirParentsAndCloneUnattached)
{
    SB::EventManager events;
    auto parent = Make<SB::Button>("parent", "");
    auto first = Make<SB::Button>("first", "");
    auto second = Make<SB::Button>("second", "");
    // The raw pointers are taken before ownership moves to the parent; they stay usable for as
    // long as the parent keeps its children.
    SB::Button* a = first.get();
    SB::Button* b = second.get();
    parent->AddChild(std::move(first));
    parent->AddChild(std::move(second));
    parent->AttachEvents(&events, 4);
    std::vector<const void*> order;
    for (const auto* r : events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers())
        order.push_back(r);
    // The casts are needed before the addresses are compared as void pointers: a button has
    // several receiver bases, and the subobject for button events need not start where the button
    // does.
    const std::vector<const void*> expected = {static_cast<const SB::EventReceiver<OnPointerButtonEvent>*>(a),
                                               static_cast<const SB::EventReceiver<OnPointerButtonEvent>*>(b),
                                               static_cast<const SB::EventReceiver<OnPointerButtonEvent>*>(parent.get())};
    EXPECT_EQ(order, expected);
    // The mask given to the parent is passed down to its children, as is the manager.
    EXPECT_EQ(a->GetChannelMask(), 4);
    EXPECT_EQ(a->GetAttachedManager(), &events);

    // SetEnabled reaches the children; a clone keeps texts and flags but is in no dispatcher.
    parent->SetEnabled(false);
    EXPECT_FALSE(b->IsEnabled());
    std::unique_ptr<SB::GUIElement> copy = parent->Clone();
    auto* copiedButton = dynamic_cast<SB::Button*>(copy->GetElement("second"));
    ASSERT_NE(copiedButton, nullptr);
    EXPECT_FALSE(copiedButton->IsEnabled());
    EXPECT_EQ(copiedButton->GetAction(), "second");
    // The clone names the manager although it is not registered there, so GetAttachedManager does
    // not tell whether an element receives events. The receiver count, still 3, does.
    EXPECT_EQ(copiedButton->GetAttachedManager(), &events);
    EXPECT_EQ(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), 3u);
    // Attaching the clone to the manager it already names must still register it and its two
    // children, which makes 3 + 3 = 6. Destroying it takes away just those three.
    copy->AttachEvents(&events, 4);
    EXPECT_EQ(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), 6u);
    copy.reset();
    EXPECT_EQ(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), 3u);
    // Detaching the parent detaches the children as well, so the count drops from 3 to 0.
    parent->DetachEvents();
    EXPECT_EQ(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), 0u);
}

TEST(Button, AListenerMayDeleteTheButtonItClicked)
{
    SB::EventManager events;
    Listener listener;
    listener.Listen(events);
    auto button = Make<SB::Button>("close", "");
    button->AttachEvents(&events, 255);
    // The button is destroyed inside its own release handler, while the dispatcher is still
    // sending. So the button may not touch its members after sending the action, and the
    // dispatcher has to cope with a receiver leaving during a send.
    listener.onAction = [&button] { button.reset(); };
    // Drive's reference dangles after the release, which is fine only because these steps never
    // enable or disable the element.
    Drive(events, *button, {Move(0, 0), Press(), Release()});
    EXPECT_EQ(button, nullptr);
    EXPECT_EQ(listener.log.back(), "action close  (0, 0) on p0");
}

TEST(Draggable, FollowsThePointerWhileHeldAndReportsTheRelease)
{
    SB::GUIScreen screen;
    screen.width = screen.height = 100;
    SB::EventManager events;
    Listener listener;
    listener.Listen(events);
    auto d = Make<SB::Draggable>("drag", "");
    d->AddLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::ABS, 0.2f);
    d->AddLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::ABS, 0.2f);
    d->AttachEvents(&events, 255);
    // The layout applies the constraints, so the width of 0.2 replaces the half size of 0.25 from
    // Make with 0.1. The distances below are chosen for that smaller size.
    d->Layout(screen, 0.0f, true);
    EXPECT_EQ(d->GetCentre(), glm::vec2(0.0f)); // a new draggable sits at the origin

    // The draggable takes the pointer's position at each move, so the next hit is measured from
    // there: 0.09 lies within 0.1 of the origin, and 0.15 lies within 0.1 of 0.09 though not of
    // the origin.
    Drive(events, *d, {Move(0.05f, 0), Press(), Move(0.09f, 0.02f), Move(0.15f, 0.04f), Release()});
    EXPECT_EQ(d->GetDragPosition(), glm::vec2(0.15f, 0.04f));
    EXPECT_FALSE(d->IsDragging());
    // A draggable reports no hover, press or movement, only the release, with both values 0 and
    // inProgress set.
    EXPECT_EQ(listener.log, (Log{"action drag  (0, 0) on p0"}));
    d->Layout(screen, 0.0f, true);
    EXPECT_EQ(d->GetCentre(), glm::vec2(0.15f, 0.04f));
    EXPECT_NEAR(d->GetHalfSize().x, 0.1f, 1e-6f);

    // Too fast: left behind; a release elsewhere leaves it held, so it follows again later.
    listener.log.clear();
    // From 0.15 to 0.5 is 0.35, more than the half size of 0.1, so the element stays. The release
    // then happens off the element and does not end the drag, though the pointer position is still
    // recorded.
    Drive(events, *d, {Press(), Move(0.5f, 0.04f), Release()});
    EXPECT_EQ(d->GetDragPosition(), glm::vec2(0.15f, 0.04f));
    EXPECT_TRUE(d->IsDragging());
    EXPECT_EQ(d->GetPointerPosition(), glm::vec2(0.5f, 0.04f));
    // 0.2 is within 0.1 of the resting place at 0.15, so the held element is picked up again
    // without a new press, and then follows to 0.25.
    Drive(events, *d, {Move(0.2f, 0.04f), Move(0.25f, 0.04f)});
    EXPECT_EQ(d->GetDragPosition(), glm::vec2(0.25f, 0.04f));
    EXPECT_TRUE(listener.log.empty());
    // The element is still held here; this release, now over it, ends the drag and sends the
    // single report.
    Drive(events, *d, {Press(), Release()});
    EXPECT_EQ(listener.log, (Log{"action drag  (0, 0) on p0"}));

    // Disabled: no hover, no drag.
    listener.log.clear();
    Drive(events, *d, {Disable(), Move(0.25f, 0.04f), Press(), Move(0.3f, 0.04f), Release()});
    EXPECT_FALSE(d->IsHovered(0));
    EXPECT_FALSE(d->IsDragging());
    EXPECT_EQ(d->GetDragPosition(), glm::vec2(0.25f, 0.04f));
    EXPECT_TRUE(listener.log.empty());
}

TEST(Draggable, APressTakenByADraggableIsHandledForTheReceiversAfterIt)
{
    // A parent draggable over its child draggable, and a button beside them sharing the spot:
    // the child's receivers come first, take the press and mark it handled.
    SB::EventManager events;
    Listener listener;
    listener.Listen(events);
    auto parent = Make<SB::Draggable>("parent", "");
    auto child = Make<SB::Draggable>("child", "");
    SB::Draggable* c = child.get();
    parent->AddChild(std::move(child));
    parent->AttachEvents(&events, 255);
    auto button = Make<SB::Button>("button", "");
    button->AttachEvents(&events, 255);

    Drive(events, *parent, {Move(0.1f, 0.1f)});
    // The press is sent by hand instead of through Drive because the handled flag is read from the
    // event after the send.
    OnPointerButtonEvent press;
    press.pressed = true;
    events.SendEvent(press, 255);
    EXPECT_TRUE(press.handled);
    EXPECT_TRUE(c->IsDragging());
    // Both draggables lie under the pointer, but the child has already marked the press, so the
    // parent leaves it alone.
    EXPECT_FALSE(parent->IsDragging());
    // The button ignores the flag.
    EXPECT_EQ(listener.log, (Log{"enter  p0", "press button  p0"}));
}

TEST(DraggableWindow, ReportsThePointerWhileDraggedAndTheEndOfTheDrag)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        Log expected;
    };
    // While held, the window reports the pointer's position at each move with inProgress set, then
    // once more with it cleared when the drag ends. Leaving the element ends the drag at once,
    // unlike for a Draggable: after (0.2, 0.05) the move to 0.6 reports (0.2, 0.05) off, and
    // nothing is left for the release. Drags are kept per pointer, so pointer 0 moving across
    // while pointer 1 holds adds no line.
    const Case cases[] = {
        {"press, three moves, release",
         {Move(0, 0), Press(), Move(0.1f, 0), Move(0.1f, 0.1f), Move(0.2f, 0.1f), Release()},
         {"action title bar (0.1, 0) on p0", "action title bar (0.1, 0.1) on p0", "action title bar (0.2, 0.1) on p0",
          "action title bar (0.2, 0.1) off p0"}},
        {"press, move off: the last position inside; a later release sends nothing",
         {Move(0, 0), Press(), Move(0.2f, 0.05f), Move(0.6f, 0.05f), Release()},
         {"action title bar (0.2, 0.05) on p0", "action title bar (0.2, 0.05) off p0"}},
        {"each pointer drags on its own",
         {Move(0, 0, 1), Press(1), Move(0.1f, 0, 0), Move(0.05f, 0, 1), Release(1)},
         {"action title bar (0.05, 0) on p1", "action title bar (0.05, 0) off p1"}},
        {"outside the clip rectangle it is not hovered", {Move(-0.2f, 0), Press(), Move(-0.1f, 0), Release()}, {}},
        {"disabled elements neither hover nor drag",
         {Disable(), Move(0, 0), Press(), Move(0.1f, 0), Move(0.9f, 0), Release()},
         {}},
        {"pointers other than 0 and 1 are ignored", {Move(0, 0, 3), Press(3), Move(0.1f, 0, 3), Release(3)}, {}},
    };
    for (const Case& c : cases)
    {
        SB::EventManager events;
        Listener listener;
        listener.Listen(events);
        auto window = Make<SB::DraggableWindow>("title", "bar");
        // The element reaches left to -0.25 but is visible only from -0.15, so a pointer at -0.2
        // is within its bounds and still misses it.
        window->SetClipRect(-0.15f, 1.0f, 1.0f, -1.0f);
        window->AttachEvents(&events, 255);
        Drive(events, *window, c.steps);
        EXPECT_EQ(listener.log, c.expected) << c.name;
        EXPECT_FALSE(window->IsDragging(0)) << c.name;
    }
}

// A tool bar of 100,000 buttons attaches, sends and goes away with each button's registration
// and removal costing the same as in a bar of ten (they were linear in the bar's length: minutes
// for this count). The buttons that stay keep their order; a send reaches exactly them.
TEST(SBButton, ManyButtonsAttachAndLeaveCheaply)
{
    constexpr int kCount = 100000;
    // Declared before the buttons so that it outlives them, as each one leaves its dispatcher when
    // destroyed.
    SB::EventManager events;
    std::vector<std::unique_ptr<SB::Button>> buttons;
    buttons.reserve(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        buttons.push_back(Make<SB::Button>("tool", std::to_string(i)));
        buttons.back()->AttachEvents(&events, 1);
    }
    // Attaching again keeps a button's place.
    buttons[7]->AttachEvents(&events, 1);
    // This refers to the dispatcher's own list, not a copy, so the checks below see each removal.
    const auto& moves = events.GetDispatcher<OnPointerMoveEvent>()->GetReceivers();
    ASSERT_EQ(moves.size(), size_t(kCount));
    // The repeated attach must not add a second entry either; the size check above would then give
    // 100,001.
    EXPECT_EQ(*std::next(moves.begin(), 7), static_cast<SB::EventReceiver<OnPointerMoveEvent>*>(buttons[7].get()));
    // Every other button goes, from the front, as a tool bar is emptied.
    for (int i = 0; i < kCount; i += 2)
        buttons[size_t(i)].reset();
    ASSERT_EQ(moves.size(), size_t(kCount / 2));
    ASSERT_EQ(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().size(), size_t(kCount / 2));
    // The even indices are gone, so the survivors should come as 1, 3, 5 and so on. ASSERT stops
    // at the first wrong one instead of reporting up to 50,000.
    int expected = 1;
    for (const SB::EventReceiver<OnPointerMoveEvent>* r : moves)
    {
        ASSERT_EQ(r, static_cast<SB::EventReceiver<OnPointerMoveEvent>*>(buttons[size_t(expected)].get()));
        expected += 2;
    }
    buttons[1]->DetachEvents();
    EXPECT_EQ(moves.size(), size_t(kCount / 2 - 1));
    // The vector now holds null pointers, attached buttons and the detached one at index 1;
    // clearing it must empty both dispatchers.
    buttons.clear();
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(events.GetDispatcher<OnPointerButtonEvent>()->GetReceivers().empty());
}
