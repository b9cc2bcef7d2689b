#pragma once
// Reads the polygons of one object of a TopoJSON topology (the format of the
// Natural Earth land outlines) as rings of longitude/latitude points.

#include <string>
#include <vector>

namespace lumora::imageset {

struct GeoPoint {
    double lon; // degrees east, -180 … 180
    double lat; // degrees north, -90 … 90
};

using GeoRing = std::vector<GeoPoint>;
// The first ring is the outline, any further rings are holes.
using GeoPolygon = std::vector<GeoRing>;

// Decodes the Polygon and MultiPolygon geometries of `objectName` (a single
// geometry or a GeometryCollection). Quantised topologies ("transform" with
// delta-encoded arcs) and plain ones are both read. Returns false with a
// message in `error` when the text is not such a topology.
bool ReadTopoJsonPolygons(const std::string& text, const std::string& objectName, std::vector<GeoPolygon>& polygons,
                          std::string& error);

} // namespace lumora::imageset
