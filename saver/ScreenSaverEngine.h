#pragma once

#include "platform/Log.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <vector>

class CScene;
class CMonitorList;

// One camera position of the tour: ten values, each driving one field of the
// scene's request.
//   0 latitude facing the viewer (degrees)      -> sphericalCenterLatitude
//   1 angle of view (degrees)                   -> angleOfView
//   2 zoom factor                               -> sphereScale
//   3, 4 horizontal and vertical shift          -> sphereOffsetX, sphereOffsetY
//   5 rotation speed (degrees per second)       -> advances spin
//   6 Moon blend (0 = Earth view, 1 = Moon view) -> moonBlend
//   7, 8, 9 Moon-view camera sideways, upwards and distance (Moon radii)
//                                               -> moonCameraX, moonCameraY, moonCameraZ
using SaverView = std::array<double, 10>;

constexpr int kSaverKeyframeCount = 14;
// The fixed tour, visited in this order and then again from the start.
extern const SaverView kSaverKeyframes[kSaverKeyframeCount];

// Frames timed before the animation clock starts to run, and the length of the
// history the smoothed frame time is averaged over.
constexpr std::size_t kSaverFrameHistory = 20;

// Animates the scene's request through the tour: eased transitions between
// keyframes, drifts of the Moon-view camera in between, and a steady turn of
// the globe. The animation clock advances by the average duration of the last
// 20 frames, so single slow frames do not make the motion jump.
//
// Subclasses say how a frame is drawn and where milliseconds come from.
class CScreenSaverEngine {
public:
    CScreenSaverEngine(CScene* scene, std::uint32_t processId, LogFunction log = nullptr);
    virtual ~CScreenSaverEngine() = default;
    CScreenSaverEngine(const CScreenSaverEngine&) = delete;
    CScreenSaverEngine& operator=(const CScreenSaverEngine&) = delete;

    virtual void DrawFrame() = 0;
    // A monotonic clock in milliseconds; wraps at 2^32.
    virtual std::uint32_t TimeMs() = 0;

    // One frame: advance the clock, interpolate the view, write it into the
    // request, draw, and start the next transition when this one is done.
    void Step();
    // A frame of the view as it stands, without advancing any clock: for the
    // frames drawn while the textures are still being read.
    void DrawStill();

    // From now on the tour follows the wall clock instead of starting at
    // its first keyframe: `wallMs` is the current time in milliseconds since
    // 1970 (UTC), read once; the monotonic clock carries it on. Every process
    // shares one tour through the keyframes, a cycle of kSharedTourCycleMs
    // that starts at multiples of it since 1970, its drifts drawn from the
    // cycle's number, and the globe's turn is a function of the time as well.
    // So screen savers on several displays, started apart, show the same
    // moment. The first frames still stand still, and the start-up ramp then
    // eases from the still view into the running tour. Call before the first
    // Step.
    void ShareTour(std::uint64_t wallMs);
    bool SharedTour() const { return m_shared; }
    // The shared tour's view and the globe's turn (degrees) at `wallMs`.
    static void SharedTourAt(std::uint64_t wallMs, SaverView& view, double& spin);

    // The generator's next value: two steps of the linear congruence mod 2^31.
    std::uint32_t Random();

    std::uint32_t AnimTime() const { return m_animTime; }
    std::uint32_t LastDelta() const { return m_lastDelta; }
    bool AwaitingFrameRate() const { return m_awaitingFrameRate; }
    bool DriftNext() const { return m_driftNext; }
    std::uint32_t TransitionStart() const { return m_transitionStart; }
    std::uint32_t TransitionDuration() const { return m_transitionDuration; }
    const SaverView& From() const { return m_from; }
    const SaverView& To() const { return m_to; }
    // The view written by the last Step.
    const SaverView& View() const { return m_view; }

    // The easing of a transition: 0 at its start, 1 at its end, slow at both
    // ends (half a sine wave).
    static double Ease(std::uint32_t elapsed, std::uint32_t duration);

protected:
    CScene* m_scene;
    LogFunction m_log;

private:
    SaverView NextKeyframe();
    void NextTransition();
    // The view and turn of the frame at `now` (monotonic ms) in the shared
    // tour.
    void SharedStep(std::uint32_t now, double& spin);
    // Writes the view and the globe's turn into the scene's request.
    void WriteView(double spin);
    // Whether the time since the last frame, at `now`, broke the frames off.
    bool Interrupted(std::uint32_t now) const;

    std::uint32_t m_seed;
    std::uint32_t m_animTime = 0;
    bool m_awaitingFrameRate = true;
    std::deque<int> m_keyframeQueue;
    SaverView m_from{};
    SaverView m_to{};
    SaverView m_view{};
    double m_spin = 0.0; // the globe's turn written last, degrees
    std::uint32_t m_transitionStart = 0;
    std::uint32_t m_transitionDuration = 5000;
    bool m_driftNext = true;
    std::deque<std::uint32_t> m_frameHistory; // when the last frames began, ms
    std::uint32_t m_lastDelta = 0;

    // The shared tour: the wall clock and the monotonic clock at its start,
    // the view held still until the frame rate is known, and when the ramp
    // from it began (monotonic ms).
    bool m_shared = false;
    std::uint64_t m_wallAtStart = 0;
    std::uint32_t m_monotonicAtStart = 0;
    SaverView m_held{};
    double m_heldSpin = 0.0;
    std::uint32_t m_rampStart = 0;
};

// One pass of the shared tour: a 20-second drift after each of the fourteen
// keyframes, then a 20-second move to the next one. Milliseconds.
constexpr std::uint32_t kSharedTourCycleMs = 2u * kSaverKeyframeCount * 20000u;

// One display's part of the window, in window pixels with the origin at the
// window's bottom-left corner (OpenGL's convention).
struct SaverViewport {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SaverViewport& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The viewports of a full-screen window over the displays of `monitors`, in
// list order. The bounding box always contains the virtual desktop's origin,
// which is the window's top-left corner.
std::vector<SaverViewport> ViewportsForMonitors(const CMonitorList& monitors);

// How large a slow renderer draws: a software renderer whose smoothed frame
// time is over `budgetMs` draws at 3/4 of the window's width and height when
// that (9/16 of the pixels, so about 9/16 of the time) keeps it within
// budget, else at 1/2, never smaller. Returns the fraction in quarters: 4 is
// full size, as on every hardware renderer and whenever frames are fast
// enough.
int ReducedSizeQuarters(bool softwareRenderer, std::uint32_t frameMs, std::uint32_t budgetMs);
// True for the renderer names of Mesa's software rasterisers.
bool IsSoftwareRenderer(const char* rendererName);
// The frame-time budget of full-screen frames: 20 frames per second.
constexpr std::uint32_t kSaverFrameBudgetMs = 50;

// Draws the scene in the current OpenGL context of a window: the whole window
// as one view, or one view per display, each distinct size drawn once and
// copied into the displays of the same size with a frame-buffer blit.
// At a reduced size the views are drawn into an off-screen frame buffer and
// scaled up into the window, one scaled copy per distinct size.
class CScreenSaverEngineRealTime : public CScreenSaverEngine {
public:
    using Clock = std::function<std::uint32_t()>;
    using UtcClock = std::function<std::tm()>;

    // `clock` defaults to the monotonic clock, `utcNow` to the current time.
    CScreenSaverEngineRealTime(CScene* scene, std::uint32_t processId, LogFunction log = nullptr, Clock clock = Clock(),
                               UtcClock utcNow = UtcClock());

    void AddViewport(int width, int height, int y, int x);
    const std::vector<SaverViewport>& Viewports() const { return m_viewports; }

    // Frames show only the star field (the textures are still being read)
    // until this is cleared.
    void SetStarsOnly(bool starsOnly) { m_starsOnly = starsOnly; }
    bool StarsOnly() const { return m_starsOnly; }

    void DrawFrame() override;
    std::uint32_t TimeMs() override;

    // Draws at width x height from now on and scales up to the window; the
    // window's own size (or 0 x 0) draws at full size again. Needs the
    // context current; false, drawing at full size, when the driver has no
    // frame-buffer objects or blits.
    bool SetReducedSize(int width, int height);
    // The size drawn at: the window's own unless reduced.
    int DrawnWidth() const;
    int DrawnHeight() const;
    // Deletes the off-screen frame buffer; the drawing thread's call, with
    // the context current, before the context goes.
    void ReleaseGL();

    // Frames' views drawn and copied so far (diagnostics, benchmarks).
    std::uint64_t ViewsDrawn() const { return m_viewsDrawn; }
    std::uint64_t ViewsCopied() const { return m_viewsCopied; }

private:
    // Copies viewport `from` into `to`; false when the driver cannot.
    bool Blit(const SaverViewport& from, const SaverViewport& to);
    // Draws one view at a reduced size and scales the frame buffer up into
    // the window; false when a copy was refused.
    bool DrawReduced();
    // `v`, a part of a window of fullWidth x fullHeight, in the reduced frame
    // buffer's pixels.
    SaverViewport Reduced(const SaverViewport& v, int fullWidth, int fullHeight) const;
    static bool BlitSupported();
    // The frame's start (textures brought up to date, buffers cleared) and
    // one view's drawing, or their stars-only forms.
    void BeginFrame();
    void DrawView();

    Clock m_clock;
    UtcClock m_utcNow;
    std::vector<SaverViewport> m_viewports;
    bool m_blitUnusable = false;
    bool m_starsOnly = false;
    // The off-screen frame buffer of a reduced size; 0 = full size.
    unsigned m_framebuffer = 0;
    unsigned m_colourBuffer = 0;
    unsigned m_depthBuffer = 0;
    int m_reducedWidth = 0;
    int m_reducedHeight = 0;
    std::uint64_t m_viewsDrawn = 0;
    std::uint64_t m_viewsCopied = 0;
};
