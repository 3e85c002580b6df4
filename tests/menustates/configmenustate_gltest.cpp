// The configuration menu with an open volume: the colour-blind check box recolours the channels
// of the project that is current when it is clicked (a project closed since is not touched), and
// the difference-shader check box shows the current render's "DIFF" option.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/configmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using V = VoxelProject;

// Runs the menu against real volumes: Open converts and loads one, Check plays a click on a check
// box, and the tests read the outcome from the project or the GUI.
class ConfigMenuProjectGL : public TestUtil::GLTest
{
protected:
    // Runs once for the suite, before the first SetUp, so the resource and texture paths are in
    // place when the render schemes are loaded.
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        // The states are closed while the core and its project still exist; menus belongs to the
        // core and must not be used after the reset.
        menus->CloseAll();
        core.reset(); // the project with it, while the context is current
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        TestUtil::GLTest::TearDown();
    }
    // Converts a generated 8 x 6 x 4 volume with the given number of channels, opens it and makes
    // it the current project. The returned pointer is borrowed: it is valid until the core lets go
    // of the project.
    VoxelProject* Open(int channels)
    {
        // The counter gives each volume a name of its own (c1, c2 and so on), so one test can open
        // several in the same directory.
        const std::string path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(8, 6, 4), channels), dir,
                                                           "c" + std::to_string(++m_opened));
        auto* project = new VoxelProject(core.get(), false); // the core owns it
        project->Init();
        // ASSERT_TRUE cannot be used here, because it returns without a value and this function
        // returns a pointer.
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        core->SetProject(project);
        return project;
    }
    // The action carries the new state of the box, so sending the same state twice is not a toggle
    // back.
    void Check(const std::string& name, bool checked)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.checked = checked;
        action.inProgress = false;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }

    // Declared before the core and therefore destroyed after it, as members go in reverse order.
    TestUtil::TempDir dir;
    int m_opened = 0;
    std::unique_ptr<Core> core;
    MenuStateMachine* menus = nullptr;
};

TEST_F(ConfigMenuProjectGL, ColourBlindPalettesFollowTheCheckBox)
{
    struct Case
    {
        int channels;
        bool on;
        glm::ivec4 expected;
    };
    // A marker for "keeps its colours", not a palette: the comparison below replaces it by the ids
    // read before the click.
    const glm::ivec4 unchanged(-1);
    // A palette fills all four ids, even for a volume of two channels. With one channel, switching
    // on leaves the colours alone, but switching off still writes the standard palette.
    for (const Case& c : {Case{3, true, {V::VIOLET, V::YELLOW, V::LIGHT_BLUE, V::BLUE}},
                          Case{3, false, {V::RED, V::GREEN, V::BLUE, V::VIOLET}},
                          Case{2, true, {V::VIOLET, V::YELLOW, V::LIGHT_BLUE, V::BLUE}},
                          Case{1, true, unchanged}, Case{1, false, {V::RED, V::GREEN, V::BLUE, V::VIOLET}}})
    {
        SCOPED_TRACE(std::to_string(c.channels) + (c.on ? " on" : " off"));
        VoxelProject* project = Open(c.channels);
        ASSERT_EQ(project->GetChannelCount(), c.channels);
        menus->PushState<ConfigMenuState>();
        // Start from colours neither palette uses.
        for (int channel = 0; channel < 4; ++channel)
            project->SetColorIdForChannel(channel, V::WHITE);
        // All four ids are white at this point, so a palette that was not applied cannot pass for
        // one that was.
        const glm::ivec4 before = project->GetColorIds();
        Check("colorBlind", c.on);
        EXPECT_EQ(ConfigManager::GetBoolVariable("useColorBlindMode"), c.on);
        EXPECT_EQ(project->GetColorIds(), c.expected == unchanged ? before : c.expected);
        // The menu is closed before the next case opens its project, so each case starts with a
        // newly pushed menu.
        menus->PopState();
        menus->Update(0.0f, nullptr);
    }
}

// The menu stays open while the project under it goes away and another arrives. It therefore has
// to ask for the current project at each click; a pointer kept from the push would be dangling.
TEST_F(ConfigMenuProjectGL, AProjectClosedAfterTheTabWasShownIsNotTouched)
{
    Open(3);
    menus->PushState<ConfigMenuState>();
    core->SetProject(nullptr); // closes and deletes it
    Check("colorBlind", true);
    // The setting is saved even though there is no project to recolour.
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    // A project opened since gets the palette.
    VoxelProject* next = Open(2);
    // The setting is already true here, so the palette must follow from the click itself and not
    // from a change of the setting.
    Check("colorBlind", true);
    EXPECT_EQ(next->GetColorIds(), glm::ivec4(V::VIOLET, V::YELLOW, V::LIGHT_BLUE, V::BLUE));
}

TEST_F(ConfigMenuProjectGL, DifferenceShaderFollowsTheRendersOption)
{
    VoxelProject* project = Open(1);
    // Owned by the project's render schemes, so it is used here only while that project stays
    // open.
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // The checks below are meant for a render that is not a colour one, so the test stops with a
    // clear message if the first render turns out to be one.
    if (render->IsOptionEnabled("COLORRGB"))
        GTEST_FAIL() << "the first render of a one-channel volume is a colour render";
    ConfigMenuState* config = menus->PushState<ConfigMenuState>();
    auto* box = dynamic_cast<SB::CheckBox*>(config->GetGUI()->GetElement("check_useDifferenceShader"));
    ASSERT_NE(box, nullptr);
    // Compared with the option itself rather than a fixed value, so the test holds whichever way
    // the shipped scheme sets "DIFF".
    EXPECT_EQ(box->IsChecked(), render->IsOptionEnabled("DIFF"));
    EXPECT_TRUE(config->GetGUI()->GetElement("useDifferenceShaderLabel")->IsVisible());
}
} // namespace
