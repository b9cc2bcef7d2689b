// The image-set builder's pieces on tiny fixtures: the land outlines become a
// correctly oriented water mask, the landmark checks catch a mirrored, flipped
// or shifted world, and the monthly and night derivations differ the way the
// renderer's users will see.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "tools/imageset/Derive.h"
#include "tools/imageset/Landmarks.h"
#include "tools/imageset/TopoJson.h"
#include "tools/imageset/WaterMask.h"

using namespace lumora::imageset;

namespace {

const cv::Size kMapSize(360, 180); // one pixel per degree

uchar WaterAt(const cv::Mat& mask, double lon, double lat)
{
    cv::Point2d p = GeoToPixel(lon, lat, mask.size());
    return mask.at<uchar>(cvRound(p.y), cvRound(p.x));
}

cv::Vec3b PixelAt(const cv::Mat& image, double lon, double lat)
{
    cv::Point2d p = GeoToPixel(lon, lat, image.size());
    return image.at<cv::Vec3b>(cvRound(p.y), cvRound(p.x));
}

// Edges of outlines are read the spherical way (a step of more than 180° of
// longitude crosses the antimeridian), so long edges get intermediate points.
GeoPolygon Box(double lon0, double lat0, double lon1, double lat1)
{
    GeoRing ring;
    const int steps = static_cast<int>(std::ceil((lon1 - lon0) / 90.0));
    for (int i = 0; i <= steps; ++i)
        ring.push_back({lon0 + (lon1 - lon0) * i / steps, lat0});
    for (int i = steps; i >= 0; --i)
        ring.push_back({lon0 + (lon1 - lon0) * i / steps, lat1});
    ring.push_back(ring.front());
    return {ring};
}

// A crude world: one box per landmass, each holding its landmarks and none
// of the water landmarks.
cv::Mat CrudeWorldMask(cv::Size size)
{
    std::vector<GeoPolygon> land = {
        Box(-15, 5, 35, 32),      // North Africa
        Box(10, -35, 40, 5),      // Central and southern Africa
        Box(115, -38, 153, -12),  // Australia
        Box(-80, -55, -35, 10),   // South America
        Box(-125, 25, -60, 70),   // North America
        Box(-10, 40, 180, 75),    // Eurasia
        Box(68, 8, 90, 30),       // India
        Box(-55, 60, -20, 83),    // Greenland
        Box(-180, -90, 180, -65), // Antarctica
    };
    return RasteriseWaterMask(land, size);
}

cv::Mat Roll(const cv::Mat& image, int columns)
{
    cv::Mat out(image.size(), image.type());
    for (int x = 0; x < image.cols; ++x)
        image.col(x).copyTo(out.col((x + columns) % image.cols));
    return out;
}

cv::Mat Flipped(const cv::Mat& image, int code)
{
    cv::Mat out;
    cv::flip(image, out, code);
    return out;
}

// Blue water, sandy land.
cv::Mat DayFromMask(const cv::Mat& mask)
{
    cv::Mat day(mask.size(), CV_8UC3);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            day.at<cv::Vec3b>(y, x) = mask.at<uchar>(y, x) >= 128 ? cv::Vec3b(90, 30, 10) : cv::Vec3b(60, 140, 170);
    return day;
}

} // namespace

TEST(TopoJson, DecodesDeltaArcsWithTransformAndReversedArcs)
{
    // Arc 0 runs (0,0) → (10,0) → (10,10); arc 1 runs (0,0) → (0,10) → (10,10)
    // and is walked backwards (~1) to close the square.
    const std::string text = R"({"type":"Topology",
        "transform":{"scale":[0.5,0.5],"translate":[0,0]},
        "arcs":[[[0,0],[20,0],[0,20]], [[0,0],[0,20],[20,0]]],
        "objects":{"land":{"type":"GeometryCollection","geometries":[
            {"type":"Polygon","arcs":[[0,-2]]},
            {"type":"LineString","arcs":[0]}]}}})";
    std::vector<GeoPolygon> polygons;
    std::string error;
    ASSERT_TRUE(ReadTopoJsonPolygons(text, "land", polygons, error)) << error;
    ASSERT_EQ(polygons.size(), 1u);
    ASSERT_EQ(polygons[0].size(), 1u);
    const std::vector<std::pair<double, double>> expected = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const GeoRing& ring = polygons[0][0];
    ASSERT_EQ(ring.size(), expected.size());
    for (size_t i = 0; i < ring.size(); ++i) {
        EXPECT_DOUBLE_EQ(ring[i].lon, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(ring[i].lat, expected[i].second) << i;
    }
}

TEST(TopoJson, RejectsWhatIsNotALandTopology)
{
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"not JSON", R"({"type":"Topology",)"},
        {"not a topology", R"({"type":"FeatureCollection","arcs":[],"objects":{"land":{}}})"},
        {"no land object", R"({"type":"Topology","arcs":[],"objects":{"countries":{"type":"Polygon","arcs":[]}}})"},
        {"arc out of range", R"({"type":"Topology","arcs":[[[0,0],[1,0],[1,1]]],
            "objects":{"land":{"type":"MultiPolygon","arcs":[[[0,5]]]}}})"},
        {"reversed arc out of range", R"({"type":"Topology","arcs":[[[0,0],[1,0],[1,1]]],
            "objects":{"land":{"type":"Polygon","arcs":[[-3]]}}})"},
        {"half a transform", R"({"type":"Topology","transform":{"scale":[1,1]},"arcs":[],
            "objects":{"land":{"type":"Polygon","arcs":[]}}})"},
    };
    for (const auto& c : cases) {
        std::vector<GeoPolygon> polygons;
        std::string error;
        EXPECT_FALSE(ReadTopoJsonPolygons(c.text, "land", polygons, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(WaterMask, LandIsDarkWaterBrightWithHolesAntimeridianAndPole)
{
    std::vector<GeoPolygon> land = {
        // A continent with an inland sea.
        {Box(0, 0, 90, 45)[0], Box(30, 15, 60, 30)[0]},
        // An island across the antimeridian, written as the sphere sees it.
        {{{170, -10}, {-170, -10}, {-170, 10}, {170, 10}, {170, -10}}},
        // A polar cap given, like Antarctica, without vertices at the pole.
        {{{-180, -70}, {-90, -70}, {0, -70}, {90, -70}, {180, -70}, {-180, -70}}},
    };
    cv::Mat mask = RasteriseWaterMask(land, kMapSize);
    ASSERT_EQ(mask.size(), kMapSize);
    ASSERT_EQ(mask.type(), CV_8UC1);
    const struct {
        double lon, lat;
        bool land;
    } cases[] = {
        {45, 40, true},                                       // continent, east of Greenwich, north
        {10, 5, true},      {45, 22, false},                  // inland sea
        {-45, 20, false},                                     // west of Greenwich
        {45, -20, false},                                     // south of the continent
        {175, 0, true},                                       // island, both sides of the seam
        {-175, 0, true},    {160, 0, false}, {-90, 0, false}, // a seam-crossing ring must not smear across the map
        {0, -80, true},                                       // polar cap, closed along the pole
        {120, -89.5, true}, {0, -60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaterAt(mask, c.lon, c.lat), c.land ? 0 : 255) << c.lon << ", " << c.lat;
}

TEST(Landmarks, PassACorrectWorldAndCatchEveryWrongOrientation)
{
    cv::Mat mask = CrudeWorldMask(cv::Size(256, 128));
    EXPECT_EQ(CheckMaskLandmarks(mask), std::vector<std::string>{});
    cv::Mat maskBgr;
    cv::merge(std::vector<cv::Mat>{mask, mask, mask}, maskBgr);
    EXPECT_TRUE(CheckMaskLandmarks(maskBgr).empty()) << "red channel of a colour mask";

    const cv::Mat day = DayFromMask(mask);
    EXPECT_TRUE(CheckDayLandmarks(day).empty());
    EXPECT_TRUE(CheckCoastAgreement(day, mask).empty());

    const struct {
        const char* what;
        cv::Mat mask;
    } wrong[] = {
        {"mirrored east-west", Flipped(mask, 1)},       {"upside down", Flipped(mask, 0)},
        {"centred on 180°", Roll(mask, mask.cols / 2)}, {"shifted by 90°", Roll(mask, mask.cols / 4)},
        {"land and water swapped", 255 - mask},
    };
    for (const auto& w : wrong) {
        EXPECT_FALSE(CheckMaskLandmarks(w.mask).empty()) << w.what;
        cv::Mat wrongDay = DayFromMask(w.mask);
        EXPECT_FALSE(CheckDayLandmarks(wrongDay).empty()) << w.what;
        EXPECT_FALSE(CheckCoastAgreement(wrongDay, mask).empty()) << w.what;
    }
}

TEST(Landmarks, CoastAgreementToleratesAFewStrayPixelsOnly)
{
    cv::Mat mask = CrudeWorldMask(cv::Size(512, 256));
    cv::Mat day = DayFromMask(mask);
    // A one-pixel shift, as between vector coasts and a photographed mosaic.
    EXPECT_TRUE(CheckCoastAgreement(Roll(day, 1), mask).empty());
    // A few degrees off is a real misregistration.
    EXPECT_FALSE(CheckCoastAgreement(Roll(day, 20), mask).empty());
}

TEST(Landmarks, MoonNearSideMustBeCentred)
{
    cv::Mat moon(128, 256, CV_8UC3, cv::Scalar(180, 180, 180));
    // Dark maria around longitude 0.
    cv::rectangle(moon, cv::Rect(100, 30, 56, 50), cv::Scalar(70, 70, 70), cv::FILLED);
    EXPECT_TRUE(CheckMoonOrientation(moon).empty());
    EXPECT_FALSE(CheckMoonOrientation(Roll(moon, 128)).empty());
}

TEST(Derive, MonthsFollowEachHemispheresSeason)
{
    DaySources src;
    src.base = cv::Mat(kMapSize, CV_8UC3, cv::Scalar(40, 110, 60)); // green land everywhere
    src.water = cv::Mat(kMapSize, CV_8UC1, cv::Scalar(0));
    src.elevation = cv::Mat(kMapSize, CV_8UC1, cv::Scalar(0));
    const DayPalette palette = EstimatePalette(src);
    cv::Mat topo[12], bathy[12];
    for (int m : {0, 6})
        MakeMonthDayImages(src, palette, m, topo[m], bathy[m]);

    auto snowy = [](const cv::Vec3b& p) { return std::min({p[0], p[1], p[2]}) > 180; };
    const struct {
        int month;
        double lat;
        bool snow;
    } cases[] = {
        {0, 62, true},   {6, 62, false}, // northern winter and summer
        {0, -62, false}, {6, -62, true}, // the south the other way round
        {0, 0, false},   {6, 0, false},  // never at the equator
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snowy(PixelAt(bathy[c.month], 20, c.lat)), c.snow) << c.month << " " << c.lat;
        EXPECT_EQ(snowy(PixelAt(topo[c.month], 20, c.lat)), c.snow) << c.month << " " << c.lat;
    }
    // Summer land is greener than winter land in the temperate north.
    EXPECT_GT(PixelAt(bathy[6], 20, 45)[1], PixelAt(bathy[0], 20, 45)[1]);

    // Mountains keep snow nearer the equator than the plains.
    src.elevation.setTo(cv::Scalar(4.5 * kElevationLevelsPerKm));
    MakeMonthDayImages(src, palette, 0, topo[0], bathy[0]);
    EXPECT_TRUE(snowy(PixelAt(bathy[0], 20, 45)));
}

TEST(Derive, TopographicSetFlattensOpenOceanAndBothFreezeInWinter)
{
    DaySources src;
    src.base = cv::Mat(kMapSize, CV_8UC3, cv::Scalar(40, 12, 5)); // deep ocean
    // A shallow sea at the equator, lighter as in the bathymetric mosaic.
    cv::rectangle(src.base, cv::Rect(150, 80, 60, 20), cv::Scalar(150, 100, 40), cv::FILLED);
    src.water = cv::Mat(kMapSize, CV_8UC1, cv::Scalar(255));
    src.elevation = cv::Mat(kMapSize, CV_8UC1, cv::Scalar(0));
    const DayPalette palette = EstimatePalette(src);
    cv::Mat topo, bathy;
    MakeMonthDayImages(src, palette, 2, topo, bathy); // March: most northern ice

    const cv::Vec3b shallowBathy = PixelAt(bathy, 0, 0);
    const cv::Vec3b shallowTopo = PixelAt(topo, 0, 0);
    const cv::Vec3b deepTopo = PixelAt(topo, -120, 0);
    EXPECT_EQ(shallowBathy, cv::Vec3b(150, 100, 40)) << "the bathymetric set keeps the shelf";
    EXPECT_EQ(shallowTopo, deepTopo) << "the topographic set has one ocean colour";
    EXPECT_TRUE(LooksLikeWater(shallowTopo));

    EXPECT_GT(std::min({PixelAt(bathy, 0, 86)[0], PixelAt(bathy, 0, 86)[1], PixelAt(bathy, 0, 86)[2]}), 180);
    EXPECT_GT(std::min({PixelAt(topo, 0, 86)[0], PixelAt(topo, 0, 86)[1], PixelAt(topo, 0, 86)[2]}), 180);
    MakeMonthDayImages(src, palette, 8, topo, bathy); // September: northern minimum
    EXPECT_TRUE(LooksLikeWater(PixelAt(bathy, 0, 62)));
}

TEST(Derive, NightStylesDifferWhereTheyShould)
{
    cv::Mat night(kMapSize, CV_8UC3, cv::Scalar(80, 58, 13)); // blue background
    const cv::Vec3b city(110, 150, 200);
    night.at<cv::Vec3b>(GeoToPixel(10, 50, kMapSize)) = city; // a city on land at 10° E, 50° N
    cv::Mat day(kMapSize, CV_8UC3, cv::Scalar(60, 140, 170));
    cv::Mat water(kMapSize, CV_8UC1, cv::Scalar(255));
    cv::rectangle(water, cv::Rect(180, 20, 60, 60), cv::Scalar(0), cv::FILLED); // land 0…60° E, 30…70° N

    NightImages n = MakeNightImages(night, day, water);
    EXPECT_EQ(PixelAt(n.landOceanIceLights, -90, 0), cv::Vec3b(80, 58, 13)) << "kept as shipped";
    EXPECT_EQ(PixelAt(n.landLights, -90, 0), cv::Vec3b(0, 0, 0)) << "oceans black";
    const cv::Vec3b faintLand = PixelAt(n.landLights, 40, 40);
    EXPECT_GT(faintLand[0], 0);
    EXPECT_LT(faintLand[0], 80);
    const cv::Vec3b moonlit = PixelAt(n.nightEarth, 40, 40);
    EXPECT_LT(moonlit[2], 60) << "the day mosaic, dimmed";
    EXPECT_GT(moonlit[2], 10);
    for (const cv::Mat* image : {&n.landLights, &n.landOceanIceLights, &n.nightEarth})
        EXPECT_EQ(PixelAt(*image, 10, 50), city) << "city lights in every style";
}

TEST(Derive, SeaIceEdgeIsRaggedBreaksIntoFloesAndSparesLand)
{
    const cv::Size size(720, 360); // half a degree per pixel
    DaySources src;
    src.base = cv::Mat(size, CV_8UC3, cv::Scalar(40, 12, 5));
    src.water = cv::Mat(size, CV_8UC1, cv::Scalar(255));
    src.elevation = cv::Mat(size, CV_8UC1, cv::Scalar(0));
    // A green island straddling the southern ice edge of September.
    const cv::Rect island(300, 290, 60, 30);
    src.base(island).setTo(cv::Scalar(40, 110, 60));
    src.water(island).setTo(cv::Scalar(0));
    const DayPalette palette = EstimatePalette(src);
    cv::Mat topo, bathy, topoAgain, bathyAgain;
    MakeMonthDayImages(src, palette, 8, topo, bathy);
    MakeMonthDayImages(src, palette, 8, topoAgain, bathyAgain);
    EXPECT_EQ(cv::norm(bathy, bathyAgain, cv::NORM_INF), 0.0) << "the same set on every build";

    // Per column of the southern half: the equatorward ice edge, and whether
    // open water lies poleward of ice (a broken floe, not a band).
    auto icy = [](const cv::Vec3b& p) { return std::min({p[0], p[1], p[2]}) > 60; };
    std::vector<double> edge;
    int brokenColumns = 0;
    for (int x = 0; x < size.width; ++x) {
        int first = -1;
        bool gap = false;
        for (int y = size.height / 2; y < size.height; ++y) {
            if (src.water.at<uchar>(y, x) == 0)
                continue;
            const bool ice = icy(bathy.at<cv::Vec3b>(y, x));
            if (ice && first < 0)
                first = y;
            if (!ice && first >= 0)
                gap = true;
        }
        ASSERT_GE(first, 0) << "ice at every longitude in the southern winter, column " << x;
        edge.push_back(RowLatitude(first, size.height));
        brokenColumns += gap;
    }
    // Not a smooth wave: the edge jumps between neighbouring columns at
    // small scales too, and its spread is of several degrees.
    double meanLat = 0.0, jumps = 0.0;
    for (size_t i = 0; i < edge.size(); ++i) {
        meanLat += edge[i] / edge.size();
        jumps += std::fabs(edge[i] - edge[(i + 1) % edge.size()]) > 0.75;
    }
    double spread = 0.0;
    for (double e : edge)
        spread += (e - meanLat) * (e - meanLat) / edge.size();
    EXPECT_GT(std::sqrt(spread), 1.5);
    EXPECT_GT(jumps, edge.size() / 20.0);
    EXPECT_GT(brokenColumns, size.width / 50) << "floes towards the edge";

    // Land keeps its own colours however much ice surrounds it.
    DaySources allLand = src;
    allLand.water = cv::Mat(size, CV_8UC1, cv::Scalar(0));
    cv::Mat landTopo, landBathy;
    MakeMonthDayImages(allLand, palette, 8, landTopo, landBathy);
    EXPECT_EQ(cv::norm(bathy(island), landBathy(island), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(topo(island), landTopo(island), cv::NORM_INF), 0.0);
}
