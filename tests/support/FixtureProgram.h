#pragma once

// A tiny image set (64 x 32 pictures under the catalogue's names), and a
// built program in a program folder of its own with that set beside it, as
// an installation would have it: the programs find their images next to
// themselves.

#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace lumora_test {

// The tiny image set in `folder`: day a blue-green gradient, night dark
// orange, water in the western half, a grey Moon, and "black.bmp".
inline void WriteTinyImageSet(const std::filesystem::path& folder)
{
    auto write = [&](const std::u16string& name, const cv::Mat& image) {
        cv::imwrite((folder / utf8util::Utf8FromUtf16(name)).string(), image);
    };
    CImageCatalogue catalogue;
    cv::Mat day(32, 64, CV_8UC3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            day.at<cv::Vec3b>(y, x) = cv::Vec3b(200 - 2 * x, 80 + 4 * y, 40);
    for (const auto& names : {catalogue.topoImages, catalogue.topoBathyImages})
        for (const std::u16string& name : names)
            write(name, day);
    for (const std::u16string& name : catalogue.nightImages)
        write(name, cv::Mat(32, 64, CV_8UC3, cv::Scalar(0, 60, 120)));
    cv::Mat mask(32, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    mask.colRange(0, 32).setTo(cv::Scalar(255, 255, 255));
    write(u"bathy_mask_8192.jpg", mask);
    write(u"moon_8192.jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(128, 128, 128)));
    write(u"black.bmp", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
}

// Links (or copies) `executable` into `program` and writes the images
// beside it; returns the program's path there.
inline std::string MakeFixtureProgram(const std::filesystem::path& program, const std::string& executable)
{
    namespace fs = std::filesystem;
    fs::create_directories(program / "images");
    const fs::path target = program / fs::path(executable).filename();
    std::error_code linkError;
    fs::create_hard_link(executable, target, linkError);
    if (linkError)
        fs::copy_file(executable, target);
    WriteTinyImageSet(program / "images");
    return target.string();
}

} // namespace lumora_test
