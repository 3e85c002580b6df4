// Preview tiles under Mesa: the scenes of a presentation (a narration's thumbnail, upright, at
// 160 x 90; the fallback picture at 106 x 106 for one without), the slides (each at its
// picture's size, pictures made by Pillow), the cycle of n + 1 slide positions, touches and
// drags of tiles, and the raster upload's formats read back with glGetTexLevelParameteriv and
// glGetTexImage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "interactiveobject/interactiveobject.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "preview/presentationpreview.h"
#include "preview/slidespreview.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class PreviewGL : public TestUtil::GLTest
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
        ConfigManager::ResetConfig();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    }
    void TearDown() override
    {
        core.reset();
        TestUtil::GLTest::TearDown();
    }

    // Level 0's width, height and internal format.
    static glm::ivec3 LevelOf(const SB::Texture& texture)
    {
        GLint w = 0, h = 0, format = 0;
        glBindTexture(GL_TEXTURE_2D, texture.m_id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, 0);
        return {w, h, format};
    }

    static void Release(const std::shared_ptr<ImageObject>& image, bool selected)
    {
        image->SetIsSelected(selected);
        image->GetInteractiveObject()->m_onRelease();
    }

    std::vector<std::shared_ptr<ImageObject>> Tiles(int kind) const
    {
        std::vector<std::shared_ptr<ImageObject>> tiles;
        for (const ImageRender::Entry& entry : core->GetImageRender()->GetImagesOfKind(kind))
            tiles.push_back(entry.image);
        return tiles;
    }

    std::unique_ptr<Core> core;
};

SB::FileHandle Thumbnail(int width, int height)
{
    // Pixel (x, y) of the stored picture is (y, x, 7): the rows tell which way up it went.
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = raster.GetData() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            p[0] = uint8_t(y);
            p[1] = uint8_t(x);
            p[2] = 7;
        }
    SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Write(file, raster);
    return file;
}
} // namespace

// Three narrations, a thumbnail only on the second: fallback, thumbnail (mirrored), fallback.
// Touching a scene plays the presentation from it; a drag of the arc does nothing.
TEST_F(PreviewGL, SceneTilesShowThumbnailsOrTheFallback)
{
    std::vector<PresentationFile::Narration> narrations(3);
    const char* const names[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i)
    {
        narrations[i].narrationName = names[i];
        narrations[i].narrationDurationSeconds = 2;
        narrations[i].narrationRecording = SB::FileHandle(new SB::MemoryFileAppenable(), boost::filesystem::path());
        const double t = 0.0;
        const uint32_t length = 0;
        narrations[i].narrationRecording.Write(reinterpret_cast<const char*>(&t), 8);
        narrations[i].narrationRecording.Write(reinterpret_cast<const char*>(&length), 4);
    }
    narrations[1].narrationThumbnail = Thumbnail(160, 90);
    core->GetPresentationLibrary()->ReloadLibrary();
    ASSERT_TRUE(core->GetPresentationLibrary()->CreatePresentationFile("Scenes", "Ada", "", 0, {}, {}, narrations));
    core->GetPresentationLibrary()->ReloadLibrary();
    PresentationManager* manager = core->GetPresentationManager();
    ASSERT_TRUE(manager->PlayPresentation(std::string("Scenes")));

    PresentationPreview preview;
    preview.SetCore(core.get());
    preview.Init();
    ASSERT_EQ(preview.GetSizes().size(), 3u);
    EXPECT_EQ(preview.GetSizes()[0], glm::vec2(106.0f, 106.0f));
    EXPECT_EQ(preview.GetSizes()[1], glm::vec2(160.0f, 90.0f));
    EXPECT_EQ(preview.GetSizes()[2], glm::vec2(106.0f, 106.0f));
    ASSERT_TRUE(preview.GetTextures()[1]);
    EXPECT_EQ(preview.GetTextures()[0], preview.GetTextures()[2]) << "one fallback picture";
    EXPECT_NE(preview.GetTextures()[0], preview.GetTextures()[1]);
    EXPECT_EQ(LevelOf(*preview.GetTextures()[1]), glm::ivec3(160, 90, GL_SRGB8));
    // Upright: the texture's first row is the stored picture's last (y = 89).
    std::vector<uint8_t> pixels(160 * 90 * 3);
    glBindTexture(GL_TEXTURE_2D, preview.GetTextures()[1]->m_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(pixels[0], 89);
    EXPECT_EQ(pixels[(89 * 160 + 5) * 3], 0);
    EXPECT_EQ(pixels[(89 * 160 + 5) * 3 + 1], 5);
    EXPECT_EQ(pixels[(89 * 160 + 5) * 3 + 2], 7);

    std::vector<std::shared_ptr<ImageObject>> tiles = Tiles(PresentationPreview::kKind);
    ASSERT_EQ(tiles.size(), 3u);
    NarrationPlayer* player = core->GetNarrationPlayer();
    EXPECT_EQ(player->GetPlayingNarrationName(), "a");
    Release(tiles[2], false);
    EXPECT_EQ(player->GetPlayingNarrationName(), "a") << "a drag is no touch";
    Release(tiles[2], true);
    EXPECT_EQ(player->GetPlayingNarrationName(), "c");
    EXPECT_EQ(manager->GetNarrationIndex(), 2);
    EXPECT_EQ(manager->GetState(), 1);

    // Refreshed for a presentation without narrations: no tiles, slots as they were.
    player->StopPlaying();
    manager->StopPlaying();
    ASSERT_TRUE(core->GetPresentationLibrary()->CreatePresentationFile("Bare", "Ada", "", 0, {}, {}, {}));
    core->GetPresentationLibrary()->ReloadLibrary();
    EXPECT_FALSE(manager->PlayPresentation(std::string("Bare")));
    preview.SetShown(false);
    preview.SetDirty(true);
    preview.Update(0.1f);
    EXPECT_EQ(Tiles(PresentationPreview::kKind).size(), 3u) << "not shown: not rebuilt";
    preview.SetShown(true);
    preview.Update(0.1f);
    EXPECT_FALSE(preview.GetDirty());
    EXPECT_TRUE(Tiles(PresentationPreview::kKind).empty());
    EXPECT_EQ(preview.GetSizes().size(), 3u);
    // A touch on a tile that a refresh removed does nothing (its handle may outlive it, held by
    // the grabbing tool).
    tiles[0]->SetIsSelected(true);
    const InteractiveObject::Callback release = tiles[0]->GetInteractiveObject()->m_onRelease;
    const std::weak_ptr<ImageObject> removed = tiles[0];
    tiles.clear();
    ASSERT_TRUE(removed.expired());
    release();
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
}

// Two slides at their pictures' sizes; Next and Previous walk the three positions (the last
// shows none); a touch shows and highlights a slide, a drag does not.
TEST_F(PreviewGL, SlideTilesAndTheirCycle)
{
    TestUtil::TempDir outside;
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "Image.new('RGB', (8, 4), (200, 10, 10)).save(sys.argv[1])\n"
                               "Image.new('RGBA', (6, 2), (10, 200, 10, 255)).save(sys.argv[2])\n";
    ASSERT_EQ(TestUtil::RunPython(script, {(outside / "one.png").string(), (outside / "two.png").string()}), 0);
    SupplementalLibrary* library = core->GetSupplementalLibrary();
    library->ReloadLibrary();
    ASSERT_TRUE(library->AddFile((outside / "one.png").string()));
    ASSERT_TRUE(library->AddFile((outside / "two.png").string()));
    library->SetActiveFilesList("");
    ASSERT_EQ(library->GetActiveFilesList().size(), 2u);

    SlidesPreview preview;
    preview.SetCore(core.get());
    preview.Init();
    ASSERT_EQ(preview.GetSizes().size(), 2u);
    EXPECT_EQ(preview.GetSizes()[0], glm::vec2(8.0f, 4.0f));
    EXPECT_EQ(preview.GetSizes()[1], glm::vec2(6.0f, 2.0f));
    EXPECT_EQ(LevelOf(*preview.GetTextures()[0]).x, 8);
    EXPECT_EQ(LevelOf(*preview.GetTextures()[1]), glm::ivec3(6, 2, LevelOf(*preview.GetTextures()[1]).z));
    const std::vector<std::shared_ptr<ImageObject>> tiles = Tiles(SlidesPreview::kKind);
    ASSERT_EQ(tiles.size(), 2u);

    SupplementalFileManager* slides = core->GetSupplementalFileManager();
    slides->SetSlideIndex(2);
    std::vector<int> walked;
    for (int i = 0; i < 4; ++i)
    {
        preview.Next();
        walked.push_back(slides->GetSlideIndex());
    }
    EXPECT_EQ(walked, (std::vector<int>{0, 1, 2, 0}));
    walked.clear();
    for (int i = 0; i < 2; ++i)
    {
        preview.Previous();
        walked.push_back(slides->GetSlideIndex());
    }
    EXPECT_EQ(walked, (std::vector<int>{2, 1}));

    slides->SetSlideIndex(2);
    Release(tiles[0], false);
    EXPECT_EQ(slides->GetSlideIndex(), 2) << "a drag is no touch";
    Release(tiles[0], true);
    EXPECT_EQ(slides->GetSlideIndex(), 0);
    EXPECT_TRUE(tiles[0]->IsHighlighted());
    EXPECT_FALSE(tiles[1]->IsHighlighted());
    // A presentation that stops takes the slide down: the position that shows none.
    core->GetPresentationManager()->StopPlaying();
    EXPECT_EQ(slides->GetSlideIndex(), 2);

    // A refresh with the same files keeps the textures.
    const std::vector<std::shared_ptr<SB::Texture>> before = preview.GetTextures();
    preview.Refresh();
    EXPECT_EQ(preview.GetTextures(), before);
}

// The upload's format per raster type: the internal format read back from the driver, no GL
// error (integer formats need integer pixel formats), and values of 16-bit, 32-bit and float
// rasters read back as given (a wrong element size would scramble them).
TEST_F(PreviewGL, UploadsUseTheFormatOfTheRasterType)
{
    struct Case
    {
        Raster::DataType type;
        GLint internal;
    };
    const std::vector<Case> cases = {
        {Raster::R8, GL_R8},         {Raster::R16, GL_R16},          {Raster::R32, GL_R32UI},
        {Raster::RG8, GL_RG8},       {Raster::RG16, GL_RG16},        {Raster::RG32, GL_RG32UI},
        {Raster::RGB8, GL_SRGB8},    {Raster::RGB16, GL_RGB16},      {Raster::RGB32, GL_RGB32UI},
        {Raster::RGBA8, GL_SRGB8_ALPHA8}, {Raster::RGBA16, GL_RGBA16}, {Raster::RGBA32, GL_RGBA32UI},
        {Raster::RF, GL_R16F},       {Raster::RGF, GL_RG32F},        {Raster::RGBF, GL_RGB32F},
        {Raster::RGBAF, GL_RGBA32F}, {Raster::RHF, GL_R16F},         {Raster::RGHF, GL_RG16F},
        {Raster::RGBHF, GL_RGB16F},  {Raster::RGBAHF, GL_RGBA16F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        Raster raster = Raster::ConstructEmpty(c.type, glm::ivec3(4, 2, 1));
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        ASSERT_TRUE(Preview::UploadRaster(*texture, raster));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(LevelOf(*texture), glm::ivec3(4, 2, c.internal));
    }

    // Values: R16 0x1234, R32 70000, RF 0.25, read back in the raster's own element type.
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 2, 1));
        const uint16_t value = 0x1234;
        for (size_t i = 0; i < 8; ++i)
            std::memcpy(raster.GetData() + i * 2, &value, 2);
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        ASSERT_TRUE(Preview::UploadRaster(*texture, raster));
        std::vector<uint16_t> back(8, 0);
        glBindTexture(GL_TEXTURE_2D, texture->m_id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_SHORT, back.data());
        EXPECT_EQ(back, std::vector<uint16_t>(8, 0x1234));
    }
    {
        Raster raster = Raster::ConstructEmpty(Raster::R32, glm::ivec3(4, 2, 1));
        const uint32_t value = 70000;
        for (size_t i = 0; i < 8; ++i)
            std::memcpy(raster.GetData() + i * 4, &value, 4);
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        ASSERT_TRUE(Preview::UploadRaster(*texture, raster));
        std::vector<uint32_t> back(8, 0);
        glBindTexture(GL_TEXTURE_2D, texture->m_id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, back.data());
        EXPECT_EQ(back, std::vector<uint32_t>(8, 70000u));
    }
    {
        Raster raster = Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 2, 1));
        const float value = 0.25f;
        for (size_t i = 0; i < 8; ++i)
            std::memcpy(raster.GetData() + i * 4, &value, 4);
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        ASSERT_TRUE(Preview::UploadRaster(*texture, raster));
        std::vector<float> back(8, 0.0f);
        glBindTexture(GL_TEXTURE_2D, texture->m_id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
        EXPECT_EQ(back, std::vector<float>(8, 0.25f));
    }
    // An odd width: rows of 5 RGB pixels (15 bytes) are padded to 16 in the raster, and of 5 grey
    // pixels to 8. Pixel (x, y) is (10 y + x, 100 + x, 200 - y) in RGB and 10 y + x in grey;
    // read back packed (no padding), the texture holds exactly those values in that order.
    {
        Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 1));
        Raster grey = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 2, 1));
        std::vector<uint8_t> rgbExpected, greyExpected;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const uint8_t value[3] = {uint8_t(10 * y + x), uint8_t(100 + x), uint8_t(200 - y)};
                std::memcpy(rgb.GetScanLinePtr(y, 0) + x * 3, value, 3);
                grey.GetScanLinePtr(y, 0)[x] = value[0];
                rgbExpected.insert(rgbExpected.end(), value, value + 3);
                greyExpected.push_back(value[0]);
            }
        for (const auto& [raster, expected, format] :
             {std::tuple{&rgb, &rgbExpected, GLenum(GL_RGB)}, std::tuple{&grey, &greyExpected, GLenum(GL_RED)}})
        {
            std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
            ASSERT_TRUE(Preview::UploadRaster(*texture, *raster));
            std::vector<uint8_t> back(expected->size(), 0);
            glBindTexture(GL_TEXTURE_2D, texture->m_id);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, back.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            EXPECT_EQ(back, *expected) << (format == GL_RGB ? "RGB" : "grey");
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Not one picture: refused.
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    TestUtil::LogCapture log;
    EXPECT_FALSE(Preview::UploadRaster(*texture, Raster()));
    EXPECT_FALSE(Preview::UploadRaster(*texture, Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 3))));
}
