#pragma once

// The desktop wallpaper of the running session: what Windows' system
// parameters call did for the Parts, done the way each Linux desktop expects.
//
//   GNOME, Unity, Budgie, Pantheon    gsettings org.gnome.desktop.background
//   Cinnamon / MATE                   gsettings of their own schemas
//   KDE Plasma                        its D-Bus scripting (dbus-send)
//   Xfce                              xfconf-query, every monitor and workspace
//   anything else with an X display   the root window: a retained pixmap
//                                     advertised in _XROOTPMAP_ID and
//                                     ESETROOT_PMAP_ID
//
// The placement comes from "TileWallpaper" / "WallpaperStyle" in our
// registry's "Control Panel\Desktop", as on Windows. A tiled picture of
// exactly the virtual screen's size lands pixel for pixel on the screens (it
// is spanned where the desktop tiles each monitor separately). Commands run
// from an argument vector, never through a shell, so no path can change what
// a command does.

#include <functional>
#include <string>
#include <vector>

// "Control Panel\Desktop" under the current user's registry.
extern const char* const kDesktopSettingsKey;

struct CommandResult {
    int exitStatus = -1;   // -1: could not be started, was killed or timed out
    std::string output;    // what it wrote to standard output
};

// Runs a program found on PATH with exactly these arguments (argv[0] is the
// program), standard input empty, standard error discarded; waits at most
// `timeoutSeconds` and kills it after that.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds = 10);

using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

enum class DesktopKind { Gnome, Cinnamon, Mate, Kde, Xfce, X11Root, Unknown };

// From $XDG_CURRENT_DESKTOP (a colon-separated list, matched without regard
// to case) and the X display name; X11Root when no known desktop runs but an
// X display does, Unknown when neither.
DesktopKind DetectDesktop(const std::string& currentDesktop, const std::string& displayName);

// Windows' wallpaper placements.
enum class WallpaperPlacement { Center, Tile, Stretch, Fit, Fill, Span };

// "TileWallpaper" "1" with "WallpaperStyle" "0" tiles; style "2" stretches,
// "6" fits, "10" fills, "22" spans; anything else centres.
WallpaperPlacement PlacementFromDesktopValues(const std::string& tileWallpaper,
                                              const std::string& wallpaperStyle);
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

// Where and how to apply a wallpaper; CurrentDesktop() describes this session.
struct DesktopContext {
    DesktopKind kind = DesktopKind::Unknown;
    std::string displayName;   // X display for the root window and screen size
    CommandRunner run;         // RunCommand unless a test substitutes it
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
bool SetRootWindowWallpaper(const std::string& displayName, const std::string& path,
                            WallpaperPlacement placement);

// "file://" plus the path with every byte outside [A-Za-z0-9/._~-]
// percent-encoded: safe inside any quoting of the commands above.
std::string FileUri(const std::string& path);
