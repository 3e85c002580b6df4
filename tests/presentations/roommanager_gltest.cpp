// The presentation room under Mesa: the seats of each table mode drawn in one instanced pass give
// the picture of the chair model drawn once per seat on its own (and the highlight pass draws
// without GL errors); the screens take pictures of any raster type as packed 8-bit RGB (read back
// from the display's texture); the drone's screen shows a captured grey frame as grey RGB.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "foundation/imagerender/imageobject.h"
#include "presentations/roommanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kSize = 96;

// The level-0 image of a 2-D texture, rows bottom to top, in the format asked for.
std::vector<uint8_t> TextureImage(SB::Texture& texture, GLenum format, int channels)
{
    texture.Bind(0);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return pixels;
}

class RoomGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        ConfigManager::ResetConfig();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        room = core->GetRoom();
        ASSERT_NE(room, nullptr);
        ASSERT_NE(room->GetChair(), nullptr) << "the chair model is shipped";
    }
    void TearDown() override
    {
        core.reset();
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    // Core's camera 7 m above the room's centre, looking down (y up in the picture).
    void LookDown()
    {
        SB::Camera* camera = core->GetCamera();
        camera->SetPerspective(60.0f, 1.0f);
        camera->SetClipPlanes(0.07f, 100.0f);
        camera->SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera->SetPosition(glm::vec3(0.0f, 0.0f, 7.0f));
        camera->LookAt(glm::vec3(0.0f, 0.0f, 0.0f));
        camera->UpdateProjectionMatrix();
    }
    // Draws into a fresh target and reads it back.
    template <typename Draw>
    std::vector<uint8_t> Picture(SB::FBO& target, Draw draw)
    {
        target.Bind();
        glViewport(0, 0, kSize, kSize);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        target.Unbind();
        glDisable(GL_DEPTH_TEST);
        return pixels;
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::unique_ptr<Core> core;
    RoomManager* room = nullptr;
};
} // namespace

TEST_F(RoomGL, InstancedSeatsLookLikeEachSeatDrawnOnItsOwn)
{
    LookDown();
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
    // The chair model again, drawn once per seat with the seat as its placement.
    SB::Scene scene;
    scene.SetMaterialFactory(core->GetMaterialFactory());
    std::unique_ptr<SB::SceneNode> single(scene.Load("models/OfficeChair/OfficeChair.bdae", false));
    ASSERT_TRUE(single);
    single->UploadMeshes(true);
    // The chair's first part gets a placement of its own under the seat (a turn about an axis off
    // the world's and a shift), in both chairs: the instances must put it as the scene graph does,
    // the seat's placement times the part's.
    ASSERT_GT(room->GetChair()->GetChildCount(), 0);
    const glm::mat4 part = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.2f, 0.05f)), 1.2f,
                                       glm::normalize(glm::vec3(1.0f, 2.0f, 2.0f)));
    for (SB::SceneNode* chair : {room->GetChair(), single.get()})
    {
        SB::SceneNode* first = chair->GetChild(0);
        if (first->m_localMatrices.empty())
            first->m_localMatrices.emplace_back(1.0f);
        first->m_localMatrices[0] = part;
        first->MarkDirty();
    }
    TestUtil::TempDir dir;
    const std::filesystem::path folder = TestUtil::PictureFolder(dir, "roomseats");
    SB::RenderQueue queue;
    const struct
    {
        int mode, chairs;
        size_t seats;
    } cases[] = {{1, 5, 5}, {1, 10, 10}, {2, 8, 8}, {3, 0, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " chairs " << c.chairs);
        room->SetTableSeating(uint8_t(c.mode));
        room->SetChairCount(c.chairs);
        room->Update(0.0f);
        const std::vector<glm::mat4> seats = room->GetChairTransforms();
        ASSERT_EQ(seats.size(), c.seats);
        const std::vector<uint8_t> instanced = Picture(target, [&] { room->RenderNodes(queue); });
        const std::vector<uint8_t> separate = Picture(target, [&] {
            for (const glm::mat4& seat : seats)
            {
                single->m_localMatrices[0] = seat;
                single->MarkDirty();
                queue.AddNode(*single);
            }
            queue.Draw(*core->GetCamera());
        });
        const std::string name = "mode" + std::to_string(c.mode) + "_" + std::to_string(c.chairs);
        TestUtil::SavePicture(folder / (name + "_instanced.png"), instanced, kSize, kSize);
        TestUtil::SavePicture(folder / (name + "_separate.png"), separate, kSize, kSize);
        int lit = 0, differing = 0;
        for (size_t i = 0; i < instanced.size(); i += 4)
        {
            lit += instanced[i] + instanced[i + 1] + instanced[i + 2] > 0;
            for (int k = 0; k < 3; ++k)
                differing += std::abs(int(instanced[i + k]) - int(separate[i + k])) > 2;
        }
        EXPECT_GT(lit, int(c.seats) * 4) << "every seat shows";
        EXPECT_EQ(differing, 0);
    }
    // The highlight pass (through everything) runs without GL errors; a highlighted seat where
    // no chair stands (the room's centre) shows in the highlight colour.
    room->SetHighlightedChair(true, glm::mat4(1.0f));
    const std::vector<uint8_t> highlighted = Picture(target, [&] { room->RenderNodes(queue); });
    TestUtil::SavePicture(folder / "highlighted.png", highlighted, kSize, kSize);
    // "GreenTeleport" is (60, 200, 110) in the shipped colour variables.
    int greenPixels = 0;
    for (size_t i = 0; i < highlighted.size(); i += 4)
        greenPixels += std::abs(int(highlighted[i]) - 60) <= 2 && std::abs(int(highlighted[i + 1]) - 200) <= 2 &&
                       std::abs(int(highlighted[i + 2]) - 110) <= 2;
    EXPECT_GT(greenPixels, 4);
}

// Pictures of several types on the screens: the display's texture holds them as 8-bit RGB
// (3 x 2 pixels, so that the rasters' rows are padded): grey as grey, 16 bits by their high
// byte, two channels as red and green.
TEST_F(RoomGL, ScreensTakeEveryRasterTypeAsPackedRGB)
{
    struct Case
    {
        Raster::DataType type;
        std::vector<uint8_t> voxel;
        std::vector<uint8_t> rgb;
    };
    const Case cases[] = {
        {Raster::R8, {90}, {90, 90, 90}},
        {Raster::R16, {0x34, 0xC8}, {0xC8, 0xC8, 0xC8}},
        {Raster::RG8, {200, 30}, {200, 30, 0}},
        {Raster::RGB8, {5, 6, 7}, {5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        Raster raster = Raster::ConstructEmpty(c.type, glm::ivec3(3, 2, 1));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                std::copy(c.voxel.begin(), c.voxel.end(), raster.GetScanLinePtr(y, 0) + x * c.voxel.size());
        room->DisplayRaster(raster, false);
        EXPECT_EQ(room->GetDisplayState(), 1);
        SB::FBO* display = room->GetDisplayFrameBuffer();
        ASSERT_NE(display, nullptr);
        int width = 0, height = 0;
        display->GetSize(width, height);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        const std::vector<uint8_t> pixels = TextureImage(*display->GetColorTexture(), GL_RGB, 3);
        ASSERT_EQ(pixels.size(), 18u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + i * 3, pixels.begin() + i * 3 + 3), c.rgb) << i;
    }
    // Back to the text page: the display goes back to 640 x 420.
    room->SetDisplayState(0);
    room->PushTextline("%s", "Welcome");
    room->Update(0.0f);
    int width = 0, height = 0;
    room->GetDisplayFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 420);
    // The screens show the display.
    for (SB::SceneNode* screen : room->GetScreens())
        EXPECT_EQ(screen->m_proxies.front().GetMaterial()->m_textures[0], room->GetDisplayFrameBuffer()->GetColorTexture());
}

TEST_F(RoomGL, TheDronesScreenShowsAGreyCaptureAsGreyRGB)
{
    DroneCamera* drone = core->GetDroneCamera();
    CaptureManager* captures = core->GetCaptureManager();
    drone->SetDroneEnabled(true);
    drone->SetDronePosition(glm::vec3(0.0f, 3.0f, 1.5f));
    Raster grey = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 3, 1));
    for (int y = 0; y < 3; ++y)
        std::fill_n(grey.GetScanLinePtr(y, 0), 5, uint8_t(100 + y));
    ASSERT_TRUE(captures->PushCapturedFrame(grey));
    drone->Update();
    ASSERT_NE(drone->GetScreenFrameBuffer(), nullptr);
    const std::vector<uint8_t> rgb = TextureImage(*drone->GetScreenFrameBuffer()->GetColorTexture(), GL_RGB, 3);
    ASSERT_EQ(rgb.size(), size_t(5 * 3 * 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rgb[size_t((y * 5 + x) * 3 + k)], 100 + y) << x << " " << y;
    EXPECT_EQ(drone->GetScreen()->GetSize(), glm::vec2(5.0f, 3.0f));
    // An RGBA frame keeps its alpha.
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            uint8_t* p = rgba.GetScanLinePtr(y, 0) + x * 4;
            p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 77;
        }
    ASSERT_TRUE(captures->PushCapturedFrame(rgba));
    drone->Update();
    const std::vector<uint8_t> withAlpha = TextureImage(*drone->GetScreenFrameBuffer()->GetColorTexture(), GL_RGBA, 4);
    ASSERT_EQ(withAlpha.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(withAlpha.begin(), withAlpha.begin() + 4), (std::vector<uint8_t>{10, 20, 30, 77}));
}
