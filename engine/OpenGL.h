#pragma once

#include "platform/Log.h"

// One rendering context that draws frames off screen. A frame is begun at an
// exact size, drawn by the caller with the context current on its thread, and
// ended, which reads the picture back and releases the context again.
// Not copyable: it owns the context.
class COpenGL {
public:
    explicit COpenGL(LogFunction log) : m_log(log ? log : CurrentLogFunction()) {}
    virtual ~COpenGL() = default;
    COpenGL(const COpenGL&) = delete;
    COpenGL& operator=(const COpenGL&) = delete;

    // Makes the context current on the calling thread, creating it on first
    // use, and binds a frame buffer of width x height pixels. `pixels` must
    // hold width * height * 4 bytes and receives the frame in EndFrame.
    // Returns true for the first ready frame of a newly created context
    // (normally the call that created it), so the caller can set up its
    // per-context state; whether drawing may go ahead at all is told by
    // `ready`.
    virtual bool BeginFrame(int width, int height, unsigned char* pixels) = 0;

    // Reads the frame into the pixel destination as BGRA bytes, bottom row
    // first, frees the frame buffer and releases the context from the thread.
    // Returns the result of releasing.
    virtual bool EndFrame() = 0;

    // Deletes the context. Safe to call when there is none.
    virtual void DestroyContext() = 0;

    // Makes an existing context current on the calling thread without starting
    // a frame, so objects made in it can be deleted before DestroyContext.
    // False when there is no usable context.
    virtual bool MakeCurrent() = 0;

    // The function that receives this context's messages.
    void SetLogFunction(LogFunction log) { m_log = log ? log : CurrentLogFunction(); }

    // True once BeginFrame has completed for the current frame; false from
    // the start of every BeginFrame.
    bool ready = false;

    // GL_MAX_TEXTURE_SIZE of the context, read when it is created; 0 before.
    int maxTextureSize = 0;

protected:
    LogFunction m_log;
    unsigned char* m_pixels = nullptr;
};
