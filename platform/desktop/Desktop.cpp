#include "platform/desktop/Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/Registry.h"
#include "platform/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

extern char** environ;

const char* const kDesktopSettingsKey = "Control Panel\\Desktop";

namespace {

void LogLine(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// ---------------------------------------------------------------------------
// Picture sizes and placement

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Width and height from a BMP header (the wallpaper is always one), else by
// decoding the file; zero when unreadable.
PictureSize ReadPictureSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[26] = {};
    if (file.read(reinterpret_cast<char*>(header), sizeof header) && header[0] == 'B' &&
        header[1] == 'M') {
        auto le32 = [&](int at) {
            return static_cast<std::int32_t>(header[at] | header[at + 1] << 8 |
                                             header[at + 2] << 16 |
                                             static_cast<std::uint32_t>(header[at + 3]) << 24);
        };
        return {std::abs(le32(18)), std::abs(le32(22))};   // negative height: top-down rows
    }
    const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    return {picture.cols, picture.rows};
}

VirtualScreen VirtualScreenOf(const std::string& displayName)
{
    VirtualScreen screen;
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return screen;
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return screen;
    const int number = DefaultScreen(display);
    screen.width = DisplayWidth(display, number);
    screen.height = DisplayHeight(display, number);
    XCloseDisplay(display);
    return screen;
}

std::vector<ScreenArea> ScreensOf(const DesktopContext& desktop)
{
    return desktop.screens.empty() ? GetScreenAreas(desktop.displayName) : desktop.screens;
}

// The composed canvas spans the monitors' bounding box from the origin; with
// no monitor known, the root window's size.
VirtualScreen CanvasSizeFor(const std::vector<ScreenArea>& screens, const DesktopContext& desktop)
{
    if (screens.empty())
        return VirtualScreenOf(desktop.displayName);
    VirtualScreen size;
    for (const ScreenArea& area : screens) {
        size.width = std::max(size.width, area.x + area.width);
        size.height = std::max(size.height, area.y + area.height);
    }
    return size;
}

// A tiled (or spanned) picture that covers the virtual screen exactly is one
// picture for all monitors: desktops that place a picture per monitor must
// span it, or get each monitor's part of it.
bool CoversVirtualScreen(const std::string& path, WallpaperPlacement placement,
                         const VirtualScreen& screen)
{
    if (placement != WallpaperPlacement::Tile && placement != WallpaperPlacement::Span)
        return false;
    if (screen.width <= 0 || screen.height <= 0)
        return false;
    const PictureSize size = ReadPictureSize(path);
    return size.width == screen.width && size.height == screen.height;
}

// ---------------------------------------------------------------------------
// Fresh file names for desktops that load a picture only when its name changes

// "<stem>-<16 hex digits>[-<screen>]<extension>" beside the picture: the names
// a call shows. Those of earlier calls are deleted once a call succeeds.
class CShownFiles {
public:
    explicit CShownFiles(const std::string& picture)
    {
        const std::filesystem::path path(picture);
        folder = path.parent_path();
        stem = path.stem().string();
        extension = path.extension().string();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(
                          std::chrono::system_clock::now().time_since_epoch().count()));
        stamp = hex;
    }

    // The picture under a fresh name: a hard link (the composer replaces
    // "current.bmp" by renaming, so the link keeps the picture shown), else a
    // copy; the picture's own path when neither can be made (a read-only
    // folder), which the desktop may then not reload.
    std::string Fresh(const std::string& picture)
    {
        const std::filesystem::path fresh = Name("");
        std::error_code error;
        std::filesystem::create_hard_link(picture, fresh, error);
        if (error) {
            error.clear();
            std::filesystem::copy_file(picture, fresh, error);
        }
        if (error) {
            LogLine("Could not give the wallpaper a fresh name " + fresh.string() + ": " +
                    error.message());
            return picture;
        }
        made.push_back(fresh);
        return fresh.string();
    }

    // Writes `part` under a fresh name for screen `index`; "" on failure.
    std::string Write(const cv::Mat& part, int index)
    {
        const std::filesystem::path file = Name("-" + std::to_string(index));
        try {
            if (!cv::imwrite(file.string(), part))
                return {};
        } catch (const cv::Exception&) {
            return {};
        }
        made.push_back(file);
        return file.string();
    }

    // The desktop took the new names: the earlier ones go.
    void Commit()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::filesystem::path& file = entry.path();
            if (IsShownName(file.filename().string()) &&
                std::find(made.begin(), made.end(), file) == made.end())
                std::filesystem::remove(file, error);
        }
    }

    // The desktop refused: the new names go, the earlier ones stay shown.
    void Discard()
    {
        std::error_code error;
        for (const std::filesystem::path& file : made)
            std::filesystem::remove(file, error);
        made.clear();
    }

private:
    std::filesystem::path Name(const std::string& suffix) const
    {
        return folder / (stem + "-" + stamp + suffix + extension);
    }

    bool IsShownName(const std::string& name) const
    {
        const std::string prefix = stem + "-";
        if (name.size() < prefix.size() + 16 + extension.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            return false;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
        for (std::size_t i = 0; i < middle.size(); ++i) {
            const char c = middle[i];
            if (i < 16 ? !std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))
                       : !(i == 16 ? c == '-' : std::isdigit(static_cast<unsigned char>(c))))
                return false;
        }
        return middle.size() == 16 || middle.size() > 17;
    }

    std::filesystem::path folder;
    std::string stem;
    std::string extension;
    std::string stamp;
    std::vector<std::filesystem::path> made;
};

// Each screen's part of a canvas that covers the virtual screen, written under
// fresh names; empty when the picture cannot be read or a part not written.
struct ScreenPicture {
    ScreenArea area;
    std::string path;
};
std::vector<ScreenPicture> WriteScreenParts(const std::string& picture,
                                            const std::vector<ScreenArea>& screens,
                                            CShownFiles& shown)
{
    const cv::Mat canvas = cv::imread(picture, cv::IMREAD_COLOR);
    std::vector<ScreenPicture> parts;
    if (canvas.empty())
        return parts;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const ScreenArea& area = screens[i];
        const cv::Rect rect(area.x, area.y, area.width, area.height);
        if (area.width <= 0 || area.height <= 0 || (rect & cv::Rect(0, 0, canvas.cols, canvas.rows)) != rect)
            return {};
        const std::string path = shown.Write(canvas(rect), static_cast<int>(i));
        if (path.empty())
            return {};
        parts.push_back({area, path});
    }
    return parts;
}

// One call's picture as the desktop is to show it.
struct WallpaperRequest {
    std::string path;              // the name the desktop gets; "" removes
    WallpaperPlacement placement;
    bool covering = false;         // one canvas exactly as large as the virtual screen
    std::vector<ScreenArea> screens;
    CShownFiles* shown = nullptr;  // fresh names for per-screen parts
};

// ---------------------------------------------------------------------------
// GNOME family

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

// ---------------------------------------------------------------------------
// KDE Plasma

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
std::string PlasmaScript(const std::string& path, WallpaperPlacement placement,
                         const std::vector<ScreenPicture>& parts)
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
        const ScreenArea& a = parts[i].area;
        script << (i ? ",\n  " : "\n  ") << "[" << a.x << ", " << a.y << ", " << a.width << ", "
               << a.height << ", '" << FileUri(parts[i].path) << "']";
    }
    script << "];\n"
              "var all = desktops();\n"
              "for (var i = 0; i < all.length; i++) {\n"
              "  var d = all[i];\n"
              "  var image = '" << FileUri(path) << "';\n"
              "  var mode = " << PlasmaFillMode(placement) << ";\n"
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

bool ApplyPlasma(const WallpaperRequest& request, const DesktopContext& desktop)
{
    std::vector<ScreenPicture> parts;
    if (!request.path.empty() && request.covering && request.screens.size() > 1 && request.shown)
        parts = WriteScreenParts(request.path, request.screens, *request.shown);
    const CommandResult result =
        desktop.run({"dbus-send", "--session", "--dest=org.kde.plasmashell", "--type=method_call",
                     "--print-reply", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript",
                     "string:" + PlasmaScript(request.path, request.placement, parts)});
    if (result.exitStatus != 0)
        LogLine("Could not set the wallpaper through Plasma's scripting!");
    return result.exitStatus == 0;
}

// ---------------------------------------------------------------------------
// Xfce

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

bool ApplyXfce(const WallpaperRequest& request, const DesktopContext& desktop)
{
    // xfdesktop keeps one backdrop per monitor (named after its output) and
    // workspace: /backdrop/screen0/monitor<output>/workspace<n>/last-image.
    const std::string prefix = "/backdrop/screen0/monitor";
    const std::string suffix = "/last-image";
    std::vector<std::string> imageProperties;
    std::vector<std::string> workspaces;   // "workspace<n>" seen on any monitor
    auto addUnique = [](std::vector<std::string>& list, const std::string& item) {
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
    };
    const CommandResult listing = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-l"});
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > suffix.size() && line.rfind("/backdrop/", 0) == 0 &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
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
        ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", styleProperty, "-n", "-t",
                          "int", "-s", std::to_string(style)})
                     .exitStatus == 0 && ok;
        if (!request.path.empty()) {
            ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", imageProperty, "-n",
                              "-t", "string", "-s", request.path})
                         .exitStatus == 0 && ok;
        }
    }
    if (!ok)
        LogLine("Could not set the wallpaper through xfconf!");
    return ok;
}

// ---------------------------------------------------------------------------
// LXQt and LXDE: their file managers draw the desktop

bool ApplyPcmanfm(const char* program, const WallpaperRequest& request, const DesktopContext& desktop)
{
    const bool lxqt = std::string(program) == "pcmanfm-qt";
    std::string mode = "color";
    if (!request.path.empty()) {
        switch (request.placement) {
        case WallpaperPlacement::Center: mode = "center"; break;
        case WallpaperPlacement::Tile: mode = request.covering && !lxqt ? "screen" : "tile"; break;
        case WallpaperPlacement::Stretch: mode = "stretch"; break;
        case WallpaperPlacement::Fit: mode = "fit"; break;
        case WallpaperPlacement::Fill: mode = lxqt ? "zoom" : "crop"; break;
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

// ---------------------------------------------------------------------------
// wlroots compositors: a layer-shell client draws the background

bool ApplyWlroots(const WallpaperRequest& request, const DesktopContext& desktop)
{
    std::vector<std::string> argv = {"swaybg"};
    std::vector<ScreenPicture> parts;
    if (!request.path.empty() && request.covering && request.screens.size() > 1 && request.shown) {
        bool named = true;
        for (const ScreenArea& area : request.screens)
            named = named && !area.output.empty();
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
        case WallpaperPlacement::Fill:
        case WallpaperPlacement::Span: mode = "fill"; break;
        }
        argv.insert(argv.end(), {"-o", "*", "-i", request.path, "-m", mode});
    }
    CommandResult result = desktop.launch(argv);
    if (result.exitStatus == -1 && !request.path.empty()) {
        // No swaybg: swww's daemon may be running instead.
        result = desktop.run({"swww", "img", request.path});
    }
    if (result.exitStatus != 0)
        LogLine("Could not set the wallpaper of " + desktop.name + " through swaybg or swww!");
    return result.exitStatus == 0;
}

// ---------------------------------------------------------------------------
// X11 root window

std::vector<cv::Rect> MonitorAreas(Display* display, int width, int height)
{
    std::vector<cv::Rect> areas;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) &&
        XRRQueryVersion(display, &major, &minor) && (major > 1 || minor >= 5)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; i < count; ++i)
            areas.emplace_back(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (areas.empty())
        areas.emplace_back(0, 0, width, height);
    return areas;
}

// Draws `picture` into `area` of the canvas, scaled as the placement says and
// centred; whatever falls outside the area is cut off.
void PlaceInto(cv::Mat& canvas, const cv::Rect& area, const cv::Mat& picture,
               WallpaperPlacement placement)
{
    if (area.width <= 0 || area.height <= 0)
        return;
    cv::Size size = picture.size();
    const double sx = static_cast<double>(area.width) / picture.cols;
    const double sy = static_cast<double>(area.height) / picture.rows;
    if (placement == WallpaperPlacement::Stretch)
        size = area.size();
    else if (placement == WallpaperPlacement::Fit || placement == WallpaperPlacement::Fill ||
             placement == WallpaperPlacement::Span) {
        const double scale = placement == WallpaperPlacement::Fit ? std::min(sx, sy) : std::max(sx, sy);
        size = cv::Size(std::max(1, static_cast<int>(picture.cols * scale + 0.5)),
                        std::max(1, static_cast<int>(picture.rows * scale + 0.5)));
    }
    cv::Mat scaled = picture;
    if (size != picture.size()) {
        const bool shrink = size.width < picture.cols;
        cv::resize(picture, scaled, size, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    const cv::Rect placed(area.x + (area.width - size.width) / 2,
                          area.y + (area.height - size.height) / 2, size.width, size.height);
    const cv::Rect visible = placed & area & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (visible.empty())
        return;
    scaled(visible - placed.tl()).copyTo(canvas(visible));
}

cv::Mat ComposeRootPicture(Display* display, const cv::Mat& picture, WallpaperPlacement placement,
                           int width, int height)
{
    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    if (placement == WallpaperPlacement::Tile) {
        // Tiled from the root's corner, which is the virtual screen's origin.
        const cv::Mat tiled = cv::repeat(picture, (height + picture.rows - 1) / picture.rows,
                                         (width + picture.cols - 1) / picture.cols);
        tiled(cv::Rect(0, 0, width, height)).copyTo(canvas);
    } else if (placement == WallpaperPlacement::Span) {
        PlaceInto(canvas, cv::Rect(0, 0, width, height), picture, placement);
    } else {
        for (const cv::Rect& area : MonitorAreas(display, width, height))
            PlaceInto(canvas, area, picture, placement);
    }
    return canvas;
}

// Converts a BGR canvas to the screen's visual; every pixel is opaque.
XImage* MakeXImage(Display* display, const cv::Mat& canvas, std::vector<char>& storage)
{
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, canvas.cols,
                                 canvas.rows, 32, 0);
    if (!image)
        return nullptr;
    storage.assign(static_cast<std::size_t>(image->bytes_per_line) * canvas.rows, 0);
    image->data = storage.data();
    const bool plainBgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                           visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                           visual->blue_mask == 0xFF;
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    auto channel = [](unsigned value, unsigned long mask, int shift) {
        const unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift;
    };
    for (int y = 0; y < canvas.rows; ++y) {
        const cv::Vec3b* row = canvas.ptr<cv::Vec3b>(y);
        if (plainBgrx) {
            unsigned char* out = reinterpret_cast<unsigned char*>(image->data) + y * image->bytes_per_line;
            for (int x = 0; x < canvas.cols; ++x, out += 4) {
                out[0] = row[x][0];
                out[1] = row[x][1];
                out[2] = row[x][2];
                out[3] = 0xFF;   // never transparent, whatever a compositor makes of it
            }
            continue;
        }
        for (int x = 0; x < canvas.cols; ++x) {
            const unsigned long pixel =
                channel(row[x][2], visual->red_mask, shiftOf(visual->red_mask)) |
                channel(row[x][1], visual->green_mask, shiftOf(visual->green_mask)) |
                channel(row[x][0], visual->blue_mask, shiftOf(visual->blue_mask));
            XPutPixel(image, x, y, pixel);
        }
    }
    return image;
}

Pixmap ReadPixmapProperty(Display* display, Window root, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap pixmap = None;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data)
        pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pixmap;
}

bool PixmapExists(Display* display, Pixmap pixmap)
{
    CX11ErrorTrap trap(display);
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Status status = XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
    return !trap.Failed() && status != 0;
}

// The previous setter left its pixmap retained and advertised in
// ESETROOT_PMAP_ID so the next one can free it. Only while the root still
// shows that pixmap (_XROOTPMAP_ID names the same id) is the advertisement
// current; otherwise someone set the root without it and the id may since
// belong to any live client. Ids are reused, so the pixmap must also still
// exist and not be `ours` before it is freed (with its client).
void FreePreviousRootPixmap(Display* display, Window root, Atom rootPixmapAtom, Atom setrootAtom,
                            Pixmap ours)
{
    const Pixmap previous = ReadPixmapProperty(display, root, setrootAtom);
    if (previous == None || previous == ours ||
        ReadPixmapProperty(display, root, rootPixmapAtom) != previous ||
        !PixmapExists(display, previous))
        return;
    CX11ErrorTrap trap(display);
    XKillClient(display, previous);
    trap.Failed();
}

// Starts argv[0] from PATH with exactly these arguments: standard input from
// /dev/null, standard output to `outputFd` (-1: /dev/null), standard error
// discarded; `newSession` detaches it from ours. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, int outputFd, bool newSession)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

// ---------------------------------------------------------------------------

CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds)
{
    CommandResult result;
    if (argv.empty())
        return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = Spawn(argv, fds[1], false);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd poller{fds[0], POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;   // the program closed its output
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

namespace {

// Where the last wallpaper client we started is remembered; "" without a
// runtime folder of our own.
std::string WallpaperClientPidFile()
{
    const std::string runtime = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime.front() != '/')
        return {};
    const std::string folder = runtime + "/lumora";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder + "/wallpaper-client.pid";
}

// Ends the client a previous call started, if that process is still the
// same program of this user (process ids are reused), and reaps it when it
// is our child.
void EndPreviousWallpaperClient(const std::string& pidFile, const std::string& program)
{
    std::ifstream file(pidFile);
    long pid = 0;
    if (!(file >> pid) || pid <= 1)
        return;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (stat(proc.c_str(), &info) != 0 || info.st_uid != getuid())
        return;
    std::ifstream commFile(proc + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    // The kernel cuts comm to 15 characters.
    const std::string base = program.substr(program.rfind('/') + 1);
    if (comm.empty() || comm != base.substr(0, 15))
        return;
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 50; ++i) {
        const pid_t reaped = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        if (reaped != 0)
            return;   // reaped, or not our child (ECHILD)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

} // namespace

CommandResult LaunchWallpaperClient(const std::vector<std::string>& argv)
{
    // Long enough for a client to connect to its compositor or fail.
    constexpr auto kGracePeriod = std::chrono::milliseconds(700);
    CommandResult result;
    if (argv.empty())
        return result;
    // Its own session: it outlives us and our terminal.
    const pid_t pid = Spawn(argv, -1, true);
    if (pid < 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.exitStatus = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The new picture is up: the previous client may go.
    const std::string pidFile = WallpaperClientPidFile();
    if (!pidFile.empty()) {
        EndPreviousWallpaperClient(pidFile, argv[0]);
        const std::string temporary = pidFile + ".new";
        std::ofstream(temporary) << pid << "\n";
        std::rename(temporary.c_str(), pidFile.c_str());
    }
    result.exitStatus = 0;
    return result;
}

DesktopKind DetectDesktop(const SessionInfo& session)
{
    std::istringstream parts(Lower(session.currentDesktop));
    for (std::string part; std::getline(parts, part, ':');) {
        if (part == "gnome" || part == "unity" || part == "budgie" || part == "pantheon" ||
            part == "gnome-flashback" || part == "gnome-classic")
            return DesktopKind::Gnome;
        if (part == "x-cinnamon" || part == "cinnamon")
            return DesktopKind::Cinnamon;
        if (part == "mate")
            return DesktopKind::Mate;
        if (part == "kde")
            return DesktopKind::Kde;
        if (part == "xfce")
            return DesktopKind::Xfce;
        if (part == "lxqt")
            return DesktopKind::Lxqt;
        if (part == "lxde")
            return DesktopKind::Lxde;
        if (part == "sway" || part == "hyprland" || part == "river" || part == "wayfire" ||
            part == "labwc" || part == "wlroots")
            return DesktopKind::Wlroots;
        if (part == "enlightenment" || part == "deepin" || part == "dde")
            return DesktopKind::Unsupported;
    }
    if (Lower(session.sessionType) == "wayland" || !session.waylandDisplay.empty())
        return DesktopKind::Unsupported;
    return session.displayName.empty() ? DesktopKind::Unknown : DesktopKind::X11Root;
}

bool StoresEveryChange(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Gnome:
    case DesktopKind::Cinnamon:
    case DesktopKind::Mate:
    case DesktopKind::Kde:
    case DesktopKind::Xfce:
    case DesktopKind::Lxqt:
    case DesktopKind::Lxde:
        return true;
    case DesktopKind::Wlroots:
    case DesktopKind::X11Root:
    case DesktopKind::Unsupported:
    case DesktopKind::Unknown:
        return false;
    }
    return false;
}

WallpaperPlacement PlacementFromDesktopValues(const std::string& tileWallpaper,
                                              const std::string& wallpaperStyle)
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

VirtualScreen GetVirtualScreen()
{
    return VirtualScreenOf("");
}

std::vector<ScreenArea> GetScreenAreas(const std::string& displayName)
{
    std::vector<ScreenArea> areas;
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return areas;
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return areas;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) &&
        XRRQueryVersion(display, &major, &minor) && (major > 1 || minor >= 5)) {
        CX11ErrorTrap trap(display);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        XRRScreenResources* resources =
            count > 0 ? XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)) : nullptr;
        for (int i = 0; i < count; ++i) {
            ScreenArea area;
            area.x = monitors[i].x;
            area.y = monitors[i].y;
            area.width = monitors[i].width;
            area.height = monitors[i].height;
            if (resources && monitors[i].noutput > 0) {
                XRROutputInfo* info = XRRGetOutputInfo(display, resources, monitors[i].outputs[0]);
                if (info) {
                    area.output.assign(info->name, info->nameLen);
                    XRRFreeOutputInfo(info);
                }
            }
            areas.push_back(area);
        }
        if (resources)
            XRRFreeScreenResources(resources);
        if (monitors)
            XRRFreeMonitors(monitors);
        if (trap.Failed())
            areas.clear();
    }
    XCloseDisplay(display);
    return areas;
}

DesktopContext CurrentDesktop()
{
    SessionInfo session;
    session.currentDesktop = EnvOrEmpty("XDG_CURRENT_DESKTOP");
    session.sessionType = EnvOrEmpty("XDG_SESSION_TYPE");
    session.waylandDisplay = EnvOrEmpty("WAYLAND_DISPLAY");
    session.displayName = EnvOrEmpty("DISPLAY");
    DesktopContext desktop;
    desktop.displayName = session.displayName;
    desktop.kind = DetectDesktop(session);
    desktop.name = !session.currentDesktop.empty() ? session.currentDesktop
                   : desktop.kind == DesktopKind::Unsupported ? "Wayland session"
                                                              : "X11";
    desktop.run = [](const std::vector<std::string>& argv) { return RunCommand(argv); };
    desktop.launch = LaunchWallpaperClient;
    return desktop;
}

std::string FileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '~' || c == '-') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

bool SetRootWindowWallpaper(const std::string& displayName, const std::string& path,
                            WallpaperPlacement placement)
{
    cv::Mat picture;
    if (!path.empty()) {
        // Three channels: a 32-bit BMP's alpha (0 where the canvas is black)
        // is dropped, not shown as holes.
        picture = cv::imread(path, cv::IMREAD_COLOR);
        if (picture.empty()) {
            LogLine("Could not read wallpaper " + path + "!");
            return false;
        }
    }
    const std::string name = displayName.empty() ? EnvOrEmpty("DISPLAY") : displayName;
    if (name.empty())
        return false;
    // A connection of its own: its pixmap is retained when it closes.
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        LogLine("Could not open display " + name + "!");
        return false;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom rootPixmapAtom = XInternAtom(display, "_XROOTPMAP_ID", False);
    const Atom setrootAtom = XInternAtom(display, "ESETROOT_PMAP_ID", False);

    if (picture.empty()) {
        FreePreviousRootPixmap(display, root, rootPixmapAtom, setrootAtom, None);
        XDeleteProperty(display, root, rootPixmapAtom);
        XDeleteProperty(display, root, setrootAtom);
        XSetWindowBackground(display, root, BlackPixel(display, screen));
        XClearWindow(display, root);
        XCloseDisplay(display);
        return true;
    }

    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const cv::Mat canvas = ComposeRootPicture(display, picture, placement, width, height);
    std::vector<char> storage;
    XImage* image = MakeXImage(display, canvas, storage);
    if (!image) {
        XCloseDisplay(display);
        return false;
    }

    Pixmap pixmap = None;
    bool failed = false;
    {
        CX11ErrorTrap trap(display);
        pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(display, gc);
        failed = trap.Failed();
    }
    image->data = nullptr;   // the storage vector owns the pixels
    XDestroyImage(image);
    if (failed) {
        XFreePixmap(display, pixmap);
        XCloseDisplay(display);
        LogLine("Could not create the root window picture!");
        return false;
    }

    FreePreviousRootPixmap(display, root, rootPixmapAtom, setrootAtom, pixmap);
    {
        CX11ErrorTrap trap(display);
        XChangeProperty(display, root, rootPixmapAtom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XChangeProperty(display, root, setrootAtom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XSetWindowBackgroundPixmap(display, root, pixmap);
        XClearWindow(display, root);
        failed = trap.Failed();
    }
    // The pixmap (and nothing else: the GC is freed) outlives this connection
    // until the next setter frees it through ESETROOT_PMAP_ID.
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return !failed;
}

bool SetDesktopWallpaper(const std::string& path, bool persist)
{
    return SetDesktopWallpaper(path, persist, CurrentDesktop());
}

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
    const bool desktopTool = StoresEveryChange(desktop.kind) || desktop.kind == DesktopKind::Wlroots;
    if (desktopTool) {
        request.screens = ScreensOf(desktop);
        if (!path.empty())
            request.covering = CoversVirtualScreen(path, request.placement, CanvasSizeFor(request.screens, desktop));
    }
    std::unique_ptr<CShownFiles> shown;
    request.path = path;
    if (!path.empty() && desktopTool) {
        shown = std::make_unique<CShownFiles>(path);
        request.shown = shown.get();
        // swaybg reads the file when it starts; the others need a new name.
        if (StoresEveryChange(desktop.kind))
            request.path = shown->Fresh(path);
    }

    bool applied = false;
    switch (desktop.kind) {
    case DesktopKind::Gnome:
        applied = ApplyGsettings({"org.gnome.desktop.background", "picture-uri", true, true}, request, desktop);
        break;
    case DesktopKind::Cinnamon:
        applied = ApplyGsettings({"org.cinnamon.desktop.background", "picture-uri", true, false}, request, desktop);
        break;
    case DesktopKind::Mate:
        applied = ApplyGsettings({"org.mate.background", "picture-filename", false, false}, request, desktop);
        break;
    case DesktopKind::Kde:
        applied = ApplyPlasma(request, desktop);
        break;
    case DesktopKind::Xfce:
        applied = ApplyXfce(request, desktop);
        break;
    case DesktopKind::Lxqt:
        applied = ApplyPcmanfm("pcmanfm-qt", request, desktop);
        break;
    case DesktopKind::Lxde:
        applied = ApplyPcmanfm("pcmanfm", request, desktop);
        break;
    case DesktopKind::Wlroots:
        applied = ApplyWlroots(request, desktop);
        break;
    case DesktopKind::X11Root:
        applied = SetRootWindowWallpaper(desktop.displayName, path, request.placement);
        break;
    case DesktopKind::Unsupported:
        LogLine("Cannot set the wallpaper on " + (desktop.name.empty() ? std::string("this desktop") : desktop.name) +
                ": it draws its own desktop and offers no wallpaper command Lumora knows.");
        break;
    case DesktopKind::Unknown:
        LogLine("No desktop to set the wallpaper on!");
        break;
    }
    if (shown) {
        if (applied)
            shown->Commit();
        else
            shown->Discard();
    }
    if (persist) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           &key, nullptr) == ERROR_SUCCESS) {
            UniqueHKEY closer(key);
            RegSetString(key, "Wallpaper", path);
        }
    }
    return applied;
}
