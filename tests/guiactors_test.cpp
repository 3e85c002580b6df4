// The GUI actors and their registration with the GUI loader while the library loads.
#include <gtest/gtest.h>

#include "guiactors.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderproxy.h"

namespace
{
// Checks the GUI actors by the layout they leave behind. Apply hands an actor a fixed button
// layout, runs one update that changes it in place, and returns the result for comparison. The
// actors mostly come as clones from the GUI loader, a shared instance the tests reach by name, so
// whatever a test registers there stays for the tests that run after it.
struct Layout
{
    glm::vec2 halfSize;
    glm::vec2 centre;
};

Layout Apply(SB::GUIActor& actor, bool highlighted, bool pressed = false)
{
    Layout layout{{10.0f, 4.0f}, {1.0f, 2.0f}};
    SB::RenderProxy proxy;
    // halfSize and centre are passed straight from the local layout, so the actor's writes land in
    // the returned value. A single call must already give the full effect the tests expect.
    actor.Update(0.016f, proxy, layout.halfSize, layout.centre, highlighted, pressed);
    return layout;
}

TEST(GUIActors, RegisteredWhileTheLibraryLoads)
{
    for (const char* name : {"SlidingButton", "HighlightGrowButton", "VRSelectorButtom"})
        EXPECT_NE(GUILoader::GetInstance()->CloneActor(name), nullptr) << name;
    const std::string log = ProfilerLog::GetInstance().GetText();
    const size_t sliding = log.find("I: Registered GUI actor SlidingButton class\n");
    const size_t grow = log.find("I: Registered GUI actor HighlightGrowButton class\n");
    const size_t selector = log.find("I: Registered GUI actor VRSelectorButtom class\n");
    // These must stop the test: npos is the largest size_t, so a missing later entry would still
    // satisfy the order checks below.
    ASSERT_NE(sliding, std::string::npos);
    ASSERT_NE(grow, std::string::npos);
    ASSERT_NE(selector, std::string::npos);
    EXPECT_LT(sliding, grow);
    EXPECT_LT(grow, selector);
    EXPECT_EQ(GUILoader::GetInstance()->CloneActor("NoSuchActor"), nullptr);
}

// What each registered actor does to a button with half size (10, 4) at (1, 2).
TEST(GUIActors, ApplyTable)
{
    struct Case
    {
        const char* name;
        bool enabled;
        bool active;
        bool pressed;
        Layout expected;
    };
    const Layout unchanged{{10.0f, 4.0f}, {1.0f, 2.0f}};
    // Sliding moves only the centre, from x = 1 to 4.
    const Layout slid{{10.0f, 4.0f}, {4.0f, 2.0f}};
    // Growing scales both half sizes by 1.03 (10 to 10.3, 4 to 4.12) and keeps the centre.
    const Layout grown{{10.3f, 4.12f}, {1.0f, 2.0f}};
    const Case cases[] = {
        {"SlidingButton", true, true, false, slid},
        {"SlidingButton", true, true, true, slid},
        {"SlidingButton", true, false, true, unchanged},
        {"SlidingButton", false, true, false, unchanged},
        {"HighlightGrowButton", true, true, false, grown},
        {"HighlightGrowButton", true, false, false, unchanged},
        {"HighlightGrowButton", false, true, false, unchanged},
        {"VRSelectorButtom", true, true, false, grown},
        {"VRSelectorButtom", false, true, true, unchanged},
    };
    for (const Case& c : cases)
    {
        // A fresh clone per row keeps one row's disabled state out of the next.
        std::unique_ptr<SB::GUIActor> actor = GUILoader::GetInstance()->CloneActor(c.name);
        ASSERT_NE(actor, nullptr) << c.name;
        actor->SetEnabled(c.enabled);
        EXPECT_EQ(actor->IsEnabled(), c.enabled);
        const Layout result = Apply(*actor, c.active, c.pressed);
        const std::string what = std::string(c.name) + (c.enabled ? " enabled" : " disabled") +
                                 (c.active ? " highlighted" : " idle");
        EXPECT_FLOAT_EQ(result.halfSize.x, c.expected.halfSize.x) << what;
        EXPECT_FLOAT_EQ(result.halfSize.y, c.expected.halfSize.y) << what;
        EXPECT_FLOAT_EQ(result.centre.x, c.expected.centre.x) << what;
        EXPECT_FLOAT_EQ(result.centre.y, c.expected.centre.y) << what;
    }
}

TEST(GUIActors, ClonesStartEnabledAndRegistrationReplaces)
{
    SlidingButton disabled;
    disabled.SetEnabled(false);
    std::unique_ptr<SB::GUIActor> clone = disabled.Clone();
    // The clone does not inherit the disabled state of its source.
    EXPECT_TRUE(clone->IsEnabled());
    EXPECT_FLOAT_EQ(Apply(*clone, true).centre.x, 4.0f);

    GUILoader& loader = *GUILoader::GetInstance();
    loader.RegisterActor("TestActor", std::make_unique<SlidingButton>());
    loader.RegisterActor("TestActor", std::make_unique<HighlightGrowButton>());
    // Sliding would have left the width at 10, so 10.3 shows the second registration won.
    EXPECT_FLOAT_EQ(Apply(*loader.CloneActor("TestActor"), true).halfSize.x, 10.3f);
    // A null actor is accepted, and its name then clones to null like an unknown one.
    loader.RegisterActor("Nothing", nullptr);
    EXPECT_EQ(loader.CloneActor("Nothing"), nullptr);
}
} // namespace
