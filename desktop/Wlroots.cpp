// wlroots compositors (sway, ...): a layer-shell client draws the background.

#include "desktop/DesktopBackEnd.h"

namespace desktop_backend {

bool ApplyWlroots(const WallpaperRequest& request, const DesktopContext& desktop)
{
    std::vector<std::string> argv = {"swaybg"};
    std::vector<ScreenPicture> parts;
    if (!request.path.empty() && request.covering && request.screens.size() > 1 && request.shown) {
        // swaybg is told outputs by name, so a single nameless screen rules out the parts; the
        // whole picture then goes to all outputs.
        bool named = true;
        for (const ScreenArea& area : request.screens)
            named = named && !area.output.empty();
        // An empty result, as when reading or writing failed, also leads to the single-picture
        // branch below.
        if (named)
            parts = WriteScreenParts(request.path, request.screens, *request.shown);
    }
    if (request.path.empty()) {
        argv.insert(argv.end(), {"-o", "*", "-c", "#000000"});
    } else if (!parts.empty()) {
        // swaybg scales per output: give each output its own part.
        for (const ScreenPicture& part : parts)
            argv.insert(argv.end(), {"-o", part.area.output, "-i", part.path, "-m", "stretch"});
    } else {
        const char* mode = "fill";
        switch (request.placement) {
        case WallpaperPlacement::Center: mode = "center"; break;
        case WallpaperPlacement::Tile: mode = "tile"; break;
        case WallpaperPlacement::Stretch: mode = "stretch"; break;
        case WallpaperPlacement::Fit: mode = "fit"; break;
        // Span has no swaybg mode of its own, so each output is filled with the whole picture.
        case WallpaperPlacement::Fill:
        case WallpaperPlacement::Span: mode = "fill"; break;
        }
        argv.insert(argv.end(), {"-o", "*", "-i", request.path, "-m", mode});
    }
    CommandResult result = desktop.launch(argv);
    // Only -1 leads to swww; another non-zero status from swaybg is reported as failure. swww gets
    // the request's whole picture, without parts or placement, and is not tried for the black
    // background.
    if (result.exitStatus == -1 && !request.path.empty()) {
        // No swaybg: swww's daemon may be running instead.
        result = desktop.run({"swww", "img", request.path});
    }
    if (result.exitStatus != 0)
        LogLine("Could not set the wallpaper of " + desktop.name + " through swaybg or swww!");
    return result.exitStatus == 0;
}

} // namespace desktop_backend
