#pragma once

#include "platform/Log.h"
#include "engine/RenderRequest.h"

#include <functional>
#include <string>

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
    // non-BGRA image, a view larger than OpenGL's largest viewport); the image
    // is then left as it was.
    //
    // A scene that has latched after a fatal error (an image that cannot be
    // loaded, a shader program that does not build) still yields a frame and
    // true; FrameFailure tells it apart.
    bool Generate(cv::Mat& image);

    // Why the last Generate of this generator gave no usable picture, in one
    // line ("could not decode the image ...", "OpenGL rendering failed: ...");
    // empty after a good frame.
    const std::string& FrameFailure() const { return m_frameFailure; }
    // What the last good frame of this generator lacks, in one line: the
    // cloud image that could not be read ("could not decode the image PATH:
    // damaged picture data (...)"), so it has no clouds; empty otherwise.
    const std::string& FrameNote() const { return m_frameNote; }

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
    std::string m_frameFailure;
    std::string m_frameNote;
};

// One frame as the programs want it: Generate, and when an anti-aliased frame
// cannot be drawn (twice the size may pass the driver's frame or viewport
// limits while the picture itself fits), once more without anti-aliasing.
// `antialias` of the generator is left as it was.
struct FrameResult {
    bool ok = false;               // a good frame is in the image
    bool withoutAntialias = false; // drawn only after dropping anti-aliasing
    std::string failure;           // one line when not ok
    std::string note;              // what a good frame lacks (FrameNote)
};
FrameResult GenerateFrame(CGenerator& generator, cv::Mat& image);
