// The DXT1 encoder: byte for byte what stb_dxt's normal mode makes of the
// same blocks (the encoder textures were made with before), on pictures that
// reach every path of the method, at sizes that end in partial blocks and
// part-filled batches.
#include "engine/TextureCompression.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The reference, rounded exactly as the encoder must round.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

namespace {

std::vector<uint8_t> ReferenceDxt1(const cv::Mat& bgr)
{
    const int across = (bgr.cols + 3) / 4;
    const int down = (bgr.rows + 3) / 4;
    std::vector<uint8_t> blocks(static_cast<size_t>(across) * down * 8);
    uint8_t rgba[16 * 4];
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const cv::Vec3b& pixel =
                        bgr.at<cv::Vec3b>(std::min(by * 4 + y, bgr.rows - 1), std::min(bx * 4 + x, bgr.cols - 1));
                    uint8_t* target = rgba + (y * 4 + x) * 4;
                    target[0] = pixel[2];
                    target[1] = pixel[1];
                    target[2] = pixel[0];
                    target[3] = 255;
                }
            }
            stb_compress_dxt_block(&blocks[(static_cast<size_t>(by) * across + bx) * 8], rgba, 0, STB_DXT_NORMAL);
        }
    }
    return blocks;
}

// The first block that differs, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference)
{
    if (ours.size() != reference.size())
        return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(reference.size());
    for (size_t i = 0; i < ours.size(); i += 8)
        if (std::memcmp(&ours[i], &reference[i], 8) != 0)
            return "block " + std::to_string(i / 8);
    return "none";
}

// The colour of pixel (x, y) of a test picture.
using Painter = cv::Vec3b (*)(int x, int y, std::mt19937& rng);

struct PictureCase {
    const char* name;
    Painter paint;
};

uint8_t Byte(unsigned value) { return static_cast<uint8_t>(value % 256); }

const PictureCase kPictures[] = {
    // Noise: every block takes the principal axis and the refinement.
    {"noise", [](int, int, std::mt19937& rng) { return cv::Vec3b(Byte(rng()), Byte(rng()), Byte(rng())); }},
    // Smooth gradients with a little noise, like photographs.
    {"gradients",
     [](int x, int y, std::mt19937& rng) {
         return cv::Vec3b(Byte(x * 5 + rng() % 9), Byte(y * 3 + x + rng() % 5), Byte(x * y / 7));
     }},
    // One colour per block (the tabled end points), of every value.
    {"flat blocks",
     [](int x, int y, std::mt19937&) {
         const unsigned block = static_cast<unsigned>((y / 4) * 64 + x / 4);
         return cv::Vec3b(Byte(block), Byte(block * 7), Byte(block * 13));
     }},
    // Nearly flat: pixels that all fall on one index (the refinement's
    // one-colour answer), axes too short to follow (luminance instead).
    {"nearly flat",
     [](int, int, std::mt19937& rng) {
         return cv::Vec3b(Byte(100 + rng() % 2), Byte(180 + rng() % 3), Byte(30 + rng() % 2));
     }},
    // Red and blue a step apart across a 5-bit boundary: which pixels end
    // up as end points depends on the luminance weights.
    {"faint red and blue",
     [](int, int, std::mt19937& rng) { return cv::Vec3b(Byte(102 + rng() % 2), 150, Byte(102 + rng() % 2)); }},
    // End points that quantise to one colour, greys, black and white.
    {"two colours",
     [](int, int, std::mt19937& rng) { return rng() % 2 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0); }},
    {"few greys",
     [](int, int, std::mt19937& rng) {
         const uint8_t v = Byte((rng() % 4) * 85);
         return cv::Vec3b(v, v, v);
     }},
};

TEST(TextureCompression, EveryBlockAsTheScalarEncoderMakesIt)
{
    // Widths that fill no, one and several batches of blocks, with partial
    // blocks at the right and bottom edges.
    const cv::Size sizes[] = {{256, 64}, {1, 1}, {3, 5}, {33, 9}, {61, 30}, {130, 17}};
    for (const PictureCase& picture : kPictures) {
        for (const cv::Size& size : sizes) {
            std::mt19937 rng(7);
            cv::Mat image(size, CV_8UC3);
            for (int y = 0; y < image.rows; ++y)
                for (int x = 0; x < image.cols; ++x)
                    image.at<cv::Vec3b>(y, x) = picture.paint(x, y, rng);
            const std::vector<uint8_t> ours = CompressDxt1(image);
            const std::vector<uint8_t> reference = ReferenceDxt1(image);
            EXPECT_EQ(ours.size(), Dxt1LevelBytes(size.width, size.height));
            EXPECT_TRUE(ours == reference)
                << picture.name << " " << size << ": first difference at " << FirstDifference(ours, reference);
        }
    }
}

TEST(TextureCompression, RegionOfALargerImage)
{
    // Rows with gaps between them (a region) read as a picture of their own.
    std::mt19937 rng(3);
    cv::Mat whole(40, 70, CV_8UC3);
    for (int y = 0; y < whole.rows; ++y)
        for (int x = 0; x < whole.cols; ++x)
            whole.at<cv::Vec3b>(y, x) = cv::Vec3b(rng() % 256, (x * 9) % 256, (y * 11) % 256);
    const cv::Mat region = whole(cv::Rect(5, 3, 41, 29));
    ASSERT_FALSE(region.isContinuous());
    EXPECT_TRUE(CompressDxt1(region) == ReferenceDxt1(region.clone()));
}

} // namespace
