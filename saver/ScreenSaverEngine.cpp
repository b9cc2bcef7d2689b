#include "saver/ScreenSaverEngine.h"

#include "displays/MonitorList.h"
#include "engine/Scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

const SaverView kSaverKeyframes[kSaverKeyframeCount] = {
    // lat, angle, zoom, x, y, speed, Moon, cam x, cam y, cam z
    {19, -70.5, 3.65, 0.043, -0.51, 3, 0, 0, 0, 0},
    {0, 0, 1, 0.2, 0.1435, 3, 1, 1.7739, 0.7489, 5},
    {19, 70.5, 3.65, -0.043, -0.51, 3, 0, 0, 0, 0},
    {0, 0, 1, -0.0949, 0, 3, 1, -1.2453, -0.0811, 10},
    {30, 0, 1.1, 0, 0, 3, 0, 0, 0, 0},
    {-30, 0, 1.1, 0, 0, 3, 0, 0, 0, 0},
    {0, 0, 2, -0.25, 0, 3, 0, 0, 0, 0},
    {0, 0, 2, 0.25, 0, 3, 0, 0, 0, 0},
    {0, 0, 3, 0, 0.5, 3, 0, 0, 0, 0},
    {0, 0, 3, 0, -0.5, 3, 0, 0, 0, 0},
    {0, -90, 1.1, 0, 0, 3, 0, 0, 0, 0},
    {0, 90, 1.1, 0, 0, 3, 0, 0, 0, 0},
    {80, 0, 1.1, 0, 0, 3, 0, 0, 0, 0},
    {-80, 0, 1.1, 0, 0, 3, 0, 0, 0, 0},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// A gap between two frames longer than this means the frames were
// interrupted (a suspended process, say); the history is dropped instead of
// averaging the pause into the clock. Milliseconds.
constexpr std::uint32_t kInterruptedGap = 200;
// ... and longer than this many times the frame before it.
constexpr std::uint32_t kInterruptedFrames = 3;
// The first transition, its replacement by the start-up ramp, and every later
// one. Milliseconds.
constexpr std::uint32_t kFirstTransition = 5000;
constexpr std::uint32_t kStartupRamp = 3000;
constexpr std::uint32_t kTourTransition = 20000;
constexpr double kTurnSpeed = 3.0; // degrees per second
// One turn of the globe at that speed, ms.
constexpr std::uint64_t kTurnPeriodMs = static_cast<std::uint64_t>(360.0 / kTurnSpeed * 1000.0);

// The generator of the drifts: two steps of the linear congruence mod 2^31.
std::uint32_t NextRandom(std::uint32_t& seed)
{
    for (int i = 0; i < 2; ++i)
        seed = static_cast<std::uint32_t>((std::uint64_t{seed} * 1103515245u + 12345u) & 0x7FFFFFFFu);
    return seed;
}

// A drift moves the Moon-view camera closer by 0.6 to 0.7 Moon radii on each
// axis.
void Drift(SaverView& view, std::uint32_t& seed)
{
    for (int i = 7; i <= 9; ++i)
        view[i] -= (NextRandom(seed) % 1000 + 6000) / 10000.0;
}

} // namespace

CScreenSaverEngine::CScreenSaverEngine(CScene* scene, std::uint32_t processId, LogFunction log)
    : m_scene(scene), m_log(log ? log : CurrentLogFunction()), m_seed(processId & 0x7FFFFFFFu)
{
    m_to = NextKeyframe();
    m_to[5] = 0.0;
    m_from = m_to;
    m_view = m_to;
    m_transitionStart = 0;
    m_transitionDuration = kFirstTransition;
}

std::uint32_t CScreenSaverEngine::Random() { return NextRandom(m_seed); }

SaverView CScreenSaverEngine::NextKeyframe()
{
    if (m_keyframeQueue.empty()) {
        for (int row = 0; row < kSaverKeyframeCount; ++row)
            m_keyframeQueue.push_back(row);
    }
    const int row = m_keyframeQueue.front();
    m_keyframeQueue.pop_front();
    return kSaverKeyframes[row];
}

double CScreenSaverEngine::Ease(std::uint32_t elapsed, std::uint32_t duration)
{
    if (elapsed > duration || duration == 0)
        return 1.0;
    return (std::sin(kPi * elapsed / duration - kPi / 2.0) + 1.0) / 2.0;
}

bool CScreenSaverEngine::Interrupted(std::uint32_t now) const
{
    const std::uint32_t gap = now - m_frameHistory.back();
    if (gap <= kInterruptedGap)
        return false;
    // Frames that each take longer than the gap (a slow renderer) are no
    // interruption: the history would never fill and the globe would never
    // start to turn. A gap counts when it is also several frames long.
    const std::size_t n = m_frameHistory.size();
    return n >= 2 && gap > kInterruptedFrames * (m_frameHistory[n - 1] - m_frameHistory[n - 2]);
}

void CScreenSaverEngine::Step()
{
    const std::uint32_t now = TimeMs();
    std::uint32_t delta = m_lastDelta;
    if (!m_frameHistory.empty()) {
        if (Interrupted(now)) {
            m_frameHistory.clear();
        } else if (m_frameHistory.size() == kSaverFrameHistory) {
            delta = (now - m_frameHistory.front()) / static_cast<std::uint32_t>(kSaverFrameHistory);
            if (m_awaitingFrameRate) {
                m_awaitingFrameRate = false;
                m_rampStart = now;
                m_to[5] = kTurnSpeed;
                m_transitionStart = m_animTime;
                m_transitionDuration = kStartupRamp;
                m_driftNext = true;
            }
        }
    }
    m_lastDelta = delta;
    m_frameHistory.push_back(now);
    if (m_frameHistory.size() > kSaverFrameHistory)
        m_frameHistory.pop_front();

    if (m_shared) {
        double spin = 0.0;
        SharedStep(now, spin);
        WriteView(spin);
        DrawFrame();
        return;
    }

    m_animTime += delta;
    const std::uint32_t elapsed = m_animTime - m_transitionStart;
    const double t = Ease(elapsed, m_transitionDuration);
    for (std::size_t i = 0; i < m_view.size(); ++i)
        m_view[i] = m_from[i] + t * (m_to[i] - m_from[i]);
    // Kept within one revolution so the angle never loses precision over a
    // long night.
    WriteView(std::fmod(m_spin + m_view[5] / 1000.0 * delta, 360.0));

    DrawFrame();

    if (elapsed >= m_transitionDuration)
        NextTransition();
}

void CScreenSaverEngine::DrawStill()
{
    WriteView(m_spin);
    DrawFrame();
}

void CScreenSaverEngine::WriteView(double spin)
{
    m_spin = spin;
    if (!m_scene)
        return;
    CRenderRequest& r = m_scene->request;
    r.sphericalCenterLatitude = m_view[0];
    r.angleOfView = m_view[1];
    r.sphereScale = m_view[2];
    r.sphereOffsetX = m_view[3];
    r.sphereOffsetY = m_view[4];
    r.moonBlend = m_view[6];
    r.moonCameraX = m_view[7];
    r.moonCameraY = m_view[8];
    r.moonCameraZ = m_view[9];
    r.spin = spin;
}

void CScreenSaverEngine::NextTransition()
{
    m_from = m_to;
    if (m_driftNext) {
        Drift(m_to, m_seed);
    } else {
        m_to = NextKeyframe();
    }
    m_transitionStart = m_animTime;
    m_transitionDuration = kTourTransition;
    m_driftNext = !m_driftNext;
}

void CScreenSaverEngine::ShareTour(std::uint64_t wallMs)
{
    m_shared = true;
    m_wallAtStart = wallMs;
    m_monotonicAtStart = TimeMs();
    SharedTourAt(wallMs, m_held, m_heldSpin);
    m_held[5] = 0.0; // standing still until the frame rate is known
    m_view = m_held;
    m_spin = m_heldSpin;
    m_animTime = static_cast<std::uint32_t>(wallMs % kSharedTourCycleMs);
}

void CScreenSaverEngine::SharedTourAt(std::uint64_t wallMs, SaverView& view, double& spin)
{
    const std::uint64_t cycle = wallMs / kSharedTourCycleMs;
    const auto phase = static_cast<std::uint32_t>(wallMs % kSharedTourCycleMs);
    const std::uint32_t segment = phase / kTourTransition;
    const int row = static_cast<int>(segment / 2);

    // The drift after this keyframe, drawn from the cycle and the row alone,
    // so every process draws the same one.
    std::uint32_t seed =
        static_cast<std::uint32_t>((cycle * kSaverKeyframeCount + static_cast<std::uint64_t>(row)) * 2654435761u)
        & 0x7FFFFFFFu;
    SaverView drifted = kSaverKeyframes[row];
    Drift(drifted, seed);

    const bool drifting = segment % 2 == 0;
    const SaverView& from = drifting ? kSaverKeyframes[row] : drifted;
    const SaverView& to = drifting ? drifted : kSaverKeyframes[(row + 1) % kSaverKeyframeCount];
    const double t = Ease(phase % kTourTransition, kTourTransition);
    for (std::size_t i = 0; i < view.size(); ++i)
        view[i] = from[i] + t * (to[i] - from[i]);
    spin = kTurnSpeed * static_cast<double>(wallMs % kTurnPeriodMs) / 1000.0;
}

void CScreenSaverEngine::SharedStep(std::uint32_t now, double& spin)
{
    const std::uint64_t wall = m_wallAtStart + static_cast<std::uint32_t>(now - m_monotonicAtStart);
    m_animTime = static_cast<std::uint32_t>(wall % kSharedTourCycleMs);
    if (m_awaitingFrameRate) {
        m_view = m_held;
        spin = m_heldSpin;
        return;
    }
    SaverView live{};
    double liveSpin = 0.0;
    SharedTourAt(wall, live, liveSpin);
    // The ramp eases from the still view into the running tour; afterwards
    // the view is the tour's own.
    const double t = Ease(now - m_rampStart, kStartupRamp);
    for (std::size_t i = 0; i < m_view.size(); ++i)
        m_view[i] = m_held[i] + t * (live[i] - m_held[i]);
    // The shorter way round from the still turn to the running one.
    const double turn = std::remainder(liveSpin - m_heldSpin, 360.0);
    spin = std::fmod(m_heldSpin + t * turn + 360.0, 360.0);
}

std::vector<SaverViewport> ViewportsForMonitors(const CMonitorList& monitors)
{
    int minLeft = 0, minTop = 0, maxRight = 0, maxBottom = 0;
    for (const MonitorRect& r : monitors.rects) {
        minLeft = std::min(minLeft, r.left);
        minTop = std::min(minTop, r.top);
        maxRight = std::max(maxRight, r.right);
        maxBottom = std::max(maxBottom, r.bottom);
    }
    std::vector<SaverViewport> viewports;
    for (const MonitorRect& r : monitors.rects)
        viewports.push_back({r.left - minLeft, maxBottom - r.bottom, r.Width(), r.Height()});
    return viewports;
}

CScreenSaverEngineRealTime::CScreenSaverEngineRealTime(CScene* scene, std::uint32_t processId, LogFunction log,
                                                       Clock clock, UtcClock utcNow)
    : CScreenSaverEngine(scene, processId, log), m_clock(std::move(clock)),
      m_utcNow(utcNow ? std::move(utcNow) : UtcClock(CurrentUtcTime))
{
}

void CScreenSaverEngineRealTime::AddViewport(int width, int height, int y, int x)
{
    m_viewports.push_back({x, y, width, height});
}

std::uint32_t CScreenSaverEngineRealTime::TimeMs()
{
    if (m_clock)
        return m_clock();
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool CScreenSaverEngineRealTime::BlitSupported() { return GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object; }

bool CScreenSaverEngineRealTime::Blit(const SaverViewport& from, const SaverViewport& to)
{
    if (m_blitUnusable)
        return false;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
    if (BlitSupported())
        blit = glBlitFramebuffer;
    else if (GLEW_EXT_framebuffer_blit)
        blit = glBlitFramebufferEXT;
    if (!blit) {
        m_blitUnusable = true;
        return false;
    }
    glGetError();
    blit(from.x, from.y, from.x + from.width, from.y + from.height, to.x, to.y, to.x + to.width, to.y + to.height,
         GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // A multisampled window refuses copies between different places; every
    // display is then drawn instead.
    if (glGetError() != GL_NO_ERROR) {
        m_log("Frame-buffer copy refused; drawing every display.\n");
        m_blitUnusable = true;
        return false;
    }
    return true;
}

int ReducedSizeQuarters(bool softwareRenderer, std::uint32_t frameMs, std::uint32_t budgetMs)
{
    if (!softwareRenderer || frameMs <= budgetMs)
        return 4;
    // The fragment work, nearly all of a software frame, goes with the
    // number of pixels.
    return static_cast<std::uint64_t>(frameMs) * 9 / 16 <= budgetMs ? 3 : 2;
}

bool IsSoftwareRenderer(const char* rendererName)
{
    if (!rendererName)
        return false;
    const std::string name(rendererName);
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

bool CScreenSaverEngineRealTime::SetReducedSize(int width, int height)
{
    const CRenderRequest& request = m_scene->request;
    ReleaseGL();
    if (width <= 0 || height <= 0 || (width >= request.outputWidth && height >= request.outputHeight))
        return true;
    if (!BlitSupported())
        return false;
    glGenFramebuffers(1, &m_framebuffer);
    glGenRenderbuffers(1, &m_colourBuffer);
    glGenRenderbuffers(1, &m_depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_colourBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colourBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depthBuffer);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        ReleaseGL();
        return false;
    }
    m_reducedWidth = width;
    m_reducedHeight = height;
    return true;
}

int CScreenSaverEngineRealTime::DrawnWidth() const
{
    return m_framebuffer ? m_reducedWidth : m_scene->request.outputWidth;
}

int CScreenSaverEngineRealTime::DrawnHeight() const
{
    return m_framebuffer ? m_reducedHeight : m_scene->request.outputHeight;
}

void CScreenSaverEngineRealTime::ReleaseGL()
{
    if (m_framebuffer)
        glDeleteFramebuffers(1, &m_framebuffer);
    if (m_colourBuffer)
        glDeleteRenderbuffers(1, &m_colourBuffer);
    if (m_depthBuffer)
        glDeleteRenderbuffers(1, &m_depthBuffer);
    m_framebuffer = m_colourBuffer = m_depthBuffer = 0;
    m_reducedWidth = m_reducedHeight = 0;
}

SaverViewport CScreenSaverEngineRealTime::Reduced(const SaverViewport& v, int fullWidth, int fullHeight) const
{
    auto scale = [](int value, int reduced, int full) {
        return static_cast<int>(static_cast<long long>(value) * reduced / full);
    };
    return {scale(v.x, m_reducedWidth, fullWidth), scale(v.y, m_reducedHeight, fullHeight),
            scale(v.width, m_reducedWidth, fullWidth), scale(v.height, m_reducedHeight, fullHeight)};
}

bool CScreenSaverEngineRealTime::DrawReduced()
{
    CRenderRequest& request = m_scene->request;
    const int fullWidth = request.outputWidth;
    const int fullHeight = request.outputHeight;
    std::vector<SaverViewport> views = m_viewports;
    if (views.empty())
        views.push_back({0, 0, fullWidth, fullHeight});

    // Each distinct size once, into the off-screen frame buffer, with the
    // request's output size that of the frame buffer while drawing.
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    request.outputWidth = m_reducedWidth;
    request.outputHeight = m_reducedHeight;
    BeginFrame();
    std::vector<bool> first(views.size(), true);
    for (std::size_t i = 0; i < views.size(); ++i) {
        for (std::size_t j = 0; j < i && first[i]; ++j)
            first[i] = !(views[j].width == views[i].width && views[j].height == views[i].height);
        if (!first[i])
            continue;
        const SaverViewport v = Reduced(views[i], fullWidth, fullHeight);
        if (m_viewports.empty())
            m_scene->SetViewportAndProjection(v.height, 0, 0, 0, v.width, 0);
        else
            m_scene->SetViewportAndProjection(v.height, v.height, v.y, -v.x, v.width, v.width);
        DrawView();
        ++m_viewsDrawn;
    }
    request.outputWidth = fullWidth;
    request.outputHeight = fullHeight;

    // Scaled up into the window; displays of a size drawn before are copied
    // from the window 1:1, so equal displays stay exactly equal.
    bool copied = true;
    glGetError();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (!m_viewports.empty()) {
        // Parts of the window outside every display stay black.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    for (std::size_t i = 0; i < views.size() && copied; ++i) {
        const SaverViewport& to = views[i];
        if (first[i]) {
            const SaverViewport from = Reduced(to, fullWidth, fullHeight);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
            glBlitFramebuffer(from.x, from.y, from.x + from.width, from.y + from.height, to.x, to.y, to.x + to.width,
                              to.y + to.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            copied = glGetError() == GL_NO_ERROR;
            continue;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (std::size_t j = 0; j < i; ++j) {
            if (first[j] && views[j].width == to.width && views[j].height == to.height) {
                copied = Blit(views[j], to);
                ++m_viewsCopied;
                break;
            }
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return copied;
}

void CScreenSaverEngineRealTime::DrawFrame()
{
    CRenderRequest& request = m_scene->request;
    request.date = m_utcNow();
    if (m_framebuffer) {
        if (DrawReduced())
            return;
        // The window refused a scaled copy (a multisampled one may): from
        // now on every frame is drawn at full size.
        m_log("Scaled copy refused; drawing at full size.\n");
        ReleaseGL();
    }
    BeginFrame();
    if (m_viewports.empty()) {
        m_scene->SetViewportAndProjection(request.outputHeight, 0, 0, 0, request.outputWidth, 0);
        DrawView();
        ++m_viewsDrawn;
        return;
    }
    for (std::size_t i = 0; i < m_viewports.size(); ++i) {
        const SaverViewport& v = m_viewports[i];
        bool copied = false;
        for (std::size_t j = 0; j < i && !copied; ++j) {
            const SaverViewport& earlier = m_viewports[j];
            if (earlier.width == v.width && earlier.height == v.height)
                copied = Blit(earlier, v);
        }
        if (copied) {
            ++m_viewsCopied;
            continue;
        }
        // A tile whose view is exactly the viewport, shifted so that its
        // corner lands at (x, y) of the window: the scene sets the viewport
        // (-tileX, tileY + outputHeight - viewHeight, viewWidth, viewHeight).
        m_scene->SetViewportAndProjection(v.height, v.height, v.y, -v.x, v.width, v.width);
        DrawView();
        ++m_viewsDrawn;
    }
}

void CScreenSaverEngineRealTime::BeginFrame()
{
    if (!m_starsOnly) {
        m_scene->LoadAndClear();
        return;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void CScreenSaverEngineRealTime::DrawView()
{
    if (m_starsOnly)
        m_scene->DrawStars();
    else
        m_scene->Draw();
}
