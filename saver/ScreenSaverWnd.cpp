#include "saver/ScreenSaverWnd.h"

#include "displays/MonitorList.h"
#include "engine/OpenGLGlx.h"
#include "engine/Scene.h"
#include "text/Printable.h"
#include "platform/X11ErrorTrap.h"
#include "saver/ImagesPresent.h"
#include "saver/ScreenSaverEngine.h"
#include "settings/ImageCatalogue.h"
#include "settings/SaverSettings.h"
#include "text/Utf8Util.h"

#include <GL/glew.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// A mouse move ends the run mode only when it is larger than this, in
// pixels (|dx| + |dy|): a shaking desk must not end the screen saver.
constexpr int kMouseThreshold = 3;
// How long the close sequence waits for the drawing thread, ms.
constexpr int kStopWaitMs = 100;
// The preview draws at most one frame per this many ms.
constexpr std::uint32_t kPreviewFrameMs = 16;

const char* kImagesMissing = "Please run the Lumora application first!";

std::uint32_t MonotonicMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Milliseconds since 1970 (UTC).
std::uint64_t WallClockMs()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

// ---- CScreenSaverWnd ---------------------------------------------------------

CScreenSaverWnd::CScreenSaverWnd() = default;

CScreenSaverWnd::~CScreenSaverWnd()
{
    DestroySaverWindow();
    if (m_display)
        XCloseDisplay(m_display);
}

bool CScreenSaverWnd::CreateSaverWindow(bool previewMode, unsigned long parent)
{
    preview = previewMode;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        m_createError = "cannot connect to the X display";
        return false;
    }
    const Window root = DefaultRootWindow(m_display);
    CX11ErrorTrap trap(m_display);
    if (parent == kRootWindowOfDisplay)
        parent = root;

    if (preview) {
        XWindowAttributes attributes{};
        if (!parent || !XGetWindowAttributes(m_display, parent, &attributes) || trap.Failed()) {
            char text[96];
            std::snprintf(text, sizeof text, "there is no window 0x%lx (%lu) to draw in", parent, parent);
            m_createError = text;
            return false;
        }
        m_parent = parent;
        m_width = attributes.width;
        m_height = attributes.height;
        m_spansDesktop = parent == root;
        Window child = 0;
        XTranslateCoordinates(m_display, parent, root, 0, 0, &m_rootX, &m_rootY, &child);
        // The host may resize its preview area; the window keeps covering
        // it. Other clients' selections on that window are not affected.
        XSelectInput(m_display, parent, attributes.your_event_mask | StructureNotifyMask);
    } else {
        // The root window covers the whole virtual desktop; on X11 its origin
        // is always (0, 0).
        m_parent = root;
        m_width = DisplayWidth(m_display, DefaultScreen(m_display));
        m_height = DisplayHeight(m_display, DefaultScreen(m_display));
        m_spansDesktop = true;
    }

    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
    attributes.override_redirect = preview ? False : True;
    attributes.event_mask =
        preview ? StructureNotifyMask
                : (StructureNotifyMask | KeyPressMask | ButtonPressMask | PointerMotionMask | FocusChangeMask);
    m_window = XCreateWindow(m_display, m_parent, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height),
                             0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XStoreName(m_display, m_window, "Lumora");
    if (!preview) {
        // An empty cursor: the screen saver shows no pointer.
        char empty = 0;
        Pixmap bitmap = XCreateBitmapFromData(m_display, m_window, &empty, 1, 1);
        XColor black{};
        m_blankCursor = XCreatePixmapCursor(m_display, bitmap, bitmap, &black, &black, 0, 0);
        XFreePixmap(m_display, bitmap);
        XDefineCursor(m_display, m_window, m_blankCursor);
    }
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
    if (trap.Failed()) {
        m_window = 0;
        m_createError = "the screen saver's window could not be created";
        return false;
    }

    if (!preview) {
        // Keys and the pointer belong to the screen saver while it runs,
        // whichever window had them before. A grab fails until the window is
        // viewable, so try for a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int keyboard = XGrabKeyboard(m_display, m_window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (keyboard == GrabSuccess)
                break;
            usleep(10000);
        }
        XGrabPointer(m_display, m_window, True, ButtonPressMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
                     m_blankCursor, CurrentTime);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        trap.Failed();
    }

    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
    // Events read while creating the window wait in Xlib's queue, where the
    // notifier cannot see them.
    QTimer::singleShot(0, this, [this] { ReadEvents(); });
    return true;
}

MonitorRect CScreenSaverWnd::RootRect() const
{
    MonitorRect rect;
    rect.left = m_rootX;
    rect.top = m_rootY;
    rect.right = m_rootX + m_width;
    rect.bottom = m_rootY + m_height;
    return rect;
}

void CScreenSaverWnd::ReadEvents()
{
    if (!m_display)
        return;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == m_window) {
            // The parent (a preview host) went away and took the window
            // with it.
            m_windowGone = true;
            PostClose();
            continue;
        }
        if (event.type == ConfigureNotify && preview && event.xconfigure.window == m_parent) {
            const int width = event.xconfigure.width;
            const int height = event.xconfigure.height;
            if (width != m_width || height != m_height)
                OnParentResized(width, height);
            continue;
        }
        HandleEvent(event);
    }
}

bool CScreenSaverWnd::HandleEvent(const XEvent& event)
{
    if (preview || verifyingPassword)
        return false;
    bool ends = false;
    switch (event.type) {
    case KeyPress:
    case ButtonPress: ends = true; break;
    case MotionNotify: {
        const int x = event.xmotion.x_root;
        const int y = event.xmotion.y_root;
        if (!mouseSeen) {
            mouseSeen = true;
        } else {
            ends = std::abs(x - lastMouseX) + std::abs(y - lastMouseY) > kMouseThreshold;
        }
        lastMouseX = x;
        lastMouseY = y;
        break;
    }
    case FocusOut:
        // Focus moving inside the window, or the bookkeeping of our own
        // grab, is no deactivation.
        ends = (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed)
               && event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer;
        break;
    default: break;
    }
    if (ends)
        PostClose();
    return ends;
}

void CScreenSaverWnd::OnParentResized(int width, int height)
{
    if (!m_display || !m_window || m_windowGone || width <= 0 || height <= 0)
        return;
    m_width = width;
    m_height = height;
    CX11ErrorTrap trap(m_display);
    XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_display, False);
    trap.Failed();
}

void CScreenSaverWnd::PostClose()
{
    if (m_closePosted)
        return;
    m_closePosted = true;
    QTimer::singleShot(0, this, [this] { OnClose(); });
}

void CScreenSaverWnd::DestroySaverWindow()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (!m_display)
        return;
    CX11ErrorTrap trap(m_display);
    if (!preview) {
        XUngrabPointer(m_display, CurrentTime);
        XUngrabKeyboard(m_display, CurrentTime);
    }
    if (m_window && !m_windowGone)
        XDestroyWindow(m_display, m_window);
    if (m_blankCursor)
        XFreeCursor(m_display, m_blankCursor);
    m_window = 0;
    m_blankCursor = 0;
    XSync(m_display, False);
    trap.Failed();
}

// ---- CMyScreenSaverWnd -------------------------------------------------------

CMyScreenSaverWnd::CMyScreenSaverWnd(Options options) : m_options(std::move(options))
{
    if (!m_options.log)
        m_options.log = CurrentLogFunction();
}

CMyScreenSaverWnd::~CMyScreenSaverWnd()
{
    if (!m_closing)
        OnClose();
    if (m_abandoned) {
        // The drawing thread may still use them: leak rather than free.
        (void)m_engine.release();
        (void)m_catalogue.release();
        (void)m_scene.release();
        (void)m_context.release();
    }
}

bool CMyScreenSaverWnd::CreateSaverWindow(bool previewMode, unsigned long parent)
{
    if (!CScreenSaverWnd::CreateSaverWindow(previewMode, parent))
        return false;
    CMonitorList monitors;
    monitors.Enumerate(m_display);
    if (monitors.rects.empty()) {
        // No monitor list: the screen is the one display.
        MonitorRect screen;
        screen.right = DisplayWidth(m_display, DefaultScreen(m_display));
        screen.bottom = DisplayHeight(m_display, DefaultScreen(m_display));
        monitors.rects.push_back(screen);
    }
    m_placement = PlaceSaverWindow(RootRect(), SpansDesktop(), monitors.rects);
    if (CheckImagesPresent(nullptr, m_options.hive)) {
        m_context = std::make_unique<CGlxWindowContext>(m_options.log);
        // The reason of a failure is wanted in every mode: a preview only
        // writes it to standard error instead of showing it.
        if (m_context->Create(WindowId(), ClientWidth(), ClientHeight(), false)) {
            m_drawWidth = ClientWidth();
            m_drawHeight = ClientHeight();
            m_stopRequested = false;
            m_firstFrame = true;
            m_renderThread = std::thread([this] { DrawingThread(); });
            return true;
        }
        if (!preview)
            m_pendingMessage = m_context->errorMessage;
        m_failure = m_context->errorMessage.empty() ? "no OpenGL context for the window" : m_context->errorMessage;
    } else {
        if (!preview)
            m_pendingMessage = kImagesMissing;
        m_failure = kImagesMissing;
    }
    PostClose();
    return true;
}

void CMyScreenSaverWnd::OnClose()
{
    if (m_closing)
        return;
    m_closing = true;
    LogFunction log = m_options.log;

    log("Destroying...\n");
    m_stopRequested = true;
    if (m_renderThread.joinable()) {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        const bool ended =
            m_threadEnded.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return m_threadDone; });
        lock.unlock();
        if (ended) {
            m_renderThread.join();
        } else {
            // Still loading textures or inside a frame: whatever it uses must
            // outlive it, and the process ends next.
            m_renderThread.detach();
            m_abandoned = true;
        }
    }

    log("Cleaning up...\n");
    // With the thread still running nothing it uses is touched, not even
    // the owning pointers it reads; the process ends without destroying them.
    if (!m_abandoned) {
        m_engine.reset();
        m_catalogue.reset();
        m_scene.reset();
        m_context.reset();
    }
    // The window goes before any message: a topmost full-screen window would
    // hide the box.
    DestroySaverWindow();
    // A host (xscreensaver shows what its hack writes there) and scripts see
    // the reason; the window alone would just have stayed black.
    if (!m_failure.empty())
        std::fprintf(stderr, "lumsav: %s\n", Printable(m_failure).c_str());
    if (!m_pendingMessage.empty() && m_options.showMessage)
        m_options.showMessage(m_pendingMessage);
    m_closed = true;
    QCoreApplication::exit(m_failure.empty() ? 0 : 1);
}

void CMyScreenSaverWnd::OnParentResized(int width, int height)
{
    CScreenSaverWnd::OnParentResized(width, height);
    std::lock_guard<std::mutex> lock(m_resizeMutex);
    m_pendingWidth = ClientWidth();
    m_pendingHeight = ClientHeight();
    m_resizePending = true;
}

void CMyScreenSaverWnd::ApplyPendingResize()
{
    if (!m_resizePending.exchange(false))
        return;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(m_resizeMutex);
        width = m_pendingWidth;
        height = m_pendingHeight;
    }
    if (width == m_drawWidth && height == m_drawHeight)
        return;
    m_context->Resize(width, height);
    m_drawWidth = width;
    m_drawHeight = height;
    if (m_scene) {
        m_scene->request.outputWidth = width;
        m_scene->request.outputHeight = height;
    }
    m_options.log("Window resized to %dx%d\n", width, height);
}

bool CMyScreenSaverWnd::InitializeScene()
{
    LogFunction log = m_options.log;
    m_scene = std::make_unique<CScene>(log);
    m_catalogue = std::make_unique<CImageCatalogue>();
    try {
        m_catalogue->SetDataFolder();
        m_catalogue->SetImagesFolderFromSaverSettings(m_options.hive);
        CSaverSettings settings(CSaverSettings::kScreenSaverSubPath, m_options.hive);
        const CSaverDisplayConfig config = *settings.ConfigForMonitor(u"Default");

        CRenderRequest& r = m_scene->request;
        r.date = CurrentUtcTime();
        r.outputWidth = m_drawWidth;
        r.outputHeight = m_drawHeight;
        r.cloudfactor = config.CloudFactor;
        r.nightDarken = config.NightShadow;
        r.atmosphere = 1;
        r.bars = 0;
        r.clouds = utf8util::Utf8FromUtf16(m_catalogue->CloudsPath(config));
        r.night = utf8util::Utf8FromUtf16(m_catalogue->NightPath(config));
        r.mask = utf8util::Utf8FromUtf16(m_catalogue->ScreenSaverMaskPath());
        r.day = utf8util::Utf8FromUtf16(m_catalogue->DayPath(config, r.date));
        r.moonTexture = utf8util::Utf8FromUtf16(m_catalogue->MoonPath());
        // The cache makes every start after the first one quick.
        CreateDataFolder(m_catalogue->dataFolder);
        r.textureCacheFolder = utf8util::Utf8FromUtf16(m_catalogue->dataFolder);
        r.spherical = 1;
        r.sunBrightness = static_cast<unsigned>(config.SunBrightness) / 10;
        r.antialias = 0;
        r.mipmaps = 1;
        NormalizeRenderRequest(r);
        m_scene->Initialize();

        m_engine =
            std::make_unique<CScreenSaverEngineRealTime>(m_scene.get(), static_cast<std::uint32_t>(getpid()), log);
        if (m_placement.sharedTour) {
            m_engine->ShareTour(WallClockMs());
            log("One display of several: the tour follows the clock\n");
        }
        if (settings.Stretched == 0 && SpansDesktop()) {
            // The window's own X display: under Xwayland its monitors are
            // where the window's pixels are, whatever the compositor's canvas.
            CMonitorList monitors;
            monitors.Enumerate(m_display);
            for (const SaverViewport& v : ViewportsForMonitors(monitors))
                m_engine->AddViewport(v.width, v.height, v.y, v.x);
        }
    } catch (const utf8util::utf8_conversion_error& e) {
        log("A folder name is not valid UTF-8: %s\n", e.what());
        return false;
    }
    log("Init done.\n");
    return true;
}

void CMyScreenSaverWnd::DrawingThread()
{
    LogFunction log = m_options.log;
    auto finish = [this] {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadDone = true;
        m_threadEnded.notify_all();
    };
    if (!m_context->MakeCurrent()) {
        log("Could not make the OpenGL context current!\n");
        finish();
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const bool software = IsSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    const bool initialized = InitializeScene();
    // A small preview is always drawn at its size.
    bool sizeChosen = !m_placement.fullScreen;
    if (initialized) {
        // The images are read on worker threads; until they are in, the
        // frames show the stars (a first start without the texture cache
        // decodes for seconds).
        m_scene->PrefetchTextures();
        m_engine->SetStarsOnly(true);
        if (m_options.showFrameRate)
            std::fprintf(stderr, "lumsav: scene set up in %.0f ms\n",
                         Milliseconds(std::chrono::steady_clock::now() - started));
    }

    // Frame-rate bookkeeping for -fps: frames and where their time went
    // since the last report.
    bool firstFrameReported = false;
    bool earthReported = false;
    bool failureTold = false;
    int frames = 0;
    double stepMs = 0.0, renderMs = 0.0, swapMs = 0.0;
    auto reportStart = std::chrono::steady_clock::now();
    double shownRate = 0.0;

    while (!m_stopRequested) {
        if (preview) {
            const std::uint32_t t = MonotonicMs();
            if (m_firstFrame) {
                m_firstFrame = false;
            } else {
                const std::uint32_t wait = m_lastFrameTime + kPreviewFrameMs - t;
                if (wait < 1000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            }
            m_lastFrameTime = MonotonicMs();
        }
        // Checked right before the frame's first GL call, which asks the
        // server for the window's size.
        if (m_context->DrawingWindowGone()) {
            // The host destroyed its window; the close request is on its way.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPreviewFrameMs));
            continue;
        }
        ApplyPendingResize();
        const auto t0 = std::chrono::steady_clock::now();
        if (initialized) {
            if (m_engine->StarsOnly() && m_scene->TexturesPrepared())
                m_engine->SetStarsOnly(false);
            if (m_engine->StarsOnly()) {
                // The still first frames of the tour come once the Earth is
                // there.
                m_engine->DrawStill();
            } else {
                m_engine->Step();
                if (!sizeChosen && !m_engine->AwaitingFrameRate()) {
                    sizeChosen = true;
                    ChooseDrawingSize(software);
                }
            }
        }
        if (!initialized || m_scene->Failed()) {
            // After a fatal error the frames stay black.
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (!failureTold) {
                // A host's user would otherwise see only black, for ever:
                // the saver ends as without its images, saying why.
                failureTold = true;
                const std::string reason =
                    initialized ? m_scene->FailureReason() : std::string("the scene could not be set up");
                QMetaObject::invokeMethod(
                    this,
                    [this, reason] {
                        if (m_failure.empty())
                            m_failure = reason.empty() ? std::string("the Earth could not be drawn") : reason;
                        if (!preview)
                            m_pendingMessage = m_failure;
                        PostClose();
                    },
                    Qt::QueuedConnection);
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        const bool earth = initialized && !m_engine->StarsOnly();
        if (m_options.showFrameRate) {
            // Separates drawing from presenting in the figures printed.
            glFinish();
            if (earth)
                DrawFrameRate(shownRate);
        }
        const auto t2 = std::chrono::steady_clock::now();
        glFlush();
        m_context->SwapBuffers();
        const auto t3 = std::chrono::steady_clock::now();

        if (!m_options.showFrameRate)
            continue;
        if (!firstFrameReported) {
            firstFrameReported = true;
            std::fprintf(stderr, "lumsav: first frame after %.0f ms\n", Milliseconds(t3 - started));
        }
        if (!earth)
            continue;
        if (!earthReported) {
            // The first frame with the textures uploaded.
            earthReported = true;
            std::fprintf(stderr, "lumsav: Earth shown after %.0f ms\n", Milliseconds(t3 - started));
            reportStart = t3;
            continue;
        }
        ++frames;
        stepMs += Milliseconds(t1 - t0);
        renderMs += Milliseconds(t2 - t1);
        swapMs += Milliseconds(t3 - t2);
        const double elapsed = Milliseconds(t3 - reportStart);
        if (elapsed >= 1000.0) {
            shownRate = frames * 1000.0 / elapsed;
            std::fprintf(stderr,
                         "lumsav: %.1f fps; per frame %.1f ms: commands %.1f, rendering %.1f, swap %.1f "
                         "(%dx%d drawn at %dx%d, %zu views)\n",
                         shownRate, elapsed / frames, stepMs / frames, renderMs / frames, swapMs / frames, m_drawWidth,
                         m_drawHeight, m_engine->DrawnWidth(), m_engine->DrawnHeight(), m_engine->Viewports().size());
            frames = 0;
            stepMs = renderMs = swapMs = 0.0;
            reportStart = t3;
        }
    }

    if (m_engine)
        m_engine->ReleaseGL();
    if (m_scene)
        m_scene->Release();
    m_context->ReleaseCurrent();
    log("Thread stopped.\n");
    finish();
}

void CMyScreenSaverWnd::ChooseDrawingSize(bool softwareRenderer)
{
    const std::uint32_t frameMs = m_engine->LastDelta();
    const int quarters = ReducedSizeQuarters(softwareRenderer, frameMs, kSaverFrameBudgetMs);
    if (quarters >= 4)
        return;
    const int width = m_drawWidth * quarters / 4;
    const int height = m_drawHeight * quarters / 4;
    if (m_engine->SetReducedSize(width, height))
        m_options.log("Software OpenGL takes %u ms a frame at %dx%d: drawing at %dx%d and scaling up\n", frameMs,
                      m_drawWidth, m_drawHeight, width, height);
    else
        m_options.log("Software OpenGL takes %u ms a frame, but cannot draw at a reduced size\n", frameMs);
}

void CMyScreenSaverWnd::DrawFrameRate(double framesPerSecond)
{
    // Seven-segment digits drawn with rectangles in the fixed-function
    // pipeline: no font, no texture, nothing the scene has to know about.
    // Segment bits: a top, b upper right, c lower right, d bottom, e lower
    // left, f upper left, g middle.
    static const unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", framesPerSecond);

    const int width = m_drawWidth;
    const int height = m_drawHeight;
    const float w = 12.0f, h = 22.0f, s = 3.0f, gap = 6.0f; // digit size and stroke, pixels
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(1.0f, 0.85f, 0.2f);

    float x = 10.0f;
    const float top = static_cast<float>(height) - 10.0f;
    for (const char* c = text; *c; ++c) {
        if (*c == '.') {
            glRectf(x, top - h, x + s, top - h + s);
            x += s + gap;
            continue;
        }
        if (*c < '0' || *c > '9')
            continue;
        const unsigned bits = kSegments[*c - '0'];
        const float mid = top - h / 2.0f;
        if (bits & 0x01)
            glRectf(x, top - s, x + w, top);
        if (bits & 0x02)
            glRectf(x + w - s, mid, x + w, top);
        if (bits & 0x04)
            glRectf(x + w - s, top - h, x + w, mid);
        if (bits & 0x08)
            glRectf(x, top - h, x + w, top - h + s);
        if (bits & 0x10)
            glRectf(x, top - h, x + s, mid);
        if (bits & 0x20)
            glRectf(x, mid, x + s, top);
        if (bits & 0x40)
            glRectf(x, mid - s / 2.0f, x + w, mid + s / 2.0f);
        x += w + gap;
    }

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}
