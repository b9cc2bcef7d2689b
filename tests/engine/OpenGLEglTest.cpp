// The off-screen EGL context: frame life cycle, read-back, failures.
#include "GLTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(OpenGLEglTest, FirstBeginFrameReportsCreationLaterOnesDoNot)
{
    LogCapture::Clear();
    std::vector<unsigned char> pixels(8 * 4 * 4);
    COpenGLEgl gl(&LogCapture::Write);
    EXPECT_FALSE(gl.ready);
    EXPECT_TRUE(gl.BeginFrame(8, 4, pixels.data()));
    EXPECT_TRUE(gl.ready);
    EXPECT_GE(gl.maxTextureSize, 2048);
    EXPECT_TRUE(gl.EndFrame());
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_FALSE(gl.BeginFrame(8, 4, pixels.data()));
        EXPECT_TRUE(gl.ready);
        EXPECT_TRUE(gl.EndFrame());
    }
    // The GL test environment forces a true 2.1 context.
    gl.BeginFrame(8, 4, pixels.data());
    ASSERT_TRUE(gl.ready);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION))).substr(0, 4), "2.1 ");
    gl.EndFrame();
    EXPECT_TRUE(LogCapture::Take().empty());
}

TEST(OpenGLEglTest, FrameIsExactSizeAndReadBackAsBgraBottomRowFirst)
{
    GLTestContext ctx;
    ASSERT_TRUE(ctx.Begin(5, 3));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The colour attachment has exactly the asked size.
    GLint width = 0, height = 0;
    GLint texture = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);

    // Red below, blue in the top row of the frame.
    glViewport(0, 0, 5, 3);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 2, 5, 1);
    glClearColor(0.0f, 0.0f, 1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
    ASSERT_TRUE(ctx.End());

    const auto& p = ctx.pixels();
    const unsigned char red[4] = {0, 0, 255, 255};
    const unsigned char blue[4] = {255, 0, 0, 128};
    EXPECT_EQ(std::memcmp(&p[0], red, 4), 0) << "row 0 is the bottom";
    EXPECT_EQ(std::memcmp(&p[(2 * 5 + 4) * 4], blue, 4), 0) << "last row is the top, channels B G R A";
}

TEST(OpenGLEglTest, IncompleteFrameBufferLeavesNotReadyWithoutMessageAndNextFrameWorks)
{
    LogCapture::Clear();
    GLTestContext ctx;
    ASSERT_TRUE(ctx.Begin(4, 4));
    ctx.End();
    for (int size : {0, -3}) {
        EXPECT_FALSE(ctx.Begin(size, size));
        EXPECT_FALSE(ctx.gl().ready);
        // The context was released: nothing is current on this thread.
        EXPECT_EQ(glGetString(GL_VERSION), nullptr);
    }
    EXPECT_TRUE(LogCapture::Take().empty());
    EXPECT_TRUE(ctx.Begin(4, 4));
    ctx.End();
}

TEST(OpenGLEglTest, ContextWhoseFirstFrameFailedIsReportedNewByTheFirstFrameThatSucceeds)
{
    // The caller sets up its per-context state only when told the context is
    // new; a first frame that could not be begun must not swallow that.
    GLTestContext ctx;
    EXPECT_FALSE(ctx.Begin(0, 0));
    EXPECT_TRUE(ctx.gl().HasContext());
    std::vector<unsigned char> pixels(4 * 4 * 4);
    EXPECT_TRUE(ctx.gl().BeginFrame(4, 4, pixels.data()));
    ASSERT_TRUE(ctx.gl().ready);
    ctx.End();
    EXPECT_FALSE(ctx.gl().BeginFrame(4, 4, pixels.data()));
    ctx.End();
}

TEST(OpenGLEglTest, DestroyedContextIsCreatedAgainByTheNextFrame)
{
    std::vector<unsigned char> pixels(16);
    COpenGLEgl gl(&LogCapture::Write);
    EXPECT_FALSE(gl.MakeCurrent()) << "no context yet";
    EXPECT_TRUE(gl.BeginFrame(2, 2, pixels.data()));
    gl.EndFrame();
    EXPECT_TRUE(gl.MakeCurrent());
    gl.DestroyContext();
    EXPECT_FALSE(gl.HasContext());
    EXPECT_TRUE(gl.BeginFrame(2, 2, pixels.data()));
    EXPECT_TRUE(gl.ready);
    gl.EndFrame();
}

} // namespace
