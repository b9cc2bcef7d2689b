#include "tools/imageset/WaterMask.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumora::imageset {

cv::Point2d GeoToPixel(double lon, double lat, cv::Size size)
{
    return {(lon + 180.0) / 360.0 * size.width - 0.5, (90.0 - lat) / 180.0 * size.height - 0.5};
}

double RowLatitude(int y, int height) { return 90.0 - (y + 0.5) * 180.0 / height; }

namespace {

// TopoJSON rings are spherical: they may cross the antimeridian, and a ring
// around a pole (Antarctica) carries no vertices at -90. On the flat map a
// ring is first made continuous in longitude (which may take it beyond ±180)
// and a polar ring is closed along the pole's edge; the caller then draws it
// once per 360° shift that overlaps the map.
GeoRing UnwrapRing(const GeoRing& ring)
{
    GeoRing out;
    out.reserve(ring.size() + 2);
    double shift = 0.0;
    double meanLat = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        if (i > 0) {
            double step = ring[i].lon - ring[i - 1].lon;
            if (step > 180.0)
                shift -= 360.0;
            if (step < -180.0)
                shift += 360.0;
        }
        out.push_back({ring[i].lon + shift, ring[i].lat});
        meanLat += ring[i].lat;
    }
    double turn = out.back().lon - out.front().lon;
    if (std::fabs(turn) > 180.0) {
        double pole = meanLat < 0.0 ? -90.0 : 90.0;
        GeoPoint last = out.back(), first = out.front();
        out.push_back({last.lon, pole});
        out.push_back({first.lon, pole});
    }
    return out;
}

std::vector<cv::Point> ToPixels(const GeoRing& ring, double lonShift, cv::Size size, double one)
{
    std::vector<cv::Point> points;
    points.reserve(ring.size());
    for (const GeoPoint& g : ring) {
        double lon = g.lon + lonShift;
        cv::Point2d p = GeoToPixel(lon, g.lat, size);
        // Vertices on the map's border go a little beyond it, so the
        // anti-aliased edge leaves no half-filled pixels along it.
        if (lon <= -180.0)
            p.x = std::min(p.x, -2.0);
        if (lon >= 180.0)
            p.x = std::max(p.x, size.width + 1.0);
        if (g.lat <= -90.0)
            p.y = size.height + 1.0;
        if (g.lat >= 90.0)
            p.y = -2.0;
        points.emplace_back(static_cast<int>(std::lround(p.x * one)), static_cast<int>(std::lround(p.y * one)));
    }
    return points;
}

} // namespace

cv::Mat RasteriseWaterMask(const std::vector<GeoPolygon>& land, cv::Size size)
{
    // Sub-pixel vertex positions: OpenCV's fixed-point polygon filler.
    constexpr int kShift = 8;
    constexpr double kOne = 1 << kShift;
    cv::Mat landMask(size, CV_8UC1, cv::Scalar(0));
    for (const GeoPolygon& polygon : land) {
        std::vector<std::vector<cv::Point>> rings;
        for (const GeoRing& ring : polygon) {
            GeoRing unwrapped = UnwrapRing(ring);
            double lo = unwrapped.front().lon, hi = lo;
            for (const GeoPoint& g : unwrapped) {
                lo = std::min(lo, g.lon);
                hi = std::max(hi, g.lon);
            }
            for (double shift : {-360.0, 0.0, 360.0})
                if (lo + shift < 180.0 && hi + shift > -180.0)
                    rings.push_back(ToPixels(unwrapped, shift, size, kOne));
        }
        // All rings of a polygon in one call: the filler's even-odd rule leaves
        // the holes (inland seas) open, and never clears what earlier polygons
        // (islands inside those holes) have set.
        cv::fillPoly(landMask, rings, cv::Scalar(255), cv::LINE_AA, kShift);
    }
    cv::Mat water;
    cv::subtract(cv::Scalar(255), landMask, water);
    return water;
}

} // namespace lumora::imageset
