// Check boxes, radio groups, sliders, scroll windows and timelines driven through the event
// dispatcher (and, for the scroll window, a fixed frame time); what they send is recorded by a
// listener on the same dispatcher. No GL context: elements are laid out but not drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbgui/sbtimeline.h"

namespace fs = std::filesystem;

namespace
{
using namespace SB::BasicEvents;
using C = SB::LayoutConstraint;
using Log = std::vector<std::string>;

class Listener : public SB::EventReceiver<GUIAction>
{
public:
    explicit Listener(SB::EventManager& events) { events.AddReceiver<GUIAction>(this, 255); }
    void EventReceiver_OnEvent(const GUIAction& e) override
    {
        char text[160];
        std::snprintf(text, sizeof text, "%s %s (%g, %g)%s%s p%d", e.name.c_str(), e.argument.c_str(), e.value,
                      e.value2, e.inProgress ? " on" : " off", e.checked ? " checked" : "", e.index);
        log.push_back(text);
        actions.push_back(e);
    }
    Log Take()
    {
        Log taken;
        taken.swap(log);
        actions.clear();
        return taken;
    }
    Log log;
    std::vector<GUIAction> actions;
};

void Move(SB::EventManager& events, float x, float y, int pointer = 0)
{
    OnPointerMoveEvent e;
    e.x = x;
    e.y = y;
    e.index = pointer;
    events.SendEvent(e, 255);
}
void Button(SB::EventManager& events, bool pressed, int pointer = 0)
{
    OnPointerButtonEvent e;
    e.pressed = pressed;
    e.index = pointer;
    events.SendEvent(e, 255);
}
void Click(SB::EventManager& events, float x, float y, int pointer = 0)
{
    Move(events, x, y, pointer);
    Button(events, true, pointer);
    Button(events, false, pointer);
}
void Scroll(SB::EventManager& events, float delta, bool fromWheel = true, int pointer = 0)
{
    OnScrollEvent e;
    e.delta = delta;
    e.fromWheel = fromWheel;
    e.index = pointer;
    events.SendEvent(e, 255);
}

// 200 x 100 pixels, the plane x -2..2, y -1..1: 0.02 units a pixel, 1 point a pixel.
SB::GUIScreen Screen()
{
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = 2.0f;
    screen.width = 200;
    screen.height = 100;
    return screen;
}

// Appends the element to the parent; a root is first pinned to the whole plane, as the loader
// pins the roots it makes.
template <typename T>
T* Adopt(SB::GUIElement& parent, std::unique_ptr<T> element)
{
    if (parent.IsRoot() && parent.GetLayoutConstraints().empty())
        for (const int32_t kind : {C::TOP, C::LEFT, C::RIGHT, C::BOTTOM})
            parent.AddLayoutConstraint(kind, C::ABS, 0.0f);
    T* raw = element.get();
    parent.AddChild(std::move(element));
    return raw;
}

void Place(SB::GUIElement& element, float left, float top, float width, float height)
{
    element.AddLayoutConstraint(C::LEFT, C::ABS, left);
    element.AddLayoutConstraint(C::TOP, C::ABS, top);
    element.AddLayoutConstraint(C::WIDTH, C::ABS, width);
    element.AddLayoutConstraint(C::HEIGHT, C::ABS, height);
}

// A slider handle: first constraint its left offset, 0.2 wide (h = 0.1), as high as the track.
std::unique_ptr<SB::GUIElement> Handle(const std::string& name)
{
    auto handle = std::make_unique<SB::GUIElement>();
    handle->SetName(name);
    handle->AddLayoutConstraint(C::LEFT, C::ABS, 0.0f);
    handle->AddLayoutConstraint(C::TOP, C::ABS, 0.0f);
    handle->AddLayoutConstraint(C::WIDTH, C::ABS, 0.2f);
    handle->AddLayoutConstraint(C::HEIGHT, C::REL, 100.0f);
    return handle;
}

void UseShippedMenus()
{
    TestUtil::UseSourceResources();
    GUILoader::GetInstance()->SetSchemePath("Menus/");
}
} // namespace

// --- Check boxes and radio groups ---------------------------------------------------------------

TEST(CheckBox, ClicksToggleAndReportTheNewState)
{
    SB::EventManager events;
    Listener listener(events);
    SB::GUIElement root;
    auto* box = Adopt(root, std::make_unique<SB::CheckBox>());
    box->SetAction("Mute");
    box->SetArgument("mic");
    Place(*box, 1.0f, 0.5f, 0.4f, 0.4f); // x -1..-0.6, y 0.5..0.1
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);

    // A box without material (no uniforms to write) still toggles and reports.
    Click(events, -0.8f, 0.3f);
    EXPECT_TRUE(box->IsChecked());
    Click(events, -0.8f, 0.3f);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(listener.Take(), (Log{"Mute mic (0, 0) on checked p0", "Mute mic (0, 0) on p0"}));

    // Press over it, release elsewhere: nothing sent, state kept.
    Move(events, -0.8f, 0.3f);
    Button(events, true);
    Move(events, 1.5f, 0.3f);
    Button(events, false);
    EXPECT_FALSE(box->IsChecked());
    // Pointer 1 clicks too; pointer 2 is no pointer; a disabled box takes no clicks.
    Click(events, -0.8f, 0.3f, 1);
    Click(events, -0.8f, 0.3f, 2);
    box->SetEnabledShown(false);
    Click(events, -0.8f, 0.3f);
    EXPECT_EQ(listener.Take(), (Log{"Mute mic (0, 0) on checked p1"}));
    EXPECT_TRUE(box->IsChecked());
    EXPECT_FALSE(box->IsShownEnabled());

    // SetChecked sends nothing; a clone keeps the state and is not attached.
    box->SetChecked(false);
    std::unique_ptr<SB::GUIElement> copy = box->Clone();
    EXPECT_TRUE(listener.Take().empty());
    EXPECT_FALSE(dynamic_cast<SB::CheckBox&>(*copy).IsChecked());
}

class RadioGroup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseShippedMenus();
        m_radio = Adopt(m_root, std::make_unique<SB::RadioButton>("Channel", "Channels"));
        Place(*m_radio, 0.0f, 0.0f, 2.0f, 1.0f); // x -2..0, y 1..0
    }
    // The centre of option i's check box.
    glm::vec2 BoxCentre(int i) const { return m_radio->GetOptionCheckBox(i)->GetCentre(); }
    void ClickOption(int i)
    {
        const glm::vec2 c = BoxCentre(i);
        Click(m_events, c.x, c.y);
    }

    SB::EventManager m_events;
    SB::GUIElement m_root;
    SB::RadioButton* m_radio = nullptr;
};

TEST_F(RadioGroup, OptionsFillTheGridColumnByColumn)
{
    m_radio->SetItems(2, 2, 1, {"Red", "Green", "Blue", "Grey"}, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    ASSERT_EQ(m_radio->GetChildren().size(), 4u);
    const float expected[4][2] = {{0, 0}, {0, 50}, {50, 0}, {50, 50}};
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<C>& constraints = m_radio->GetChildren()[static_cast<size_t>(i)]->GetLayoutConstraints();
        ASSERT_GE(constraints.size(), 2u);
        EXPECT_EQ(constraints[constraints.size() - 2], (C{C::LEFT, C::REL, expected[i][0]})) << i;
        EXPECT_EQ(constraints.back(), (C{C::TOP, C::REL, expected[i][1]})) << i;
        SB::CheckBox* box = m_radio->GetOptionCheckBox(i);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->IsChecked(), i == 1) << i;
        EXPECT_EQ(box->GetAction(), "Channel");
        EXPECT_EQ(box->GetArgument(), std::to_string(i));
        auto* label = dynamic_cast<SB::Label*>(m_radio->GetChildren()[static_cast<size_t>(i)]->GetElement("CheckBoxLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), (std::vector<std::string>{"Red", "Green", "Blue", "Grey"}[static_cast<size_t>(i)]));
    }
    // Laid out: option 2 sits half the group's width to the right of option 0.
    m_root.Layout(Screen(), 0.0f, true);
    EXPECT_NEAR(BoxCentre(2).x - BoxCentre(0).x, 1.0f, 1e-5f);
    EXPECT_NEAR(BoxCentre(0).y - BoxCentre(1).y, 0.5f, 1e-5f);

    // The same count with new texts only moves the check mark; another count rebuilds.
    m_radio->SetItems(2, 2, 3, {"a", "b", "c", "d"}, glm::vec4(1.0f));
    EXPECT_EQ(dynamic_cast<SB::Label*>(m_radio->GetChildren()[0]->GetElement("CheckBoxLabel"))->GetText(), "Red");
    EXPECT_FALSE(m_radio->GetOptionCheckBox(1)->IsChecked());
    EXPECT_TRUE(m_radio->GetOptionCheckBox(3)->IsChecked());
    m_radio->SetItems(3, 1, 0, {"x", "y", "z"}, std::vector<glm::vec4>{glm::vec4(1.0f)});
    ASSERT_EQ(m_radio->GetChildren().size(), 3u);
    EXPECT_EQ(dynamic_cast<SB::Label*>(m_radio->GetChildren()[2]->GetElement("CheckBoxLabel"))->GetText(), "z");
    EXPECT_EQ(m_radio->GetChildren()[2]->GetLayoutConstraints().back(), (C{C::TOP, C::REL, 200.0f / 3.0f}));

    // A grid of no rows is placed as one row per option instead of dividing by zero.
    m_radio->SetItems(0, 0, 0, {"p", "q"}, glm::vec4(1.0f));
    EXPECT_EQ(m_radio->GetChildren()[1]->GetLayoutConstraints().back(), (C{C::TOP, C::REL, 0.0f}));
}

TEST_F(RadioGroup, ClicksMoveTheSelectionAndKeepExactlyOneChecked)
{
    Listener listener(m_events);
    m_radio->SetItems(2, 2, 0, {"A", "B", "C", "D"}, glm::vec4(1.0f));
    m_root.AttachEvents(&m_events, 255);
    m_root.Layout(Screen(), 0.0f, true);
    auto checked = [&] {
        std::string marks;
        for (int i = 0; i < 4; ++i)
            marks += m_radio->GetOptionCheckBox(i)->IsChecked() ? "x" : ".";
        return marks;
    };

    ClickOption(2);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 2);
    EXPECT_EQ(checked(), "..x.");
    // Clicking the selected option keeps it; its own event says false.
    ClickOption(2);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 2);
    EXPECT_EQ(checked(), "..x.");
    EXPECT_EQ(listener.Take(), (Log{"Channel 2 (0, 0) on checked p0", "Channel 2 (0, 0) on p0"}));

    m_radio->SetSelectedIndex(3);
    EXPECT_EQ(checked(), "...x");
    // An index that names no option changes nothing.
    m_radio->SetSelectedIndex(7);
    m_radio->SetSelectedIndex(-1);
    EXPECT_EQ(m_radio->GetSelectedIndex(), 3);
    EXPECT_EQ(checked(), "...x");

    // The last option hidden: invisible and deaf.
    m_radio->HideLastItems(1);
    EXPECT_FALSE(m_radio->GetChildren()[3]->IsVisible());
    EXPECT_FALSE(m_radio->GetOptionCheckBox(3)->IsEnabled());
    EXPECT_TRUE(m_radio->GetChildren()[2]->IsVisible());
    EXPECT_TRUE(m_radio->GetOptionCheckBox(2)->IsEnabled());
    ClickOption(3);
    EXPECT_TRUE(listener.Take().empty());
    ClickOption(0);
    EXPECT_EQ(checked(), "x...");
}

// --- Sliders ------------------------------------------------------------------------------------

namespace
{
// A track 2 wide (W = 2, x -1..1) and 0.2 high (y -0.1..0.1) in the middle of the plane;
// handles 0.2 wide (h = 0.1): a value v of 0..100 sits at left offset v / 100 * 1.8.
void PlaceTrack(SB::GUIElement& slider)
{
    slider.AddLayoutConstraint(C::CLEFT, C::ABS, 2.0f);
    slider.AddLayoutConstraint(C::CTOP, C::ABS, 1.0f);
    slider.AddLayoutConstraint(C::WIDTH, C::ABS, 2.0f);
    slider.AddLayoutConstraint(C::HEIGHT, C::ABS, 0.2f);
}

// The pointer x at which a handle's centre is at value v.
float XOf(float v) { return -1.0f + 0.1f + v / 100.0f * 1.8f; }
} // namespace

TEST(Slider, PlacementDragAndRelease)
{
    SB::EventManager events;
    Listener listener(events);
    SB::GUIElement root;
    auto* slider = Adopt(root, std::make_unique<SB::Slider>());
    PlaceTrack(*slider);
    slider->AddChild(Handle("knob"));
    slider->SetRange(0.0f, 100.0f);
    slider->SetAction("Gain");
    slider->SetArgument("ch1");
    slider->SetValue(25.0f);
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);
    SB::GUIElement* knob = slider->GetChildren()[0].get();
    // Left offset 0.25 (W - 2h) = 0.45.
    EXPECT_NEAR(knob->GetLayoutConstraints()[0].value, 0.45f, 1e-6f);
    EXPECT_NEAR(knob->GetCentre().x, -1.0f + 0.45f + 0.1f, 1e-6f);

    // Drag to 50, then far outside the track: the handle keeps following (clamped at the end);
    // the release outside sends the final event.
    Move(events, XOf(25.0f), 0.0f);
    Button(events, true);
    Move(events, XOf(50.0f), 0.05f);
    EXPECT_NEAR(slider->GetValue(), 50.0f, 1e-3f);
    Move(events, 1.9f, 0.9f);
    EXPECT_NEAR(slider->GetValue(), 100.0f, 1e-3f);
    EXPECT_NEAR(knob->GetLayoutConstraints()[0].value, 1.8f, 1e-5f);
    Button(events, false);
    EXPECT_FALSE(slider->IsDragging());
    ASSERT_EQ(listener.actions.size(), 4u);
    EXPECT_NEAR(listener.actions[0].value, 50.0f, 1e-3f);
    EXPECT_TRUE(listener.actions[1].inProgress);
    EXPECT_FALSE(listener.actions[3].inProgress);
    EXPECT_EQ(listener.actions[3].name, "Gain");
    EXPECT_EQ(listener.actions[3].argument, "ch1");
    listener.Take();
    // After the release the pointer no longer drives it.
    Move(events, XOf(10.0f), 0.0f);
    EXPECT_NEAR(slider->GetValue(), 100.0f, 1e-3f);
    EXPECT_TRUE(listener.Take().empty());
    // Pointer 1 drags as well (drag events carry pointer 0, the release its own pointer).
    Move(events, XOf(30.0f), 0.0f, 1);
    Button(events, true, 1);
    Move(events, XOf(40.0f), 0.0f, 1);
    Button(events, false, 1);
    EXPECT_EQ(listener.Take(), (Log{"Gain ch1 (40, 0) on p0", "Gain ch1 (40, 0) on p0", "Gain ch1 (40, 0) off p1"}));
}

TEST(Slider, WheelSteps)
{
    struct Case
    {
        float increment, start, delta, expected;
        bool fromWheel;
        float pointerY; // over the track at 0
    } const cases[] = {
        {-1.0f, 50.0f, 1.0f, 51.0f, true, 0.0f},    // 1 % of the range
        {-1.0f, 99.5f, 1.0f, 100.0f, true, 0.0f},   // clamped at max
        {-1.0f, 50.0f, -2.0f, 49.0f, true, 0.0f},   // one step whatever the delta
        {5.0f, 50.0f, -1.0f, 45.0f, true, 0.0f},    // the increment
        {5.0f, 2.0f, -1.0f, 0.0f, true, 0.0f},      // clamped at min
        {-1.0f, 50.0f, 1.0f, 50.0f, true, 0.5f},    // wheel away from the slider: ignored
        {-1.0f, 50.0f, 1.0f, 51.0f, false, 0.5f},   // not from the wheel: taken anyway
        {-1.0f, 50.0f, 0.0f, 50.0f, true, 0.0f},    // a zero step moves nothing
    };
    for (const Case& c : cases)
    {
        SB::EventManager events;
        Listener listener(events);
        SB::GUIElement root;
        auto* slider = Adopt(root, std::make_unique<SB::Slider>());
        PlaceTrack(*slider);
        slider->AddChild(Handle("knob"));
        slider->SetRange(0.0f, 100.0f);
        slider->SetIncrement(c.increment);
        slider->SetValue(c.start);
        root.AttachEvents(&events, 255);
        root.Layout(Screen(), 0.0f, true);
        Move(events, 0.0f, c.pointerY);
        Scroll(events, c.delta, c.fromWheel);
        EXPECT_NEAR(slider->GetValue(), c.expected, 1e-4f) << c.increment << " " << c.start << " " << c.delta;
        const bool moved = c.expected != c.start;
        ASSERT_EQ(listener.actions.size(), moved ? 1u : 0u) << c.start << " " << c.delta;
        if (moved)
        {
            EXPECT_FALSE(listener.actions[0].inProgress);
        }
    }
}

TEST(Slider, DegenerateRangesAndTracksGiveNumbers)
{
    struct Case
    {
        float min, max, trackWidth;
    } const cases[] = {{5.0f, 5.0f, 2.0f}, {0.0f, 100.0f, 0.2f}, {0.0f, 100.0f, 0.1f}};
    for (const Case& c : cases)
    {
        SB::EventManager events;
        SB::GUIElement root;
        auto* slider = Adopt(root, std::make_unique<SB::ScrubbingSlider>());
        slider->AddLayoutConstraint(C::CLEFT, C::ABS, 2.0f);
        slider->AddLayoutConstraint(C::CTOP, C::ABS, 1.0f);
        slider->AddLayoutConstraint(C::WIDTH, C::ABS, c.trackWidth);
        slider->AddLayoutConstraint(C::HEIGHT, C::ABS, 0.2f);
        slider->AddChild(Handle("knob"));
        slider->SetRange(c.min, c.max);
        slider->SetValue(c.max);
        root.AttachEvents(&events, 255);
        root.Layout(Screen(), 0.0f, true);
        Move(events, 0.0f, 0.0f);
        Button(events, true);
        Move(events, 0.03f, 0.0f);
        Button(events, false);
        root.Layout(Screen(), 0.0f, true);
        EXPECT_TRUE(std::isfinite(slider->GetValue())) << c.min << " " << c.max << " " << c.trackWidth;
        EXPECT_TRUE(std::isfinite(slider->GetChildren()[0]->GetLayoutConstraints()[0].value));
        EXPECT_TRUE(std::isfinite(slider->GetChildren()[0]->GetCentre().x));
    }
}

TEST(Slider, ScrubbingFollowsMoreSlowlyAwayFromTheTrack)
{
    SB::EventManager events;
    Listener listener(events);
    SB::GUIElement root;
    auto* slider = Adopt(root, std::make_unique<SB::ScrubbingSlider>());
    PlaceTrack(*slider); // half.y = 0.1
    auto handle = Handle("knob");
    handle->AddLayoutConstraint(C::CONST_ASPECT, C::ABS, 0.6f);
    slider->AddChild(std::move(handle));
    slider->SetRange(0.0f, 100.0f);
    slider->SetValue(50.0f);
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);
    SB::GUIElement* knob = slider->GetChildren()[0].get();
    auto aspect = [&] { return knob->FindLayoutConstraint(C::CONST_ASPECT)->value; };

    // On the track the handle leads the pointer by the last step.
    const float x0 = XOf(50.0f);
    Move(events, x0, 0.0f);
    Button(events, true);
    Move(events, x0 + 0.1f, 0.0f);
    EXPECT_NEAR(knob->GetLayoutConstraints()[0].value + 0.1f, (x0 + 0.2f) + 1.0f, 1e-5f);
    EXPECT_NEAR(aspect(), 0.6f, 1e-6f);
    // One track height above the track's top edge (vertical offset 3 half heights): b = 1,
    // the handle moves 0.9375 of the pointer's step and its aspect becomes 0.5625.
    Move(events, x0 + 0.1f, 0.3f);
    const float before = knob->GetLayoutConstraints()[0].value;
    Move(events, x0 + 0.3f, 0.3f);
    EXPECT_NEAR(knob->GetLayoutConstraints()[0].value - before, 0.9375f * 0.2f, 1e-5f);
    EXPECT_NEAR(aspect(), 0.5625f, 1e-6f);
    // The release leaves the handle where scrubbing put it and restores the aspect.
    const float scrubbed = slider->GetValue();
    Button(events, false);
    EXPECT_NEAR(slider->GetValue(), scrubbed, 1e-4f);
    EXPECT_NEAR(aspect(), 0.6f, 1e-6f);
    EXPECT_FALSE(listener.actions.back().inProgress);
    EXPECT_NEAR(listener.actions.back().value, scrubbed, 1e-4f);
    // Far away the factor bottoms out at 0.1.
    Move(events, x0, 0.0f);
    Button(events, true);
    Move(events, x0, 50.0f);
    const float far = knob->GetLayoutConstraints()[0].value;
    Move(events, x0 + 0.5f, 50.0f);
    EXPECT_NEAR(knob->GetLayoutConstraints()[0].value - far, 0.05f, 1e-5f);
    EXPECT_NEAR(aspect(), 0.06f, 1e-6f);
}

TEST(DoubleSlider, WheelMovesTheNearSideAndNothingInTheMiddle)
{
    struct Case
    {
        float pointerX; // over the track x -1..1; the middle 10 % is -0.05..0.05
        float delta;
        float low, high;
    } const cases[] = {
        {-0.5f, 1.0f, 21.0f, 80.0f},   // left: low up by 1 % of the range
        {-0.5f, -1.0f, 19.0f, 80.0f},  // low down
        {0.5f, 1.0f, 20.0f, 81.0f},    // right: high up
        {0.5f, -1.0f, 20.0f, 79.0f},
        {0.0f, 1.0f, 20.0f, 80.0f},    // the dead zone
        {-0.04f, 1.0f, 20.0f, 80.0f},
        {0.04f, -1.0f, 20.0f, 80.0f},
    };
    for (const Case& c : cases)
    {
        SB::EventManager events;
        Listener listener(events);
        SB::GUIElement root;
        auto* slider = Adopt(root, std::make_unique<SB::DoubleSlider>());
        PlaceTrack(*slider);
        slider->AddChild(Handle("low"));
        slider->AddChild(Handle("high"));
        slider->SetRange(0.0f, 100.0f);
        slider->SetLowValue(20.0f);
        slider->SetHighValue(80.0f);
        root.AttachEvents(&events, 255);
        root.Layout(Screen(), 0.0f, true);
        Move(events, c.pointerX, 0.0f);
        Scroll(events, c.delta);
        EXPECT_NEAR(slider->GetLowValue(), c.low, 1e-4f) << c.pointerX << " " << c.delta;
        EXPECT_NEAR(slider->GetHighValue(), c.high, 1e-4f) << c.pointerX << " " << c.delta;
        // Every wheel step over the slider reports both values, even in the dead zone.
        ASSERT_EQ(listener.actions.size(), 1u);
        EXPECT_EQ(listener.actions[0].value, slider->GetLowValue());
        EXPECT_EQ(listener.actions[0].value2, slider->GetHighValue());
    }
}

TEST(DoubleSlider, StepsAndLimits)
{
    SB::EventManager events;
    SB::GUIElement root;
    auto* slider = Adopt(root, std::make_unique<SB::DoubleSlider>());
    PlaceTrack(*slider);
    slider->AddChild(Handle("low"));
    slider->AddChild(Handle("high"));
    slider->SetRange(0.0f, 100.0f);
    slider->SetLowValue(48.0f);
    slider->SetHighValue(50.0f);
    slider->SetLowIncrement(5.0f);
    slider->SetHighDecrement(0.5f);
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);
    // The low value never passes the high one.
    Move(events, -0.5f, 0.0f);
    Scroll(events, 1.0f);
    EXPECT_EQ(slider->GetLowValue(), 50.0f);
    // Decrements fall back on the low increment when unset; the high decrement is its own.
    Scroll(events, -1.0f);
    EXPECT_EQ(slider->GetLowValue(), 45.0f);
    Move(events, 0.5f, 0.0f);
    Scroll(events, -1.0f);
    EXPECT_EQ(slider->GetHighValue(), 49.5f);
    Scroll(events, 1.0f);
    EXPECT_EQ(slider->GetHighValue(), 54.5f);
}

TEST(DoubleSlider, APressGrabsTheNearerHandle)
{
    SB::EventManager events;
    Listener listener(events);
    SB::GUIElement root;
    auto* slider = Adopt(root, std::make_unique<SB::DoubleSlider>());
    PlaceTrack(*slider);
    slider->AddChild(Handle("low"));
    slider->AddChild(Handle("high"));
    slider->SetRange(0.0f, 100.0f);
    slider->SetLowValue(20.0f);
    slider->SetHighValue(80.0f);
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);
    Move(events, XOf(70.0f), 0.0f);
    Button(events, true);
    EXPECT_TRUE(slider->IsHighGrabbed());
    EXPECT_FALSE(slider->IsLowGrabbed());
    Move(events, XOf(60.0f), 0.0f);
    Button(events, false);
    EXPECT_NEAR(slider->GetHighValue(), 60.0f, 1e-3f);
    EXPECT_EQ(slider->GetLowValue(), 20.0f);
    EXPECT_FALSE(slider->IsHighGrabbed());
    ASSERT_FALSE(listener.actions.empty());
    EXPECT_FALSE(listener.actions.back().inProgress);
    EXPECT_EQ(listener.actions.back().index, 0);
    // Nearer the low handle: only the low one.
    Move(events, XOf(30.0f), 0.0f);
    Button(events, true);
    EXPECT_FALSE(slider->IsHighGrabbed());
    EXPECT_TRUE(slider->IsLowGrabbed());
    Button(events, false);
}

TEST(MultiSlider, ThePressGrabsOnlyTheNearestHandle)
{
    for (const bool scrubbing : {false, true})
    {
        SB::EventManager events;
        Listener listener(events);
        SB::GUIElement root;
        auto* slider = Adopt(root, scrubbing ? std::unique_ptr<SB::MultiSlider>(new SB::MultiScrubbingSlider())
                                             : std::make_unique<SB::MultiSlider>());
        PlaceTrack(*slider);
        slider->SetRange(0.0f, 100.0f);
        slider->SetAction("Stop");
        slider->SetArgument("tf");
        slider->AddValue(Handle("a"), 10.0f);
        slider->AddValue(Handle("b"), 50.0f);
        slider->AddValue(Handle("c"), 90.0f);
        root.AttachEvents(&events, 255);
        root.Layout(Screen(), 0.0f, true);
        Move(events, XOf(85.0f), 0.0f);
        Button(events, true);
        EXPECT_FALSE(slider->IsGrabbed(0));
        EXPECT_FALSE(slider->IsGrabbed(1));
        EXPECT_TRUE(slider->IsGrabbed(2));
        Move(events, XOf(70.0f), 0.0f);
        Button(events, false);
        // On the track a scrubbing handle leads the pointer by its last step (85 -> 70 -> 55).
        EXPECT_NEAR(slider->GetValue(2), scrubbing ? 55.0f : 70.0f, 1e-3f) << scrubbing;
        // The other handles keep their values.
        EXPECT_EQ(slider->GetValue(0), 10.0f) << scrubbing;
        EXPECT_EQ(slider->GetValue(1), 50.0f) << scrubbing;
        ASSERT_FALSE(listener.actions.empty());
        const GUIAction& last = listener.actions.back();
        EXPECT_FALSE(last.inProgress);
        if (scrubbing)
        {
            // The handle concerned, by its index.
            EXPECT_EQ(last.argument, "2");
            EXPECT_NEAR(last.value, slider->GetValue(2), 1e-5f);
            EXPECT_EQ(last.value2, 0.0f);
        }
        else
        {
            EXPECT_EQ(last.argument, "tf");
            EXPECT_EQ(last.value, 10.0f);
            EXPECT_EQ(last.value2, 50.0f);
        }
    }
}

TEST(MultiSlider, OneHandleAndRemovedValues)
{
    SB::EventManager events;
    Listener listener(events);
    SB::GUIElement root;
    auto* slider = Adopt(root, std::make_unique<SB::MultiSlider>());
    PlaceTrack(*slider);
    slider->SetRange(0.0f, 100.0f);
    slider->AddValue(Handle("a"), 10.0f);
    root.AttachEvents(&events, 255);
    root.Layout(Screen(), 0.0f, true);
    // One handle: the second value of the events is 0.
    Move(events, XOf(10.0f), 0.0f);
    Button(events, true);
    Move(events, XOf(30.0f), 0.0f);
    Button(events, false);
    // The move, the release's final update and the release.
    ASSERT_EQ(listener.actions.size(), 3u);
    EXPECT_NEAR(listener.actions[2].value, 30.0f, 1e-3f);
    EXPECT_EQ(listener.actions[2].value2, 0.0f);
    EXPECT_FALSE(listener.actions[2].inProgress);
    // RemoveValue keeps the handle element among the children; an invalid index is ignored.
    slider->AddValue(Handle("b"), 60.0f);
    slider->RemoveValue(0);
    slider->RemoveValue(5);
    EXPECT_EQ(slider->GetHandleCount(), 1);
    EXPECT_EQ(slider->GetValue(0), 60.0f);
    EXPECT_EQ(slider->GetChildren().size(), 2u);
    // Multi sliders take no wheel steps.
    Move(events, 0.0f, 0.0f);
    listener.Take();
    Scroll(events, 1.0f);
    EXPECT_TRUE(listener.Take().empty());
}

// --- Scroll window ------------------------------------------------------------------------------

namespace
{
constexpr float kDt = 1.0f / 60.0f;

// A vertical window x -1..1, y 0.5..-0.5 (half length 0.5) over content 200 points long
// (4 GUI units at 0.02 units a point), with one button child at the content's top.
struct ScrollFixture
{
    ScrollFixture()
    {
        window = Adopt(root, std::make_unique<SB::ScrollWindow>());
        window->AddLayoutConstraint(C::CLEFT, C::ABS, 2.0f);
        window->AddLayoutConstraint(C::CTOP, C::ABS, 1.0f);
        window->AddLayoutConstraint(C::WIDTH, C::ABS, 2.0f);
        window->AddLayoutConstraint(C::HEIGHT, C::ABS, 1.0f);
        window->SetInternalLength(200.0f);
        box = Adopt(*window, std::make_unique<SB::CheckBox>());
        box->SetAction("Item");
        Place(*box, 0.1f, 0.1f, 0.5f, 0.2f);
        root.AttachEvents(&events, 255);
        Frames(2);
    }
    void Frames(int n, float dt = kDt)
    {
        for (int i = 0; i < n; ++i)
            root.Layout(Screen(), dt, true);
    }
    SB::EventManager events;
    SB::GUIElement root;
    SB::ScrollWindow* window = nullptr;
    SB::CheckBox* box = nullptr;
};
} // namespace

TEST(ScrollWindow, ContentFollowsADragAndSpringsBackFromTheStart)
{
    ScrollFixture f;
    Listener listener(f.events);
    EXPECT_EQ(f.window->GetHalfSize().y, 0.5f);
    // Content rectangle: from the window's top, 4 units long.
    EXPECT_EQ(f.window->GetContentRect(), (SB::GUIRect{-1.0f, 0.5f, 1.0f, -3.5f}));
    EXPECT_NEAR(f.box->GetCentre().y, 0.5f - 0.1f - 0.1f, 1e-6f);

    // Press on the box and drag down by 0.3 (past the start): the children are disabled, the
    // click does not happen, and the content moves with the pointer.
    Move(f.events, -0.5f, 0.3f);
    Button(f.events, true);
    for (int i = 1; i <= 6; ++i)
    {
        Move(f.events, -0.5f, 0.3f - 0.05f * static_cast<float>(i));
        f.Frames(1);
    }
    EXPECT_TRUE(f.window->IsDragging());
    EXPECT_FALSE(f.box->IsEnabled());
    EXPECT_NEAR(f.window->GetScrollPosition(), -0.25f, 1e-5f);
    Button(f.events, false);
    EXPECT_TRUE(listener.Take().empty());
    // Released: the end spring brings it back to the start (the damped spring swings a little
    // past it, where only the damping acts) and the children take clicks again.
    f.Frames(240);
    EXPECT_TRUE(f.box->IsEnabled());
    EXPECT_GE(f.window->GetScrollPosition(), 0.0f);
    EXPECT_LT(f.window->GetScrollPosition(), 0.05f);
    EXPECT_NEAR(f.window->GetVelocity(), 0.0f, 1e-3f);
    // With a snap length the snap spring takes it the rest of the way: exactly back to 0.
    f.window->SetSnapLength(25.0f);
    f.window->SetScrollPosition(-0.25f);
    f.Frames(600);
    EXPECT_NEAR(f.window->GetScrollPosition(), 0.0f, 1e-3f);
}

TEST(ScrollWindow, ASmallPressMovementStillClicks)
{
    ScrollFixture f;
    Listener listener(f.events);
    // 0.04 is below 10 % of the half length (0.05): no drag, the child gets the click.
    Move(f.events, -0.5f, 0.3f);
    Button(f.events, true);
    f.Frames(1);
    Move(f.events, -0.5f, 0.26f);
    f.Frames(1);
    EXPECT_FALSE(f.window->IsDragging());
    Button(f.events, false);
    EXPECT_EQ(listener.Take(), (Log{"Item  (0, 0) on checked p0"}));
    EXPECT_EQ(f.window->GetScrollPosition(), 0.0f);
    // A larger drag threshold (SetScrollRate) makes a longer movement a click too.
    f.window->SetScrollRate(0.5f);
    Move(f.events, -0.5f, 0.3f);
    Button(f.events, true);
    f.Frames(1);
    Move(f.events, -0.5f, 0.22f);
    f.Frames(1);
    EXPECT_FALSE(f.window->IsDragging());
    Button(f.events, false);
    EXPECT_EQ(listener.Take().size(), 1u);
}

TEST(ScrollWindow, SettlesOnTheSnapLength)
{
    ScrollFixture f;
    f.window->SetSnapLength(25.0f); // 0.5 GUI units
    // Three wheel steps back (down the list): 0.45, then the momentum and the snap spring.
    Move(f.events, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        Scroll(f.events, -1.0f);
        f.Frames(6);
    }
    EXPECT_GT(f.window->GetScrollPosition(), 0.3f);
    f.Frames(600);
    const float position = f.window->GetScrollPosition();
    EXPECT_NEAR(std::fmod(position + 0.25f, 0.5f) - 0.25f, 0.0f, 2e-3f) << position;
    EXPECT_GT(position, 0.25f);
}

TEST(ScrollWindow, WheelStepsThatAreIgnored)
{
    ScrollFixture f;
    Move(f.events, 0.0f, 0.0f);
    // Below the start, a step further back is ignored.
    f.window->SetScrollPosition(-0.1f);
    Scroll(f.events, 1.0f);
    EXPECT_EQ(f.window->GetScrollPosition(), -0.1f);
    EXPECT_FALSE(f.window->IsHeld());
    // Past content - 0.7 half length, a step further on is ignored.
    f.window->SetScrollPosition(3.7f);
    Scroll(f.events, -1.0f);
    EXPECT_EQ(f.window->GetScrollPosition(), 3.7f);
    // A wheel event outside the window is not its business; one not from the wheel is.
    f.window->SetScrollPosition(1.0f);
    Move(f.events, 1.5f, 0.9f);
    Scroll(f.events, -1.0f);
    EXPECT_EQ(f.window->GetScrollPosition(), 1.0f);
    Scroll(f.events, -1.0f, false);
    EXPECT_NEAR(f.window->GetScrollPosition(), 1.15f, 1e-6f);
    // Steps are at most 0.2 units.
    f.window->SetScrollPosition(1.0f);
    Scroll(f.events, -5.0f, false);
    EXPECT_NEAR(f.window->GetScrollPosition(), 1.2f, 1e-6f);
    // Two steps in one frame: the velocity is limited, not infinite.
    Scroll(f.events, -1.0f, false);
    EXPECT_EQ(f.window->GetVelocity(), 15.0f);
    // A zero step, dt 0 and a negative dt leave everything a number.
    Scroll(f.events, 0.0f, false);
    f.Frames(1, 0.0f);
    f.Frames(1, -1.0f);
    f.Frames(1, std::nanf(""));
    Scroll(f.events, 0.0f, false);
    EXPECT_TRUE(std::isfinite(f.window->GetScrollPosition()));
    EXPECT_TRUE(std::isfinite(f.window->GetVelocity()));
    f.Frames(600);
    EXPECT_TRUE(std::isfinite(f.window->GetScrollPosition()));
    EXPECT_LE(f.window->GetScrollPosition(), 4.0f);
}

TEST(ScrollWindow, ShortContentAndLockedWindows)
{
    ScrollFixture f;
    // Content shorter than the window: the position is forced to 0 every frame.
    f.window->SetInternalLength(10.0f);
    f.window->SetScrollPosition(0.3f);
    f.Frames(1);
    EXPECT_EQ(f.window->GetScrollPosition(), 0.0f);
    EXPECT_EQ(f.window->GetContentRect(), (SB::GUIRect{-1.0f, 0.5f, 1.0f, -0.5f}));
    // A locked window ignores pointer moves (no drag) but takes wheel events not from the wheel.
    f.window->SetInternalLength(200.0f);
    f.window->SetLocked(true);
    Move(f.events, -0.5f, 0.3f);
    Button(f.events, true);
    for (int i = 1; i <= 6; ++i)
    {
        Move(f.events, -0.5f, 0.3f + 0.05f * static_cast<float>(i));
        f.Frames(1);
    }
    Button(f.events, false);
    EXPECT_FALSE(f.window->IsDragging());
    EXPECT_EQ(f.window->GetScrollPosition(), 0.0f);
    Scroll(f.events, -1.0f, false);
    EXPECT_NEAR(f.window->GetScrollPosition(), 0.15f, 1e-6f);
    // Detaching unlocks.
    f.root.DetachEvents();
    EXPECT_FALSE(f.window->IsLocked());
    // Children are clipped to the window: a part scrolled out of it is not hovered.
    f.window->SetScrollPosition(0.0f);
    f.Frames(1);
    EXPECT_EQ(f.box->GetClipRect(), (SB::GUIRect{-1.0f, 0.5f, 1.0f, -0.5f}));
}

// --- Timeline -----------------------------------------------------------------------------------

TEST(Timeline, TickIntervalsAndLabels)
{
    struct Case
    {
        int milliseconds;
        float width, zoom;
        int interval;
        std::vector<int> ticks;
    } const cases[] = {
        {10000, 100.0f, 1.0f, 10, {}},         // density 10, target 18: one interval, no tick
        {60000, 300.0f, 1.0f, 30, {30}},       // density 5, target 24, k 2
        {0, 100.0f, 1.0f, 1, {}},              // no seconds: nothing to mark
        {700, 100.0f, 1.0f, 1, {}},            // under a second
        {95000, 100.0f, 1.0f, 31, {17, 48, 79}}, // density 1, target 29, k 3, r 2: first ceil(33 / 2)
        {10000, 1000.0f, 1.0f, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10000, 100.0f, 10.0f, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, // zoomed in
        {10000, 1e30f, 1e30f, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // a density beyond int
    };
    for (const Case& c : cases)
    {
        SB::Timeline timeline;
        timeline.SetName("TL");
        timeline.AddLayoutConstraint(C::WIDTH, C::PT, c.width);
        timeline.SetWidth(c.width);
        timeline.SetZoom(c.zoom);
        timeline.SetDuration(c.milliseconds);
        EXPECT_EQ(timeline.GetTickInterval(), c.interval) << c.milliseconds << " " << c.width;
        std::vector<int> ticks;
        for (const auto& child : timeline.GetChildren())
        {
            int second = -1;
            ASSERT_EQ(std::sscanf(child->GetName().c_str(), "TL_tickMark_%d", &second), 1) << child->GetName();
            ticks.push_back(second);
            // " s " in font style 4, at s / duration of the bar.
            ASSERT_EQ(child->GetChildren().size(), 1u);
            auto* label = dynamic_cast<SB::Label*>(child->GetChildren()[0].get());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->GetText(), " " + std::to_string(second) + " ");
            EXPECT_EQ(label->GetName(), child->GetName() + "_label");
            EXPECT_EQ(label->GetFontId(), 4);
            EXPECT_EQ(child->GetLayoutConstraints(),
                      (std::vector<C>{{C::WIDTH, C::PT, 5},
                                      {C::HEIGHT, C::PT, 80},
                                      {C::TOP, C::PT, -35},
                                      {C::LEFT, C::REL, 100000.0f / static_cast<float>(c.milliseconds) * second}}));
        }
        EXPECT_EQ(ticks, c.ticks) << c.milliseconds << " " << c.width;
    }
}

TEST(Timeline, RebuildsOnlyWhenTheIntervalChanges)
{
    SB::Timeline timeline;
    timeline.SetName("TL");
    timeline.AddLayoutConstraint(C::WIDTH, C::ABS, 300.0f);
    auto keep = std::make_unique<SB::GUIElement>();
    keep->SetName("cursor");
    timeline.AddChild(std::move(keep));
    timeline.SetWidth(300.0f);
    timeline.SetDuration(60000);
    EXPECT_TRUE(timeline.WereTicksRebuilt());
    ASSERT_EQ(timeline.GetChildren().size(), 2u);
    timeline.SetTicksRebuilt(false);
    // The same interval at another zoom: no rebuild, but the bar grows.
    timeline.SetZoom(1.05f);
    EXPECT_FALSE(timeline.WereTicksRebuilt());
    EXPECT_EQ(timeline.GetLayoutConstraints()[0].value, 315.0f);
    // Zoomed in: a finer interval; the old ticks go, other children stay.
    timeline.SetZoom(20.0f);
    EXPECT_TRUE(timeline.WereTicksRebuilt());
    EXPECT_EQ(timeline.GetTickInterval(), 1);
    EXPECT_EQ(timeline.GetChildren().size(), 1u + 59u);
    EXPECT_EQ(timeline.GetChildren()[0]->GetName(), "cursor");
    // Duration 0 removes the ticks and makes none.
    timeline.SetTicksRebuilt(false);
    timeline.SetDuration(0);
    EXPECT_TRUE(timeline.WereTicksRebuilt());
    EXPECT_EQ(timeline.GetChildren().size(), 1u);
    // Negative values change nothing.
    timeline.SetTicksRebuilt(false);
    timeline.SetZoom(-1.0f);
    timeline.SetDuration(-5);
    EXPECT_FALSE(timeline.WereTicksRebuilt());
}

// --- The loader's widget classes -----------------------------------------------------------------

TEST(WidgetLoader, ClassesAndAttributes)
{
    const fs::path folder = TestUtil::ResourceScratch() / "WidgetLoader";
    fs::create_directories(folder);
    std::ofstream(folder / "Widgets.xml") << R"(<gui><body name="Root">
      <element name="S" class="Slider" min="-1" max="3" increment="0.5" action="a" argument="b"/>
      <element name="SS" class="ScrubbingSlider" max="10"/>
      <element name="D" class="DoubleSlider" min="1" max="2" maxDecrement="0.5" action="d"/>
      <element name="DS" class="DoubleScrubbingSlider"/>
      <element name="M" class="MultiSlider" max="1" increment="0.1"/>
      <element name="MS" class="MultiScrubbingSlider"/>
      <element name="T" class="Timeline" seconds="60"><position width.rel="300" left.abs="0"/></element>
      <element name="T2" class="Timeline"/>
      <element name="W" class="ScrollWindow" internalLengthPt="480" direction="horizontal"/>
      <element name="W2" class="ScrollWindow" direction="diagonal"/>
      <element name="X" class="CheckBox" checked="true" action="x" argument="y"/>
      <element name="X2" class="CheckBox"/>
      <element name="R" class="RadioButton" action="pick" actor="NoSuchActor"/>
    </body></gui>)";
    TestUtil::UseSourceResources();
    GUILoader::GetInstance()->SetSchemePath("WidgetLoader/");
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Widgets.xml");
    ASSERT_NE(root, nullptr);

    auto* s = dynamic_cast<SB::Slider*>(root->GetElement("S"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(typeid(*s), typeid(SB::Slider));
    EXPECT_EQ(s->GetMin(), -1.0f);
    EXPECT_EQ(s->GetMax(), 3.0f);
    EXPECT_EQ(s->GetIncrement(), 0.5f);
    EXPECT_EQ(s->GetAction(), "a");
    EXPECT_EQ(s->GetArgument(), "b");
    auto* ss = dynamic_cast<SB::Slider*>(root->GetElement("SS"));
    ASSERT_NE(ss, nullptr);
    EXPECT_TRUE(ss->IsScrubbing());
    EXPECT_EQ(ss->GetMin(), 0.0f);
    EXPECT_EQ(ss->GetIncrement(), -1.0f);
    auto* d = dynamic_cast<SB::DoubleSlider*>(root->GetElement("D"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetLowIncrement(), -1.0f);
    EXPECT_EQ(d->GetLowDecrement(), -1.0f);
    EXPECT_EQ(d->GetHighIncrement(), -1.0f);
    EXPECT_EQ(d->GetHighDecrement(), 0.5f);
    EXPECT_TRUE(dynamic_cast<SB::DoubleSlider*>(root->GetElement("DS"))->IsScrubbing());
    EXPECT_FALSE(dynamic_cast<SB::MultiSlider*>(root->GetElement("M"))->IsScrubbing());
    EXPECT_TRUE(dynamic_cast<SB::MultiSlider*>(root->GetElement("MS"))->IsScrubbing());
    auto* t = dynamic_cast<SB::Timeline*>(root->GetElement("T"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetDuration(), 60000);
    EXPECT_EQ(t->GetWidth(), 300.0f);
    EXPECT_EQ(t->GetTickInterval(), 30);
    EXPECT_EQ(dynamic_cast<SB::Timeline*>(root->GetElement("T2"))->GetDuration(), 10000);
    auto* w = dynamic_cast<SB::ScrollWindow*>(root->GetElement("W"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetInternalLength(), 480.0f);
    EXPECT_TRUE(w->IsHorizontal());
    EXPECT_FALSE(dynamic_cast<SB::ScrollWindow*>(root->GetElement("W2"))->IsHorizontal());
    auto* x = dynamic_cast<SB::CheckBox*>(root->GetElement("X"));
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->IsChecked());
    EXPECT_EQ(x->GetAction(), "x");
    EXPECT_EQ(x->GetArgument(), "y");
    EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(root->GetElement("X2"))->IsChecked());
    auto* r = dynamic_cast<SB::RadioButton*>(root->GetElement("R"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetAction(), "pick");
    EXPECT_EQ(r->GetOptionCount(), 0);
}
