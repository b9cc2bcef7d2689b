#include "tools/imageset/Derive.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

inline float Mix(float a, float b, float t) { return a + (b - a) * t; }

inline uchar ToByte(float v) { return static_cast<uchar>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

inline float Luminance(float b, float g, float r) { return 0.114f * b + 0.587f * g + 0.299f * r; }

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
inline bool IsGreenland(double lon, double lat) { return lat > 59.0 && lon > -75.0 && lon < -10.0; }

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

// Sea ice: how far (degrees of latitude) the fractal shift moves the edge at
// most, and the width of the marginal zone of broken floes inside it.
constexpr float kEdgeShiftDegrees = 9.0f;
constexpr float kMarginalZoneDegrees = 6.0f;
// The noise bands reach from each pole to here; the sea never freezes nearer
// the equator than the season's edge minus the largest shift.
constexpr double kNoiseBandDegrees = 45.0;

inline uint32_t HashCell(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = seed ^ (static_cast<uint32_t>(x) * 0x8da6b343u) ^ (static_cast<uint32_t>(y) * 0xd8163841u);
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Gradient noise, about -1…1, on a unit lattice.
float GradientNoise(float x, float y, uint32_t seed)
{
    static const float kDirections[8][2] = {{1.0f, 0.0f},        {-1.0f, 0.0f},       {0.0f, 1.0f},
                                            {0.0f, -1.0f},       {0.7071f, 0.7071f},  {-0.7071f, 0.7071f},
                                            {0.7071f, -0.7071f}, {-0.7071f, -0.7071f}};
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const float dx = x - fx, dy = y - fy;
    auto corner = [&](int32_t cx, int32_t cy, float gx, float gy) {
        const float* d = kDirections[HashCell(cx, cy, seed) & 7u];
        return d[0] * gx + d[1] * gy;
    };
    const float n00 = corner(ix, iy, dx, dy), n10 = corner(ix + 1, iy, dx - 1.0f, dy);
    const float n01 = corner(ix, iy + 1, dx, dy - 1.0f), n11 = corner(ix + 1, iy + 1, dx - 1.0f, dy - 1.0f);
    const float u = dx * dx * dx * (dx * (dx * 6.0f - 15.0f) + 10.0f);
    const float v = dy * dy * dy * (dy * (dy * 6.0f - 15.0f) + 10.0f);
    return 1.4142f * Mix(Mix(n00, n10, u), Mix(n01, n11, u), v);
}

// Octaves of gradient noise, each twice as fine, half as strong and turned
// by 37° so their lattices never line up; about -1…1.
float FractalNoise(float x, float y, int octaves, uint32_t seed)
{
    float sum = 0.0f, amplitude = 1.0f, norm = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * GradientNoise(x, y, seed + 0x9e3779b9u * static_cast<uint32_t>(o));
        norm += amplitude * amplitude;
        const float rx = 1.6f * x - 1.2f * y + 19.1f, ry = 1.2f * x + 1.6f * y + 7.3f;
        x = rx;
        y = ry;
        amplitude *= 0.5f;
    }
    // Scaled by the root of the summed powers, so the spread is about that of one octave.
    return sum / std::sqrt(norm);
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
    cv::Vec3d tundraSum(0, 0, 0), sheetSum(0, 0, 0);
    long tundraCount = 0, sheetCount = 0;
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
            if (water[x] == 0 && lat > 50.0 && lat < 62.0 && !IsGreenland(lon, lat)
                && SnowLikeness(p[0], p[1], p[2]) < 0.05f && !LooksLikeWater(p)) {
                tundraSum += cv::Vec3d(p[0], p[1], p[2]);
                ++tundraCount;
            }
            if (water[x] == 0 && lat < -72.0 && SnowLikeness(p[0], p[1], p[2]) > 0.5f) {
                sheetSum += cv::Vec3d(p[0], p[1], p[2]);
                ++sheetCount;
            }
        }
    }
    auto median = [](std::vector<uchar>& v, float fallback) {
        if (v.empty())
            return fallback;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return static_cast<float>(v[v.size() / 2]);
    };
    DayPalette p;
    // Fallbacks: NASA-like navy ocean and olive-brown tundra.
    p.flatOcean = cv::Vec3f(median(ob, 40.0f), median(og, 14.0f), median(orr, 6.0f));
    p.tundra = tundraCount ? cv::Vec3f(static_cast<float>(tundraSum[0] / tundraCount),
                                       static_cast<float>(tundraSum[1] / tundraCount),
                                       static_cast<float>(tundraSum[2] / tundraCount))
                           : cv::Vec3f(40.0f, 70.0f, 75.0f);
    // Sea ice: a shade darker than the Antarctic ice sheet, as in true-colour imagery.
    const cv::Vec3d sheet = sheetCount ? sheetSum / static_cast<double>(sheetCount) : cv::Vec3d(245, 242, 238);
    p.seaIce = cv::Vec3f(sheet * 0.95);
    return p;
}

SeaIceNoise MakeSeaIceNoise(cv::Size mapSize)
{
    SeaIceNoise out;
    // Half the map's resolution is finer than any floe worth drawing.
    const int cols = std::max(8, mapSize.width / 2);
    const int halfHeight = std::max(4, mapSize.height / 2);
    out.degreesPerRow = 180.0 / halfHeight;
    const int rows = std::max(2, static_cast<int>(std::ceil(kNoiseBandDegrees / out.degreesPerRow)) + 1);
    out.north.create(rows, cols, CV_32FC2);
    out.south.create(rows, cols, CV_32FC2);
    // Edge tongues about 30° across down to half a degree; floes a few degrees
    // down to a third of one.
    constexpr float kEdgeCyclesPerDegree = 1.0f / 30.0f;
    constexpr float kFloeCyclesPerDegree = 1.0f / 1.2f;
    cv::parallel_for_(cv::Range(0, 2 * rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const bool north = i < rows;
            const int row = north ? i : i - rows;
            cv::Mat& band = north ? out.north : out.south;
            const uint32_t seed = north ? 0x51a1ce5u : 0xa27a2c7u;
            // Azimuthal equidistant plane around the pole (degrees): no seam, and
            // features keep their shape at every longitude.
            const double colat = (row + 0.5) * out.degreesPerRow;
            cv::Vec2f* p = band.ptr<cv::Vec2f>(row);
            for (int x = 0; x < cols; ++x) {
                const double lon = ((x + 0.5) / cols * 360.0 - 180.0) * kPi / 180.0;
                const float px = static_cast<float>(colat * std::cos(lon));
                const float py = static_cast<float>(colat * std::sin(lon));
                const float edge = FractalNoise(px * kEdgeCyclesPerDegree, py * kEdgeCyclesPerDegree, 6, seed);
                const float floe =
                    FractalNoise(px * kFloeCyclesPerDegree, py * kFloeCyclesPerDegree, 4, seed ^ 0x3c6ef372u);
                p[x] = cv::Vec2f(std::clamp(edge, -1.0f, 1.0f), SmoothStep(-0.8f, 0.8f, floe));
            }
        }
    });
    return out;
}

void MakeMonthDayImages(const DaySources& src, const DayPalette& palette, int month, cv::Mat& topo, cv::Mat& topoBathy)
{
    MakeMonthDayImages(src, palette, MakeSeaIceNoise(src.base.size()), month, topo, topoBathy);
}

void MakeMonthDayImages(const DaySources& src, const DayPalette& palette, const SeaIceNoise& iceNoise, int month,
                        cv::Mat& topo, cv::Mat& topoBathy)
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

    std::vector<double> lonOfColumn(size.width);
    for (int x = 0; x < size.width; ++x)
        lonOfColumn[x] = (x + 0.5) * 360.0 / size.width - 180.0;
    // Where each column samples the noise bands (bilinear, wrapping at the seam).
    const int noiseCols = iceNoise.north.cols;
    std::vector<int> noiseX0(size.width), noiseX1(size.width);
    std::vector<float> noiseWx(size.width);
    for (int x = 0; x < size.width; ++x) {
        const double fx = (lonOfColumn[x] + 180.0) / 360.0 * noiseCols - 0.5;
        const double fl = std::floor(fx);
        noiseX0[x] = (static_cast<int>(fl) % noiseCols + noiseCols) % noiseCols;
        noiseX1[x] = (noiseX0[x] + 1) % noiseCols;
        noiseWx[x] = static_cast<float>(fx - fl);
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
            // The two noise rows around this one; none where the sea never freezes.
            const cv::Vec2f* noiseA = nullptr;
            const cv::Vec2f* noiseB = nullptr;
            float noiseWy = 0.0f;
            const cv::Mat& band = lat >= 0.0 ? iceNoise.north : iceNoise.south;
            const double fy = (90.0 - season.absLat) / iceNoise.degreesPerRow - 0.5;
            if (season.absLat > season.iceLatitude - kEdgeShiftDegrees && fy < band.rows - 1) {
                const double fl = std::floor(std::max(fy, 0.0));
                noiseA = band.ptr<cv::Vec2f>(static_cast<int>(fl));
                noiseB = band.ptr<cv::Vec2f>(static_cast<int>(fl) + 1);
                noiseWy = static_cast<float>(std::max(fy, 0.0) - fl);
            }
            for (int x = 0; x < size.width; ++x) {
                float b = in[x][0], g = in[x][1], r = in[x][2];
                const float water = waterRow[x] * (1.0f / 255.0f);
                const float land = 1.0f - water;

                if (land > 0.0f) {
                    const float km = elevRow[x] * kmPerLevel;
                    const float snowModel =
                        SmoothStep(season.snowLatitude, season.snowLatitude + 8.0f,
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

                if (noiseA && water > 0.0f) {
                    const int x0 = noiseX0[x], x1 = noiseX1[x];
                    const float wx = noiseWx[x];
                    const cv::Vec2f n = (noiseA[x0] * (1.0f - wx) + noiseA[x1] * wx) * (1.0f - noiseWy)
                                        + (noiseB[x0] * (1.0f - wx) + noiseB[x1] * wx) * noiseWy;
                    // Degrees into the pack: the season's mean edge, pushed out in
                    // tongues and bays by the fractal shift.
                    const float inside = season.absLat - season.iceLatitude + kEdgeShiftDegrees * n[0];
                    const float concentration = SmoothStep(0.0f, kMarginalZoneDegrees, inside);
                    // Floes: ice where the concentration beats the floe threshold, so
                    // the pack breaks into ever smaller, sparser pieces towards the edge.
                    // Soft, wispy floes at the edge; crisp leads deep in the pack.
                    const float soft = 0.04f + 0.16f * (1.0f - concentration);
                    const float cover = SmoothStep(n[1] - soft, n[1] + soft, concentration * 1.2f - 0.1f);
                    // Thin ice near the edge lets the sea show through.
                    const float iceT = cover * Mix(0.45f, 0.95f, concentration) * water;
                    if (iceT > 0.0f) {
                        const float shade = 1.0f - 0.08f * n[1] * concentration;
                        const float ib = palette.seaIce[0] * shade, ig = palette.seaIce[1] * shade,
                                    ir = palette.seaIce[2] * shade;
                        b = Mix(b, ib, iceT);
                        g = Mix(g, ig, iceT);
                        r = Mix(r, ir, iceT);
                        tb = Mix(tb, ib, iceT);
                        tg = Mix(tg, ig, iceT);
                        tr = Mix(tr, ir, iceT);
                    }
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
