// A downloaded cloud map, whatever its resolution, lands on the Earth where
// its pixels say: a synthetic cloud box goes through the updater's gate into
// clouds.jpg and is rendered on the flat map by the real scene.
#include "clouds/CloudImage.h"
#include "engine/SceneTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The cloud box, degrees.
constexpr double kWest = 20, kEast = 50, kSouth = 10, kNorth = 40;

// Longitude and latitude of pixel centres of a 720 x 360 flat map centred on 0.
double LongitudeOfColumn(int x) { return (x + 0.5) / 2.0 - 180.0; }
double LatitudeOfRow(int y) { return 90.0 - (y + 0.5) / 2.0; }

TEST(CloudDrape, CloudBoxLandsWhereItsPixelsSayAtEveryResolution)
{
    lumora_test::CTempFolder folder("clouds-drape");
    FixtureFolder fixtures;
    SceneRenderer renderer;
    for (int width : {2048, 8192}) {
        SCOPED_TRACE(width);
        // A PNG, so the gate re-encodes it: the renderer reads what the gate wrote.
        cv::Mat box(width / 2, width, CV_8UC1, cv::Scalar(0));
        const double perDegree = width / 360.0;
        box(cv::Rect(static_cast<int>((kWest + 180) * perDegree), static_cast<int>((90 - kNorth) * perDegree),
                     static_cast<int>((kEast - kWest) * perDegree), static_cast<int>((kNorth - kSouth) * perDegree)))
            .setTo(255);
        cv::randu(box(cv::Rect(0, width / 2 - 8, width, 8)), 0, 40); // faint noise: a real file's size
        const std::string download = folder / "clouds.jpg.download";
        const std::string target = folder / "clouds.jpg";
        std::vector<unsigned char> png;
        ASSERT_TRUE(cv::imencode(".png", box, png));
        std::ofstream(download, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        std::string error;
        ASSERT_TRUE(InstallCloudImage(download, target, &error)) << error;

        CRenderRequest request;
        request.date = UtcMoment(2024, 3, 20, 12, 0); // the Sun over the Gulf of Guinea
        request.spherical = 0;
        request.center = 0;
        request.stars = 0;
        request.atmosphere = 0;
        request.cloudfactor = 100;
        request.day = fixtures.Uniform("grey.png", {60, 60, 60});
        request.night = fixtures.Uniform("black.png", {0, 0, 0});
        request.clouds = target;
        const cv::Mat picture = renderer.Render(request, 720, 360);
        ASSERT_FALSE(picture.empty());
        if (const char* keep = std::getenv("LUMORA_KEEP_PICTURES"))
            cv::imwrite(std::string(keep) + "/cloud-drape-" + std::to_string(width) + ".png", picture);

        auto cloudy = [&picture](int x, int y) { return Brightness(picture.at<cv::Vec4b>(y, x)) > 0.6; };
        const int row = static_cast<int>((90 - (kSouth + kNorth) / 2) * 2);
        const int column = static_cast<int>(((kWest + kEast) / 2 + 180) * 2);
        int first = -1, last = -1;
        for (int x = 0; x < picture.cols; ++x) {
            if (cloudy(x, row)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        ASSERT_GE(first, 0) << "no clouds on the row through the box";
        EXPECT_NEAR(LongitudeOfColumn(first), kWest, 1.5);
        EXPECT_NEAR(LongitudeOfColumn(last), kEast, 1.5);
        int top = -1, bottom = -1;
        for (int y = 0; y < picture.rows; ++y) {
            if (cloudy(column, y)) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        EXPECT_NEAR(LatitudeOfRow(top), kNorth, 1.5);
        EXPECT_NEAR(LatitudeOfRow(bottom), kSouth, 1.5);
        // Outside the box the dark grey ground shows.
        EXPECT_LT(Brightness(picture.at<cv::Vec4b>(row, static_cast<int>((-30 + 180) * 2))), 0.35);
    }
}

} // namespace
