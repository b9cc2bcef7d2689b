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
    cv::Vec3f seaIce;    // BGR of thick pack ice, from the mosaic's own ice sheets
};

// Colours taken from the mosaic itself, so the derived months match it.
DayPalette EstimatePalette(const DaySources& sources);

// 1 in the depth of a hemisphere's winter, 0 at the height of its summer;
// `month` 0 = January.
double Coldness(int month, bool north);

// Fractal noise over both polar caps that shapes the sea-ice edge and breaks
// the ice into floes towards it. It does not depend on the month, so one
// field serves all twelve; it is a fixed function of the map size.
struct SeaIceNoise {
    double degreesPerRow = 0.0; // colatitude step of the bands' rows
    cv::Mat north, south;       // CV_32FC2, row 0 at the pole: edge shift (about -1…1), floe threshold (0…1)
};

SeaIceNoise MakeSeaIceNoise(cv::Size mapSize);

// One month (0–11): `topoBathy` keeps the mosaic's bathymetry, `topo` paints
// the open ocean one flat colour. Both carry the month's snow cover (by
// latitude and altitude), vegetation tint and sea ice.
void MakeMonthDayImages(const DaySources& sources, const DayPalette& palette, const SeaIceNoise& iceNoise, int month,
                        cv::Mat& topo, cv::Mat& topoBathy);

// The same with a noise field made for this call.
void MakeMonthDayImages(const DaySources& sources, const DayPalette& palette, int month, cv::Mat& topo,
                        cv::Mat& topoBathy);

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
