#include "tools/imageset/Derive.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/imageset/Landmarks.h"
#include "tools/imageset/WaterMask.h"

namespace lumora::imageset {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline float SmoothStep(float edge0, float edge1, float x)
{
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float Mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

inline uchar ToByte(float v)
{
    return static_cast<uchar>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

inline float Luminance(float b, float g, float r)
{
    return 0.114f * b + 0.587f * g + 0.299f * r;
}

// Bright, grey pixels: snow and ice in the mosaic.
inline float SnowLikeness(float b, float g, float r)
{
    float lo = std::min({b, g, r}), hi = std::max({b, g, r});
    return SmoothStep(110.0f, 190.0f, lo) * (1.0f - SmoothStep(25.0f, 60.0f, hi - lo));
}

// Open water in the mosaic: clearly blue (sea ice and haze are not).
inline float Blueness(float b, float g, float r)
{
    float other = std::max(g, r);
    return SmoothStep(4.0f, 14.0f, b - other);
}

// Greenland's ice sheet stays white all year; the rest of the high north
// loses its snow in summer.
inline bool IsGreenland(double lon, double lat)
{
    return lat > 59.0 && lon > -75.0 && lon < -10.0;
}

// Per-row season of one hemisphere.
struct RowSeason {
    float absLat;
    float snowLatitude; // effective latitude above which land is snow-covered
    float iceLatitude;  // latitude above which the sea freezes
    float vegetation;   // -1 withered … +1 lush, already weighted by latitude band
    bool snowRemovable; // the mosaic's snow here is seasonal
};

RowSeason SeasonOfRow(int y, int height, int month)
{
    double lat = RowLatitude(y, height);
    bool north = lat >= 0.0;
    RowSeason s;
    s.absLat = static_cast<float>(std::fabs(lat));
    double cold = Coldness(month, north);
    // Sea ice lags the air by about two months (largest in March / September).
    double iceCold = Coldness((month + 10) % 12, north);
    s.snowLatitude = static_cast<float>(78.0 - 28.0 * cold);
    s.iceLatitude = static_cast<float>(north ? 82.0 - 14.0 * iceCold : 73.0 - 13.0 * iceCold);
    float band = SmoothStep(25.0f, 40.0f, s.absLat) * (1.0f - SmoothStep(60.0f, 70.0f, s.absLat));
    s.vegetation = static_cast<float>(1.0 - 2.0 * cold) * band;
    s.snowRemovable = north ? (s.absLat > 45.0f && s.absLat < 79.0f) : (s.absLat > 40.0f && s.absLat < 60.0f);
    return s;
}

} // namespace

double Coldness(int month, bool north)
{
    // Coldest in mid-January in the north (month 0.5 of 12).
    double c = 0.5 * (1.0 + std::cos(2.0 * kPi * (month - 0.5) / 12.0));
    return north ? c : 1.0 - c;
}

DayPalette EstimatePalette(const DaySources& src)
{
    std::vector<uchar> ob, og, orr;
    cv::Vec3d tundraSum(0, 0, 0);
    long tundraCount = 0;
    int step = std::max(1, src.base.cols / 1024);
    for (int y = 0; y < src.base.rows; y += step) {
        double lat = RowLatitude(y, src.base.rows);
        const cv::Vec3b* row = src.base.ptr<cv::Vec3b>(y);
        const uchar* water = src.water.ptr<uchar>(y);
        for (int x = 0; x < src.base.cols; x += step) {
            const cv::Vec3b& p = row[x];
            if (water[x] == 255 && std::fabs(lat) < 50.0 && LooksLikeWater(p)) {
                ob.push_back(p[0]);
                og.push_back(p[1]);
                orr.push_back(p[2]);
            }
            double lon = (x + 0.5) * 360.0 / src.base.cols - 180.0;
            if (water[x] == 0 && lat > 50.0 && lat < 62.0 && !IsGreenland(lon, lat) &&
                SnowLikeness(p[0], p[1], p[2]) < 0.05f && !LooksLikeWater(p)) {
                tundraSum += cv::Vec3d(p[0], p[1], p[2]);
                ++tundraCount;
            }
        }
    }
    auto median = [](std::vector<uchar>& v, float fallback) {
        if (v.empty()) return fallback;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return static_cast<float>(v[v.size() / 2]);
    };
    DayPalette p;
    // Fallbacks: NASA-like navy ocean and olive-brown tundra.
    p.flatOcean = cv::Vec3f(median(ob, 40.0f), median(og, 14.0f), median(orr, 6.0f));
    p.tundra = tundraCount
        ? cv::Vec3f(static_cast<float>(tundraSum[0] / tundraCount),
              static_cast<float>(tundraSum[1] / tundraCount), static_cast<float>(tundraSum[2] / tundraCount))
        : cv::Vec3f(40.0f, 70.0f, 75.0f);
    return p;
}

void MakeMonthDayImages(
    const DaySources& src, const DayPalette& palette, int month, cv::Mat& topo, cv::Mat& topoBathy)
{
    const cv::Size size = src.base.size();
    topo.create(size, CV_8UC3);
    topoBathy.create(size, CV_8UC3);
    const float kmPerLevel = static_cast<float>(1.0 / kElevationLevelsPerKm);
    // Mountains hold snow like land nearer the pole: degrees per km², so
    // plains barely change and high ranges keep their snow longer; the cap
    // keeps dry high plateaus (Tibet) from staying white all year.
    constexpr float kDegreesPerKm2 = 2.5f;
    constexpr float kMaxAltitudeDegrees = 20.0f;
    const cv::Vec3f snow(250.0f, 248.0f, 244.0f);
    const cv::Vec3f ice(245.0f, 240.0f, 232.0f);

    std::vector<double> lonOfColumn(size.width);
    // A ragged sea-ice edge (degrees of latitude), periodic in longitude.
    std::vector<float> iceEdge(size.width);
    for (int x = 0; x < size.width; ++x) {
        lonOfColumn[x] = (x + 0.5) * 360.0 / size.width - 180.0;
        double l = lonOfColumn[x] * kPi / 180.0;
        iceEdge[x] = static_cast<float>(
            2.5 * std::sin(3.0 * l) + 1.5 * std::sin(7.0 * l + 1.0) + 0.8 * std::sin(17.0 * l + 2.0));
    }

    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const RowSeason season = SeasonOfRow(y, size.height, month);
            const double lat = RowLatitude(y, size.height);
            const cv::Vec3b* in = src.base.ptr<cv::Vec3b>(y);
            const uchar* waterRow = src.water.ptr<uchar>(y);
            const uchar* elevRow = src.elevation.ptr<uchar>(y);
            cv::Vec3b* outTopo = topo.ptr<cv::Vec3b>(y);
            cv::Vec3b* outBathy = topoBathy.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x) {
                float b = in[x][0], g = in[x][1], r = in[x][2];
                const float water = waterRow[x] * (1.0f / 255.0f);
                const float land = 1.0f - water;

                if (land > 0.0f) {
                    const float km = elevRow[x] * kmPerLevel;
                    const float snowModel = SmoothStep(season.snowLatitude, season.snowLatitude + 8.0f,
                        season.absLat + std::min(kDegreesPerKm2 * km * km, kMaxAltitudeDegrees));
                    const float snowHere = SnowLikeness(b, g, r);
                    float lb = b, lg = g, lr = r;
                    // Vegetation: greener in summer, browner in winter, where not snowy.
                    const float v = season.vegetation * (1.0f - snowHere);
                    lg *= 1.0f + 0.12f * v;
                    lr *= 1.0f - 0.05f * v;
                    lb *= 1.0f - 0.03f * v;
                    const float lum = Luminance(b, g, r) * (1.0f / 255.0f);
                    if (snowModel > snowHere) {
                        // Snow keeps a little of the ground's texture.
                        const float t = (snowModel - snowHere) * 0.9f;
                        const float shade = 0.86f + 0.14f * lum;
                        lb = Mix(lb, snow[0] * shade, t);
                        lg = Mix(lg, snow[1] * shade, t);
                        lr = Mix(lr, snow[2] * shade, t);
                    } else if (season.snowRemovable && km < 2.0f && !IsGreenland(lonOfColumn[x], lat)) {
                        const float t = snowHere - snowModel;
                        const float shade = 0.75f + 0.35f * lum;
                        lb = Mix(lb, palette.tundra[0] * shade, t);
                        lg = Mix(lg, palette.tundra[1] * shade, t);
                        lr = Mix(lr, palette.tundra[2] * shade, t);
                    }
                    b = Mix(b, lb, land);
                    g = Mix(g, lg, land);
                    r = Mix(r, lr, land);
                }

                // The topographic style: open ocean in one flat colour; ice, haze
                // and anything not clearly blue keep the mosaic's colours.
                const float flat = water * Blueness(b, g, r);
                float tb = Mix(b, palette.flatOcean[0], flat);
                float tg = Mix(g, palette.flatOcean[1], flat);
                float tr = Mix(r, palette.flatOcean[2], flat);

                const float iceEdgeLat = season.iceLatitude + iceEdge[x];
                const float iceT = SmoothStep(iceEdgeLat, iceEdgeLat + 5.0f, season.absLat) * water * 0.9f;
                if (iceT > 0.0f) {
                    b = Mix(b, ice[0], iceT);
                    g = Mix(g, ice[1], iceT);
                    r = Mix(r, ice[2], iceT);
                    tb = Mix(tb, ice[0], iceT);
                    tg = Mix(tg, ice[1], iceT);
                    tr = Mix(tr, ice[2], iceT);
                }
                outBathy[x] = cv::Vec3b(ToByte(b), ToByte(g), ToByte(r));
                outTopo[x] = cv::Vec3b(ToByte(tb), ToByte(tg), ToByte(tr));
            }
        }
    });
}

NightImages MakeNightImages(const cv::Mat& night, const cv::Mat& day, const cv::Mat& water)
{
    NightImages out;
    out.landOceanIceLights = night;
    out.landLights.create(night.size(), CV_8UC3);
    out.nightEarth.create(night.size(), CV_8UC3);
    // Moonlight: a dim, slightly blue copy of the day mosaic (fractions of B, G, R).
    const cv::Vec3f moonlight(0.17f, 0.14f, 0.11f);
    // Faint land under the lights in the lights-only style.
    constexpr float kLandGlow = 0.3f;
    cv::parallel_for_(cv::Range(0, night.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec3b* n = night.ptr<cv::Vec3b>(y);
            const cv::Vec3b* d = day.ptr<cv::Vec3b>(y);
            const uchar* w = water.ptr<uchar>(y);
            cv::Vec3b* lights = out.landLights.ptr<cv::Vec3b>(y);
            cv::Vec3b* earth = out.nightEarth.ptr<cv::Vec3b>(y);
            for (int x = 0; x < night.cols; ++x) {
                // The background of the night mosaic has almost no red; lights do.
                const float light = SmoothStep(18.0f, 60.0f, n[x][2]);
                const float land = 1.0f - w[x] * (1.0f / 255.0f);
                for (int c = 0; c < 3; ++c) {
                    const float lit = n[x][c];
                    lights[x][c] = ToByte(Mix(lit * kLandGlow * land, lit, light));
                    earth[x][c] = ToByte(Mix(d[x][c] * moonlight[c], lit, light));
                }
            }
        }
    });
    return out;
}

} // namespace lumora::imageset
