// Frame buffers on a real context: the colour format table, depth textures, resizes and the
// multisample switch that keep the caller's bindings and viewport, float targets.
#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "sbframework/sbfbo.h"

namespace
{
class FBOTest : public TestUtil::GLTest
{
};

// Asks for one value of mipmap level 0. The target must fit the texture: multisampled ones need
// GL_TEXTURE_2D_MULTISAMPLE. If GL rejects the query, the result stays -1, which no expectation
// here accepts. Unit 0 is left active with nothing bound to that target.
GLint Level0(SB::Texture& texture, GLenum target, GLenum name)
{
    GLint value = -1;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture.m_id);
    glGetTexLevelParameteriv(target, 0, name, &value);
    glBindTexture(target, 0);
    return value;
}

// Works on whichever texture unit is active and only for GL_TEXTURE_2D, so it must not be given a
// multisampled texture.
GLint TexParameter(SB::Texture& texture, GLenum name)
{
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture.m_id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// The names start at -1 because 0 is a real answer: it means the default frame buffer.
struct Bindings
{
    GLint draw = -1, read = -1;
    GLint viewport[4] = {};
};

Bindings CurrentBindings()
{
    Bindings b;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &b.draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &b.read);
    glGetIntegerv(GL_VIEWPORT, b.viewport);
    return b;
}

// The array reference fixes the length at four, so a braced list such as {1, 2, 3, 5} can be
// passed directly. The checks are not fatal, so one run shows every value that differs.
void ExpectBindings(const Bindings& b, GLint draw, GLint read, const GLint (&viewport)[4])
{
    EXPECT_EQ(b.draw, draw);
    EXPECT_EQ(b.read, read);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.viewport[i], viewport[i]) << "viewport " << i;
}

// Learns the name by binding the object and asking GL, then unbinds it. Call it before setting up
// the bindings that a test compares, since it replaces them.
GLint FramebufferName(SB::FBO& fbo)
{
    fbo.Bind();
    GLint name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    fbo.Unbind();
    return name;
}
} // namespace

TEST_F(FBOTest, ColourFormatTable)
{
    struct Case
    {
        bool alpha, sRGB;
        GLint internalFormat;
    } cases[] = {
        {false, false, GL_RGB8},
        {false, true, GL_SRGB8},
        {true, false, GL_RGBA8},
        {true, true, GL_SRGB8_ALPHA8},
    };
    for (const Case& c : cases)
    {
        SB::FBO fbo;
        // The fifth argument picks the filter and reuses the alpha flag to cover both settings
        // without another column. The row {true, false} thus expects GL_RGBA8 together with
        // GL_LINEAR.
        EXPECT_EQ(fbo.Init(8, 4, false, c.alpha, c.alpha, c.sRGB), 0);
        auto color = fbo.GetColorTexture();
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(Level0(*color, GL_TEXTURE_2D, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
        EXPECT_EQ(Level0(*color, GL_TEXTURE_2D, GL_TEXTURE_WIDTH), 8);
        EXPECT_EQ(TexParameter(*color, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TexParameter(*color, GL_TEXTURE_MIN_FILTER), c.alpha ? GL_LINEAR : GL_NEAREST);
        EXPECT_EQ(fbo.GetDepthTexture(), nullptr);
        // Starting from -1 shows that the 0 below came from GL: a successful Init leaves no frame
        // buffer bound.
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0);
    }
}

TEST_F(FBOTest, DepthTextureAndDrawing)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(4, 4, true, false, true, false), 0);
    auto depth = fbo.GetDepthTexture();
    ASSERT_NE(depth, nullptr);
    // The driver may choose the depth precision, so only its presence is checked.
    GLint depthBits = Level0(*depth, GL_TEXTURE_2D, GL_TEXTURE_DEPTH_SIZE);
    EXPECT_GT(depthBits, 0);
    EXPECT_EQ(TexParameter(*depth, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    int width = 0, height = 0;
    fbo.GetSize(width, height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);

    fbo.Bind();
    glViewport(0, 0, 4, 4);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    auto pixels = TestUtil::ReadPixelsRGBA(1, 1, 1, 1);
    // 0.5 * 255 is 127.5, expected here as 128.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 128, 0, 255}));
    fbo.Unbind();

    // The colour texture outlives its frame buffer.
    auto color = fbo.GetColorTexture();
    GLuint id = color->m_id;
    {
        SB::FBO shortLived;
        ASSERT_EQ(shortLived.Init(2, 2, false, false, true, false), 0);
        // The handle is taken inside the scope and used after it. glIsTexture is true only while
        // the name has not been deleted, so the handle has to keep the texture alive once the
        // frame buffer is gone.
        color = shortLived.GetColorTexture();
        id = color->m_id;
    }
    EXPECT_TRUE(glIsTexture(id));
}

TEST_F(FBOTest, ResizeKeepsBindingsAndViewport)
{
    SB::FBO target, other;
    ASSERT_EQ(target.Init(4, 4, true, false, true, false), 0);
    ASSERT_EQ(other.Init(4, 4, false, false, true, false), 0);
    GLint otherName = FramebufferName(other);

    // Content drawn now survives a resize to the same size (nothing is rebuilt).
    target.Bind();
    glViewport(0, 0, 4, 4);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    other.BindDraw();
    // Draw and read are bound to different frame buffers on purpose. A resize that saved one
    // binding and restored it to both would pass if they were equal.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Four different numbers, none of them taken from a target's size, reveal a viewport that was
    // replaced or restored in the wrong order.
    glViewport(1, 2, 3, 5);
    target.Resize(4, 4);
    ExpectBindings(CurrentBindings(), otherName, 0, {1, 2, 3, 5});
    target.BindRead();
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(0, 0, 1, 1), (std::vector<uint8_t>{0, 255, 0, 255}));

    other.BindDraw();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A new size does rebuild the textures. The bindings are set again just above because BindRead
    // changed the read side; the viewport is still the one from before the first resize.
    target.Resize(16, 8);
    ExpectBindings(CurrentBindings(), otherName, 0, {1, 2, 3, 5});
    int width = 0, height = 0;
    target.GetSize(width, height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    EXPECT_EQ(Level0(*target.GetColorTexture(), GL_TEXTURE_2D, GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(Level0(*target.GetDepthTexture(), GL_TEXTURE_2D, GL_TEXTURE_HEIGHT), 8);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(FBOTest, MultisampleResizeAndSwitch)
{
    ASSERT_GE(SB::FBO::SampleCount(), 1);
    SB::FBO fbo, resolved;
    // Created without depth, so the depth texture found after ResizeMultisample must have been
    // added by the resize.
    ASSERT_EQ(fbo.InitMultisample(8, 8, false, false, true, false), 0);
    EXPECT_EQ(fbo.GetDepthTexture(), nullptr);
    EXPECT_EQ(Level0(*fbo.GetColorTexture(), GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_SAMPLES), SB::FBO::SampleCount());
    ASSERT_EQ(resolved.Init(8, 8, false, false, true, false), 0);
    GLint resolvedName = FramebufferName(resolved);

    // A multisampled resize always gives a depth texture, and keeps bindings and viewport.
    resolved.Bind();
    glViewport(2, 2, 4, 4);
    fbo.ResizeMultisample(16, 16);
    ExpectBindings(CurrentBindings(), resolvedName, resolvedName, {2, 2, 4, 4});
    ASSERT_NE(fbo.GetDepthTexture(), nullptr);
    EXPECT_EQ(Level0(*fbo.GetDepthTexture(), GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_WIDTH), 16);

    // Draw into the samples and resolve them.
    fbo.Bind();
    glViewport(0, 0, 16, 16);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    fbo.BindRead();
    resolved.BindDraw();
    // Resizing between the binds and the blit means both bindings must survive it. The resize is
    // also required: a blit from a multisampled buffer needs source and destination rectangles of
    // equal size, and this target was still 8 by 8.
    resolved.Resize(16, 16);
    glBlitFramebuffer(0, 0, 16, 16, 0, 0, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // glReadPixels cannot read a multisampled frame buffer, so the colour is checked in the
    // resolved copy.
    resolved.BindRead();
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(5, 5, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));

    // Switching off multisampling gives new single-sample textures; bindings and viewport kept.
    auto before = fbo.GetColorTexture();
    resolved.Bind();
    glViewport(0, 1, 2, 3);
    fbo.SetMultisample(false);
    ExpectBindings(CurrentBindings(), resolvedName, resolvedName, {0, 1, 2, 3});
    EXPECT_NE(fbo.GetColorTexture(), before);
    // Querying through GL_TEXTURE_2D also proves the kind of texture, since a multisampled one
    // cannot be bound to that target. The size set by ResizeMultisample has to carry over.
    EXPECT_EQ(Level0(*fbo.GetColorTexture(), GL_TEXTURE_2D, GL_TEXTURE_WIDTH), 16);
    fbo.SetMultisample(true);
    EXPECT_EQ(Level0(*fbo.GetColorTexture(), GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_SAMPLES), SB::FBO::SampleCount());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(FBOTest, IncompleteFrameBufferIsReported)
{
    SB::FBO fbo;
    // Must exist before Init so that it catches the messages Init logs.
    TestUtil::LogCapture log;
    EXPECT_EQ(fbo.Init(0, 0, false, false, true, false), -1);
    EXPECT_TRUE(log.Contains("E: INCOMPLETE_ATTACHMENT\n") || log.Contains("E: MISSING_ATTACHMENT\n")) << log.Text();
    EXPECT_TRUE(log.Contains("File:sbframework/sbfbo\n"));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_NE(bound, 0); // left bound for the caller to see
    // A failed Init does not clean up its bindings, so the test resets them by hand.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(FBOTest, ExternalColourTexture)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(4, 4, false, false, true, false), 0);
    auto label = SB::Texture::Create();
    label->Bind(0);
    // Null data only reserves storage. The texture needs a size and format before it can serve as
    // a colour attachment.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    label->Unbind();
    fbo.SetColorTexture(label);
    EXPECT_EQ(fbo.GetColorTexture(), label);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    fbo.Bind();
    glViewport(0, 0, 2, 2);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    fbo.Unbind();
    unsigned char pixels[16] = {};
    label->Bind(0);
    // Reads the texture itself, not the frame buffer, which proves that the clear landed in the
    // attached texture. Four pixels of four bytes fill the 16-byte array, and bytes 12 and 13 are
    // red and green of the last pixel.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    label->Unbind();
    EXPECT_EQ(pixels[12], 255);
    EXPECT_EQ(pixels[13], 0);
}

TEST_F(FBOTest, FloatTarget)
{
    SB::FloatFBO fbo;
    ASSERT_EQ(fbo.Init(4, 4), 0);
    fbo.Bind();
    glViewport(0, 0, 4, 4);
    glClearColor(0.123f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    float value = 0.0f;
    glReadPixels(2, 2, 1, 1, GL_RED, GL_FLOAT, &value);
    // With 8 bits, 0.123 * 255 = 31.4 would be stored as 31 and read back as about 0.1216.
    EXPECT_FLOAT_EQ(value, 0.123f); // 32-bit float, not 8-bit
    fbo.Unbind();
    // Leaves unit 1 active, which is why the query below sees this texture and why unit 0 is
    // selected again afterwards.
    fbo.BindTexture(1);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_R32F);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);

    SB::FBO other;
    ASSERT_EQ(other.Init(4, 4, false, false, true, false), 0);
    GLint otherName = FramebufferName(other);
    other.Bind();
    glViewport(3, 3, 1, 1);
    fbo.Resize(8, 2);
    ExpectBindings(CurrentBindings(), otherName, otherName, {3, 3, 1, 1});
    fbo.BindTexture(0);
    // The variable is reused here and now holds the width.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &format);
    EXPECT_EQ(format, 8);
    glBindTexture(GL_TEXTURE_2D, 0);

    TestUtil::LogCapture log;
    SB::FloatFBO broken;
    // Failure is 1 here, while FBO::Init reports -1. Callers of both should compare with 0.
    EXPECT_EQ(broken.Init(0, 0), 1);
    EXPECT_TRUE(log.Contains("E: FAILED to init float point buffer\nFile:sbframework/sbfbo\n")) << log.Text();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
