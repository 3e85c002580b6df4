// The teleprompter under Mesa: the font sizes by setting (clamped), the scroll limit, auto scroll
// that stops at the end of the text (and never starts for a short one), a library change that
// brings the first script back, the whole-script panel, nothing while a narration plays, and the
// panel drawn as one textured plane facing the head.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/stateplayer.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "geometryrenderer/geometryrenderer.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "presentations/podium.h"
#include "teleprompter/teleprompter.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::StatePlayer;

size_t Lines(const std::string& text)
{
    size_t lines = 1;
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 1))
        ++lines;
    return lines;
}

std::string Words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "word" + std::to_string(i) + " ";
    return text;
}

class TeleprompterGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        // As the application starts: the settings are loaded, so what the panel saves is kept.
        ConfigManager::LoadConfig();
        ConfigManager::ResetConfig();
        ConfigManager::SetIntVariable("teleprompterFontSize", 2);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto ownPlayer = std::make_unique<StatePlayer>();
        player = ownPlayer.get();
        core->SetNarrationPlayer(std::move(ownPlayer));
        teleprompter = core->GetTeleprompter();
        library = core->GetTeleprompterScriptLibrary();
        ASSERT_NE(teleprompter, nullptr);
        ASSERT_NE(library, nullptr);
        // Each test starts from an empty library (the home is the test program's).
        for (const std::string& name : teleprompter->GetScriptNames())
            library->RemoveScript(name);
        teleprompter->SetIsEnabled(true);
        teleprompter->Update(0.0f);
        teleprompter->SetIsEnabled(false);
    }
    void TearDown() override
    {
        core.reset();
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    // One frame: the page into the frame buffer, then the update.
    void Frame(float dt)
    {
        teleprompter->Render();
        teleprompter->Update(dt);
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::unique_ptr<Core> core;
    StatePlayer* player = nullptr;
    Teleprompter* teleprompter = nullptr;
    TeleprompterScriptLibrary* library = nullptr;
};
} // namespace

TEST(TeleprompterFonts, SizeSettingNamesTheStyleAndIsClamped)
{
    const std::pair<int, const char*> cases[] = {{0, "Large"},    {1, "Medium"},   {2, "Regular"},
                                                 {3, "Small"},    {4, "Smaller"},  {5, "Smallest"},
                                                 {-4, "Large"},   {6, "Smallest"}, {1000000, "Smallest"}};
    for (const auto& [size, style] : cases)
        EXPECT_STREQ(Teleprompter::FontStyleName(size), style) << size;
}

TEST(TeleprompterScroll, LimitOfAThousandPointsIsAboutThreePointOneFour)
{
    // 1000 x 0.005 x 0.99865615 - 1.8553454 = 3.13793535 (worked by hand).
    EXPECT_NEAR(Teleprompter::ScrollLimitFor(1000.0f), 3.13793535f, 1e-5f);
    EXPECT_NEAR(Teleprompter::ScrollLimitFor(0.0f), -1.8553454f, 1e-7f);
}

TEST_F(TeleprompterGL, WithoutScriptsItShowsHowToAddOne)
{
    EXPECT_TRUE(teleprompter->GetScriptName().empty());
    EXPECT_NE(teleprompter->GetLaidOutText().find("Edit Scripts"), std::string::npos)
        << teleprompter->GetLaidOutText();
    EXPECT_FALSE(teleprompter->GetIsEnabled());
    int width = 0, height = 0;
    teleprompter->GetFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 400);
}

TEST_F(TeleprompterGL, TheLargestFontWrapsIntoMoreLinesThanTheSmallest)
{
    ASSERT_TRUE(library->CreateScript("talk", Words(200).c_str()));
    ConfigManager::SetIntVariable("teleprompterFontSize", 0);
    teleprompter->SetScript("talk");
    const size_t large = Lines(teleprompter->GetLaidOutText());
    ConfigManager::SetIntVariable("teleprompterFontSize", 5);
    teleprompter->RefreshScript();
    const size_t smallest = Lines(teleprompter->GetLaidOutText());
    // A size far outside the table is the smallest one.
    ConfigManager::SetIntVariable("teleprompterFontSize", 77);
    teleprompter->RefreshScript();
    EXPECT_EQ(Lines(teleprompter->GetLaidOutText()), smallest);
    EXPECT_GT(large, smallest * 2) << large << " " << smallest;
    EXPECT_EQ(teleprompter->GetScriptName(), "talk");
}

TEST_F(TeleprompterGL, AShortScriptNeverScrolls)
{
    ASSERT_TRUE(library->CreateScript("short", "Hello."));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f); // the library changed: the first script comes back
    EXPECT_EQ(teleprompter->GetScriptName(), "short");
    teleprompter->ToggleAutoScroll();
    Frame(0.5f);
    EXPECT_LT(teleprompter->GetScrollLimit(), 0.0f);
    EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
    EXPECT_FALSE(teleprompter->GetIsAutoScroll());
}

TEST_F(TeleprompterGL, AutoScrollStopsOneStepShortOfTheEnd)
{
    ASSERT_TRUE(library->CreateScript("long", Words(600).c_str()));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f);
    teleprompter->SetScrollSpeed(0.2f);
    teleprompter->ToggleAutoScroll();
    int frames = 0;
    while (teleprompter->GetIsAutoScroll() && frames < 10000)
    {
        Frame(0.5f);
        ++frames;
    }
    const float limit = teleprompter->GetScrollLimit();
    ASSERT_GT(limit, 0.5f);
    EXPECT_FALSE(teleprompter->GetIsAutoScroll());
    EXPECT_LT(teleprompter->GetScrollOffset(), limit);
    EXPECT_GE(teleprompter->GetScrollOffset(), limit - 0.1f - 1e-4f);
    // Steps of 0.1 from 0: the step that would reach the limit is taken back.
    EXPECT_EQ(frames, int(std::ceil(limit / 0.1f - 1e-4f)));
    EXPECT_FALSE(teleprompter->IsScrollAtLimit());
    teleprompter->ResetScroll();
    EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
}

TEST_F(TeleprompterGL, ALibraryChangeBringsTheFirstScriptBack)
{
    ASSERT_TRUE(library->CreateScript("first", Words(400).c_str()));
    ASSERT_TRUE(library->CreateScript("second", "Two."));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f);
    teleprompter->SetScript("first");
    teleprompter->ToggleAutoScroll();
    Frame(0.5f);
    EXPECT_GT(teleprompter->GetScrollOffset(), 0.0f);
    teleprompter->SetScript("second");
    library->ReplaceScriptText("second", "Changed.");
    ASSERT_TRUE(library->GetIsDirty());
    teleprompter->Update(0.0f);
    EXPECT_EQ(teleprompter->GetScriptName(), "first");
    EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
    EXPECT_FALSE(library->GetIsDirty());
    EXPECT_EQ(teleprompter->GetScriptNames(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TeleprompterGL, TheWholeScriptSizesThePanel)
{
    ASSERT_TRUE(library->CreateScript("long", Words(300).c_str()));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f);
    teleprompter->SetSingleScript(true);
    teleprompter->Update(0.0f);
    int width = 0, height = 0;
    teleprompter->GetFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, int(teleprompter->GetPanelHeight()));
    EXPECT_GT(height, 400);
}

TEST_F(TeleprompterGL, ThePanelIsOnePlaneFacingTheHeadAndNothingWhileANarrationPlays)
{
    ASSERT_TRUE(library->CreateScript("long", Words(300).c_str()));
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    teleprompter->SetPosition(glm::vec3(0.0f, 3.0f, 0.0f));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f);
    ASSERT_TRUE(teleprompter->GetTexture());
    const size_t planes = geometry->GetPlanes().size();
    player->state = NarrationPlayer::STATE_PLAYING;
    teleprompter->ToggleAutoScroll();
    Frame(1.0f);
    EXPECT_EQ(geometry->GetPlanes().size(), planes);
    EXPECT_EQ(teleprompter->GetScrollOffset(), 0.0f);
    player->state = NarrationPlayer::STATE_IDLE;
    Frame(1.0f);
    EXPECT_GT(geometry->GetPlanes().size(), planes);
    EXPECT_GT(teleprompter->GetScrollOffset(), 0.0f);

    // The plane's three corners (bottom left, bottom right, top left as the head sees it), 4/3
    // wide and 1 high. The head at the origin looks at a panel at (3, 4, 0): along (0.6, 0.8, 0),
    // so its right is (0.8, -0.6, 0) and its up +z.
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(0.0f));
    world->SetRotation(0.0f);
    world->SetHeadPosition(glm::vec3(0.0f));
    ASSERT_EQ(world->GetWorldHeadPosition(), glm::vec3(0.0f));
    teleprompter->SetPosition(glm::vec3(3.0f, 4.0f, 0.0f));
    geometry->Clear(false);
    Frame(0.0f);
    ASSERT_EQ(geometry->GetPlanes().size(), 3u);
    const glm::vec3 p(3.0f, 4.0f, 0.0f), right(0.8f * 2.0f / 3.0f, -0.6f * 2.0f / 3.0f, 0.0f), up(0.0f, 0.0f, 0.5f);
    const glm::vec3 corners[] = {p - right - up, p + right - up, p - right + up};
    for (int i = 0; i < 3; ++i)
    {
        const glm::vec3 at = geometry->GetVertices().at(size_t(geometry->GetPlanes()[size_t(i)].vertexIndex)).position;
        EXPECT_NEAR(glm::distance(at, corners[i]), 0.0f, 1e-5f) << i << ": " << at.x << " " << at.y << " " << at.z;
    }

    // The panel's place is kept in the settings file for the next start.
    core.reset();
    ConfigManager::LoadConfig();
    core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    EXPECT_EQ(core->GetTeleprompter()->GetPosition(), glm::vec3(3.0f, 4.0f, 0.0f));
}

// The podium's script buttons with a laid-out panel (its scroll limit above the offset): "next"
// on the last script selects the first, "previous" on the first the last. Auto scroll stops one
// step short of the limit, so "previous" there still goes back a script (it rewinds only at the
// limit itself).
TEST_F(TeleprompterGL, ThePodiumsScriptButtonsWrapAndRewind)
{
    ASSERT_TRUE(library->CreateScript("one", Words(300).c_str()));
    ASSERT_TRUE(library->CreateScript("two", Words(300).c_str()));
    teleprompter->SetIsEnabled(true);
    Frame(0.0f);
    ASSERT_EQ(teleprompter->GetScriptName(), "one");
    ASSERT_GT(teleprompter->GetScrollLimit(), 0.0f);
    Podium* podium = core->GetPodium();
    podium->PreviousScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "two");
    podium->NextScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "one");
    Frame(0.0f);
    teleprompter->SetScrollSpeed(10.0f);
    teleprompter->ToggleAutoScroll();
    for (int i = 0; i < 1000 && teleprompter->GetIsAutoScroll(); ++i)
        Frame(0.01f);
    ASSERT_GT(teleprompter->GetScrollOffset(), 0.0f);
    EXPECT_FALSE(teleprompter->IsScrollAtLimit()) << "auto scroll stops short of the limit";
    podium->PreviousScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "two");
}
