#pragma once

// What the desktop families' back-ends share inside desktop/ (no
// other folder includes this): one call's request, the screens, the log, and
// each family's entry point. Desktop.cpp detects the family and calls its
// entry point; each family's file knows only its own desktop's commands and
// uses only what stands below it (Screens.cpp, ShownFiles.cpp, Commands.cpp),
// never Desktop.cpp.

#include "desktop/Desktop.h"
#include "desktop/ShownFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace desktop_backend {

// One line to standard error.
inline void LogLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The variable's value, "" when unset.
inline std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One call's picture as the desktop is to show it.
struct WallpaperRequest {
    std::string path; // the name the desktop gets; "" removes
    WallpaperPlacement placement;
    bool covering = false; // one canvas exactly as large as the virtual screen
    std::vector<ScreenArea> screens;
    CShownFiles* shown = nullptr; // fresh names for per-screen parts
};

// ---- Screens (Screens.cpp)

// The root window's size on an X display ("" = $DISPLAY); zero without one.
VirtualScreen VirtualScreenOf(const std::string& displayName);
// The context's screens; when it names none, the compositor's outputs in a
// Wayland session, else the X display's monitors.
std::vector<ScreenArea> ScreensOf(const DesktopContext& desktop);
// The area where the desktop itself places the screen (its logical place on
// Wayland), in its `x`, `y`, `width` and `height`.
ScreenArea LayoutArea(const ScreenArea& area);
// The composed canvas spans the monitors' bounding box from the origin; with
// no monitor known, the root window's size.
VirtualScreen CanvasSizeFor(const std::vector<ScreenArea>& screens, const DesktopContext& desktop);
// A tiled (or spanned) picture that covers the virtual screen exactly is one
// picture for all monitors: desktops that place a picture per monitor must
// span it, or get each monitor's part of it.
bool CoversVirtualScreen(const std::string& path, WallpaperPlacement placement, const VirtualScreen& screen);

// ---- The families: each shows the request on its desktop; true when the
// desktop accepted it.

using ApplyFunction = bool (*)(const WallpaperRequest& request, const DesktopContext& desktop);

bool ApplyGnome(const WallpaperRequest& request, const DesktopContext& desktop);    // GnomeFamily.cpp
bool ApplyCinnamon(const WallpaperRequest& request, const DesktopContext& desktop); // GnomeFamily.cpp
bool ApplyMate(const WallpaperRequest& request, const DesktopContext& desktop);     // GnomeFamily.cpp
bool ApplyPlasma(const WallpaperRequest& request, const DesktopContext& desktop);   // Plasma.cpp
bool ApplyXfce(const WallpaperRequest& request, const DesktopContext& desktop);     // Xfce.cpp
bool ApplyLxqt(const WallpaperRequest& request, const DesktopContext& desktop);     // Pcmanfm.cpp
bool ApplyLxde(const WallpaperRequest& request, const DesktopContext& desktop);     // Pcmanfm.cpp
bool ApplyWlroots(const WallpaperRequest& request, const DesktopContext& desktop);  // Wlroots.cpp
bool ApplyX11Root(const WallpaperRequest& request, const DesktopContext& desktop);  // X11Root.cpp

} // namespace desktop_backend
