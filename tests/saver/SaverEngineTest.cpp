// The real-time engine without a window: the tour, the easing, the smoothed
// frame clock and the start-up ramp on an injected clock, the tour shared by
// the screen savers of several displays, the viewports of several displays
// and how a window's place on them decides its drawing.
#include "displays/MonitorList.h"
#include "engine/Scene.h"
#include "saver/ScreenSaverEngine.h"
#include "saver/WindowPlacement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frames on a clock the test moves; drawing only counts.
class CTestEngine : public CScreenSaverEngine {
public:
    explicit CTestEngine(CScene* scene, std::uint32_t processId = 0x80001234u) : CScreenSaverEngine(scene, processId) {}
    void DrawFrame() override { ++frames; }
    std::uint32_t TimeMs() override { return now; }

    // `count` frames, `interval` ms apart.
    void Run(int count, std::uint32_t interval)
    {
        for (int i = 0; i < count; ++i) {
            now += interval;
            Step();
        }
    }

    std::uint32_t now = 5000;
    int frames = 0;
};

class SaverEngineTest : public testing::Test {
protected:
    CScene scene{nullptr};
    CTestEngine engine{&scene};
};

void ExpectView(const SaverView& actual, const SaverView& expected, double tolerance = 1e-9)
{
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

TEST_F(SaverEngineTest, StandsStillForTwentyFramesThenRampsUpTheTurn)
{
    engine.Run(20, 16);
    EXPECT_EQ(engine.AnimTime(), 0u);
    EXPECT_TRUE(engine.AwaitingFrameRate());
    SaverView still = kSaverKeyframes[0];
    still[5] = 0.0;
    ExpectView(engine.View(), still);
    EXPECT_EQ(scene.request.spin, 0.0);
    EXPECT_DOUBLE_EQ(scene.request.sphericalCenterLatitude, 19.0);
    EXPECT_DOUBLE_EQ(scene.request.angleOfView, -70.5);
    EXPECT_DOUBLE_EQ(scene.request.sphereScale, 3.65);

    // The 21st frame has 20 timestamps to average over.
    engine.Run(1, 16);
    EXPECT_FALSE(engine.AwaitingFrameRate());
    EXPECT_EQ(engine.LastDelta(), 16u);
    EXPECT_EQ(engine.TransitionDuration(), 3000u);
    EXPECT_EQ(engine.To()[5], 3.0);

    // Half-way through the ramp the speed is eased to half; at its end the
    // globe turns 3 degrees per second.
    engine.Run(1500 / 16, 16);
    EXPECT_NEAR(engine.View()[5], 1.5, 0.05);
    engine.Run(3000 / 16, 16);
    const double before = scene.request.spin;
    engine.Run(1000 / 16, 16);
    EXPECT_NEAR(scene.request.spin - before, 3.0 * 992 / 1000, 1e-6);
    EXPECT_EQ(engine.frames, 21 + 93 + 187 + 62);
}

TEST_F(SaverEngineTest, SmoothsTheFrameClockAndSurvivesInterruptions)
{
    // Alternating 10 and 30 ms frames advance the clock by their average.
    for (int i = 0; i < 40; ++i)
        engine.Run(1, i % 2 ? 30 : 10);
    EXPECT_EQ(engine.LastDelta(), 20u);

    // A pause of a second is not averaged in: the clock moves on by the
    // last frame time, and restarts averaging after 20 new frames.
    const std::uint32_t anim = engine.AnimTime();
    engine.Run(1, 1000);
    EXPECT_EQ(engine.AnimTime(), anim + 20);
    engine.Run(19, 50);
    EXPECT_EQ(engine.LastDelta(), 20u);
    engine.Run(1, 50);
    EXPECT_EQ(engine.LastDelta(), 50u);
}

// A renderer slower than 5 frames per second still gets the globe turning:
// its frames are no interruption, but a pause of several frames is.
TEST_F(SaverEngineTest, SlowFramesStartTheTurnAndLongPausesStillCount)
{
    engine.Run(21, 300);
    EXPECT_FALSE(engine.AwaitingFrameRate());
    EXPECT_EQ(engine.LastDelta(), 300u);
    engine.Run(5, 300);
    EXPECT_EQ(engine.AnimTime(), 6u * 300);

    const std::uint32_t anim = engine.AnimTime();
    engine.Run(1, 3000);
    EXPECT_EQ(engine.AnimTime(), anim + 300); // the pause is not averaged in
    engine.Run(1, 300);
    EXPECT_EQ(engine.LastDelta(), 300u);
}

TEST_F(SaverEngineTest, TourAlternatesDriftsAndKeyframesAndStartsAgain)
{
    engine.Run(21, 16); // into the ramp
    std::vector<SaverView> targets;
    std::uint32_t start = engine.TransitionStart();
    while (targets.size() < 2 * kSaverKeyframeCount + 4) {
        engine.Run(1, 16);
        if (engine.TransitionStart() != start) {
            start = engine.TransitionStart();
            EXPECT_EQ(engine.TransitionDuration(), 20000u);
            ExpectView(engine.From(), targets.empty() ? engine.From() : targets.back());
            targets.push_back(engine.To());
        }
    }
    // Drift, row 1, drift, row 2, ..., row 13, drift, row 0, drift, row 1.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            const SaverView& previous = i == 0 ? kSaverKeyframes[0] : targets[i - 1];
            for (int k = 0; k < 10; ++k) {
                const double drop = previous[k] - targets[i][k];
                if (k >= 7) {
                    EXPECT_GE(drop, 0.6);
                    EXPECT_LT(drop, 0.7);
                } else if (k != 5) {
                    EXPECT_EQ(drop, 0.0);
                }
            }
        } else {
            ExpectView(targets[i], kSaverKeyframes[(i / 2 + 1) % kSaverKeyframeCount]);
        }
    }
}

TEST_F(SaverEngineTest, EasesSlowlyAtBothEnds)
{
    EXPECT_DOUBLE_EQ(CScreenSaverEngine::Ease(0, 20000), 0.0);
    EXPECT_NEAR(CScreenSaverEngine::Ease(10000, 20000), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(CScreenSaverEngine::Ease(20000, 20000), 1.0);
    EXPECT_DOUBLE_EQ(CScreenSaverEngine::Ease(25000, 20000), 1.0);
    EXPECT_LT(CScreenSaverEngine::Ease(1000, 20000), 0.01);
    EXPECT_GT(CScreenSaverEngine::Ease(19000, 20000), 0.99);
    double previous = 0.0;
    for (std::uint32_t t = 0; t <= 20000; t += 500) {
        EXPECT_GE(CScreenSaverEngine::Ease(t, 20000), previous);
        previous = CScreenSaverEngine::Ease(t, 20000);
    }
}

// 2026-03-01 12:00:00 UTC in ms since 1970: some moment in the middle of a
// tour cycle.
constexpr std::uint64_t kWallMs = 1772366400000ull;

// Two screen savers of one screen, started 1.7 s apart with clocks of their
// own and different frame rates, show the same view and turn at the same
// moment once their start-up ramps are done.
TEST(SaverSharedTourTest, ProcessesStartedApartShowTheSameMoment)
{
    CScene firstScene(nullptr), secondScene(nullptr);
    CTestEngine first(&firstScene, 101), second(&secondScene, 202);
    first.now = 1000;
    second.now = 987654;
    first.ShareTour(kWallMs);
    EXPECT_TRUE(first.SharedTour());
    // The first frames stand still on the view of the start.
    first.Run(20, 40);
    SaverView startView{};
    double startSpin = 0.0;
    CScreenSaverEngine::SharedTourAt(kWallMs, startView, startSpin);
    startView[5] = 0.0;
    ExpectView(first.View(), startView);
    EXPECT_DOUBLE_EQ(firstScene.request.spin, startSpin);

    first.Run(1700 / 40 - 20, 40); // 1.7 s after the first one started
    second.ShareTour(kWallMs + 1700);
    second.Run(20, 33);
    EXPECT_NE(firstScene.request.spin, secondScene.request.spin);
    // Both past their ramps, then at the same wall-clock moment.
    first.Run(8000 / 40, 40);
    const std::uint64_t firstWall = kWallMs + (first.now - 1000);
    const std::uint32_t secondTarget = static_cast<std::uint32_t>(firstWall - (kWallMs + 1700)) + 987654;
    ASSERT_LT(second.now, secondTarget);
    while (second.now + 33 < secondTarget)
        second.Run(1, 33);
    second.Run(1, secondTarget - second.now);
    ExpectView(first.View(), second.View(), 1e-9);
    EXPECT_NEAR(firstScene.request.spin, secondScene.request.spin, 1e-9);
    EXPECT_DOUBLE_EQ(firstScene.request.sphereScale, secondScene.request.sphereScale);

    // And that moment is the tour's own: the clock, not the frames, moves it.
    SaverView expected{};
    double expectedSpin = 0.0;
    CScreenSaverEngine::SharedTourAt(firstWall, expected, expectedSpin);
    ExpectView(first.View(), expected, 1e-9);
    EXPECT_NEAR(firstScene.request.spin, expectedSpin, 1e-9);
}

// The still view eases into the running tour; the turn takes the short way.
TEST(SaverSharedTourTest, TheRampJoinsTheRunningTourWithoutAJump)
{
    CScene scene(nullptr);
    CTestEngine engine(&scene);
    // The globe's turn is 358 degrees at the start: the live turn passes
    // 360 during the still frames.
    const std::uint64_t start = kWallMs - kWallMs % 120000 + 119333;
    engine.ShareTour(start);
    engine.Run(21, 100);
    double previous = scene.request.spin;
    for (int i = 0; i < 40; ++i) {
        engine.Run(1, 100);
        const double step = std::remainder(scene.request.spin - previous, 360.0);
        EXPECT_GE(step, -1e-9) << i;
        EXPECT_LT(step, 2.0) << i; // a short move, never a jump round the globe
        previous = scene.request.spin;
    }
    SaverView live{};
    double liveSpin = 0.0;
    CScreenSaverEngine::SharedTourAt(start + 61 * 100, live, liveSpin);
    ExpectView(engine.View(), live, 1e-9);
    EXPECT_NEAR(std::remainder(scene.request.spin - liveSpin, 360.0), 0.0, 1e-9);
}

// The shared tour: every keyframe in order, a drift after each, a cycle of
// 28 moves of 20 seconds; the drifts differ from cycle to cycle but not from
// process to process, and the globe turns 3 degrees a second.
TEST(SaverSharedTourTest, CyclesThroughTheKeyframesWithDriftsInBetween)
{
    const std::uint64_t cycleStart = kWallMs - kWallMs % kSharedTourCycleMs;
    EXPECT_EQ(kSharedTourCycleMs, 560000u);
    SaverView view{};
    double spin = 0.0;
    for (int row = 0; row < kSaverKeyframeCount; ++row) {
        SCOPED_TRACE(row);
        CScreenSaverEngine::SharedTourAt(cycleStart + row * 40000ull, view, spin);
        ExpectView(view, kSaverKeyframes[row]);
        // After the drift: the same view but for the Moon-view camera.
        CScreenSaverEngine::SharedTourAt(cycleStart + row * 40000ull + 20000, view, spin);
        for (int k = 0; k < 10; ++k) {
            const double drop = kSaverKeyframes[row][k] - view[k];
            if (k >= 7) {
                EXPECT_GE(drop, 0.6) << k;
                EXPECT_LT(drop, 0.7) << k;
            } else {
                EXPECT_EQ(drop, 0.0) << k;
            }
        }
    }
    // The last move ends on the first keyframe, where the next cycle starts.
    CScreenSaverEngine::SharedTourAt(cycleStart + kSharedTourCycleMs - 1, view, spin);
    ExpectView(view, kSaverKeyframes[0], 1e-6);
    SaverView next{};
    CScreenSaverEngine::SharedTourAt(cycleStart + kSharedTourCycleMs + 20000, next, spin);
    CScreenSaverEngine::SharedTourAt(cycleStart + 20000, view, spin);
    EXPECT_NE(next[7], view[7]);
    // Half-way through a move, the view is half-way.
    CScreenSaverEngine::SharedTourAt(cycleStart + 40000 + 20000 + 10000, view, spin);
    EXPECT_NEAR(view[2], (kSaverKeyframes[1][2] + kSaverKeyframes[2][2]) / 2.0, 1e-9);

    double later = 0.0;
    CScreenSaverEngine::SharedTourAt(kWallMs, view, spin);
    CScreenSaverEngine::SharedTourAt(kWallMs + 10000, view, later);
    EXPECT_NEAR(std::remainder(later - spin, 360.0), 30.0, 1e-9);
}

// The Part's tour stays as it was where one process draws every display.
TEST(SaverSharedTourTest, ASingleProcessStartsAtTheFirstKeyframe)
{
    CScene scene(nullptr);
    CTestEngine engine(&scene);
    EXPECT_FALSE(engine.SharedTour());
    engine.Run(1, 16);
    SaverView still = kSaverKeyframes[0];
    still[5] = 0.0;
    ExpectView(engine.View(), still);
}

struct PlacementCase {
    const char* name;
    MonitorRect window;
    bool spansDesktop;
    std::vector<MonitorRect> monitors;
    bool fullScreen;
    bool sharedTour;
};

TEST(SaverPlacementTest, FullScreenWhenAWholeDisplayIsCoveredSharedWhenOnlyOneOfSeveral)
{
    const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    const PlacementCase cases[] = {
        {"run mode over two displays", {0, 0, 3840, 1080}, true, two, true, false},
        {"xscreensaver's window on the left display", {0, 0, 1920, 1080}, false, two, true, true},
        {"xscreensaver's window on the right display", {1920, 0, 3840, 1080}, false, two, true, true},
        {"a host's window over both", {0, 0, 3840, 1080}, false, two, true, false},
        {"the only display", {0, 0, 1920, 1080}, false, {{0, 0, 1920, 1080}}, true, false},
        {"a settings preview", {600, 400, 920, 600}, false, two, false, false},
        {"a window a pixel short of a display", {0, 0, 1919, 1080}, false, two, false, false},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SaverPlacement placement = PlaceSaverWindow(c.window, c.spansDesktop, c.monitors);
        EXPECT_EQ(placement.fullScreen, c.fullScreen);
        EXPECT_EQ(placement.sharedTour, c.sharedTour);
    }
}

struct ViewportCase {
    const char* name;
    std::vector<MonitorRect> monitors;
    std::vector<SaverViewport> expected;
};

TEST(SaverViewportTest, OneViewportPerDisplayFromTheBottomLeft)
{
    const ViewportCase cases[] = {
        {"two equal side by side",
         {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"1920x1080 with 1280x1024 on its right, tops aligned",
         {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}},
         {{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}},
        {"three, the outer ones bottom-aligned",
         {{0, 56, 1280, 1080}, {1280, 0, 3200, 1080}, {3200, 56, 4480, 1080}},
         {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}, {3200, 0, 1280, 1024}}},
        {"stacked", {{0, 0, 1920, 1080}, {0, 1080, 1920, 2160}}, {{0, 1080, 1920, 1080}, {0, 0, 1920, 1080}}},
        {"none", {}, {}},
    };
    for (const ViewportCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMonitorList list;
        list.rects = c.monitors;
        const std::vector<SaverViewport> viewports = ViewportsForMonitors(list);
        ASSERT_EQ(viewports.size(), c.expected.size());
        for (std::size_t i = 0; i < viewports.size(); ++i) {
            EXPECT_EQ(viewports[i].x, c.expected[i].x) << i;
            EXPECT_EQ(viewports[i].y, c.expected[i].y) << i;
            EXPECT_EQ(viewports[i].width, c.expected[i].width) << i;
            EXPECT_EQ(viewports[i].height, c.expected[i].height) << i;
        }
    }
}

} // namespace
