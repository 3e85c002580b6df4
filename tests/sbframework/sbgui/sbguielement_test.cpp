// GUI elements without GL: the constraint layout (its four passes, units, constant aspect),
// screen corner and pixel factors, actors, hit tests against element and clip rectangles, and
// the tree operations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbmaterials/sbmaterial.h"

namespace
{
using C = SB::LayoutConstraint;

// 200 x 100 pixels, H = 1, A = 2: the plane is x -2..2, y -1..1 and a pixel is 0.02 units on
// both axes. Points per pixel differ per axis (96 and 144 DPI).
SB::GUIScreen Screen()
{
    // The expected lengths follow from these values: a height of 2 over 100 pixels and a width of
    // 4 over 200 pixels both give 0.02 units per pixel. Points are divided by points per pixel and
    // multiplied by 0.02, so 15 points are 0.4 units across but 0.6 down.
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = 2.0f;
    screen.width = 200;
    screen.height = 100;
    screen.pointsPerPixelX = 0.75f;
    screen.pointsPerPixelY = 0.5f;
    return screen;
}

// Adds the constraints in the given order, which matters when one kind occurs twice. The caller
// owns the element until AddChild takes it over, so a test that needs it later keeps a raw pointer
// from get() first.
std::unique_ptr<SB::GUIElement> Element(const std::string& name, std::vector<C> constraints = {})
{
    auto e = std::make_unique<SB::GUIElement>();
    e->SetName(name);
    for (const C& c : constraints)
        e->AddLayoutConstraint(c.kind, c.unit, c.value);
    return e;
}

// A root as the loader makes it: all four edges pinned at abs 0.
std::unique_ptr<SB::GUIElement> Root()
{
    return Element("root", {{C::TOP, C::ABS, 0}, {C::LEFT, C::ABS, 0}, {C::RIGHT, C::ABS, 0}, {C::BOTTOM, C::ABS, 0}});
}

::testing::AssertionResult RectNear(const SB::GUIRect& actual, const SB::GUIRect& expected)
{
    const float a[4] = {actual.left, actual.top, actual.right, actual.bottom};
    const float e[4] = {expected.left, expected.top, expected.right, expected.bottom};
    // The negated <= also fails for NaN, because a comparison with NaN is false; a plain > 1e-5f
    // would let a NaN edge pass. The tolerance absorbs rounding in sums such as -2 + 0.3 + 0.5.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(a[i] - e[i]) <= 1e-5f))
            return ::testing::AssertionFailure() << "rect (" << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3]
                                                 << "), expected (" << e[0] << ", " << e[1] << ", " << e[2] << ", "
                                                 << e[3] << ")";
    return ::testing::AssertionSuccess();
}

// Grows the element by 3 % while highlighted, and records what it was given.
class GrowActor : public SB::GUIActor
{
public:
    // Size and centre arrive by reference, so what is written here becomes the element's geometry.
    // The size is recorded before it is scaled, which lets a test tell a freshly laid out size
    // from one grown in the last frame.
    void Update(float dt, SB::RenderProxy&, glm::vec2& halfSize, glm::vec2& centre, bool highlighted,
                bool pressed) override
    {
        seen.push_back(halfSize);
        lastDt = dt;
        lastPressed = pressed;
        if (highlighted && m_enabled)
            halfSize *= 1.03f;
        centre.x += shift;
    }
    // Gives a new actor with default state; the recorded sizes are not carried over, only the
    // concrete type is.
    std::unique_ptr<SB::GUIActor> Clone() const override { return std::make_unique<GrowActor>(); }

    std::vector<glm::vec2> seen;
    float lastDt = 0.0f;
    bool lastPressed = false;
    float shift = 0.0f;
};

// Gives tests the hovered flags that interactive subclasses set.
class Hoverable : public SB::GUIElement
{
public:
    // Sets the flag of one pointer without input events or a hit test. The index is not checked,
    // so it must lie within m_hovered.
    void SetHovered(int pointer, bool hovered) { m_hovered[pointer] = hovered; }
};
} // namespace

TEST(GUILayout, ConstraintsPlaceTheElementInItsParent)
{
    struct Case
    {
        const char* name;
        std::vector<C> constraints;
        SB::GUIRect expected; // left, top, right, bottom
    };
    // Edges are measured inwards from the matching parent edge, with y growing upwards, and the
    // C-prefixed edge kinds place the centre in the same way. With width 1 and CRIGHT 0.5 the
    // centre is 2 - 0.5 = 1.5, giving 1..2; CTOP at 25 % of height 2 puts it at 1 - 0.5 = 0.5,
    // giving 0.7 and 0.3 for height 0.4. An axis that nothing constrains stays at 0.
    const Case cases[] = {
        {"no constraints: zero size at the origin", {}, {0, 0, 0, 0}},
        {"left and a relative width", {{C::LEFT, C::ABS, 0.1f}, {C::WIDTH, C::REL, 50}}, {-1.9f, 0, 0.1f, 0}},
        {"only a size: the parent's top-left corner",
         {{C::WIDTH, C::ABS, 0.4f}, {C::HEIGHT, C::ABS, 0.2f}},
         {-2, 1, -1.6f, 0.8f}},
        {"centred horizontally", {{C::WIDTH, C::ABS, 0.4f}, {C::CLEFT, C::REL, 50}}, {-0.2f, 0, 0.2f, 0}},
        {"constant aspect from the height",
         {{C::TOP, C::ABS, 0.1f}, {C::HEIGHT, C::ABS, 0.5f}, {C::LEFT, C::ABS, 0.2f}, {C::CONST_ASPECT, C::ABS, 2}},
         {-1.8f, 0.9f, -0.8f, 0.4f}},
        {"width before left: passes, not attribute order",
         {{C::WIDTH, C::ABS, 0.5f}, {C::LEFT, C::ABS, 0.3f}},
         {-1.7f, 0, -1.2f, 0}},
        {"right in percent, width in points (96 DPI)",
         {{C::RIGHT, C::REL, 10}, {C::WIDTH, C::PT, 72}},
         {-0.32f, 0, 1.6f, 0}},
        {"top and bottom in points (144 DPI)", {{C::TOP, C::PT, 9}, {C::BOTTOM, C::PT, 18}}, {0, 0.64f, 0, -0.28f}},
        {"centres from the right and the top",
         {{C::WIDTH, C::ABS, 1}, {C::HEIGHT, C::ABS, 0.4f}, {C::CRIGHT, C::ABS, 0.5f}, {C::CTOP, C::REL, 25}},
         {1, 0.7f, 2, 0.3f}},
        {"aspect with no horizontal edge starts at x = 0",
         {{C::HEIGHT, C::ABS, 0.5f}, {C::CONST_ASPECT, C::ABS, 3}},
         {0, 1, 1.5f, 0.5f}},
        {"aspect fills the bottom from the width",
         {{C::TOP, C::ABS, 0.2f}, {C::WIDTH, C::ABS, 0.6f}, {C::CONST_ASPECT, C::REL, 2}},
         {-2, 0.8f, -1.4f, 0.5f}},
        {"aspect fills the top from the width",
         {{C::BOTTOM, C::ABS, 0.5f}, {C::WIDTH, C::ABS, 0.8f}, {C::CONST_ASPECT, C::ABS, 4}},
         {-2, -0.3f, -1.2f, -0.5f}},
        {"an unknown unit sets the edge but not its place", {{C::LEFT, 7, 0.4f}, {C::WIDTH, C::ABS, 0.5f}}, {0, 0, 0.5f, 0}},
        {"the later of two lefts", {{C::LEFT, C::ABS, 0.1f}, {C::LEFT, C::ABS, 0.3f}, {C::WIDTH, C::ABS, 0.2f}},
         {-1.7f, 0, -1.5f, 0}},
        {"a zero aspect is skipped", {{C::HEIGHT, C::ABS, 0.4f}, {C::CONST_ASPECT, C::ABS, 0}}, {0, 1, 0, 0.6f}},
        {"centre from the bottom", {{C::HEIGHT, C::ABS, 0.2f}, {C::CBOTTOM, C::ABS, 0.5f}}, {0, -0.4f, 0, -0.6f}},
        {"centre from the left in points", {{C::WIDTH, C::ABS, 0.2f}, {C::CLEFT, C::PT, 15}}, {-1.7f, 0, -1.5f, 0}},
        {"right and width", {{C::RIGHT, C::ABS, 0.5f}, {C::WIDTH, C::ABS, 1}}, {0.5f, 0, 1.5f, 0}},
        {"bottom and height in percent", {{C::BOTTOM, C::REL, 25}, {C::HEIGHT, C::REL, 50}}, {0, 0.5f, 0, -0.5f}},
        {"unknown kinds are ignored", {{C::NONE, C::ABS, 5}, {42, C::ABS, 1}}, {0, 0, 0, 0}},
    };
    // Constant aspect is width divided by height and fills the edge still open: height 0.5 with
    // aspect 2 gives width 1, width 0.6 with aspect 2 gives height 0.3. In points, 72 / 0.75 *
    // 0.02 = 1.92, so the left edge is 1.6 - 1.92 = -0.32. An edge with an unknown unit counts as
    // set but stays at 0, so the width runs 0..0.5 instead of starting at the parent's -2.
    for (const Case& c : cases)
    {
        auto root = Root();
        auto child = Element("child", c.constraints);
        SB::GUIElement* e = child.get();
        root->AddChild(std::move(child));
        root->Layout(Screen(), 0.0f, true);
        EXPECT_TRUE(RectNear(root->GetRect(), {-2, 1, 2, -1})) << "root";
        EXPECT_TRUE(RectNear(e->GetRect(), c.expected)) << c.name;
        EXPECT_TRUE(RectNear(e->GetParentRect(), {-2, 1, 2, -1})) << c.name;
    }
}

TEST(GUILayout, ChildrenLayOutInsideTheirParentWithItsClipRectangle)
{
    // A panel two units wide; its child at left.abs 0.1 with width.rel 50 spans -0.9 .. 0.1.
    auto root = Root();
    auto panel = Element("panel", {{C::LEFT, C::ABS, 1}, {C::RIGHT, C::ABS, 1}, {C::TOP, C::REL, 10}, {C::HEIGHT, C::ABS, 1}});
    // Percentages now refer to the panel, which is 2 wide and 1 high: the width is 1, the height
    // 0.5. The bottom is -0.2 + 0.25 = 0.05 and the top therefore 0.55.
    auto item = Element("item", {{C::LEFT, C::ABS, 0.1f}, {C::WIDTH, C::REL, 50}, {C::BOTTOM, C::ABS, 0.25f}, {C::HEIGHT, C::REL, 50}});
    SB::GUIElement* p = panel.get();
    SB::GUIElement* i = item.get();
    panel->AddChild(std::move(item));
    root->AddChild(std::move(panel));
    // The second argument is a time step, which recursion hands down as well: the item is at 0.25
    // after this call, and the root reaches 0.25 + 0.5 = 0.75 with the next one.
    root->Layout(Screen(), 0.25f, true);
    EXPECT_TRUE(RectNear(p->GetRect(), {-1, 0.8f, 1, -0.2f}));
    EXPECT_TRUE(RectNear(i->GetRect(), {-0.9f, 0.55f, 0.1f, 0.05f}));
    EXPECT_NEAR(i->GetHalfSize().x, 0.5f, 1e-6f);
    EXPECT_NEAR(i->GetHalfSize().y, 0.25f, 1e-6f);
    // Screen corner: left and bottom edges from the screen's left and top edges.
    EXPECT_NEAR(i->GetScreenCorner().x, 2.0f - 0.9f, 1e-6f);
    EXPECT_NEAR(i->GetScreenCorner().y, 1.0f - 0.05f, 1e-6f);
    EXPECT_EQ(i->GetGUIUnitsPerPixel(), glm::vec2(0.02f, 0.02f));
    EXPECT_EQ(i->GetPointsPerPixel(), glm::vec2(0.75f, 0.5f));
    // Clip rectangles are handed down unchanged from the root (the whole plane).
    EXPECT_TRUE(RectNear(i->GetClipRect(), {-2, 1, 2, -1}));
    EXPECT_TRUE(root->IsRoot());
    EXPECT_FALSE(p->IsRoot());

    // Without recursion the children stay where they were; time adds up.
    root->SetLayoutConstraint(C::LEFT, C::ABS, 0.5f); // the root's left edge moves in
    // Only the root moves, to -2 + 0.5 = -1.5. The panel keeps its left edge at -1, although a
    // recursive layout would now put it at -1.5 + 1 = -0.5.
    root->Layout(Screen(), 0.5f, false);
    EXPECT_TRUE(RectNear(root->GetRect(), {-1.5f, 1, 2, -1}));
    EXPECT_TRUE(RectNear(p->GetRect(), {-1, 0.8f, 1, -0.2f}));
    EXPECT_FLOAT_EQ(root->GetTime(), 0.75f);
    EXPECT_FLOAT_EQ(i->GetTime(), 0.25f);

    // A screen without pixels (a minimised window) keeps the pixel size.
    SB::GUIScreen empty = Screen();
    // Dividing the plane by zero pixels would give no usable pixel size, so the last valid one,
    // 0.02, has to remain.
    empty.width = empty.height = 0;
    root->Layout(empty, 0.0f, true);
    EXPECT_EQ(i->GetGUIUnitsPerPixel(), glm::vec2(0.02f, 0.02f));

    // SetLayoutConstraint changes every constraint of the kind and adds none.
    const size_t count = root->GetLayoutConstraints().size();
    root->SetLayoutConstraint(C::CONST_ASPECT, C::REL, 3);
    EXPECT_EQ(root->GetLayoutConstraints().size(), count);
    root->ClearLayoutConstraints();
    EXPECT_TRUE(root->GetLayoutConstraints().empty());
}

TEST(GUILayout, TheActorAdjustsTheFreshLayoutEveryFrame)
{
    auto root = Root();
    auto h = std::make_unique<Hoverable>();
    h->AddLayoutConstraint(C::WIDTH, C::ABS, 1);
    h->AddLayoutConstraint(C::HEIGHT, C::ABS, 0.5f);
    auto actorOwned = std::make_unique<GrowActor>();
    GrowActor* actor = actorOwned.get();
    h->SetNameAndActor("grow", std::move(actorOwned));
    Hoverable* e = h.get();
    root->AddChild(std::move(h));

    root->Layout(Screen(), 0.1f, true);
    EXPECT_EQ(e->GetHalfSize(), glm::vec2(0.5f, 0.25f));
    e->SetHovered(1, true);
    // Several frames are needed to tell the outcomes apart: a fresh layout gives 0.5 * 1.03 =
    // 0.515 each time, while growth feeding back into the next layout would reach 0.530 in the
    // second frame.
    for (int frame = 0; frame < 3; ++frame)
    {
        root->Layout(Screen(), 0.1f, true);
        // Grown by 3 % once, not once more per frame.
        EXPECT_FLOAT_EQ(e->GetHalfSize().x, 0.515f) << frame;
        EXPECT_EQ(actor->seen.back(), glm::vec2(0.5f, 0.25f)) << frame;
    }
    EXPECT_FLOAT_EQ(actor->lastDt, 0.1f);
    // The element is still hovered, so the return to 0.5 is due to the enabled flag alone, which
    // the actor tests itself in Update.
    actor->SetEnabled(false);
    root->Layout(Screen(), 0.1f, true);
    EXPECT_FLOAT_EQ(e->GetHalfSize().x, 0.5f);

    // A null actor becomes the default one; the default actor changes nothing.
    e->SetNameAndActor("plain", nullptr);
    // The element was the sole owner of the old actor and has replaced it, so the raw actor
    // pointer is not used from here on. The hover flag is still set.
    ASSERT_NE(e->GetActor(), nullptr);
    root->Layout(Screen(), 0.1f, true);
    EXPECT_EQ(e->GetHalfSize(), glm::vec2(0.5f, 0.25f));
    EXPECT_EQ(e->GetName(), "plain");
}

TEST(GUIElement, ParseLayoutConstraintReadsKindAndUnit)
{
    struct Case
    {
        const char* key;
        C expected;
    } const cases[] = {
        {"left.rel", {C::LEFT, C::REL, 10}},        {"cleft.pt", {C::CLEFT, C::PT, 10}},
        {"right.abs", {C::RIGHT, C::ABS, 10}},      {"cright.rel", {C::CRIGHT, C::REL, 10}},
        {"top.pt", {C::TOP, C::PT, 10}},            {"ctop.abs", {C::CTOP, C::ABS, 10}},
        {"bottom.rel", {C::BOTTOM, C::REL, 10}},    {"cbottom.pt", {C::CBOTTOM, C::PT, 10}},
        {"height.rel", {C::HEIGHT, C::REL, 10}},    {"width.pt", {C::WIDTH, C::PT, 10}},
        {"constAspect.rel", {C::CONST_ASPECT, C::ABS, 10}}, {"width.px", {C::WIDTH, C::ABS, 10}},
        {"width.", {C::WIDTH, C::ABS, 10}},         {"width.REL", {C::WIDTH, C::ABS, 10}},
        {"width", {C::NONE, C::ABS, 10}},           {"rel", {C::NONE, C::REL, 10}},
        {"Left.rel", {C::NONE, C::ABS, 10}},        {"", {C::NONE, C::ABS, 10}},
        {"leftover.rel", {C::NONE, C::ABS, 10}},
    };
    // The kind is the whole, case-sensitive word before the dot, so "leftover" and "Left" give
    // NONE. An unknown unit falls back to ABS, and constAspect gets ABS even with ".rel". A key
    // without a dot has no kind, yet its text is still read as a unit: "rel" gives REL, "width"
    // gives ABS.
    for (const Case& c : cases)
        EXPECT_EQ(SB::GUIElement::ParseLayoutConstraint(c.key, 10.0f), c.expected) << c.key;
}

TEST(GUIElement, HitTestNeedsElementAndClipRectangleStrictly)
{
    SB::GUIElement e;
    e.SetCentre(glm::vec2(0.0f));
    e.SetHalfSize(glm::vec2(0.5f, 0.25f));
    // The clip ends at x = 0.2, inside the element's right edge at 0.5, so x = 0.3 is over the
    // element but misses the clip. Points exactly on an edge, such as x = 0.2 or y = 0.25, count
    // as outside.
    e.SetClipRect(-1.0f, 1.0f, 0.2f, -1.0f);
    struct Case
    {
        float x, y;
        bool over;
    } const cases[] = {{0, 0, true},     {0.19f, 0.24f, true}, {-0.49f, -0.24f, true}, {0.5f, 0, false},
                       {-0.5f, 0, false}, {0, 0.25f, false},   {0.3f, 0, false},       {0.2f, 0, false},
                       {0, -0.25f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(e.HitTest(c.x, c.y), c.over) << c.x << ", " << c.y;
    // SetClipRect reaches every descendant.
    auto parent = Element("parent");
    auto child = Element("child");
    auto grandchild = Element("grandchild");
    SB::GUIElement* g = grandchild.get();
    child->AddChild(std::move(grandchild));
    parent->AddChild(std::move(child));
    parent->SetClipRect(1, 2, 3, 4);
    EXPECT_EQ(g->GetClipRect(), (SB::GUIRect{1, 2, 3, 4}));
}

TEST(GUIElement, TreeLookupRemovalAndCloning)
{
    // root { a { x (first), b }, x (second), c }
    auto root = Element("root");
    auto a = Element("a");
    auto x1 = Element("x");
    auto b = Element("b");
    SB::GUIElement* firstX = x1.get();
    a->AddChild(std::move(x1));
    a->AddChild(std::move(b));
    auto x2 = Element("x");
    SB::GUIElement* secondX = x2.get();
    root->AddChild(std::move(a));
    root->AddChild(std::move(x2));
    root->AddChild(Element("c"));
    root->AddChild(nullptr); // ignored
    ASSERT_EQ(root->GetChildren().size(), 3u);

    // A lookup includes the element it is called on. RemoveElement does not, since an element
    // cannot hand out ownership of itself.
    EXPECT_EQ(root->GetElement("root"), root.get());
    EXPECT_EQ(root->GetElement("x"), firstX); // depth first
    EXPECT_EQ(root->FindElement("c"), root->GetChildren()[2].get());
    EXPECT_EQ(root->GetElement("none"), nullptr);

    // The element itself is never removed; a child is compared before its subtree is searched,
    // and the first match goes.
    EXPECT_EQ(root->RemoveElement("root"), nullptr);
    // The subtree of "a" is searched before the root's second child is compared, so the x below
    // "a" goes and the one directly under the root stays.
    std::unique_ptr<SB::GUIElement> removed = root->RemoveElement("x");
    EXPECT_EQ(removed.get(), firstX);
    EXPECT_EQ(root->GetElement("x"), secondX);
    // Assigning to removed destroys the first x, so firstX is not used any more. RemoveChild
    // identifies the child by address instead of by name.
    removed = root->RemoveChild(secondX);
    EXPECT_EQ(removed.get(), secondX);
    EXPECT_EQ(root->RemoveChild(secondX), nullptr);
    EXPECT_EQ(root->GetChildren().size(), 2u);

    // A deep copy: new elements and actors, shared material instance, copied colour.
    auto material = SB::MaterialManager::Instance()->CreateMaterial("tree", nullptr);
    SB::RenderProxy proxy;
    proxy.SetMaterial(material->CreateInstance("tree"));
    proxy.SetColor(glm::vec4(1.0f, 0.5f, 0.0f, 1.0f));
    root->GetElement("b")->SetProxy(proxy);
    root->GetElement("b")->SetNameAndActor("b", std::make_unique<GrowActor>());
    root->SetVisible(false);
    std::unique_ptr<SB::GUIElement> copy = root->Clone();
    SB::GUIElement* copiedB = copy->GetElement("b");
    ASSERT_NE(copiedB, nullptr);
    EXPECT_NE(copiedB, root->GetElement("b"));
    EXPECT_NE(copiedB->GetActor(), root->GetElement("b")->GetActor());
    // The cast shows that the copy was made through the actor's own Clone and did not fall back to
    // the default actor.
    EXPECT_NE(dynamic_cast<GrowActor*>(copiedB->GetActor()), nullptr);
    EXPECT_EQ(copiedB->GetProxy().GetMaterial(), root->GetElement("b")->GetProxy().GetMaterial());
    EXPECT_EQ(copiedB->GetProxy().GetColor(), root->GetElement("b")->GetProxy().GetColor());
    EXPECT_FALSE(copy->IsVisible());
    EXPECT_TRUE(copy->IsRoot());
    EXPECT_FALSE(copiedB->IsRoot());
    EXPECT_EQ(copy->GetChildren().size(), 2u);

    root->DeleteChildren();
    EXPECT_TRUE(root->GetChildren().empty());
    EXPECT_NE(copy->GetElement("c"), nullptr);
}

TEST(GUIElement, ChildWalksMayChangeTheList)
{
    auto root = Element("root");
    for (const char* name : {"a", "b", "c"})
        root->AddChild(Element(name));
    // Removing a later child skips it; adding children does not visit them.
    std::vector<std::string> visited;
    // Removed elements are parked outside the callback, so they stay alive until the walk is over.
    std::vector<std::unique_ptr<SB::GUIElement>> kept;
    root->ForEachChild([&](SB::GUIElement* child) {
        visited.push_back(child->GetName());
        if (child->GetName() == "a")
        {
            // The walk is at "a" here: "b" goes before its turn comes, and "d" lands behind the
            // children the walk began with, leaving a, c, d in the list.
            kept.push_back(root->RemoveElement("b"));
            root->AddChild(Element("d"));
        }
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "c"}));
    kept.clear();
    // Deleting every child from inside the walk ends it.
    visited.clear();
    root->ForEachChild([&](SB::GUIElement* child) {
        // The name is copied before DeleteChildren, because the child pointer must not be used
        // after that call.
        visited.push_back(child->GetName());
        root->DeleteChildren();
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a"}));

    for (const char* name : {"a", "b"})
        root->AddChild(Element(name));
    std::string applied;
    root->ApplyToChild(1, [&](SB::GUIElement* child) { applied = child->GetName(); });
    EXPECT_EQ(applied, "b");
    TestUtil::LogCapture log;
    // Index 2 equals the number of children and is the first one out of range. Neither it nor -1
    // calls the function, so applied keeps "b".
    root->ApplyToChild(2, [&](SB::GUIElement*) { applied = "wrong"; });
    root->ApplyToChild(-1, [&](SB::GUIElement*) { applied = "wrong"; });
    EXPECT_EQ(applied, "b");
    EXPECT_TRUE(log.Contains("GUI element \"root\" has no child 2 (it has 2)")) << log.Text();
}

TEST(GUIElement, ExclusiveChildHidesTheOthersAndClearsTheOwnColour)
{
    auto root = Element("root");
    for (const char* name : {"a", "b", "c"})
        root->AddChild(Element(name));
    root->GetElement("b")->SetVisible(false);
    // With true the passed colour is not used: white goes in, and the root's own colour becomes
    // zero in all four components.
    root->FocusChild("b", true, glm::vec4(1.0f));
    EXPECT_FALSE(root->GetElement("a")->IsVisible());
    EXPECT_FALSE(root->GetElement("b")->IsVisible()); // the named child keeps its state
    EXPECT_FALSE(root->GetElement("c")->IsVisible());
    EXPECT_EQ(root->GetProxy().GetColor(), glm::vec4(0.0f));
    // With false the siblings are shown again and the passed colour is stored. Red becomes 0.5 to
    // the power of 2.2, about 0.2176, while alpha is not converted and stays 0.25.
    root->FocusChild("b", false, glm::vec4(0.5f, 1.0f, 0.0f, 0.25f));
    EXPECT_TRUE(root->GetElement("a")->IsVisible());
    EXPECT_FALSE(root->GetElement("b")->IsVisible());
    EXPECT_NEAR(root->GetProxy().GetColor().r, 0.21763764f, 1e-6f); // stored linear
    EXPECT_EQ(root->GetProxy().GetColor().a, 0.25f);
}
