#pragma once

#include "platform/Log.h"
#include "store/Registry.h"
#include "saver/ImagesPresent.h"
#include "saver/WindowPlacement.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QSocketNotifier;
class CGlxWindowContext;
class CImageCatalogue;
class CScene;
class CScreenSaverEngineRealTime;
typedef struct _XDisplay Display;
union _XEvent;
typedef union _XEvent XEvent;

// A parent window id meaning "the root window of the display" (xscreensaver's
// -root without $XSCREENSAVER_WINDOW).
constexpr unsigned long kRootWindowOfDisplay = ~0ul;

// The screen saver's X11 window and its input rules. Full screen it is an
// override-redirect window over the whole virtual desktop that takes the
// keyboard and pointer and hides the cursor; any key, click, focus loss or a
// mouse move of more than 3 pixels (|dx| + |dy|) ends it. As a preview it is
// a child of the given window, selects no input (which then reaches the
// parent, as the host expects), keeps the parent's size when the host resizes
// it, and ends only when its parent goes away or a close is requested.
//
// Events come through the Qt event loop: the window's own X connection is
// watched by a socket notifier.
class CScreenSaverWnd : public QObject {
public:
    CScreenSaverWnd();
    ~CScreenSaverWnd() override;

    bool mouseSeen = false;
    int lastMouseX = 0;
    int lastMouseY = 0;
    bool preview = false;
    // No platform password on this system: the close request is never
    // vetoed.
    bool passwordProtected = false;
    bool verifyingPassword = false;

    // Creates the window: full screen (`parent` 0) or as a child covering
    // `parent`'s area. False when the display or the parent cannot be used
    // (CreateError says why).
    virtual bool CreateSaverWindow(bool preview, unsigned long parent);
    // Why CreateSaverWindow failed, in one line.
    const std::string& CreateError() const { return m_createError; }

    // Applies the input rules to one event of the window; true when it ends
    // the screen saver (a close request has then been posted).
    bool HandleEvent(const XEvent& event);

    // Asks for the close sequence on the window's thread (the event loop).
    void PostClose();

    unsigned long WindowId() const { return m_window; }
    int ClientWidth() const { return m_width; }
    int ClientHeight() const { return m_height; }
    // True when the window covers the whole virtual desktop (full screen, or
    // a child of the root window itself).
    bool SpansDesktop() const { return m_spansDesktop; }
    // The window's area in root-window pixels at its creation.
    MonitorRect RootRect() const;

protected:
    // The close sequence (the window's thread).
    virtual void OnClose() = 0;
    // The window has been destroyed from outside (its parent went away).
    bool WindowGone() const { return m_windowGone; }
    // A preview's host window changed its size: the window follows it.
    virtual void OnParentResized(int width, int height);
    // Unmaps and destroys the window (nothing when it is gone already).
    void DestroySaverWindow();

    Display* m_display = nullptr;

private:
    void ReadEvents();

    std::string m_createError;
    unsigned long m_window = 0;
    unsigned long m_parent = 0;
    int m_rootX = 0;
    int m_rootY = 0;
    unsigned long m_blankCursor = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_spansDesktop = false;
    bool m_windowGone = false;
    bool m_closePosted = false;
    QSocketNotifier* m_notifier = nullptr;
};

// The program's window: the drawing thread with the window's OpenGL
// context, the scene and the real-time engine, and the close sequence.
class CMyScreenSaverWnd : public CScreenSaverWnd {
public:
    struct Options {
        bool showFrameRate = false;    // -fps
        LogFunction log = nullptr;     // the debug writer
        SaverMessageSink showMessage;  // errors shown when the window closes
        HKEY hive = HKEY_CURRENT_USER; // registry root
    };

    explicit CMyScreenSaverWnd(Options options);
    ~CMyScreenSaverWnd() override;

    bool CreateSaverWindow(bool preview, unsigned long parent) override;

    // The close sequence has begun / has run and the event loop was asked to
    // end.
    bool Closing() const { return m_closing; }
    bool Closed() const { return m_closed; }
    // The drawing thread did not stop in time; what it uses was left alone,
    // so the process must end without running destructors.
    bool DrawingThreadAbandoned() const { return m_abandoned; }
    // The error text shown when the window closes; empty when none.
    const std::string& PendingMessage() const { return m_pendingMessage; }
    // Why the screen saver could not draw (in every mode, previews and
    // hosts' windows too, which show no message box); written to standard
    // error when the window closes, and the event loop then ends with status
    // 1. Empty when none.
    const std::string& Failure() const { return m_failure; }
    // How the window lies on the displays (known once it is created).
    const SaverPlacement& Placement() const { return m_placement; }

protected:
    void OnClose() override;
    void OnParentResized(int width, int height) override;

private:
    void DrawingThread();
    // Takes a new window size handed over by the window's thread: the
    // drawing window, the request's output size and so the viewport follow.
    void ApplyPendingResize();
    bool InitializeScene();
    // Once the frame clock runs: a software renderer slower than 20 frames
    // per second draws full-screen frames at a reduced size from then on.
    void ChooseDrawingSize(bool softwareRenderer);
    void DrawFrameRate(double framesPerSecond);

    Options m_options;
    std::thread m_renderThread;
    std::atomic<bool> m_stopRequested{false};
    std::string m_pendingMessage;
    std::string m_failure;
    SaverPlacement m_placement;
    bool m_closing = false;
    bool m_closed = false;
    bool m_abandoned = false;
    std::unique_ptr<CScene> m_scene;
    std::unique_ptr<CImageCatalogue> m_catalogue;
    std::unique_ptr<CScreenSaverEngineRealTime> m_engine;
    std::unique_ptr<CGlxWindowContext> m_context;
    bool m_firstFrame = true;
    std::uint32_t m_lastFrameTime = 0;
    // The size drawn at, owned by the drawing thread.
    int m_drawWidth = 0;
    int m_drawHeight = 0;
    // A new size from the window's thread, not yet taken by the drawing one.
    std::mutex m_resizeMutex;
    int m_pendingWidth = 0;
    int m_pendingHeight = 0;
    std::atomic<bool> m_resizePending{false};

    std::mutex m_threadMutex;
    std::condition_variable m_threadEnded;
    bool m_threadDone = false;
};
