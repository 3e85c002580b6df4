// The menu-handler base on the real event manager: the channel masks of both hands with the
// optional channels, muting and showing again (one flag for both receivers), the palette, and
// destruction with and without registration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "misc/annotationcolors.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/tool.h"

namespace
{
using SB::BasicEvents::GUIAction;
using SB::BasicEvents::GUIPress;

GUIAction Action(const char* name)
{
    GUIAction action;
    action.name = name;
    return action;
}
GUIPress Press(const char* name)
{
    GUIPress press;
    press.name = name;
    return press;
}

class TestHandler final : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    void OnEvent(const GUIAction& event) override { actions.push_back(event.name); }
    void OnEvent(const GUIPress& event) override { presses.push_back(event.name); }
    std::unique_ptr<SB::GUIElement> LoadMenu() override { return nullptr; }
    bool ListensOnChannel32() override { return on32; }
    bool ListensOnChannel1() override { return on1; }
    bool on32 = false, on1 = false;
    std::vector<std::string> actions, presses;
};

// Which of the eight channels reach the handler's receivers.
uint8_t Reached(SB::EventManager& events, TestHandler& handler)
{
    uint8_t mask = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        const size_t before = handler.actions.size();
        const size_t pressesBefore = handler.presses.size();
        events.SendEvent(Action("a"), uint8_t(1u << bit));
        events.SendEvent(Press("p"), uint8_t(1u << bit));
        const bool action = handler.actions.size() > before;
        const bool press = handler.presses.size() > pressesBefore;
        EXPECT_EQ(action, press) << "both receivers share one mask, bit " << bit;
        if (action)
            mask |= uint8_t(1u << bit);
    }
    return mask;
}
} // namespace

TEST(ToolMenuHandler, TheMasksOfBothHands)
{
    struct Case
    {
        bool right, on32, on1;
        uint8_t mask;
    };
    const Case cases[] = {{true, false, false, 8},  {false, false, false, 16}, {true, true, false, 40},
                          {false, true, false, 48}, {true, false, true, 9},    {false, true, true, 49},
                          {true, true, true, 41},   {false, false, true, 17}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.mask));
        SB::EventManager events;
        Tool tool(nullptr, "t");
        TestHandler* handler = tool.AddComponent<TestHandler>();
        handler->on32 = c.on32;
        handler->on1 = c.on1;
        EXPECT_EQ(tool.GetMenuHandler(), handler);
        EXPECT_EQ(Reached(events, *handler), 0) << "not shown yet";
        handler->Show(&events, c.right);
        EXPECT_EQ(handler->GetChannelMask(c.right), c.mask);
        EXPECT_EQ(Reached(events, *handler), c.mask);
    }
}

// Another tool takes the hand: muted, no channel reaches it; shown again on the other hand it
// gets that hand's mask; it is registered once whatever the number of shows.
TEST(ToolMenuHandler, MuteAndShowAgain)
{
    SB::EventManager events;
    Tool tool(nullptr, "t");
    TestHandler* handler = tool.AddComponent<TestHandler>();
    handler->Show(&events, true);
    handler->Mute();
    EXPECT_TRUE(handler->IsMuted());
    EXPECT_EQ(Reached(events, *handler), 0);
    handler->Show(&events, false);
    EXPECT_FALSE(handler->IsMuted());
    EXPECT_EQ(Reached(events, *handler), 16);
    handler->Show(&events, false);
    EXPECT_EQ(events.GetDispatcher<GUIAction>()->GetReceivers().size(), 1u);
    EXPECT_EQ(events.GetDispatcher<GUIPress>()->GetReceivers().size(), 1u);
}

// The tool goes: both receivers leave the manager; a handler never shown goes quietly.
TEST(ToolMenuHandler, DestructionUnregisters)
{
    SB::EventManager events;
    {
        Tool tool(nullptr, "t");
        tool.AddComponent<TestHandler>()->Show(&events, true);
        Tool quiet(nullptr, "q");
        quiet.AddComponent<TestHandler>();
    }
    EXPECT_TRUE(events.GetDispatcher<GUIAction>()->GetReceivers().empty());
    EXPECT_TRUE(events.GetDispatcher<GUIPress>()->GetReceivers().empty());
    events.SendEvent(Action("after"), 255);
}

TEST(ToolMenuHandler, ThePaletteNamesAndColoursMatch)
{
    Tool tool(nullptr, "t");
    TestHandler* handler = tool.AddComponent<TestHandler>();
    const std::vector<std::string> names = handler->GetPaletteNames();
    const std::vector<glm::vec4> colours = handler->GetPaletteColors();
    const std::vector<std::string> expected = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(colours.size(), 8u);
    // Red is mostly red, Blue mostly blue: the two lists are in one order.
    EXPECT_GT(colours[0].r, colours[0].b);
    EXPECT_GT(colours[5].b, colours[5].r);
}
