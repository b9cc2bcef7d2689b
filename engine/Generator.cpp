#include "engine/Generator.h"

#include "engine/OpenGLEgl.h"
#include "engine/Scene.h"
#include "engine/ThreadPriority.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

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

} // namespace

// The render thread with its context and scene. Exactly one exists while any
// CGenerator does.
class CRenderEngine {
public:
    explicit CRenderEngine(LogFunction log);
    ~CRenderEngine();

    // One request, on the calling thread, with the render lock held.
    bool Render(const CRenderRequest& request, const CGenerator::DrawHook& hook, cv::Mat& image);

    void SetLogFunction(LogFunction log) { m_log.store(log); }

private:
    void StartThread(bool handedOver);
    void ThreadMain(bool handedOver);
    void ServeRequest();
    void TakePriority(const CThreadPriority& priority);
    LogFunction Log() const { return m_log.load(); }

    std::atomic<LogFunction> m_log;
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

    // The pending request's output and result; handed between the caller and
    // the render thread by the two events.
    cv::Mat* m_output = nullptr;
    const CGenerator::DrawHook* m_hook = nullptr;
    bool m_success = false;
};

namespace {

std::mutex g_instanceLock;  // generator count and engine pointer
std::mutex g_renderLock;    // one Generate at a time
int g_instanceCount = 0;
CRenderEngine* g_engine = nullptr;

} // namespace

CRenderEngine::CRenderEngine(LogFunction log)
    : m_log(log)
{
    m_scene = std::make_unique<CScene>(log);
    m_context = std::make_unique<COpenGLEgl>(log);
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
            return;  // a successor thread carries on with the same context and scene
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

    // The frame is read straight into the caller's image unless it has to be
    // shrunk first, or the image is a region of a larger one (rows with gaps).
    cv::Mat frame;
    unsigned char* destination = output.data;
    if (request.antialias) {
        viewWidth *= 2;
        viewHeight *= 2;
        tileX *= 2;
        tileY *= 2;
        outputWidth *= 2;
        outputHeight *= 2;
        frame.create(outputHeight, outputWidth, CV_8UC4);
        destination = frame.data;
    } else if (!output.isContinuous()) {
        frame.create(outputHeight, outputWidth, CV_8UC4);
        destination = frame.data;
    }

    const bool createdNow = m_context->BeginFrame(outputWidth, outputHeight, destination);
    if (!m_context->ready) {
        log("Could not create context!");
        m_success = false;
        return;
    }
    if (createdNow)
        m_scene->Initialize();
    m_scene->SetViewportAndProjection(outputHeight, viewHeight, tileY, tileX, outputWidth, viewWidth);
    m_scene->LoadAndClear();
    m_scene->Draw();
    if (m_hook && *m_hook)
        (*m_hook)(request);
    glFinish();
    m_context->EndFrame();

    if (request.antialias)
        cv::resize(frame, output, output.size(), 0.0, 0.0, cv::INTER_AREA);
    else if (!frame.empty())
        frame.copyTo(output);
    // OpenGL delivers the bottom row first.
    cv::flip(output, output, 0);
    m_success = true;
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

bool CRenderEngine::Render(const CRenderRequest& request, const CGenerator::DrawHook& hook, cv::Mat& image)
{
    TakePriority(CallingThreadPriority());
    m_scene->request = request;
    m_output = &image;
    m_hook = &hook;
    m_requestEvent.Set();
    m_doneEvent.Wait();
    m_output = nullptr;
    m_hook = nullptr;
    return m_success;
}

CGenerator::CGenerator()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    ++g_instanceCount;
    CurrentLogFunction()("Generator instances: %d", g_instanceCount);
    if (g_instanceCount == 1)
        g_engine = new CRenderEngine(CurrentLogFunction());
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
    if (image.type() != CV_8UC4)
        return false;
    std::lock_guard<std::mutex> renderLock(g_renderLock);
    CRenderEngine* engine;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        engine = g_engine;
    }
    return engine->Render(*this, m_drawHook, image);
}

void CGenerator::SetLogFunction(LogFunction log)
{
    SetCurrentLogFunction(log);
}

int CGenerator::InstanceCount()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_instanceCount;
}

void UpdateRenderEngineLogFunction(LogFunction log)
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_engine)
        g_engine->SetLogFunction(log);
}
