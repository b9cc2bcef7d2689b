#pragma once

// The desktop picture for the whole virtual screen: one rendering (or fixed
// picture) per display, pasted into one canvas, shifted for the desktop's
// tiling, written as "current.bmp" in the data folder and installed.
//
// A composition always runs off the user interface thread; compositions are
// serialised by the composition lock, which belongs to the application object
// and is handed to the composer.

#include "displays/MonitorList.h"
#include "engine/RenderRequest.h"
#include "desktop/Desktop.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <string>
#include <vector>

// The canvas's extent in virtual-screen pixels: the union of all display
// rectangles and the point (0,0). Canvas pixel (0,0) is the virtual point
// (minLeft, minTop).
struct CanvasBounds {
    long minLeft = 0;
    long minTop = 0;
    long maxRight = 0;
    long maxBottom = 0;

    void Include(const MonitorRect& rect);
    int Width() const { return static_cast<int>(maxRight - minLeft); }
    int Height() const { return static_cast<int>(maxBottom - minTop); }
};
CanvasBounds ComputeCanvasBounds(const CMonitorList& monitors);

// Draws the "Image" picture of `config` into `target` (8-bit BGRA): scaled to
// cover the target ("ImageCrop" 1) or to fit inside it (0), centred. A picture
// that cannot be read or decoded, or is too large to decode safely (a JPEG
// beyond the decode limit is read at a fraction of its size), leaves the
// target as it was and gives false; `failure` (optional) then says why in one
// line naming the file (left empty when "Image" is 0 or no file is named).
bool FitPictureIntoImage(const CDisplayConfig& config, cv::Mat& target, std::string* failure = nullptr);

// Rotates the canvas so that the primary display's top-left corner (virtual
// point (0,0)) lands on bitmap pixel (0,0) when the virtual screen starts left
// of or above it. Nothing happens when `reconfigForWindows` is 0, the origin
// is (0,0) or the canvas is not exactly the virtual screen's size.
void WrapToPrimaryOrigin(cv::Mat& canvas, int reconfigForWindows, const VirtualScreen& screen);

// Writes the canvas as an uncompressed 32-bit BMP, replacing `path` in one
// step (a temporary file renamed over it) so a desktop never reads half a
// picture. The alpha bytes are written as 255: some Linux image loaders honour
// a 32-bit BMP's fourth byte, and black areas must stay black, not become holes.
bool WriteWallpaperBitmap(const cv::Mat& canvas, const std::string& path);

// Default debug writer: the text without trailing white space and with its
// control characters escaped (PrintableLines), one line on standard error.
void WriteDebugLine(const std::string& text);

// What a composition needs from the outside world. Every member has a
// working default; tests replace the ones they must control.
struct ComposerEnvironment {
    // The current moment as UTC calendar time; read once per composition.
    std::function<std::tm()> clock;
    // A snapshot of the displays; default: CMonitorList::Enumerate().
    std::function<CMonitorList()> monitors;
    // The virtual screen's origin and size; default: GetVirtualScreen().
    std::function<VirtualScreen()> virtualScreen;
    // Renders one request into a tile of the display's size (8-bit BGRA).
    // Returns empty text for a good tile, otherwise why it failed in one line.
    // Default: RenderTileWithEngine.
    std::function<std::string(const CRenderRequest& request, cv::Mat& tile)> renderTile;
    // Fills a request from a display configuration and the moment. Default:
    // the engine's rule with the catalogue's image paths.
    std::function<void(const CDisplayConfig& config, const std::tm& moment, CRenderRequest& request)> fillRequest;
    // Installs the written file (persist flag); true when the desktop took
    // it. Default: InstallWallpaper.
    std::function<bool(bool persist)> install;
    // One debug line; default: WriteDebugLine.
    std::function<void(const std::string& line)> debugLine;
    // Told after every composition, also when nothing was composed (the
    // options dialog uses it to learn that a new wallpaper is in place).
    std::function<void()> composed;
};

// One tile from the process's render engine, with the shared fallbacks of
// GenerateFrame (no anti-aliasing when a doubled frame cannot be drawn). A
// frame from a latched scene counts as failed. `note` (optional) receives
// what a good tile lacks (FrameNote: a cloud image that could not be read).
std::string RenderTileWithEngine(const CRenderRequest& request, cv::Mat& tile, std::string* note = nullptr);

// What one composition did, for a person or a program to act on.
struct CompositionResult {
    bool composed = false;  // false: Stretched and Multiple are both set, nothing to do
    bool installed = false; // the picture was written and the desktop took it
    std::string failure;    // one line when not installed
    // What the picture lacks, one line each, each once: no clouds (why), a
    // display's picture that could not be drawn (why; that area is black).
    std::vector<std::string> notes;
};

class CWallpaperComposer {
public:
    // `compositionLock` is owned by the caller and outlives the composer.
    // `catalogue` gives the data folder ("current.bmp") and the image paths.
    CWallpaperComposer(std::mutex& compositionLock, const CImageCatalogue& catalogue,
                       ComposerEnvironment environment = {});

    // Runs one whole composition (see the file comment). `persist` is true when
    // a reconfiguration asked for it: the installed wallpaper is then stored
    // in the user's desktop settings.
    //
    // A display whose rendering fails (no frame, or a frame of a scene that
    // has latched: an image that cannot be loaded, a shader that does not
    // build) fails the whole composition: nothing is written or installed, so
    // the previous wallpaper stays instead of a black one, and the result says
    // why. A picture file that cannot be read only leaves its area black.
    CompositionResult ComposeWallpaper(bool persist);

    // The output file of every composition.
    std::string OutputPath() const;

private:
    void ComposePerDisplay(CSettings& settings, const std::tm& moment, cv::Mat& canvas);
    void ComposeSpanned(CSettings& settings, const std::tm& moment, cv::Mat& canvas);
    // Renders one display's tile and pastes it at its place in the canvas;
    // with `spanned` the display shows its part of one view over the canvas.
    void RenderDisplay(const CDisplayConfig& config, const std::tm& moment, const MonitorRect& rect,
                       const CanvasBounds& bounds, bool spanned, cv::Mat& canvas);
    // The first display failure of the running composition, with its display.
    void NoteFailure(const MonitorRect& rect, const std::string& failure);
    // Keeps `note` once for the result and writes it as a debug line.
    void Note(const std::string& note);
    // FitPictureIntoImage, with a note when the picture cannot be drawn.
    void DrawPicture(const CDisplayConfig& config, cv::Mat& target);

    std::mutex& lock_;
    CImageCatalogue catalogue_;
    ComposerEnvironment env_;
    bool usesEngine_;                // no tile renderer was given: tiles come from the render engine
    std::string failure_;            // of the running composition; guarded by the composition lock
    std::vector<std::string> notes_; // of the running composition, each once; the same lock
};

// One composition on the running desktop, persisted, as `lumora --once` and a
// refresh the user asks for want it: the composer with its defaults, its own
// composition lock, and the engine kept alive across all displays. Debug
// lines go to `debugLine` (null: nowhere).
CompositionResult ComposeWallpaperNow(const CImageCatalogue& catalogue,
                                      std::function<void(const std::string&)> debugLine = nullptr);
