// The screen saver with a scripted headset device in a core with graphics (no GL context): when
// the idle show starts, keeps running and ends; the camera reset when the headset is put on;
// exhibit mode; and which library entry the show opens next (the card store's restore, seen in
// its log line, opens a file that only carries a project file's magic number).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/fakeheadsets.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "projectfileio/projectpath.h"
#include "projects/baseproject.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvr/nullvr.h"
#include "screensaver/screensaver.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// A headset whose head position and worn state the test sets.
class ScriptedHeadset : public SB::VR::NullVR
{
public:
    glm::vec3 GetHeadPosition() override { return head; }
    bool IsHeadsetWorn() override { return worn; }
    glm::vec3 head{0.0f, 0.0f, 1.6f};
    bool worn = true;
};

// A bound project with a name and a placement (no file).
class NamedProject : public BaseProject
{
public:
    NamedProject(Core* core, const std::string& name) : BaseProject(core, false)
    {
        m_transformation = &placement;
        placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
        SetProjectName(name);
    }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    UserCoordinateFrameTransformation placement;
};

class ScreenSaverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetStringVariable("exhibitModeKeywords", "");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        toolchain = std::make_shared<Toolchain>(core.get());
        core->GetMenuStateMachine()->PushState<RootMenuState>();
        selector = core->GetVRSelector();
        selector->Init(core->GetEventManager(), core->GetMenuStateMachine(), toolchain);
        saver = core->GetScreenSaver();
        saver->SetToolchain(toolchain);
        keyFrames = core->GetKeyFrameManager();
        TaskManager::GetInstance()->Update();
    }
    void TearDown() override
    {
        TaskManager::GetInstance()->Update();
        core.reset();
    }
    // State 3 (OpenVR) with the scripted headset as the device.
    void EnterHeadset()
    {
        headsets.SetPresent(true, true);
        ASSERT_TRUE(selector->TrySetState(3));
        headsets.SetPresent(false, false);
        selector->SetVR(device);
    }
    // seconds one-second frames.
    void Run(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            saver->Update(1.0f);
    }
    // A library entry whose file carries a project file's magic number only (it passes the test
    // of a project file; opening it fails), or names no file when project is false.
    void AddEntry(const std::string& name, const std::string& notes, bool project = true)
    {
        VolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.notes = notes;
        const std::filesystem::path folder = dir.Path() / name;
        std::filesystem::create_directories(folder);
        entry.path = (folder / (name + ".vxg")).string();
        if (project)
        {
            const uint32_t magic = ProjectIO::IO_MAGIC_INT;
            std::ofstream(entry.path, std::ios::binary).write(reinterpret_cast<const char*>(&magic), 4);
        }
        core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }
    // Starts the show: 15 still seconds in the headset.
    void StartShow()
    {
        EnterHeadset();
        Run(16);
        ASSERT_TRUE(saver->GetIsScreenSaverOn());
    }
    // The entry that the show's next restore tried to open ("" when none ran).
    std::string Opened()
    {
        TestUtil::LogCapture log;
        TaskManager::GetInstance()->Update();
        const std::string text = log.Text();
        const std::string marker = "Card not restored: the project \"";
        const size_t at = text.find(marker);
        if (at == std::string::npos)
            return "";
        const size_t start = at + marker.size();
        return text.substr(start, text.find('"', start) - start);
    }
    void Bind(const std::string& name) { core->SetProject(new NamedProject(core.get(), name)); }

    TestUtil::TempDir dir;
    TestUtil::FakeHeadsets headsets{false, false};
    std::unique_ptr<Core> core;
    std::shared_ptr<Toolchain> toolchain;
    VRSelector* selector = nullptr;
    ScreenSaver* saver = nullptr;
    KeyFrameManager* keyFrames = nullptr;
    std::shared_ptr<ScriptedHeadset> device = std::make_shared<ScriptedHeadset>();
};
} // namespace

// A head that moves 3 mm every second never lets the show start: every second step is more
// than 5 mm from the reference.
TEST_F(ScreenSaverTest, SmallStepsNeverStartIt)
{
    EnterHeadset();
    for (int i = 0; i < 120; ++i)
    {
        device->head.x += 0.003f;
        saver->Update(1.0f);
        ASSERT_FALSE(saver->GetIsScreenSaverOn()) << i;
        ASSERT_LE(saver->GetIdleTimer(), 2.0f) << i;
    }
}

// 15 still seconds start the show (intro on); 4 cm keeps it, 6 cm from where it started ends it
// (intro off, timers back to 0) and stillness starts it again.
TEST_F(ScreenSaverTest, StartsAfterFifteenSecondsAndWakesOnSixCentimetres)
{
    EnterHeadset();
    saver->Update(1.0f); // the reference becomes the head's place
    Run(14);
    EXPECT_FALSE(saver->GetIsScreenSaverOn());
    EXPECT_FLOAT_EQ(saver->GetIdleTimer(), 14.0f);
    saver->Update(1.0f);
    EXPECT_TRUE(saver->GetIsScreenSaverOn());
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());

    const glm::vec3 start = device->head;
    device->head = start + glm::vec3(0.04f, 0.0f, 0.0f);
    Run(3);
    EXPECT_TRUE(saver->GetIsScreenSaverOn());
    device->head = start + glm::vec3(0.0f, 0.0f, -0.06f);
    saver->Update(1.0f);
    EXPECT_FALSE(saver->GetIsScreenSaverOn());
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());
    EXPECT_EQ(saver->GetIdleTimer(), 0.0f);
    EXPECT_EQ(saver->GetExhibitTimer(), 0.0f);
    Run(15);
    EXPECT_TRUE(saver->GetIsScreenSaverOn());
}

// On the desktop (no headset in use) the head's stillness starts nothing.
TEST_F(ScreenSaverTest, DesktopNeverStartsIt)
{
    selector->SetVR(device);
    ASSERT_FALSE(selector->ShouldUseVirtualDisplay());
    Run(100);
    EXPECT_FALSE(saver->GetIsScreenSaverOn());
    EXPECT_EQ(saver->GetIdleTimer(), 0.0f);
}

// Putting the headset on resets the camera placement once (the reset stops the intro).
TEST_F(ScreenSaverTest, PuttingTheHeadsetOnResetsTheCameraOnce)
{
    device->worn = false;
    EnterHeadset();
    saver->Update(0.1f);
    keyFrames->SetPlayIntroSequence(true);
    device->worn = true;
    saver->Update(0.1f);
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence()) << "reset when put on";
    keyFrames->SetPlayIntroSequence(true);
    saver->Update(0.1f);
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence()) << "not again while worn";
    device->worn = false;
    saver->Update(0.1f);
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());
    device->worn = true;
    saver->Update(0.1f);
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence()) << "reset when put on again";
}

// Exhibit mode on: the tools reset and views 1 and 2 of the first display hidden; off changes
// nothing else; without a tool chain only the views are hidden. The display is in headset mode,
// where views 0, 1 and 2 show.
TEST_F(ScreenSaverTest, ExhibitModeResetsToolsAndHidesTwoViews)
{
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    display->SetMode(0);
    ASSERT_TRUE(display->IsViewVisible(1));
    ASSERT_TRUE(display->IsViewVisible(2));
    EXPECT_FALSE(saver->GetIsExhibitMode());
    saver->SetIsExhibitMode(true);
    EXPECT_TRUE(saver->GetIsExhibitMode());
    EXPECT_EQ(toolchain->GetResetCount(), 1);
    EXPECT_TRUE(display->IsViewVisible(0));
    EXPECT_FALSE(display->IsViewVisible(1));
    EXPECT_FALSE(display->IsViewVisible(2));
    saver->SetIsExhibitMode(false);
    EXPECT_FALSE(saver->GetIsExhibitMode());
    EXPECT_FALSE(display->IsViewVisible(1));
    EXPECT_EQ(toolchain->GetResetCount(), 1);

    display->SetViewVisible(1, true);
    display->SetViewVisible(2, true);
    ASSERT_TRUE(display->IsViewVisible(1));
    saver->SetToolchain(nullptr);
    saver->SetIsExhibitMode(true);
    EXPECT_FALSE(display->IsViewVisible(1));
    EXPECT_FALSE(display->IsViewVisible(2));
    EXPECT_EQ(toolchain->GetResetCount(), 1);
    EXPECT_FALSE(display->IsViewVisible(8));
    EXPECT_FALSE(display->IsViewVisible(-1));
}

// An empty library, and a library without a candidate: the show keeps running and opens nothing,
// at every update while no project is bound.
TEST_F(ScreenSaverTest, NothingToShowKeepsTheShowRunning)
{
    StartShow();
    for (int i = 0; i < 3; ++i)
    {
        saver->Update(1.0f);
        EXPECT_EQ(Opened(), "");
    }
    EXPECT_TRUE(saver->GetIsScreenSaverOn());

    ConfigManager::SetStringVariable("exhibitModeKeywords", "zebra");
    AddEntry("A", "alpha");
    AddEntry("B", "beta zebra", false); // the only match, but no project file
    saver->Update(1.0f);
    EXPECT_EQ(Opened(), "");
    Bind("A");
    Run(40);
    EXPECT_EQ(Opened(), "");
    EXPECT_TRUE(saver->GetIsScreenSaverOn());
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());
}

// Keywords " beta ,alpha " (spaces trimmed): entries whose notes hold either, in library order,
// one every 38 s, after the bound project and wrapping round; an entry without a project file is
// passed by. With the bound project the only candidate, nothing else opens.
TEST_F(ScreenSaverTest, KeywordsOrderAndWrap)
{
    ConfigManager::SetStringVariable("exhibitModeKeywords", " beta ,alpha ");
    AddEntry("A", "the alpha show");
    AddEntry("B", "nothing here");
    AddEntry("C", "has beta");
    AddEntry("D", "Alpha"); // case-sensitive: no match
    AddEntry("E", "beta without a file", false);
    AddEntry("F", "alphabet");
    StartShow();
    // No project bound: the first candidate, at the next update.
    EXPECT_EQ(Opened(), "");
    saver->Update(1.0f);
    EXPECT_EQ(Opened(), "A");

    Bind("A");
    Run(37);
    EXPECT_EQ(Opened(), "");
    saver->Update(1.0f);
    EXPECT_EQ(Opened(), "C");
    Bind("C");
    Run(38);
    EXPECT_EQ(Opened(), "F");
    Bind("F");
    Run(38);
    EXPECT_EQ(Opened(), "A") << "wraps round";
    // The bound project must be in the library for the walk to start.
    Bind("Z");
    Run(38);
    EXPECT_EQ(Opened(), "");

    // One keyword naming the bound project only: nothing else opens.
    ConfigManager::SetStringVariable("exhibitModeKeywords", "has");
    Bind("C");
    Run(38);
    EXPECT_EQ(Opened(), "");
    // An empty keyword (",," between spaces) matches every entry: after C comes D.
    ConfigManager::SetStringVariable("exhibitModeKeywords", "zebra, ,zebra");
    Run(38);
    EXPECT_EQ(Opened(), "D");
    EXPECT_TRUE(saver->GetIsScreenSaverOn());
}
