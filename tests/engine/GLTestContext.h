#pragma once

// A real off-screen GL context for tests (Mesa llvmpipe on EGL, no display
// server needed). Header-only.
//
//   GLTestContext gl;
//   ASSERT_TRUE(gl.Begin(64, 32));   // context current, 64 x 32 frame bound
//   ... draw or make GL objects ...
//   gl.End();                        // pixels() now holds BGRA, bottom row first
//
// Messages go to LogCapture. Objects made in the context must be deleted
// between Begin and End (or after MakeCurrent) before the fixture goes away.
#include "LogCapture.h"
#include "engine/OpenGLEgl.h"

#include <vector>

class GLTestContext {
public:
    GLTestContext() : m_gl(&LogCapture::Write) {}
    ~GLTestContext() { m_gl.DestroyContext(); }

    // Begins a frame of width x height; true when the context is ready to draw.
    bool Begin(int width, int height)
    {
        m_pixels.assign(static_cast<std::size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4, 0);
        m_gl.BeginFrame(width, height, m_pixels.data());
        return m_gl.ready;
    }

    bool End() { return m_gl.EndFrame(); }

    COpenGLEgl& gl() { return m_gl; }
    const std::vector<unsigned char>& pixels() const { return m_pixels; }

private:
    COpenGLEgl m_gl;
    std::vector<unsigned char> m_pixels;
};
