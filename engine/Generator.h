#pragma once

#include "engine/Log.h"
#include "engine/RenderRequest.h"

#include <functional>

namespace cv {
class Mat;
}

// A caller's handle on the process-wide render engine. Fill the request
// fields (inherited from CRenderRequest) and call Generate with an image of
// the wanted size; the call blocks until the render thread has drawn the
// request and read the pixels back.
//
// The engine - one render thread with its off-screen OpenGL context and scene -
// exists while at least one CGenerator exists: the first one starts it, the
// last one stops it. Any thread may own a generator; Generate calls are
// serialised, and one generator must not be used by two threads at once.
class CGenerator : public CRenderRequest {
public:
    CGenerator();
    ~CGenerator();
    CGenerator(const CGenerator&) = delete;
    CGenerator& operator=(const CGenerator&) = delete;

    // Renders this request into `image`, which must be 8-bit BGRA (CV_8UC4)
    // and already have the output size; rows come out top to bottom. The
    // render thread runs at the calling thread's scheduling priority for
    // this request. False when no frame could be drawn (no context, empty or
    // non-BGRA image); the image is then left as it was.
    bool Generate(cv::Mat& image);

    // Replaces the process's log function (null = the default), including
    // the copy a running engine uses. Same as SetCurrentLogFunction.
    static void SetLogFunction(LogFunction log);

    // Number of generators alive in the process.
    static int InstanceCount();

    // Diagnostics and tests: called on the render thread for each frame of
    // this generator, after the scene has drawn and before the frame is read
    // back, with the context current and the engine's normalised request.
    using DrawHook = std::function<void(const CRenderRequest& drawn)>;
    void SetDrawHook(DrawHook hook) { m_drawHook = std::move(hook); }

private:
    DrawHook m_drawHook;
};

// Passes a new log function on to a running render engine (called by
// SetCurrentLogFunction).
void UpdateRenderEngineLogFunction(LogFunction log);
