// The menu stack in the running application, with a GL context and a small converted project in
// a temporary library: the menu button on the root opens the main menu, the main menu's actions
// open the project three menus deep (the project-opening state binds it and the file is opened),
// closing it returns to [root, main menu], and a card restore reaches the same three states.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cards/cardmanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "inputmanager/inputmanager.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

std::string Convert(const fs::path& folder, const std::string& name, glm::ivec3 size)
{
    fs::create_directories(folder);
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), name);
        ConversionDriver driver;
        driver.SetInput(ConversionTest::MakeSource(size, ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true));
        driver.SetOutput(project);
        driver.Start();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE) << folder / name;
    }
    return (folder / name / (name + ".vxg")).string();
}

class MenuStackGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseGeneratedResources();
        app.SetupFileSystem();
        app.SetDPI(96, 96);
        app.SetHasGlfw(true);
        ASSERT_EQ(app.Init(), 0);
        core = app.GetCore();
        menus = core->GetMenuStateMachine();
        path = Convert(dir.Path(), "tiny", glm::ivec3(12, 10, 6));
        VolumeLibrary::LibraryEntry entry;
        entry.name = "tiny";
        entry.path = path;
        core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }
    void TearDown() override
    {
        app.Free();
        TestUtil::GLTest::TearDown();
    }
    void Send(const std::string& name, const std::string& argument)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    std::string BoundPath() const
    {
        VoxelProject* project = core->GetCurrentProject();
        return project ? project->GetPathToProjectFile().string() : std::string();
    }
    void ExpectThreeDeepWithTheProject()
    {
        ASSERT_TRUE(menus->IsThirdLevel());
        EXPECT_NE(dynamic_cast<OpenProjectMenuState*>(menus->GetCurrentState()), nullptr);
        ASSERT_NE(core->GetCurrentProject(), nullptr);
        EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(path));
        EXPECT_EQ(core->GetProject()->GetProjectName(), "tiny");
    }

    TestUtil::TempDir dir;
    vxApplication app;
    Core* core = nullptr;
    MenuStateMachine* menus = nullptr;
    std::string path;
};

TEST_F(MenuStackGL, TheMenusOpenAProjectAndClosingItReturnsToTheMainMenu)
{
    ASSERT_TRUE(menus->IsRootOnly());
    EXPECT_NE(dynamic_cast<RootMenuState*>(menus->GetCurrentState()), nullptr);
    // The controller's menu button (input code 36, action bit 2).
    core->GetInputManager()->Dispatch(MenuStateMachine::kMenuButtonCodes[0], MenuStateMachine::kMenuButtonAction);
    ASSERT_EQ(menus->GetStateCount(), 2u);
    auto* main = dynamic_cast<MainMenuState*>(menus->GetCurrentState());
    ASSERT_NE(main, nullptr);
    app.Update(0.0f);
    EXPECT_EQ(main->GetListedNames(), (std::vector<std::string>{"tiny"}));
    Send("dense_voxel_action", "tiny");
    ExpectThreeDeepWithTheProject();
    EXPECT_FALSE(menus->AreMenusOpen());
    app.Update(0.016f);

    // The menu button on the open project is for the volume menu; popping closes the project.
    menus->PopState();
    app.Update(0.016f);
    EXPECT_EQ(menus->GetStateCount(), 2u);
    EXPECT_EQ(menus->GetCurrentState(), main);
    EXPECT_EQ(core->GetProject(), nullptr);
}

TEST_F(MenuStackGL, ACardRestoreReachesTheSameThreeStates)
{
    CardRecord card;
    card.m_projectName = "tiny";
    core->GetCardManager()->RestoreState(card);
    app.Update(0.0f);
    ExpectThreeDeepWithTheProject();
    // The application closes the project: back to the root alone.
    app.CloseOpenedProject();
    EXPECT_TRUE(menus->IsRootOnly());
    EXPECT_EQ(core->GetProject(), nullptr);
}
} // namespace
