// The wallpaper on real desktop components: Xfce's xfdesktop with its
// settings daemon on a private Xvfb and D-Bus, and swaybg on a headless sway
// (a wlroots compositor). Each refresh is read back from the screen.
// Plasma's shell is too large to install for tests; its script is run
// against a stand-in of the scripting API in DesktopTest.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "desktop/Desktop.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/WaylandSessions.h"
#include "support/WindowPicture.h"
#include "support/Xvfb.h"

#include "DesktopValues.h"

using lumora_test::CChild;
using lumora_test::CScopedEnv;
using lumora_test::CSwaySession;
using lumora_test::CTempFolder;
using lumora_test::CXvfb;
using lumora_test::Installed;
using lumora_test::ReadText;
using lumora_test::WaitFor;

namespace {

using Argv = std::vector<std::string>;

cv::Mat RandomPicture(int width, int height, int seed)
{
    cv::Mat picture(height, width, CV_8UC3);
    cv::theRNG().state = static_cast<std::uint64_t>(seed);
    cv::randu(picture, 0, 256);
    return picture;
}

// Writes `picture` as the composer does: beside the target, then renamed over it.
void Publish(const cv::Mat& picture, const std::string& path)
{
    const std::string temporary = path + ".new.bmp";
    ASSERT_TRUE(cv::imwrite(temporary, picture));
    std::filesystem::rename(temporary, path);
}

// The screen as BGR, read from the X server (what is visible, desktop windows included).
cv::Mat ReadScreen(Display* display) { return lumora_test::ReadWindowPicture(display, DefaultRootWindow(display)); }

bool Same(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---------------------------------------------------------------------------

constexpr int kWidth = 96;
constexpr int kHeight = 48;

// xfdesktop with xfconfd (started by D-Bus on demand) on a private Xvfb and
// session bus, settings in the test's own folders.
class XfceDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"xfdesktop", "xfconf-query", "dbus-daemon"})
            if (!Installed(program))
                GTEST_SKIP() << program << " is not installed (Debian packages xfdesktop4, xfconf, dbus)";
        ASSERT_TRUE(server.Running()) << server.Error();
        env.Set("XDG_CONFIG_HOME", folder / "config")
            .Set("XDG_CACHE_HOME", folder / "cache")
            .Set("HOME", folder.Path())
            .Set("NO_AT_BRIDGE", "1"); // no accessibility bus
        server.ExportDisplay(env);
        std::filesystem::create_directories(folder / "data");
    }

    void TearDown() override
    {
        desktop.reset();
        if (!busPid.empty())
            RunCommand({"kill", busPid});
    }

    // Starts the session bus and xfdesktop once the monitors are laid out.
    void StartDesktop()
    {
        const CommandResult bus =
            RunCommand({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        ASSERT_EQ(bus.exitStatus, 0);
        std::istringstream lines(bus.output);
        std::string address;
        std::getline(lines, address);
        std::getline(lines, busPid);
        ASSERT_FALSE(address.empty());
        env.Set("DBUS_SESSION_BUS_ADDRESS", address);
        desktop = std::make_unique<CChild>(Argv{"xfdesktop", "--sm-client-disable", "--disable-wm-check"},
                                           folder / "xfdesktop.log");
        // Its desktop window covers the screen once it is up.
        ASSERT_TRUE(WaitFor([&] { return DesktopWindowShown(); }, 30000))
            << "xfdesktop did not start: " << ReadText(folder / "xfdesktop.log")
            << RunCommand({"xwininfo", "-root", "-children"}).output;
        // It has read its settings once it wrote a backdrop colour of its own;
        // a change that arrives while it still loads its first backdrop can be
        // lost, so give it a moment after that.
        ASSERT_TRUE(WaitFor(
            [] {
                return RunCommand({"xfconf-query", "-c", "xfce4-desktop", "-l"}).output.find("/color-style")
                       != std::string::npos;
            },
            30000))
            << "xfdesktop did not configure its monitor";
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    bool DesktopWindowShown()
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Display* display = server.Connection();
        bool found = false;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.width == kWidth
                    && attributes.height == kHeight)
                    found = true;
            }
            XFree(children);
        }
        return found;
    }

    DesktopContext Xfce()
    {
        DesktopContext xfce;
        xfce.kind = DesktopKind::Xfce;
        xfce.name = "XFCE";
        xfce.displayName = server.Name();
        xfce.run = [](const Argv& argv) { return RunCommand(argv); };
        xfce.launch = LaunchWallpaperClient;
        return xfce;
    }

    bool ScreenShows(const cv::Mat& expected)
    {
        return WaitFor([&] { return Same(ReadScreen(server.Connection()), expected); }, 15000);
    }

    // For a failure's message: what xfdesktop was told and said.
    std::string Settings()
    {
        std::string text;
        const CommandResult listing = RunCommand({"xfconf-query", "-c", "xfce4-desktop", "-l", "-v"});
        return listing.output + ReadText(folder / "xfdesktop.log");
    }

    CScopedEnv env;
    CXvfb server{kWidth, kHeight};
    CTempFolder folder{"xfce"};
    std::unique_ptr<CChild> desktop;
    std::string busPid;
};

} // namespace

TEST_F(XfceDesktopTest, TwoRefreshesInARowReachTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(WriteDesktopValues("1", "0"));
    const std::string current = folder / "data/current.bmp";

    const cv::Mat first = RandomPicture(kWidth, kHeight, 1);
    Publish(first, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, true, Xfce()));
    EXPECT_TRUE(ScreenShows(first)) << "first picture\n" << Settings();

    const cv::Mat second = RandomPicture(kWidth, kHeight, 2);
    Publish(second, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Xfce()));
    EXPECT_TRUE(ScreenShows(second)) << "second picture\n" << Settings();
}

TEST_F(XfceDesktopTest, TwoMonitorCanvasLandsPixelForPixel)
{
    // Two monitors side by side. Xvfb has one output, so xfdesktop (through
    // GTK) sees one monitor across both and spans the canvas over it.
    ASSERT_TRUE(server.AddMonitor("LEFT", {0, 0, 56, kHeight}, false));
    ASSERT_TRUE(server.AddMonitor("RIGHT", {56, 0, 40, kHeight}, false));
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(WriteDesktopValues("1", "0"));
    const std::string current = folder / "data/current.bmp";
    cv::Mat canvas = RandomPicture(kWidth, kHeight, 3);
    canvas(cv::Rect(0, 0, 56, kHeight)) /= 2; // the monitors tell apart
    Publish(canvas, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Xfce()));
    EXPECT_TRUE(ScreenShows(canvas)) << Settings();
}

// ---------------------------------------------------------------------------

namespace {

// A headless sway with two outputs side by side (40 + 24 pixels wide).
class SwayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sway.Running() && sway.Error().find("not installed") != std::string::npos)
            GTEST_SKIP() << sway.Error();
        ASSERT_TRUE(sway.Running()) << sway.Error();
        sway.Export(env);
        std::filesystem::create_directories(folder / "data");
    }

    cv::Mat Screenshot() { return sway.Screenshot(folder.Path()); }

    bool ScreenShows(const cv::Mat& expected)
    {
        return WaitFor([&] { return Same(Screenshot(), expected); }, 15000);
    }

    DesktopContext Sway()
    {
        DesktopContext sway;
        sway.kind = DesktopKind::Wlroots;
        sway.name = "sway";
        sway.run = [](const Argv& argv) { return RunCommand(argv); };
        sway.launch = LaunchWallpaperClient;
        // The outputs as the caller that knows them gives them.
        sway.screens = {{"HEADLESS-1", 0, 0, 40, 48}, {"HEADLESS-2", 40, 0, 24, 48}};
        return sway;
    }

    CScopedEnv env;
    CTempFolder folder{"sway"};
    CSwaySession sway{{"output HEADLESS-1 mode 40x48 position 0 0", "output HEADLESS-2 mode 24x48 position 40 0"},
                      folder.Path(),
                      env};
};

} // namespace

TEST_F(SwayDesktopTest, EachOutputShowsItsPartAndARefreshReplacesTheClient)
{
    ASSERT_NO_FATAL_FAILURE(WriteDesktopValues("1", "0"));
    const std::string current = folder / "data/current.bmp";
    const cv::Mat first = RandomPicture(64, 48, 4);
    Publish(first, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Sway()));
    EXPECT_TRUE(ScreenShows(first)) << "first picture";
    std::ifstream firstPidFile(sway.Runtime() + "/lumora/wallpaper-client.pid");
    pid_t firstClient = 0;
    ASSERT_TRUE(firstPidFile >> firstClient);

    const cv::Mat second = RandomPicture(64, 48, 5);
    Publish(second, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Sway()));
    EXPECT_TRUE(ScreenShows(second)) << "second picture";
    EXPECT_TRUE(WaitFor([&] { return kill(firstClient, 0) != 0; }, 5000)) << "the first swaybg still runs";

    // A client that cannot reach a compositor is a failure, told at once.
    env.Set("WAYLAND_DISPLAY", "wayland-none");
    EXPECT_FALSE(SetDesktopWallpaper(current, false, Sway()));
}
