// Reading texture images: libjpeg-turbo's API must give exactly the pixels
// OpenCV's reader gives (the textures must not change), for every kind of
// JPEG and for the formats left to OpenCV.
#include "engine/ImageFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Colour that changes from pixel to pixel in every channel, odd-sized so the
// chroma subsampling has partial blocks at the edges.
cv::Mat Picture()
{
    cv::Mat image(37, 61, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 7),
                                                  static_cast<uint8_t>((x * y) & 0xFF));
    return image;
}

TEST(ImageFile, ReadsAsOpenCvReadsEveryKindOfFile)
{
    lumora_test::CTempFolder temp("image-file");
    cv::Mat grey;
    cv::extractChannel(Picture(), grey, 1);
    const struct {
        const char* name;
        cv::Mat image;
        std::vector<int> parameters;
    } cases[] = {
        {"baseline.jpg", Picture(), {cv::IMWRITE_JPEG_QUALITY, 90}},
        {"progressive.jpg", Picture(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {"optimised.jpg", Picture(), {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_QUALITY, 100}},
        {"grey.jpg", grey, {}},
        {"picture.png", Picture(), {}},
        {"picture.bmp", Picture(), {}},
        {"jpeg-named.png", Picture(), {}},  // the contents decide, not the name
    };
    for (const auto& c : cases) {
        std::string path = temp / c.name;
        const bool jpegInside = std::string(c.name) == "jpeg-named.png";
        ASSERT_TRUE(cv::imwrite(jpegInside ? path + ".jpg" : path, c.image, c.parameters)) << c.name;
        if (jpegInside)
            std::rename((path + ".jpg").c_str(), path.c_str());
        cv::Mat read;
        ASSERT_TRUE(ReadImageFileBgr(path, read)) << c.name;
        const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_EQ(read.type(), CV_8UC3) << c.name;
        ASSERT_EQ(read.size(), expected.size()) << c.name;
        EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0) << c.name;
    }
}

TEST(ImageFile, UnreadableFilesGiveNoImage)
{
    lumora_test::CTempFolder temp("image-file");
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", Picture(), jpeg));
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"text.jpg", "not a picture"},
        {"empty.jpg", ""},
        {"cut.jpg", std::string(jpeg.begin(), jpeg.begin() + 40)},
    };
    for (const auto& c : cases) {
        const std::string path = temp / c.name;
        std::ofstream(path, std::ios::binary) << c.contents;
        cv::Mat read(2, 2, CV_8UC3);
        EXPECT_FALSE(ReadImageFileBgr(path, read)) << c.name;
        EXPECT_TRUE(read.empty()) << c.name;
    }
    cv::Mat read;
    EXPECT_FALSE(ReadImageFileBgr(temp / "missing.jpg", read));
    EXPECT_FALSE(ReadImageFileBgr(temp.Path(), read)) << "a folder";
}

// CMYK and YCCK JPEG take OpenCV's way; OpenCV reports no damage, so a
// damaged one is found by libjpeg-turbo first and refused.
TEST(ImageFile, CmykJpegReadsAsOpenCvReadsItAndADamagedOneIsRefused)
{
    const std::string folder = std::string(LUMORA_SOURCE_DIR) + "/tests/fuzz/";
    const std::string good = folder + "seeds/image_file/cmyk.jpg";  // YCCK, as libjpeg-turbo writes CMYK
    cv::Mat read;
    ASSERT_TRUE(ReadImageFileBgr(good, read));
    const cv::Mat expected = cv::imread(good, cv::IMREAD_COLOR);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);

    const std::string damaged = folder + "regressions/image_file/damaged-cmyk.jpg";
    for (const bool redOnly : {false, true}) {
        cv::Mat image(2, 2, CV_8UC3);
        std::string failure;
        EXPECT_FALSE(redOnly ? ReadImageFileRed(damaged, image, &failure) : ReadImageFileBgr(damaged, image, &failure));
        EXPECT_TRUE(image.empty());
        EXPECT_NE(failure.find("damaged picture data"), std::string::npos) << failure;
    }
}

} // namespace
