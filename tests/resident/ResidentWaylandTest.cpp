// The built lumora living on Wayland sessions without an X display (Qt's
// Wayland platform): a display change made through the compositor reaches it
// and a new wallpaper for the new arrangement follows, as XRandR's events do
// on X11. On headless sway a scale changed with swaymsg (Qt's screen
// signals); on GNOME Shell a monitor moved through Mutter's display
// configuration (its MonitorsChanged signal, and Qt's).

#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "support/FixtureProgram.h"
#include "support/TempFolder.h"
#include "support/WaylandSessions.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <memory>

using lumora_test::CChild;
using lumora_test::CGnomeShellSession;
using lumora_test::CScopedEnv;
using lumora_test::CSwaySession;
using lumora_test::CTempFolder;
using lumora_test::MakeFixtureProgram;
using lumora_test::ReadText;
using lumora_test::WaitFor;

namespace {

// Settings exist, so this is no first start (which would open the options).
void StoreSettings()
{
    CSettings settings;
    settings.Save();
}

// The size of the wallpaper lumora last wrote; 0 x 0 while there is none.
cv::Size WallpaperSize()
{
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/Lumora/current.bmp";
    if (!std::filesystem::exists(path))
        return {};
    return cv::imread(path, cv::IMREAD_COLOR).size();
}

std::string SizeText(const cv::Size& size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

} // namespace

TEST(ResidentWaylandTest, SwayScaleChangeBringsANewWallpaper)
{
    CScopedEnv env;
    CTempFolder folder("resident-sway");
    CSwaySession sway({"output HEADLESS-1 mode 640x480 position 0 0 scale 1",
                       "output HEADLESS-2 mode 800x600 position 640 0 scale 2"},
                      folder.Path(), env);
    if (!sway.Running() && sway.Error().find("not installed") != std::string::npos)
        GTEST_SKIP() << sway.Error();
    ASSERT_TRUE(sway.Running()) << sway.Error();
    sway.Export(env);
    const std::string lumora = MakeFixtureProgram(folder / "program", LUMORA_EXE);
    StoreSettings();

    CChild resident({lumora}, folder / "lumora.log");
    // HEADLESS-2 at 200 % sits at 2 x 640 in the canvas.
    ASSERT_TRUE(WaitFor([] { return WallpaperSize() == cv::Size(2080, 600); }, 120000))
        << SizeText(WallpaperSize()) << "\n"
        << ReadText(folder / "lumora.log");
    ASSERT_EQ(RunCommand({"swaymsg", "output", "HEADLESS-2", "scale", "1"}).exitStatus, 0);
    // At 100 % it follows HEADLESS-1 directly.
    EXPECT_TRUE(WaitFor([] { return WallpaperSize() == cv::Size(1440, 600); }, 120000))
        << SizeText(WallpaperSize()) << "\n"
        << ReadText(folder / "lumora.log");
    EXPECT_TRUE(resident.Running());
}

TEST(ResidentWaylandTest, GnomeMonitorMovedBringsANewWallpaper)
{
    CScopedEnv env;
    CTempFolder folder("resident-gnome");
    CGnomeShellSession gnome({"1280x720", "800x600"}, folder.Path(), false, env);
    if (!gnome.Running() && gnome.Error().find("not installed") != std::string::npos)
        GTEST_SKIP() << gnome.Error();
    ASSERT_TRUE(gnome.Running()) << gnome.Error();
    gnome.Export(env);
    const std::string lumora = MakeFixtureProgram(folder / "program", LUMORA_EXE);
    StoreSettings();

    CChild resident({lumora}, folder / "lumora.log");
    ASSERT_TRUE(WaitFor([] { return WallpaperSize() == cv::Size(2080, 720); }, 120000))
        << SizeText(WallpaperSize()) << "\n"
        << ReadText(folder / "lumora.log");
    // The second monitor moves below the first.
    ASSERT_TRUE(gnome.Configure({{0, 0, 1.0, "Meta-0", "1280x720@60.000"}, {0, 720, 1.0, "Meta-1", "800x600@60.000"}}));
    EXPECT_TRUE(WaitFor([] { return WallpaperSize() == cv::Size(1280, 1320); }, 120000))
        << SizeText(WallpaperSize()) << "\n"
        << ReadText(folder / "lumora.log");
    EXPECT_TRUE(resident.Running());
}
