// The root-window wallpaper under a private Xvfb, read back from the server.

#include <cstdlib>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop/Desktop.h"
#include "store/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/Xvfb.h"

#include "DesktopValues.h"

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CXvfb;

namespace {

// Xvfb runs at this size, and ReadBack copies exactly this rectangle, so a pixmap handed to it
// must be at least 64 x 48.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Gives None when the property is absent, empty or not of type PIXMAP. XGetWindowProperty still
// returns Success in those cases, so the item count decides.
Pixmap PixmapProperty(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap pixmap = None;
    // Xlib hands back format 32 items as an array of long, even where long has 64 bits, which is
    // why the value is read through unsigned long.
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                           &after, &data)
            == Success
        && count == 1)
        pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    // The buffer belongs to the caller whether or not an item was found, so it is freed on both
    // paths.
    if (data)
        XFree(data);
    return pixmap;
}

// Stands in for Xlib's default handler, which prints the error and exits the process. Xlib ignores
// the return value.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Asks the server for the pixmap's geometry: a dead id raises BadDrawable and XGetGeometry returns
// 0.
bool Exists(Display* display, Pixmap pixmap)
{
    // Errors of earlier requests are delivered here, while the previous handler is still in place,
    // so they are not swallowed with the expected one.
    XSync(display, False);
    auto previous = XSetErrorHandler(IgnoreErrors);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    const Status status = XGetGeometry(display, pixmap, &root, &x, &y, &w, &h, &border, &depth);
    // Lets any remaining error arrive before the old handler returns; a late BadDrawable would
    // otherwise end the test run.
    XSync(display, False);
    XSetErrorHandler(previous);
    return status != 0;
}

// The drawable's pixels as BGR.
cv::Mat ReadBack(Display* display, Drawable drawable)
{
    // XGetImage returns null when it fails. The empty Mat that follows makes SamePixels false and
    // trips the ASSERT_FALSE(root.empty()) checks.
    XImage* image = XGetImage(display, drawable, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    cv::Mat pixels(kHeight, kWidth, CV_8UC3);
    if (!image)
        return cv::Mat();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Takes blue from the lowest byte, as in the usual 24-bit TrueColor layout: 0xFA140A
            // becomes (10, 20, 250), the red block of WriteCanvas.
            const unsigned long p = XGetPixel(image, x, y);
            pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
        }
    }
    // Frees the pixel data together with the XImage structure.
    XDestroyImage(image);
    return pixels;
}

// The emptiness check stops a failed ReadBack from counting as a match, and the size check comes
// before cv::norm, which throws on differing sizes. NORM_INF is the largest channel difference, so
// 0 means identical.
bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Members are destroyed in reverse order: the folder, then the server, then env. The display
// pointer is borrowed from the server and must not be closed by a test.
class RootWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running()) << server.Error();
        ASSERT_FALSE(folder.Path().empty());
        // Keeps settings stored under the XDG config folder, such as the gsettings keyfile of the
        // GNOME test, away from the user's own.
        env.Set("XDG_CONFIG_HOME", folder.Path());
        display = server.Connection();
    }

    // A canvas as the composer writes it: 32-bit BMP, alpha 0 where nothing
    // was drawn and, here, also under one coloured block.
    std::string WriteCanvas(const std::string& name, cv::Mat* bgr)
    {
        // The blocks differ in size and colour, so a flip, a shift or swapped channels changes the
        // result. Whatever is not drawn stays 0 and is expected as black.
        cv::Mat canvas(kHeight, kWidth, CV_8UC4, cv::Scalar(0, 0, 0, 0));
        canvas(cv::Rect(0, 0, 32, 24)).setTo(cv::Scalar(255, 0, 0, 255));    // blue
        canvas(cv::Rect(32, 0, 32, 24)).setTo(cv::Scalar(0, 200, 0, 0));     // green, alpha 0
        canvas(cv::Rect(0, 24, 20, 24)).setTo(cv::Scalar(10, 20, 250, 255)); // red
        canvas.at<cv::Vec4b>(47, 63) = cv::Vec4b(1, 2, 3, 255);              // the last pixel
        // Drops alpha without blending, so the green block is expected as (0, 200, 0) although its
        // alpha is 0. The setter therefore has to ignore alpha too.
        cv::cvtColor(canvas, *bgr, cv::COLOR_BGRA2BGR);
        const std::string path = folder / name;
        EXPECT_TRUE(cv::imwrite(path, canvas));
        return path;
    }

    CScopedEnv env;
    CXvfb server{kWidth, kHeight};
    CTempFolder folder;
    Display* display = nullptr;
};

} // namespace

TEST_F(RootWallpaperTest, CanvasLandsPixelForPixelInARetainedPixmap)
{
    cv::Mat expected;
    const std::string path = WriteCanvas("current.bmp", &expected);
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));

    const Pixmap pixmap = PixmapProperty(display, "_XROOTPMAP_ID");
    ASSERT_NE(pixmap, static_cast<Pixmap>(None));
    EXPECT_EQ(PixmapProperty(display, "ESETROOT_PMAP_ID"), pixmap);
    // The setter's connection is gone; the pixmap outlives it.
    EXPECT_TRUE(SamePixels(ReadBack(display, pixmap), expected));
    // Setting a window's background does not repaint it; the old pixels stay until it is cleared.
    // Reading the root as well as the pixmap covers that step.
    EXPECT_TRUE(SamePixels(ReadBack(display, DefaultRootWindow(display)), expected));
}

TEST_F(RootWallpaperTest, SmallPictureTilesFromTheOrigin)
{
    // 7 rows by 10 columns divide neither side of the screen: 48 = 6 * 7 + 6 and 64 = 6 * 10 + 4.
    // Cut tiles at the right and bottom edges are thus tested as well.
    cv::Mat tile(7, 10, CV_8UC3);
    cv::randu(tile, 0, 256);
    const std::string path = folder / "tile.png";
    ASSERT_TRUE(cv::imwrite(path, tile));
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));

    const cv::Mat root = ReadBack(display, DefaultRootWindow(display));
    ASSERT_FALSE(root.empty());
    // Counting gives one failure with a total instead of up to 3072 separate ones. The bottom
    // right pixel (y 47, x 63), for example, must equal tile row 5, column 3.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            wrong += root.at<cv::Vec3b>(y, x) != tile.at<cv::Vec3b>(y % 7, x % 10);
    EXPECT_EQ(wrong, 0);
}

TEST_F(RootWallpaperTest, StretchFillsEachMonitor)
{
    // The two monitors split the 64 pixel screen into halves; the numbers are x, y, width and
    // height.
    ASSERT_TRUE(server.AddMonitor("LEFT", {0, 0, 32, 48}, true));
    ASSERT_TRUE(server.AddMonitor("RIGHT", {32, 0, 32, 48}, false));
    cv::Mat picture(1, 2, CV_8UC3);
    picture.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255); // red | green
    picture.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 255, 0);
    const std::string path = folder / "black.png";
    ASSERT_TRUE(cv::imwrite(path, picture));
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Stretch));

    const cv::Mat root = ReadBack(display, DefaultRootWindow(display));
    ASSERT_FALSE(root.empty());
    const cv::Vec3b red(0, 0, 255), green(0, 255, 0);
    // The samples lie 2 and 29 pixels into each monitor, clear of the middle where scaling may
    // blend the colours. Stretched once over the whole screen, the picture would have column 29 on
    // its red side, so green there shows that each monitor gets its own copy.
    for (int y : {0, 20, 47}) {
        EXPECT_EQ(root.at<cv::Vec3b>(y, 2), red);
        EXPECT_EQ(root.at<cv::Vec3b>(y, 29), green);
        EXPECT_EQ(root.at<cv::Vec3b>(y, 34), red);
        EXPECT_EQ(root.at<cv::Vec3b>(y, 61), green);
    }
}

TEST_F(RootWallpaperTest, ReplacingFreesThePreviousOwnerOnlyWhenItIsStillThere)
{
    cv::Mat expected;
    const std::string path = WriteCanvas("current.bmp", &expected);
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    const Pixmap first = PixmapProperty(display, "_XROOTPMAP_ID");
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    const Pixmap second = PixmapProperty(display, "_XROOTPMAP_ID");
    EXPECT_NE(first, second);
    // The connection that created this pixmap is already closed, so it does not vanish by itself:
    // the second call has to release it.
    EXPECT_FALSE(Exists(display, first));
    EXPECT_TRUE(Exists(display, second));

    // Another setter's retained pixmap, advertised in both properties as
    // killable, goes with its client.
    Display* other = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(other, nullptr);
    const Pixmap foreign = XCreatePixmap(other, DefaultRootWindow(other), 8, 8, DefaultDepth(other, 0));
    // Without this the server would free the pixmap when the connection closes, and the setter
    // would find nothing to release.
    XSetCloseDownMode(other, RetainPermanent);
    for (const char* property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, property, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&foreign), 1);
    // Closing also flushes the property changes, so they are in place before the next setter call.
    XCloseDisplay(other);
    // Proves that the pixmap survived its connection; otherwise its absence after the setter runs
    // would mean nothing.
    ASSERT_TRUE(Exists(display, foreign));
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    EXPECT_FALSE(Exists(display, foreign));

    // An ESETROOT_PMAP_ID left behind while the root shows another pixmap is
    // stale even when a live client now owns that id: that client survives.
    Display* bystander = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(bystander, nullptr);
    const Pixmap reused = XCreatePixmap(bystander, DefaultRootWindow(bystander), 4, 4, DefaultDepth(bystander, 0));
    // Only one of the two properties changes, so they now disagree: _XROOTPMAP_ID still names the
    // wallpaper of the previous call.
    XChangeProperty(bystander, DefaultRootWindow(bystander), XInternAtom(bystander, "ESETROOT_PMAP_ID", False),
                    XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&reused), 1);
    // This connection stays open, so the change must be pushed out before the setter reads the
    // property over another one.
    XSync(bystander, False);
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    // Fatal on purpose: if the client had been killed, XFreePixmap and XCloseDisplay below would
    // run on a broken connection, and Xlib ends the process on that.
    ASSERT_TRUE(Exists(display, reused)) << "a client that never set the root was killed";
    XFreePixmap(bystander, reused);
    XCloseDisplay(bystander);

    // A stale id (its pixmap long gone) kills nobody: the fixture's own
    // connection, which once owned the id, keeps working.
    const Pixmap mine = XCreatePixmap(display, DefaultRootWindow(display), 4, 4, DefaultDepth(display, 0));
    XFreePixmap(display, mine);
    // The freed id still lies in the range the server gave this connection, though no resource has
    // it any more.
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "ESETROOT_PMAP_ID", False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&mine), 1);
    XSync(display, False);
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    // Creating another pixmap and finding it needs a working connection, so this is the proof that
    // the fixture's client was not killed.
    const Pixmap alive = XCreatePixmap(display, DefaultRootWindow(display), 4, 4, DefaultDepth(display, 0));
    EXPECT_TRUE(Exists(display, alive));
    EXPECT_TRUE(SamePixels(ReadBack(display, PixmapProperty(display, "_XROOTPMAP_ID")), expected));
}

TEST_F(RootWallpaperTest, EmptyPathRemovesAndUnreadablePictureChangesNothing)
{
    cv::Mat expected;
    const std::string path = WriteCanvas("current.bmp", &expected);
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), path, WallpaperPlacement::Tile));
    const Pixmap pixmap = PixmapProperty(display, "_XROOTPMAP_ID");

    // The file begins with the BMP signature but has no valid header after it, so it can be taken
    // for a BMP and must then fail to decode.
    const std::string broken = folder / "broken.bmp";
    FILE* file = std::fopen(broken.c_str(), "wb");
    std::fputs("BM not really", file);
    std::fclose(file);
    // Both failures must be noticed before the old pixmap is released or a property changes, as
    // the checks below expect the same live pixmap.
    EXPECT_FALSE(SetRootWindowWallpaper(server.Name(), broken, WallpaperPlacement::Tile));
    EXPECT_FALSE(SetRootWindowWallpaper(server.Name(), folder / "missing.bmp", WallpaperPlacement::Tile));
    EXPECT_EQ(PixmapProperty(display, "_XROOTPMAP_ID"), pixmap);
    EXPECT_TRUE(Exists(display, pixmap));

    // An empty path is a request to remove the wallpaper and succeeds, unlike a path that cannot
    // be read.
    ASSERT_TRUE(SetRootWindowWallpaper(server.Name(), "", WallpaperPlacement::Tile));
    EXPECT_EQ(PixmapProperty(display, "_XROOTPMAP_ID"), static_cast<Pixmap>(None));
    EXPECT_EQ(PixmapProperty(display, "ESETROOT_PMAP_ID"), static_cast<Pixmap>(None));
    EXPECT_FALSE(Exists(display, pixmap));
    const cv::Mat root = ReadBack(display, DefaultRootWindow(display));
    // countNonZero accepts a single channel only, so the 64 x 48 BGR image is viewed as 192 x 48
    // plain bytes.
    EXPECT_EQ(cv::countNonZero(root.reshape(1)), 0); // black
}

TEST_F(RootWallpaperTest, DesktopLayerUsesTheRootAndTheRegistryPlacement)
{
    // An ASSERT inside a helper leaves only the helper; this wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(WriteDesktopValues("1", "0"));

    server.ExportDisplay(env);
    // The session running the tests may name its own desktop here, while this test expects the
    // plain X11 root.
    env.Unset("XDG_CURRENT_DESKTOP");
    const VirtualScreen screen = GetVirtualScreen();
    EXPECT_EQ(screen.x, 0);
    EXPECT_EQ(screen.y, 0);
    EXPECT_EQ(screen.width, kWidth);
    EXPECT_EQ(screen.height, kHeight);

    const DesktopContext desktop = CurrentDesktop();
    ASSERT_EQ(desktop.kind, DesktopKind::X11Root);
    cv::Mat expected;
    const std::string path = WriteCanvas("current.bmp", &expected);
    // No placement is passed, so it has to come from the registry values written above.
    ASSERT_TRUE(SetDesktopWallpaper(path, true));
    EXPECT_TRUE(SamePixels(ReadBack(display, DefaultRootWindow(display)), expected));

    // Comes last because it cuts the desktop layer off from the server. Without a display the
    // screen size is 0 x 0.
    env.Set("DISPLAY", "");
    const VirtualScreen none = GetVirtualScreen();
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
}

TEST_F(RootWallpaperTest, GnomeSpansATiledCanvasOfTheScreenSize)
{
    // The keyfile backend stores settings in a file under XDG_CONFIG_HOME, so a later gsettings
    // process sees what an earlier one wrote, and the user's dconf database stays untouched.
    env.Set("GSETTINGS_BACKEND", "keyfile");
    ASSERT_NO_FATAL_FAILURE(WriteDesktopValues("1", "0"));

    // Built by hand, so the GNOME path runs whatever desktop hosts the tests. The private server
    // is passed as displayName, and run starts the real gsettings program.
    DesktopContext gnome;
    gnome.kind = DesktopKind::Gnome;
    gnome.displayName = server.Name();
    gnome.run = [](const std::vector<std::string>& argv) { return RunCommand(argv); };
    // gsettings prints a string in quotes with a line feed after it, hence the form of the
    // expected values.
    auto options = [] {
        return RunCommand({"gsettings", "get", "org.gnome.desktop.background", "picture-options"}).output;
    };

    cv::Mat expected;
    ASSERT_TRUE(SetDesktopWallpaper(WriteCanvas("current.bmp", &expected), false, gnome));
    EXPECT_EQ(options(), "'spanned'\n"); // one picture across all monitors

    // The registry still asks for tiling, but 10 x 7 is not the size of the 64 x 48 screen, so
    // GNOME's own tiling option is expected.
    cv::Mat small(7, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(cv::imwrite(folder / "small.bmp", small));
    ASSERT_TRUE(SetDesktopWallpaper(folder / "small.bmp", false, gnome));
    EXPECT_EQ(options(), "'wallpaper'\n");
}
