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

#include "platform/desktop/Desktop.h"
#include "support/Process.h"
#include "support/TempFolder.h"
#include "support/WindowPicture.h"
#include "support/Xvfb.h"

#include "DesktopValues.h"

using lumora_test::CTempFolder;
using lumora_test::CXvfb;

namespace {

using Argv = std::vector<std::string>;

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool Installed(const char* program)
{
    return RunCommand({"sh", "-c", std::string("command -v ") + program}).exitStatus == 0;
}

// A program running for the length of a test, ended (with its process
// group) when the object goes.
class CChild {
public:
    // Its output goes to `log` (kept with the test's folder for a failure's reasons).
    CChild(const Argv& argv, const std::string& log)
    {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid = lumora_test::SpawnProcess(argv, fd, true);
        if (fd >= 0)
            close(fd);
    }
    ~CChild()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    pid_t pid = -1;
};

// Polls until `done` or `seconds` pass.
bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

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
cv::Mat ReadScreen(Display* display)
{
    return lumora_test::ReadWindowPicture(display, DefaultRootWindow(display));
}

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
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        setenv("HOME", folder.Path().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);   // no accessibility bus
        server.ExportDisplay();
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
        const CommandResult bus = RunCommand(
            {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        ASSERT_EQ(bus.exitStatus, 0);
        std::istringstream lines(bus.output);
        std::string address;
        std::getline(lines, address);
        std::getline(lines, busPid);
        ASSERT_FALSE(address.empty());
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        desktop = std::make_unique<CChild>(Argv{"xfdesktop", "--sm-client-disable", "--disable-wm-check"},
                                           folder / "xfdesktop.log");
        // Its desktop window covers the screen once it is up.
        ASSERT_TRUE(WaitFor([&] { return DesktopWindowShown(); }, 30))
            << "xfdesktop did not start: " << ReadText(folder / "xfdesktop.log")
            << RunCommand({"xwininfo", "-root", "-children"}).output;
        // It has read its settings once it wrote a backdrop colour of its own;
        // a change that arrives while it still loads its first backdrop can be
        // lost, so give it a moment after that.
        ASSERT_TRUE(WaitFor([] {
            return RunCommand({"xfconf-query", "-c", "xfce4-desktop", "-l"}).output.find("/color-style") !=
                   std::string::npos;
        }, 30)) << "xfdesktop did not configure its monitor";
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
                if (XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.width == kWidth &&
                    attributes.height == kHeight)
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
        return WaitFor([&] { return Same(ReadScreen(server.Connection()), expected); }, 15);
    }

    // For a failure's message: what xfdesktop was told and said.
    std::string Settings()
    {
        std::string text;
        const CommandResult listing = RunCommand({"xfconf-query", "-c", "xfce4-desktop", "-l", "-v"});
        return listing.output + ReadText(folder / "xfdesktop.log");
    }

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
    canvas(cv::Rect(0, 0, 56, kHeight)) /= 2;   // the monitors tell apart
    Publish(canvas, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Xfce()));
    EXPECT_TRUE(ScreenShows(canvas)) << Settings();
}

// ---------------------------------------------------------------------------

namespace {

constexpr uid_t kNobody = 65534;

// A headless sway with two outputs side by side (40 + 24 pixels wide), its
// socket in a runtime folder of its own. sway refuses to run as root, so
// under root it runs as nobody.
class SwayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"sway", "swaybg", "grim"})
            if (!Installed(program))
                GTEST_SKIP() << program << " is not installed (Debian packages sway, swaybg, grim)";
        const bool root = getuid() == 0;
        if (root && !Installed("setpriv"))
            GTEST_SKIP() << "running as root needs setpriv (util-linux) to start sway as nobody";
        // Under /tmp: nobody must reach it, and the test folder's parents may be closed to it.
        char pattern[] = "/tmp/lumora-sway-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime = pattern;
        std::ofstream(runtime + "/config")
            << "output HEADLESS-1 mode 40x48 position 0 0\n"
               "output HEADLESS-2 mode 24x48 position 40 0\n"
               "xwayland disable\n";
        if (root)
            ASSERT_EQ(RunCommand({"chown", "-R", std::to_string(kNobody), runtime}).exitStatus, 0);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_HEADLESS_OUTPUTS", "2", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        Argv argv = {"sway", "-c", runtime + "/config"};
        if (root)
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        sway = std::make_unique<CChild>(argv, folder / "sway.log");
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(runtime + "/wayland-1"); }, 30))
            << "sway did not start: " << ReadText(folder / "sway.log");
        setenv("WAYLAND_DISPLAY", "wayland-1", 1);
        std::filesystem::create_directories(folder / "data");
    }

    void TearDown() override
    {
        // The last swaybg we started, then the compositor.
        std::ifstream file(runtime + "/lumora/wallpaper-client.pid");
        pid_t pid = 0;
        if (file >> pid && pid > 1)
            kill(pid, SIGTERM);
        sway.reset();
        std::error_code ignored;
        if (!runtime.empty())
            std::filesystem::remove_all(runtime, ignored);
    }

    cv::Mat Screenshot()
    {
        const std::string shot = folder / "shot.ppm";
        std::filesystem::remove(shot);
        if (RunCommand({"grim", "-t", "ppm", shot}).exitStatus != 0)
            return cv::Mat();
        return cv::imread(shot, cv::IMREAD_COLOR);
    }

    bool ScreenShows(const cv::Mat& expected)
    {
        return WaitFor([&] { return Same(Screenshot(), expected); }, 15);
    }

    DesktopContext Sway()
    {
        DesktopContext sway;
        sway.kind = DesktopKind::Wlroots;
        sway.name = "sway";
        sway.run = [](const Argv& argv) { return RunCommand(argv); };
        sway.launch = LaunchWallpaperClient;
        // No Xwayland here: the outputs are given, as a caller that knows them would.
        sway.screens = {{"HEADLESS-1", 0, 0, 40, 48}, {"HEADLESS-2", 40, 0, 24, 48}};
        return sway;
    }

    CTempFolder folder{"sway"};
    std::string runtime;

    std::unique_ptr<CChild> sway;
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
    std::ifstream firstPidFile(runtime + "/lumora/wallpaper-client.pid");
    pid_t firstClient = 0;
    ASSERT_TRUE(firstPidFile >> firstClient);

    const cv::Mat second = RandomPicture(64, 48, 5);
    Publish(second, current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, Sway()));
    EXPECT_TRUE(ScreenShows(second)) << "second picture";
    EXPECT_TRUE(WaitFor([&] { return kill(firstClient, 0) != 0; }, 5)) << "the first swaybg still runs";

    // A client that cannot reach a compositor is a failure, told at once.
    setenv("WAYLAND_DISPLAY", "wayland-none", 1);
    EXPECT_FALSE(SetDesktopWallpaper(current, false, Sway()));
}
