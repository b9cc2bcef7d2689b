// The Sun glare as the scene draws it, measured in real pixels on the
// off-screen context: its size follows the sphere scale, it is round in
// landscape and portrait views, and its rays come from fixed seeds.
#include "SceneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

namespace {

const cv::Vec3b Black{0, 0, 0};

// The glare as a blob: pixels whose red channel passes a threshold well
// inside the billboard (the core falls off as 1 / distance, so the blob is a
// disc unless the aspect correction is wrong).
struct Glare {
    cv::Point core;        // centre of the blob, pixels
    double diameter = 0;   // of the disc with the blob's area, pixels
    double elongation = 0; // horizontal over vertical second moment; 1 = round
};

Glare Measure(const cv::Mat& picture)
{
    cv::Mat red;
    cv::extractChannel(picture, red, 2);
    const cv::Mat blob = red > 25;
    const cv::Moments m = cv::moments(blob, true);
    Glare glare;
    if (m.m00 <= 0)
        return glare;
    glare.core = {static_cast<int>(std::lround(m.m10 / m.m00)), static_cast<int>(std::lround(m.m01 / m.m00))};
    glare.diameter = 2 * std::sqrt(m.m00 / 3.14159265358979);
    glare.elongation = m.mu20 / m.mu02;
    return glare;
}

class SunGlareTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    // Only the Sun can be bright: a black Earth, no stars, no atmosphere, no
    // clouds and no Moon. The view is centred 20 degrees east of the point
    // opposite the Sun, on its latitude, so the Sun stands beside the Earth
    // on the middle row, whatever the moment.
    cv::Mat Render(double sphereScale, int width, int height, const std::tm& moment = UtcMoment(2024, 3, 20, 12, 0))
    {
        CRenderRequest request;
        request.date = moment;
        request.spherical = 1;
        request.stars = 0;
        request.atmosphere = 0;
        request.cloudfactor = 0;
        request.center = 2020;
        request.sphericalCenterLatitude = 2000;
        request.sphereScale = sphereScale;
        request.day = folder.Uniform("black.png", Black);
        request.night = folder.Uniform("black.png", Black);
        return renderer.Render(request, width, height);
    }

    FixtureFolder folder;
    SceneRenderer renderer;
};

TEST_F(SunGlareTest, SizeFollowsTheSphereScaleAndStaysRoundInEitherOrientation)
{
    // Scales small enough to keep the Sun in the picture beside the Earth.
    const struct {
        const char* what;
        int width, height;
        double scale;
    } views[] = {{"landscape", 1920, 1080, 0.5}, {"portrait", 1080, 1920, 0.25}};
    for (const auto& view : views) {
        const cv::Mat small = Render(view.scale, view.width, view.height);
        const cv::Mat large = Render(2 * view.scale, view.width, view.height);
        ASSERT_FALSE(small.empty());
        if (const char* keep = std::getenv("LUMORA_KEEP_PICTURES")) {
            cv::Mat bgr;
            cv::cvtColor(large, bgr, cv::COLOR_BGRA2BGR);
            cv::imwrite(std::string(keep) + "/glare-" + view.what + ".png", bgr);
        }
        const Glare a = Measure(small), b = Measure(large);

        // On the middle row, beside the Earth in the middle.
        EXPECT_NEAR(a.core.y, view.height / 2, 2) << view.what;
        EXPECT_GT(std::abs(a.core.x - view.width / 2), view.width / 8) << view.what;
        EXPECT_GE(a.diameter, 10) << view.what << ": a glare is drawn";

        EXPECT_NEAR(a.elongation, 1.0, 0.25) << view.what << ": round";
        EXPECT_NEAR(b.elongation, 1.0, 0.25) << view.what << ": round";
        EXPECT_NEAR(b.diameter / a.diameter, 2.0, 0.2) << view.what;
    }
}

TEST_F(SunGlareTest, RaysComeFromFixedSeeds)
{
    // The same place on the screen at two moments half a year apart: the
    // glare, rays included, is the same pixel for pixel.
    const cv::Mat march = Render(1.0, 1920, 1080, UtcMoment(2024, 3, 20, 12, 0));
    const cv::Mat september = Render(1.0, 1920, 1080, UtcMoment(2024, 9, 22, 3, 30));
    const Glare glare = Measure(march);
    ASSERT_GE(glare.diameter, 10);
    ASSERT_EQ(Measure(september).core, glare.core);
    const cv::Rect around(glare.core.x - 100, glare.core.y - 100, 201, 201);
    // Single precision puts the Sun a hair apart; rays that moved would
    // differ by several levels all over.
    EXPECT_LE(cv::norm(march(around), september(around), cv::NORM_L1) / (201.0 * 201 * 4), 0.2);
    if (const char* keep = std::getenv("LUMORA_KEEP_PICTURES")) {
        cv::Mat bgr;
        cv::cvtColor(march(around), bgr, cv::COLOR_BGRA2BGR);
        cv::imwrite(std::string(keep) + "/glare-rays-x8.png", bgr * 8);
    }

    // Rays: on a circle around the core the red channel varies with the
    // angle, where the soft core alone would be the same all round.
    int lowest = 255, highest = 0;
    for (int degrees = 0; degrees < 360; ++degrees) {
        const double a = degrees * 3.14159265358979 / 180;
        const int x = glare.core.x + static_cast<int>(std::lround(40 * std::cos(a)));
        const int y = glare.core.y + static_cast<int>(std::lround(40 * std::sin(a)));
        const int red = march.at<cv::Vec4b>(y, x)[2];
        lowest = std::min(lowest, red);
        highest = std::max(highest, red);
    }
    EXPECT_GE(highest - lowest, 4) << lowest << " .. " << highest;
}

} // namespace
