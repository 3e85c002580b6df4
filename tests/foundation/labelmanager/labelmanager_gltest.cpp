// Label textures on a real context: a stored label text with CR LF between two letters is
// listed with "<n>" and rendered as two lines of ink (two separate bands of rows in the
// texture), one line for the same letters without the break; textures are shared by equal
// texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/labelmanager/labelmanager.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
class LabelTextures : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        ASSERT_NE(m_core->GetLabelTextureFactory(), nullptr);
        // The application compiles the text program before it makes the core.
        SB::Shader* text = SB::ShaderManager::Instance()->GetShader("textShader.fs", "textShader.vs", "");
        ASSERT_NE(text, nullptr);
        TextEngine::GetInstance()->SetShader(text);
    }
    void TearDown() override
    {
        m_core.reset();
        TextEngine::GetInstance()->SetShader(nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<Core> m_core;
};

// Level 0 of a texture (rows bottom to top, as GL keeps them).
std::vector<uint8_t> ReadTexture(SB::Texture& texture, int& width, int& height)
{
    texture.Bind(0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    texture.Unbind();
    return pixels;
}

// The number of separate bands of rows that hold ink (a pixel brighter than half).
int InkBands(const std::vector<uint8_t>& pixels, int width, int height)
{
    int bands = 0;
    bool previous = false;
    for (int y = 0; y < height; ++y)
    {
        bool ink = false;
        for (int x = 0; x < width && !ink; ++x)
            ink = pixels[(size_t(y) * size_t(width) + size_t(x)) * 4] > 128;
        bands += ink && !previous;
        previous = ink;
    }
    return bands;
}
} // namespace

TEST_F(LabelTextures, CarriageReturnLineFeedGivesTwoLines)
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open((dir.Path() / "store").string(), true, false));
    db.SetCurrentExperiment("default");
    ASSERT_TRUE(db.Put<std::string>(db.FullKey("labels:: 1").c_str(), "a\r\nb"));
    ASSERT_TRUE(db.Put<std::string>(db.FullKey("labels:: 2").c_str(), "ab"));
    ASSERT_TRUE(db.Put<std::string>(db.FullKey("labels:: 3").c_str(), "ab"));
    LabelManager m;
    m.InjectDB(db, m_core->GetLabelTextureFactory());
    ASSERT_EQ(m.GetLabels(), (std::vector<std::string>{"a<n>b", "ab", "ab"}));
    const LabelManager::LabelTexture twoLines = m.GetLabelTexture(0);
    const LabelManager::LabelTexture oneLine = m.GetLabelTexture(1);
    ASSERT_NE(twoLines.texture, nullptr);
    ASSERT_NE(oneLine.texture, nullptr);
    EXPECT_EQ(m.GetLabelTexture(2).texture, oneLine.texture);
    EXPECT_GT(twoLines.size.y, oneLine.size.y * 3 / 2);

    int w = 0, h = 0;
    const std::vector<uint8_t> two = ReadTexture(*twoLines.texture, w, h);
    EXPECT_EQ(glm::ivec2(w, h), twoLines.size);
    ASSERT_TRUE(TestUtil::SavePicture(dir / "label_two_lines.png", two, w, h));
    EXPECT_EQ(InkBands(two, w, h), 2);
    const std::vector<uint8_t> one = ReadTexture(*oneLine.texture, w, h);
    ASSERT_TRUE(TestUtil::SavePicture(dir / "label_one_line.png", one, w, h));
    EXPECT_EQ(InkBands(one, w, h), 1);
}
