// The tool factory on test files named "Toolchain.xml" in a resource folder of the test's own:
// four independent instances per tool, premium tools, input modes, integer attributes,
// repeated names, unknown classes, the ordered list, lookups, the one-time displays, and a
// missing, damaged or empty file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/componentclasstestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "toolchain/componentclassregistry.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"

namespace
{
// A logic component that keeps what its Initialize saw.
class TestLogic final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId()
    {
        static const int id = NextComponentTypeId();
        return id;
    }
    void Initialize(const pugi::xml_node& element) override
    {
        ++initializations;
        note = element.child("note").attribute("text").value();
        modeAtInitialize = GetInputMode();
        priorityAtInitialize = GetPriority();
    }
    int initializations = 0;
    std::string note;
    InputMode modeAtInitialize = Queue;
    int priorityAtInitialize = -1;
};

// A second logic class, to tell components apart by key.
class OtherLogic final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId()
    {
        static const int id = NextComponentTypeId();
        return id;
    }
};

// A scene that counts the displays it creates (it loads no model).
class CountedScene final : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    void CreateDisplay(bool) override { ++displays; }
    int displays = 0;
};

class ToolFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        classes.Add<TestLogic>("TestLogic").Add<OtherLogic>("OtherLogic").Add<CountedScene>("CountedScene");
        std::filesystem::remove(File());
        toolchain = std::make_shared<Toolchain>(nullptr);
        factory = std::make_unique<ToolFactory>(nullptr);
    }
    void TearDown() override { std::filesystem::remove(File()); }
    static std::filesystem::path File() { return TestUtil::ResourceScratch() / "Toolchain.xml"; }
    static void Write(const std::string& text) { std::ofstream(File(), std::ios::binary) << text; }
    // Writes the file and loads it.
    void Load(const std::string& text)
    {
        Write(text);
        factory->LoadTools(toolchain);
    }
    std::vector<std::string> Names(const ToolFactory::ToolTable& table) const
    {
        std::vector<std::string> names;
        for (const auto& entry : table)
            names.push_back(entry.first);
        return names;
    }
    // The test's classes, for its tests alone (they go after the toolchain and the factory).
    TestUtil::TestComponentClasses classes;
    std::shared_ptr<Toolchain> toolchain;
    std::unique_ptr<ToolFactory> factory;
};

std::vector<std::string> OrderNames(const std::vector<ToolOrderEntry>& entries)
{
    std::vector<std::string> names;
    for (const ToolOrderEntry& entry : entries)
        names.push_back(entry.name + ":" + std::to_string(entry.order));
    return names;
}
} // namespace

// Every tool element gives four tools of their own, each with components of its own, initialised
// once with their element before the input mode and priority are set; the hand flags and the
// display information are set on all four.
TEST_F(ToolFactoryTest, EachToolExistsFourTimesWithComponentsOfItsOwn)
{
    Load(R"(<tools>
      <tool name="Counter" icon="Icons/c.pvr" displayName="Counter Tool" voiceCmd="counter" order="2">
        <description text="Counts."/>
        <description text="not this one"/>
        <component class="TestLogic" inputmode="queue" priority="7"><note text="first"/></component>
        <component class="TeleportComponent"/>
      </tool>
    </tools>)");
    std::vector<std::shared_ptr<Tool>> tools = {factory->FindRightTool("Counter"), factory->FindLeftTool("Counter"),
                                                factory->GetTool("Counter", true), factory->GetTool("Counter", false)};
    std::set<const Tool*> distinctTools;
    std::set<const ToolComponent*> distinctLogic;
    for (size_t i = 0; i < tools.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(tools[i], nullptr);
        distinctTools.insert(tools[i].get());
        const Tool& tool = *tools[i];
        EXPECT_EQ(tool.GetName(), "Counter");
        EXPECT_EQ(tool.GetHand(), i % 2 == 0);
        EXPECT_EQ(tool.GetOrder(), 2);
        EXPECT_EQ(tool.GetVoiceCommand(), "counter");
        EXPECT_EQ(tool.GetDisplayInfoList(), (std::vector<std::string>{"Icons/c.pvr", "Counter Tool", "Counts."}));
        EXPECT_EQ(tool.GetToolchain(), toolchain);
        TestLogic* logic = tool.GetComponent<TestLogic>();
        ASSERT_NE(logic, nullptr);
        distinctLogic.insert(logic);
        EXPECT_EQ(logic->initializations, 1);
        EXPECT_EQ(logic->note, "first");
        EXPECT_EQ(logic->modeAtInitialize, ToolComponent::Always);
        EXPECT_EQ(logic->priorityAtInitialize, 0);
        EXPECT_EQ(logic->GetInputMode(), ToolComponent::Queue);
        EXPECT_EQ(logic->GetPriority(), 7);
        EXPECT_EQ(logic->GetOwner(), &tool);
        ASSERT_NE(tool.GetComponent<TeleportComponent>(), nullptr);
        EXPECT_EQ(tool.GetComponent<TeleportComponent>()->GetInputMode(), ToolComponent::Always);
        // The input order puts the Always teleport before the queued logic.
        ASSERT_EQ(tool.GetInputOrder().size(), 2u);
        EXPECT_EQ(tool.GetInputOrder()[1].get(), logic);
    }
    EXPECT_EQ(distinctTools.size(), 4u);
    EXPECT_EQ(distinctLogic.size(), 4u);
    // Changing the local right tool leaves the other three alone.
    tools[0]->SetLabelState(3);
    tools[0]->GetComponent<TestLogic>()->note = "changed";
    for (size_t i = 1; i < tools.size(); ++i)
    {
        EXPECT_EQ(tools[i]->GetLabelState(), 0);
        EXPECT_EQ(tools[i]->GetComponent<TestLogic>()->note, "first");
    }
}

// A premium tool is read exactly like a tool; other children of "tools" are ignored.
TEST_F(ToolFactoryTest, PremiumToolsAreToolsAndOtherElementsAreIgnored)
{
    Load(R"(<tools>
      <premium_tool name="Paid" displayName="Paid Tool" order="4"><component class="TestLogic"/></premium_tool>
      <gadget name="NotATool"><component class="TestLogic"/></gadget>
      <!-- a comment -->
      <tool name="Free" order="1"><component class="TestLogic"/></tool>
    </tools>)");
    EXPECT_EQ(Names(factory->GetRightTools()), (std::vector<std::string>{"Free", "Paid"}));
    EXPECT_EQ(Names(factory->GetRemoteLeftTools()), (std::vector<std::string>{"Free", "Paid"}));
    const std::shared_ptr<Tool> paid = factory->FindLeftTool("Paid");
    ASSERT_NE(paid, nullptr);
    EXPECT_NE(paid->GetComponent<TestLogic>(), nullptr);
    EXPECT_EQ(paid->GetOrder(), 4);
    EXPECT_EQ(paid->GetDisplayInfoList()[1], "Paid Tool");
}

// Only the exact text "queue" queues; integers read as pugixml reads them (0x hex, leading
// digits, absent 0).
TEST_F(ToolFactoryTest, InputModesAndIntegersReadAsWritten)
{
    const struct
    {
        const char* attributes;
        ToolComponent::InputMode mode;
        int priority;
    } components[] = {
        {R"(inputmode="queue" priority="0x10")", ToolComponent::Queue, 16},
        {R"(inputmode="Queue" priority="-3")", ToolComponent::Always, -3},
        {R"(inputmode="always" priority="7abc")", ToolComponent::Always, 7},
        {R"(inputmode="q")", ToolComponent::Always, 0},
        {R"(priority="99999999999")", ToolComponent::Always, 2147483647},
        {R"(inputmode="queue " priority="-99999999999")", ToolComponent::Always, -2147483647 - 1},
    };
    const struct
    {
        const char* order;
        int value;
    } orders[] = {{R"(order="0x10")", 16}, {R"(order="-3")", -3}, {R"(order="7abc")", 7}, {"", 0}, {R"(order="x")", 0},
                  {R"(order="+5")", 5}};
    std::string text = "<tools>";
    for (size_t i = 0; i < std::size(components); ++i)
        text += "<tool name=\"c" + std::to_string(i) + "\"><component class=\"TestLogic\" " +
                components[i].attributes + "/></tool>";
    for (size_t i = 0; i < std::size(orders); ++i)
        text += "<tool name=\"o" + std::to_string(i) + "\" " + orders[i].order + "/>";
    Load(text + "</tools>");
    for (size_t i = 0; i < std::size(components); ++i)
    {
        SCOPED_TRACE(components[i].attributes);
        const std::shared_ptr<Tool> tool = factory->FindRightTool("c" + std::to_string(i));
        ASSERT_NE(tool, nullptr);
        const TestLogic* logic = tool->GetComponent<TestLogic>();
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->GetInputMode(), components[i].mode);
        EXPECT_EQ(logic->GetPriority(), components[i].priority);
    }
    for (size_t i = 0; i < std::size(orders); ++i)
    {
        SCOPED_TRACE(orders[i].order);
        const std::shared_ptr<Tool> tool = factory->FindLeftTool("o" + std::to_string(i));
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->GetOrder(), orders[i].value);
    }
}

// Of two tool elements with one name the later wins in all four tables (the earlier tools are
// released); an unregistered class between two registered ones is skipped in every instance; a
// tool without a name is kept under the empty name.
TEST_F(ToolFactoryTest, LaterNamesWinAndUnknownClassesAreSkipped)
{
    Load(R"(<tools>
      <tool name="Twice" order="1"><description text="first"/><component class="TestLogic"/></tool>
      <tool name="Twice" order="2"><description text="second"/>
        <component class="TestLogic"/><component class="NoSuchClass"/><component class="testlogic"/>
        <component class="OtherLogic"/>
      </tool>
      <tool><component class="OtherLogic"/></tool>
    </tools>)");
    EXPECT_EQ(Names(factory->GetLeftTools()), (std::vector<std::string>{"", "Twice"}));
    for (const std::shared_ptr<Tool>& tool : {factory->FindRightTool("Twice"), factory->FindLeftTool("Twice"),
                                              factory->GetTool("Twice", true), factory->GetTool("Twice", false)})
    {
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->GetDisplayInfoList()[2], "second");
        EXPECT_EQ(tool->GetOrder(), 2);
        EXPECT_NE(tool->GetComponent<TestLogic>(), nullptr);
        EXPECT_NE(tool->GetComponent<OtherLogic>(), nullptr);
        EXPECT_EQ(tool->GetInputOrder().size(), 2u);
    }
    EXPECT_NE(factory->FindRightTool(""), nullptr);
}

// The ordered list: every local tool but "ToolSelector", by order, equal orders by name.
TEST_F(ToolFactoryTest, ToolOrderLeavesOutTheToolSelector)
{
    Load(R"(<tools>
      <tool name="Three" order="3"/><tool name="One" order="1"/><tool name="ToolSelector" order="0"/>
      <tool name="Two" order="2"/><tool name="AlsoTwo" order="2"/><tool name="Minus" order="-3"/>
    </tools>)");
    EXPECT_EQ(OrderNames(factory->GetToolOrder()),
              (std::vector<std::string>{"Minus:-3", "One:1", "AlsoTwo:2", "Two:2", "Three:3"}));
    EXPECT_NE(factory->FindRightTool("ToolSelector"), nullptr);
}

// Local displays are made at the first GetRightTool or GetLeftTool and not again; the remote
// ones while they are read; the Find lookups prepare nothing; an unknown name gives nothing and
// changes no table.
TEST_F(ToolFactoryTest, DisplaysAreMadeOncePerInstance)
{
    Load(R"(<tools><tool name="Shown" order="1"><component class="CountedScene"/></tool></tools>)");
    auto displays = [](const std::shared_ptr<Tool>& tool)
    { return static_cast<CountedScene*>(tool->GetScene())->displays; };
    EXPECT_EQ(displays(factory->GetTool("Shown", true)), 1);
    EXPECT_EQ(displays(factory->GetTool("Shown", false)), 1);
    EXPECT_EQ(displays(factory->FindRightTool("Shown")), 0);
    EXPECT_EQ(displays(factory->FindLeftTool("Shown")), 0);
    EXPECT_EQ(displays(factory->GetRightTool("Shown")), 1);
    EXPECT_EQ(displays(factory->GetRightTool("Shown")), 1);
    EXPECT_EQ(displays(factory->FindLeftTool("Shown")), 0);
    EXPECT_EQ(displays(factory->GetLeftTool("Shown")), 1);
    factory->FindRightTool("Shown")->SetDisplayPending(true);
    EXPECT_EQ(displays(factory->GetRightTool("Shown")), 2);

    const std::vector<std::string> order = OrderNames(factory->GetToolOrder());
    EXPECT_EQ(factory->GetLeftTool("Nothing"), nullptr);
    EXPECT_EQ(factory->GetRightTool("Nothing"), nullptr);
    EXPECT_EQ(factory->GetTool("Nothing", true), nullptr);
    EXPECT_EQ(factory->GetLeftTools().size(), 1u);
    EXPECT_EQ(OrderNames(factory->GetToolOrder()), order);
}

// Without the file the local pass reports it with its source location and the remote pass says
// nothing; every table stays empty.
TEST_F(ToolFactoryTest, AMissingFileIsReportedOnce)
{
    TestUtil::LogCapture log;
    factory->LoadTools(toolchain);
    EXPECT_EQ(log.Text(), "I: Reading tools list: Toolchain.xml\n"
                          "E: Missing file: Toolchain.xml\n"
                          "File:toolchain/toolfactory/toolfactory\nline:146\n");
    EXPECT_TRUE(factory->GetRightTools().empty());
    EXPECT_TRUE(factory->GetRemoteLeftTools().empty());
    EXPECT_TRUE(factory->GetToolOrder().empty());
}

// A file that breaks off after its first tool: the fault is reported with the parser's reason and
// byte offset (as Python's own XML parser finds the file broken too), and the tool before it is
// built; a document without "tools" gives no tools and no message.
TEST_F(ToolFactoryTest, ADamagedFileIsReportedAndKeepsTheToolsBeforeTheFault)
{
    const std::string damaged = R"(<tools><tool name="Kept" order="1"><component class="TestLogic"/></tool>)"
                                R"(<tool name="Cut" order="2"><component class="TestLogic")";
    Write(damaged);
    std::string output;
    EXPECT_NE(TestUtil::RunPython("import sys, xml.etree.ElementTree as ET\nET.parse(sys.argv[1])\n",
                                  {File().string()}, &output),
              0);
    {
        TestUtil::LogCapture log;
        factory->LoadTools(toolchain);
        const std::string text = log.Text();
        EXPECT_NE(text.find("E: Toolchain.xml does not parse ("), std::string::npos) << text;
        EXPECT_NE(text.find(" at byte "), std::string::npos) << text;
        EXPECT_NE(text.find("File:toolchain/toolfactory/toolfactory\nline:"), std::string::npos) << text;
        // One report, from the local pass.
        EXPECT_EQ(text.find("does not parse", text.find("does not parse") + 1), std::string::npos) << text;
    }
    EXPECT_NE(factory->FindRightTool("Kept"), nullptr);
    EXPECT_NE(factory->GetTool("Kept", false), nullptr);
    EXPECT_NE(factory->FindRightTool("Kept")->GetComponent<TestLogic>(), nullptr);

    ToolFactory other(nullptr);
    Write(R"(<tool name="Lonely"/>)");
    TestUtil::LogCapture log;
    other.LoadTools(toolchain);
    EXPECT_EQ(log.Text(), "I: Reading tools list: Toolchain.xml\n");
    EXPECT_TRUE(other.GetRightTools().empty());
}
