#include "saver/ScreenSaverEngine.h"

#include "displays/MonitorList.h"
#include "engine/Scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>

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
// The first transition, its replacement by the start-up ramp, and every later
// one. Milliseconds.
constexpr std::uint32_t kFirstTransition = 5000;
constexpr std::uint32_t kStartupRamp = 3000;
constexpr std::uint32_t kTourTransition = 20000;
constexpr double kTurnSpeed = 3.0;  // degrees per second

} // namespace

CScreenSaverEngine::CScreenSaverEngine(CScene* scene, std::uint32_t processId, LogFunction log)
    : m_scene(scene)
    , m_log(log ? log : CurrentLogFunction())
    , m_seed(processId & 0x7FFFFFFFu)
{
    m_to = NextKeyframe();
    m_to[5] = 0.0;
    m_from = m_to;
    m_view = m_to;
    m_transitionStart = 0;
    m_transitionDuration = kFirstTransition;
}

std::uint32_t CScreenSaverEngine::Random()
{
    for (int i = 0; i < 2; ++i)
        m_seed = static_cast<std::uint32_t>((std::uint64_t{m_seed} * 1103515245u + 12345u) & 0x7FFFFFFFu);
    return m_seed;
}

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

void CScreenSaverEngine::Step()
{
    const std::uint32_t now = TimeMs();
    std::uint32_t delta = m_lastDelta;
    if (!m_frameHistory.empty()) {
        if (now - m_frameHistory.back() > kInterruptedGap) {
            m_frameHistory.clear();
        } else if (m_frameHistory.size() == kSaverFrameHistory) {
            delta = (now - m_frameHistory.front()) / static_cast<std::uint32_t>(kSaverFrameHistory);
            if (m_awaitingFrameRate) {
                m_to[5] = kTurnSpeed;
                m_awaitingFrameRate = false;
                m_transitionStart = m_animTime;
                m_transitionDuration = kStartupRamp;
                m_driftNext = true;
            }
        }
    }
    m_animTime += delta;
    m_lastDelta = delta;
    m_frameHistory.push_back(now);
    if (m_frameHistory.size() > kSaverFrameHistory)
        m_frameHistory.pop_front();

    const std::uint32_t elapsed = m_animTime - m_transitionStart;
    const double t = Ease(elapsed, m_transitionDuration);
    for (std::size_t i = 0; i < m_view.size(); ++i)
        m_view[i] = m_from[i] + t * (m_to[i] - m_from[i]);

    if (m_scene) {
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
        // Keep the turn in one revolution so the angle never loses precision
        // over a long night.
        r.spin = std::fmod(r.spin + m_view[5] / 1000.0 * delta, 360.0);
    }

    DrawFrame();

    if (elapsed >= m_transitionDuration)
        NextTransition();
}

void CScreenSaverEngine::NextTransition()
{
    m_from = m_to;
    if (m_driftNext) {
        for (int i = 7; i <= 9; ++i)
            m_to[i] -= (Random() % 1000 + 6000) / 10000.0;
    } else {
        m_to = NextKeyframe();
    }
    m_transitionStart = m_animTime;
    m_transitionDuration = kTourTransition;
    m_driftNext = !m_driftNext;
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
    : CScreenSaverEngine(scene, processId, log)
    , m_clock(std::move(clock))
    , m_utcNow(utcNow ? std::move(utcNow) : UtcClock(CurrentUtcTime))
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

bool CScreenSaverEngineRealTime::Blit(const SaverViewport& from, const SaverViewport& to)
{
    if (m_blitUnusable)
        return false;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
    if (GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object)
        blit = glBlitFramebuffer;
    else if (GLEW_EXT_framebuffer_blit)
        blit = glBlitFramebufferEXT;
    if (!blit) {
        m_blitUnusable = true;
        return false;
    }
    glGetError();
    blit(from.x, from.y, from.x + from.width, from.y + from.height, to.x, to.y, to.x + to.width,
         to.y + to.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // A multisampled window refuses copies between different places; every
    // display is then drawn instead.
    if (glGetError() != GL_NO_ERROR) {
        m_log("Frame-buffer copy refused; drawing every display.\n");
        m_blitUnusable = true;
        return false;
    }
    return true;
}

void CScreenSaverEngineRealTime::DrawFrame()
{
    CRenderRequest& request = m_scene->request;
    request.date = m_utcNow();
    m_scene->LoadAndClear();
    if (m_viewports.empty()) {
        m_scene->SetViewportAndProjection(request.outputHeight, 0, 0, 0, request.outputWidth, 0);
        m_scene->Draw();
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
        m_scene->Draw();
        ++m_viewsDrawn;
    }
}
