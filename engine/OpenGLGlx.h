#pragma once

#include "platform/Log.h"

#include <functional>
#include <string>
#include <vector>

// The screen saver's on-screen OpenGL: a GLX context drawing into an X11
// window, the pixel-format scoring that picks its frame-buffer configuration,
// and the probe that checks for OpenGL 2.1 before the settings dialog opens.
//
// X11 knows no "set the pixel format of an existing window": a window's visual
// is fixed when it is created. The context therefore draws into a child
// window of its own, made with the chosen configuration's visual and covering
// the caller's window exactly. The child selects no input, so pointer events
// fall through to the caller's window and the caller keeps its input rules.

// One frame-buffer configuration in the terms of the scoring. GLX has no
// "MCD": configurations without the slow caveat count as "ICD" (accelerated
// by the driver), those with it as "software".
struct CPixelFormatDescription {
    int colourBits = 0; // GLX_BUFFER_SIZE: red + green + blue + alpha
    int depthBits = 0;
    bool palette = false; // colour-index only
    bool mcd = false;
    bool icd = false;
    bool software = false;
    bool openGL = false;
    bool drawToWindow = false;
    bool drawToBitmap = false; // GLX pixmaps
    bool doubleBuffer = false;
};

// Scores every format (1-based index = position + 1) and returns the index of
// the first one with the highest score, 0 when there is none. The four
// wishes are optional in/out values: absent means depth 16, double buffer
// -1, colour bits -1, acceleration 1, and -1 means "any". On success the
// chosen format's colour bits, depth bits, double buffer (0/1) and "not
// software" (0/1) are written back into the values given. Logs every format
// and each new best choice.
int ChooseBestPixelFormat(const std::vector<CPixelFormatDescription>& formats, LogFunction log,
                          int* depthBits = nullptr, int* doubleBuffer = nullptr, int* colourBits = nullptr,
                          int* acceleration = nullptr);

// Opens its own connection to the X display named by $DISPLAY and checks
// that a context of the screen's default configuration offers OpenGL 2.1.
// Each failure is handed to `showMessage` once (the screen saver shows it in
// a message box) and answers false. Logs the GLEW version, renderer and
// OpenGL version.
bool CheckOpenGLSupport(const std::function<void(const std::string& message)>& showMessage, LogFunction log);

// The text shown when the driver is older than OpenGL 2.1.
std::string OpenGLTooOldMessage(const char* version);

// The window context. Created on the window's thread, then used by one
// drawing thread at a time (MakeCurrent ... ReleaseCurrent). It has its own
// X connection, so the drawing thread never shares one with the window's
// event handling.
class CGlxWindowContext {
public:
    explicit CGlxWindowContext(LogFunction log);
    ~CGlxWindowContext();
    CGlxWindowContext(const CGlxWindowContext&) = delete;
    CGlxWindowContext& operator=(const CGlxWindowContext&) = delete;

    // Chooses the configuration (scoring, then 2 x multisampling when the
    // driver has it), creates the drawing window of width x height at the top
    // left of `window` and the context for it, and leaves no context
    // current. On failure the reason is in `errorMessage` unless `preview`.
    bool Create(unsigned long window, int width, int height, bool preview);

    // Makes the context current on the calling thread / releases it.
    bool MakeCurrent();
    void ReleaseCurrent();
    void SwapBuffers();
    // Gives the drawing window a new size (the caller's window was resized);
    // the next frame's buffers have it. The drawing thread's call.
    void Resize(int width, int height);

    // True once the drawing window has been destroyed from outside (its
    // ancestors went away). Check before every frame and draw no more once it
    // is gone: GLX drivers (Mesa's software one among them) may read garbage
    // as the size of a window that no longer exists.
    bool DrawingWindowGone();

    // Deletes the context and the drawing window and closes the connection.
    // The context must not be current on another thread.
    void Destroy();

    // Samples of the chosen configuration (1 = no multisampling).
    int Samples() const { return m_samples; }
    // The X id of the window drawn into; 0 before Create.
    unsigned long DrawingWindow() const { return m_drawingWindow; }

    std::string errorMessage;

private:
    bool Fail(bool preview, const std::string& message);

    LogFunction m_log;
    void* m_display = nullptr;         // Display*
    void* m_context = nullptr;         // GLXContext
    unsigned long m_drawingWindow = 0; // Window
    unsigned long m_colormap = 0;
    int m_samples = 1;
    bool m_drawingWindowGone = false;
};
