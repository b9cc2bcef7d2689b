/*
 * Tests whether a world map lies the right way round by sampling it where the answer is known. The
 * landmark checks compare fixed places with the mask's brightness or the day image's blueness,
 * while the coast check compares those two images over a regular grid. The Moon check compares the
 * brightness of the centre with that of the two side edges. Places become pixels through
 * GeoToPixel, the mapping that also draws the mask, so mask and checks cannot drift apart.
 */
#include "tools/imageset/Landmarks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/imageset/WaterMask.h"

namespace lumora::imageset {

namespace {

std::string Describe(const Landmark& l)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (%.0f°, %.0f°)", l.name, l.lon, l.lat);
    return buf;
}

// Clamping matters at the borders: at a width of 8192, longitude 180 gives 8191.5, which rounds to
// 8192, one past the last column, and becomes 8191. Longitude -180 gives -0.5, rounds to -1 and
// becomes 0.
cv::Point PixelOf(double lon, double lat, cv::Size size)
{
    cv::Point2d p = GeoToPixel(lon, lat, size);
    int x = std::clamp(static_cast<int>(std::lround(p.x)), 0, size.width - 1);
    int y = std::clamp(static_cast<int>(std::lround(p.y)), 0, size.height - 1);
    return {x, y};
}

// Mean over a small square (about a third of a degree at 8192 pixels, one
// pixel on tiny images), so JPEG noise and single pixels do not decide.
cv::Scalar SampleMean(const cv::Mat& image, double lon, double lat)
{
    cv::Point c = PixelOf(lon, lat, image.size());
    // A width of 8192 gives a radius of 4 and a 9 × 9 box; below 2048 the radius is 0 and a single
    // pixel is read.
    int r = std::max(0, image.cols / 2048);
    cv::Rect box(c.x - r, c.y - r, 2 * r + 1, 2 * r + 1);
    // Near an edge the box would reach outside the image, which OpenCV rejects when taking a
    // region.
    box &= cv::Rect(0, 0, image.cols, image.rows);
    return cv::mean(image(box));
}

// The mask's water value in 0 … 255: the only channel, or red of BGR.
double MaskValue(const cv::Mat& mask, double lon, double lat)
{
    cv::Scalar s = SampleMean(mask, lon, lat);
    return mask.channels() >= 3 ? s[2] : s[0];
}

} // namespace

const std::vector<Landmark>& WorldLandmarks()
{
    // Built on first use and shared from then on. The last two flags are `land` and `colourful`:
    // Siberia, Greenland and Antarctica are land for the mask check, but the day check skips them
    // because snow and ice say nothing clear about colour.
    static const std::vector<Landmark> kLandmarks = {
        {"Sahara", 10, 23, true, true},
        {"Congo basin", 22, 0, true, true},
        {"Australia", 134, -25, true, true},
        {"Amazon", -55, -10, true, true},
        {"North American plains", -100, 40, true, true},
        {"Deccan", 78, 20, true, true},
        {"Siberia", 100, 62, true, false},
        {"Greenland", -40, 72, true, false},
        {"Antarctica", 45, -80, true, false},
        // Not (0°, 0°) itself: the Natural Earth outlines carry a one-pixel
        // "Null Island" marker there.
        {"Gulf of Guinea on the Greenwich meridian", 0, -3, false, false},
        {"North Atlantic at 30° W", -30, 30, false, false},
        {"South Atlantic", -30, -20, false, false},
        {"Central Pacific", -150, 0, false, false},
        {"North Pacific", -140, 30, false, false},
        {"South Pacific", -120, -30, false, false},
        {"Indian Ocean", 80, -20, false, false},
        {"Southern Ocean", 0, -55, false, false},
        {"Ionian Sea", 18, 35, false, false},
    };
    return kLandmarks;
}

// Both conditions are needed. BGR (30, 15, 10) passes. (12, 5, 4) has a strong ratio but leads by
// only 7, too little in near-black pixels. (200, 180, 170) leads by 20 but is under one and a half
// times the next channel, as in haze or snow.
bool LooksLikeWater(const cv::Vec3b& bgr)
{
    int b = bgr[0], other = std::max(bgr[1], bgr[2]);
    return b > other + 8 && 2 * b > 3 * other;
}

std::vector<std::string> CheckMaskLandmarks(const cv::Mat& mask)
{
    std::vector<std::string> problems;
    if (mask.empty())
        return {"the mask is empty"};
    for (const Landmark& l : WorldLandmarks()) {
        // Values between 64 and 192 fail for land and water alike: a landmark lies far from any
        // coast, so a half-filled 128 there is a problem either way.
        double v = MaskValue(mask, l.lon, l.lat);
        if (l.land && v > 64)
            problems.push_back("mask: " + Describe(l) + " should be land");
        if (!l.land && v < 192)
            problems.push_back("mask: " + Describe(l) + " should be water");
    }
    return problems;
}

std::vector<std::string> CheckDayLandmarks(const cv::Mat& day)
{
    std::vector<std::string> problems;
    if (day.empty() || day.channels() != 3)
        return {"the day image is not a colour image"};
    for (const Landmark& l : WorldLandmarks()) {
        if (l.land && !l.colourful)
            continue;
        cv::Scalar s = SampleMean(day, l.lon, l.lat);
        // The mean is rounded back to bytes so the same blue test serves landmarks and single
        // pixels.
        cv::Vec3b bgr(cv::saturate_cast<uchar>(s[0]), cv::saturate_cast<uchar>(s[1]), cv::saturate_cast<uchar>(s[2]));
        bool water = LooksLikeWater(bgr);
        if (l.land && water)
            problems.push_back("day: " + Describe(l) + " should not be blue");
        if (!l.land && !water)
            problems.push_back("day: " + Describe(l) + " should be blue water");
    }
    return problems;
}

CoastAgreement MeasureCoastAgreement(const cv::Mat& day, const cv::Mat& mask)
{
    CoastAgreement a;
    if (day.empty() || mask.empty())
        return a;
    cv::Mat maskAtDay;
    // Bringing the mask to the day image's size lets one x and y address both. Area averaging
    // turns coast pixels grey, which the thresholds below allow for.
    if (mask.size() != day.size())
        cv::resize(mask, maskAtDay, day.size(), 0, 0, cv::INTER_AREA);
    else
        maskAtDay = mask;
    int channel = maskAtDay.channels() >= 3 ? 2 : 0;
    // Takes about 1024 samples per row at any larger size: 8192 columns give a step of 8, starting
    // at 4 so samples sit mid-cell.
    int step = std::max(1, day.cols / 1024);
    int blueWater = 0, landNotBlue = 0;
    for (int y = step / 2; y < day.rows; y += step) {
        if (std::fabs(RowLatitude(y, day.rows)) > 70.0)
            continue;
        const cv::Vec3b* row = day.ptr<cv::Vec3b>(y);
        const uchar* m = maskAtDay.ptr<uchar>(y);
        for (int x = step / 2; x < day.cols; x += step) {
            uchar water = m[x * maskAtDay.channels() + channel];
            bool blue = LooksLikeWater(row[x]);
            if (blue) {
                ++a.blueSamples;
                if (water >= 128)
                    ++blueWater;
            }
            // Stricter than the 128 used for blue pixels: mask values from 32 to 127 are mixed
            // coast pixels and count as neither clear land nor water.
            if (water < 32) {
                ++a.landSamples;
                if (!blue)
                    ++landNotBlue;
            }
        }
    }
    // Without samples the share stays 0, which avoids dividing by zero and counts as a failure in
    // CheckCoastAgreement.
    if (a.blueSamples)
        a.blueIsWater = static_cast<double>(blueWater) / a.blueSamples;
    if (a.landSamples)
        a.landIsNotBlue = static_cast<double>(landNotBlue) / a.landSamples;
    return a;
}

std::vector<std::string> CheckCoastAgreement(const cv::Mat& day, const cv::Mat& mask, double minimum)
{
    CoastAgreement a = MeasureCoastAgreement(day, mask);
    std::vector<std::string> problems;
    char buf[200];
    // No samples at all is a problem too; an entirely grey or white day image must not pass for
    // lack of evidence.
    if (a.blueSamples == 0 || a.blueIsWater < minimum) {
        std::snprintf(buf, sizeof buf, "coast: only %.1f%% of %d blue day samples are water in the mask",
                      100.0 * a.blueIsWater, a.blueSamples);
        problems.push_back(buf);
    }
    if (a.landSamples == 0 || a.landIsNotBlue < minimum) {
        std::snprintf(buf, sizeof buf, "coast: only %.1f%% of %d land mask samples are not blue in the day image",
                      100.0 * a.landIsNotBlue, a.landSamples);
        problems.push_back(buf);
    }
    return problems;
}

// A map shifted by 180° swaps the two means and fails, as does an evenly bright one.
std::vector<std::string> CheckMoonOrientation(const cv::Mat& moon)
{
    if (moon.empty())
        return {"the Moon image is empty"};
    cv::Mat grey;
    if (moon.channels() == 3)
        cv::cvtColor(moon, grey, cv::COLOR_BGR2GRAY);
    else
        grey = moon;
    // Longitudes -40 … 40 and 140 … 180 / -180 … -140, latitudes -30 … 40.
    auto box = [&](double lon0, double lon1) {
        // Latitude 40 comes first because rows grow southwards, which makes `a` the top left
        // corner.
        cv::Point a = PixelOf(lon0, 40, grey.size()), b = PixelOf(lon1, -30, grey.size());
        return cv::mean(grey(cv::Rect(a, b)))[0];
    };
    double nearSide = box(-40, 40);
    // The far side is split by the image's left and right edges, so it is measured as two boxes of
    // 40° each, weighted equally.
    double farSide = (box(140, 180) + box(-180, -140)) / 2.0;
    // The margin of 5 grey levels keeps noise from deciding: 90 against 100 passes, 96 against 100
    // does not.
    if (nearSide + 5.0 < farSide)
        return {};
    char buf[160];
    std::snprintf(buf, sizeof buf, "moon: the centre (mean %.0f) is not darker than the far side (mean %.0f)", nearSide,
                  farSide);
    return {buf};
}

} // namespace lumora::imageset
