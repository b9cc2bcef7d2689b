/*
 * Builds one BGRA canvas for all displays and takes it to the desktop in a fixed order: compose,
 * wrap, write, install. ComposeWallpaper holds the composition lock throughout and picks the
 * spanned or the per-display path; both fill the canvas from a decoded picture or from rendered
 * tiles, which PasteTile places relative to the canvas origin. Outcomes travel through two members
 * cleared at the start of each run: failure_ prevents writing and installing, while notes_ only
 * accompany the result. Clock, displays, rendering and installing are reached through env_, whose
 * missing functions the constructor fills in, so the composing code calls them unchecked.
 */
#include "wallpaper/WallpaperComposer.h"

#include "wallpaper/WallpaperInstaller.h"
#include "codec/ImageDecoder.h"
#include "codec/ImageEncoder.h"
#include "codec/ImageGuard.h"
#include "engine/Generator.h"
#include "engine/RequestFromConfig.h"
#include "text/Printable.h"
#include "text/Utf8Util.h"

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Decodes as three-channel BGR within the decode limit; a JPEG larger than
// that is decoded at a half, quarter or eighth of its size (libjpeg scales
// while it decodes), any other format that large is refused.
cv::Mat DecodePicture(const std::vector<unsigned char>& bytes, std::string* why)
{
    DecodeOptions options;
    options.target = DecodeTarget::Bgr;
    options.shrinkJpegToFit = true;
    return DecodeImage(bytes.data(), bytes.size(), options, why);
}

} // namespace

// ---- Canvas ----------------------------------------------------------------

void CanvasBounds::Include(const MonitorRect& rect)
{
    // The explicit <long> lets the bounds be compared with rectangle fields of another integer
    // type. As the bounds start at zero, a single display at 100;0 - 1100;800 gives a canvas 1100
    // wide, not 1000.
    minLeft = std::min<long>(minLeft, rect.left);
    minTop = std::min<long>(minTop, rect.top);
    maxRight = std::max<long>(maxRight, rect.right);
    maxBottom = std::max<long>(maxBottom, rect.bottom);
}

CanvasBounds ComputeCanvasBounds(const CMonitorList& monitors)
{
    CanvasBounds bounds;
    for (const MonitorRect& rect : monitors.rects)
        bounds.Include(rect);
    return bounds;
}

bool FitPictureIntoImage(const CDisplayConfig& config, cv::Mat& target, std::string* failure)
{
    // The type check matters for the final copy: copyTo writes through a view of the target only
    // when size and type match, otherwise it would allocate a new matrix and leave the target
    // untouched. These early exits set no failure text, so DrawPicture stays silent about them.
    if (config.Image == 0 || target.empty() || target.type() != CV_8UC4)
        return false;
    std::string path;
    try {
        path = utf8util::Utf8FromUtf16(config.ImagePath);
    } catch (const utf8util::utf8_conversion_error&) {
        if (failure)
            *failure = "the picture's file name is not valid text";
        return false;
    }
    if (path.empty())
        return false;
    auto fail = [&](const std::string& why) {
        if (failure)
            *failure = why;
        return false;
    };

    cv::Mat picture;
    {
        std::vector<unsigned char> bytes;
        if (!ReadImageFileBytes(path, &bytes))
            return fail("cannot read the picture " + path);
        std::string why;
        picture = DecodePicture(bytes, &why);
        if (picture.empty())
            return fail("could not decode the picture " + path + ": " + why);
    } // the file bytes go before the scaling allocates

    const int W = target.cols;
    const int H = target.rows;
    const double sx = static_cast<double>(W) / picture.cols;
    const double sy = static_cast<double>(H) / picture.rows;
    // The larger factor covers the target, the smaller one fits inside it. A 4000 x 3000 picture
    // on 1920 x 1080 has factors 0.48 and 0.36: cropping scales it to 1920 x 1440, fitting to 1440
    // x 1080.
    const double scale = config.ImageCrop == 1 ? std::max(sx, sy) : std::min(sx, sy);
    // Rounding can reach zero for a thin picture: 10000 x 1 fitted to a width of 1920 has the
    // factor 0.192, so its height rounds to 0 and the check below refuses it before cv::resize
    // sees an empty size.
    const int scaledWidth = static_cast<int>(std::lround(picture.cols * scale));
    const int scaledHeight = static_cast<int>(std::lround(picture.rows * scale));
    // An extreme shape scaled to cover the target would be scaled past the
    // decode limit (a 1-pixel line covering a 4K screen), not drawn.
    if (scaledWidth < 1 || scaledHeight < 1
        || std::uint64_t(scaledWidth) * std::uint64_t(scaledHeight) * 3 > kMaxDecodeBytes)
        return fail("the picture " + path + " (" + std::to_string(picture.cols) + " x " + std::to_string(picture.rows)
                    + " pixels) is too long and thin to be scaled to the screen");

    // Centre each axis with integer halves; a picture wider than the target
    // is cut evenly on both sides.
    auto place = [](int targetSize, int pictureSize, int* destination, int* source, int* length) {
        *destination = targetSize / 2 - pictureSize / 2;
        *source = 0;
        // Both sides are halved before comparing, so odd sizes lose their last pixel at the far
        // edge. A scaled height of 1440 on 1080 gives source 720 - 540 = 180, destination 0 and
        // length 1080; a scaled width of 1440 on 1920 gives destination 960 - 720 = 240, source 0
        // and length 1440.
        if (targetSize / 2 < pictureSize / 2) {
            *destination = 0;
            *source = pictureSize / 2 - targetSize / 2;
        }
        *length = std::min({pictureSize, targetSize - *destination, pictureSize - *source});
    };
    int dx, sxOffset, copyWidth, dy, syOffset, copyHeight;
    place(W, scaledWidth, &dx, &sxOffset, &copyWidth);
    place(H, scaledHeight, &dy, &syOffset, &copyHeight);
    if (copyWidth <= 0 || copyHeight <= 0)
        return false;

    try {
        cv::Mat scaled;
        // INTER_AREA averages the source pixels when shrinking, which avoids moiré in large
        // photographs.
        cv::resize(picture, scaled, cv::Size(scaledWidth, scaledHeight), 0, 0, cv::INTER_AREA);
        // The decoded picture is no longer needed and is freed before the BGRA copy is allocated,
        // which lowers the peak memory use.
        picture.release();
        // Only the visible part gains its alpha channel (255).
        cv::Mat visible;
        cv::cvtColor(scaled(cv::Rect(sxOffset, syOffset, copyWidth, copyHeight)), visible, cv::COLOR_BGR2BGRA);
        // The target is touched only here, after every step that allocates, so a failure further
        // up leaves it as it was.
        visible.copyTo(target(cv::Rect(dx, dy, copyWidth, copyHeight)));
    } catch (const std::exception&) {
        // Out of memory while scaling: the area stays as it was.
        return fail("not enough memory to scale the picture " + path);
    }
    return true;
}

void WrapToPrimaryOrigin(cv::Mat& canvas, int reconfigForWindows, const VirtualScreen& screen)
{
    if (reconfigForWindows == 0)
        return;
    if (screen.x == 0 && screen.y == 0)
        return;
    const int W = screen.width;
    const int H = screen.height;
    // The offsets are taken modulo the virtual screen's size, so they fit this canvas only when
    // both sizes agree. The check also keeps zero out of the modulo below.
    if (canvas.cols != W || canvas.rows != H || W <= 0 || H <= 0)
        return;
    // With a second display of 1920 pixels to the left of the primary one, screen.x is -1920 and W
    // is 3840, so a is 1920: canvas column 1920, the primary display's left edge, moves to column
    // 0, and canvas column 0 moves to column 1920.
    const int a = std::abs(screen.x) % W;
    const int b = std::abs(screen.y) % H;

    // Pixel (u, v) of the result is canvas pixel ((u + a) mod W, (v + b) mod H).
    cv::Mat wrapped(canvas.size(), canvas.type());
    auto copy = [&](int x, int y, int width, int height, int toX, int toY) {
        if (width > 0 && height > 0)
            canvas(cv::Rect(x, y, width, height)).copyTo(wrapped(cv::Rect(toX, toY, width, height)));
    };
    // The canvas is cut at (a, b) into four blocks that swap places diagonally. When a or b is 0,
    // the blocks without width or height are skipped by the lambda.
    copy(a, b, W - a, H - b, 0, 0);
    copy(0, b, a, H - b, W - a, 0);
    copy(a, 0, W - a, b, 0, H - b);
    copy(0, 0, a, b, W - a, H - b);
    // The blocks overlap their destinations, so they were copied into a second matrix. This
    // assignment shares its buffer instead of copying pixels, and the caller's canvas now refers
    // to it.
    canvas = wrapped;
}

bool WriteWallpaperBitmap(const cv::Mat& canvas, const std::string& path)
{
    if (canvas.empty() || canvas.type() != CV_8UC4)
        return false;
    std::vector<unsigned char> bytes;
    try {
        // Alpha is overwritten in a clone, because a plain cv::Mat copy would share its pixels
        // with the caller's canvas.
        cv::Mat opaque = canvas.clone();
        cv::Mat alpha(opaque.size(), CV_8UC1, cv::Scalar(255));
        // A pair of source and destination channel: channel 0 of the constant plane goes to
        // channel 3, the alpha byte, and the three colour channels stay as they are.
        const int toAlpha[] = {0, 3};
        cv::mixChannels(&alpha, 1, &opaque, 1, toAlpha, 1);
        if (!EncodeBmp(opaque, &bytes))
            return false;
    } catch (const std::exception&) {
        return false;
    }

    // The temporary file lies beside the target, because rename replaces a file in one step only
    // within the same file system.
    const std::string temporary = path + ".part";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so that after a crash the final name does not refer
    // to contents that never reached the disk.
    const bool complete = WriteAllBytes(fd, bytes) && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released on every path, also
    // after a failed write. The rename runs only when writing, flushing and closing all succeeded;
    // otherwise the temporary file is removed and the old picture stays.
    if (close(fd) != 0 || !complete || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void WriteDebugLine(const std::string& text)
{
    std::string line = PrintableLines(text);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---- Composition -----------------------------------------------------------

namespace {

const char16_t kDefaultConfigurationName[] = u"Default";

void PasteTile(const cv::Mat& tile, const MonitorRect& rect, const CanvasBounds& bounds, cv::Mat& canvas)
{
    const cv::Rect place(static_cast<int>(rect.left - bounds.minLeft), static_cast<int>(rect.top - bounds.minTop),
                         tile.cols, tile.rows);
    // Clips the tile to the canvas, since a cv::Mat view reaching outside its matrix throws. The
    // same offset is then taken off the tile's own origin, so the visible part keeps its position.
    const cv::Rect inside = place & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (inside.area() > 0)
        tile(cv::Rect(inside.x - place.x, inside.y - place.y, inside.width, inside.height)).copyTo(canvas(inside));
}

} // namespace

std::string RenderTileWithEngine(const CRenderRequest& request, cv::Mat& tile, std::string* note)
{
    CGenerator generator;
    // Assigns only the request part of the generator; its remaining state stays as constructed.
    static_cast<CRenderRequest&>(generator) = request;
    const FrameResult frame = GenerateFrame(generator, tile);
    if (note)
        *note = frame.ok ? frame.note : std::string();
    return frame.ok ? std::string() : frame.failure;
}

CWallpaperComposer::CWallpaperComposer(std::mutex& compositionLock, const CImageCatalogue& catalogue,
                                       ComposerEnvironment environment)
    : lock_(compositionLock), catalogue_(catalogue), env_(std::move(environment)), usesEngine_(!env_.renderTile)
{
    // usesEngine_ has already been set from the caller's renderTile, before the default below
    // fills that member. Testing it later would always find a renderer.
    if (!env_.clock)
        env_.clock = CurrentUtcTime;
    if (!env_.monitors)
        env_.monitors = CurrentMonitors;
    if (!env_.virtualScreen)
        env_.virtualScreen = GetVirtualScreen;
    if (!env_.renderTile)
        env_.renderTile = [this](const CRenderRequest& request, cv::Mat& tile) {
            // The lambda calls Note on this object, so the composer must stay at its address for
            // as long as env_ is used.
            std::string note;
            const std::string failure = RenderTileWithEngine(request, tile, &note);
            if (!note.empty())
                Note(note + "; the wallpaper has no clouds");
            return failure;
        };
    if (!env_.fillRequest) {
        // Points at the composer's own copy of the catalogue, so the constructor's argument need
        // not outlive the call.
        const CImageCatalogue* paths = &catalogue_;
        env_.fillRequest = [paths](const CDisplayConfig& config, const std::tm& moment, CRenderRequest& request) {
            FillRequestFromConfig(request, config, *paths, moment);
            // Compressed textures are kept in the data folder, shared with
            // the screen saver: a refresh then decodes only what changed.
            request.textureCacheFolder = utf8util::Utf8FromUtf16(paths->dataFolder);
        };
    }
    if (!env_.install) {
        const CImageCatalogue* folders = &catalogue_;
        env_.install = [folders](bool persist) {
            bool shown = false;
            // The return value tells whether the placement was stored, and shown whether the
            // desktop took the picture. Only shown decides the result; a placement that was not
            // stored is merely logged.
            if (!InstallWallpaper(*folders, persist, &shown))
                WriteDebugLine("The wallpaper's placement could not be stored: the settings cannot be written");
            return shown;
        };
    }
    if (!env_.debugLine)
        env_.debugLine = WriteDebugLine;
}

std::string CWallpaperComposer::OutputPath() const
{
    try {
        return utf8util::Utf8FromUtf16(catalogue_.dataFolder) + "/current.bmp";
    } catch (const utf8util::utf8_conversion_error&) {
        return {};
    }
}

CompositionResult CWallpaperComposer::ComposeWallpaper(bool persist)
{
    std::unique_lock<std::mutex> composition(lock_);
    // Keeps the render engine (thread, context, loaded textures) alive across
    // all displays of this composition instead of starting it per display.
    std::unique_ptr<CGenerator> engineKeepAlive;
    if (usesEngine_)
        engineKeepAlive = std::make_unique<CGenerator>();
    const std::tm moment = env_.clock();
    CSettings settings;
    // Both members may still hold the previous run's outcome; they are cleared under the lock that
    // guards them.
    failure_.clear();
    notes_.clear();

    CompositionResult result;
    const bool spanned = settings.Stretched == 1;
    // Only the value 1 counts as set. Stretched alone gives one view across all displays, Multiple
    // alone a configuration per display, and neither of them the default configuration on each
    // display.
    if (!(spanned && settings.Multiple == 1)) {
        result.composed = true;
        cv::Mat canvas;
        if (spanned)
            ComposeSpanned(settings, moment, canvas);
        else
            ComposePerDisplay(settings, moment, canvas);

        if (!failure_.empty()) {
            result.failure = failure_;
        } else {
            const std::string output = OutputPath();
            bool written = false;
            if (!canvas.empty()) {
                WrapToPrimaryOrigin(canvas, CSettings().ReconfigForWindows, env_.virtualScreen());
                written = !output.empty() && WriteWallpaperBitmap(canvas, output);
            }
            // Installs whatever file is there, also after a failed write.
            const bool shown = env_.install(persist);
            // An older file may still be there and be shown after a failed write, so a picture the
            // desktop took counts as installed only if this run wrote it.
            result.installed = written && shown;
            if (canvas.empty())
                result.failure = "there is no display to compose a wallpaper for";
            else if (!written)
                result.failure = "could not write the wallpaper picture " + output;
            else if (!shown)
                result.failure = "the desktop did not take the wallpaper " + output;
        }
    } else {
        result.failure = "the settings ask for a spanned picture and one per display at once; nothing composed";
    }
    if (!result.failure.empty())
        env_.debugLine("Wallpaper left as it was: " + result.failure);
    result.notes = notes_;
    // Called with the composition lock still held: the callback must not start or wait for a
    // composition on the same lock, or it would block for good.
    if (env_.composed)
        env_.composed();
    // The lock goes before the engine's last generator, so a composition that
    // waited can take the engine over while it still runs.
    composition.unlock();
    return result;
}

void CWallpaperComposer::NoteFailure(const MonitorRect& rect, const std::string& failure)
{
    // Later displays are still rendered after a failure, but only the first reason is kept.
    if (!failure_.empty())
        return;
    char where[96];
    std::snprintf(where, sizeof where, " (display at %ld;%ld)", static_cast<long>(rect.left),
                  static_cast<long>(rect.top));
    failure_ = failure + where;
}

void CWallpaperComposer::ComposePerDisplay(CSettings& settings, const std::tm& moment, cv::Mat& canvas)
{
    const CMonitorList monitors = env_.monitors();
    CanvasBounds bounds;
    for (std::size_t i = 0; i < monitors.Count(); ++i) {
        const MonitorRect& rect = monitors.Rect(i);
        char line[128];
        std::snprintf(line, sizeof line, "#%u %ld;%ld - %ld;%ld", static_cast<unsigned>(i),
                      static_cast<long>(rect.left), static_cast<long>(rect.top), static_cast<long>(rect.right),
                      static_cast<long>(rect.bottom));
        env_.debugLine(line);
        bounds.Include(rect);
    }
    // Leaves the canvas empty, which ComposeWallpaper reports as having no display.
    if (bounds.Width() <= 0 || bounds.Height() <= 0)
        return;
    canvas = cv::Mat::zeros(bounds.Height(), bounds.Width(), CV_8UC4);

    for (std::size_t i = 0; i < monitors.Count(); ++i) {
        const MonitorRect& rect = monitors.Rect(i);
        // An unknown name gets a default configuration appended to this copy
        // of the settings only; it is never saved.
        const CDisplayConfig& config =
            *settings.ConfigForMonitor(settings.Multiple == 1 ? DisplayNameAt(monitors, i) : kDefaultConfigurationName);
        // A display without area is passed over; the others still get their tiles.
        if (rect.Width() <= 0 || rect.Height() <= 0)
            continue;
        if (config.Image != 0) {
            cv::Mat tile = cv::Mat::zeros(rect.Height(), rect.Width(), CV_8UC4);
            DrawPicture(config, tile);
            PasteTile(tile, rect, bounds, canvas);
        } else {
            RenderDisplay(config, moment, rect, bounds, false, canvas);
        }
    }
}

void CWallpaperComposer::ComposeSpanned(CSettings& settings, const std::tm& moment, cv::Mat& canvas)
{
    const CDisplayConfig& config = *settings.ConfigForMonitor(kDefaultConfigurationName);
    const CMonitorList monitors = env_.monitors();
    const CanvasBounds bounds = ComputeCanvasBounds(monitors);
    if (bounds.Width() <= 0 || bounds.Height() <= 0)
        return;
    canvas = cv::Mat::zeros(bounds.Height(), bounds.Width(), CV_8UC4);

    if (config.Image != 0) {
        // One picture is scaled to the whole canvas, so parts of it may fall into gaps that no
        // display shows.
        DrawPicture(config, canvas);
        return;
    }
    for (const MonitorRect& rect : monitors.rects) {
        if (rect.Width() > 0 && rect.Height() > 0)
            RenderDisplay(config, moment, rect, bounds, true, canvas);
    }
}

void CWallpaperComposer::Note(const std::string& note)
{
    // Several displays often report the same lack, such as missing clouds; the text is compared
    // whole, so it is kept and logged once.
    if (std::find(notes_.begin(), notes_.end(), note) != notes_.end())
        return;
    notes_.push_back(note);
    env_.debugLine("Wallpaper: " + note);
}

void CWallpaperComposer::DrawPicture(const CDisplayConfig& config, cv::Mat& target)
{
    // The Part's fallback stays: the area is black, as for a missing file.
    std::string failure;
    if (!FitPictureIntoImage(config, target, &failure) && !failure.empty())
        Note(failure + "; that part of the wallpaper is black");
}

void CWallpaperComposer::RenderDisplay(const CDisplayConfig& config, const std::tm& moment, const MonitorRect& rect,
                                       const CanvasBounds& bounds, bool spanned, cv::Mat& canvas)
{
    CRenderRequest request;
    try {
        env_.fillRequest(config, moment, request);
    } catch (const utf8util::utf8_conversion_error&) {
        return; // an image path that is not valid text: this display stays black
    }
    // Set after fillRequest, so every display shows the same moment whatever the filler put there.
    request.date = moment;
    if (spanned) {
        request.viewWidth = bounds.Width();
        request.viewHeight = bounds.Height();
        // For a canvas starting at -1920, the display at 0;0 gets tileX 1920 within the shared
        // view. A display with a view of its own carries zeros in all four fields.
        request.tileX = static_cast<int>(rect.left - bounds.minLeft);
        request.tileY = static_cast<int>(rect.top - bounds.minTop);
    } else {
        request.viewWidth = request.viewHeight = request.tileX = request.tileY = 0;
    }
    cv::Mat tile = cv::Mat::zeros(rect.Height(), rect.Width(), CV_8UC4);
    const std::string failure = env_.renderTile(request, tile);
    // A failed tile is not pasted, and the recorded failure later stops the whole canvas from
    // being written.
    if (!failure.empty())
        NoteFailure(rect, failure);
    else if (!tile.empty())
        PasteTile(tile, rect, bounds, canvas);
}

CompositionResult ComposeWallpaperNow(const CImageCatalogue& catalogue,
                                      std::function<void(const std::string&)> debugLine)
{
    std::mutex compositionLock;
    ComposerEnvironment environment;
    // The wrapper is set even when debugLine is null; an empty member would make the constructor
    // choose WriteDebugLine and print to standard error.
    environment.debugLine = [debugLine](const std::string& line) {
        if (debugLine)
            debugLine(line);
    };
    CWallpaperComposer composer(compositionLock, catalogue, std::move(environment));
    return composer.ComposeWallpaper(true);
}
