// Extension lookup and GL error draining on a real context.
#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "sbframework/sbglutils.h"

namespace
{
class GLUtils : public TestUtil::GLTest
{
};
} // namespace

TEST_F(GLUtils, ExtensionsAreReadOnceAndMatchedExactly)
{
    TestUtil::LogCapture log;
    EXPECT_TRUE(SB::CheckExtension("GL_EXT_texture_compression_s3tc"));
    EXPECT_TRUE(log.Contains("I: Available OpenGL extensions:\n")) << log.Text();
    EXPECT_TRUE(log.Contains("I: \t- GL_EXT_texture_compression_s3tc\n"));
    log.Clear();
    EXPECT_FALSE(SB::CheckExtension("gl_ext_texture_compression_s3tc"));
    EXPECT_FALSE(SB::CheckExtension("GL_EXT_texture_compression_s3t"));
    EXPECT_FALSE(SB::CheckExtension(nullptr));
    EXPECT_TRUE(SB::CheckExtension("GL_EXT_texture_sRGB"));
    EXPECT_EQ(log.Text(), ""); // the list is logged once
    // Mesa has geometry shaders in core, not through the ARB extension.
    EXPECT_FALSE(SB::HasGeometryShaderExtension());
}

TEST_F(GLUtils, PendingErrorsAreDrained)
{
    TestUtil::LogCapture log;
    glEnable(0xFFFF);                 // GL_INVALID_ENUM
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, -1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); // GL_INVALID_VALUE
    EXPECT_TRUE(SB::CheckGLErrors(false));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(SB::CheckGLErrors(true));

    glEnable(0xFFFF);
    EXPECT_TRUE(SB::CheckGLErrors(true));
    EXPECT_EQ(log.Text(), "GL: GL_INVALID_ENUM\n");
}

// Mesa's software driver reports no free video memory: neither vendor query is offered, and
// asking with the NVIDIA enumerant anyway is an error that leaves the value untouched.
TEST_F(GLUtils, MesaHasNoFreeVideoMemoryQuery)
{
    EXPECT_FALSE(SB::CheckExtension("GL_NVX_gpu_memory_info"));
    EXPECT_FALSE(SB::CheckExtension("GL_ATI_meminfo"));
    EXPECT_EQ(SB::FreeVideoMemoryQuery(), 0);
    GLint values[4] = {-7, -7, -7, -7};
    glGetIntegerv(0x9049, values);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(values[0], -7);
}
