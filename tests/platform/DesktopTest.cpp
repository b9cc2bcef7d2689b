// The desktop layer without an X server: the command runner, detection,
// placement, the exact commands for KDE and Xfce, and GNOME against the real
// gsettings tool on a keyfile backend.

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Desktop.h"
#include "platform/Registry.h"
#include "support/TempFolder.h"

#include "DesktopValues.h"

using lumora_test::CTempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Argv = std::vector<std::string>;

// Records every command and answers from a script of outputs.
struct FakeRunner {
    // Kept in call order, one argument list for each command, since the Xfce test compares the
    // order as well as the content.
    std::vector<Argv> commands;
    std::string listing;   // output of "xfconf-query -l"
    // The exit status given to every command, the listing included; a value other than 0 plays a
    // desktop that refuses.
    int status = 0;

    DesktopContext Context(DesktopKind kind)
    {
        DesktopContext context;
        context.kind = kind;
        // The lambda holds a pointer to this runner, so the runner must outlive the context and
        // stay where it is.
        context.run = [this](const Argv& argv) {
            commands.push_back(argv);
            CommandResult result;
            result.exitStatus = status;
            // The size is tested first, so a shorter command never has its first element read.
            // Other commands succeed or fail by status alone and have empty output.
            if (argv.size() >= 4 && argv[0] == "xfconf-query" && argv.back() == "-l")
                result.output = listing;
            return result;
        };
        return context;
    }
};

// Points the registry (and gsettings' keyfile) at a fresh folder.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.Path().empty());
        // The variable stays set after the test. The next test of this fixture gets a new fixture
        // object and overwrites it with its own folder, so stored values do not carry over.
        setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    }

    // Keeps three states apart: no key at all, a key without the value, and a value that is stored
    // but empty. The persistence test relies on the difference between the last two.
    std::string StoredWallpaper()
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        UniqueHKEY closer(key);
        // The marker survives when the value is absent, because the result of RegGetString is not
        // looked at.
        std::string value = "<no value>";
        RegGetString(key, "Wallpaper", &value);
        return value;
    }

    CTempFolder folder;
};

// Holds what breaks careless quoting: a space, an apostrophe, a semicolon, a command substitution
// and a two-byte UTF-8 letter. The dot ends the \xA9 escape; a hexadecimal digit in its place
// would be read as part of it.
const std::string kAwkwardPath = "/tmp/my pictures/it's;$(rm -rf ~) \xC3\xA9.bmp";
// Percent-encoded byte by byte, so the one letter \xC3\xA9 gives %C3%A9. The slashes, the dot and
// the tilde stay as they are.
const std::string kAwkwardUri =
    "file:///tmp/my%20pictures/it%27s%3B%24%28rm%20-rf%20~%29%20%C3%A9.bmp";

} // namespace

TEST(RunCommand, PassesArgumentsVerbatimWithoutAShell)
{
    // A shell would split the path at its spaces, run the substitution and expand the asterisk.
    // Here printf must receive both arguments unchanged and put them around the bar.
    const CommandResult echoed = RunCommand({"printf", "%s|%s", kAwkwardPath, "*"});
    EXPECT_EQ(echoed.exitStatus, 0);
    EXPECT_EQ(echoed.output, kAwkwardPath + "|*");

    EXPECT_EQ(RunCommand({"false"}).exitStatus, 1);
    // A program that cannot be started and an empty command both give -1, which keeps them apart
    // from a program that ran and returned 1.
    EXPECT_EQ(RunCommand({"no-such-program-for-lumora"}).exitStatus, -1);
    EXPECT_EQ(RunCommand({}).exitStatus, -1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCommand({"sleep", "30"}, 1).exitStatus, -1);   // killed at the limit
    // The bound lies between the limit of 1 second and the 30 seconds of the sleep: it leaves room
    // for a slow machine, yet fails if the runner waits for the program to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(DetectDesktop, ReadsTheCurrentDesktopList)
{
    struct Case {
        const char* currentDesktop;
        const char* display;
        DesktopKind expected;
    };
    // The name list is split at colons and matched without regard to case, as XFCE and xfce show.
    // The display matters for names that are not recognised: i3 with ":0" falls back to the X11
    // root window, while sway without a display is unknown.
    const Case cases[] = {
        {"GNOME", "", DesktopKind::Gnome},
        {"ubuntu:GNOME", ":0", DesktopKind::Gnome},
        {"Budgie:GNOME", ":0", DesktopKind::Gnome},
        {"Unity", ":0", DesktopKind::Gnome},
        {"X-Cinnamon", ":0", DesktopKind::Cinnamon},
        {"MATE", ":0", DesktopKind::Mate},
        {"KDE", "", DesktopKind::Kde},
        {"XFCE", ":0", DesktopKind::Xfce},
        {"xfce", ":0", DesktopKind::Xfce},
        {"i3", ":0", DesktopKind::X11Root},
        {"", ":1", DesktopKind::X11Root},
        {"sway", "", DesktopKind::Unknown},
        {"", "", DesktopKind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectDesktop(c.currentDesktop, c.display), c.expected) << c.currentDesktop;
}

TEST(WallpaperPlacement, FollowsTheWindowsDesktopValues)
{
    struct Case {
        const char* tile;
        const char* style;
        WallpaperPlacement expected;
    };
    // The tile flag counts with style 0, where it chooses between Tile and Center. With style 2
    // both flags give Stretch, and two empty values give Center.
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
    EXPECT_EQ(FileUri("/home/a/current.bmp"), "file:///home/a/current.bmp");
    EXPECT_EQ(FileUri(kAwkwardPath), kAwkwardUri);
    // The double quote, the backslash and the line break become %22, %5C and %0A, so none of them
    // can end a quoted string that the URI is placed in.
    EXPECT_EQ(FileUri("/a\"b\\c\n"), "file:///a%22b%5Cc%0A");
}

TEST_F(DesktopTest, PersistStoresThePathAndReadsPlacementFromTheRegistry)
{
    EXPECT_EQ(ReadWallpaperPlacement(), WallpaperPlacement::Center);   // nothing stored yet
    // The arguments are the tile flag, then the style, in the same order as for
    // PlacementFromDesktopValues: "1" and "0" mean Tile.
    WriteDesktopValues("1", "0");
    EXPECT_EQ(ReadWallpaperPlacement(), WallpaperPlacement::Tile);

    FakeRunner fake;
    EXPECT_TRUE(SetDesktopWallpaper("/data/current.bmp", false, fake.Context(DesktopKind::Kde)));
    // WriteDesktopValues has already created the key, so a call that does not persist shows up as
    // a missing value and not as a missing key.
    EXPECT_EQ(StoredWallpaper(), "<no value>");
    EXPECT_TRUE(SetDesktopWallpaper("/data/current.bmp", true, fake.Context(DesktopKind::Kde)));
    EXPECT_EQ(StoredWallpaper(), "/data/current.bmp");
    EXPECT_TRUE(SetDesktopWallpaper("", true, fake.Context(DesktopKind::Kde)));
    // Removing the wallpaper with persistence stores an empty string; the value itself is not
    // deleted.
    EXPECT_EQ(StoredWallpaper(), "");

    // A relative path is refused before anything runs or is stored.
    fake.commands.clear();
    // The leading dash matters too: on a command line such a path could be taken for an option.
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
    ASSERT_EQ(fake.commands.size(), 1u);
    const Argv& argv = fake.commands[0];
    // Seven fixed arguments and the script as the last one, which is why the comparison below
    // leaves out the final element.
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_THAT(Argv(argv.begin(), argv.end() - 1),
                ElementsAre("dbus-send", "--session", "--dest=org.kde.plasmashell",
                            "--type=method_call", "--print-reply", "/PlasmaShell",
                            "org.kde.PlasmaShell.evaluateScript"));
    const std::string& script = argv.back();
    // rfind from position 0 can match only at the start, so this tests the prefix by which
    // dbus-send is told the type of the argument.
    EXPECT_EQ(script.rfind("string:", 0), 0u);
    EXPECT_THAT(script, HasSubstr("d.wallpaperPlugin = 'org.kde.image'"));
    EXPECT_THAT(script, HasSubstr("d.writeConfig('Image', '" + kAwkwardUri + "')"));
    EXPECT_THAT(script, HasSubstr("d.writeConfig('FillMode', 3)"));   // tiled
    // A raw apostrophe from the path would close the quoted string inside the script, and the rest
    // of the path would run as script code.
    EXPECT_THAT(script, Not(HasSubstr("it's")));

    WriteDesktopValues("0", "2");
    ASSERT_TRUE(SetDesktopWallpaper("/images/black.bmp", false, fake.Context(DesktopKind::Kde)));
    // The recorded commands are not cleared between the calls, so back() picks the newest command,
    // and the second back() its script.
    EXPECT_THAT(fake.commands.back().back(), HasSubstr("d.writeConfig('FillMode', 0)"));   // stretched

    ASSERT_TRUE(SetDesktopWallpaper("", false, fake.Context(DesktopKind::Kde)));
    EXPECT_THAT(fake.commands.back().back(), HasSubstr("d.wallpaperPlugin = 'org.kde.color'"));
    EXPECT_THAT(fake.commands.back().back(), Not(HasSubstr("org.kde.image")));
}

TEST_F(DesktopTest, XfceSetsEveryMonitorAndWorkspace)
{
    WriteDesktopValues("0", "2");
    FakeRunner fake;
    // The three last-image properties each stand for one monitor and workspace to set. The
    // color-style and desktop-icons lines must lead to no command.
    fake.listing =
        "/backdrop/screen0/monitorHDMI-1/workspace0/color-style\n"
        "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
        "/backdrop/screen0/monitorHDMI-1/workspace1/last-image\n"
        "/backdrop/screen0/monitoreDP-1/workspace0/last-image\n"
        "/desktop-icons/style\n";
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, false, fake.Context(DesktopKind::Xfce)));

    // One listing and two commands for each of the three last-image properties, seven in all, with
    // the image set before its style. No image-style is listed above, so -n is needed to create
    // it, together with a type. Stretch is written as 3.
    const std::vector<Argv> expected = {
        {"xfconf-query", "-c", "xfce4-desktop", "-l"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "-n", "-t", "string", "-s", kAwkwardPath},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/image-style", "-n", "-t", "int", "-s", "3"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace1/last-image", "-n", "-t", "string", "-s", kAwkwardPath},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace1/image-style", "-n", "-t", "int", "-s", "3"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitoreDP-1/workspace0/last-image", "-n", "-t", "string", "-s", kAwkwardPath},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitoreDP-1/workspace0/image-style", "-n", "-t", "int", "-s", "3"},
    };
    EXPECT_EQ(fake.commands, expected);

    // Removal only switches the image off; a desktop never configured gets
    // its first monitor and workspace.
    fake.commands.clear();
    // With an empty listing there is no property to derive a path from, so the fallback
    // monitor0/workspace0 must be used.
    fake.listing.clear();
    ASSERT_TRUE(SetDesktopWallpaper("", false, fake.Context(DesktopKind::Xfce)));
    // Removal writes image-style 0 and no last-image, so the stored path on that desktop is left
    // alone.
    const std::vector<Argv> removal = {
        {"xfconf-query", "-c", "xfce4-desktop", "-l"},
        {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitor0/workspace0/image-style", "-n", "-t", "int", "-s", "0"},
    };
    EXPECT_EQ(fake.commands, removal);
}

TEST_F(DesktopTest, GnomeThroughTheRealGsettings)
{
    // Must be set before the first command runs, because the gsettings child processes take it
    // from the inherited environment.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // gsettings prints a string in single quotes followed by a line break. Only the line break is
    // removed here, so the expected values below carry the quotes.
    auto get = [](const std::string& key) {
        std::string value =
            RunCommand({"gsettings", "get", "org.gnome.desktop.background", key}).output;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    };
    DesktopContext gnome;
    gnome.kind = DesktopKind::Gnome;
    gnome.run = [](const Argv& argv) { return RunCommand(argv); };

    WriteDesktopValues("1", "0");
    ASSERT_TRUE(SetDesktopWallpaper(kAwkwardPath, true, gnome));
    EXPECT_EQ(get("picture-uri"), "'" + kAwkwardUri + "'");
    // The dark variant is a separate key and has to be set too, or a dark desktop style would keep
    // showing the former picture.
    EXPECT_EQ(get("picture-uri-dark"), "'" + kAwkwardUri + "'");
    EXPECT_EQ(get("picture-options"), "'wallpaper'");
    EXPECT_EQ(StoredWallpaper(), kAwkwardPath);

    WriteDesktopValues("0", "2");
    ASSERT_TRUE(SetDesktopWallpaper("/images/black.bmp", false, gnome));
    EXPECT_EQ(get("picture-uri"), "'file:///images/black.bmp'");
    EXPECT_EQ(get("picture-options"), "'stretched'");
    EXPECT_EQ(StoredWallpaper(), kAwkwardPath);   // not persisted

    ASSERT_TRUE(SetDesktopWallpaper("", true, gnome));
    EXPECT_EQ(get("picture-options"), "'none'");
    EXPECT_EQ(get("picture-uri"), "''");
    EXPECT_EQ(StoredWallpaper(), "");
}
