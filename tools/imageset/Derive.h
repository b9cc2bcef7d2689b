#pragma once
// The image derivations of the installed set: twelve months of day images in
// two styles from one mosaic, three night styles from one night image. All
// images are equirectangular, longitude -180 at the left, north up; any size
// works (the tests use tiny ones).

#include <opencv2/core.hpp>

namespace lumora::imageset {

// Grey levels of the elevation source per kilometre above sea level
// (three-globe's earth-topology.png: the Tibetan plateau ≈ 196, Greenland's
// summit ≈ 127).
constexpr double kElevationLevelsPerKm = 40.0;

struct DaySources {
    cv::Mat base;      // BGR mosaic with bathymetry (shallow seas lighter)
    cv::Mat water;     // 8-bit, 255 water, 0 land, same size
    cv::Mat elevation; // 8-bit, kElevationLevelsPerKm per km, same size
};

struct DayPalette {
    cv::Vec3f flatOcean; // BGR of the deep ocean, used flat in the topographic set
    cv::Vec3f tundra;    // BGR of snow-free high-latitude land
};

// Colours taken from the mosaic itself, so the derived months match it.
DayPalette EstimatePalette(const DaySources& sources);

// 1 in the depth of a hemisphere's winter, 0 at the height of its summer;
// `month` 0 = January.
double Coldness(int month, bool north);

// One month (0–11): `topoBathy` keeps the mosaic's bathymetry, `topo` paints
// the open ocean one flat colour. Both carry the month's snow cover (by
// latitude and altitude), vegetation tint and sea ice.
void MakeMonthDayImages(
    const DaySources& sources, const DayPalette& palette, int month, cv::Mat& topo, cv::Mat& topoBathy);

struct NightImages {
    cv::Mat landLights;         // city lights on faint land, black oceans
    cv::Mat landOceanIceLights; // the night mosaic as it is: lights, blue oceans, bright ice
    cv::Mat nightEarth;         // the day mosaic in moonlight, with the lights
};

// `night`: BGR night mosaic whose background is blue and whose lights are
// warm (the red channel carries the lights); `day`: the day mosaic; `water`
// the mask; all the same size.
NightImages MakeNightImages(const cv::Mat& night, const cv::Mat& day, const cv::Mat& water);

} // namespace lumora::imageset
