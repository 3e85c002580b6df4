// The tutorial's steps from a "Tutorial.xml" fixture in a scratch resource folder: attributes,
// variables (pugixml's boolean rule: "yes" true, "0" false), steps ended by their event or by
// more than their duration, the end after the last step, the missing file; and the shipped file.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "tutorial/tutorial.h"

namespace
{
const char* const kFixture = R"(<?xml version="1.0"?>
<tutorial>
  <step name="first" duration="0" text="Press to teleport" endevent="TeleportPress">
    <var name="TriggerButton" value="yes"/>
    <var name="NoMenuButton" value="0"/>
    <var name="GripButton" value="false"/>
    <var name="GripButton" value="Yes"/>
    <other name="MenuButton" value="true"/>
  </step>
  <step name="timed" duration="3000" text="" endevent="">
    <var name="MenuButton" value="True"/>
  </step>
  <notastep name="ignored" duration="1"/>
  <step name="last" endevent="MenuMoveStep">
    <var name="NoObjectMover" value="1"/>
    <var name="NoMenuButton" value="t"/>
  </step>
</tutorial>
)";

std::filesystem::path FixturePath()
{
    return TestUtil::ResourceScratch() / "Tutorial.xml";
}

// The tutorial loaded from text (none: no file), stopped at its first step.
Tutorial& LoadTutorial(const char* text)
{
    std::filesystem::remove(FixturePath());
    if (text)
        std::ofstream(FixturePath()) << text;
    Tutorial& tutorial = *Tutorial::GetInstance();
    tutorial.Load();
    // Stopped: a running tutorial of an earlier test ends on its last step's event.
    while (tutorial.IsActive())
    {
        const size_t step = size_t(tutorial.GetCurrentStep());
        if (step < tutorial.GetSteps().size())
            tutorial.RaiseEvent(tutorial.GetSteps()[step].endevent);
        tutorial.Update(100.0f);
    }
    return tutorial;
}
} // namespace

TEST(Tutorial, StepsFromTheFile)
{
    const Tutorial& tutorial = LoadTutorial(kFixture);
    const std::vector<Tutorial::Step>& steps = tutorial.GetSteps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].name, "first");
    EXPECT_EQ(steps[0].text, "Press to teleport");
    EXPECT_EQ(steps[0].endevent, "TeleportPress");
    EXPECT_EQ(steps[0].duration, 0);
    // "yes" and "Yes" true, "0" false; a name given twice keeps the last; other elements ignored.
    const std::map<std::string, bool> first{{"GripButton", true}, {"NoMenuButton", false}, {"TriggerButton", true}};
    EXPECT_EQ(steps[0].vars, first);
    EXPECT_EQ(steps[1].name, "timed");
    EXPECT_EQ(steps[1].duration, 3000);
    EXPECT_EQ(steps[1].text, "");
    // Missing attributes: empty text, duration 0.
    EXPECT_EQ(steps[2].name, "last");
    EXPECT_EQ(steps[2].duration, 0);
    EXPECT_EQ(steps[2].text, "");
    const std::map<std::string, bool> last{{"NoMenuButton", true}, {"NoObjectMover", true}};
    EXPECT_EQ(steps[2].vars, last);
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    EXPECT_FALSE(tutorial.IsActive());
}

TEST(Tutorial, EventsDurationsAndTheEnd)
{
    Tutorial& tutorial = LoadTutorial(kFixture);
    // Not running: events and variables mean nothing.
    tutorial.RaiseEvent("TeleportPress");
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    EXPECT_FALSE(tutorial.GetStepVariable("TriggerButton"));

    tutorial.Update(0.25f); // the clock runs while stopped
    EXPECT_EQ(tutorial.GetElapsedMs(), 250);
    tutorial.Start();
    EXPECT_TRUE(tutorial.IsActive());
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    EXPECT_TRUE(tutorial.GetStepVariable("TriggerButton"));
    EXPECT_TRUE(tutorial.GetStepVariable("GripButton"));
    EXPECT_FALSE(tutorial.GetStepVariable("NoMenuButton"));
    EXPECT_FALSE(tutorial.GetStepVariable("MenuButton"));

    // Duration 0 waits for its event however long it takes; the other events pass it by.
    for (int i = 0; i < 10; ++i)
        tutorial.Update(1.0f);
    tutorial.RaiseEvent("TeleportUnpress");
    tutorial.RaiseEvent("teleportpress");
    tutorial.RaiseEvent("TeleportPress ");
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    tutorial.RaiseEvent("TeleportPress");
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    // The variable of the new step only: the earlier step's are gone.
    EXPECT_TRUE(tutorial.GetStepVariable("MenuButton"));
    EXPECT_FALSE(tutorial.GetStepVariable("TriggerButton"));

    // 0.75 s frames count 750 ms each: 3000 after four, which is not more than 3000; 3750 after
    // five, which is.
    for (int i = 0; i < 4; ++i)
        tutorial.Update(0.75f);
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    EXPECT_EQ(tutorial.GetElapsedMs(), 3000);
    tutorial.Update(0.75f);
    EXPECT_EQ(tutorial.GetCurrentStep(), 2);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    EXPECT_TRUE(tutorial.GetStepVariable("NoObjectMover"));

    // Frame times are truncated to whole milliseconds: 0.0015 s counts 1.
    tutorial.Start();
    tutorial.RaiseEvent("TeleportPress");
    tutorial.Update(3.0f);
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    tutorial.Update(0.0015f);
    EXPECT_EQ(tutorial.GetCurrentStep(), 2);

    // The last step's event ends the tutorial: stopped, back at step 0, every variable false.
    tutorial.RaiseEvent("MenuMoveStep");
    EXPECT_FALSE(tutorial.IsActive());
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    for (const char* name : {"TriggerButton", "MenuButton", "GripButton", "NoObjectMover", "NoMenuButton"})
        EXPECT_FALSE(tutorial.GetStepVariable(name)) << name;
}

// A step ended by time after the last one ends the tutorial at the next frame.
TEST(Tutorial, TimedLastStepEndsAtTheNextFrame)
{
    Tutorial& tutorial = LoadTutorial(R"(<tutorial><step duration="10" text="t"/></tutorial>)");
    tutorial.Start();
    tutorial.Update(0.5f);
    EXPECT_TRUE(tutorial.IsActive());
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    EXPECT_FALSE(tutorial.GetStepVariable("TriggerButton"));
    tutorial.Update(0.0f);
    EXPECT_FALSE(tutorial.IsActive());
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
}

// Frame times that are no time add nothing; the clock stops at the int32 limit.
TEST(Tutorial, ClockIgnoresBadFrameTimes)
{
    Tutorial& tutorial = LoadTutorial(kFixture);
    tutorial.Start();
    tutorial.RaiseEvent("TeleportPress");
    for (float dt : {-1.0f, std::nanf(""), -std::numeric_limits<float>::infinity()})
        tutorial.Update(dt);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    LoadTutorial(kFixture);
    for (int i = 0; i < 3; ++i)
        tutorial.Update(1e7f);
    EXPECT_EQ(tutorial.GetElapsedMs(), std::numeric_limits<int32_t>::max());
}

// No file: logged with the source line, the steps kept; an empty list ends a started
// tutorial at the next frame. A file that does not parse leaves no steps.
TEST(Tutorial, MissingOrBrokenFile)
{
    Tutorial& tutorial = LoadTutorial(kFixture);
    ASSERT_EQ(tutorial.GetSteps().size(), 3u);
    std::filesystem::remove(FixturePath());
    {
        TestUtil::LogCapture log;
        tutorial.Load();
        EXPECT_TRUE(log.Contains("E: Missing file: Tutorial.xml\nFile:tutorial/tutorial\nline:90\n")) << log.Text();
    }
    EXPECT_EQ(tutorial.GetSteps().size(), 3u);

    {
        TestUtil::LogCapture log;
        LoadTutorial("<tutorial><step name=\"a\"></tutorial>");
        EXPECT_TRUE(log.Contains("E: Tutorial.xml does not parse")) << log.Text();
    }
    EXPECT_TRUE(tutorial.GetSteps().empty());
    tutorial.Start();
    tutorial.RaiseEvent("");
    EXPECT_TRUE(tutorial.IsActive());
    tutorial.Update(0.01f);
    EXPECT_FALSE(tutorial.IsActive());
}

// The shipped tutorial: steps that end, each by an event that some part raises or by time.
TEST(Tutorial, ShippedFile)
{
    std::filesystem::remove(FixturePath());
    SB::FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    Tutorial& tutorial = LoadTutorial(nullptr);
    ASSERT_GE(tutorial.GetSteps().size(), 3u);
    const std::set<std::string> events{"TeleportPress", "TeleportUnpress", "MenuMoveStep"};
    const std::set<std::string> variables{"TriggerButton", "MenuButton", "GripButton", "NoObjectMover", "NoMenuButton"};
    for (const Tutorial::Step& step : tutorial.GetSteps())
    {
        EXPECT_FALSE(step.text.empty()) << step.name;
        EXPECT_TRUE(step.duration > 0 || events.count(step.endevent)) << step.name;
        for (const auto& [name, value] : step.vars)
            EXPECT_TRUE(variables.count(name)) << step.name << " " << name;
    }
}
