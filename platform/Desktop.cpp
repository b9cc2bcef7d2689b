#include "platform/Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// A tiled picture that covers the virtual screen exactly is one picture for
// all monitors: desktops that tile per monitor must span it instead.
bool CoversVirtualScreen(const std::string& path, const VirtualScreen& screen)
{
    if (screen.width <= 0 || screen.height <= 0)
        return false;
    const PictureSize size = ReadPictureSize(path);
    return size.width == screen.width && size.height == screen.height;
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

// ---------------------------------------------------------------------------
// GNOME family

struct GsettingsSchema {
    const char* schema;
    const char* pictureKey;   // takes a URI, or a plain path for MATE
    bool takesUri;
    bool hasDarkKey;          // GNOME 42 and later show picture-uri-dark in dark mode
};

const char* GnomeOptions(WallpaperPlacement placement, bool spanTile)
{
    switch (placement) {
    case WallpaperPlacement::Tile: return spanTile ? "spanned" : "wallpaper";
    case WallpaperPlacement::Center: return "centered";
    case WallpaperPlacement::Stretch: return "stretched";
    case WallpaperPlacement::Fit: return "scaled";
    case WallpaperPlacement::Fill: return "zoom";
    case WallpaperPlacement::Span: return "spanned";
    }
    return "zoom";
}

bool ApplyGsettings(const GsettingsSchema& s, const std::string& path,
                    WallpaperPlacement placement, const DesktopContext& desktop)
{
    const bool remove = path.empty();
    const std::string picture = remove ? "" : (s.takesUri ? FileUri(path) : path);
    const std::string options =
        remove ? "none"
               : GnomeOptions(placement, placement == WallpaperPlacement::Tile &&
                                             CoversVirtualScreen(path, VirtualScreenOf(desktop.displayName)));
    bool ok = desktop.run({"gsettings", "set", s.schema, s.pictureKey, picture}).exitStatus == 0;
    if (s.hasDarkKey) {
        // Older schemas lack the key; that is no failure.
        desktop.run({"gsettings", "set", s.schema, "picture-uri-dark", picture});
    }
    ok = desktop.run({"gsettings", "set", s.schema, "picture-options", options}).exitStatus == 0 && ok;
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

bool ApplyPlasma(const std::string& path, WallpaperPlacement placement,
                 const DesktopContext& desktop)
{
    // FileUri leaves only [A-Za-z0-9/._~%:-], so the URI cannot end the
    // script's string literal.
    std::ostringstream script;
    script << "var all = desktops();\n"
              "for (var i = 0; i < all.length; i++) {\n"
              "  var d = all[i];\n";
    if (path.empty()) {
        script << "  d.wallpaperPlugin = 'org.kde.color';\n"
                  "  d.currentConfigGroup = Array('Wallpaper', 'org.kde.color', 'General');\n"
                  "  d.writeConfig('Color', '0,0,0');\n";
    } else {
        script << "  d.wallpaperPlugin = 'org.kde.image';\n"
                  "  d.currentConfigGroup = Array('Wallpaper', 'org.kde.image', 'General');\n"
                  "  d.writeConfig('Image', '"
               << FileUri(path) << "');\n"
               << "  d.writeConfig('FillMode', " << PlasmaFillMode(placement) << ");\n";
    }
    script << "}\n";
    const CommandResult result =
        desktop.run({"dbus-send", "--session", "--dest=org.kde.plasmashell", "--type=method_call",
                     "--print-reply", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript",
                     "string:" + script.str()});
    if (result.exitStatus != 0)
        LogLine("Could not set the wallpaper through Plasma's scripting!");
    return result.exitStatus == 0;
}

// ---------------------------------------------------------------------------
// Xfce

int XfceImageStyle(WallpaperPlacement placement, bool spanTile)
{
    // xfce4-desktop image-style: 0 none, 1 centred, 2 tiled, 3 stretched,
    // 4 scaled, 5 zoomed, 6 spanning screens.
    switch (placement) {
    case WallpaperPlacement::Center: return 1;
    case WallpaperPlacement::Tile: return spanTile ? 6 : 2;
    case WallpaperPlacement::Stretch: return 3;
    case WallpaperPlacement::Fit: return 4;
    case WallpaperPlacement::Fill: return 5;
    case WallpaperPlacement::Span: return 6;
    }
    return 5;
}

bool ApplyXfce(const std::string& path, WallpaperPlacement placement,
               const DesktopContext& desktop)
{
    const std::string suffix = "/last-image";
    std::vector<std::string> imageProperties;
    const CommandResult listing = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-l"});
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > suffix.size() && line.rfind("/backdrop/", 0) == 0 &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            imageProperties.push_back(line);
    }
    // A desktop that never had a backdrop set: its first monitor and workspace.
    if (imageProperties.empty())
        imageProperties.push_back("/backdrop/screen0/monitor0/workspace0/last-image");

    const int style =
        path.empty() ? 0
                     : XfceImageStyle(placement, placement == WallpaperPlacement::Tile &&
                                                     CoversVirtualScreen(path, VirtualScreenOf(desktop.displayName)));
    bool ok = true;
    for (const std::string& imageProperty : imageProperties) {
        const std::string styleProperty =
            imageProperty.substr(0, imageProperty.size() - suffix.size()) + "/image-style";
        if (!path.empty()) {
            ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", imageProperty, "-n",
                              "-t", "string", "-s", path})
                         .exitStatus == 0 && ok;
        }
        ok = desktop.run({"xfconf-query", "-c", "xfce4-desktop", "-p", styleProperty, "-n", "-t",
                          "int", "-s", std::to_string(style)})
                     .exitStatus == 0 && ok;
    }
    if (!ok)
        LogLine("Could not set the wallpaper through xfconf!");
    return ok;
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
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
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

DesktopKind DetectDesktop(const std::string& currentDesktop, const std::string& displayName)
{
    std::istringstream parts(Lower(currentDesktop));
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
    }
    return displayName.empty() ? DesktopKind::Unknown : DesktopKind::X11Root;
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

DesktopContext CurrentDesktop()
{
    DesktopContext desktop;
    desktop.displayName = EnvOrEmpty("DISPLAY");
    desktop.kind = DetectDesktop(EnvOrEmpty("XDG_CURRENT_DESKTOP"), desktop.displayName);
    desktop.run = [](const std::vector<std::string>& argv) { return RunCommand(argv); };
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
    const WallpaperPlacement placement = ReadWallpaperPlacement();
    bool applied = false;
    switch (desktop.kind) {
    case DesktopKind::Gnome:
        applied = ApplyGsettings({"org.gnome.desktop.background", "picture-uri", true, true}, path,
                                 placement, desktop);
        break;
    case DesktopKind::Cinnamon:
        applied = ApplyGsettings({"org.cinnamon.desktop.background", "picture-uri", true, false},
                                 path, placement, desktop);
        break;
    case DesktopKind::Mate:
        applied = ApplyGsettings({"org.mate.background", "picture-filename", false, false}, path,
                                 placement, desktop);
        break;
    case DesktopKind::Kde:
        applied = ApplyPlasma(path, placement, desktop);
        break;
    case DesktopKind::Xfce:
        applied = ApplyXfce(path, placement, desktop);
        break;
    case DesktopKind::X11Root:
        applied = SetRootWindowWallpaper(desktop.displayName, path, placement);
        break;
    case DesktopKind::Unknown:
        LogLine("No desktop to set the wallpaper on!");
        break;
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
