#pragma once

// A stand-in image set: every installed image name (and "clouds_sample.jpg")
// as a small picture with a gradient, so that nothing is uniform and any
// decoder or texture failure still shows. For tests and the benchmark
// harness's smoke run, which must never need the real image set.

#include "codec/ImageEncoder.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Writes the images into `folder` (which must exist); returns the path that
// could not be written, or empty text when all were.
inline std::string WriteSampleImages(const std::string& folder)
{
    constexpr int kWidth = 64; // pixels; 2:1 like the real images
    constexpr int kHeight = 32;
    CImageCatalogue catalogue;
    std::vector<std::u16string> names = catalogue.topoImages;
    names.insert(names.end(), catalogue.topoBathyImages.begin(), catalogue.topoBathyImages.end());
    names.insert(names.end(), catalogue.nightImages.begin(), catalogue.nightImages.end());
    for (const std::u16string& path : {catalogue.ScreenSaverMaskPath(), catalogue.MoonPath()})
        names.push_back(path.substr(path.rfind(u'/') + 1)); // the file name alone
    names.push_back(u"clouds_sample.jpg");
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 4), static_cast<uchar>(y * 8), 128);
    for (const std::u16string& name : names) {
        const std::string path = folder + "/" + utf8util::Utf8FromUtf16(name);
        if (!WriteImageFile(path, image))
            return path;
    }
    return {};
}
