#include "engine/Generator.h"

#include "engine/OpenGLEgl.h"
#include "engine/Scene.h"
#include "engine/TextureCompression.h"
#include "platform/ThreadPriority.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Pixels of the largest frame buffer an anti-aliased frame is drawn in at
// once: a 1920 x 1080 picture's doubled frame; larger ones are drawn in bands.
constexpr long long kMaxBandPixels = 3840LL * 2160;
// Side of the largest frame assumed drawable before a context has told.
constexpr int kLargestFrameSide = 16384; // pixels

// An auto-reset event: Set wakes one Wait (or the next one), and waking
// resets it.
class CAutoResetEvent {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        m_condition.notify_one();
    }

    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

// Halves a BGRA frame into `target` by averaging each 2 x 2 block, rounded
// half up: exactly what area interpolation gives for half the size. Done on
// threads of our own, which take the calling thread's priority (OpenCV's
// pool keeps that of whichever thread used it first).
void HalveFrame(const cv::Mat& frame, cv::Mat& target)
{
    ParallelSlices(target.rows, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* top = frame.ptr<uint8_t>(2 * y);
            const uint8_t* bottom = frame.ptr<uint8_t>(2 * y + 1);
            uint8_t* out = target.ptr<uint8_t>(y);
            for (int x = 0; x < target.cols; ++x, top += 8, bottom += 8, out += 4) {
                for (int channel = 0; channel < 4; ++channel) {
                    const int sum = top[channel] + top[channel + 4] + bottom[channel] + bottom[channel + 4];
                    out[channel] = static_cast<uint8_t>((sum + 2) >> 2);
                }
            }
        }
    });
}

} // namespace

// The render thread with its context and scene. Exactly one exists while any
// CGenerator does.
class CRenderEngine {
public:
    CRenderEngine();
    ~CRenderEngine();

    // One request, on the calling thread, with the render lock held. `failure`
    // receives why the frame is unusable, `note` what it lacks though usable
    // (the clouds), or empty text.
    bool Render(const CRenderRequest& request, const CGenerator::DrawHook& hook, cv::Mat& image, std::string& failure,
                std::string& note);

private:
    void StartThread(bool handedOver);
    void ThreadMain(bool handedOver);
    void ServeRequest();
    // Reads the bound anti-aliased frame (bottom row first, as GL has it) and
    // halves it into `output` from row `outputRow` on, strip by strip.
    void ShrinkFrameInStrips(int frameWidth, int frameHeight, cv::Mat& output, int outputRow);
    void TakePriority(const CThreadPriority& priority);
    // Destroys a context made at another priority than the render thread's
    // now, so the next frame makes it anew with the driver's threads.
    void MatchContextToPriority();
    // The process's log sink, read for every message so that a program that
    // installs its own function later is followed at once.
    static LogFunction Log() { return CurrentLogFunction(); }

    std::unique_ptr<CScene> m_scene;
    CAutoResetEvent m_requestEvent;
    CAutoResetEvent m_doneEvent;
    CAutoResetEvent m_startedEvent;
    std::unique_ptr<COpenGLEgl> m_context;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_retiring{false};
    std::thread m_thread;
    pid_t m_threadId = 0;
    CThreadPriority m_threadPriority;
    CThreadPriority m_contextPriority; // of the thread that made the context

    // The pending request's output and result; handed between the caller and
    // the render thread by the two events.
    cv::Mat* m_output = nullptr;
    const CGenerator::DrawHook* m_hook = nullptr;
    bool m_success = false;
    std::string m_failure;
    std::string m_note;
};

namespace {

std::mutex g_instanceLock; // generator count and engine pointer
std::mutex g_renderLock;   // one Generate at a time
int g_instanceCount = 0;
CRenderEngine* g_engine = nullptr;

} // namespace

CRenderEngine::CRenderEngine()
{
    m_scene = std::make_unique<CScene>(Log());
    m_context = std::make_unique<COpenGLEgl>(Log());
    m_running = true;
    StartThread(false);
}

CRenderEngine::~CRenderEngine()
{
    Log()("Stopping thread...");
    m_running = false;
    m_requestEvent.Set();
    m_thread.join();
    m_context.reset();
    m_scene.reset();
}

void CRenderEngine::StartThread(bool handedOver)
{
    // A new thread inherits the scheduling policy and nice value of the
    // thread that creates it.
    m_thread = std::thread(&CRenderEngine::ThreadMain, this, handedOver);
    m_startedEvent.Wait();
}

void CRenderEngine::ThreadMain(bool handedOver)
{
    if (!handedOver)
        Log()("Entering thread...");
    m_threadId = gettid();
    m_threadPriority = CallingThreadPriority();
    m_startedEvent.Set();

    while (m_running) {
        m_requestEvent.Wait();
        if (!m_running)
            break;
        if (m_retiring)
            return; // a successor thread carries on with the same context and scene
        ServeRequest();
        m_doneEvent.Set();
    }

    const LogFunction log = Log();
    log("Destroying context...");
    m_scene->SetLogFunction(log);
    m_context->SetLogFunction(log);
    // The scene's GL objects belong to the context; delete them while it is
    // current here, before the context goes.
    if (m_context->MakeCurrent())
        m_scene->Release();
    m_context->DestroyContext();
    log("Leaving thread...");
}

void CRenderEngine::ServeRequest()
{
    const LogFunction log = Log();
    m_scene->SetLogFunction(log);
    m_context->SetLogFunction(log);

    cv::Mat& output = *m_output;
    CRenderRequest& request = m_scene->request;
    request.outputWidth = output.cols;
    request.outputHeight = output.rows;
    NormalizeRenderRequest(request);

    int viewWidth = request.viewWidth;
    int viewHeight = request.viewHeight;
    int tileX = request.tileX;
    int tileY = request.tileY;
    int outputWidth = request.outputWidth;
    int outputHeight = request.outputHeight;

    // The frame is read straight into the caller's image unless the image is
    // a region of a larger one (rows with gaps). An anti-aliased frame is
    // read and shrunk in strips below, so its double size is never held in
    // memory a second time.
    cv::Mat frame;
    unsigned char* destination = output.data;
    if (request.antialias) {
        viewWidth *= 2;
        viewHeight *= 2;
        tileX *= 2;
        tileY *= 2;
        outputWidth *= 2;
        outputHeight *= 2;
        destination = nullptr;
    } else if (!output.isContinuous()) {
        frame.create(outputHeight, outputWidth, CV_8UC4);
        destination = frame.data;
    }

    m_failure.clear();
    MatchContextToPriority();
    m_note.clear();
    // The images the frame needs are read and decoded meanwhile.
    m_scene->PrefetchTextures();

    // A large anti-aliased frame is drawn in bands of rows, each a tile of the
    // same view, so the frame buffer never holds the whole doubled frame (at
    // 3840 x 2160 that would be 250 MB of colour and depth). A frame the GL
    // could not hold whole is not banded: it fails as before, and the caller
    // may try without anti-aliasing.
    const int largest = m_context->maxTextureSize > 0 ? m_context->maxTextureSize : kLargestFrameSide;
    int bandRows = outputHeight;
    if (request.antialias && static_cast<long long>(outputWidth) * outputHeight > kMaxBandPixels
        && outputWidth <= largest && outputHeight <= largest)
        bandRows = std::max(2, static_cast<int>(kMaxBandPixels / outputWidth) & ~1);

    // At least one frame is begun, so an empty image fails as a frame the
    // context cannot make.
    const int bands = bandRows > 0 ? std::max(1, (outputHeight + bandRows - 1) / bandRows) : 1;
    for (int band = 0; band < bands; ++band) {
        const int bandTop = band * bandRows;
        const int rows = bands == 1 ? outputHeight : std::min(bandRows, outputHeight - bandTop);
        const bool createdNow = m_context->BeginFrame(outputWidth, rows, destination);
        if (!m_context->ready) {
            log("Could not create context!");
            m_failure = "OpenGL rendering failed: could not create an OpenGL 2.1 context with a "
                        + std::to_string(outputWidth) + "x" + std::to_string(outputHeight) + " frame";
            m_success = false;
            return;
        }
        if (createdNow) {
            m_contextPriority = m_threadPriority;
            m_scene->Initialize();
        }

        if (band == 0) {
            // The view is drawn through a viewport of its whole size; GL
            // clamps a larger one silently, which would squeeze the tile's
            // picture.
            GLint maxViewport[2] = {0, 0};
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
            const int wholeWidth = viewWidth > 0 && viewHeight > 0 ? viewWidth : outputWidth;
            const int wholeHeight = viewWidth > 0 && viewHeight > 0 ? viewHeight : outputHeight;
            if (wholeWidth > maxViewport[0] || wholeHeight > maxViewport[1]) {
                log("View of %dx%d exceeds the largest viewport of %dx%d!", wholeWidth, wholeHeight, maxViewport[0],
                    maxViewport[1]);
                m_failure = "OpenGL rendering failed: a view of " + std::to_string(wholeWidth) + "x"
                            + std::to_string(wholeHeight) + " pixels is larger than OpenGL's largest viewport ("
                            + std::to_string(maxViewport[0]) + "x" + std::to_string(maxViewport[1]) + ")";
                m_context->ready = false; // nothing was drawn: the caller's image stays as it was
                m_context->EndFrame();
                m_success = false;
                return;
            }
        }

        m_scene->SetViewportAndProjection(rows, viewHeight, tileY + bandTop, tileX, outputWidth, viewWidth);
        m_scene->LoadAndClear();
        m_scene->Draw();
        if (m_hook && *m_hook)
            (*m_hook)(request);
        glFinish();
        // GL rows run bottom up: this band's lowest row is the frame's row
        // outputHeight - bandTop - rows counted from the bottom.
        if (request.antialias)
            ShrinkFrameInStrips(outputWidth, rows, output, (outputHeight - bandTop - rows) / 2);
        m_context->EndFrame();
    }
    // A latched scene leaves the frame undrawn but still delivers it.
    if (m_scene->Failed())
        m_failure = m_scene->FailureReason();
    else if (request.cloudfactor > 0)
        m_note = m_scene->CloudsFailure();

    if (!frame.empty())
        frame.copyTo(output);
    // OpenGL delivers the bottom row first.
    cv::flip(output, output, 0);
    m_success = true;
}

void CRenderEngine::ShrinkFrameInStrips(int frameWidth, int frameHeight, cv::Mat& output, int outputRow)
{
    // Rows of the frame per strip: even, so every 2 x 2 block of the average
    // lies inside one strip and the result equals shrinking the whole frame.
    constexpr int kStripRows = 128;
    cv::Mat strip(kStripRows, frameWidth, CV_8UC4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (int y = 0; y < frameHeight; y += kStripRows) {
        const int rows = std::min(kStripRows, frameHeight - y);
        cv::Mat part = strip.rowRange(0, rows);
        glReadPixels(0, y, frameWidth, rows, GL_BGRA, GL_UNSIGNED_BYTE, part.data);
        cv::Mat target = output.rowRange(outputRow + y / 2, outputRow + (y + rows) / 2);
        HalveFrame(part, target);
    }
}

void CRenderEngine::MatchContextToPriority()
{
    // A software renderer draws on threads of its own, made with the context
    // (its display) at the priority of the thread that made it, and nothing
    // reaches them afterwards: a background composition would otherwise
    // draw at the priority of whichever request came first, or a request of
    // the user's at idle priority. Making the context anew costs the
    // textures' upload (from the cache where there is one), and only when
    // the priority changed.
    if (!m_context->HasContext() || m_contextPriority == m_threadPriority)
        return;
    if (m_context->MakeCurrent())
        m_scene->Release();
    m_context->DestroyContext();
}

void CRenderEngine::TakePriority(const CThreadPriority& priority)
{
    if (priority == m_threadPriority)
        return;
    if (ApplyThreadPriority(m_thread.native_handle(), m_threadId, priority)) {
        m_threadPriority = priority;
        return;
    }
    // Without the right to raise a thread's priority again, hand the engine
    // over to a fresh thread started from the caller, which inherits its
    // priority. The context is not current between frames, so the successor
    // can take it over together with the scene.
    m_retiring = true;
    m_requestEvent.Set();
    m_thread.join();
    m_retiring = false;
    StartThread(true);
}

bool CRenderEngine::Render(const CRenderRequest& request, const CGenerator::DrawHook& hook, cv::Mat& image,
                           std::string& failure, std::string& note)
{
    TakePriority(CallingThreadPriority());
    m_scene->request = request;
    m_output = &image;
    m_hook = &hook;
    m_requestEvent.Set();
    m_doneEvent.Wait();
    m_output = nullptr;
    m_hook = nullptr;
    failure = m_failure;
    note = m_note;
    return m_success;
}

CGenerator::CGenerator()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    ++g_instanceCount;
    CurrentLogFunction()("Generator instances: %d", g_instanceCount);
    if (g_instanceCount == 1)
        g_engine = new CRenderEngine();
}

CGenerator::~CGenerator()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (--g_instanceCount == 0) {
        delete g_engine;
        g_engine = nullptr;
    }
}

bool CGenerator::Generate(cv::Mat& image)
{
    // The render thread writes four bytes per pixel into the image.
    if (image.type() != CV_8UC4) {
        m_frameFailure = "OpenGL rendering failed: the picture is not 8-bit BGRA";
        return false;
    }
    std::lock_guard<std::mutex> renderLock(g_renderLock);
    CRenderEngine* engine;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        engine = g_engine;
    }
    return engine->Render(*this, m_drawHook, image, m_frameFailure, m_frameNote);
}

void CGenerator::SetLogFunction(LogFunction log) { SetCurrentLogFunction(log); }

int CGenerator::InstanceCount()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_instanceCount;
}

FrameResult GenerateFrame(CGenerator& generator, cv::Mat& image)
{
    FrameResult result;
    bool drawn = generator.Generate(image);
    if (!drawn && generator.antialias && generator.spherical) {
        const int antialias = generator.antialias;
        generator.antialias = 0;
        drawn = generator.Generate(image);
        generator.antialias = antialias;
        result.withoutAntialias = drawn;
    }
    result.failure = generator.FrameFailure();
    result.note = generator.FrameNote();
    if (!drawn && result.failure.empty())
        result.failure = "OpenGL rendering failed";
    result.ok = drawn && result.failure.empty();
    return result;
}
