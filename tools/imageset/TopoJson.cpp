/*
 * Turns TopoJSON text into polygons of longitude and latitude. ReadTopoJsonPolygons parses the
 * text, reads the optional transform and decodes the shared arcs once; AddGeometry then walks the
 * wanted object and has AddPolygon and AssembleRing stitch rings from those arcs by index. Arcs
 * must therefore be decoded before any geometry is visited. Each helper returns false with a
 * message in `error`, and the first failure ends the whole read.
 */
#include "tools/imageset/TopoJson.h"

#include "text/Json.h"

#include <cmath>

namespace lumora::imageset {

namespace {

// The defaults leave coordinates unchanged. `quantised` is set when the topology has a transform
// and tells DecodeArcs to add up deltas.
struct Transform {
    bool quantised = false;
    double scale[2] = {1.0, 1.0};
    double translate[2] = {0.0, 0.0};
};

// Accepts longer arrays and ignores what follows the first two numbers, such as a height. `out` is
// written only on success.
bool ReadPair(const JsonValue& v, double out[2])
{
    if (!v.IsArray() || v.items.size() < 2 || !v.items[0].IsNumber() || !v.items[1].IsNumber())
        return false;
    out[0] = v.items[0].number;
    out[1] = v.items[1].number;
    return true;
}

// Turns the shared arcs into absolute coordinates once, so rings can be
// assembled by copying.
bool DecodeArcs(const JsonValue& arcs, const Transform& t, std::vector<GeoRing>& decoded, std::string& error)
{
    decoded.clear();
    decoded.reserve(arcs.items.size());
    for (const JsonValue& arc : arcs.items) {
        if (!arc.IsArray()) {
            error = "an arc is not an array of positions";
            return false;
        }
        GeoRing points;
        points.reserve(arc.items.size());
        // The sum restarts for each arc, so an arc's first position is absolute. With scale 0.01
        // and translate -180, the x values 100 and 5 become the longitudes -179 and -178.95.
        double x = 0.0, y = 0.0;
        for (const JsonValue& position : arc.items) {
            double p[2];
            if (!ReadPair(position, p)) {
                error = "an arc position is not a pair of numbers";
                return false;
            }
            if (t.quantised) {
                // Quantised positions are deltas from the previous one.
                x += p[0];
                y += p[1];
                // The running sum stays in quantised units and is scaled only for output, so
                // rounding from the scale does not build up along a long arc.
                points.push_back({x * t.scale[0] + t.translate[0], y * t.scale[1] + t.translate[1]});
            } else {
                points.push_back({p[0], p[1]});
            }
        }
        decoded.push_back(std::move(points));
    }
    return true;
}

// Joins the listed arcs, in order, into one ring. The arcs are copied because neighbouring rings
// may use the same one, often in opposite directions.
bool AssembleRing(const JsonValue& arcIndices, const std::vector<GeoRing>& arcs, GeoRing& ring, std::string& error)
{
    ring.clear();
    if (!arcIndices.IsArray()) {
        error = "a ring is not an array of arc indices";
        return false;
    }
    for (const JsonValue& index : arcIndices.items) {
        if (!index.IsNumber()) {
            error = "an arc index is not a number";
            return false;
        }
        // A negative index ~i names arc i walked backwards. Checked as a
        // double first: converting a value beyond long's range is undefined.
        const double limit = static_cast<double>(arcs.size());
        // Written as a negated range so that NaN, which fails every comparison, is rejected as
        // well. With 3 arcs the valid indices run from -3 to 2; 1.5 is refused by the floor test.
        if (!(index.number >= -limit && index.number < limit) || index.number != std::floor(index.number)) {
            error = "arc index " + std::to_string(index.number) + " is out of range";
            return false;
        }
        long i = static_cast<long>(index.number);
        bool reversed = i < 0;
        // The complement maps -1 to arc 0 and -3 to arc 2. Plain negation would not do, since arc
        // 0 has no negative form.
        size_t arc = static_cast<size_t>(reversed ? ~i : i);
        if (arc >= arcs.size()) {
            error = "arc index " + std::to_string(i) + " is out of range";
            return false;
        }
        const GeoRing& points = arcs[arc];
        // Consecutive arcs share their joining point; keep it once.
        size_t skip = ring.empty() ? 0 : 1;
        if (reversed) {
            for (size_t k = points.size() - skip; k-- > 0;)
                ring.push_back(points[k]);
        } else {
            for (size_t k = skip; k < points.size(); ++k)
                ring.push_back(points[k]);
        }
    }
    return true;
}

// Adds at most one polygon, keeping its rings in file order so that the outline stays ahead of its
// holes.
bool AddPolygon(const JsonValue& rings, const std::vector<GeoRing>& arcs, std::vector<GeoPolygon>& polygons,
                std::string& error)
{
    if (!rings.IsArray()) {
        error = "a polygon is not an array of rings";
        return false;
    }
    GeoPolygon polygon;
    for (const JsonValue& r : rings.items) {
        GeoRing ring;
        if (!AssembleRing(r, arcs, ring, error))
            return false;
        // Fewer than three points enclose no area. This also keeps empty rings from the
        // rasteriser, which reads the first and last point of each ring without asking.
        if (ring.size() >= 3)
            polygon.push_back(std::move(ring));
    }
    // A polygon left without rings is dropped silently; it is not an error.
    if (!polygon.empty())
        polygons.push_back(std::move(polygon));
    return true;
}

// Calls itself for the members of a collection, so nested collections work too. Polygons gathered
// before a failure stay in `polygons`, so its content counts only when the result is true.
bool AddGeometry(const JsonValue& geometry, const std::vector<GeoRing>& arcs, std::vector<GeoPolygon>& polygons,
                 std::string& error)
{
    const JsonValue* type = geometry.Find("type");
    if (!type || !type->IsString()) {
        error = "a geometry has no type";
        return false;
    }
    if (type->text == "GeometryCollection") {
        const JsonValue* members = geometry.Find("geometries");
        if (!members || !members->IsArray()) {
            error = "a geometry collection has no geometries";
            return false;
        }
        for (const JsonValue& g : members->items)
            if (!AddGeometry(g, arcs, polygons, error))
                return false;
        return true;
    }
    if (type->text != "Polygon" && type->text != "MultiPolygon")
        return true; // lines, points
    const JsonValue* rings = geometry.Find("arcs");
    if (!rings || !rings->IsArray()) {
        error = "a " + type->text + " has no arcs";
        return false;
    }
    // The two types differ by one level of nesting: the arcs of a Polygon are a list of rings,
    // those of a MultiPolygon a list of such lists.
    if (type->text == "Polygon")
        return AddPolygon(*rings, arcs, polygons, error);
    for (const JsonValue& p : rings->items)
        if (!AddPolygon(p, arcs, polygons, error))
            return false;
    return true;
}

} // namespace

bool ReadTopoJsonPolygons(const std::string& text, const std::string& objectName, std::vector<GeoPolygon>& polygons,
                          std::string& error)
{
    // Earlier content is discarded even if the read then fails.
    polygons.clear();
    JsonValue root;
    if (!ParseJson(text, root, error)) {
        error = "not JSON: " + error;
        return false;
    }
    const JsonValue* type = root.Find("type");
    const JsonValue* arcs = root.Find("arcs");
    const JsonValue* objects = root.Find("objects");
    if (!type || !type->IsString() || type->text != "Topology" || !arcs || !arcs->IsArray() || !objects) {
        error = "not a TopoJSON topology";
        return false;
    }
    const JsonValue* object = objects->Find(objectName);
    if (!object) {
        error = "the topology has no object \"" + objectName + "\"";
        return false;
    }
    Transform t;
    // The transform is optional, and without it arc positions are taken as degrees. If present it
    // must be complete, since deltas read with a default scale would give meaningless places.
    if (const JsonValue* transform = root.Find("transform")) {
        const JsonValue* scale = transform->Find("scale");
        const JsonValue* translate = transform->Find("translate");
        if (!scale || !translate || !ReadPair(*scale, t.scale) || !ReadPair(*translate, t.translate)) {
            error = "the transform needs a scale and a translate pair";
            return false;
        }
        t.quantised = true;
    }
    std::vector<GeoRing> decoded;
    // Decodes every arc of the topology, including those the wanted object does not use, because
    // rings refer to arcs by their position in the full list.
    if (!DecodeArcs(*arcs, t, decoded, error))
        return false;
    return AddGeometry(*object, decoded, polygons, error);
}

} // namespace lumora::imageset
