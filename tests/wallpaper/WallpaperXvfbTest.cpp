// A composition installed on a real X server: a private Xvfb with two
// monitors of different sizes, the wallpaper read back from the root window.

#include <gtest/gtest.h>

#include "wallpaper/WallpaperComposer.h"
#include "wallpaper/WallpaperInstaller.h"
#include "engine/Generator.h"
#include "engine/RequestFromConfig.h"

#include "text/Utf8Util.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/Xvfb.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CXvfb;

namespace {

// The root window's pixels as BGR.
cv::Mat ReadRoot(Display* display)
{
    // The screen size is that of the whole root window, so the picture covers both monitors and
    // whatever lies outside them.
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    // An empty matrix has size 0 x 0, so a test that compares root.size() first stops there with a
    // clear message.
    if (!image)
        return {};
    cv::Mat pixels(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The lowest byte of a pixel is taken as blue and the third as red, which is OpenCV's
            // channel order. A pixel of 0xDC0000 becomes (0, 0, 220).
            pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
        }
    // This frees the X image together with its pixel buffer; the matrix holds its own copy by now.
    XDestroyImage(image);
    return pixels;
}

// NORM_INF is the largest difference in any channel of any pixel, so 0 means that every pixel has
// exactly this colour. The area must lie inside the image, because OpenCV throws when asked for a
// part beyond its edges.
bool Uniform(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& colour)
{
    return cv::norm(image(area), cv::Mat(area.size(), CV_8UC3, colour), cv::NORM_INF) == 0;
}

// Each test gets a new fixture, hence its own X server, folders and environment. Members are
// destroyed in reverse order of declaration, so processEnv, declared first, outlives the server
// and the folder that its variables point to.
class WallpaperXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // its own display.
        ASSERT_TRUE(server.Running()) << server.Error();
        server.ExportDisplay(processEnv);
        // The desktop name of the session that runs the tests must not carry over to the bare X
        // server.
        processEnv.Unset("XDG_CURRENT_DESKTOP");
        ASSERT_FALSE(folder.Path().empty());
        processEnv.Set("XDG_CONFIG_HOME", folder / "config");
        // Only the data folder is made here. The images folder is left out, and a test that needs
        // a map creates it itself.
        mkdir((folder / "data").c_str(), 0700);
        catalogue.dataFolder = utf8util::Utf16FromUtf8(folder / "data");
        catalogue.imagesFolder = utf8util::Utf16FromUtf8(folder / "images");
        // A 1280 x 1024 monitor beside a 1600 x 900 one; the root is their union.
        server.AddMonitor("left", {0, 0, 1280, 1024}, true);
        // The right monitor starts where the left one ends, and 1280 + 1600 gives the root's width
        // of 2880. It is 124 pixels shorter than the root's 1024, so the strip from y = 900 down
        // belongs to no monitor.
        server.AddMonitor("right", {1280, 0, 1600, 900}, false);
    }

    // Writes a picture of a single colour and returns its full path. The ending of the name picks
    // the format: .png keeps the colour exact, .jpg may shift it slightly.
    std::string Picture(const char* name, const cv::Scalar& colour, int width, int height)
    {
        const std::string path = folder / name;
        cv::imwrite(path, cv::Mat(height, width, CV_8UC3, colour));
        return path;
    }

    CScopedEnv processEnv;
    CXvfb server{2880, 1024};
    CTempFolder folder;
    CImageCatalogue catalogue;
    std::mutex compositionLock;
};

// Each monitor shows its own picture on its own area; the strip below the
// shorter monitor stays black.
TEST_F(WallpaperXvfbTest, EachMonitorShowsItsOwnPicture)
{
    CMonitorList monitors;
    monitors.Enumerate();
    // The loop below asks for monitors 0 and 1, so both have to exist before it runs.
    ASSERT_EQ(monitors.Count(), 2u);

    const cv::Scalar leftColour(0, 0, 220), rightColour(220, 120, 0);
    CSettings settings;
    settings.Multiple = 1;
    // The left picture is 4:3 on a 5:4 monitor, while the right one is 16:9 like its monitor. The
    // left area can only come out in one colour if the picture fills it without borders.
    for (int i = 0; i < 2; ++i) {
        CDisplayConfig* config = settings.ConfigForMonitor(DisplayNameAt(monitors, i));
        config->Image = 1;
        config->ImageCrop = 1;
        config->ImagePath = utf8util::Utf16FromUtf8(i == 0 ? Picture("left.png", leftColour, 400, 300)
                                                           : Picture("right.jpg", rightColour, 160, 90));
    }
    // The composer is handed no settings object, so the choices made above have to be saved before
    // it runs.
    settings.Save();

    std::vector<std::string> lines;
    ComposerEnvironment env;
    env.debugLine = [&](const std::string& line) { lines.push_back(line); };
    CWallpaperComposer composer(compositionLock, catalogue, env);
    composer.ComposeWallpaper(false);

    // Each line gives a monitor's left;top and right;bottom corners, not its size: the right one
    // ends at 1280 + 1600 = 2880.
    EXPECT_EQ(lines, (std::vector<std::string>{"#0 0;0 - 1280;1024", "#1 1280;0 - 2880;900"}));
    const cv::Mat root = ReadRoot(server.Connection());
    ASSERT_EQ(root.size(), cv::Size(2880, 1024));
    EXPECT_TRUE(Uniform(root, {0, 0, 1280, 1024}, leftColour));
    // JPEG: allow for its rounding.
    EXPECT_LE(cv::norm(root(cv::Rect(1280, 0, 1600, 900)), cv::Mat(900, 1600, CV_8UC3, rightColour), cv::NORM_INF), 4);
    EXPECT_TRUE(Uniform(root, {1280, 900, 1600, 124}, cv::Scalar(0, 0, 0)));
}

// The real engine renders each monitor's part of one spanned view: each
// monitor's area equals that part of the whole view rendered in one piece.
TEST_F(WallpaperXvfbTest, SpannedRenderShowsOneViewAcrossBothMonitors)
{
    // A 64 x 32 day map whose colour changes with longitude and latitude.
    mkdir((folder / "images").c_str(), 0700);
    cv::Mat day(32, 64, CV_8UC3);
    // The factors keep each channel within a byte: 4 * 63 = 252 and 8 * 31 = 248, so no colour
    // wraps round and the gradient stays smooth.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            day.at<cv::Vec3b>(y, x) = cv::Vec3b(4 * x, 8 * y, 255 - 4 * x);
    cv::imwrite(folder / "images/world.topo.200403.3x8192x4096.jpg", day);
    cv::imwrite(folder / "images/moon_8192.jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(128, 128, 128)));

    CSettings settings;
    settings.Stretched = 1;
    CDisplayConfig& config = *settings.configurations[0];
    config.Spherical = 0; // flat map
    config.CloudFactor = 0;
    config.NighttimeImage = -1;
    config.CenterOn = 0;
    settings.Save();

    std::tm moment{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 means March.
    moment.tm_year = 124;
    moment.tm_mon = 2;
    moment.tm_mday = 20;
    moment.tm_hour = 12;
    ComposerEnvironment env;
    // The clock is fixed, and the same moment goes into the reference render below; otherwise the
    // two could show different times.
    env.clock = [moment] { return moment; };
    CWallpaperComposer composer(compositionLock, catalogue, env);
    composer.ComposeWallpaper(false);

    const cv::Mat file = cv::imread(composer.OutputPath(), cv::IMREAD_COLOR);
    ASSERT_EQ(file.size(), cv::Size(2880, 1024));
    const cv::Mat root = ReadRoot(server.Connection());
    ASSERT_EQ(root.size(), cv::Size(2880, 1024));
    EXPECT_EQ(cv::norm(root, file, cv::NORM_INF), 0) << "the root shows the file pixel for pixel";
    EXPECT_TRUE(Uniform(root, {1280, 900, 1600, 124}, cv::Scalar(0, 0, 0)));

    CGenerator whole;
    FillRequestFromConfig(whole, config, catalogue, moment);
    // The reference has the size of the whole root, so one rectangle cuts the same part out of
    // both pictures. It is rendered with four channels, and alpha is dropped before comparing.
    cv::Mat view(1024, 2880, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    ASSERT_TRUE(whole.Generate(view));
    cv::Mat viewBgr;
    cv::cvtColor(view, viewBgr, cv::COLOR_BGRA2BGR);
    // Only the monitors' areas are compared, since the strip below the right one is black on the
    // root whatever the whole view has there.
    for (const cv::Rect area : {cv::Rect(0, 0, 1280, 1024), cv::Rect(1280, 0, 1600, 900)}) {
        // On the map blue is 4x and red is 255 - 4x, which add up to 255 everywhere. A sum above
        // 50 therefore tells a drawn area from a black one, which would match a black reference.
        EXPECT_GT(cv::mean(root(area))[0] + cv::mean(root(area))[2], 50.0) << area << " is drawn";
        EXPECT_LE(cv::norm(root(area), viewBgr(area), cv::NORM_INF), 2) << area;
    }
}

// `lumora --once` on a scene that latches (here: a day image that does not
// decode): the engine still delivers frames, but the composition is refused,
// says why in one line, and the previous wallpaper stays on the screen and in
// the data folder.
TEST_F(WallpaperXvfbTest, AFailedFrameLeavesThePreviousWallpaperAndSaysWhy)
{
    const cv::Scalar previous(0, 0, 220);
    CSettings settings;
    CDisplayConfig& config = *settings.configurations[0];
    config.Image = 1;
    config.ImageCrop = 1;
    config.ImagePath = utf8util::Utf16FromUtf8(Picture("previous.png", previous, 400, 300));
    settings.Save();
    ASSERT_TRUE(ComposeWallpaperNow(catalogue).installed);
    const std::string output = folder / "data/current.bmp";
    // The decoded pixels stay in memory, so they can still be compared with the file after the
    // second composition.
    const cv::Mat before = cv::imread(output, cv::IMREAD_COLOR);
    ASSERT_FALSE(before.empty());

    mkdir((folder / "images").c_str(), 0700);
    const std::string day = folder / "images/world.topo.200403.3x8192x4096.jpg";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // composer looks for the map.
    std::ofstream(day) << "not a JPEG";
    // The same configuration is switched from the picture to the drawn map, which makes the broken
    // day image matter.
    config.Image = 0;
    config.Spherical = 0;
    config.CloudFactor = 0;
    config.NighttimeImage = -1;
    settings.Save();
    std::tm moment{};
    moment.tm_year = 124;
    moment.tm_mon = 2;
    moment.tm_mday = 20;
    std::vector<std::string> lines;
    ComposerEnvironment env;
    env.clock = [moment] { return moment; };
    env.debugLine = [&](const std::string& line) { lines.push_back(line); };
    CWallpaperComposer composer(compositionLock, catalogue, env);
    const CompositionResult result = composer.ComposeWallpaper(true);

    // The two flags are separate: a frame was composed, yet it was not installed.
    EXPECT_TRUE(result.composed);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.failure,
              "could not decode the image " + day + ": not a picture format that can be read (display at 0;0)");
    EXPECT_EQ(lines.back(), "Wallpaper left as it was: " + result.failure);
    EXPECT_EQ(cv::norm(cv::imread(output, cv::IMREAD_COLOR), before, cv::NORM_INF), 0) << "the file is kept";
    const cv::Mat root = ReadRoot(server.Connection());
    EXPECT_TRUE(Uniform(root, {0, 0, 1280, 1024}, previous)) << "the screen is kept";
}

} // namespace
