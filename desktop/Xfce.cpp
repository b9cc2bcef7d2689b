// Xfce: xfconf-query, every monitor and workspace.

#include "desktop/DesktopBackEnd.h"

#include "platform/X11ErrorTrap.h"

#include <algorithm>
#include <sstream>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace desktop_backend {

namespace {

int XfceImageStyle(WallpaperPlacement placement, bool covering)
{
    // xfce4-desktop image-style: 0 none, 1 centred, 2 tiled, 3 stretched,
    // 4 scaled, 5 zoomed, 6 spanning screens.
    switch (placement) {
    case WallpaperPlacement::Center: return 1;
    case WallpaperPlacement::Tile: return covering ? 6 : 2;
    case WallpaperPlacement::Stretch: return 3;
    case WallpaperPlacement::Fit: return 4;
    case WallpaperPlacement::Fill: return 5;
    case WallpaperPlacement::Span: return 6;
    }
    return 5;
}

// Names of an X display's outputs that show something; xfdesktop (through
// GTK) falls back on these when no XRandR monitor has an output.
std::vector<std::string> ActiveOutputNames(const std::string& displayName)
{
    std::vector<std::string> names;
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return names;
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return names;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        CX11ErrorTrap trap(display);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
        for (int i = 0; resources && i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (info && info->crtc != None && info->connection == RR_Connected)
                names.emplace_back(info->name, info->nameLen);
            if (info)
                XRRFreeOutputInfo(info);
        }
        if (resources)
            XRRFreeScreenResources(resources);
    }
    XCloseDisplay(display);
    return names;
}

} // namespace

bool ApplyXfce(const WallpaperRequest& request, const DesktopContext& desktop)
{
    // xfdesktop keeps one backdrop per monitor (named after its output) and
    // workspace: /backdrop/screen0/monitor<output>/workspace<n>/last-image.
    const std::string prefix = "/backdrop/screen0/monitor";
    const std::string suffix = "/last-image";
    std::vector<std::string> imageProperties;
    std::vector<std::string> workspaces; // "workspace<n>" seen on any monitor
    auto addUnique = [](std::vector<std::string>& list, const std::string& item) {
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
    };
    const CommandResult listing = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-l"});
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > suffix.size() && line.rfind("/backdrop/", 0) == 0
            && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            addUnique(imageProperties, line);
            const std::string head = line.substr(0, line.size() - suffix.size());
            const std::size_t slash = head.rfind('/');
            if (slash != std::string::npos && head.compare(slash + 1, 9, "workspace") == 0)
                addUnique(workspaces, head.substr(slash + 1));
        }
    }
    if (workspaces.empty())
        workspaces.push_back("workspace0");
    // Monitors without a backdrop yet (newly plugged, or a fresh desktop) get
    // one on every workspace seen.
    std::vector<std::string> outputs;
    for (const ScreenArea& area : request.screens)
        if (!area.output.empty())
            addUnique(outputs, area.output);
    if (outputs.empty())
        outputs = ActiveOutputNames(desktop.displayName);
    for (const std::string& output : outputs)
        for (const std::string& workspace : workspaces)
            addUnique(imageProperties, prefix + output + "/" + workspace + suffix);
    // Without X and without a listing: the first monitor and workspace.
    if (imageProperties.empty())
        imageProperties.push_back(prefix + "0/workspace0" + suffix);

    const int style = request.path.empty() ? 0 : XfceImageStyle(request.placement, request.covering);
    bool ok = true;
    for (const std::string& imageProperty : imageProperties) {
        const std::string styleProperty =
            imageProperty.substr(0, imageProperty.size() - suffix.size()) + "/image-style";
        // The style first: the image property is what makes xfdesktop redraw.
        ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", styleProperty, "-n", "-t", "int", "-s",
                          std::to_string(style)})
                     .exitStatus
                 == 0
             && ok;
        if (!request.path.empty()) {
            ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", imageProperty, "-n", "-t", "string", "-s",
                              request.path})
                         .exitStatus
                     == 0
                 && ok;
        }
    }
    if (!ok)
        LogLine("Could not set the wallpaper through xfconf!");
    return ok;
}

} // namespace desktop_backend
