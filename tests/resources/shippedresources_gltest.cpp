// The built resource archive "data.sb", mounted as the application mounts it and with nothing
// else to read from: the core's material factory builds the five materials from it, the
// shipped models load with their nodes, materials and textures, and the skies are cube maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "hud/hud.h"
#include "materialmanager/materialfactory.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
class ShippedResources : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(TestUtil::UseShippedArchive());
        // The settings are loaded before the core is made, as the application does.
        ConfigManager::LoadConfig();
    }
};
} // namespace

TEST_F(ShippedResources, ModelsLoadWithTheirMaterialsAndTextures)
{
    TestUtil::LogCapture log;
    testing::internal::CaptureStdout();
    Core core(glm::ivec2(96, 96), true);
    const std::string compiler = testing::internal::GetCapturedStdout();
    EXPECT_EQ(compiler.find("ERROR"), std::string::npos) << compiler;
    auto* factory = static_cast<MaterialFactory*>(core.GetMaterialFactory());
    ASSERT_NE(factory, nullptr) << "a core with graphics and a GL context makes the factory";
    EXPECT_EQ(factory->materials.size(), 5u);

    struct Row
    {
        const char* model;
        std::vector<std::pair<const char*, const char*>> nodes; // node, its material
    } rows[] = {
        {"models/Podium/Button.bdae", {{"Sphere", "UnlitColor"}, {"Cylinder", "UnlitColor"}, {"Cylinder.001", "UnlitColor"}}},
        {"models/RoundTable/RoundTable.bdae", {{"Top", "LitTexture"}, {"Column", "LitTexture"}}},
        {"models/OfficeChair/OfficeChair.bdae",
         {{"Seat", "UnlitColor"}, {"Back", "UnlitColor"}, {"Column", "UnlitColor"}, {"Foot", "UnlitColor"}}},
        {"models/Podium/HalfSquareTorus.bdae", {{"Desk", "UnlitColor"}}},
        {"models/PlayPauseButton/PlayButton.bdae", {{"Disc", "UnlitColor"}, {"Play", "UnlitColor"}}},
        {"models/Microphone/Microphone.bdae", {{"Mic", "UnlitColor"}, {"MicSign", "UnlitColor"}}},
        {"models/DroneCamera/CameraModel.bdae", {{"Body", "UnlitColor"}, {"Lens", "UnlitColor"}}},
        {"models/ConferenceTable/ConferenceTable.bdae", {{"Top", "LitTexture"}, {"Legs", "LitTexture"}}},
        {"models/Tablet/Tablet.bdae", {{"Body", "LitTexture"}, {"Screen", "GlassDisplay"}}},
    };
    for (const Row& row : rows)
    {
        SB::Scene scene;
        scene.SetMaterialFactory(core.GetMaterialFactory());
        std::unique_ptr<SB::SceneNode> root(scene.Load(row.model, true));
        ASSERT_EQ(root->GetChildCount(), static_cast<int>(row.nodes.size())) << row.model;
        for (const auto& [name, material] : row.nodes)
        {
            SB::SceneNode* node = root->FindNode(name);
            ASSERT_NE(node, nullptr) << row.model << " " << name;
            ASSERT_FALSE(node->m_proxies.empty()) << row.model << " " << name;
            for (const SB::RenderProxy& proxy : node->m_proxies)
            {
                ASSERT_NE(proxy.GetMaterial(), nullptr) << row.model << " " << name;
                EXPECT_EQ(proxy.GetMaterial()->GetMaterial()->GetName(), material) << row.model << " " << name;
                for (const auto& texture : proxy.GetMaterial()->m_textures)
                    EXPECT_GT(texture->m_width, 0) << row.model << " " << name << ": a texture is missing";
            }
        }
        root->UploadMeshes(true);
    }
    // The heads-up display from the shipped GUI file, with its warning icon.
    ASSERT_NE(core.GetHUD(), nullptr);
    ASSERT_NE(core.GetHUD()->GetRoot(), nullptr);
    EXPECT_NE(core.GetHUD()->GetRoot()->GetElement("ProgressValue"), nullptr);
    ASSERT_NE(core.GetHUD()->GetWarningIcon(), nullptr);
    EXPECT_EQ(core.GetHUD()->GetWarningIcon()->m_width, 64);
    // The speech recogniser's acoustic model is not shipped: its two lines (each with its source
    // line) are expected, as information, since no user can do anything about them; nothing
    // else may complain.
    std::string text = log.Text();
    for (const char* expected : {"I: Failed to init sphinx.\n", "I: @Sphinx.SwitchState: Sphinx had not been initialized!\n"})
    {
        const size_t at = text.find(expected);
        ASSERT_NE(at, std::string::npos) << expected << text;
        const size_t end = text.find("\nline:", at);
        ASSERT_NE(end, std::string::npos) << text;
        text.erase(at, text.find('\n', end + 1) + 1 - at);
    }
    // What the sound libraries report depends on the machine's sound hardware (none, on a
    // build machine): their lines are left out.
    for (const char* prefix : {"I: ALSA: ", "I: Audio: ", "I: OpenAL: "})
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
            if (at == 0 || text[at - 1] == '\n')
                text.erase(at, text.find('\n', at) + 1 - at);
            else
                at += 1;
    // The tablet's page, then one option template for each of its eight channel options.
    std::string tablet = "I: GUILoader::LoadDOC Reading GUI xml file: TabletMenu.xml\n"
                         "I: Reading SchemeFile: TabletMenu.xml\n";
    for (int option = 0; option < 8; ++option)
        tablet += "I: GUILoader::LoadDOC Reading GUI xml file: CheckBoxTemplate.xml\n"
                  "I: Reading SchemeFile: CheckBoxTemplate.xml\n";
    // Then the menu-state machine's two radial-menu pages, one per hand.
    for (int hand = 0; hand < 2; ++hand)
        tablet += "I: GUILoader::LoadDOC Reading GUI xml file: RadialMenu.xml\n"
                  "I: Reading SchemeFile: RadialMenu.xml\n";
    EXPECT_EQ(text, "I: Reading Font File: fonts/fonts.xml\n"
                    "I: Reading material list: Materials.xml\n" +
                        tablet +
                        "I: GUILoader::LoadDOC Reading GUI xml file: Teleprompter.xml\n"
                        "I: Reading SchemeFile: Teleprompter.xml\n"
                        "I: GUILoader::LoadDOC Reading GUI xml file: HUDTemplate.xml\n"
                        "I: Reading SchemeFile: HUDTemplate.xml\n");
}

// The presentation room carries every node the room uses by name: the floor-and-screens parts
// among the root's children, the screens (with a texture the display replaces), both walls, the
// walking-area corners and the intro's nine cameras.
TEST_F(ShippedResources, TheRoomHasItsNamedNodes)
{
    Core core(glm::ivec2(96, 96), true);
    SB::Scene scene;
    scene.SetMaterialFactory(core.GetMaterialFactory());
    std::unique_ptr<SB::SceneNode> room(scene.Load("models/room/room_0_windows.bdae", true));
    ASSERT_TRUE(room);
    std::set<std::string> children;
    for (int i = 0; i < room->GetChildCount(); ++i)
        children.insert(room->GetChild(i)->GetName());
    for (const char* name : {"Box001", "Box002", "Box003", "Plane014", "Plane007", "wall_px001", "wall_px002",
                             "WalkingDummyMin", "WalkingDummyMax"})
        EXPECT_EQ(children.count(name), 1u) << name;
    for (int k = 0; k <= 8; ++k)
    {
        const std::string name = "Camera_00" + std::to_string(k);
        EXPECT_NE(room->FindNode(name), nullptr) << name;
    }
    for (const char* name : {"TV", "TV001", "TV002"})
    {
        SB::SceneNode* screen = room->FindNode(name);
        ASSERT_NE(screen, nullptr) << name;
        ASSERT_FALSE(screen->m_proxies.empty()) << name;
        ASSERT_NE(screen->m_proxies.front().GetMaterial(), nullptr) << name;
        EXPECT_FALSE(screen->m_proxies.front().GetMaterial()->m_textures.empty()) << name;
    }
    // The walking area lies inside the room, its minimum below its maximum.
    const glm::vec3 low(*room->FindNode("WalkingDummyMin")->GetWorldMatrix() * glm::vec4(0, 0, 0, 1));
    const glm::vec3 high(*room->FindNode("WalkingDummyMax")->GetWorldMatrix() * glm::vec4(0, 0, 0, 1));
    EXPECT_LT(low.x, high.x);
    EXPECT_LT(low.y, high.y);
    room->UploadMeshes(true);
}

TEST_F(ShippedResources, SkiesAreCubeMaps)
{
    for (const char* name : {"skybox_0.pvr", "skybox_1.pvr"})
    {
        TestUtil::LogCapture log;
        std::shared_ptr<SB::Texture> sky = SB::TextureManager::GetInstance()->GetTexture(name, true);
        EXPECT_TRUE(sky->m_cube) << name;
        EXPECT_EQ(sky->m_width, 128) << name;
        EXPECT_EQ(log.Text(), "") << name;
    }
}

TEST_F(ShippedResources, ATabletAgainstTheSky)
{
    // A picture to look at (LUMETRA_TEST_PICTURES): the default sky behind the tablet, seen
    // from in front of its screen and a little above. Checked here only for what must hold
    // whatever the art: the sky fills the corners and the tablet's dark glass covers the centre.
    // The model stands in its grab box's frame: 0.46 x 0.03 x 0.32 m from its corner, the
    // screen on the y = 0 face, centred at (0.23, 0, 0.16).
    Core core(glm::ivec2(96, 96), true);
    SB::Scene scene;
    scene.SetMaterialFactory(core.GetMaterialFactory());
    std::unique_ptr<SB::SceneNode> tablet(scene.Load("models/Tablet/Tablet.bdae", true));
    tablet->UploadMeshes(true);

    constexpr int kSize = 96;
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SB::Camera camera;
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(glm::vec3(0.23f, -0.75f, 0.3f));
    camera.LookAt(glm::vec3(0.23f, 0.0f, 0.16f));
    camera.UpdateProjectionMatrix();
    SB::RenderQueue queue;
    queue.InitSkybox(true, 0);
    queue.DrawSkybox(camera, 0);
    queue.AddNode(*tablet).Draw(camera);

    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    TestUtil::TempDir dir;
    EXPECT_TRUE(TestUtil::SavePicture(dir / "tablet.png", pixels, kSize, kSize));
    target.Unbind();
    glDisable(GL_DEPTH_TEST);
    auto at = [&](int x, int y) { return &pixels[static_cast<size_t>(y * kSize + x) * 4]; };
    for (int corner : {0, kSize - 1})
    {
        const uint8_t* p = at(corner, corner);
        EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << "the sky covers the clear colour";
    }
    const uint8_t* centre = at(kSize / 2, kSize / 2);
    EXPECT_LT(centre[0] + centre[1] + centre[2], 3 * 96) << "the tablet's dark glass in the middle";
}
