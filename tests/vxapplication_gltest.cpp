// Start-up and shut-down of the application with a GL context: Init with graphics builds every
// manager in order, the debug overlay's program and glyph texture, the capture targets at the
// setting's size; Free deletes every manager in order and every GL object, and a later Init
// starts afresh.
#include <gtest/gtest.h>

#include <vector>

#include "common/coreorder.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "debugtextoverlay.h"
#include "hud/hud.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"
#include "vxapplication.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class VxApplicationGL : public TestUtil::GLTest
{
};

// The names of the GL objects an initialised application holds.
struct GLNames
{
    GLuint overlayTexture = 0;
    GLuint overlayProgram = 0;
    GLuint overlayBuffer = 0;
    GLuint captureColour = 0;
    GLuint captureDepth = 0;
    GLuint postColour = 0;
};

GLNames NamesOf(const vxApplication& app)
{
    GLNames names;
    names.overlayTexture = app.GetDebugTextOverlay()->GetTexture();
    names.overlayProgram = app.GetDebugTextOverlay()->GetProgram();
    names.overlayBuffer = app.GetDebugTextOverlay()->GetVertexBuffer();
    names.captureColour = app.GetOffScreenTarget()->GetColorTexture()->m_id;
    names.captureDepth = app.GetOffScreenTarget()->GetDepthTexture()->m_id;
    names.postColour = app.GetPostProcessingTarget()->GetColorTexture()->m_id;
    return names;
}

void ExpectReleased(const GLNames& names)
{
    EXPECT_FALSE(glIsTexture(names.overlayTexture));
    EXPECT_FALSE(glIsProgram(names.overlayProgram));
    EXPECT_FALSE(glIsBuffer(names.overlayBuffer));
    EXPECT_FALSE(glIsTexture(names.captureColour));
    EXPECT_FALSE(glIsTexture(names.captureDepth));
    EXPECT_FALSE(glIsTexture(names.postColour));
}

TEST_F(VxApplicationGL, InitWithGraphicsBuildsTheSceneAndFreeReleasesEveryGLObject)
{
    TestUtil::UseGeneratedResources();
    vxApplication app;
    app.SetupFileSystem();
    app.SetDPI(96, 96);
    app.SetHasGlfw(true);

    const struct
    {
        int resolution;
        int width;
    } captures[] = {{1080, 1920}, {1000, 1777}};
    for (const auto& capture : captures)
    {
        SCOPED_TRACE(capture.resolution);
        ConfigManager::SetIntVariable("videoCaptureResolution", capture.resolution);
        TestUtil::ManagerTraceRecorder trace;
        TestUtil::LogCapture log;
        ASSERT_EQ(app.Init(), 0);
        EXPECT_EQ(trace.events, TestUtil::Created(TestUtil::kCreationOrder));
        const Core* core = app.GetCore();
        ASSERT_NE(core, nullptr);
        ASSERT_NE(core->GetHUD(), nullptr);
        EXPECT_GT(TextEngine::GetInstance()->GetTypefaceCount(), 0) << log.Text();
        EXPECT_NE(TextEngine::GetInstance()->GetShader(), nullptr);
        // Mesa has neither vendor query of free video memory.
        EXPECT_EQ(core->GetVRamSizeGLint(), 0);
        EXPECT_EQ(core->GetMenuStateMachine()->GetStateCount(), 1u);
        // The VR selector's desktop prompt, with the switch showing the "VR off" icon.
        const VRSelector* selector = core->GetVRSelector();
        ASSERT_NE(selector->GetPage(), nullptr);
        EXPECT_EQ(selector->GetEventManager(), core->GetEventManager());
        EXPECT_EQ(selector->GetToolchain(), app.GetToolchain());
        const auto& switchMaterial = selector->GetPage()->GetElement("vr_enable")->GetProxy().GetMaterial();
        ASSERT_NE(switchMaterial, nullptr);
        ASSERT_FALSE(switchMaterial->m_textures.empty());
        ASSERT_NE(switchMaterial->m_textures[0], nullptr);
        EXPECT_EQ(switchMaterial->m_textures[0]->m_width, 64) << log.Text();
        EXPECT_FALSE(core->GetMenuStateMachine()->AreMenusOpen());
        EXPECT_EQ(core->GetMenuStateMachine()->GetToolchain(), app.GetToolchain());
        EXPECT_EQ(app.GetToolchain()->GetUsageReporter(), app.GetUsageReporter());
        EXPECT_FALSE(ConfigManager::GetStringVariable("avatarName").empty());

        // The overlay's program links and its glyph texture holds the font.
        DebugTextOverlay* overlay = app.GetDebugTextOverlay();
        ASSERT_NE(overlay, nullptr);
        ASSERT_TRUE(overlay->IsValid());
        GLint linked = GL_FALSE;
        glGetProgramiv(overlay->GetProgram(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        EXPECT_EQ(overlay->GetForegroundColor(), glm::vec4(170.0f / 255, 170.0f / 255, 170.0f / 255, 1.0f));
        EXPECT_EQ(overlay->GetBackgroundColor(), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        glBindTexture(GL_TEXTURE_2D, overlay->GetTexture());
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(width, 128);
        EXPECT_EQ(height, 256);
        std::vector<uint8_t> texels(128 * 256);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        const auto glyphPixels = [&](int glyph) {
            int set = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    set += texels[((glyph / 16) * 16 + y) * 128 + (glyph % 16) * 8 + x] == 255;
            return set;
        };
        // Space and NUL are blank, the full block (0xDB) is all set, the light shade (0xB0) a
        // quarter, and letters have some pixels.
        EXPECT_EQ(glyphPixels(' '), 0);
        EXPECT_EQ(glyphPixels(0), 0);
        EXPECT_EQ(glyphPixels(0xDB), 128);
        EXPECT_EQ(glyphPixels(0xB0), 32);
        EXPECT_GT(glyphPixels('A'), 10);
        // Least significant bit leftmost: the left half block (0xDD) fills the left columns.
        EXPECT_EQ(texels[(13 * 16 + 8) * 128 + 13 * 8 + 0], 255);
        EXPECT_EQ(texels[(13 * 16 + 8) * 128 + 13 * 8 + 7], 0);

        // The capture and post-processing targets at 16:9 of the setting.
        int targetWidth = 0, targetHeight = 0;
        app.GetOffScreenTarget()->GetSize(targetWidth, targetHeight);
        EXPECT_EQ(targetWidth, capture.width);
        EXPECT_EQ(targetHeight, capture.resolution);
        app.GetPostProcessingTarget()->GetSize(targetWidth, targetHeight);
        EXPECT_EQ(targetWidth, capture.width);
        EXPECT_EQ(targetHeight, capture.resolution);

        const GLNames names = NamesOf(app);
        trace.events.clear();
        app.Free();
        EXPECT_EQ(trace.events, TestUtil::Deleted(TestUtil::kDeletionOrder, TestUtil::kCreationOrder));
        EXPECT_EQ(app.GetCore(), nullptr);
        EXPECT_EQ(app.GetDebugTextOverlay(), nullptr);
        EXPECT_EQ(app.GetOffScreenTarget(), nullptr);
        EXPECT_EQ(TextEngine::GetInstance()->GetTypefaceCount(), 0);
        ExpectReleased(names);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A second Free only reports.
    TestUtil::LogCapture log;
    app.Free();
    EXPECT_TRUE(log.Contains("W: vxApplication::Free() was called, but vxApplication has already been freed!\n"))
        << log.Text();
}
} // namespace
