// The virtual screen and its monitors, and whether a picture covers them.

#include "desktop/DesktopBackEnd.h"

#include "codec/ImageGuard.h"
#include "platform/X11ErrorTrap.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Width and height from the picture's header; zero when unreadable.
PictureSize ReadPictureSize(const std::string& path)
{
    ImageHeaderInfo header;
    if (!ReadImageFileHeader(path, &header))
        return {};
    return {static_cast<int>(header.width), static_cast<int>(header.height)};
}

} // namespace

namespace desktop_backend {

// Asks the X server through a connection of its own; an empty name means $DISPLAY. Without a name
// or a connection the result keeps its defaults, and CoversVirtualScreen takes a size that isn't
// positive as unknown.
VirtualScreen VirtualScreenOf(const std::string& displayName)
{
    VirtualScreen screen;
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return screen;
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return screen;
    const int number = DefaultScreen(display);
    screen.width = DisplayWidth(display, number);
    screen.height = DisplayHeight(display, number);
    XCloseDisplay(display);
    return screen;
}

// Takes the first source that has an answer: the list already in the context, the compositor's
// outputs under Wayland, then RandR. An empty compositor answer falls through to the X display.
std::vector<ScreenArea> ScreensOf(const DesktopContext& desktop)
{
    if (!desktop.screens.empty())
        return desktop.screens;
    if (desktop.wayland) {
        std::vector<ScreenArea> screens = ScreenAreasOf(CurrentCompositorOutputs());
        if (!screens.empty())
            return screens;
    }
    return GetScreenAreas(desktop.displayName);
}

// Swaps the pixel rectangle for the logical one: a 3840x2160 area with logical size 1920x1080 at
// (1920, 0) comes back as 1920x1080 at (1920, 0). The output name stays, and an area without a
// positive logical size is returned unchanged.
ScreenArea LayoutArea(const ScreenArea& area)
{
    if (area.logicalWidth <= 0 || area.logicalHeight <= 0)
        return area;
    ScreenArea layout = area;
    layout.x = area.logicalX;
    layout.y = area.logicalY;
    layout.width = area.logicalWidth;
    layout.height = area.logicalHeight;
    return layout;
}

// The composed canvas spans the monitors' bounding box from the origin; with
// no monitor known, the root window's size.
VirtualScreen CanvasSizeFor(const std::vector<ScreenArea>& screens, const DesktopContext& desktop)
{
    if (screens.empty())
        return VirtualScreenOf(desktop.displayName);
    VirtualScreen size;
    // The furthest right and bottom edges count, not summed widths: 1920x1080 at (0, 0) beside
    // 2560x1440 at (1920, 0) gives 4480x1440.
    for (const ScreenArea& area : screens) {
        size.width = std::max(size.width, area.x + area.width);
        size.height = std::max(size.height, area.y + area.height);
    }
    return size;
}

// A tiled (or spanned) picture that covers the virtual screen exactly is one
// picture for all monitors: desktops that place a picture per monitor must
// span it, or get each monitor's part of it.
bool CoversVirtualScreen(const std::string& path, WallpaperPlacement placement, const VirtualScreen& screen)
{
    if (placement != WallpaperPlacement::Tile && placement != WallpaperPlacement::Span)
        return false;
    // Without this test an unreadable picture, reported as 0x0, would match an unknown 0x0 screen.
    if (screen.width <= 0 || screen.height <= 0)
        return false;
    const PictureSize size = ReadPictureSize(path);
    return size.width == screen.width && size.height == screen.height;
}

} // namespace desktop_backend

using desktop_backend::EnvOrEmpty;
using desktop_backend::VirtualScreenOf;

// Canvas position and pixel size become the area proper; the output's own position and logical
// size go to the fields LayoutArea swaps in. The initialiser is positional, so it must follow
// ScreenArea's member order.
std::vector<ScreenArea> ScreenAreasOf(const std::vector<CompositorOutput>& outputs)
{
    std::vector<ScreenArea> areas;
    for (const CompositorOutput& output : outputs)
        areas.push_back({output.connector, output.canvasX, output.canvasY, output.pixelWidth, output.pixelHeight,
                         output.x, output.y, output.logicalWidth, output.logicalHeight});
    return areas;
}

VirtualScreen GetVirtualScreen() { return VirtualScreenOf(""); }

std::vector<ScreenArea> GetScreenAreas(const std::string& displayName)
{
    std::vector<ScreenArea> areas;
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return areas;
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return areas;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5: a 1.4 server is skipped and the list stays empty.
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
        && (major > 1 || minor >= 5)) {
        CX11ErrorTrap trap(display);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        // Resources serve only to look up output names; the Current variant takes the server's
        // present state without probing the hardware again.
        XRRScreenResources* resources =
            count > 0 ? XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)) : nullptr;
        for (int i = 0; i < count; ++i) {
            ScreenArea area;
            area.x = monitors[i].x;
            area.y = monitors[i].y;
            area.width = monitors[i].width;
            area.height = monitors[i].height;
            // A monitor may have no output, and then its name stays empty. One made of several
            // outputs gets the name of the first.
            if (resources && monitors[i].noutput > 0) {
                XRROutputInfo* info = XRRGetOutputInfo(display, resources, monitors[i].outputs[0]);
                if (info) {
                    area.output.assign(info->name, info->nameLen);
                    XRRFreeOutputInfo(info);
                }
            }
            areas.push_back(area);
        }
        if (resources)
            XRRFreeScreenResources(resources);
        if (monitors)
            XRRFreeMonitors(monitors);
        // A trapped X error drops the whole list, as part of a layout would give CanvasSizeFor a
        // wrong size.
        if (trap.Failed())
            areas.clear();
    }
    XCloseDisplay(display);
    return areas;
}
