// GNOME, Unity, Budgie, Pantheon, Cinnamon and MATE: gsettings.

#include "desktop/DesktopBackEnd.h"

#include "codec/ImageFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace desktop_backend {

namespace {

// Mutter spans a picture over its logical layout: each monitor shows the
// part of the picture that its logical rectangle covers of the whole,
// magnified by its own scale. Our canvas instead holds each monitor at its
// own pixels, the layout magnified by the largest scale (LayOutCanvas).
// Where every monitor has that scale the two agree; otherwise the picture is
// rebuilt with each monitor's part scaled into its magnified logical
// rectangle. Returns that picture's path, or "" when none is needed (or it
// cannot be written: the canvas is then shown as it is).
std::string SpannedOverLogicalLayout(const std::string& path, const std::vector<ScreenArea>& screens,
                                     CShownFiles& shown)
{
    double magnification = 0.0;
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (const ScreenArea& area : screens) {
        const ScreenArea layout = LayoutArea(area);
        if (layout.width <= 0 || layout.height <= 0)
            return {};
        magnification = std::max(magnification, double(area.width) / layout.width);
        minX = std::min(minX, layout.x);
        minY = std::min(minY, layout.y);
        maxX = std::max(maxX, layout.x + layout.width);
        maxY = std::max(maxY, layout.y + layout.height);
    }
    auto magnified = [&](int value) { return static_cast<int>(std::lround(value * magnification)); };
    std::vector<cv::Rect> places;
    bool same = true;
    for (const ScreenArea& area : screens) {
        const ScreenArea layout = LayoutArea(area);
        const cv::Rect place(magnified(layout.x - minX), magnified(layout.y - minY), magnified(layout.width),
                             magnified(layout.height));
        same = same && place == cv::Rect(area.x, area.y, area.width, area.height);
        places.push_back(place);
    }
    if (same || screens.empty())
        return {};
    cv::Mat canvas;
    if (!ReadImageFile(path, DecodeOptions{}, canvas))
        return {};
    cv::Mat spanned = cv::Mat::zeros(magnified(maxY - minY), magnified(maxX - minX), CV_8UC3);
    const cv::Rect whole(0, 0, spanned.cols, spanned.rows);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const cv::Rect part(screens[i].x, screens[i].y, screens[i].width, screens[i].height);
        const cv::Rect place = places[i] & whole;
        if ((part & cv::Rect(0, 0, canvas.cols, canvas.rows)) != part || place.area() <= 0)
            return {};
        cv::resize(canvas(part), spanned(place), place.size(), 0, 0,
                   place.width >= part.width ? cv::INTER_LINEAR : cv::INTER_AREA);
    }
    return shown.Write(spanned, 0);
}

struct GsettingsSchema {
    const char* schema;
    const char* pictureKey; // takes a URI, or a plain path for MATE
    bool takesUri;
    bool hasDarkKey; // GNOME 42 and later show picture-uri-dark in dark mode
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

bool ApplyGsettings(const GsettingsSchema& s, const WallpaperRequest& request, const DesktopContext& desktop)
{
    const bool remove = request.path.empty();
    std::string path = request.path;
    if (!remove && request.covering && request.shown) {
        const std::string spanned = SpannedOverLogicalLayout(path, request.screens, *request.shown);
        if (!spanned.empty())
            path = spanned;
    }
    const std::string picture = remove ? "" : (s.takesUri ? FileUri(path) : path);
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
