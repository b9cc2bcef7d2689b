// The built lumora on a private Xvfb with a real tray host (trayer): the
// icon, its menu, a second start, Exit and the log-on start, "/install"
// through a pipe that closes, "/uninstall" (also one that cannot remove the
// data folder), a killed instance that must not block the next one, a lock
// that cannot be taken, the start-up lines on a terminal, a pipe or in a log
// file, a damaged settings file said at the start, and the options opened
// from the tray whose Apply changes the wallpaper; the icon's main gesture
// there and on a status notifier host of the test's own.
// Qt first: Xlib defines names (Bool, Status) that Qt's headers use.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include "displays/MonitorList.h"
#include "platform/Instance.h"
#include "store/Registry.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/Xvfb.h"

#include <X11/Xutil.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CXvfb;
using lumora_test::SpawnProcess;
using lumora_test::WaitExit;
using lumora_test::WaitFor;
namespace fs = std::filesystem;

namespace {

struct LumoraWindow {
    Window window;
    bool embedded; // inside another window (the tray) rather than on the root
    int width, height;
};

// Mapped windows of class "Lumora", anywhere in the tree.
void FindLumoraWindows(Display* display, Window window, Window root, std::vector<LumoraWindow>& found)
{
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && XGetClassHint(display, children[i], &hint)) {
            if (hint.res_class && std::string(hint.res_class) == "Lumora")
                found.push_back({children[i], window != root, attributes.width, attributes.height});
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        FindLumoraWindows(display, children[i], root, found);
    }
    if (children)
        XFree(children);
}

class ResidentXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Windows come and go while the tree is walked (a menu closing, the
        // tray host restarting): a request on a window gone meanwhile fails
        // and the walk skips it, instead of Xlib's default handler ending
        // the test process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ASSERT_TRUE(server.Running()) << server.Error();
        server.ExportDisplay(env);
        env.Set("XDG_RUNTIME_DIR", runtime.Path())
            .Set("XDG_CONFIG_HOME", home / "config")
            .Set("XDG_DATA_HOME", home / "data")
            .Set("XDG_STATE_HOME", home / "state");
        // Settings exist: the first start would ask for options first. The
        // update check and the cloud download go nowhere.
        CSettings settings;
        settings.UpdateFreq = 3600000;
        // A fixed picture: compositions stay quick whether or not an image
        // set is beside the program (a missing picture composes black).
        settings.configurations[0]->Image = 1;
        settings.configurations[0]->ImagePath = u"/nonexistent/picture.png";
        settings.Save();
        HKEY root = nullptr;
        RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &root, nullptr);
        RegSetString(root, "CloudParametersUrl", "http://127.0.0.1:1/none");
        RegCloseKey(root);
        HKEY update = nullptr;
        RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Lumora\\Update", 0, KEY_ALL_ACCESS, &update, nullptr);
        RegSetString(update, "FeedURL", "http://127.0.0.1:1/none");
        RegCloseKey(update);
        tray =
            SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
        ASSERT_GT(tray, 0) << "cannot start trayer (package trayer)";
        const Atom selection = XInternAtom(server.Connection(), "_NET_SYSTEM_TRAY_S0", False);
        ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(server.Connection(), selection) != None; }))
            << "trayer did not take the tray";
    }
    void TearDown() override
    {
        // An instance started by "/install" is not our child.
        SendInstanceCommand(runtime.Path(), "close", 60000);
        for (pid_t pid : {lumora, tray})
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    std::vector<LumoraWindow> Windows()
    {
        std::vector<LumoraWindow> found;
        Display* display = server.Connection();
        XSync(display, False);
        FindLumoraWindows(display, DefaultRootWindow(display), DefaultRootWindow(display), found);
        return found;
    }
    int Icons()
    {
        int icons = 0;
        for (const LumoraWindow& w : Windows())
            icons += w.embedded ? 1 : 0;
        return icons;
    }
    // A top-level window of ours (menu, message box, dialog) wider than
    // `minWidth`, or 0.
    Window TopLevel(int minWidth = 20)
    {
        for (const LumoraWindow& w : Windows())
            if (!w.embedded && w.width > minWidth)
                return w.window;
        return 0;
    }
    pid_t StartLumora(const std::vector<std::string>& extra = {}, int output = -1)
    {
        std::vector<std::string> args = {LUMORA_EXE};
        args.insert(args.end(), extra.begin(), extra.end());
        return SpawnProcess(args, output);
    }
    void Xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(WaitExit(SpawnProcess(all), 10000), 0) << "xdotool failed (package xdotool)";
    }
    // Right-clicks the icon: the tray sits in the top right corner.
    void RightClickIcon() { Xdotool({"mousemove", "788", "16", "click", "3"}); }
    std::int32_t StoredAutostart() { return CSettings().Autostart; }
    // A program folder of our own, with 64 x 32 fixture images beside it:
    // green land, white lights, water everywhere, a grey Moon.
    fs::path ProgramWithFixtureImages()
    {
        const fs::path program = home / "program";
        fs::create_directories(program / "images");
        std::error_code linkError;
        fs::create_hard_link(LUMORA_EXE, program / "lumora", linkError);
        if (linkError)
            fs::copy_file(LUMORA_EXE, program / "lumora");
        auto writeImage = [&](const std::string& name, const cv::Scalar& bgr) {
            EXPECT_TRUE(cv::imwrite((program / "images" / name).string(), cv::Mat(32, 64, CV_8UC3, bgr)));
        };
        for (int month = 1; month <= 12; ++month) {
            char name[64];
            std::snprintf(name, sizeof name, "world.topo.2004%02d.3x8192x4096.jpg", month);
            writeImage(name, cv::Scalar(40, 200, 40));
        }
        writeImage("land_lights_8192.jpg", cv::Scalar(200, 220, 255));
        writeImage("bathy_mask_8192.jpg", cv::Scalar(0, 0, 255));
        writeImage("moon_8192.jpg", cv::Scalar(128, 128, 128));
        return program;
    }

    CScopedEnv env;
    CXvfb server{800, 600};
    CTempFolder runtime{"runtime"};
    CTempFolder home{"home"};
    pid_t tray = -1;
    pid_t lumora = -1;
};

} // namespace

TEST_F(ResidentXvfb, IconMenuSecondStartExitAndLogOnStart)
{
    lumora = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; })) << "no icon in the tray";
    EXPECT_EQ(StoredAutostart(), 1);

    RightClickIcon();
    ASSERT_TRUE(WaitFor([&] { return TopLevel() != 0; })) << "no menu";
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return TopLevel() == 0; }));

    const pid_t second = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return TopLevel() != 0; })) << "no already-running message";
    EXPECT_EQ(WaitExit(second, 200), -1) << "the message waits for OK";
    Xdotool({"windowfocus", "--sync", std::to_string(TopLevel())});
    Xdotool({"key", "Return"});
    EXPECT_EQ(WaitExit(second, 10000), 0);
    EXPECT_EQ(Icons(), 1) << "exactly one icon left";
    EXPECT_EQ(WaitExit(lumora, 0), -1) << "the first instance runs on";

    RightClickIcon();
    ASSERT_TRUE(WaitFor([&] { return TopLevel() != 0; }));
    Xdotool({"key", "x"}); // E&xit
    EXPECT_EQ(WaitExit(lumora, 60000), 0);
    lumora = -1;
    EXPECT_EQ(StoredAutostart(), 0) << "Exit stops the start at log-on";
    EXPECT_TRUE(WaitFor([&] { return Icons() == 0; }));

    const pid_t logon = StartLumora({"/AUTOSTART"});
    EXPECT_EQ(WaitExit(logon, 10000), 0) << "the log-on start ends at once";
    EXPECT_EQ(Icons(), 0);
    EXPECT_EQ(StoredAutostart(), 0);
}

// A panel that restarts (a crash, a desktop update) gets the icon back.
TEST_F(ResidentXvfb, TheIconReturnsWhenTheTrayHostRestarts)
{
    lumora = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; })) << "no icon in the tray";
    ::kill(tray, SIGTERM);
    ::waitpid(tray, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return Icons() == 0; })) << "the old panel still holds the icon";
    tray = SpawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    ASSERT_GT(tray, 0);
    EXPECT_TRUE(WaitFor([&] { return Icons() == 1; })) << "the icon did not come back";
    EXPECT_EQ(WaitExit(lumora, 0), -1) << "lumora runs on";
}

TEST_F(ResidentXvfb, InstallThenUninstallEndsTheRunningInstanceAndRemovesOnlyTheDataFolder)
{
    // "/install" writes the log-on entry and hands over to a new instance.
    EXPECT_EQ(WaitExit(StartLumora({"/Install"}), 10000), 0);
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; }));
    const std::string data = home / "data/Lumora";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(data + "/current.bmp"); })) << "no first composition";
    const std::string outside = home / "outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/precious.txt") << "mine";
    fs::create_directory_symlink(outside, data + "/link");
    ASSERT_TRUE(fs::exists(home / "config/autostart/lumora.desktop"));

    const pid_t uninstall = StartLumora({"/uninstall"});
    EXPECT_EQ(WaitExit(uninstall, 60000), 0);
    EXPECT_FALSE(fs::exists(runtime / "LumoraCommandSink")) << "the running instance closed its socket";
    EXPECT_TRUE(WaitFor([&] { return Icons() == 0; })) << "and ended";
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_TRUE(fs::exists(outside + "/precious.txt")) << "the link's target survives";
    EXPECT_FALSE(fs::exists(home / "config/autostart/lumora.desktop"));
    EXPECT_TRUE(fs::exists(home / "config/lumora/registry.txt")) << "the settings stay";
    EXPECT_EQ(Icons(), 0);
}

// "lumora /install 2>&1 | head -n 3": the installer's output pipe closes
// early. The installer still finishes, and the Lumora it started is detached
// from the pipe: it runs on and writes to its log file instead.
TEST_F(ResidentXvfb, InstallThroughAPipeThatClosesLeavesLumoraRunning)
{
    // `lumora --verbose /install 2>&1 | head -n 3`: --verbose, because
    // without it nothing is written to a pipe. Only the installer's output
    // is the pipe (as a shell passes it), so its end closes with theirs.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t install = StartLumora({"--verbose", "/install"}, pipe[1]);
    ::close(pipe[1]);
    std::string head;
    char c = 0;
    for (int lines = 0; lines < 3 && ::read(pipe[0], &c, 1) == 1;)
        lines += (head += c, c == '\n');
    ::close(pipe[0]);
    EXPECT_NE(head.find("User name: "), std::string::npos) << head;
    EXPECT_EQ(WaitExit(install, 10000), 0) << "the installer ends normally, not by SIGPIPE";
    EXPECT_TRUE(fs::exists(home / "config/autostart/lumora.desktop"));
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; })) << "no Lumora in the tray";
    const std::string data = home / "data/Lumora";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(data + "/current.bmp"); })) << "no first composition";
    EXPECT_EQ(SendInstanceCommand(runtime.Path(), "are you there", 5000), SendResult::Answered) << "Lumora runs on";
    std::ifstream log(home / "state/lumora/lumora.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Command line:"), std::string::npos) << "the log keeps the start-up lines:\n" << logged;
}

// Without a runtime folder the lock lives in the user's cache folder; when
// that cannot be had, a message box and a line on standard error say why.
TEST_F(ResidentXvfb, ALockThatCannotBeTakenIsReported)
{
    env.Unset("XDG_RUNTIME_DIR");
    std::ofstream(home / "cache-file") << "in the way";
    env.Set("XDG_CACHE_HOME", home / "cache-file");
    const std::string output = home / "lumora.out";
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    lumora = StartLumora({}, fd);
    ::close(fd);
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = TopLevel()) != 0; })) << "no message box";
    Xdotool({"windowfocus", "--sync", std::to_string(box)});
    Xdotool({"key", "Return"});
    EXPECT_EQ(WaitExit(lumora, 10000), 1);
    lumora = -1;
    std::ifstream file(output);
    const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("lumora: cannot take the single-instance lock: cannot create " + home / "cache-file/lumora"),
              std::string::npos)
        << said;
    EXPECT_EQ(Icons(), 0);

    // With a cache folder of its own it starts.
    env.Set("XDG_CACHE_HOME", home / "cache");
    lumora = StartLumora();
    EXPECT_TRUE(WaitFor([&] { return Icons() == 1; }));
    EXPECT_EQ(SendInstanceCommand(home / "cache/lumora", "close", 60000), SendResult::Answered);
}

// The start-up lines (user, folder, command line) reach a terminal or a pipe
// (`lumora /install 2>&1 | head -n 3`) only with --verbose; a log file
// always gets them. /uninstall says the folder again, where they go.
TEST_F(ResidentXvfb, StartUpLinesOnlyInALogFileOrWithVerbose)
{
    enum class Output { Terminal, Pipe, File };
    for (const Output output : {Output::Terminal, Output::Pipe, Output::File}) {
        for (const bool verbose : {false, true}) {
            for (const bool uninstall : {false, true}) {
                int reader = -1, writer = -1;
                const fs::path logFile = home / "start-up.log";
                if (output == Output::Terminal) {
                    reader = ::posix_openpt(O_RDWR | O_NOCTTY);
                    ASSERT_GE(reader, 0);
                    ASSERT_EQ(::grantpt(reader), 0);
                    ASSERT_EQ(::unlockpt(reader), 0);
                    writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY);
                } else if (output == Output::Pipe) {
                    int ends[2];
                    ASSERT_EQ(::pipe(ends), 0);
                    reader = ends[0];
                    writer = ends[1];
                } else {
                    writer = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                }
                ASSERT_GE(writer, 0);
                // No display: the start ends after its start-up lines and one message.
                std::vector<std::string> args = {
                    "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", LUMORA_EXE};
                if (verbose)
                    args.push_back("--verbose");
                if (uninstall)
                    args.push_back("/uninstall");
                const pid_t start = SpawnProcess(args, writer);
                ::close(writer);
                EXPECT_EQ(WaitExit(start, 10000), uninstall ? 0 : 1);
                std::string shown;
                if (reader >= 0) {
                    char buffer[512];
                    pollfd ready{reader, POLLIN, 0};
                    while (::poll(&ready, 1, 200) > 0) {
                        const ssize_t got = ::read(reader, buffer, sizeof buffer);
                        if (got <= 0)
                            break;
                        shown.append(buffer, static_cast<size_t>(got));
                    }
                    ::close(reader);
                } else {
                    std::ifstream in(logFile);
                    shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
                const bool expected = verbose || output == Output::File;
                const std::string where = std::string(output == Output::Terminal ? "terminal"
                                                      : output == Output::Pipe   ? "pipe"
                                                                                 : "file")
                                          + (uninstall ? ", /uninstall" : "") + (verbose ? ", --verbose" : "");
                if (!uninstall) {
                    EXPECT_NE(shown.find("no display"), std::string::npos) << where << ": " << shown;
                }
                EXPECT_EQ(shown.find("User name: ") != std::string::npos, expected) << where << ": " << shown;
                EXPECT_EQ(shown.find("Command line:") != std::string::npos, expected) << where << ": " << shown;
                std::size_t folderLines = 0;
                for (std::size_t at = shown.find("Current directory: "); at != std::string::npos;
                     at = shown.find("Current directory: ", at + 1))
                    ++folderLines;
                EXPECT_EQ(folderLines, expected ? (uninstall ? 2u : 1u) : 0u) << where << ": " << shown;
            }
        }
    }
}

// An uninstall that cannot remove the data folder says so and fails.
TEST_F(ResidentXvfb, UninstallFailsWhenTheDataFolderStays)
{
    const fs::path locked = home / "data/Lumora/locked";
    fs::create_directories(locked);
    std::ofstream(locked / "file") << "x";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not stop root; without its capabilities they do.
    const std::string command = std::string(::geteuid() == 0 ? "setpriv --inh-caps=-all --bounding-set=-all " : "")
                                + "'" LUMORA_EXE "' /uninstall 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("could not remove the data folder " + home / "data/Lumora" + ": Permission denied"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::exists(locked / "file"));
}

namespace {

// A window's title as the window manager shows it (UTF-8).
std::string WindowTitle(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return title;
}

} // namespace

// A settings file with a damaged line: the resident program says so at its
// start in a message of its own, keeps every value that could be read and
// keeps the whole file aside before it saves.
TEST_F(ResidentXvfb, ADamagedSettingsFileIsSaidInAMessageAtTheStart)
{
    const fs::path folder = home / "config/lumora";
    std::ofstream(folder / "registry.txt", std::ios::app) << "\"broken\"=dword:zz\n";
    lumora = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; }));
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = TopLevel()) != 0; })) << "no message";
    EXPECT_EQ(WindowTitle(server.Connection(), box), "Lumora settings");
    EXPECT_EQ(CSettings().UpdateFreq, 3600000) << "the readable values stay";
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        kept += entry.path().filename().string().rfind("registry.txt.corrupt-", 0) == 0;
    EXPECT_EQ(kept, 1u);
}

// Settings that cannot be stored at the start (a file where the settings
// folder belongs): the options open, and the message saying why comes over
// them, as a box of the options' own (a box of its own would lie beneath the
// modal options, unread and refusing input until they close). Return closes
// the message; the options stay.
TEST_F(ResidentXvfb, SettingsThatCannotBeStoredAtTheStartAreSaidOverTheOptions)
{
    std::ofstream(home / "config-file") << "in the way";
    setenv("XDG_CONFIG_HOME", (home / "config-file").c_str(), 1);
    const std::string output = home / "lumora.out";
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    lumora = StartLumora({}, fd);
    ::close(fd);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    Window dialog = 0;
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const LumoraWindow& w : Windows()) {
            const std::string title = WindowTitle(server.Connection(), w.window);
            if (!w.embedded && title == "Lumora" && w.width > 400)
                dialog = w.window;
            if (!w.embedded && title == "Lumora settings")
                box = w.window;
        }
        return dialog && box;
    })) << "options "
        << dialog << ", message " << box;
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(server.Connection(), box, &owner));
    EXPECT_EQ(owner, dialog) << "the message belongs to the options";
    Xdotool({"windowfocus", "--sync", std::to_string(box)});
    Xdotool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] {
        for (const LumoraWindow& w : Windows())
            if (WindowTitle(server.Connection(), w.window) == "Lumora settings")
                return false;
        return true;
    })) << "the message took no input";
    EXPECT_NE(TopLevel(400), 0u) << "the options stay open";
    EXPECT_FALSE(fs::exists(home / "data/Lumora/current.bmp")) << "nothing composed without settings";
    std::ifstream file(output);
    const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Could not store the settings at start"), std::string::npos) << said;
}

TEST_F(ResidentXvfb, KilledInstanceDoesNotBlockTheNext)
{
    lumora = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; }));
    ::kill(lumora, SIGKILL);
    ::waitpid(lumora, nullptr, 0);
    ASSERT_TRUE(fs::exists(runtime / "LumoraCommandSink")) << "the killed instance left its socket";
    ASSERT_TRUE(WaitFor([&] { return Icons() == 0; }));
    lumora = StartLumora();
    EXPECT_TRUE(WaitFor([&] { return Icons() == 1; })) << "the new instance runs";
    EXPECT_EQ(TopLevel(), 0u) << "and says nothing of another one";
}

namespace {

// A pixel of a picture at a fraction of its width and height.
cv::Vec3b PixelAt(const cv::Mat& picture, double fx, double fy)
{
    return picture.at<cv::Vec3b>(static_cast<int>(fy * (picture.rows - 1)), static_cast<int>(fx * (picture.cols - 1)));
}

bool IsRed(const cv::Vec3b& bgr) { return bgr[2] > 200 && bgr[1] < 60 && bgr[0] < 60; }

bool IsBlack(const cv::Vec3b& bgr) { return bgr[0] < 10 && bgr[1] < 10 && bgr[2] < 10; }

// The globe of the fixture images: its day side green over a twentieth of the
// picture at least (the night side is lit pale). The tests centre the globe
// on noon, so the day side faces the viewer whatever the hour and the time
// zone; centred on the time zone it would be night there for hours a day.
bool ShowsGreenGlobe(const cv::Mat& picture)
{
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    const cv::Mat green = (channels[1] > channels[2] + 40) & (channels[1] > channels[0] + 40);
    return cv::countNonZero(green) > static_cast<int>(picture.total() / 20);
}

} // namespace

// The options opened from the icon's menu: a change applied there reaches
// the stored settings and the next wallpaper while the dialog stays open (a
// picture's fit), and so does one confirmed with OK (the view: the globe,
// drawn by the render engine the dialog shares with the composition).
TEST_F(ResidentXvfb, OptionsFromTheTrayChangeTheWallpaperOnApplyAndOk)
{
    const fs::path program = ProgramWithFixtureImages();
    // A red picture twice as wide as high, on a 4:3 screen.
    const std::string picture = home / "red.png";
    ASSERT_TRUE(cv::imwrite(picture, cv::Mat(32, 64, CV_8UC3, cv::Scalar(0, 0, 255))));

    // Every display its own configuration; this one shows the picture,
    // cropped to fill the screen.
    const CMonitorList displays = CurrentMonitors();
    ASSERT_EQ(displays.Count(), 1u);
    const std::u16string display = DisplayNameAt(displays, 0);
    {
        CSettings settings;
        settings.Multiple = 1;
        CDisplayConfig* config = settings.ConfigForMonitor(display);
        config->Image = 1;
        config->ImagePath = utf8util::Utf16FromUtf8(picture);
        config->ImageCrop = 1;
        config->CenterOn = 1001; // noon, for the globe chosen below (see ShowsGreenGlobe)
        settings.Save();
    }
    auto stored = [&display] {
        CSettings settings;
        return *settings.ConfigForMonitor(display);
    };
    const std::string wallpaper = home / "data/Lumora/current.bmp";
    cv::Mat shown;
    auto wallpaperShows = [&](const std::function<bool(const cv::Mat&)>& check) {
        return WaitFor(
            [&] {
                shown = cv::imread(wallpaper); // may be half written: try again
                return !shown.empty() && check(shown);
            },
            60000);
    };

    lumora = SpawnProcess({(program / "lumora").string()});
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; })) << "no icon in the tray";
    ASSERT_TRUE(wallpaperShows([](const cv::Mat& w) {
        return IsRed(PixelAt(w, 0.5, 0.02)) && IsRed(PixelAt(w, 0.5, 0.5));
    })) << "the picture does not fill the first wallpaper";

    RightClickIcon();
    ASSERT_TRUE(WaitFor([&] { return TopLevel() != 0; })) << "no menu";
    Xdotool({"key", "o"}); // &Options...
    Window dialog = 0;
    ASSERT_TRUE(WaitFor([&] { return (dialog = TopLevel(400)) != 0; })) << "no options dialog";
    Xdotool({"windowfocus", "--sync", std::to_string(dialog)});

    // "Crop the ima&ge if needed" off, then "&Apply": the picture is fitted
    // in, with black bands above and below. A mnemonic clicks its button
    // 100 ms later (Qt shows the press), so Apply is pressed again until the
    // store shows it took (a disabled or applied Apply ignores the key).
    Xdotool({"key", "alt+g"});
    bool applied = false;
    for (int attempt = 0; attempt < 10 && !applied; ++attempt) {
        Xdotool({"key", "alt+a"});
        applied = WaitFor([&] { return stored().ImageCrop == 0; }, 3000);
    }
    EXPECT_TRUE(applied) << "Apply stored nothing";
    EXPECT_TRUE(wallpaperShows([](const cv::Mat& w) {
        return IsBlack(PixelAt(w, 0.5, 0.02)) && IsRed(PixelAt(w, 0.5, 0.5));
    })) << "the wallpaper did not follow";

    // To the view buttons (from "&Update:" back past Cancel, OK, the check
    // box and Browse; the applied Apply is disabled), left to "Spherical",
    // Enter for OK: the globe, green on black, replaces the picture.
    Xdotool({"key", "alt+u", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Left", "Left", "Left",
             "Return"});
    EXPECT_TRUE(WaitFor([&] {
        const CDisplayConfig config = stored();
        return config.Spherical == 1 && config.Moon == 0 && config.Image == 0;
    })) << "the globe view was not stored";
    EXPECT_TRUE(WaitFor([&] { return TopLevel() == 0; })) << "OK did not close the dialog";
    EXPECT_TRUE(wallpaperShows([](const cv::Mat& w) { return ShowsGreenGlobe(w) && IsBlack(PixelAt(w, 0.01, 0.02)); }))
        << "no globe on the wallpaper";
    EXPECT_EQ(WaitExit(lumora, 0), -1) << "the program runs on";
}

namespace {

// A child process of the resident, its state letter (R, S, Z, ...) and
// whether it is a composing one (the resident's executable started with
// --compose-wallpaper; installing a wallpaper may run other tools).
struct ChildProcess {
    pid_t pid;
    char state;
    bool composing;
};

// The whole of a file under /proc; empty when it cannot be read. A process
// that ends meanwhile fails the read with ESRCH, which a file stream would
// throw as an exception.
std::string ProcFile(const fs::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return got < 0 ? std::string() : text;
}

std::vector<ChildProcess> ChildrenOf(pid_t parent)
{
    std::vector<ChildProcess> children;
    for (const fs::directory_entry& entry :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ProcFile(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (end != std::string::npos && std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2
            && ppid == parent) {
            const std::string arguments = ProcFile(entry.path() / "cmdline");
            const bool composing = arguments.find(std::string("--compose-wallpaper\0", 20)) != std::string::npos;
            children.push_back({std::atoi(name.c_str()), state, composing});
        }
    }
    return children;
}

// The threads of `pid`, each as "name policy nice"; `off` receives those under
// another policy than `policy` or at another nice value than `nice`. Mesa's
// shader cache writer puts itself at SCHED_BATCH, nice 19 whoever made it
// (it only writes compiled shaders to disk) and is left out.
std::vector<std::string> ThreadsOf(pid_t pid, int policy, int nice, std::vector<std::string>& off)
{
    std::vector<std::string> threads;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const pid_t id = std::atoi(entry.path().filename().c_str());
        const int threadPolicy = sched_getscheduler(id);
        errno = 0;
        const int threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (threadPolicy < 0 || errno != 0 || name.empty())
            continue; // ended meanwhile
        // (Caught before it names itself, it still has the process's name;
        // caught between its two calls, it has the batch policy at the nice
        // value it was made with. Nothing of ours uses SCHED_BATCH.)
        if (threadPolicy == SCHED_BATCH && id != pid && (name.find(":disk$") != std::string::npos || name == "lumora"))
            continue;
        const std::string described =
            name + " policy " + std::to_string(threadPolicy) + " nice " + std::to_string(threadNice);
        threads.push_back(described);
        if (threadPolicy != policy || threadNice != nice)
            off.push_back(described);
    }
    return threads;
}

bool MapsRenderer(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libLLVM") != std::string::npos || line.find("_dri.so") != std::string::npos
            || line.find("libgallium") != std::string::npos)
            return true;
    return false;
}

} // namespace

// Every composition runs in a process of its own that the resident waits
// for: the one at the start (as Apply or OK) at the resident's priority,
// the refreshes at idle priority in every thread, Mesa's rasteriser threads
// included; the resident itself never maps the renderer, installs each
// picture, says a composition that was killed, leaves no zombie and goes on
// composing after it.
TEST_F(ResidentXvfb, CompositionsRunInProcessesOfTheirOwnRefreshesAtIdlePriority)
{
    const fs::path program = ProgramWithFixtureImages();
    {
        CSettings settings;
        settings.UpdateFreq = 1000; // the shortest interval
        settings.configurations[0]->Image = 0;
        settings.configurations[0]->CenterOn = 1001; // noon (see ShowsGreenGlobe)
        settings.Save();
    }
    const std::string logPath = home / "lumora.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    lumora = SpawnProcess({(program / "lumora").string()}, log);
    ::close(log);
    ASSERT_GT(lumora, 0);
    auto logText = [&] {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    const int base = getpriority(PRIO_PROCESS, 0);
    std::vector<pid_t> seen; // composing processes in the order they came
    std::vector<std::string> offPriority;
    std::vector<std::string> idleWorkers; // llvmpipe threads seen in refreshes
    std::map<pid_t, std::chrono::steady_clock::time_point> zombies;
    bool rendererInResident = false;
    pid_t killed = -1;
    // Refreshes run at idle priority: on a machine busy with other work (other
    // tests) they wait for every other process, so the deadline is generous.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline && (killed < 0 || seen.size() < 6)) {
        rendererInResident = rendererInResident || MapsRenderer(lumora);
        for (const ChildProcess& child : ChildrenOf(lumora)) {
            if (child.state == 'Z') {
                zombies.emplace(child.pid, std::chrono::steady_clock::now());
                continue;
            }
            if (!child.composing)
                continue;
            if (std::find(seen.begin(), seen.end(), child.pid) == seen.end())
                seen.push_back(child.pid);
            const bool first = child.pid == seen.front();
            std::vector<std::string> off;
            for (const std::string& thread :
                 ThreadsOf(child.pid, first ? SCHED_OTHER : SCHED_IDLE, first ? base : 19, off))
                if (!first && thread.rfind("llvmpipe", 0) == 0)
                    idleWorkers.push_back(thread);
            for (const std::string& thread : off)
                offPriority.push_back((first ? "start: " : "refresh: ") + thread);
            // A refresh killed, once one has drawn before it.
            if (killed < 0 && !first && seen.size() >= 3) {
                killed = child.pid;
                ::kill(killed, SIGKILL);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(killed, 0) << "no refresh drew within five minutes; seen " << seen.size() << "\n" << logText();
    EXPECT_TRUE(offPriority.empty()) << "threads off their composition's priority: " << offPriority.front();
    // (llvmpipe draws on the calling thread alone on a single processor.)
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_FALSE(idleWorkers.empty()) << "no rasteriser thread of Mesa seen in a refresh";
    }
    EXPECT_FALSE(rendererInResident) << "the resident mapped the renderer itself";
    EXPECT_NE(logText().find("Wallpaper left as it was: the composition ended with signal 9 (SIGKILL)"),
              std::string::npos)
        << logText();
    EXPECT_GE(seen.size(), 6u) << "no refreshes after the killed one";
    for (const auto& [pid, since] : zombies) {
        const pid_t zombie = pid;
        auto reaped = [&] {
            for (const ChildProcess& child : ChildrenOf(lumora))
                if (child.pid == zombie && child.state == 'Z')
                    return false;
            return true;
        };
        EXPECT_TRUE(WaitFor(reaped)) << "composing process " << zombie << " left a zombie";
    }

    // The resident installed the pictures: the root window shows the globe
    // the last composing process wrote.
    Display* display = server.Connection();
    const Atom rootPixmap = XInternAtom(display, "_XROOTPMAP_ID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, DefaultRootWindow(display), rootPixmap, 0, 1, False, AnyPropertyType, &type,
                                 &format, &items, &left, &data),
              Success);
    EXPECT_EQ(items, 1u) << "no wallpaper installed";
    XFree(data);
    const cv::Mat shown = cv::imread(home / "data/Lumora/current.bmp");
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(ShowsGreenGlobe(shown)) << "no globe on the wallpaper";
}

// The icon's main gesture on an XEmbed tray (trayer): a single click leaves
// things be, a double click opens the options.
TEST_F(ResidentXvfb, DoubleClickOnTheXEmbedIconOpensTheOptions)
{
    lumora = StartLumora();
    ASSERT_TRUE(WaitFor([&] { return Icons() == 1; })) << "no icon in the tray";
    Xdotool({"mousemove", "788", "16", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(TopLevel(400), 0u) << "a single click opened a window";
    Xdotool({"mousemove", "788", "16", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(WaitFor([&] { return TopLevel(400) != 0; })) << "a double click did not open the options";
}

namespace {

// A status notifier watcher with a host, as Xfce's status tray, Plasma or
// GNOME's AppIndicator extension run one: Qt then shows the icon as a
// StatusNotifierItem and registers it here.
class CStatusNotifierWatcher : public QDBusVirtualObject {
public:
    QStringList items;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            const QString property = message.arguments().value(1).toString();
            QVariant value;
            if (property == QLatin1String("IsStatusNotifierHostRegistered"))
                value = true;
            else if (property == QLatin1String("ProtocolVersion"))
                value = 0;
            else if (property == QLatin1String("RegisteredStatusNotifierItems"))
                value = items;
            else
                return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            // A service name, or an object path on the caller's connection.
            const QString item = message.arguments().value(0).toString();
            items << (item.startsWith(QLatin1Char('/')) ? message.service() : item);
            connection.send(message.createReply());
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }
};

} // namespace

// On a StatusNotifierItem host a click arrives as one "Activate" call: it
// opens the options (and a second one brings the open dialog forward).
TEST_F(ResidentXvfb, ActivateFromAStatusNotifierHostOpensTheOptions)
{
    lumora_test::CPrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start (package dbus-daemon)";
    static int argc = 1;
    static char name[] = "resident-xvfb-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    {
        QDBusConnection host = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "host");
        CStatusNotifierWatcher watcher;
        ASSERT_TRUE(host.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        ASSERT_TRUE(host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        // The bus answers while the test waits.
        auto pumpUntil = [](const std::function<bool()>& condition, int timeoutMs) {
            QElapsedTimer clock;
            clock.start();
            while (!condition()) {
                if (clock.elapsed() > timeoutMs)
                    return false;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            return true;
        };

        {
            CScopedEnv session; // Lumora's bus only, not the test's
            session.Set("DBUS_SESSION_BUS_ADDRESS", bus.Address());
            lumora = StartLumora();
        }
        ASSERT_TRUE(pumpUntil([&] { return !watcher.items.isEmpty(); }, 30000)) << "no item registered";
        EXPECT_EQ(Icons(), 0) << "the icon went to the XEmbed tray as well";

        auto activate = [&] {
            QDBusMessage call = QDBusMessage::createMethodCall(
                watcher.items.first(), QStringLiteral("/StatusNotifierItem"),
                QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
            call << 0 << 0;
            host.send(call);
        };
        activate();
        ASSERT_TRUE(pumpUntil([&] { return TopLevel(400) != 0; }, 20000)) << "Activate did not open the options";
        const Window dialog = TopLevel(400);
        activate();
        pumpUntil([] { return false; }, 1500);
        int dialogs = 0;
        for (const LumoraWindow& w : Windows())
            dialogs += !w.embedded && w.width > 400;
        EXPECT_EQ(dialogs, 1) << "a second Activate opened a second dialog";
        EXPECT_EQ(TopLevel(400), dialog);
        host.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    QDBusConnection::disconnectFromBus("host");
}
