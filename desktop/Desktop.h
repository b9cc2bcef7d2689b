#pragma once

// The desktop wallpaper of the running session: what Windows' system
// parameters call did for the Parts, done the way each Linux desktop expects.
//
//   GNOME, Unity, Budgie, Pantheon    gsettings org.gnome.desktop.background
//   Cinnamon / MATE                   gsettings of their own schemas
//   KDE Plasma                        its D-Bus scripting (dbus-send), one
//                                     picture per screen
//   Xfce                              xfconf-query, every monitor and workspace
//   LXQt / LXDE                       pcmanfm-qt / pcmanfm --set-wallpaper
//   wlroots compositors (sway, ...)   swaybg (swww where swaybg is missing)
//   anything else with an X display   the root window: a retained pixmap
//                                     advertised in _XROOTPMAP_ID and
//                                     ESETROOT_PMAP_ID
// Desktops that hide the root window behind their own (Enlightenment,
// Deepin, an unknown Wayland compositor) are refused with a message naming
// them: a root-window picture would never be seen there.
//
// Each family's back-end is a file of its own in this folder (GnomeFamily,
// Plasma, Xfce, Pcmanfm, Wlroots, X11Root); Desktop.cpp detects the family
// from a table with a row per family and hands the call to its back-end.
//
// Desktops that remember the picture by its file name (all but the root
// window and swaybg) do not load an unchanged name again, so every call shows
// the picture under a fresh name beside it: "current-<stamp>.bmp" (a hard
// link, or a copy) next to "current.bmp". The names shown before are deleted
// once the desktop has taken the new one.
//
// The placement comes from "TileWallpaper" / "WallpaperStyle" in our
// registry's "Control Panel\Desktop", as on Windows. A tiled picture of
// exactly the virtual screen's size lands pixel for pixel on the screens (it
// is spanned where the desktop tiles each monitor separately). Commands run
// from an argument vector, never through a shell, so no path can change what
// a command does.

#include "platform/Command.h"
#include "outputs/CompositorOutputs.h"

#include <functional>
#include <string>
#include <vector>

// "Control Panel\Desktop" under the current user's registry.
extern const char* const kDesktopSettingsKey;

// Starts a long-lived program (a wallpaper client such as swaybg) in a
// session of its own, detached from ours, and replaces the instance the
// previous call started (remembered in $XDG_RUNTIME_DIR/lumora, ended only
// when it is still that program of this user). Exit status 0 when the new
// instance still runs after a short grace period (a client that cannot reach
// its compositor ends at once), its exit status or -1 otherwise.
CommandResult LaunchWallpaperClient(const std::vector<std::string>& argv);

enum class DesktopKind {
    Gnome,
    Cinnamon,
    Mate,
    Kde,
    Xfce,
    Lxqt,
    Lxde,
    Wlroots, // a wlroots compositor: swaybg draws the background
    X11Root,
    Unsupported, // draws its own desktop and offers no command we know
    Unknown      // no desktop at all (no X display, no Wayland)
};

// What the environment tells about the session.
struct SessionInfo {
    std::string currentDesktop; // $XDG_CURRENT_DESKTOP
    std::string sessionType;    // $XDG_SESSION_TYPE ("x11", "wayland", ...)
    std::string waylandDisplay; // $WAYLAND_DISPLAY
    std::string displayName;    // $DISPLAY (Xwayland's on Wayland)
};
SessionInfo CurrentSession();

// A Wayland session: $XDG_SESSION_TYPE says so or a $WAYLAND_DISPLAY is set.
bool IsWaylandSession(const SessionInfo& session);

// From $XDG_CURRENT_DESKTOP (a colon-separated list, matched without regard
// to case) first. With no known desktop: Unsupported in a Wayland session
// (Xwayland's root window is never shown), X11Root when an X display runs,
// Unknown when neither.
DesktopKind DetectDesktop(const SessionInfo& session);

// True for desktops that store every change across log-ins (there is no way
// to change only the running desktop): GNOME family, KDE, Xfce, LXQt, LXDE.
bool StoresEveryChange(DesktopKind kind);

// Windows' wallpaper placements.
enum class WallpaperPlacement { Center, Tile, Stretch, Fit, Fill, Span };

// "TileWallpaper" "1" with "WallpaperStyle" "0" tiles; style "2" stretches,
// "6" fits, "10" fills, "22" spans; anything else centres.
WallpaperPlacement PlacementFromDesktopValues(const std::string& tileWallpaper, const std::string& wallpaperStyle);
// The same from the registry; missing values read as "0".
WallpaperPlacement ReadWallpaperPlacement();

// The virtual screen in pixels: on X11 the root window, so x and y are always
// 0. All zero when there is no X display.
struct VirtualScreen {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
VirtualScreen GetVirtualScreen();

// One monitor in virtual-screen pixels (the composed canvas: its own pixels
// on Wayland too, see LayOutCanvas) and the name of its (first) output, ""
// when it has none. On Wayland also its place in the compositor's own
// layout, in logical pixels; all zero where that is the same (X11).
struct ScreenArea {
    std::string output;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int logicalX = 0;
    int logicalY = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
};
// The XRandR monitors of an X display ("" = $DISPLAY); empty without one.
std::vector<ScreenArea> GetScreenAreas(const std::string& displayName);

// The outputs of this session's compositor when it runs on Wayland, asked
// the way its desktop answers best (Mutter's D-Bus on GNOME, KWin's output
// devices on KDE, sway's IPC), else through the plain Wayland protocols.
// Empty in an X11 session or when no compositor answers: XRandR (Xwayland's
// on Wayland) is then what there is.
std::vector<CompositorOutput> CurrentCompositorOutputs();
std::vector<CompositorOutput> CompositorOutputsOf(const SessionInfo& session);
// The same as screens.
std::vector<ScreenArea> ScreenAreasOf(const std::vector<CompositorOutput>& outputs);

// Where and how to apply a wallpaper; CurrentDesktop() describes this session.
struct DesktopContext {
    DesktopKind kind = DesktopKind::Unknown;
    std::string name;                // the desktop as messages name it ("LXQt", "Wayland session")
    std::string displayName;         // X display for the root window and screen size
    bool wayland = false;            // its screens come from the compositor (CurrentCompositorOutputs)
    CommandRunner run;               // RunCommand unless a test substitutes it
    CommandRunner launch;            // LaunchWallpaperClient unless a test substitutes it
    std::vector<ScreenArea> screens; // empty: the compositor's or GetScreenAreas(displayName)
};
DesktopContext CurrentDesktop();

// Shows the picture at `path` (absolute, UTF-8) on the running desktop with
// the registry's placement; an empty path removes the wallpaper, a relative
// one is refused (false, nothing changed). `persist` also stores the path as
// "Wallpaper" in "Control Panel\Desktop". True when the desktop accepted the
// change.
bool SetDesktopWallpaper(const std::string& path, bool persist);
bool SetDesktopWallpaper(const std::string& path, bool persist, const DesktopContext& desktop);

// The root-window part on its own, for an X display name ("" = $DISPLAY).
// The picture is decoded as three channels, so an alpha of 0 (as a 32-bit
// BMP may carry in black areas) never shows through.
bool SetRootWindowWallpaper(const std::string& displayName, const std::string& path, WallpaperPlacement placement);

// "file://" plus the path with every byte outside [A-Za-z0-9/._~-]
// percent-encoded: safe inside any quoting of the commands above.
std::string FileUri(const std::string& path);
