#pragma once
// Checks that an equirectangular world image has the orientation the
// renderer expects (longitude -180 at the left edge, Greenwich in the centre
// column, north up) and that the water mask agrees with the day images.
// Each check returns the list of problems found; empty means it passed.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace lumora::imageset {

struct Landmark {
    const char* name;
    double lon; // degrees east
    double lat; // degrees north
    bool land;
    bool colourful; // land that is never white or blue in a day image (no ice, no lakes)
};

// Places whose land or water is certain at any image size down to 64 × 32.
const std::vector<Landmark>& WorldLandmarks();

// A day image's pixel looks like open water: clearly blue.
bool LooksLikeWater(const cv::Vec3b& bgr);

// `mask`: one channel (or the red channel of three), water bright.
std::vector<std::string> CheckMaskLandmarks(const cv::Mat& mask);

// `day`: BGR. Water landmarks must look like water, colourful land must not.
std::vector<std::string> CheckDayLandmarks(const cv::Mat& day);

// How well the mask follows the day image's coastlines, over a grid of
// samples between 70° S and 70° N (sea ice and polar haze aside).
struct CoastAgreement {
    double blueIsWater = 0.0;   // of the clearly blue day pixels, the part the mask calls water
    double landIsNotBlue = 0.0; // of the clear land pixels of the mask, the part not blue in the day image
    int blueSamples = 0;
    int landSamples = 0;
};
CoastAgreement MeasureCoastAgreement(const cv::Mat& day, const cv::Mat& mask);

// Both parts of the agreement must reach `minimum` (0 … 1).
std::vector<std::string> CheckCoastAgreement(const cv::Mat& day, const cv::Mat& mask, double minimum = 0.95);

// The Moon's near side, rich in dark maria, must sit in the centre of the
// image: the mean brightness around longitude 0 is below that around 180°.
std::vector<std::string> CheckMoonOrientation(const cv::Mat& moon);

} // namespace lumora::imageset
