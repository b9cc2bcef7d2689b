// LXQt and LXDE: their file managers (pcmanfm-qt, pcmanfm) draw the desktop.

#include "desktop/DesktopBackEnd.h"

namespace desktop_backend {

namespace {

// Builds one command for the whole desktop; the request's screens are not used, only `covering`.
bool ApplyPcmanfm(const char* program, const WallpaperRequest& request, const DesktopContext& desktop)
{
    const bool lxqt = std::string(program) == "pcmanfm-qt";
    // Kept for an empty path: the command then carries no --set-wallpaper, and the plain colour
    // mode replaces the picture.
    std::string mode = "color";
    if (!request.path.empty()) {
        switch (request.placement) {
        case WallpaperPlacement::Center: mode = "center"; break;
        // A covering picture goes to pcmanfm as "screen", one image across all monitors, while
        // pcmanfm-qt still gets "tile".
        case WallpaperPlacement::Tile: mode = request.covering && !lxqt ? "screen" : "tile"; break;
        case WallpaperPlacement::Stretch: mode = "stretch"; break;
        case WallpaperPlacement::Fit: mode = "fit"; break;
        case WallpaperPlacement::Fill: mode = lxqt ? "zoom" : "crop"; break;
        // pcmanfm-qt gets "zoom" here just as for Fill, whereas pcmanfm tells the two apart as
        // "screen" and "crop".
        case WallpaperPlacement::Span: mode = lxqt ? "zoom" : "screen"; break;
        }
    }
    std::vector<std::string> argv = {program};
    if (!request.path.empty())
        argv.push_back("--set-wallpaper=" + request.path);
    argv.push_back("--wallpaper-mode=" + mode);
    const CommandResult result = desktop.run(argv);
    if (result.exitStatus != 0)
        LogLine(std::string("Could not set the wallpaper through ") + program + "!");
    return result.exitStatus == 0;
}

} // namespace

bool ApplyLxqt(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return ApplyPcmanfm("pcmanfm-qt", request, desktop);
}

bool ApplyLxde(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return ApplyPcmanfm("pcmanfm", request, desktop);
}

} // namespace desktop_backend
