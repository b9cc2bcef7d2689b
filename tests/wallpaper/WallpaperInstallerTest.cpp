// Installing, blanking and removing the wallpaper: the placement values left
// in our registry's "Control Panel\Desktop" and the picture handed to the
// desktop (a GNOME desktop whose gsettings calls the test records).

#include "wallpaper/WallpaperInstaller.h"

#include "store/Registry.h"
#include "text/Utf8Util.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;

namespace {

std::string DesktopValue(const char* name)
{
    HKEY key = nullptr;
    std::string value = "(missing)";
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegGetString(key, name, &value);
        RegCloseKey(key);
    }
    return value;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.Path().empty());
        env.Set("XDG_CONFIG_HOME", folder / "config");
        catalogue.dataFolder = utf8util::Utf16FromUtf8(folder / "data");
        catalogue.imagesFolder = utf8util::Utf16FromUtf8(folder / "images");
        desktop.kind = DesktopKind::Gnome;
        desktop.run = [this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return CommandResult{0, ""};
        };
    }

    // The picture URI that the desktop was given last ("" when none).
    std::string LastPicture() const
    {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->size() == 5 && (*it)[3] == "picture-uri")
                return (*it)[4];
        return "";
    }

    CScopedEnv env;
    CTempFolder folder;
    CImageCatalogue catalogue;
    DesktopContext desktop;
    std::vector<std::vector<std::string>> commands;
};

TEST_F(InstallerTest, EachOperationLeavesItsPlacementAndPicture)
{
    EXPECT_TRUE(InstallWallpaper(catalogue, true, desktop));
    EXPECT_EQ(DesktopValue("TileWallpaper"), "1");
    EXPECT_EQ(DesktopValue("WallpaperStyle"), "0");
    EXPECT_EQ(LastPicture(), FileUri(folder / "data/current.bmp"));
    EXPECT_EQ(DesktopValue("Wallpaper"), folder / "data/current.bmp") << "persisted";

    // GNOME stores every change: the interim black picture would survive an
    // interrupted composition, so it never reaches the desktop there.
    commands.clear();
    ShowBlackWallpaper(catalogue, desktop);
    EXPECT_EQ(DesktopValue("TileWallpaper"), "0");
    EXPECT_EQ(DesktopValue("WallpaperStyle"), "2");
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(DesktopValue("Wallpaper"), folder / "data/current.bmp") << "the black picture is not stored";

    // swaybg stores nothing: the black picture is shown, stretched.
    DesktopContext wlroots = desktop;
    wlroots.kind = DesktopKind::Wlroots;
    wlroots.launch = wlroots.run;
    ShowBlackWallpaper(catalogue, wlroots);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0],
              (std::vector<std::string>{"swaybg", "-o", "*", "-i", folder / "images/black.bmp", "-m", "stretch"}));
    EXPECT_EQ(DesktopValue("Wallpaper"), folder / "data/current.bmp");

    commands.clear();
    EXPECT_TRUE(InstallWallpaper(catalogue, false, desktop));
    EXPECT_EQ(DesktopValue("TileWallpaper"), "1");
    EXPECT_EQ(DesktopValue("WallpaperStyle"), "0");

    commands.clear();
    EXPECT_TRUE(RemoveWallpaper(desktop));
    EXPECT_EQ(DesktopValue("TileWallpaper"), "0");
    EXPECT_EQ(DesktopValue("WallpaperStyle"), "0") << "removal leaves the style";
    EXPECT_FALSE(commands.empty());
    EXPECT_EQ(LastPicture(), "") << "no picture any more";
    EXPECT_EQ(DesktopValue("Wallpaper"), "");
}

TEST_F(InstallerTest, ADesktopThatRefusesThePictureIsToldToTheCaller)
{
    bool shown = false;
    EXPECT_TRUE(InstallWallpaper(catalogue, true, desktop, &shown));
    EXPECT_TRUE(shown);

    // gsettings fails: the placement is still written (the result stays
    // true), but the caller learns that nothing is on the screen.
    desktop.run = [](const std::vector<std::string>&) { return CommandResult{1, "no schema"}; };
    EXPECT_TRUE(InstallWallpaper(catalogue, true, desktop, &shown));
    EXPECT_FALSE(shown);
    EXPECT_EQ(DesktopValue("TileWallpaper"), "1");
}

TEST_F(InstallerTest, AnUnwritableRegistryStillGetsTheNewPictureOnTheScreen)
{
    // The registry folder is a file: the key cannot be opened for writing.
    env.Set("XDG_CONFIG_HOME", folder / "blocked");
    FILE* blocker = std::fopen((folder / "blocked").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);

    EXPECT_FALSE(RemoveWallpaper(desktop));
    ShowBlackWallpaper(catalogue, desktop);
    EXPECT_TRUE(commands.empty()) << "removal and the interim black picture leave the desktop alone";
    // The placement cannot be remembered, but the picture goes up.
    bool shown = false;
    EXPECT_FALSE(InstallWallpaper(catalogue, true, desktop, &shown));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(commands.empty());
}

} // namespace
