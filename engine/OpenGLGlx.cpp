/*
 * Finds a GLX frame buffer configuration, tries it out and sets up OpenGL in a child of a given X
 * window. CheckOpenGLSupport only tests whether OpenGL 2.1 can be had and shows a message if not.
 * CGlxWindowContext::Create lists the configurations, has ChooseBestPixelFormat score them, loads
 * GLEW on a hidden probe window, swaps in a multisample configuration if one fits, and then makes
 * the drawing window and its context on its own X connection. Create leaves the context released,
 * so the drawing thread calls MakeCurrent first, then SwapBuffers after drawing. Destroy undoes it
 * all.
 */
#include "engine/OpenGLGlx.h"

#include "platform/X11ErrorTrap.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

// The probe window's size, as the off-screen context's hidden window has it.
constexpr int kProbeSize = 400;
// Samples the screen saver asks for first; the only ones it tries.
constexpr int kFirstSamples = 2;

// Create's answer for each failure except a GLEW error or a version below 2.1, which have texts of
// their own.
const char* kCouldNotInitialize = "Could not initialize OpenGL!";

int ConfigValue(Display* display, GLXFBConfig config, int attribute)
{
    // The query's status is ignored; starting from 0 makes an attribute that was not written read
    // as "none".
    int value = 0;
    glXGetFBConfigAttrib(display, config, attribute, &value);
    return value;
}

// Translates GLX attributes into the fields ChooseBestPixelFormat scores. The caveat
// GLX_SLOW_CONFIG stands for software rendering, so icd and software are exact opposites here.
CPixelFormatDescription Describe(Display* display, GLXFBConfig config)
{
    CPixelFormatDescription d;
    const int renderType = ConfigValue(display, config, GLX_RENDER_TYPE);
    const int drawableType = ConfigValue(display, config, GLX_DRAWABLE_TYPE);
    const bool slow = ConfigValue(display, config, GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG;
    // For RGBA this is the sum of the red, green, blue and alpha bits: 8 + 8 + 8 + 8 gives 32, the
    // same without alpha gives 24.
    d.colourBits = ConfigValue(display, config, GLX_BUFFER_SIZE);
    d.depthBits = ConfigValue(display, config, GLX_DEPTH_SIZE);
    d.palette = (renderType & GLX_RGBA_BIT) == 0;
    d.mcd = false;
    d.icd = !slow;
    d.software = slow;
    d.openGL = true;
    // A window needs an X visual as well as the window bit.
    d.drawToWindow = (drawableType & GLX_WINDOW_BIT) && ConfigValue(display, config, GLX_X_RENDERABLE);
    d.drawToBitmap = (drawableType & GLX_PIXMAP_BIT) != 0;
    d.doubleBuffer = ConfigValue(display, config, GLX_DOUBLEBUFFER) != 0;
    return d;
}

// Appends one description per configuration, in the same order as the returned vector. The caller
// passes an empty vector, so that one index serves both. Without any configurations both stay
// empty.
std::vector<GLXFBConfig> AllConfigs(Display* display, std::vector<CPixelFormatDescription>& descriptions)
{
    int count = 0;
    GLXFBConfig* list = glXGetFBConfigs(display, DefaultScreen(display), &count);
    std::vector<GLXFBConfig> configs;
    for (int i = 0; list && i < count; ++i) {
        configs.push_back(list[i]);
        descriptions.push_back(Describe(display, list[i]));
    }
    // This frees only the array; the GLXFBConfig handles copied out of it remain usable while the
    // display is open.
    if (list)
        XFree(list);
    return configs;
}

// Matches whole words only, so an extension whose name merely begins with the word does not count.
// A null list holds nothing.
bool HasWord(const char* list, const char* word)
{
    const std::size_t length = std::strlen(word);
    for (const char* p = list; p && (p = std::strstr(p, word)) != nullptr; p += length) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

// Debian's GLEW is built for GLX, so on a GLX context it answers 0; 4 ("no
// GLX display") still means every entry point was loaded.
bool GlewLoaded(GLenum result) { return result == GLEW_OK || result == 4; }

// Needs a current context, since glGetString answers null without one.
void LogVersions(LogFunction log)
{
    log("Using GLEW %s\n", reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
    log("OpenGL renderer string: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    log("OpenGL version: %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

// An unmapped window of the configuration's visual on the root window, with
// the colormap it needs; the caller frees both.
Window CreateWindowFor(Display* display, Window parent, XVisualInfo* visual, int width, int height, Colormap& colormap,
                       bool mapped, long eventMask = 0)
{
    // A window whose visual differs from its parent's cannot inherit the parent's colormap; the
    // server would refuse it with BadMatch.
    colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.background_pixel = BlackPixel(display, visual->screen);
    // Set explicitly for the same reason: the default copies the parent's border pixmap, which
    // fails when the depths differ.
    attributes.border_pixel = 0;
    // No input events: they fall through to the parent.
    attributes.event_mask = eventMask;
    Window window = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                  visual->depth, InputOutput, visual->visual,
                                  CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (mapped)
        XMapWindow(display, window);
    return window;
}

// A probe: hidden window plus context of `config`, current on this thread.
struct Probe {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;

    // Undoes whatever OpenProbe got done, so each of its early returns may leave a half-built
    // probe. The context is released before it is destroyed, and the window goes before its
    // colormap. A probe that was never opened has no display and is left alone.
    ~Probe()
    {
        if (!display)
            return;
        glXMakeCurrent(display, None, nullptr);
        if (context)
            glXDestroyContext(display, context);
        if (window)
            XDestroyWindow(display, window);
        if (colormap)
            XFreeColormap(display, colormap);
        // Waits for the server to handle these requests, so that errors they cause arrive now,
        // while the caller's error trap is still in scope.
        XSync(display, False);
    }
};

// Creates the probe; returns the name of the call that failed, or null.
const char* OpenProbe(Display* display, GLXFBConfig config, Probe& probe)
{
    // Stored first, because the destructor frees nothing without it.
    probe.display = display;
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual)
        return "glXGetVisualFromFBConfig";
    probe.window = CreateWindowFor(display, RootWindow(display, visual->screen), visual, kProbeSize, kProbeSize,
                                   probe.colormap, false);
    XFree(visual);
    probe.context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!probe.context)
        return "glXCreateNewContext";
    if (!glXMakeCurrent(display, probe.window, probe.context))
        return "glXMakeCurrent";
    return nullptr;
}

} // namespace

// Returns the 1-based number of the format with the highest score, or 0 if none scores. The
// pointers carry requests in and the chosen format's values out. The criteria are weighed, not
// required, so callers must look at what comes back.
int ChooseBestPixelFormat(const std::vector<CPixelFormatDescription>& formats, LogFunction log, int* depthBits,
                          int* doubleBuffer, int* colourBits, int* acceleration)
{
    if (!log)
        log = CurrentLogFunction();
    // A null pointer stands for the default: 16 depth bits, either kind of buffering, any colour
    // depth, accelerated. A request of -1 means "don't care" and earns the points with every
    // format.
    const int wantDepth = depthBits ? *depthBits : 16;
    const int wantDouble = doubleBuffer ? *doubleBuffer : -1;
    const int wantColour = colourBits ? *colourBits : -1;
    const int wantAcceleration = acceleration ? *acceleration : 1;

    int best = 0;
    int bestScore = 0;
    CPixelFormatDescription chosen;
    for (std::size_t n = 0; n < formats.size(); ++n) {
        const int i = static_cast<int>(n) + 1;
        const CPixelFormatDescription& f = formats[n];
        log("%d. bpp: %d depth: %d pal: %d mcd: %d icd: %d soft: %d opengl: %d window: %d bitmap: %d dbuff: %d\n", i,
            f.colourBits, f.depthBits, f.palette, f.mcd, f.icd, f.software, f.openGL, f.drawToWindow, f.drawToBitmap,
            f.doubleBuffer);

        // From 32768 down to 1024 each weight exceeds all the lesser ones together, so a lower
        // criterion only breaks ties in the higher. With Create's request (depth 24, double,
        // colour 32, accelerated), an accelerated 32-bit window and pixmap format of depth 24
        // scores 64755; the same with depth 16 scores 63735.
        int score = 0;
        if (f.openGL && f.drawToWindow)
            score += 32768;
        if (wantDepth == -1 || (wantDepth > 0 && f.depthBits > 0))
            score += 16384;
        if (wantDouble == -1 || (wantDouble == 0 && !f.doubleBuffer) || (wantDouble == 1 && f.doubleBuffer))
            score += 8192;
        const bool accelerated = f.mcd || f.icd;
        // At most 66, for an ICD, which is too little to outweigh a match in colour or depth.
        const int driverBonus = accelerated ? 64 + (f.icd ? 2 : 0) : 0;
        // With a request of 1 an ICD format gains 4096 + 66 = 4162 and a software format nothing.
        // With 0 the software format gains the 4096 instead.
        switch (wantAcceleration) {
        case -1: score += 4096 + driverBonus; break;
        case 0: score += (f.software ? 4096 : 0) + driverBonus; break;
        case 1: score += accelerated ? 4096 + driverBonus : 0; break;
        default: score += driverBonus; break;
        }
        if (wantColour == -1 || wantColour == f.colourBits)
            score += 2048;
        // A small extra for 16 bits or more, greatest at exactly 16: 40 points against 32 for a
        // 32-bit format. Depth below works alike, with 20 against 16.
        if (f.colourBits >= 16)
            score += 32 + (f.colourBits == 16 ? 8 : 0);
        if (wantDepth == -1 || wantDepth == f.depthBits)
            score += 1024;
        if (f.depthBits >= 16)
            score += 16 + (f.depthBits == 16 ? 4 : 0);
        if (!f.palette)
            score += 128;
        if (f.drawToBitmap)
            score += 1;

        // Strictly greater, so among equal scores the first in the list wins.
        if (score > bestScore) {
            log("best choice: %d\n", i);
            bestScore = score;
            best = i;
            chosen = f;
        }
    }
    // The caller's requests are left as they were when nothing was chosen.
    if (best == 0)
        return 0;
    if (colourBits)
        *colourBits = chosen.colourBits;
    if (depthBits)
        *depthBits = chosen.depthBits;
    if (doubleBuffer)
        *doubleBuffer = chosen.doubleBuffer ? 1 : 0;
    if (acceleration)
        *acceleration = chosen.software ? 0 : 1;
    return best;
}

// The version may be null, as glGetString can return that, and a null pointer must not be appended
// to a std::string.
std::string OpenGLTooOldMessage(const char* version)
{
    return std::string("Sorry, your video card's driver supports only OpenGL ") + (version ? version : "")
           + " but at least 2.1 is required.\n\nPlease check the home page of your video card's manufacturer "
             "for a newer driver.";
}

// Shows at most one message, and none when OpenGL 2.1 is there. Everything it opens is closed
// again before it returns.
bool CheckOpenGLSupport(const std::function<void(const std::string& message)>& showMessage, LogFunction log)
{
    if (!log)
        log = CurrentLogFunction();
    // Always returns false so that a caller can report and return in one statement. A line over
    // 511 characters is cut off.
    auto failure = [&](const char* call, int code, const char* text) {
        char line[512];
        std::snprintf(line, sizeof line, "%s failed with error %d: %s", call, code, text);
        showMessage(line);
        return false;
    };

    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return failure("XOpenDisplay", 0, "cannot open the X display");

    bool supported = false;
    {
        // Declared before the probe and so destroyed after it, which keeps the trap in place while
        // the probe is taken down. The block ends both before XCloseDisplay, as both use the
        // display.
        CX11ErrorTrap trap(display);
        // The off-screen context's format: 32 colour, 16 depth and 8 stencil
        // bits, double buffered.
        const int attributes[] = {GLX_X_RENDERABLE,
                                  True,
                                  GLX_DRAWABLE_TYPE,
                                  GLX_WINDOW_BIT,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_DOUBLEBUFFER,
                                  True,
                                  GLX_BUFFER_SIZE,
                                  32,
                                  GLX_DEPTH_SIZE,
                                  16,
                                  GLX_STENCIL_SIZE,
                                  8,
                                  None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        Probe probe;
        const char* failedCall = configs && count > 0 ? OpenProbe(display, configs[0], probe) : "glXChooseFBConfig";
        if (configs)
            XFree(configs);
        if (failedCall) {
            failure(failedCall, 0, "the X server offers no suitable OpenGL context (GLX)");
        } else {
            // Needs the context OpenProbe left current; the GLEW_VERSION_2_1 flag below means
            // nothing until this has run.
            const GLenum result = glewInit();
            if (!GlewLoaded(result)) {
                showMessage(reinterpret_cast<const char*>(glewGetErrorString(result)));
            } else {
                LogVersions(log);
                supported = GLEW_VERSION_2_1;
                if (!supported)
                    showMessage(OpenGLTooOldMessage(reinterpret_cast<const char*>(glGetString(GL_VERSION))));
            }
        }
    }
    XCloseDisplay(display);
    return supported;
}

CGlxWindowContext::CGlxWindowContext(LogFunction log) : m_log(log ? log : CurrentLogFunction()) {}

CGlxWindowContext::~CGlxWindowContext() { Destroy(); }

// Always returns false, for use in a return statement. A preview fails without setting
// errorMessage. What Create had made by then stays in the members until Destroy, which the next
// Create and the destructor call.
bool CGlxWindowContext::Fail(bool preview, const std::string& message)
{
    if (!preview)
        errorMessage = message;
    return false;
}

// The new window becomes a child of `window`. On success the context exists but is current on no
// thread.
bool CGlxWindowContext::Create(unsigned long window, int width, int height, bool preview)
{
    // Makes a repeated call start afresh instead of leaking the earlier connection, window and
    // context.
    Destroy();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return Fail(preview, kCouldNotInitialize);
    // Stored at once, so that Destroy can close the connection even if a later step fails.
    m_display = display;
    CX11ErrorTrap trap(display);

    std::vector<CPixelFormatDescription> descriptions;
    const std::vector<GLXFBConfig> configs = AllConfigs(display, descriptions);
    int depth = 24;
    int doubleBuffer = 1;
    int colour = 32;
    int accelerated = 1;
    const int index = ChooseBestPixelFormat(descriptions, m_log, &depth, &doubleBuffer, &colour, &accelerated);
    if (index == 0)
        return Fail(preview, kCouldNotInitialize);
    // The index counts from 1, so format 1 is configs[0].
    GLXFBConfig chosen = configs[static_cast<std::size_t>(index) - 1];

    {
        // GLEW needs a current context to load entry points, and the drawing window is not made
        // until the configuration is final. The probe therefore runs on the first choice and is
        // gone at the end of this block.
        Probe probe;
        if (OpenProbe(display, chosen, probe))
            return Fail(preview, kCouldNotInitialize);
        const GLenum result = glewInit();
        if (!GlewLoaded(result)) {
            const char* text = reinterpret_cast<const char*>(glewGetErrorString(result));
            m_log("Error: %s\n", text);
            return Fail(preview, text);
        }
        LogVersions(m_log);
        if (!GLEW_VERSION_2_1)
            return Fail(preview, OpenGLTooOldMessage(reinterpret_cast<const char*>(glGetString(GL_VERSION))));

        // Anti-aliasing comes from a multisample configuration. GLX treats
        // the sample count as a minimum; only exactly the count tried is
        // taken, so a driver offering 4 samples alone does not quadruple the
        // work of every frame.
        const bool multisampleQuery =
            HasWord(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_ARB_multisample");
        GLXFBConfig multisample = nullptr;
        int samples = kFirstSamples;
        // Halves the count after each miss and stops at 1. Starting from 2 that is a single try;
        // starting from 8 it would be 8, 4 and 2. After a miss the configuration scored best stays
        // in use and m_samples is 1.
        for (;;) {
            m_log("Trying %dxMSAA\n", samples);
            if (multisampleQuery) {
                const int attributes[] = {GLX_X_RENDERABLE,
                                          True,
                                          GLX_DRAWABLE_TYPE,
                                          GLX_WINDOW_BIT,
                                          GLX_DOUBLEBUFFER,
                                          True,
                                          GLX_RENDER_TYPE,
                                          GLX_RGBA_BIT,
                                          GLX_BUFFER_SIZE,
                                          32,
                                          GLX_DEPTH_SIZE,
                                          24,
                                          GLX_CONFIG_CAVEAT,
                                          GLX_NONE,
                                          GLX_SAMPLE_BUFFERS,
                                          1,
                                          GLX_SAMPLES,
                                          samples,
                                          None};
                int count = 0;
                GLXFBConfig* found = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
                for (int i = 0; found && i < count && !multisample; ++i) {
                    if (ConfigValue(display, found[i], GLX_SAMPLES) == samples)
                        multisample = found[i];
                }
                if (found)
                    XFree(found);
            }
            if (multisample || samples == 0)
                break;
            samples /= 2;
            if (samples <= 1)
                break;
        }
        m_log("Using %dxMSAA\n", samples);
        m_samples = multisample ? samples : 1;
        if (multisample)
            chosen = multisample;
    }

    XVisualInfo* visual = glXGetVisualFromFBConfig(display, chosen);
    if (!visual)
        return Fail(preview, kCouldNotInitialize);
    Colormap colormap = 0;
    // StructureNotifyMask brings the DestroyNotify that DrawingWindowGone looks for when the
    // parent window is destroyed along with its children.
    m_drawingWindow = CreateWindowFor(display, window, visual, width, height, colormap, true, StructureNotifyMask);
    m_drawingWindowGone = false;
    m_colormap = colormap;
    XFree(visual);
    // XCreateWindow returns an id without waiting for the server, so an invalid parent shows up
    // only as an X error.
    if (trap.Failed())
        return Fail(preview, kCouldNotInitialize);
    m_log(ConfigValue(display, chosen, GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG ? "Software rendering only\n"
                                                                             : "ICD acceleration\n");

    GLXContext context = glXCreateNewContext(display, chosen, GLX_RGBA_TYPE, nullptr, True);
    if (!context)
        return Fail(preview, kCouldNotInitialize);
    m_context = context;
    if (!glXMakeCurrent(display, m_drawingWindow, context) || trap.Failed())
        return Fail(preview, kCouldNotInitialize);
    // This is state of the context, so setting it once here holds for every later frame.
    glEnable(GL_MULTISAMPLE);
    // A context can be current on only one thread at a time; releasing it lets another thread draw
    // with it.
    glXMakeCurrent(display, None, nullptr);
    return true;
}

bool CGlxWindowContext::MakeCurrent()
{
    if (!m_context)
        return false;
    return glXMakeCurrent(static_cast<Display*>(m_display), m_drawingWindow, static_cast<GLXContext>(m_context));
}

void CGlxWindowContext::ReleaseCurrent()
{
    if (m_display)
        glXMakeCurrent(static_cast<Display*>(m_display), None, nullptr);
}

void CGlxWindowContext::SwapBuffers()
{
    if (m_context)
        glXSwapBuffers(static_cast<Display*>(m_display), m_drawingWindow);
}

// Sizes of zero or less are ignored: X has no empty windows, and a negative size would turn into a
// huge unsigned one.
void CGlxWindowContext::Resize(int width, int height)
{
    Display* display = static_cast<Display*>(m_display);
    if (!display || !m_drawingWindow || width <= 0 || height <= 0 || DrawingWindowGone())
        return;
    CX11ErrorTrap trap(display);
    XResizeWindow(display, m_drawingWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The window may vanish between the check above and the request. Waiting here brings the error
    // in while the trap still stands; a failed resize is then silently dropped.
    XSync(display, False);
    trap.Failed();
}

// Takes DestroyNotify events for the drawing window off the queue without blocking. Once seen, the
// answer stays true until Destroy or the next Create, since the event will not come again.
bool CGlxWindowContext::DrawingWindowGone()
{
    if (!m_drawingWindowGone && m_display) {
        XEvent event;
        while (XCheckTypedWindowEvent(static_cast<Display*>(m_display), m_drawingWindow, DestroyNotify, &event))
            m_drawingWindowGone = true;
    }
    return m_drawingWindowGone;
}

// Does nothing without a display, so it may be called repeatedly and after a Create that failed
// halfway.
void CGlxWindowContext::Destroy()
{
    Display* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    {
        // The drawing window is gone already when its parent was destroyed.
        CX11ErrorTrap trap(display);
        // A context that is still current would not be destroyed until it is released, so release
        // it first.
        glXMakeCurrent(display, None, nullptr);
        if (m_context)
            glXDestroyContext(display, static_cast<GLXContext>(m_context));
        // The id of a window the server has already destroyed is invalid, and destroying it again
        // would raise BadWindow.
        if (m_drawingWindow && !DrawingWindowGone())
            XDestroyWindow(display, m_drawingWindow);
        // The colormap is a resource of its own and does not go with the window.
        if (m_colormap)
            XFreeColormap(display, m_colormap);
        trap.Failed();
    }
    // Comes after the block, so that the trap is gone before the display it was given.
    XCloseDisplay(display);
    m_display = nullptr;
    m_context = nullptr;
    m_drawingWindow = 0;
    m_colormap = 0;
    m_samples = 1;
    m_drawingWindowGone = false;
}
