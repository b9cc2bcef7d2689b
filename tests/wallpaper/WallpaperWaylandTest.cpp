// `lumora --once` on real Wayland sessions, headless, each with two monitors
// of different sizes and scales: sway without Xwayland (swaybg shows each
// output its part) and GNOME Shell 43 (Mutter's display configuration,
// gsettings, a picture spanned over the monitors), in Mutter's physical
// layout (whole-number scales, its default) and its logical one (fractional
// scaling). Each time the displays are named from the compositor, each is
// rendered at its own pixel size, and the screen shows the picture.

#include <gtest/gtest.h>

#include "displays/MonitorList.h"
#include "text/GVariantText.h"
#include "outputs/WaylandOutputs.h"
#include "text/Utf8Util.h"
#include "support/FixtureProgram.h"
#include "support/TempFolder.h"
#include "support/WaylandSessions.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>

using lumora_test::CGnomeShellSession;
using lumora_test::CScopedEnv;
using lumora_test::CSwaySession;
using lumora_test::CTempFolder;
using lumora_test::MakeFixtureProgram;
using lumora_test::WaitFor;

namespace fs = std::filesystem;

namespace {

// Runs `lumora --once`; its exit status, its output in `output`.
int RunOnce(const std::string& lumora, std::string& output)
{
    const CommandResult result = RunCommand({lumora, "--once"}, 300);
    output = result.output;
    return result.exitStatus;
}

std::string DataFolder() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Lumora"; }

// The wallpaper was rendered: not one colour.
bool Drawn(const cv::Mat& part)
{
    cv::Scalar mean, deviation;
    cv::meanStdDev(part, mean, deviation);
    return deviation[0] + deviation[1] + deviation[2] > 10.0;
}

double MeanDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

std::string Describe(const CMonitorList& list)
{
    std::string text;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const MonitorRect& r = list.Rect(i);
        text += utf8util::Utf8FromUtf16(DisplayNameAt(list, i)) + " " + std::to_string(r.left) + ","
                + std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "\n";
    }
    return text;
}

} // namespace

// sway: HEADLESS-1 640 x 480 at 100 %, HEADLESS-2 800 x 600 at 200 % (400 x
// 300 in the layout) to its right.
TEST(WallpaperWaylandTest, SwayShowsEachOutputItsPictureAtItsPixels)
{
    CScopedEnv env;
    CTempFolder folder("wayland-sway");
    CSwaySession sway({"output HEADLESS-1 mode 640x480 position 0 0 scale 1",
                       "output HEADLESS-2 mode 800x600 position 640 0 scale 2"},
                      folder.Path(), env);
    if (!sway.Running() && sway.Error().find("not installed") != std::string::npos)
        GTEST_SKIP() << sway.Error();
    ASSERT_TRUE(sway.Running()) << sway.Error();
    sway.Export(env);
    const std::string lumora = MakeFixtureProgram(folder / "program", LUMORA_EXE);

    // The plain Wayland protocols tell the same as sway's IPC, without serial numbers.
    const std::vector<CompositorOutput> outputs = QueryWaylandOutputs(WaylandOutputProtocol::XdgOutput);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].connector, "HEADLESS-2");
    EXPECT_EQ(outputs[1].logicalWidth, 400);
    EXPECT_EQ(outputs[1].pixelWidth, 800);
    EXPECT_EQ(outputs[1].scale, 2.0);

    const CMonitorList monitors = CurrentMonitors();
    EXPECT_EQ(Describe(monitors), "headless () 0,0 640x480\nheadless () #2 1280,0 800x600\n");

    std::string said;
    ASSERT_EQ(RunOnce(lumora, said), 0) << said;
    const cv::Mat canvas = cv::imread(DataFolder() + "/current.bmp", cv::IMREAD_COLOR);
    ASSERT_EQ(canvas.size(), cv::Size(2080, 600));
    const cv::Rect parts[] = {{0, 0, 640, 480}, {1280, 0, 800, 600}};
    const char* names[] = {"HEADLESS-1", "HEADLESS-2"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(Drawn(canvas(parts[i])));
        cv::Mat shown;
        EXPECT_TRUE(WaitFor(
            [&] {
                shown = sway.Screenshot(folder.Path(), names[i]);
                return shown.size() == parts[i].size() && cv::norm(shown, canvas(parts[i]), cv::NORM_INF) <= 2;
            },
            20000))
            << "the screen shows " << shown.cols << "x" << shown.rows;
    }
}

namespace {

// GNOME Shell with a 2560 x 1440 monitor (Meta-0) and an 800 x 600 one
// (Meta-1) to its right; Meta-0 at `scale`.
class GnomeShellWallpaper : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        session = std::make_unique<CGnomeShellSession>(std::vector<std::string>{"2560x1440", "800x600"}, folder.Path(),
                                                       GetParam(), env);
        if (!session->Running() && session->Error().find("not installed") != std::string::npos)
            GTEST_SKIP() << session->Error();
        ASSERT_TRUE(session->Running()) << session->Error();
        session->Export(env);
    }

    // The supported scale of Meta-0's mode nearest to `wanted`.
    double SupportedScale(double wanted)
    {
        GVariantValue state;
        std::string error;
        const std::string reply = session->Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                                "org.gnome.Mutter.DisplayConfig.GetCurrentState", {});
        if (!ParseGVariantText(reply, state, error) || state.items.size() < 2)
            return 1.0;
        double best = 1.0;
        for (const GVariantValue& scale : state.items[1].items.at(0).items.at(1).items.at(0).items.at(5).items)
            if (std::abs(scale.number - wanted) < std::abs(best - wanted))
                best = scale.number;
        return best;
    }

    CScopedEnv env;
    CTempFolder folder{"wayland-gnome"};
    std::unique_ptr<CGnomeShellSession> session;
};

} // namespace

TEST_P(GnomeShellWallpaper, DisplaysNamedAndThePictureSpannedOverThem)
{
    const bool fractional = GetParam();
    const double scale = SupportedScale(fractional ? 1.5 : 2.0);
    ASSERT_NE(scale, 1.0);
    const int logicalWidth = static_cast<int>(std::lround(2560 / scale));
    // Physical layout: places in pixels; logical layout: in logical pixels.
    const int secondX = fractional ? logicalWidth : 2560;
    ASSERT_TRUE(session->Configure(
        {{0, 0, scale, "Meta-0", "2560x1440@60.000"}, {secondX, 0, 1.0, "Meta-1", "800x600@60.000"}}));
    const std::string lumora = MakeFixtureProgram(folder / "program", LUMORA_EXE);

    // Either way each monitor is composed at its own pixels, the second one
    // right of the first.
    EXPECT_TRUE(WaitFor(
        [&] {
            return Describe(CurrentMonitors())
                   == "MetaVirtualMonitor (0x00) 0,0 2560x1440\nMetaVirtualMonitor (0x01) 2560,0 800x600\n";
        },
        10000))
        << Describe(CurrentMonitors());

    std::string said;
    ASSERT_EQ(RunOnce(lumora, said), 0) << said;
    const cv::Mat canvas = cv::imread(DataFolder() + "/current.bmp", cv::IMREAD_COLOR);
    ASSERT_EQ(canvas.size(), cv::Size(3360, 1440));
    const cv::Rect first(0, 0, 2560, 1440), second(2560, 0, 800, 600);
    EXPECT_TRUE(Drawn(canvas(first)));
    EXPECT_TRUE(Drawn(canvas(second)));

    // The shell draws the stage at the largest scale: the first monitor is
    // its picture pixel for pixel; under fractional scaling the second,
    // at 100 %, shows its picture magnified to its place. The top bar and a
    // notification cover the top of each monitor.
    const double magnification = fractional ? scale : 1.0;
    const cv::Rect secondShown(2560, 0, static_cast<int>(std::lround(800 * magnification)),
                               static_cast<int>(std::lround(600 * magnification)));
    const int below = static_cast<int>(200 * magnification);
    cv::Mat shot;
    double firstDifference = 255, secondDifference = 255;
    EXPECT_TRUE(WaitFor(
        [&] {
            session->Call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval", {"Main.overview.hide()"});
            shot = session->Screenshot("shot.png");
            if (shot.cols != std::lround((fractional ? logicalWidth + 800 : 3360) * magnification) || shot.rows != 1440)
                return false;
            const cv::Rect lowerFirst(0, below, 2560, 1440 - below);
            firstDifference = MeanDifference(shot(lowerFirst), canvas(lowerFirst));
            cv::Mat expected;
            cv::resize(canvas(second), expected, secondShown.size(), 0, 0, cv::INTER_LINEAR);
            const cv::Rect lower(0, below, secondShown.width, secondShown.height - below);
            secondDifference = MeanDifference(shot(secondShown)(lower), expected(lower));
            return firstDifference < 1.0 && secondDifference < (fractional ? 4.0 : 1.0);
        },
        30000))
        << "the screen is " << shot.cols << "x" << shot.rows << ", differing by " << firstDifference << " and "
        << secondDifference;
}

INSTANTIATE_TEST_SUITE_P(Layouts, GnomeShellWallpaper, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LogicalLayoutFractionalScale" : "PhysicalLayoutScale2";
                         });
