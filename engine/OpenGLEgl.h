#pragma once

#include "engine/OpenGL.h"

// The off-screen context on EGL: a desktop OpenGL 2.1 (compatibility) context
// with no window, on Mesa's surfaceless platform when there is one, else on
// the first EGL device, else on the default display. Works without a display
// server. Every frame is drawn into a frame buffer object of exactly the
// requested size.
//
// The context is made current only between BeginFrame and EndFrame, so the
// thread that draws may change from one frame to the next.
//
// The driver's own threads (Mesa's llvmpipe draws on one per core) are made
// with the first context on the EGL display and take the scheduling priority
// of the thread that makes it; the display is terminated, and they end, when
// the last context of ours on it is destroyed.
class COpenGLEgl : public COpenGL {
public:
    explicit COpenGLEgl(LogFunction log);
    ~COpenGLEgl() override;

    bool BeginFrame(int width, int height, unsigned char* pixels) override;
    bool EndFrame() override;
    void DestroyContext() override;
    bool MakeCurrent() override;

    bool HasContext() const { return m_context != nullptr; }

private:
    bool CreateContext();
    bool MakeCurrentWithoutSurface();
    void DeleteFrameObjects();
    void LogEglFailure(const char* call);

    // EGL handles kept opaque here so that users of this header do not pull
    // in the EGL and X11 headers.
    void* m_display = nullptr;
    void* m_config = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr; // 1 x 1 pbuffer, only without surfaceless support
    bool m_glewReady = false;
    bool m_newContext = false; // created, not yet reported by a ready frame
    int m_width = 0;
    int m_height = 0;
    unsigned int m_colourTexture = 0;
    unsigned int m_depthRenderbuffer = 0;
    unsigned int m_framebuffer = 0;
};
