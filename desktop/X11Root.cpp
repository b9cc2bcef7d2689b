// Any other X display: the root window, a retained pixmap advertised in
// _XROOTPMAP_ID and ESETROOT_PMAP_ID.

#include "desktop/DesktopBackEnd.h"

#include "codec/ImageFile.h"
#include "platform/X11ErrorTrap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

using desktop_backend::EnvOrEmpty;
using desktop_backend::LogLine;

namespace {

std::vector<cv::Rect> MonitorAreas(Display* display, int width, int height)
{
    std::vector<cv::Rect> areas;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
        && (major > 1 || minor >= 5)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; i < count; ++i)
            areas.emplace_back(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (areas.empty())
        areas.emplace_back(0, 0, width, height);
    return areas;
}

// Draws `picture` into `area` of the canvas, scaled as the placement says and
// centred; whatever falls outside the area is cut off.
void PlaceInto(cv::Mat& canvas, const cv::Rect& area, const cv::Mat& picture, WallpaperPlacement placement)
{
    if (area.width <= 0 || area.height <= 0)
        return;
    cv::Size size = picture.size();
    const double sx = static_cast<double>(area.width) / picture.cols;
    const double sy = static_cast<double>(area.height) / picture.rows;
    if (placement == WallpaperPlacement::Stretch)
        size = area.size();
    else if (placement == WallpaperPlacement::Fit || placement == WallpaperPlacement::Fill
             || placement == WallpaperPlacement::Span) {
        const double scale = placement == WallpaperPlacement::Fit ? std::min(sx, sy) : std::max(sx, sy);
        size = cv::Size(std::max(1, static_cast<int>(picture.cols * scale + 0.5)),
                        std::max(1, static_cast<int>(picture.rows * scale + 0.5)));
    }
    cv::Mat scaled = picture;
    if (size != picture.size()) {
        const bool shrink = size.width < picture.cols;
        cv::resize(picture, scaled, size, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    const cv::Rect placed(area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2, size.width,
                          size.height);
    const cv::Rect visible = placed & area & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (visible.empty())
        return;
    scaled(visible - placed.tl()).copyTo(canvas(visible));
}

cv::Mat ComposeRootPicture(Display* display, const cv::Mat& picture, WallpaperPlacement placement, int width,
                           int height)
{
    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    if (placement == WallpaperPlacement::Tile) {
        // Tiled from the root's corner, which is the virtual screen's origin.
        const cv::Mat tiled =
            cv::repeat(picture, (height + picture.rows - 1) / picture.rows, (width + picture.cols - 1) / picture.cols);
        tiled(cv::Rect(0, 0, width, height)).copyTo(canvas);
    } else if (placement == WallpaperPlacement::Span) {
        PlaceInto(canvas, cv::Rect(0, 0, width, height), picture, placement);
    } else {
        for (const cv::Rect& area : MonitorAreas(display, width, height))
            PlaceInto(canvas, area, picture, placement);
    }
    return canvas;
}

// Converts a BGR canvas to the screen's visual; every pixel is opaque.
XImage* MakeXImage(Display* display, const cv::Mat& canvas, std::vector<char>& storage)
{
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, canvas.cols, canvas.rows, 32, 0);
    if (!image)
        return nullptr;
    storage.assign(static_cast<std::size_t>(image->bytes_per_line) * canvas.rows, 0);
    image->data = storage.data();
    const bool plainBgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && visual->red_mask == 0xFF0000
                           && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    auto channel = [](unsigned value, unsigned long mask, int shift) {
        const unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift;
    };
    for (int y = 0; y < canvas.rows; ++y) {
        const cv::Vec3b* row = canvas.ptr<cv::Vec3b>(y);
        if (plainBgrx) {
            unsigned char* out = reinterpret_cast<unsigned char*>(image->data) + y * image->bytes_per_line;
            for (int x = 0; x < canvas.cols; ++x, out += 4) {
                out[0] = row[x][0];
                out[1] = row[x][1];
                out[2] = row[x][2];
                out[3] = 0xFF; // never transparent, whatever a compositor makes of it
            }
            continue;
        }
        for (int x = 0; x < canvas.cols; ++x) {
            const unsigned long pixel = channel(row[x][2], visual->red_mask, shiftOf(visual->red_mask))
                                        | channel(row[x][1], visual->green_mask, shiftOf(visual->green_mask))
                                        | channel(row[x][0], visual->blue_mask, shiftOf(visual->blue_mask));
            XPutPixel(image, x, y, pixel);
        }
    }
    return image;
}

Pixmap ReadPixmapProperty(Display* display, Window root, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap pixmap = None;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data)
            == Success
        && type == XA_PIXMAP && format == 32 && count == 1 && data)
        pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pixmap;
}

bool PixmapExists(Display* display, Pixmap pixmap)
{
    CX11ErrorTrap trap(display);
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Status status = XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
    return !trap.Failed() && status != 0;
}

// The previous setter left its pixmap retained and advertised in
// ESETROOT_PMAP_ID so the next one can free it. Only while the root still
// shows that pixmap (_XROOTPMAP_ID names the same id) is the advertisement
// current; otherwise someone set the root without it and the id may since
// belong to any live client. Ids are reused, so the pixmap must also still
// exist and not be `ours` before it is freed (with its client).
void FreePreviousRootPixmap(Display* display, Window root, Atom rootPixmapAtom, Atom setrootAtom, Pixmap ours)
{
    const Pixmap previous = ReadPixmapProperty(display, root, setrootAtom);
    if (previous == None || previous == ours || ReadPixmapProperty(display, root, rootPixmapAtom) != previous
        || !PixmapExists(display, previous))
        return;
    CX11ErrorTrap trap(display);
    XKillClient(display, previous);
    trap.Failed();
}

} // namespace

bool SetRootWindowWallpaper(const std::string& displayName, const std::string& path, WallpaperPlacement placement)
{
    cv::Mat picture;
    if (!path.empty()) {
        // Three channels: a 32-bit BMP's alpha (0 where the canvas is black)
        // is dropped, not shown as holes.
        std::string failure;
        if (!ReadImageFile(path, DecodeOptions{}, picture, &failure)) {
            LogLine("Could not read wallpaper " + path + "!");
            LogLine(failure);
            return false;
        }
    }
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return false;
    // A connection of its own: its pixmap is retained when it closes.
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        LogLine("Could not open display " + name + "!");
        return false;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom rootPixmapAtom = XInternAtom(display, "_XROOTPMAP_ID", False);
    const Atom setrootAtom = XInternAtom(display, "ESETROOT_PMAP_ID", False);

    if (picture.empty()) {
        FreePreviousRootPixmap(display, root, rootPixmapAtom, setrootAtom, None);
        XDeleteProperty(display, root, rootPixmapAtom);
        XDeleteProperty(display, root, setrootAtom);
        XSetWindowBackground(display, root, BlackPixel(display, screen));
        XClearWindow(display, root);
        XCloseDisplay(display);
        return true;
    }

    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const cv::Mat canvas = ComposeRootPicture(display, picture, placement, width, height);
    std::vector<char> storage;
    XImage* image = MakeXImage(display, canvas, storage);
    if (!image) {
        XCloseDisplay(display);
        return false;
    }

    Pixmap pixmap = None;
    bool failed = false;
    {
        CX11ErrorTrap trap(display);
        pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(display, gc);
        failed = trap.Failed();
    }
    image->data = nullptr; // the storage vector owns the pixels
    XDestroyImage(image);
    if (failed) {
        XFreePixmap(display, pixmap);
        XCloseDisplay(display);
        LogLine("Could not create the root window picture!");
        return false;
    }

    FreePreviousRootPixmap(display, root, rootPixmapAtom, setrootAtom, pixmap);
    {
        CX11ErrorTrap trap(display);
        XChangeProperty(display, root, rootPixmapAtom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XChangeProperty(display, root, setrootAtom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XSetWindowBackgroundPixmap(display, root, pixmap);
        XClearWindow(display, root);
        failed = trap.Failed();
    }
    // The pixmap (and nothing else: the GC is freed) outlives this connection
    // until the next setter frees it through ESETROOT_PMAP_ID.
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return !failed;
}

namespace desktop_backend {

bool ApplyX11Root(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return SetRootWindowWallpaper(desktop.displayName, request.path, request.placement);
}

} // namespace desktop_backend
