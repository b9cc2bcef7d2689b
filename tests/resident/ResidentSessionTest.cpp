// The first start of the built lumora in a real Xfce session: xfwm4,
// xfdesktop and xfce4-panel (whose status tray hosts the icon) on a private
// Xvfb and session bus, in a fresh home. A log-on start or a one-off
// `lumora --once` before Lumora was ever started stores nothing; the first
// start by hand then shows the Earth at once, with the icon in the tray and
// no dialog, and stores the settings and the log-on entry.

#include <gtest/gtest.h>

#include "platform/Instance.h"
#include "store/Registry.h"
#include "settings/Settings.h"
#include "support/Process.h"
#include "support/SampleImages.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/WindowPicture.h"
#include "support/Xvfb.h"

#include <X11/Xutil.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CXvfb;
using lumora_test::ReadWindowPicture;
using lumora_test::WaitExit;
using lumora_test::WaitFor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The rows between the top panel and the bottom one: what the desktop
// background shows whatever the panels' clock and hiding do.
constexpr int kDesktopTop = 40;
constexpr int kDesktopBottom = 730;

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Starts `args` in a process group of its own, its output appended to `log`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
{
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = lumora_test::SpawnProcess(args, fd, true);
    if (fd >= 0)
        ::close(fd);
    return pid;
}

// Standard output of a short command, or empty text.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

bool Installed(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A mapped window of class "Lumora" at least `minWidth` wide (the options
// dialog inside its frame), or 0.
Window FindLumoraWindow(Display* display, Window window, int minWidth)
{
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && attributes.width >= minWidth && XGetClassHint(display, children[i], &hint)) {
            if (hint.res_class && std::string(hint.res_class) == "Lumora")
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (!found)
            found = FindLumoraWindow(display, children[i], minWidth);
    }
    if (children)
        XFree(children);
    return found;
}

// Painted: the dialog's light grey face covers much of the window. A window
// not yet drawn shows what lies behind it (the desktop's picture, which has
// many colours too) or nothing.
bool Painted(const cv::Mat& picture)
{
    if (picture.empty() || picture.channels() < 3)
        return false;
    int face = 0;
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            const uchar* p = picture.ptr<uchar>(y) + x * picture.channels();
            face += p[0] == p[1] && p[1] == p[2] && p[0] >= 200;
        }
    return face > picture.rows * picture.cols / 5;
}

class XfceFirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program :
             {"xfwm4", "xfdesktop", "xfce4-panel", "xfconf-query", "dbus-daemon", "xdotool", "gdbus"})
            if (!Installed(program))
                GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs the Xfce session)";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows come and go during a walk
        ASSERT_TRUE(server.Running()) << server.Error();
        server.ExportDisplay(env);
        // The session's whole environment first: the bus starts xfconfd, which
        // inherits the bus's environment.
        ::chmod(runtime.Path().c_str(), 0700);
        env.Set("HOME", home.Path())
            .Set("XDG_CONFIG_HOME", home / ".config")
            .Set("XDG_DATA_HOME", home / ".local/share")
            .Set("XDG_CACHE_HOME", home / ".cache")
            .Set("XDG_STATE_HOME", home / ".local/state")
            .Set("XDG_RUNTIME_DIR", runtime.Path())
            .Set("XDG_CURRENT_DESKTOP", "XFCE")
            .Set("NO_AT_BRIDGE", "1")
            .Unset("SESSION_MANAGER");
        // Lumora from a program folder of its own, beside a small image set.
        fs::create_directories(program / "images");
        std::error_code linkError;
        fs::create_hard_link(LUMORA_EXE, program / "lumora", linkError);
        if (linkError)
            fs::copy_file(LUMORA_EXE, program / "lumora");
        ASSERT_EQ(WriteSampleImages((program / "images").string()), "");

        const std::string bus = Output("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        const size_t newline = bus.find('\n');
        ASSERT_NE(newline, std::string::npos) << "dbus-daemon did not start";
        env.Set("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, newline));
        busPid = std::atoi(bus.c_str() + newline + 1);
        for (const char* component : {"xfwm4", "xfdesktop", "xfce4-panel"})
            session.push_back(Spawn({component}, home / (std::string(component) + ".log")));
        ASSERT_TRUE(WaitFor([&] { return DesktopSettings().find("/color-style") != std::string::npos; }, 60000))
            << "xfdesktop did not configure its monitor: " << ReadText(home / "xfdesktop.log");
        ASSERT_TRUE(WaitFor(
            [&] {
                return Output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher")
                           .find("true")
                       != std::string::npos;
            },
            60000))
            << "the panel's status tray did not start: " << ReadText(home / "xfce4-panel.log");
        // The backdrop is drawn a moment after xfdesktop read its settings.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    void TearDown() override
    {
        if (lumora > 0) {
            ::kill(lumora, SIGKILL);
            ::waitpid(lumora, nullptr, 0);
        }
        SendInstanceCommand(runtime.Path(), "close", 60000);
        for (pid_t pid : session)
            if (pid > 0) {
                ::kill(-pid, SIGTERM);
                WaitExit(pid, 2000);
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        if (busPid > 0)
            ::kill(busPid, SIGTERM);
    }

    cv::Mat Desktop()
    {
        const cv::Mat screen = ReadWindowPicture(server.Connection(), DefaultRootWindow(server.Connection()));
        return screen.empty() ? screen : screen.rowRange(kDesktopTop, kDesktopBottom).clone();
    }
    static bool Same(const cv::Mat& a, const cv::Mat& b)
    {
        return !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
    }
    std::string DesktopSettings() { return Output("xfconf-query -c xfce4-desktop -l -v"); }
    // The options dialog once it is mapped and painted; 0 when it did not come.
    Window OptionsDialog(int timeoutMs = 30000)
    {
        Window dialog = 0;
        WaitFor(
            [&] {
                dialog = FindLumoraWindow(server.Connection(), DefaultRootWindow(server.Connection()), 400);
                return dialog && Painted(ReadWindowPicture(server.Connection(), dialog));
            },
            timeoutMs);
        return dialog;
    }
    void Keys(Window window, const std::vector<std::string>& keys)
    {
        std::vector<std::string> args = {"xdotool", "windowactivate", "--sync", std::to_string(window), "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        const pid_t tool = Spawn(args, home / "xdotool.log");
        ASSERT_EQ(WaitExit(tool, 10000), 0) << ReadText(home / "xdotool.log");
    }
    // What a user would see of Lumora on the machine besides the wallpaper.
    void ExpectNothingStored(const char* when)
    {
        EXPECT_FALSE(SettingsStored()) << when;
        EXPECT_FALSE(fs::exists(home / ".config/autostart/lumora.desktop")) << when;
        EXPECT_FALSE(fs::exists(home / ".config/lumora/registry.txt") && !onceRan) << when << ": no settings file";
        EXPECT_FALSE(fs::exists(home / ".local/share/Lumora") && !onceRan) << when << ": no data folder";
    }
    // For a failure's message.
    std::string Logs() { return ReadText(home / "lumora.log"); }
    // The screen, kept in the tests' scratch folder for a look afterwards.
    void Screenshot(const std::string& name)
    {
        cv::imwrite(std::string(LUMORA_TEST_TMP) + "/xfce-" + name + ".png",
                    ReadWindowPicture(server.Connection(), DefaultRootWindow(server.Connection())));
    }

    CScopedEnv env;
    CXvfb server{kWidth, kHeight};
    CTempFolder home{"session-home"};
    CTempFolder runtime{"session-runtime"};
    const fs::path program = fs::path(home.Path()) / "program";
    std::vector<pid_t> session;
    pid_t busPid = -1;
    pid_t lumora = -1;
    bool onceRan = false;
};

} // namespace

TEST_F(XfceFirstStart, TheFirstStartShowsTheEarthAtOnceAndStoresItsSettings)
{
    const cv::Mat before = Desktop();
    ASSERT_FALSE(before.empty());

    // The log-on start (the package's entry runs it for every user) does not
    // start Lumora for a user who never started it.
    const pid_t logon = Spawn({(program / "lumora").string(), "/autostart"}, home / "lumora.log");
    EXPECT_EQ(WaitExit(logon, 30000), 0) << Logs();
    EXPECT_EQ(FindLumoraWindow(server.Connection(), DefaultRootWindow(server.Connection()), 400), 0u);
    ExpectNothingStored("after a log-on start");

    // One picture by hand is no start of Lumora: the log-on start still ends.
    const pid_t once = Spawn({(program / "lumora").string(), "--once"}, home / "lumora.log");
    ASSERT_EQ(WaitExit(once, 120000), 0) << Logs();
    onceRan = true;
    ASSERT_TRUE(WaitFor([&] { return !Same(Desktop(), before); }, 15000)) << "--once showed no wallpaper";
    ExpectNothingStored("after --once");
    EXPECT_EQ(WaitExit(Spawn({(program / "lumora").string(), "/autostart"}, home / "lumora.log"), 30000), 0);
    ExpectNothingStored("after --once and a log-on start");

    // The first start by hand: the Earth at once, the icon in the tray, no
    // dialog; the settings and the log-on entry stored.
    const std::string wallpaper = home / ".local/share/Lumora/current.bmp";
    fs::remove_all(home / ".local/share/Lumora");
    lumora = Spawn({(program / "lumora").string()}, home / "lumora.log");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(wallpaper); }, 60000)) << "no wallpaper\n" << Logs();
    EXPECT_TRUE(WaitFor([&] { return DesktopSettings().find(home / ".local/share/Lumora") != std::string::npos; }))
        << DesktopSettings();
    EXPECT_TRUE(SettingsStored()) << Logs();
    EXPECT_EQ(CSettings().Autostart, 1);
    EXPECT_NE(CSettings().Images, u"") << "the images folder is recorded for the screen saver";
    EXPECT_TRUE(fs::exists(home / ".config/autostart/lumora.desktop")) << "no log-on entry";
    const std::string items =
        Output("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
               "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
               "RegisteredStatusNotifierItems");
    // "(<['SERVICE/PATH']>,)": the first item, the panel's only one.
    const size_t open = items.find('\'');
    const size_t close = open == std::string::npos ? open : items.find('\'', open + 1);
    ASSERT_NE(close, std::string::npos) << "no item in the status tray: " << items;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // a dialog would be mapped by now
    EXPECT_EQ(FindLumoraWindow(server.Connection(), DefaultRootWindow(server.Connection()), 400), 0u)
        << "a dialog opened on the first start";
    EXPECT_EQ(WaitExit(lumora, 0), -1) << "Lumora runs on";
    Screenshot("first-start");

    // The icon's click reaches Lumora as one "Activate" call, which opens the
    // options, painted soon.
    const std::string item = items.substr(open + 1, close - open - 1);
    const size_t slash = item.find('/');
    const std::string service = item.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
    const auto clicked = Clock::now();
    Output("gdbus call --session --dest " + service + " --object-path " + path
           + " --method org.kde.StatusNotifierItem.Activate 0 0");
    Window dialog = OptionsDialog();
    ASSERT_NE(dialog, 0u) << "Activate from the status tray opened no options: " << item << "\n" << Logs();
    const auto paintedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count();
    std::printf("click on the icon to a painted options window: %lld ms\n", static_cast<long long>(paintedMs));
    RecordProperty("click_to_painted_options_ms", static_cast<int>(paintedMs));
    EXPECT_LE(paintedMs, 2000) << "the options window took long to appear";
    Screenshot("options");
    Keys(dialog, {"Escape"});

    // The data folder removed while Lumora runs: the next composition (OK in
    // the options) makes it anew.
    fs::remove_all(home / ".local/share/Lumora");
    const pid_t options = Spawn({(program / "lumora").string(), "--options"}, home / "lumora.log");
    EXPECT_EQ(WaitExit(options, 10000), 0);
    dialog = OptionsDialog();
    ASSERT_NE(dialog, 0u) << Logs();
    // OK, the default button, from a slider ("&Zoom:"): the list that has
    // the focus at first would open its pop-up on Return.
    Keys(dialog, {"alt+z", "Return"});
    EXPECT_TRUE(WaitFor([&] { return fs::exists(wallpaper); }, 60000)) << "the data folder did not come back\n"
                                                                       << Logs();
    Screenshot("configured");
    EXPECT_EQ(SendInstanceCommand(runtime.Path(), "close", 60000), SendResult::Answered);
    EXPECT_EQ(WaitExit(lumora, 30000), 0);
    lumora = -1;
}
