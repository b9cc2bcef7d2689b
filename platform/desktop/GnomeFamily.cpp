// GNOME, Unity, Budgie, Pantheon, Cinnamon and MATE: gsettings.

#include "platform/desktop/DesktopBackEnd.h"

namespace desktop_backend {

namespace {

struct GsettingsSchema {
    const char* schema;
    const char* pictureKey;   // takes a URI, or a plain path for MATE
    bool takesUri;
    bool hasDarkKey;          // GNOME 42 and later show picture-uri-dark in dark mode
};

const char* GnomeOptions(WallpaperPlacement placement, bool covering)
{
    switch (placement) {
    case WallpaperPlacement::Tile: return covering ? "spanned" : "wallpaper";
    case WallpaperPlacement::Center: return "centered";
    case WallpaperPlacement::Stretch: return "stretched";
    case WallpaperPlacement::Fit: return "scaled";
    case WallpaperPlacement::Fill: return "zoom";
    case WallpaperPlacement::Span: return "spanned";
    }
    return "zoom";
}

bool ApplyGsettings(const GsettingsSchema& s, const WallpaperRequest& request,
                    const DesktopContext& desktop)
{
    const bool remove = request.path.empty();
    const std::string picture = remove ? "" : (s.takesUri ? FileUri(request.path) : request.path);
    const std::string options = remove ? "none" : GnomeOptions(request.placement, request.covering);
    // The options first: the picture key is what makes the desktop redraw.
    bool ok = desktop.run({"gsettings", "set", s.schema, "picture-options", options}).exitStatus == 0;
    if (s.hasDarkKey) {
        // Older schemas lack the key; that is no failure.
        desktop.run({"gsettings", "set", s.schema, "picture-uri-dark", picture});
    }
    ok = desktop.run({"gsettings", "set", s.schema, s.pictureKey, picture}).exitStatus == 0 && ok;
    if (!ok)
        LogLine("Could not set the wallpaper through gsettings!");
    return ok;
}

} // namespace

bool ApplyGnome(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return ApplyGsettings({"org.gnome.desktop.background", "picture-uri", true, true}, request, desktop);
}

bool ApplyCinnamon(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return ApplyGsettings({"org.cinnamon.desktop.background", "picture-uri", true, false}, request, desktop);
}

bool ApplyMate(const WallpaperRequest& request, const DesktopContext& desktop)
{
    return ApplyGsettings({"org.mate.background", "picture-filename", false, false}, request, desktop);
}

} // namespace desktop_backend
