// The screen saver's window context: the pixel-format scoring on described
// formats, and the real GLX context on Xvfb (Mesa llvmpipe).
#include "engine/OpenGLGlx.h"
#include "engine/LogCapture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include <algorithm>

namespace {

// Describes a format that supports OpenGL and is either driver-accelerated (`icd`) or software,
// never both. Fields not set here keep the defaults of the description type.
CPixelFormatDescription Format(int colour, int depth, bool doubleBuffer, bool accelerated = true, bool window = true)
{
    CPixelFormatDescription f;
    f.colourBits = colour;
    f.depthBits = depth;
    f.doubleBuffer = doubleBuffer;
    f.icd = accelerated;
    f.software = !accelerated;
    f.openGL = true;
    f.drawToWindow = window;
    return f;
}

// Compares whole entries, so the expected line must include its closing newline.
bool Logged(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// `expected` counts formats from 1, and 0 means that none was chosen. A wish of -2 is passed as a
// null pointer.
struct ScoreCase {
    const char* name;
    std::vector<CPixelFormatDescription> formats;
    int depth, doubleBuffer, colour, acceleration; // -2 = leave the wish out
    int expected;
};

TEST(PixelFormatTest, ChoosesTheBestScoredFormat)
{
    // The rows pit one property against another. In the second row just the third format has 16
    // depth bits and acceleration, and it wins although it is single-buffered. In the window row
    // the first format meets every other wish but cannot draw to a window, so it loses to one that
    // misses all the others.
    const ScoreCase cases[] = {
        {"no formats", {}, -2, -2, -2, -2, 0},
        {"absent wishes: 16 depth bits, any buffering, accelerated",
         {Format(32, 0, true), Format(32, 24, false, false), Format(32, 16, false), Format(32, 24, true)},
         -2,
         -2,
         -2,
         -2,
         3},
        {"equal scores: the lowest index", {Format(32, 24, true), Format(32, 24, true)}, 24, 1, 32, 1, 1},
        {"a window matters most", {Format(32, 24, true, true, false), Format(16, 0, false, false)}, 24, 1, 32, 1, 2},
        {"double buffering", {Format(32, 24, false), Format(32, 24, true)}, 24, 1, 32, 1, 2},
        {"single buffering", {Format(32, 24, true), Format(32, 24, false)}, 24, 0, 32, 1, 2},
        {"software wanted", {Format(32, 24, true), Format(32, 24, true, false)}, 24, 1, 32, 0, 2},
        {"exact colour bits", {Format(24, 24, true), Format(32, 24, true)}, 24, 1, 32, 1, 2},
        {"exact depth bits", {Format(32, 16, true), Format(32, 24, true)}, 24, 1, 32, 1, 2},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The wishes go in by pointer and the table is const, so each case works on its own
        // copies.
        int depth = c.depth, doubleBuffer = c.doubleBuffer, colour = c.colour, acceleration = c.acceleration;
        // `value` is a reference, so the address returned is that of the local copy above and
        // stays valid for the call.
        auto wish = [](int& value, int given) { return given == -2 ? nullptr : &value; };
        EXPECT_EQ(ChooseBestPixelFormat(c.formats, &LogCapture::Write, wish(depth, c.depth),
                                        wish(doubleBuffer, c.doubleBuffer), wish(colour, c.colour),
                                        wish(acceleration, c.acceleration)),
                  c.expected);
    }
    // The log store is static and shared by the whole process, so the lines of these cases are
    // dropped before another test looks at it.
    LogCapture::Clear();
}

TEST(PixelFormatTest, WritesBackTheChoiceAndLogsEveryFormat)
{
    LogCapture::Clear();
    int depth = 24, doubleBuffer = 1, colour = 32, acceleration = 1;
    const int chosen = ChooseBestPixelFormat({Format(16, 16, false, false), Format(32, 24, true)}, &LogCapture::Write,
                                             &depth, &doubleBuffer, &colour, &acceleration);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(doubleBuffer, 1);
    EXPECT_EQ(colour, 32);
    EXPECT_EQ(acceleration, 1);
    const std::vector<std::string> lines = LogCapture::Take();
    EXPECT_TRUE(Logged(lines, "1. bpp: 16 depth: 16 pal: 0 mcd: 0 icd: 0 soft: 1 opengl: 1 window: 1 bitmap: 0 "
                              "dbuff: 0\n"));
    // Both lines appear because the choice is logged as it improves: the first format leads until
    // the second one beats it.
    EXPECT_TRUE(Logged(lines, "best choice: 1\n"));
    EXPECT_TRUE(Logged(lines, "best choice: 2\n"));
}

TEST(GlxWindowContextTest, DrawsIntoAChildOfTheWindowAndReportsMultisampling)
{
    lumora_test::CScopedEnv env;
    lumora_test::CXvfb server(320, 200);
    ASSERT_TRUE(server.Running()) << server.Error();
    server.ExportDisplay(env);
    Display* display = server.Connection();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
    XMapWindow(display, window);
    // Waits until the server has handled the requests. Create below gets just the window's id, and
    // an id still waiting in this connection's buffer would be unknown to any other connection.
    XSync(display, False);

    LogCapture::Clear();
    std::vector<std::string> messages;
    EXPECT_TRUE(CheckOpenGLSupport([&](const std::string& m) { messages.push_back(m); }, &LogCapture::Write));
    EXPECT_TRUE(messages.empty());

    CGlxWindowContext context(&LogCapture::Write);
    ASSERT_TRUE(context.Create(window, 320, 200, false)) << context.errorMessage;
    const std::vector<std::string> lines = LogCapture::Take();
    EXPECT_TRUE(Logged(lines, "Trying 2xMSAA\n"));
    // The number comes from the context itself, so the test holds whatever sample count the driver
    // grants.
    EXPECT_TRUE(Logged(lines, "Using " + std::to_string(context.Samples()) + "xMSAA\n"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("OpenGL version: ", 0) == 0; }));

    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // The context draws into a window of its own, whose parent must be the window passed to
    // Create. Xlib allocates the list of children, which has to be freed here and is null when
    // there are none.
    XQueryTree(display, context.DrawingWindow(), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    EXPECT_EQ(parent, window);

    // A cleared frame reaches the window.
    ASSERT_TRUE(context.MakeCurrent());
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The order matters: the swap and glFinish push the frame out before the context is released,
    // and only then is the pixel read over the test's own connection.
    context.SwapBuffers();
    glFinish();
    context.ReleaseCurrent();
    XSync(display, False);
    // Reading one pixel from the middle of the outer window also returns what a visible child
    // shows there, so red here proves that the child covers it. The mask keeps the 24 colour bits.
    XImage* image = XGetImage(display, window, 160, 100, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFF0000u);
    XDestroyImage(image);

    // Done while the X server is still running, as the server object is destroyed only at the end
    // of the test.
    context.Destroy();
}

TEST(GlxWindowContextTest, WithoutADisplayTheUserIsTold)
{
    lumora_test::CScopedEnv env;
    // Without this variable Xlib has no default display to connect to, so the support check and
    // both Create calls must fail.
    env.Unset("DISPLAY");
    std::vector<std::string> messages;
    EXPECT_FALSE(CheckOpenGLSupport([&](const std::string& m) { messages.push_back(m); }, &LogCapture::Write));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("failed with error"), std::string::npos);

    // The last argument of Create decides how a failure is told: with true the error text stays
    // empty, with false it holds a message for the user.
    CGlxWindowContext preview(&LogCapture::Write);
    EXPECT_FALSE(preview.Create(1, 10, 10, true));
    EXPECT_TRUE(preview.errorMessage.empty());
    CGlxWindowContext full(&LogCapture::Write);
    EXPECT_FALSE(full.Create(1, 10, 10, false));
    EXPECT_EQ(full.errorMessage, "Could not initialize OpenGL!");
}

} // namespace
