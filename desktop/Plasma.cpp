// KDE Plasma: its desktop scripting over D-Bus, one picture per screen.

#include "desktop/DesktopBackEnd.h"

#include <sstream>

namespace desktop_backend {

namespace {

int PlasmaFillMode(WallpaperPlacement placement)
{
    // org.kde.image FillMode: 0 stretch, 1 fit, 2 crop, 3 tile, 6 centre.
    switch (placement) {
    case WallpaperPlacement::Stretch: return 0;
    case WallpaperPlacement::Fit: return 1;
    case WallpaperPlacement::Fill:
    case WallpaperPlacement::Span: return 2;
    case WallpaperPlacement::Tile: return 3;
    case WallpaperPlacement::Center: return 6;
    }
    return 2;
}

// A script for Plasma's desktop scripting (evaluateScript): every desktop
// containment gets the picture; with `parts`, the containment whose screen
// has exactly a part's geometry (screenGeometry) gets that part, stretched
// over it (it is the screen's size, so nothing is scaled). Plasma places a
// picture per screen from the screen's own corner, so a canvas for the whole
// virtual screen would show its top-left on every screen.
std::string PlasmaScript(const std::string& path, WallpaperPlacement placement, const std::vector<ScreenPicture>& parts)
{
    // FileUri leaves only [A-Za-z0-9/._~%:-], so no URI can end a string literal.
    std::ostringstream script;
    if (path.empty()) {
        script << "var all = desktops();\n"
                  "for (var i = 0; i < all.length; i++) {\n"
                  "  var d = all[i];\n"
                  "  d.wallpaperPlugin = 'org.kde.color';\n"
                  "  d.currentConfigGroup = Array('Wallpaper', 'org.kde.color', 'General');\n"
                  "  d.writeConfig('Color', '0,0,0');\n"
                  "}\n";
        return script.str();
    }
    script << "var parts = [";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Plasma names a screen by its place in its own (logical) layout.
        const ScreenArea a = LayoutArea(parts[i].area);
        script << (i ? ",\n  " : "\n  ") << "[" << a.x << ", " << a.y << ", " << a.width << ", " << a.height << ", '"
               << FileUri(parts[i].path) << "']";
    }
    script << "];\n"
              "var all = desktops();\n"
              "for (var i = 0; i < all.length; i++) {\n"
              "  var d = all[i];\n"
              "  var image = '"
           << FileUri(path)
           << "';\n"
              "  var mode = "
           << PlasmaFillMode(placement)
           << ";\n"
              "  if (d.screen >= 0) {\n"
              "    var g = screenGeometry(d.screen);\n"
              "    for (var j = 0; j < parts.length; j++) {\n"
              "      var p = parts[j];\n"
              "      if (g.x == p[0] && g.y == p[1] && g.width == p[2] && g.height == p[3]) {\n"
              "        image = p[4];\n"
              "        mode = 0;\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "  d.wallpaperPlugin = 'org.kde.image';\n"
              "  d.currentConfigGroup = Array('Wallpaper', 'org.kde.image', 'General');\n"
              "  d.writeConfig('Image', image);\n"
              "  d.writeConfig('FillMode', mode);\n"
              "}\n";
    return script.str();
}

} // namespace

bool ApplyPlasma(const WallpaperRequest& request, const DesktopContext& desktop)
{
    std::vector<ScreenPicture> parts;
    if (!request.path.empty() && request.covering && request.screens.size() > 1 && request.shown)
        parts = WriteScreenParts(request.path, request.screens, *request.shown);
    const CommandResult result = desktop.run(
        {"dbus-send", "--session", "--dest=org.kde.plasmashell", "--type=method_call", "--print-reply", "/PlasmaShell",
         "org.kde.PlasmaShell.evaluateScript", "string:" + PlasmaScript(request.path, request.placement, parts)});
    if (result.exitStatus != 0)
        LogLine("Could not set the wallpaper through Plasma's scripting!");
    return result.exitStatus == 0;
}

} // namespace desktop_backend
