// lumora-bench-saver-tearing: are the screen saver's frames ever shown half
// drawn? Opens a full-screen window on $DISPLAY with the screen saver's own
// window context (same frame-buffer configuration, multisampling and swap),
// draws frames of alternating uniform colours as fast as it can and checks
// two read-backs of the window as the X server shows it (what a user sees)
// for pixels of two frames at once:
//  - right after each swap, whether the new frame is shown whole;
//  - meanwhile, from another thread and X connection, its middle column and
//    row grabbed continuously while frames are being swapped.
// (The GL front buffer is no witness: Mesa's software GLX reads it back
// black, as the frame lives in the window, not in a front buffer.)
// Prints one summary line per read-back and exits 1 when any read mixed
// two frames.
//
//   lumora-bench-saver-tearing [--seconds N] [--simulate-tearing]
//
// --simulate-tearing draws every frame's lower half in the other colour, a
// made-up torn frame, to show that the check sees one.

#include "engine/OpenGLGlx.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The two frame colours, 0xRRGGBB; far apart in every channel so a blend or
// a dithered edge cannot pass for either.
constexpr unsigned kColours[2] = {0xE01020, 0x10E0D0};

// What one read-back saw: pixels of either frame, or of neither (garbage,
// or no frame shown yet).
struct Read {
    bool seen[2] = {false, false};
    bool other = false;
    // The frame shown whole, -1 when none is.
    int Whole() const { return !other && seen[0] != seen[1] ? (seen[0] ? 0 : 1) : -1; }
};

struct Tally {
    long reads = 0;
    long mixed = 0;   // reads with pixels of both frames
    long foreign = 0; // reads with pixels of neither
    void Add(const Read& read)
    {
        ++reads;
        mixed += read.seen[0] && read.seen[1] ? 1 : 0;
        foreign += read.other ? 1 : 0;
    }
};

// Which colour a pixel is: 0 or 1, or -1 for neither (a tolerance of 8 per
// channel covers dithering of a 16-bit visual).
int Classify(unsigned r, unsigned g, unsigned b)
{
    for (int i = 0; i < 2; ++i) {
        const unsigned c = kColours[i];
        if (std::abs(static_cast<int>(r) - static_cast<int>((c >> 16) & 0xFF)) <= 8
            && std::abs(static_cast<int>(g) - static_cast<int>((c >> 8) & 0xFF)) <= 8
            && std::abs(static_cast<int>(b) - static_cast<int>(c & 0xFF)) <= 8)
            return i;
    }
    return -1;
}

// Grabs a width x height rectangle at (x0, y0) of the window as the server
// shows it (one request: the server answers it between two others) and adds
// what it shows to `read`.
void Grab(Display* display, Window window, int x0, int y0, int width, int height, Read& read)
{
    XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return;
    // Each channel's shift and width in the visual's pixel layout.
    struct Channel {
        int shift = 0;
        unsigned long mask = 0;
        unsigned Value(unsigned long p) const
        {
            return static_cast<unsigned>(mask ? ((p >> shift) & mask) * 255 / mask : 0);
        }
    };
    auto channelOf = [](unsigned long mask) {
        Channel c;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++c.shift;
        }
        c.mask = mask;
        return c;
    };
    const Channel r = channelOf(image->red_mask), g = channelOf(image->green_mask), b = channelOf(image->blue_mask);
    // 32-bit pixels in this machine's byte order are read directly (XGetPixel
    // costs a call per pixel); any other layout goes through Xlib.
    const std::uint16_t probe = 1;
    const bool hostLsbFirst = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == (hostLsbFirst ? LSBFirst : MSBFirst);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long p = 0;
            if (direct) {
                std::uint32_t word;
                std::memcpy(&word, image->data + static_cast<std::size_t>(y) * image->bytes_per_line + x * 4, 4);
                p = word;
            } else {
                p = XGetPixel(image, x, y);
            }
            const int c = Classify(r.Value(p), g.Value(p), b.Value(p));
            if (c < 0)
                read.other = true;
            else
                read.seen[c] = true;
        }
    }
    XDestroyImage(image);
}

void Quiet(const char*, ...) {}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3.0;
    bool simulateTearing = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--simulate-tearing")) {
            simulateTearing = true;
        } else {
            std::fprintf(stderr, "usage: lumora-bench-saver-tearing [--seconds N] [--simulate-tearing]\n");
            return 2;
        }
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "lumora-bench-saver-tearing: no X display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);

    CGlxWindowContext context(Quiet);
    if (!context.Create(window, width, height, false)) {
        std::fprintf(stderr, "lumora-bench-saver-tearing: %s\n", context.errorMessage.c_str());
        return 2;
    }

    // The server's view, grabbed while frames are swapped.
    std::atomic<bool> drawing{true};
    Tally screenTally;
    std::thread grabber([&] {
        Display* own = XOpenDisplay(nullptr);
        if (!own)
            return;
        // The middle column and the middle row, in turn: a frame shown in
        // part splits one of them, and they are quick enough to catch
        // thousands of moments between and during swaps.
        // Reads count from the first one that shows a frame: before it the
        // window is black.
        bool shown = false;
        for (long i = 0; drawing; ++i) {
            Read read;
            if (i % 2 == 0)
                Grab(own, context.DrawingWindow(), width / 2, 0, 1, height, read);
            else
                Grab(own, context.DrawingWindow(), 0, height / 2, width, 1, read);
            shown = shown || read.seen[0] || read.seen[1];
            if (shown)
                screenTally.Add(read);
        }
        XCloseDisplay(own);
    });

    Tally afterSwap;
    long stale = 0; // whole reads right after a swap that still showed the frame before
    long frames = 0;
    Display* reader = XOpenDisplay(nullptr);
    if (reader && context.MakeCurrent()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const int colour = static_cast<int>(frames % 2);
            const unsigned c = kColours[colour];
            glClearColor(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (simulateTearing) {
                const unsigned o = kColours[1 - colour];
                glEnable(GL_SCISSOR_TEST);
                glScissor(0, 0, width, height / 2);
                glClearColor(((o >> 16) & 0xFF) / 255.0f, ((o >> 8) & 0xFF) / 255.0f, (o & 0xFF) / 255.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glDisable(GL_SCISSOR_TEST);
            }
            glFlush();
            context.SwapBuffers();
            glFinish();
            ++frames;
            // The whole window every tenth frame, else the middle column and
            // row (a whole read costs more than a frame). No swap comes
            // between the two: this thread makes them.
            Read read;
            if (frames % 10 == 1) {
                Grab(reader, context.DrawingWindow(), 0, 0, width, height, read);
            } else {
                Grab(reader, context.DrawingWindow(), width / 2, 0, 1, height, read);
                Grab(reader, context.DrawingWindow(), 0, height / 2, width, 1, read);
            }
            afterSwap.Add(read);
            if (read.Whole() >= 0 && read.Whole() != colour)
                ++stale;
        }
        context.ReleaseCurrent();
    }
    if (reader)
        XCloseDisplay(reader);
    drawing = false;
    grabber.join();
    const int samples = context.Samples();
    context.Destroy();
    XDestroyWindow(display, window);
    XCloseDisplay(display);

    std::printf("Torn frames at %dx%d, %ld frames of alternating colours in %.0f s (%d samples):\n", width, height,
                frames, seconds, samples);
    std::printf("  screen right after each swap: %ld reads, %ld mixing two frames, %ld with other pixels, "
                "%ld still the frame before\n",
                afterSwap.reads, afterSwap.mixed, afterSwap.foreign, stale);
    std::printf("  middle column / row grabbed during swaps: %ld reads, %ld mixing two frames, %ld with other pixels\n",
                screenTally.reads, screenTally.mixed, screenTally.foreign);
    return afterSwap.mixed + screenTally.mixed == 0 && frames > 0 ? 0 : 1;
}
