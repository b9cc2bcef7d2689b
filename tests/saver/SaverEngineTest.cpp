// The real-time engine without a window: the tour, the easing, the smoothed
// frame clock and the start-up ramp on an injected clock, and the viewports
// of several displays.
#include "displays/MonitorList.h"
#include "engine/Scene.h"
#include "saver/ScreenSaverEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frames on a clock the test moves; drawing only counts.
class CTestEngine : public CScreenSaverEngine {
public:
    explicit CTestEngine(CScene* scene) : CScreenSaverEngine(scene, 0x80001234u) {}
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
    EXPECT_EQ(engine.AnimTime(), anim + 300);  // the pause is not averaged in
    engine.Run(1, 300);
    EXPECT_EQ(engine.LastDelta(), 300u);
}

TEST_F(SaverEngineTest, TourAlternatesDriftsAndKeyframesAndStartsAgain)
{
    engine.Run(21, 16);  // into the ramp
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
