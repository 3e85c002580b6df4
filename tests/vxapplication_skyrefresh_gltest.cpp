// The frame's sky refresh reaches the configuration menu: when the sky of a frame differs from
// the last frame's, the drawing code sends "button_octreeTab" with "refresh", so a shown
// Rendering tab re-reads the skybox name while a shown General tab is left as it is.
#include <gtest/gtest.h>

#include <memory>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/configmenustate.h"
#include "menustates/menustatemachine.h"
#include "presentations/roommanager.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sblabel.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class SkyRefreshGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        ConfigManager::SetIntVariable("skyboxID", -1);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{32, 32, 32, 32});
        app->GetCore()->GetRoom()->SetRoomVisibleState(false);
        app->GetCore()->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    }
    void TearDown() override
    {
        app.reset();
        ConfigManager::SetIntVariable("skyboxID", -1);
        TestUtil::GLTest::TearDown();
    }
    std::string SkyName(ConfigMenuState* menu)
    {
        auto* label = dynamic_cast<SB::Label*>(menu->GetGUI()->GetElement("label_skybox_name"));
        return label ? label->GetText() : "<no label>";
    }
    void SelectTab(const char* button)
    {
        SB::BasicEvents::GUIAction action;
        action.name = button;
        app->GetCore()->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    std::unique_ptr<vxApplication> app;
};

TEST_F(SkyRefreshGL, ANewSkyRefreshesAShownRenderingTab)
{
    app->DrawAll(); // the frame's sky is now the setting's -1
    MenuStateMachine* menus = app->GetCore()->GetMenuStateMachine();
    auto* menu = menus->PushState<ConfigMenuState>();
    SelectTab("button_octreeTab");
    ASSERT_EQ(menu->GetCurrentTab(), 1);
    EXPECT_EQ(SkyName(menu), "None");
    // The sky changed elsewhere: the next frame's refresh shows it.
    ConfigManager::SetIntVariable("skyboxID", 1);
    EXPECT_EQ(SkyName(menu), "None");
    app->DrawAll();
    EXPECT_EQ(SkyName(menu), "Sunny");
    // On the General tab the refresh changes nothing.
    SelectTab("button_generalTab");
    ConfigManager::SetIntVariable("skyboxID", 2);
    app->DrawAll();
    EXPECT_EQ(menu->GetCurrentTab(), 0);
    EXPECT_TRUE(menu->HasHandler("showLabels"));
}
} // namespace
