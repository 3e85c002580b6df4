// Error names and console colours, without GL.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbglutils.h"

TEST(GLUtilsNames, ErrorNames)
{
    EXPECT_STREQ(SB::GLErrorName(GL_INVALID_ENUM), "GL_INVALID_ENUM");
    EXPECT_STREQ(SB::GLErrorName(GL_INVALID_FRAMEBUFFER_OPERATION), "GL_INVALID_FRAMEBUFFER_OPERATION");
    EXPECT_STREQ(SB::GLErrorName(GL_CONTEXT_LOST), "GL_CONTEXT_LOST");
    EXPECT_STREQ(SB::GLErrorName(GL_OUT_OF_MEMORY), "GL_OUT_OF_MEMORY");
    EXPECT_STREQ(SB::GLErrorName(0x1234), "Unknown error");
}

TEST(GLUtilsNames, ConsoleColourEscapes)
{
    EXPECT_EQ(SB::ConsoleColorEscape(0x07), "\033[0;37;40m");        // grey on black
    EXPECT_EQ(SB::ConsoleColorEscape(0x04 | 0x08), "\033[0;91;40m"); // bright red
    // Blue is bit 0 and red bit 2 of the input, the reverse of the ANSI order, so 0x01 becomes 34
    // here and not 31. The background uses the next four bits in the same way: 0x20 is green, 42.
    EXPECT_EQ(SB::ConsoleColorEscape(0x01 | 0x20), "\033[0;34;42m"); // blue on green
    EXPECT_EQ(SB::ConsoleColorEscape(0x06 | 0x4000), "\033[0;33;40;7m");
    EXPECT_EQ(SB::ConsoleColorEscape(0x02 | 0x8000), "\033[0;32;40;4m");
}

TEST(GLUtilsNames, NothingIsLoadedWithoutAContext)
{
    EXPECT_FALSE(SB::GLFunctionsLoaded());
    TestUtil::LogCapture log;
    // This test creates no context, so loading has to fail, log the reason and leave the loaded
    // state as false as it was before the call.
    EXPECT_FALSE(SB::LoadGLFunctions());
    EXPECT_FALSE(SB::GLFunctionsLoaded());
    EXPECT_TRUE(log.Contains("E: failed to initialize OpenGL")) << log.Text();
}
