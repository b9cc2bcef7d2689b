#pragma once
// Rasterises land polygons into the water mask of the image set: an
// equirectangular single-channel image, longitude -180 at the left edge and
// the north pole at the top, water 255 and land 0 (the surface shader reads
// water as "bright").

#include <opencv2/core.hpp>

#include <vector>

#include "tools/imageset/TopoJson.h"

namespace lumora::imageset {

// Pixel coordinates (column, row; pixel centres at whole numbers) of a
// longitude/latitude on an equirectangular image of that size.
cv::Point2d GeoToPixel(double lon, double lat, cv::Size size);

// Latitude in degrees of the centre of row `y`.
double RowLatitude(int y, int height);

// Water 255, land 0, edges anti-aliased.
cv::Mat RasteriseWaterMask(const std::vector<GeoPolygon>& land, cv::Size size);

} // namespace lumora::imageset
