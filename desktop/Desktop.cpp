/*
 * Works out from environment variables which desktop family is running and hands it a wallpaper
 * request through one table of families. The same table drives detection, the choice of monitor
 * source, the need for fresh file names and the back-end function, so these stay in step.
 * CurrentDesktop() gathers the session into a context. SetDesktopWallpaper() builds a request from
 * that context and the registry's placement, calls the back-end, settles the shown files by its
 * result and stores the path when asked.
 */
#include "desktop/Desktop.h"

#include "desktop/DesktopBackEnd.h"
#include "store/Registry.h"
#include "text/Ascii.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

using namespace desktop_backend;

const char* const kDesktopSettingsKey = "Control Panel\\Desktop";

namespace {

std::string Lower(std::string text) { return ascii::Lower(std::move(text)); }

// The desktop families. A new desktop is a file of its own with its Apply
// function, a DesktopKind, and a row here.
struct DesktopFamily {
    DesktopKind kind;
    std::vector<const char*> names; // its entries in $XDG_CURRENT_DESKTOP, lower case
    bool storesEveryChange;         // see StoresEveryChange(): gets fresh file names
    bool ownTool;                   // set through a tool of its own, told the screens
    ApplyFunction apply;            // null: cannot be set
    // Who lists the monitors best on Wayland; the plain Wayland protocols
    // stand in when it does not answer.
    OutputSource outputs = OutputSource::Wayland;
};

// Unknown must stay the last row, because FamilyOf() falls back to it. Names must be lower case,
// since DetectDesktop() lowers the session's text before comparing. Rows with an empty name list
// are reached by kind alone.
const DesktopFamily kDesktopFamilies[] = {
    {DesktopKind::Gnome,
     {"gnome", "unity", "budgie", "pantheon", "gnome-flashback", "gnome-classic"},
     true,
     true,
     ApplyGnome,
     OutputSource::Mutter},
    {DesktopKind::Cinnamon, {"x-cinnamon", "cinnamon"}, true, true, ApplyCinnamon},
    {DesktopKind::Mate, {"mate"}, true, true, ApplyMate},
    {DesktopKind::Kde, {"kde"}, true, true, ApplyPlasma, OutputSource::KWin},
    {DesktopKind::Xfce, {"xfce"}, true, true, ApplyXfce},
    {DesktopKind::Lxqt, {"lxqt"}, true, true, ApplyLxqt},
    {DesktopKind::Lxde, {"lxde"}, true, true, ApplyLxde},
    {DesktopKind::Wlroots,
     {"sway", "hyprland", "river", "wayfire", "labwc", "wlroots"},
     false,
     true,
     ApplyWlroots,
     OutputSource::Sway},
    {DesktopKind::Unsupported, {"enlightenment", "deepin", "dde"}, false, false, nullptr},
    // Not named by the session: what is left when no family above matched.
    {DesktopKind::X11Root, {}, false, false, ApplyX11Root},
    {DesktopKind::Unknown, {}, false, false, nullptr},
};

// Returns a row even for a kind the table lacks, so callers can use the reference unchecked.
const DesktopFamily& FamilyOf(DesktopKind kind)
{
    for (const DesktopFamily& family : kDesktopFamilies)
        if (family.kind == kind)
            return family;
    return kDesktopFamilies[std::size(kDesktopFamilies) - 1];
}

} // namespace

SessionInfo CurrentSession()
{
    SessionInfo session;
    session.currentDesktop = EnvOrEmpty("XDG_CURRENT_DESKTOP");
    session.sessionType = EnvOrEmpty("XDG_SESSION_TYPE");
    session.waylandDisplay = EnvOrEmpty("WAYLAND_DISPLAY");
    session.displayName = EnvOrEmpty("DISPLAY");
    return session;
}

bool IsWaylandSession(const SessionInfo& session)
{
    return Lower(session.sessionType) == "wayland" || !session.waylandDisplay.empty();
}

// Asks the source in the family's row first, then plain Wayland if that gave nothing. A family
// whose row already says Wayland is asked just once.
std::vector<CompositorOutput> CompositorOutputsOf(const SessionInfo& session)
{
    if (!IsWaylandSession(session))
        return {};
    const OutputSource source = FamilyOf(DetectDesktop(session)).outputs;
    std::vector<CompositorOutput> outputs = QueryCompositorOutputs(source);
    if (outputs.empty() && source != OutputSource::Wayland)
        outputs = QueryCompositorOutputs(OutputSource::Wayland);
    return outputs;
}

std::vector<CompositorOutput> CurrentCompositorOutputs() { return CompositorOutputsOf(CurrentSession()); }

// The session's order decides, not the table's: the first listed part that matches a row wins.
// "ubuntu:GNOME" becomes "ubuntu" and "gnome"; the first matches no row, the second gives Gnome.
DesktopKind DetectDesktop(const SessionInfo& session)
{
    std::istringstream parts(Lower(session.currentDesktop));
    for (std::string part; std::getline(parts, part, ':');) {
        for (const DesktopFamily& family : kDesktopFamilies)
            for (const char* name : family.names)
                if (part == name)
                    return family.kind;
    }
    // Tested before the X display, because a Wayland session with Xwayland has $DISPLAY set too
    // and would otherwise pass for X11Root.
    if (IsWaylandSession(session))
        return DesktopKind::Unsupported;
    return session.displayName.empty() ? DesktopKind::Unknown : DesktopKind::X11Root;
}

bool StoresEveryChange(DesktopKind kind) { return FamilyOf(kind).storesEveryChange; }

// The style is looked at first, so "10" gives Fill even when tiling is "1". The tile value counts
// only when the style is none of the four compared here.
WallpaperPlacement PlacementFromDesktopValues(const std::string& tileWallpaper, const std::string& wallpaperStyle)
{
    if (wallpaperStyle == "2")
        return WallpaperPlacement::Stretch;
    if (wallpaperStyle == "6")
        return WallpaperPlacement::Fit;
    if (wallpaperStyle == "10")
        return WallpaperPlacement::Fill;
    if (wallpaperStyle == "22")
        return WallpaperPlacement::Span;
    return tileWallpaper == "1" ? WallpaperPlacement::Tile : WallpaperPlacement::Center;
}

WallpaperPlacement ReadWallpaperPlacement()
{
    // These defaults survive a missing key or value and give Center. Each is overwritten only
    // after its own read succeeds, so a failed style read cannot pick up the tile text left in
    // `value`.
    std::string tile = "0", style = "0";
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        UniqueHKEY closer(key);
        std::string value;
        if (RegGetString(key, "TileWallpaper", &value) == ERROR_SUCCESS)
            tile = value;
        if (RegGetString(key, "WallpaperStyle", &value) == ERROR_SUCCESS)
            style = value;
    }
    return PlacementFromDesktopValues(tile, style);
}

DesktopContext CurrentDesktop()
{
    const SessionInfo session = CurrentSession();
    DesktopContext desktop;
    desktop.displayName = session.displayName;
    desktop.wayland = IsWaylandSession(session);
    desktop.kind = DetectDesktop(session);
    // The session's own text is kept unlowered, as it is meant for messages; matching uses `kind`.
    desktop.name = !session.currentDesktop.empty()            ? session.currentDesktop
                   : desktop.kind == DesktopKind::Unsupported ? "Wayland session"
                                                              : "X11";
    desktop.run = [](const std::vector<std::string>& argv) { return RunCommand(argv); };
    desktop.launch = LaunchWallpaperClient;
    return desktop;
}

bool SetDesktopWallpaper(const std::string& path, bool persist)
{
    return SetDesktopWallpaper(path, persist, CurrentDesktop());
}

// The order matters: the screens give the canvas size, that size decides `covering`, and the
// back-end needs both along with the final file name. A relative path returns before the registry
// is written, so `persist` has no effect then.
bool SetDesktopWallpaper(const std::string& path, bool persist, const DesktopContext& desktop)
{
    // Every command takes the path as one argument; an absolute path also
    // cannot be mistaken for an option.
    if (!path.empty() && path.front() != '/') {
        LogLine("Wallpaper path is not absolute: " + path + "!");
        return false;
    }
    WallpaperRequest request;
    request.placement = ReadWallpaperPlacement();
    // The desktops driven through their own tools; the root window reads its
    // monitors itself.
    const DesktopFamily& family = FamilyOf(desktop.kind);
    // False for X11Root, Unsupported and Unknown: their request keeps no screens, `covering` false
    // and `shown` null.
    const bool desktopTool = family.ownTool;
    if (desktopTool) {
        request.screens = ScreensOf(desktop);
        if (!path.empty())
            request.covering = CoversVirtualScreen(path, request.placement, CanvasSizeFor(request.screens, desktop));
    }
    // Stays null when the wallpaper is removed or the family has no tool of its own. The request
    // holds only a raw pointer to it, so this owner must outlive the apply call.
    std::unique_ptr<CShownFiles> shown;
    request.path = path;
    if (!path.empty() && desktopTool) {
        shown = std::make_unique<CShownFiles>(path);
        request.shown = shown.get();
        // swaybg reads the file when it starts; the others need a new name.
        if (StoresEveryChange(desktop.kind))
            request.path = shown->Fresh(path);
    }

    // Unsupported and Unknown both have a null `apply` and leave this false; they differ only in
    // the message logged.
    bool applied = false;
    if (family.apply)
        applied = family.apply(request, desktop);
    else if (desktop.kind == DesktopKind::Unsupported)
        LogLine("Cannot set the wallpaper on " + (desktop.name.empty() ? std::string("this desktop") : desktop.name)
                + ": it draws its own desktop and offers no wallpaper command Lumora knows.");
    else
        LogLine("No desktop to set the wallpaper on!");
    // Settled only after the back-end has answered, since the result decides which files may go.
    if (shown) {
        if (applied)
            shown->Commit();
        else
            shown->Discard();
    }
    // Stores the caller's `path`, not the fresh name in `request.path`, which a later call may
    // delete. This happens whether or not the desktop took the picture; the return value reports
    // the desktop's answer alone.
    if (persist) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, REG_OPTION_NON_VOLATILE, KEY_WRITE, &key, nullptr)
            == ERROR_SUCCESS) {
            UniqueHKEY closer(key);
            RegSetString(key, "Wallpaper", path);
        }
    }
    return applied;
}
