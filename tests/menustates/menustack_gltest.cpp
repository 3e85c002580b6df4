// The menu stack in the running application, with a GL context and a small converted project in
// a temporary library: the menu button on the root opens the main menu, the main menu's actions
// open the project three menus deep (the project-opening state binds it and the file is opened),
// closing it returns to [root, main menu], and a card restore reaches the same three states.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cards/cardmanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "inputmanager/inputmanager.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "taskmanager/taskmanager.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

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
        path = ConversionTest::ConvertSynthetic(dir.Path(), "tiny", glm::ivec3(12, 10, 6));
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

// Pillow writes a 6 x 4 RGBA picture, its base64 text and the pixels it decodes it to.
const char* const kThumbnailScript = R"(
import base64, sys
from PIL import Image
out = sys.argv[1]
image = Image.new("RGBA", (6, 4))
image.putdata([((x * 40) % 256, (y * 80) % 256, 200 - x * 20, 255 - y * 30) for y in range(4) for x in range(6)])
image.save(out + "/thumb.png")
open(out + "/thumb.b64", "w").write(base64.b64encode(open(out + "/thumb.png", "rb").read()).decode())
open(out + "/thumb.rgba", "wb").write(Image.open(out + "/thumb.png").convert("RGBA").tobytes())
)";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(MenuStackGL, AThumbnailReachesItsButtonsTextureWithPillowsPixels)
{
    ASSERT_EQ(TestUtil::RunPython(kThumbnailScript, {dir.Str()}), 0);
    VolumeLibrary::LibraryEntry entry = core->GetVolumeLibrary()->GetEntry("tiny");
    entry.thumbnail = ReadAll(dir / "thumb.b64");
    core->GetVolumeLibrary()->PutEntry(entry, "", false);
    menus->PressMenuButton();
    auto* main = dynamic_cast<MainMenuState*>(menus->GetCurrentState());
    ASSERT_NE(main, nullptr);
    app.Update(0.0f); // builds the list and queues the decoding
    TaskManager::GetInstance()->WaitForAll();
    app.Update(0.0f); // the completion
    ASSERT_EQ(main->GetAppliedThumbnails(), 1);

    SB::GUIElement* button = main->GetGUI()->GetElement("tiny");
    ASSERT_NE(button, nullptr);
    SB::GUIElement* thumbnail = button->GetElement("thumbnail");
    ASSERT_NE(thumbnail, nullptr);
    const std::shared_ptr<SB::MaterialInstance>& material = thumbnail->GetProxy().GetMaterial();
    ASSERT_TRUE(material);
    ASSERT_FALSE(material->m_textures.empty());
    const std::shared_ptr<SB::Texture>& texture = material->m_textures[0];
    ASSERT_TRUE(texture);
    texture->Bind(0);
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    ASSERT_EQ(width, 6);
    ASSERT_EQ(height, 4);
    EXPECT_EQ(format, GL_SRGB8_ALPHA8);
    std::vector<uint8_t> pixels(6 * 4 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    texture->Unbind();
    // Rows as uploaded, top row first, like Pillow's.
    const std::string expected = ReadAll(dir / "thumb.rgba");
    ASSERT_EQ(expected.size(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), reinterpret_cast<const uint8_t*>(expected.data())));
    std::vector<uint8_t> bottomUp(pixels.size());
    for (int row = 0; row < 4; ++row)
        std::copy_n(pixels.begin() + row * 24, 24, bottomUp.begin() + (3 - row) * 24);
    EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / "menu_thumbnail.png", bottomUp, 6, 4));
}

TEST_F(MenuStackGL, TheApplicationOpensTheProjectListAndTheHelpMenu)
{
    CardRecord card;
    card.m_projectName = "tiny";
    core->GetCardManager()->RestoreState(card);
    app.Update(0.0f);
    ASSERT_TRUE(menus->IsThirdLevel());
    // Help from an open project: no menu is open (the project state is not one), so it goes on top.
    app.OpenHelpMenu();
    EXPECT_EQ(menus->GetStateCount(), 4u);
    // Asked again, the open help menu closes first: still one help menu.
    app.OpenHelpMenu();
    EXPECT_EQ(menus->GetStateCount(), 4u);
    EXPECT_NE(dynamic_cast<HelpMenuState*>(menus->GetCurrentState()), nullptr);
    app.OpenProjectList();
    EXPECT_EQ(menus->GetStateCount(), 2u);
    EXPECT_NE(dynamic_cast<MainMenuState*>(menus->GetCurrentState()), nullptr);
    EXPECT_EQ(core->GetProject(), nullptr);
    app.Update(0.0f);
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
