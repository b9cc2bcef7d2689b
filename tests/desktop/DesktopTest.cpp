// The desktop layer without an X server: the command runner, detection,
// placement, the exact commands for KDE, Xfce, LXQt, LXDE and swaybg, fresh
// file names per call, Plasma's script run against a stand-in of its
// scripting API, and GNOME against the real gsettings tool on a keyfile
// backend.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "desktop/Desktop.h"
#include "store/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include "DesktopValues.h"

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Argv = std::vector<std::string>;

// Records every command and answers from a script of outputs.
struct FakeRunner {
    // Both callbacks append here, so the order holds across short commands and launched clients,
    // and back() is the latest of either kind.
    std::vector<Argv> commands;
    std::string listing; // output of "xfconf-query -l"
    // Returned for each command given to run. Tests set 1 for a tool that refuses and -1,
    // RunCommand's answer for a program that cannot be started, for a missing one.
    int status = 0;
    int launchStatus = 0; // of long-lived clients (swaybg)
    // One unnamed screen of 64x48, the size WritePicture draws, so by default a single screen
    // covers the whole canvas.
    std::vector<ScreenArea> screens = {{"", 0, 0, 64, 48}};

    // The callbacks hold a pointer to this object, so it must outlive the context. They read
    // listing, status and launchStatus at the time of each command, so later changes take effect;
    // screens is copied here and must be set before this call.
    DesktopContext Context(DesktopKind kind)
    {
        DesktopContext context;
        context.kind = kind;
        context.name = "TestDesktop";
        context.screens = screens;
        context.run = [this](const Argv& argv) {
            commands.push_back(argv);
            CommandResult result;
            result.exitStatus = status;
            // The size is tested first, which keeps argv[0] and back() valid for an empty command.
            // Commands that set a property also start with xfconf-query but end in a value, so
            // they get no output. The listing is returned even when status says failure.
            if (argv.size() >= 4 && argv[0] == "xfconf-query" && argv.back() == "-l")
                result.output = listing;
            return result;
        };
        // Nothing is started. The separate status lets a test fail swaybg while commands passed to
        // run still succeed.
        context.launch = [this](const Argv& argv) {
            commands.push_back(argv);
            CommandResult result;
            result.exitStatus = launchStatus;
            return result;
        };
        return context;
    }
};

// The file names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// The local path of a "file://" URI as FileUri makes them.
std::string PathOfUri(const std::string& uri)
{
    std::string path;
    for (std::size_t i = 7; i < uri.size(); ++i) {
        // An escape counts only when both digits are there; a "%4" at the very end is copied as it
        // stands.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            // Each escape gives one byte, so "%C3%A9" comes back as the two bytes of one UTF-8
            // character. The extra step of 2 and the loop's own step together pass over all three
            // characters of the escape.
            path.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(uri[i]);
        }
    }
    return path;
}

// Points the registry (and gsettings' keyfile) at a fresh folder.
class DesktopTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so settings stored by one test are not seen
    // by the next.
    void SetUp() override
    {
        ASSERT_FALSE(folder.Path().empty());
        env.Set("XDG_CONFIG_HOME", folder.Path());
    }

    // Absence is returned as marker text, because an empty string is a real stored value: it is
    // what a persisted removal leaves behind.
    std::string StoredWallpaper()
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        UniqueHKEY closer(key);
        // Stays as the answer when the key exists but the value does not, which the persist test
        // checks after a call that must not store anything.
        std::string value = "<no value>";
        RegGetString(key, "Wallpaper", &value);
        return value;
    }

    CScopedEnv env;
    CTempFolder folder;
};

// Space, quote, semicolon, command substitution and a two-byte character in one path: a shell, or
// a script quoted carelessly, would change it or break on it. The address below is this path
// encoded, so the two must be edited together. Note that "~" stays as it is while the quote and
// the parentheses are encoded.
const std::string kAwkwardPath = "/tmp/my pictures/it's;$(rm -rf ~) \xC3\xA9.bmp";
const std::string kAwkwardUri = "file:///tmp/my%20pictures/it%27s%3B%24%28rm%20-rf%20~%29%20%C3%A9.bmp";

} // namespace

TEST(RunCommand, PassesArgumentsVerbatimWithoutAShell)
{
    // printf writes its arguments back without a newline, so the output can be compared exactly. A
    // shell would have expanded the "*" and run the part in "$( )".
    const CommandResult echoed = RunCommand({"printf", "%s|%s", kAwkwardPath, "*"});
    EXPECT_EQ(echoed.exitStatus, 0);
    EXPECT_EQ(echoed.output, kAwkwardPath + "|*");

    // A program's own exit status is passed through. The value -1 is kept for runs that yield
    // none: a program that cannot be found, an empty command, or one stopped at the time limit.
    EXPECT_EQ(RunCommand({"false"}).exitStatus, 1);
    EXPECT_EQ(RunCommand({"no-such-program-for-lumora"}).exitStatus, -1);
    EXPECT_EQ(RunCommand({}).exitStatus, -1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCommand({"sleep", "30"}, 1).exitStatus, -1); // killed at the limit
    // Far above the limit of 1 to allow for a slow machine, yet well below the 30 seconds the
    // sleep would take if it were left to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A known name anywhere in the colon-separated list decides first, in either letter case for Xfce.
// Only for other names do the session values count: a sign of Wayland gives Unsupported even with
// an X display, an X display alone gives X11Root, and neither gives Unknown.
TEST(DetectDesktop, ReadsTheCurrentDesktopListAndTheSessionType)
{
    struct Case {
        const char* currentDesktop;
        const char* sessionType;
        const char* waylandDisplay;
        const char* display;
        DesktopKind expected;
    };
    // The "weston" row has no session type and the row above it has no Wayland display, so either
    // one alone must be enough to rule out drawing on the X root.
    const Case cases[] = {
        {"GNOME", "", "", "", DesktopKind::Gnome},
        {"ubuntu:GNOME", "x11", "", ":0", DesktopKind::Gnome},
        {"GNOME", "wayland", "wayland-0", ":0", DesktopKind::Gnome}, // gsettings works there too
        {"Budgie:GNOME", "", "", ":0", DesktopKind::Gnome},
        {"Unity", "", "", ":0", DesktopKind::Gnome},
        {"X-Cinnamon", "", "", ":0", DesktopKind::Cinnamon},
        {"MATE", "", "", ":0", DesktopKind::Mate},
        {"KDE", "wayland", "wayland-0", "", DesktopKind::Kde},
        {"XFCE", "", "", ":0", DesktopKind::Xfce},
        {"xfce", "", "", ":0", DesktopKind::Xfce},
        {"LXQt", "", "", ":0", DesktopKind::Lxqt},
        {"LXDE", "", "", ":0", DesktopKind::Lxde},
        {"sway", "wayland", "wayland-1", ":0", DesktopKind::Wlroots},
        {"Hyprland", "wayland", "wayland-1", ":1", DesktopKind::Wlroots},
        // They hide the root window behind a desktop window of their own.
        {"Enlightenment", "x11", "", ":0", DesktopKind::Unsupported},
        {"Deepin", "x11", "", ":0", DesktopKind::Unsupported},
        // An unknown Wayland compositor with Xwayland: its root is never seen.
        {"", "wayland", "", ":0", DesktopKind::Unsupported},
        {"weston", "", "wayland-0", ":0", DesktopKind::Unsupported},
        {"i3", "x11", "", ":0", DesktopKind::X11Root},
        {"", "", "", ":1", DesktopKind::X11Root},
        {"", "tty", "", "", DesktopKind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectDesktop({c.currentDesktop, c.sessionType, c.waylandDisplay, c.display}), c.expected)
            << c.currentDesktop << " / " << c.sessionType;
}

// The tile value matters only while the style is 0: "1" with "0" tiles, but "1" with "2" still
// stretches. Two empty values, as from a registry with nothing stored, give Center.
TEST(WallpaperPlacement, FollowsTheWindowsDesktopValues)
{
    struct Case {
        const char* tile;
        const char* style;
        WallpaperPlacement expected;
    };
    const Case cases[] = {
        {"1", "0", WallpaperPlacement::Tile},    {"0", "0", WallpaperPlacement::Center},
        {"0", "2", WallpaperPlacement::Stretch}, {"1", "2", WallpaperPlacement::Stretch},
        {"0", "6", WallpaperPlacement::Fit},     {"0", "10", WallpaperPlacement::Fill},
        {"0", "22", WallpaperPlacement::Span},   {"", "", WallpaperPlacement::Center},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlacementFromDesktopValues(c.tile, c.style), c.expected) << c.tile << "/" << c.style;
}

TEST(FileUri, EncodesEverythingThatCouldEndAQuote)
{
    // Two slashes belong to the scheme and the third is the start of the path.
    EXPECT_EQ(FileUri("/home/a/current.bmp"), "file:///home/a/current.bmp");
    EXPECT_EQ(FileUri(kAwkwardPath), kAwkwardUri);
    // A double quote, a backslash or a raw newline could end or bend a quoted script string, so
    // all three must come out as escapes.
    EXPECT_EQ(FileUri("/a\"b\\c\n"), "file:///a%22b%5Cc%0A");
}

// The steps share one registry folder and each expectation builds on what the earlier calls left
// there, so their order matters.
TEST_F(DesktopTest, PersistStoresThePathAndReadsPlacementFromTheRegistry)
{
    EXPECT_EQ(ReadWallpaperPlacement(), WallpaperPlacement::Center); // nothing stored yet
    // This also brings the key into being, which is why the wallpaper is reported below as a
    // missing value and not as a missing key.
    WriteDesktopValues("1", "0");
    EXPECT_EQ(ReadWallpaperPlacement(), WallpaperPlacement::Tile);

    FakeRunner fake;
    EXPECT_TRUE(SetDesktopWallpaper("/data/current.bmp", false, fake.Context(DesktopKind::Kde)));
    EXPECT_EQ(StoredWallpaper(), "<no value>");
    EXPECT_TRUE(SetDesktopWallpaper("/data/current.bmp", true, fake.Context(DesktopKind::Kde)));
    EXPECT_EQ(StoredWallpaper(), "/data/current.bmp");
    // An empty path asks for removal. When persisted it overwrites the stored path with an empty
    // one and does not delete the value.
    EXPECT_TRUE(SetDesktopWallpaper("", true, fake.Context(DesktopKind::Kde)));
    EXPECT_EQ(StoredWallpaper(), "");

    // A relative path is refused before anything runs or is stored.
    fake.commands.clear();
    // Persisting is asked for here, so a path that slipped through would show up in the registry
    // as well as in the commands. A leading dash could also be taken for an option by the tools.
    EXPECT_FALSE(SetDesktopWallpaper("-rf.bmp", true, fake.Context(DesktopKind::Xfce)));
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(StoredWallpaper(), "");

    // A desktop that refuses is reported.
    fake.status = 1;
    EXPECT_FALSE(SetDesktopWallpaper("/data/current.bmp", false, fake.Context(DesktopKind::Kde)));
    EXPECT_FALSE(SetDesktopWallpaper("/data/current.bmp", false, fake.Context(DesktopKind::Unknown)));
}

TEST_F(DesktopTest, PlasmaGetsOneScriptWithTheEncodedPath)
{
    WriteDesktopValues("1", "0");
    FakeRunner fake;
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, false, fake.Context(DesktopKind::Kde)));
    // All screens are handled inside one script, so a single dbus-send is expected, whatever the
    // number of desktops.
    ASSERT_EQ(fake.commands.size(), 1u);
    const Argv& argv = fake.commands[0];
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_THAT(Argv(argv.begin(), argv.end() - 1),
                ElementsAre("dbus-send", "--session", "--dest=org.kde.plasmashell", "--type=method_call",
                            "--print-reply", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript"));
    const std::string& script = argv.back();
    // dbus-send wants the type before each argument. Searching backwards from position 0 can match
    // only at the start, so this is a prefix test.
    EXPECT_EQ(script.rfind("string:", 0), 0u);
    EXPECT_THAT(script, HasSubstr("d.wallpaperPlugin = 'org.kde.image'"));
    // The picture does not exist, so it cannot get a fresh name either.
    EXPECT_THAT(script, HasSubstr("var image = '" + kAwkwardUri + "'"));
    EXPECT_THAT(script, HasSubstr("var mode = 3;")); // tiled
    // A raw quote from the path would close the script's string early and leave the rest to run as
    // code; it has to appear as %27.
    EXPECT_THAT(script, Not(HasSubstr("it's")));

    WriteDesktopValues("0", "2");
    ASSERT_TRUE(SetDesktopWallpaper("/images/black.bmp", false, fake.Context(DesktopKind::Kde)));
    EXPECT_THAT(fake.commands.back().back(), HasSubstr("var mode = 0;")); // stretched

    // Removal switches the desktop to the plain colour plugin and does not point the image plugin
    // at an empty address. The commands pile up over the three calls, hence back().
    ASSERT_TRUE(SetDesktopWallpaper("", false, fake.Context(DesktopKind::Kde)));
    EXPECT_THAT(fake.commands.back().back(), HasSubstr("d.wallpaperPlugin = 'org.kde.color'"));
    EXPECT_THAT(fake.commands.back().back(), Not(HasSubstr("org.kde.image")));
}

TEST_F(DesktopTest, XfceSetsEveryMonitorAndWorkspace)
{
    WriteDesktopValues("0", "2");
    FakeRunner fake;
    // Three of the five lines name a last-image, and those are the backdrops to set. The first
    // workspace is listed twice but must be set once, and the icon setting must bring no command.
    fake.listing = "/backdrop/screen0/monitorHDMI-1/workspace0/color-style\n"
                   "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
                   "/backdrop/screen0/monitorHDMI-1/workspace1/last-image\n"
                   "/backdrop/screen0/monitoreDP-1/workspace0/last-image\n"
                   "/desktop-icons/style\n";
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, false, fake.Context(DesktopKind::Xfce)));

    // The whole vector is compared, so order counts: the listing first, then for each backdrop its
    // style before its image. Stored values 0 and 2 mean stretched, which is 3 here. The -n and -t
    // options let xfconf-query create a property that does not exist yet.
    const std::vector<Argv> expected = {
        {"xfconf-query", "-c", "xfce4-desktop", "-l"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/image-style", "-n",
         "-t", "int", "-s", "3"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "-n",
         "-t", "string", "-s", kAwkwardPath},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace1/image-style", "-n",
         "-t", "int", "-s", "3"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace1/last-image", "-n",
         "-t", "string", "-s", kAwkwardPath},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitoreDP-1/workspace0/image-style", "-n",
         "-t", "int", "-s", "3"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitoreDP-1/workspace0/last-image", "-n",
         "-t", "string", "-s", kAwkwardPath},
    };
    EXPECT_EQ(fake.commands, expected);

    // A monitor with no backdrop yet (just plugged in) gets one on every
    // workspace the others have.
    fake.commands.clear();
    // The first screen is in the listing and the second is not. Three listed backdrops plus two
    // workspaces for the new monitor make five images; the listed eDP-1 is still set although no
    // screen here has that name.
    fake.screens = {{"HDMI-1", 0, 0, 32, 48}, {"DP-2", 32, 0, 32, 48}};
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, false, fake.Context(DesktopKind::Xfce)));
    std::vector<std::string> images;
    // The property is the fifth argument. The listing query has just four, so the size test passes
    // over it before argv[4] is read.
    for (const Argv& argv : fake.commands)
        if (argv.size() > 4 && argv[4].find("/last-image") != std::string::npos)
            images.push_back(argv[4]);
    EXPECT_THAT(images, ::testing::UnorderedElementsAre("/backdrop/screen0/monitorHDMI-1/workspace0/last-image",
                                                        "/backdrop/screen0/monitorHDMI-1/workspace1/last-image",
                                                        "/backdrop/screen0/monitoreDP-1/workspace0/last-image",
                                                        "/backdrop/screen0/monitorDP-2/workspace0/last-image",
                                                        "/backdrop/screen0/monitorDP-2/workspace1/last-image"));
    fake.screens = {{"", 0, 0, 64, 48}};

    // Removal only switches the image off; a desktop never configured gets
    // its first monitor and workspace.
    fake.commands.clear();
    fake.listing.clear();
    ASSERT_TRUE(SetDesktopWallpaper("", false, fake.Context(DesktopKind::Xfce)));
    // No last-image command is expected, so a picture path already in the settings is left there,
    // merely not shown.
    const std::vector<Argv> removal = {
        {"xfconf-query", "-c", "xfce4-desktop", "-l"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitor0/workspace0/image-style", "-n", "-t",
         "int", "-s", "0"},
    };
    EXPECT_EQ(fake.commands, removal);
}

TEST_F(DesktopTest, GnomeThroughTheRealGsettings)
{
    // This backend keeps its values in a file below XDG_CONFIG_HOME, which SetUp moved to the
    // test's folder, so the settings of whoever runs the test stay untouched.
    env.Set("GSETTINGS_BACKEND", "keyfile");
    // gsettings prints a string in single quotes followed by a newline. The newline is cut off
    // here and the quotes are kept, so the expected values below carry them.
    auto get = [](const std::string& key) {
        std::string value = RunCommand({"gsettings", "get", "org.gnome.desktop.background", key}).output;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    };
    // Only the runner is filled in: GNOME is set through short commands and needs no long-lived
    // client.
    DesktopContext gnome;
    gnome.kind = DesktopKind::Gnome;
    gnome.run = [](const Argv& argv) { return RunCommand(argv); };

    WriteDesktopValues("1", "0");
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, true, gnome));
    EXPECT_EQ(get("picture-uri"), "'" + kAwkwardUri + "'");
    // GNOME reads this key instead of the plain one in its dark style, so setting just one would
    // leave an old picture for half the users.
    EXPECT_EQ(get("picture-uri-dark"), "'" + kAwkwardUri + "'");
    EXPECT_EQ(get("picture-options"), "'wallpaper'");
    EXPECT_EQ(StoredWallpaper(), kAwkwardPath);

    WriteDesktopValues("0", "2");
    ASSERT_TRUE(SetDesktopWallpaper("/images/black.bmp", false, gnome));
    EXPECT_EQ(get("picture-uri"), "'file:///images/black.bmp'");
    EXPECT_EQ(get("picture-options"), "'stretched'");
    EXPECT_EQ(StoredWallpaper(), kAwkwardPath); // not persisted

    // Both keys change on removal: the option hides the picture and the address is emptied.
    ASSERT_TRUE(SetDesktopWallpaper("", true, gnome));
    EXPECT_EQ(get("picture-options"), "'none'");
    EXPECT_EQ(get("picture-uri"), "''");
    EXPECT_EQ(StoredWallpaper(), "");
}

TEST_F(DesktopTest, PcmanfmAndSwaybgGetThePlacementAsTheirModes)
{
    struct Case {
        DesktopKind kind;
        const char* tile;
        const char* style;
        Argv expected;
    };
    const std::string path = "/data/current.bmp"; // does not exist: shown under its own name
    // The programs name the placements differently: style 10 is "crop" and style 22 is "screen"
    // for pcmanfm. An unnamed screen makes swaybg address all outputs with "*", passed literally
    // since no shell expands it.
    const Case cases[] = {
        {DesktopKind::Lxqt, "1", "0", {"pcmanfm-qt", "--set-wallpaper=" + path, "--wallpaper-mode=tile"}},
        {DesktopKind::Lxqt, "0", "2", {"pcmanfm-qt", "--set-wallpaper=" + path, "--wallpaper-mode=stretch"}},
        {DesktopKind::Lxde, "0", "10", {"pcmanfm", "--set-wallpaper=" + path, "--wallpaper-mode=crop"}},
        {DesktopKind::Lxde, "0", "22", {"pcmanfm", "--set-wallpaper=" + path, "--wallpaper-mode=screen"}},
        {DesktopKind::Wlroots, "1", "0", {"swaybg", "-o", "*", "-i", path, "-m", "tile"}},
        {DesktopKind::Wlroots, "0", "6", {"swaybg", "-o", "*", "-i", path, "-m", "fit"}},
    };
    for (const Case& c : cases) {
        // The placement is read from the registry during the call, so the row's values must be
        // written first.
        WriteDesktopValues(c.tile, c.style);
        // A new recorder for each row, so that exactly one command can be demanded.
        FakeRunner fake;
        EXPECT_TRUE(SetDesktopWallpaper(path, false, fake.Context(c.kind)));
        EXPECT_THAT(fake.commands, ElementsAre(c.expected)) << c.expected[0] << " " << c.style;
    }

    FakeRunner fake;
    // The registry still holds the last row's 0 and 6, and neither leaves a trace in the removal
    // commands. swaybg is started even for a removal, with plain black and no image.
    ASSERT_TRUE(SetDesktopWallpaper("", true, fake.Context(DesktopKind::Lxqt)));
    ASSERT_TRUE(SetDesktopWallpaper("", true, fake.Context(DesktopKind::Wlroots)));
    EXPECT_THAT(fake.commands,
                ElementsAre(Argv{"pcmanfm-qt", "--wallpaper-mode=color"}, Argv{"swaybg", "-o", "*", "-c", "#000000"}));

    // No swaybg at all: swww's daemon is asked instead.
    fake.commands.clear();
    // Only the launch fails; commands through run still return 0, so the fallback can succeed.
    // Once status is -1 too, nothing is left to try and the call must report failure.
    fake.launchStatus = -1;
    ASSERT_TRUE(SetDesktopWallpaper(path, false, fake.Context(DesktopKind::Wlroots)));
    EXPECT_EQ(fake.commands.back(), (Argv{"swww", "img", path}));
    fake.status = -1;
    EXPECT_FALSE(SetDesktopWallpaper(path, false, fake.Context(DesktopKind::Wlroots)));
}

TEST_F(DesktopTest, DesktopsThatHideTheRootAreRefusedByName)
{
    FakeRunner fake;
    DesktopContext desktop = fake.Context(DesktopKind::Unsupported);
    // Replaces the name the recorder gave, so that finding it in the log proves it was taken from
    // the context.
    desktop.name = "Enlightenment";
    // The capture has to start before the call; fetching the text ends it and gives stderr back.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetDesktopWallpaper("/data/current.bmp", true, desktop));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Enlightenment"));
    EXPECT_TRUE(fake.commands.empty());
}

namespace {

// A small canvas written as the composer does, under `name` in `folder`.
cv::Mat WritePicture(const std::string& path, int seed)
{
    // OpenCV takes rows before columns, so this is 64 wide and 48 high.
    cv::Mat picture(48, 64, CV_8UC3);
    // Setting the generator's state makes the noise depend on the seed alone: the same seed
    // repeats a picture, another gives a different one. In noise a shift, a scaling or a wrong
    // crop shows up at once.
    cv::theRNG().state = static_cast<std::uint64_t>(seed);
    cv::randu(picture, 0, 256);
    // A fatal assertion needs a function returning void, so this one only records the failure. BMP
    // is lossless, which lets the tests demand equal pixels after reading back.
    EXPECT_TRUE(cv::imwrite(path, picture));
    return picture;
}

// The picture the desktop was told to show, from the recorded command.
std::string ShownPath(DesktopKind kind, const Argv& argv)
{
    // The image is the last property set, and its value ends the command.
    if (kind == DesktopKind::Xfce)
        return argv.back();
    std::smatch match;
    // The match runs to the next single quote, which cannot cut an address short because FileUri
    // encodes quotes. Without a match the result is an empty path.
    static const std::regex image("var image = '([^']*)'");
    return std::regex_search(argv.back(), match, image) ? PathOfUri(match[1]) : std::string();
}

} // namespace

TEST_F(DesktopTest, EveryCallShowsAFreshNameAndRemovesTheEarlierOnes)
{
    // Apart from the fixture's folder, so that the file list at the end is not mixed with the
    // registry's files.
    CTempFolder data;
    const std::string current = data / "current.bmp";
    // Files that merely look alike stay.
    std::ofstream(data / "current-notes.bmp") << "mine";
    std::ofstream(data / "current-0123456789abcdef.png") << "mine";
    WriteDesktopValues("1", "0");
    // Both rounds use the same folder. The second starts with the picture the first left on show,
    // and its final file list demands that this one is gone too.
    for (DesktopKind kind : {DesktopKind::Kde, DesktopKind::Xfce}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // With no listing, Xfce falls back to a single backdrop, so the last command is the one
        // that sets its image.
        FakeRunner fake;
        const cv::Mat first = WritePicture(current, 1);
        ASSERT_TRUE(SetDesktopWallpaper(current, false, fake.Context(kind)));
        const std::string shown1 = ShownPath(kind, fake.commands.back());
        ASSERT_NE(shown1, current);
        // The fresh file must lie beside the original.
        EXPECT_EQ(std::filesystem::path(shown1).parent_path(), data.Path());
        EXPECT_EQ(cv::norm(cv::imread(shown1), first, cv::NORM_INF), 0);

        // The composer replaces the picture by renaming a new file over it.
        const cv::Mat second = WritePicture(data / "next.bmp", 2);
        std::filesystem::rename(data / "next.bmp", current);
        // Persisted this time, so that the registry can be checked for the original path while the
        // desktop is shown another.
        ASSERT_TRUE(SetDesktopWallpaper(current, true, fake.Context(kind)));
        const std::string shown2 = ShownPath(kind, fake.commands.back());
        EXPECT_NE(shown2, shown1);
        EXPECT_EQ(cv::norm(cv::imread(shown2), second, cv::NORM_INF), 0);
        EXPECT_FALSE(std::filesystem::exists(shown1));
        EXPECT_EQ(StoredWallpaper(), current); // the program's own name is what is stored

        // A desktop that refuses keeps showing the last name that worked.
        fake.status = 1;
        EXPECT_FALSE(SetDesktopWallpaper(current, false, fake.Context(kind)));
        // Four files exactly: the refused attempt must neither leave its own new file behind nor
        // remove the one still on show.
        EXPECT_THAT(FilesIn(data.Path()),
                    ::testing::UnorderedElementsAre("current-0123456789abcdef.png", "current-notes.bmp", "current.bmp",
                                                    std::filesystem::path(shown2).filename().string()));
    }
}

TEST_F(DesktopTest, PlasmaScriptGivesEachScreenItsPartOfTheCanvas)
{
    // The script runs in node against a stand-in for Plasma's scripting API
    // as documented: desktops() lists the desktop containments, each with its
    // `screen` (-1 for none), wallpaperPlugin, currentConfigGroup and
    // writeConfig(); screenGeometry(screen) gives a screen's rectangle.
    if (RunCommand({"node", "-e", "0"}).exitStatus != 0)
        GTEST_SKIP() << "node (Debian package nodejs) is not installed";
    CTempFolder data;
    const std::string current = data / "current.bmp";
    const cv::Mat canvas = WritePicture(current, 3);
    WriteDesktopValues("1", "0");
    FakeRunner fake;
    // Plasma numbers screens its own way: here the right one comes first.
    fake.screens = {{"DP-1", 0, 0, 40, 48}, {"HDMI-1", 40, 8, 24, 40}};
    ASSERT_TRUE(SetDesktopWallpaper(current, false, fake.Context(DesktopKind::Kde)));
    // Drops the type prefix meant for dbus-send and leaves plain JavaScript.
    const std::string script = fake.commands.back().back().substr(std::string("string:").size());

    const std::string program = data / "plasma.js";
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // node reads it. Values are stored under the group joined with slashes, so a script that chose
    // another group would make "undefined" appear in the printed lines. Those lines follow the
    // order 0, 1, -1.
    std::ofstream(program) << R"(
const geometry = [{x: 40, y: 8, width: 24, height: 40}, {x: 0, y: 0, width: 40, height: 48}];
function screenGeometry(screen) { return geometry[screen]; }
const containments = [0, 1, -1].map(screen => ({
  screen: screen, config: {},
  writeConfig(key, value) { this.config[this.currentConfigGroup.join('/') + '/' + key] = value; }
}));
function desktops() { return containments; }
)" << script << R"(
for (const d of containments)
  console.log(d.screen, d.wallpaperPlugin, d.config['Wallpaper/org.kde.image/General/Image'],
              d.config['Wallpaper/org.kde.image/General/FillMode']);
)";
    const CommandResult run = RunCommand({"node", program});
    ASSERT_EQ(run.exitStatus, 0) << script;
    std::istringstream lines(run.output);
    // Indexed by the script's screen number, in the order of its geometry table and not of
    // fake.screens.
    const cv::Rect rects[] = {{40, 8, 24, 40}, {0, 0, 40, 48}};
    for (int screen : {0, 1}) {
        int number = 0, mode = -1;
        std::string plugin, uri;
        // Splitting at blanks works because an encoded address contains none.
        ASSERT_TRUE(lines >> number >> plugin >> uri >> mode) << run.output;
        EXPECT_EQ(number, screen);
        EXPECT_EQ(plugin, "org.kde.image");
        EXPECT_EQ(mode, 0); // the part is the screen's size: stretching changes nothing
        const cv::Mat part = cv::imread(PathOfUri(uri));
        // Fatal, because cv::norm throws when the sizes differ or the file could not be read.
        ASSERT_EQ(part.size(), rects[screen].size()) << uri;
        EXPECT_EQ(cv::norm(part, canvas(rects[screen]), cv::NORM_INF), 0) << "screen " << screen;
    }
    // A containment on no screen gets the whole canvas, tiled.
    int number = 0, mode = -1;
    std::string plugin, uri;
    ASSERT_TRUE(lines >> number >> plugin >> uri >> mode) << run.output;
    // The stored tile setting applies here, unlike on the screens, whose parts are written with
    // mode 0.
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(cv::norm(cv::imread(PathOfUri(uri)), canvas, cv::NORM_INF), 0);
}

TEST_F(DesktopTest, SwaybgGetsEachNamedOutputItsPart)
{
    CTempFolder data;
    const std::string current = data / "current.bmp";
    const cv::Mat canvas = WritePicture(current, 4);
    WriteDesktopValues("1", "0");
    FakeRunner fake;
    // The widths 40 and 24 add up to the canvas's 64, so the two parts cover it with no gap or
    // overlap.
    fake.screens = {{"HEADLESS-1", 0, 0, 40, 48}, {"HEADLESS-2", 40, 0, 24, 48}};
    ASSERT_TRUE(SetDesktopWallpaper(current, false, fake.Context(DesktopKind::Wlroots)));
    const Argv& argv = fake.commands.back();
    // The program name and six arguments for each of two outputs: 1 + 2 * 6 = 13.
    ASSERT_EQ(argv.size(), 13u);
    EXPECT_EQ(argv[0], "swaybg");
    const cv::Rect rects[] = {{0, 0, 40, 48}, {40, 0, 24, 48}};
    for (int i : {0, 1}) {
        // Each output's group is -o, name, -i, picture, -m, mode. For the second output the name
        // is at 8, the picture at 10 and the mode at 12.
        EXPECT_EQ(argv[1 + 6 * i], "-o");
        EXPECT_EQ(argv[2 + 6 * i], fake.screens[i].output);
        // Stretched although the registry says tiled: the part already has the output's size, so
        // nothing is scaled.
        EXPECT_EQ(argv[6 + 6 * i], "stretch");
        EXPECT_EQ(cv::norm(cv::imread(argv[4 + 6 * i]), canvas(rects[i]), cv::NORM_INF), 0);
    }
}

TEST_F(DesktopTest, GnomeSeesEveryRefreshUnderANewAddress)
{
    env.Set("GSETTINGS_BACKEND", "keyfile");
    CTempFolder data;
    const std::string current = data / "current.bmp";
    DesktopContext gnome;
    gnome.kind = DesktopKind::Gnome;
    gnome.run = [](const Argv& argv) { return RunCommand(argv); };
    // Given here, unlike in the earlier GNOME test, because this picture exists and its size has
    // to be matched with a screen.
    gnome.screens = {{"", 0, 0, 64, 48}};
    auto shown = [] {
        std::string value = RunCommand({"gsettings", "get", "org.gnome.desktop.background", "picture-uri"}).output;
        return PathOfUri(value.substr(1, value.find('\'', 1) - 1));
    };
    WriteDesktopValues("1", "0");
    const cv::Mat first = WritePicture(current, 5);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, gnome));
    const std::string shown1 = shown();
    EXPECT_EQ(cv::norm(cv::imread(shown1), first, cv::NORM_INF), 0);
    const cv::Mat second = WritePicture(data / "next.bmp", 6);
    // The path stays the same and only the content changes, as in a real refresh.
    std::filesystem::rename(data / "next.bmp", current);
    ASSERT_TRUE(SetDesktopWallpaper(current, false, gnome));
    const std::string shown2 = shown();
    // With an unchanged address the setting would keep its old value, and nothing in it would tell
    // of the new picture.
    EXPECT_NE(shown2, shown1);
    EXPECT_EQ(cv::norm(cv::imread(shown2), second, cv::NORM_INF), 0);
    // Without this removal each refresh would leave one more copy in the folder.
    EXPECT_FALSE(std::filesystem::exists(shown1));
}
