// The built lumsav on a private Xvfb with GLX (Mesa llvmpipe): what ends the
// run mode and what does not, the preview inside a window of ours, the
// displays of a two-monitor screen, and the messages of a start without
// images.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/OpenGLGlx.h"
#include "engine/Scene.h"
#include "saver/ScreenSaverApp.h"
#include "saver/ScreenSaverEngine.h"
#include "saver/ScreenSaverWnd.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"
#include "support/SaverImageSet.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempStore.h"
// Xlib's macros (Status, None, Bool) clash with Qt and GoogleTest: last.
#include "support/WindowPicture.h"
#include "support/Xvfb.h"

#include <GL/gl.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace lumora_test;
using Clock = std::chrono::steady_clock;

// One lumsav process; killed when the test is done with it. `environment`
// entries ("NAME=value") are added to the test's own; with `errorsTo` its
// standard error goes to that file.
class CSaverProcess {
public:
    explicit CSaverProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                           const std::string& errorsTo = "")
    {
        std::vector<std::string> all = {LUMSAV_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** e = environ; *e; ++e)
            variables.emplace_back(*e); // later entries lose to the ones given
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errorsTo.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errorsTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, LUMSAV_EXE, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CSaverProcess()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // True once the process has ended (its status is then in `status`).
    bool Ended()
    {
        if (exited)
            return true;
        if (waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }
    bool EndsWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (Ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Ended();
    }

    pid_t pid = -1;
    int status = 0;
    bool exited = false;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The first mapped child of `parent` named "Lumora"; 0 when there is none.
Window SaverWindowIn(Display* display, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) && name && std::string(name) == "Lumora"
            && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

double LitShare(const cv::Mat& region)
{
    cv::Mat grey;
    cv::Mat channels[3];
    cv::split(region, channels);
    grey = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    return cv::countNonZero(grey > 20) / static_cast<double>(region.total());
}

void Move(Display* display, int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

class SaverXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running()) << server.Error();
        server.ExportDisplay(env);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(server.Connection(), &event, &error, &major, &minor));
    }

    // Waits until lumsav, started full screen, has its window up and holds
    // the input: it takes the focus once it has grabbed keys and pointer.
    Window StartRunMode(CSaverProcess& saver)
    {
        Window window = 0;
        auto focused = [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(server.Connection(), &focus, &revert);
            return focus == window;
        };
        EXPECT_TRUE(WaitFor(
            [&] { return ((window = SaverWindowIn(server.Connection(), Root())) != 0 && focused()) || saver.Ended(); },
            std::chrono::seconds(20)));
        return window;
    }
    Window Root() const { return DefaultRootWindow(server.Connection()); }
    // A mapped 320 x 200 window of ours for a preview to draw in.
    Window NewHostWindow(int x, int y)
    {
        Display* display = server.Connection();
        const Window parent = XCreateSimpleWindow(display, Root(), x, y, 320, 200, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        return parent;
    }
    // Waits until the preview's window is up inside `parent`; 0 when lumsav
    // ended first or took too long.
    Window PreviewWindowIn(CSaverProcess& saver, Window parent)
    {
        Window child = 0;
        WaitFor([&] { return (child = SaverWindowIn(server.Connection(), parent)) != 0 || saver.Ended(); },
                std::chrono::seconds(20));
        return child;
    }

    CScopedEnv env;
    CXvfb server{1280, 720};
    CSaverImageSet images;
};

TEST_F(SaverXvfbTest, RunModeIgnoresSmallMovesAndEndsOnALargerOne)
{
    Move(server.Connection(), 200, 200);
    CSaverProcess saver({"/s"});
    ASSERT_NE(StartRunMode(saver), 0u);
    ASSERT_FALSE(saver.Ended());

    // Thirty moves of 3 pixels each (|dx| + |dy|) wander 90 pixels away.
    int x = 200, y = 200;
    for (int i = 0; i < 30; ++i) {
        if (i % 2)
            x += 3;
        else {
            x += 1;
            y += 2;
        }
        Move(server.Connection(), x, y);
    }
    EXPECT_FALSE(saver.EndsWithin(std::chrono::milliseconds(500)));

    Move(server.Connection(), x + 4, y);
    ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(saver.status));
    EXPECT_EQ(WEXITSTATUS(saver.status), 0);
    EXPECT_EQ(SaverWindowIn(server.Connection(), Root()), 0u);
}

TEST_F(SaverXvfbTest, RunModeEndsOnAKeyAndOnAClick)
{
    for (int useKey = 0; useKey < 2; ++useKey) {
        SCOPED_TRACE(useKey ? "key" : "click");
        CSaverProcess saver({"-s"});
        ASSERT_NE(StartRunMode(saver), 0u);
        if (useKey) {
            const KeyCode space = XKeysymToKeycode(server.Connection(), XK_space);
            XTestFakeKeyEvent(server.Connection(), space, True, CurrentTime);
            XTestFakeKeyEvent(server.Connection(), space, False, CurrentTime);
        } else {
            XTestFakeButtonEvent(server.Connection(), 1, True, CurrentTime);
            XTestFakeButtonEvent(server.Connection(), 1, False, CurrentTime);
        }
        XSync(server.Connection(), False);
        ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(10)));
        EXPECT_EQ(WEXITSTATUS(saver.status), 0);
    }
}

TEST_F(SaverXvfbTest, PreviewDrawsInsideItsParentSurvivesInputAndEndsWithIt)
{
    Display* display = server.Connection();
    const Window parent = NewHostWindow(100, 100);
    // The id as xwininfo prints it.
    char hexId[32];
    std::snprintf(hexId, sizeof hexId, "0x%lx", parent);
    CSaverProcess saver({"/p", hexId});
    const Window child = PreviewWindowIn(saver, parent);
    ASSERT_NE(child, 0u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, child, &attributes);
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 200);

    // Something is drawn (keyframe 0 looks at the globe's limb).
    EXPECT_TRUE(WaitFor([&] { return LitShare(ReadWindowPicture(display, parent)) > 0.05; }, std::chrono::seconds(20)));
    cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-preview.png", ReadWindowPicture(display, parent));

    // Keys, clicks and moves inside the preview end nothing.
    Move(display, 150, 150);
    Move(display, 250, 250);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    const KeyCode space = XKeysymToKeycode(display, XK_space);
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XTestFakeKeyEvent(display, space, False, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(saver.EndsWithin(std::chrono::milliseconds(800)));

    XDestroyWindow(display, parent);
    XSync(display, False);
    ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(saver.status)) << "signal " << WTERMSIG(saver.status);
    EXPECT_EQ(WEXITSTATUS(saver.status), 0);
}

// The bounding box of the picture's lit pixels (stars are too faint to
// count); empty when nothing is lit.
cv::Rect LitBox(const cv::Mat& picture)
{
    cv::Mat channels[3];
    cv::split(picture, channels);
    const cv::Mat lit = cv::max(cv::max(channels[0], channels[1]), channels[2]) > 60;
    std::vector<cv::Point> points;
    cv::findNonZero(lit, points);
    if (points.empty())
        return cv::Rect();
    cv::Point low = points.front(), high = points.front();
    for (const cv::Point& p : points) {
        low = cv::Point(std::min(low.x, p.x), std::min(low.y, p.y));
        high = cv::Point(std::max(high.x, p.x), std::max(high.y, p.y));
    }
    return cv::Rect(low, high + cv::Point(1, 1));
}

// The host resizes the preview area: the saver's window, its drawing window
// and the picture follow, so the globe keeps its place in the larger frame.
TEST_F(SaverXvfbTest, PreviewFollowsItsParentsSize)
{
    Display* display = server.Connection();
    const Window parent = NewHostWindow(0, 0);
    CSaverProcess saver({"-window-id", std::to_string(parent)});
    const Window child = PreviewWindowIn(saver, parent);
    ASSERT_NE(child, 0u);
    ASSERT_TRUE(WaitFor([&] { return LitShare(ReadWindowPicture(display, parent)) > 0.05; }, std::chrono::seconds(20)));
    const cv::Rect small = LitBox(ReadWindowPicture(display, parent));

    XResizeWindow(display, parent, 480, 300);
    XSync(display, False);
    auto size = [&](Window w) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w, &attributes);
        return cv::Size(attributes.width, attributes.height);
    };
    EXPECT_TRUE(WaitFor([&] { return size(child) == cv::Size(480, 300); }, std::chrono::seconds(10)));
    // The GL context draws into a window of its own inside ours.
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, child, &root, &up, &children, &count));
    ASSERT_EQ(count, 1u);
    const Window drawing = children[0];
    XFree(children);
    EXPECT_TRUE(WaitFor([&] { return size(drawing) == cv::Size(480, 300); }, std::chrono::seconds(10)));

    // The same view, 1.5 times as large: the lit area scales with the frame
    // (the globe turns, its outline stays).
    cv::Rect large;
    EXPECT_TRUE(WaitFor(
        [&] {
            large = LitBox(ReadWindowPicture(display, parent));
            return std::abs(large.x - small.x * 1.5) <= 6 && std::abs(large.y - small.y * 1.5) <= 6
                   && std::abs(large.br().x - small.br().x * 1.5) <= 6
                   && std::abs(large.br().y - small.br().y * 1.5) <= 6;
        },
        std::chrono::seconds(10)))
        << "320x200 lit " << small << ", 480x300 lit " << large;
    cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-preview-resized.png", ReadWindowPicture(display, parent));
    EXPECT_FALSE(saver.Ended());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a host cannot show: every start that cannot draw says why on standard
// error (xscreensaver shows a hack's error output) and ends with a failure
// status, instead of leaving a black window.
TEST_F(SaverXvfbTest, StartsThatCannotDrawSayWhyAndFail)
{
    CTempFolder folder("saver-failures");
    const std::string noSettings = "XDG_CONFIG_HOME=" + folder / "empty-config";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"-root without the images", {"-root"}, {noSettings}, 1, "lumsav: Please run the Lumora application first!"},
        {"host window without the images",
         {"-root"},
         {noSettings, "XSCREENSAVER_WINDOW=" + std::to_string(Root())},
         1,
         "lumsav: Please run the Lumora application first!"},
        {"-window-id of no window", {"-window-id", "0x1fffff0"}, {}, 1, "lumsav: there is no window 0x1fffff0"},
        {"XSCREENSAVER_WINDOW of no window",
         {"-root"},
         {"XSCREENSAVER_WINDOW=0x1fffff0"},
         1,
         "lumsav: there is no window 0x1fffff0"},
        {"/p with a hexadecimal id of no window", {"/p", "0x1fffff0"}, {}, 1, "lumsav: there is no window 0x1fffff0"},
        {"/p without a window", {"/p"}, {}, 2, "lumsav: /p needs the id of the window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = folder / "stderr.txt";
        CSaverProcess saver(c.args, c.environment, errors);
        ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(20)));
        ASSERT_TRUE(WIFEXITED(saver.status));
        EXPECT_EQ(WEXITSTATUS(saver.status), c.status);
        const std::string text = ReadFile(errors);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// A day image that the decoders refuse ends the saver as missing images
// do, saying why, in a host's window as full screen; it never runs on black.
TEST_F(SaverXvfbTest, ARefusedDayImageEndsTheSaverAndSaysWhy)
{
    CImageCatalogue catalogue;
    for (const auto& names : {catalogue.topoImages, catalogue.topoBathyImages})
        for (const std::u16string& name : names)
            std::ofstream(images.Path() + "/" + utf8util::Utf8FromUtf16(name), std::ios::trunc) << "not a picture";
    CTempFolder folder("saver-refused-day");
    const Window host = NewHostWindow(0, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-window-id", std::to_string(host)}, std::vector<std::string>{"-root"}}) {
        SCOPED_TRACE(args[0]);
        const std::string errors = folder / "stderr.txt";
        CSaverProcess saver(args, {}, errors);
        ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(30)));
        ASSERT_TRUE(WIFEXITED(saver.status));
        EXPECT_EQ(WEXITSTATUS(saver.status), 1);
        const std::string text = ReadFile(errors);
        EXPECT_NE(text.find("lumsav: "), std::string::npos) << text;
    }
}

// Before the textures are in, frames show the stars alone. A slow renderer
// draws at a reduced size and scales up: the picture is the full-size one,
// only softer, and equal displays stay exact copies.
TEST_F(SaverXvfbTest, StarsBeforeTheTexturesAndTheSamePictureAtAReducedSize)
{
    constexpr int kWidth = 640, kHeight = 360;
    Display* display = server.Connection();
    const Window window = XCreateSimpleWindow(display, Root(), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    CGlxWindowContext context(nullptr);
    ASSERT_TRUE(context.Create(window, kWidth, kHeight, false)) << context.errorMessage;
    ASSERT_TRUE(context.MakeCurrent());
    {
        CScene scene(nullptr);
        CImageCatalogue catalogue;
        catalogue.SetImagesFolderFromSaverSettings();
        const CSaverDisplayConfig config;
        CRenderRequest& r = scene.request;
        r.date = std::tm{};
        r.date.tm_year = 124;
        r.date.tm_mon = 5;
        r.date.tm_mday = 21;
        r.date.tm_hour = 12;
        r.outputWidth = kWidth;
        r.outputHeight = kHeight;
        r.atmosphere = 1;
        r.spherical = 1;
        r.night = utf8util::Utf8FromUtf16(catalogue.NightPath(config));
        r.mask = utf8util::Utf8FromUtf16(catalogue.ScreenSaverMaskPath());
        r.day = utf8util::Utf8FromUtf16(catalogue.DayPath(config, r.date));
        r.moonTexture = utf8util::Utf8FromUtf16(catalogue.MoonPath());
        NormalizeRenderRequest(r);
        scene.Initialize();
        const std::tm moment = r.date;
        std::uint32_t now = 1000;
        CScreenSaverEngineRealTime engine(
            &scene, 1, nullptr, [&] { return now; }, [&] { return moment; });
        auto frame = [&] {
            engine.DrawFrame();
            glFinish();
            cv::Mat rgba(kHeight, kWidth, CV_8UC4);
            glReadBuffer(GL_BACK);
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
            cv::Mat bgr;
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            cv::flip(bgr, bgr, 0);
            return bgr;
        };
        // The textures are read on the workers meanwhile; the frame draws
        // none of them, and the stars are there.
        scene.PrefetchTextures();
        engine.SetStarsOnly(true);
        const cv::Mat stars = frame();
        cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-stars-only.png", stars);
        EXPECT_GT(LitShare(stars), 0.0);
        EXPECT_LT(LitShare(stars), 0.05); // points, no globe (which lights over 0.2)
        EXPECT_TRUE(WaitFor([&] { return scene.TexturesPrepared(); }, std::chrono::seconds(10)));
        engine.SetStarsOnly(false);

        engine.Step(); // the first view of the tour
        const cv::Mat full = frame();
        cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-full.png", full);
        ASSERT_FALSE(scene.Failed());
        ASSERT_TRUE(engine.SetReducedSize(kWidth / 2, kHeight / 2));
        EXPECT_EQ(engine.DrawnWidth(), kWidth / 2);
        const cv::Mat reduced = frame();
        cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-reduced.png", reduced);
        EXPECT_GT(LitShare(reduced), 0.2);
        EXPECT_NEAR(LitShare(reduced), LitShare(full), 0.02);
        // Blurred by the scaling, the same picture otherwise (the stars, a
        // pixel each, are the largest differences).
        cv::Mat fullSoft, reducedSoft;
        cv::GaussianBlur(full, fullSoft, cv::Size(9, 9), 0);
        cv::GaussianBlur(reduced, reducedSoft, cv::Size(9, 9), 0);
        cv::Mat difference;
        cv::absdiff(fullSoft, reducedSoft, difference);
        EXPECT_LT(cv::mean(difference)[0] + cv::mean(difference)[1] + cv::mean(difference)[2], 6.0);

        // Two equal displays side by side: one drawn, the other an exact copy.
        engine.AddViewport(kWidth / 2, kHeight, 0, 0);
        engine.AddViewport(kWidth / 2, kHeight, 0, kWidth / 2);
        const cv::Mat two = frame();
        cv::Mat halves;
        cv::absdiff(two(cv::Rect(0, 0, kWidth / 2, kHeight)), two(cv::Rect(kWidth / 2, 0, kWidth / 2, kHeight)),
                    halves);
        EXPECT_EQ(cv::countNonZero(halves.reshape(1)), 0);
        EXPECT_GT(LitShare(two), 0.2);

        // Displays of different sizes: the window outside them stays black,
        // whatever it held before.
        CScreenSaverEngineRealTime unequal(
            &scene, 1, nullptr, [&] { return now; }, [&] { return moment; });
        unequal.AddViewport(400, kHeight, 0, 0);
        unequal.AddViewport(240, 300, 60, 400); // top-aligned: 60 rows below it
        ASSERT_TRUE(unequal.SetReducedSize(kWidth / 2, kHeight / 2));
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        unequal.DrawFrame();
        glFinish();
        cv::Mat strip(60, 240, CV_8UC4);
        glReadPixels(400, 0, 240, 60, GL_RGBA, GL_UNSIGNED_BYTE, strip.data);
        EXPECT_EQ(cv::countNonZero(strip.reshape(1) > 0), 0);
        unequal.ReleaseGL();

        // Full size again on request.
        ASSERT_TRUE(engine.SetReducedSize(kWidth, kHeight));
        EXPECT_EQ(engine.DrawnWidth(), kWidth);
        engine.ReleaseGL();
        scene.Release();
    }
    context.ReleaseCurrent();
    context.Destroy();
    XDestroyWindow(display, window);
}

TEST(SaverDrawingSizeTest, OnlySlowSoftwareRenderersDrawSmaller)
{
    struct Case {
        bool software;
        std::uint32_t frameMs;
        int quarters;
    };
    const Case cases[] = {
        {false, 500, 4}, {true, 50, 4}, {true, 80, 3}, {true, 88, 3}, {true, 92, 2}, {true, 400, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReducedSizeQuarters(c.software, c.frameMs, 50), c.quarters) << c.software << " " << c.frameMs;
    EXPECT_TRUE(IsSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(IsSoftwareRenderer("softpipe"));
    EXPECT_FALSE(IsSoftwareRenderer("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"));
    EXPECT_FALSE(IsSoftwareRenderer(nullptr));
}

// Two monitors on one screen: each shows the picture in its own area; equal
// sizes show the same picture (a copy), and the space outside every monitor
// stays black.
struct MonitorCase {
    const char* name;
    int screenWidth, screenHeight;
    std::vector<XvfbRect> monitors;
};

TEST(SaverMonitorsTest, EachMonitorGetsItsOwnView)
{
    const MonitorCase cases[] = {
        {"two 1920x1080", 3840, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"1920x1080 and 1280x1024", 3200, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}},
    };
    CSaverImageSet images;
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScopedEnv env;
        CXvfb server(c.screenWidth, c.screenHeight);
        ASSERT_TRUE(server.Running()) << server.Error();
        server.ExportDisplay(env);
        for (std::size_t i = 0; i < c.monitors.size(); ++i)
            ASSERT_TRUE(server.AddMonitor("M" + std::to_string(i), c.monitors[i], i == 0));
        Display* display = server.Connection();
        const Window root = DefaultRootWindow(display);

        CSaverProcess saver({"/s"});
        Window window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = SaverWindowIn(display, root)) != 0 || saver.Ended(); },
                            std::chrono::seconds(30)));
        ASSERT_NE(window, 0u);
        cv::Mat shot;
        ASSERT_TRUE(WaitFor(
            [&] {
                shot = ReadWindowPicture(display, root);
                for (const XvfbRect& m : c.monitors)
                    if (LitShare(shot(cv::Rect(m.x, m.y, m.width, m.height))) < 0.02)
                        return false;
                return true;
            },
            std::chrono::seconds(30)));
        cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-monitors-" + std::to_string(c.screenWidth) + ".png", shot);

        const XvfbRect& first = c.monitors[0];
        const XvfbRect& second = c.monitors[1];
        if (first.width == second.width && first.height == second.height) {
            // Both halves come from one frame: the copy is exact.
            cv::Mat difference;
            cv::absdiff(shot(cv::Rect(first.x, first.y, first.width, first.height)),
                        shot(cv::Rect(second.x, second.y, second.width, second.height)), difference);
            EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0);
        } else {
            const int below = second.y + second.height;
            EXPECT_EQ(LitShare(shot(cv::Rect(second.x, below, second.width, c.screenHeight - below))), 0.0);
        }
        kill(saver.pid, SIGTERM);
        ASSERT_TRUE(saver.EndsWithin(std::chrono::seconds(10)));
        EXPECT_EQ(WEXITSTATUS(saver.status), 0);
    }
}

// In-process: the messages of a start without images.
TEST(SaverMessagesTest, MissingImagesAreReportedInRunAndSettingsModesOnly)
{
    CScopedEnv env;
    CXvfb server(640, 480);
    ASSERT_TRUE(server.Running()) << server.Error();
    server.ExportDisplay(env);
    CTempStore store("saver-no-images");
    int argc = 1;
    char name[] = "SaverXvfbTest";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    for (bool previewMode : {false, true}) {
        SCOPED_TRACE(previewMode ? "preview" : "run");
        std::vector<std::string> shown;
        CMyScreenSaverWnd::Options options;
        options.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
        options.hive = store.Hive();
        CMyScreenSaverWnd window(options);
        const Window parent = previewMode ? XCreateSimpleWindow(
                                  server.Connection(), DefaultRootWindow(server.Connection()), 0, 0, 200, 100, 0, 0, 0)
                                          : 0;
        XSync(server.Connection(), False);
        ASSERT_TRUE(window.CreateSaverWindow(previewMode, parent));
        QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(2); });
        // Status 1: the window could not draw; in every mode the reason is
        // kept (and written to standard error), but only the run mode shows
        // a message box.
        EXPECT_EQ(app.exec(), 1);
        EXPECT_TRUE(window.Closed());
        EXPECT_EQ(window.Failure(), "Please run the Lumora application first!");
        if (previewMode)
            EXPECT_TRUE(shown.empty());
        else
            EXPECT_EQ(shown, std::vector<std::string>{"Please run the Lumora application first!"});
    }

    std::vector<std::string> shown;
    CMyScreenSaverApp::Options options;
    options.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
    options.hive = store.Hive();
    CMyScreenSaverApp saver(options);
    EXPECT_FALSE(saver.InitInstance({}, nullptr));
    EXPECT_EQ(shown, std::vector<std::string>{"Please run the Lumora application first!"});
}

} // namespace
