#include "engine/SceneGeometry.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

TEST(SceneGeometryTest, CentringCodesGiveTheirLongitude)
{
    const double sunHA = -170.0, moonHA = 40.0;
    struct Case {
        double center;
        double expected;
    } cases[] = {
        {-180.0, -180.0}, {37.5, 37.5}, {180.0, 180.0}, {1005, 0},    // Moon view
        {1001, 170},                                                  // noon: -H
        {1002, -10},                                                  // midnight: 180 + 170 = 350, wrapped
        {1003, -100},                                                 // sunset: 90 + 170 = 260, wrapped
        {1006, 14},       {1007, -95},  {1008, 100},    {1009, -220}, // -H(Moon) - 180, not wrapped
        {2000, 350},      {2015, 365},                                // opposite the Sun, plus an offset
        {3000, 140},      {3999, 1139},                               // opposite the Moon
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CenterLongitude(c.center, sunHA, moonHA), c.expected) << "center " << c.center;

    // Sunrise wraps the other way: -H - 90 <= -180 gains 360.
    EXPECT_DOUBLE_EQ(CenterLongitude(1004, 100.0, 0.0), 170.0);
    EXPECT_DOUBLE_EQ(CenterLongitude(1004, -100.0, 0.0), 10.0);
}

// $TZ for one scope; the C library reads it again on the way in and out.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        env->Set("TZ", tz);
        tzset();
    }
    ~TimeZone()
    {
        env.reset();
        tzset();
    }

private:
    std::optional<lumora_test::CScopedEnv> env{std::in_place};
};

TEST(SceneGeometryTest, OtherCodesCentreOnTheStandardTimeZone)
{
    // POSIX TZ strings count hours west of UTC: "X-5:30" is UTC+05:30.
    struct Case {
        const char* tz;
        double center;
        double expected;
    } cases[] = {
        {"IST-5:30", 1000, 75},                        // whole hours only, towards zero
        {"NST3:30", 1000, -45}, {"TOT-13", 1000, 180}, // clamped to 12 hours
        {"LINT-14", 4000, 180}, {"UTC0", 500, 0},
        {"EST5EDT", 1000, -75}, // standard time, not daylight saving time
    };
    for (const Case& c : cases) {
        TimeZone zone(c.tz);
        EXPECT_DOUBLE_EQ(CenterLongitude(c.center, 12.0, 34.0), c.expected) << c.tz;
    }
}

TEST(SceneGeometryTest, LatitudeCodesFaceThePointOppositeSunOrMoon)
{
    EXPECT_DOUBLE_EQ(CenterLatitude(30.0, 20.0, -5.0), 30.0);
    EXPECT_DOUBLE_EQ(CenterLatitude(2000.0, 20.0, -5.0), -20.0);
    EXPECT_DOUBLE_EQ(CenterLatitude(2010.0, 20.0, -5.0), -10.0);
    EXPECT_DOUBLE_EQ(CenterLatitude(3000.0, 20.0, -5.0), 5.0);
}

Vector3 Project(const Matrix4& projection, const Vector3& eyeSpacePoint)
{
    return projection.TransformPoint(eyeSpacePoint);
}

TEST(SceneGeometryTest, ViewportPlacesTheTileInsideTheView)
{
    CRenderRequest request;
    // A 1920 x 1080 tile at (1920, 0) of a 3840 x 1080 view.
    CViewSetup setup = ComputeViewSetup(request, 1080, 1080, 0, 1920, 1920, 3840);
    EXPECT_EQ(setup.viewport[0], -1920);
    EXPECT_EQ(setup.viewport[1], 0);
    EXPECT_EQ(setup.viewport[2], 3840);
    EXPECT_EQ(setup.viewport[3], 1080);
    // The top tile of a view twice as high sees the upper half: the view's
    // lower half lies below the frame.
    setup = ComputeViewSetup(request, 500, 1000, 0, 0, 800, 800);
    EXPECT_EQ(setup.viewport[1], -500);
    // No view size: the output is the view.
    setup = ComputeViewSetup(request, 600, 0, 0, 0, 800, 0);
    EXPECT_EQ(setup.viewport[2], 800);
    EXPECT_EQ(setup.viewport[3], 600);
}

TEST(SceneGeometryTest, GlobeFrustumSpansHalfAUnitOnTheShorterSide)
{
    CRenderRequest request;
    request.spherical = 1;
    struct Case {
        int w, h;
        double scale, angle, ox, oy;
        Vector3 point;    // on the near plane (z = -1)
        Vector3 expected; // normalised device coordinates
    } cases[] = {
        {1000, 500, 1, 0, 0, 0, {0.5f, 0.25f, -1}, {1, 1, -1}},     // landscape: height 0.5 units
        {500, 1000, 1, 0, 0, 0, {0.25f, 0.5f, -1}, {1, 1, -1}},     // portrait: width 0.5 units
        {1000, 1000, 2, 0, 0, 0, {0.125f, 0.125f, -1}, {1, 1, -1}}, // zoom 2 halves the region
        {1000, 1000, 1, 0, 0.5, 0, {0, 0, -1}, {2, 0, -1}},         // offset 0.5 moves right by a full height
        {1000, 1000, 1, 0, 0, 0.25, {0, 0, -1}, {0, 1, -1}},        // positive y offset moves up
        {1000, 1000, 1, 30, 0, 0, {0, 0, -1}, {0.5f, 0, -1}},       // sin(30) = half a half-width sideways
    };
    for (const Case& c : cases) {
        request.sphereScale = c.scale;
        request.angleOfView = c.angle;
        request.sphereOffsetX = c.ox;
        request.sphereOffsetY = c.oy;
        const CViewSetup setup = ComputeViewSetup(request, c.h, c.h, 0, 0, c.w, c.w);
        const Vector3 ndc = Project(setup.projection, c.point);
        EXPECT_NEAR(ndc.x, c.expected.x, 1e-4) << c.w << "x" << c.h;
        EXPECT_NEAR(ndc.y, c.expected.y, 1e-4) << c.w << "x" << c.h;
        EXPECT_NEAR(ndc.z, -1.0f, 1e-4);
        if (c.w >= c.h) {
            EXPECT_FLOAT_EQ(setup.aspectX, static_cast<float>(c.w) / c.h);
            EXPECT_FLOAT_EQ(setup.aspectY, 1.0f);
        } else {
            EXPECT_FLOAT_EQ(setup.aspectX, 1.0f);
            EXPECT_FLOAT_EQ(setup.aspectY, static_cast<float>(c.h) / c.w);
        }
    }
}

TEST(SceneGeometryTest, FlatMapIsLetterboxedOnlyWhenNarrowerThanTwoToOne)
{
    CRenderRequest request;
    request.spherical = 0;
    struct Case {
        int w, h, bars;
        float topOfView;   // map units at the top edge
        float rightOfView; // map units at the right edge
    } cases[] = {
        {1000, 800, 1, 0.8f, 1.0f},   // whole width, bars of 0.3 units
        {1000, 800, 0, 0.5f, 0.625f}, // fills the height, sides cut
        {4000, 1000, 1, 0.5f, 2.0f},  // wider than 2:1: never letterboxed
        {2000, 1000, 1, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        request.bars = c.bars;
        const CViewSetup setup = ComputeViewSetup(request, c.h, c.h, 0, 0, c.w, c.w);
        EXPECT_NEAR(Project(setup.projection, {0, c.topOfView, 0}).y, 1.0f, 1e-5) << c.w << "x" << c.h;
        EXPECT_NEAR(Project(setup.projection, {c.rightOfView, 0, 0}).x, 1.0f, 1e-5) << c.w << "x" << c.h;
    }
}

CSkyPlaces Sky()
{
    CSkyPlaces sky;
    sky.sunHourAngle = -35.0;
    sky.sunDeclination = 12.0;
    sky.moonHourAngle = 80.0;
    sky.moonDeclination = -18.0;
    sky.moonDistanceKm = 384400.0;
    return sky;
}

TEST(SceneGeometryTest, SunAndMoonStandOverTheirSubPoints)
{
    CRenderRequest request;
    request.center = 0;
    request.sphericalCenterLatitude = 0;
    const CSkyPlaces sky = Sky();
    const CSceneGeometry g = ComputeSceneGeometry(request, sky);
    // With the globe unturned, world directions are geographic: a body over
    // (lat, lon) lies along (cos lat sin lon, sin lat, cos lat cos lon).
    auto direction = [](double lat, double lon) {
        const double d = 3.14159265358979 / 180.0;
        return Vector3(static_cast<float>(std::cos(lat * d) * std::sin(lon * d)), static_cast<float>(std::sin(lat * d)),
                       static_cast<float>(std::cos(lat * d) * std::cos(lon * d)));
    };
    const Vector3 sun = direction(12.0, 35.0) * 20000.0f;
    EXPECT_NEAR((g.sunPosition - sun).Length(), 0.0f, 1.0f);
    const float moonDistance = static_cast<float>(384400.0 / 6371.0 * 2.0);
    const Vector3 moon = direction(-18.0, -80.0) * moonDistance;
    EXPECT_NEAR((g.moonPosition - moon).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR(g.eye.z, 10.0f, 1e-6f);

    // Turning the view to centre on longitude 35 puts the Sun straight ahead.
    request.center = 35;
    request.sphericalCenterLatitude = 12;
    const CSceneGeometry centred = ComputeSceneGeometry(request, sky);
    EXPECT_NEAR(centred.sunPosition.x, 0.0f, 1.0f);
    EXPECT_NEAR(centred.sunPosition.y, 0.0f, 1.0f);
    EXPECT_NEAR(centred.sunPosition.z, 20000.0f, 1.0f);
}

TEST(SceneGeometryTest, StarsTurnWithSiderealTimeAgainstTheGlobe)
{
    // A star table entry at the Sun's right ascension and declination must
    // appear exactly behind the Sun, whatever the view is centred on.
    const double d = 3.14159265358979 / 180.0;
    const double rightAscension = 200.0, declination = -9.5, siderealDegrees = 10.0;
    CSkyPlaces sky = Sky();
    sky.sunDeclination = declination;
    sky.sunHourAngle = siderealDegrees - rightAscension + 360.0; // +170, as the astronomy wraps it
    sky.starRotation = siderealDegrees + 3 * 360.0;              // unreduced, as in December
    const Vector3 star(static_cast<float>(std::cos(declination * d) * std::sin(rightAscension * d)),
                       static_cast<float>(std::sin(declination * d)),
                       static_cast<float>(std::cos(declination * d) * std::cos(rightAscension * d)));
    for (double center : {0.0, 35.0, 1001.0}) {
        CRenderRequest request;
        request.center = center;
        request.sphericalCenterLatitude = 20;
        const CSceneGeometry g = ComputeSceneGeometry(request, sky);
        const Vector3 placed = Normalize(g.stars.TransformPoint(star * 30000.0f) - g.stars.Origin());
        EXPECT_NEAR(Dot(placed, Normalize(g.sunPosition)), 1.0f, 1e-5f) << center;
    }
}

TEST(SceneGeometryTest, StarsKeepTheirPlaceLateInTheYear)
{
    // By December the unreduced rotation exceeds 10^5 degrees; whole turns
    // must not cost precision (a float angle that large is 0.008 degrees
    // coarse, half a pixel of star jitter on a wide screen).
    CRenderRequest request;
    request.center = 35;
    request.sphericalCenterLatitude = 20;
    CSkyPlaces sky = Sky();
    sky.starRotation = 123.456;
    const Matrix4 early = ComputeSceneGeometry(request, sky).stars;
    sky.starRotation = 123.456 + 361 * 360.0;
    const Matrix4 late = ComputeSceneGeometry(request, sky).stars;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(late.m[i], early.m[i], 1e-6f) << "element " << i;
}

TEST(SceneGeometryTest, MoonViewCameraBlendsAndIsClamped)
{
    CRenderRequest request;
    request.center = 1005;
    request.sphericalCenterLatitude = 0;
    const CSkyPlaces sky = Sky();

    request.moonBlend = 0;
    request.moonCameraX = 40; // ignored without blending
    EXPECT_NEAR((ComputeSceneGeometry(request, sky).eye - DefaultEye).Length(), 0.0f, 1e-5f);

    // Default Moon camera: about 8 Moon radii behind the Moon, 1.5 to the side.
    request.moonCameraX = 1.5;
    request.moonBlend = 1;
    const CSceneGeometry moonView = ComputeSceneGeometry(request, sky);
    const float moonDistance = moonView.moonPosition.Length();
    EXPECT_NEAR(moonView.eye.Length(), moonDistance + 8 * 0.546f, 0.05f);
    EXPECT_NEAR((moonView.eye - moonView.moonPosition).Length(), 4.45f, 0.05f);
    const Vector3 toEarth = Normalize(moonView.eye * -1.0f);
    const float sideways =
        (moonView.moonPosition - moonView.eye - toEarth * Dot(moonView.moonPosition - moonView.eye, toEarth)).Length();
    EXPECT_NEAR(sideways, 1.5f * 0.546f, 0.05f);

    request.moonBlend = 0.5;
    const CSceneGeometry half = ComputeSceneGeometry(request, sky);
    EXPECT_NEAR((half.eye - (DefaultEye + moonView.eye) * 0.5f).Length(), 0.0f, 1e-3f);

    // Inside the Moon: pushed out to 1.846 units from its centre.
    request.moonBlend = 1;
    request.moonCameraX = 0;
    request.moonCameraZ = -1;
    const CSceneGeometry inside = ComputeSceneGeometry(request, sky);
    EXPECT_NEAR((inside.eye - inside.moonPosition).Length(), 1.846f, 1e-3f);

    // Near the Earth: never closer than 5 units to its centre.
    request.moonCameraZ = -(moonDistance - 1.0f) / 0.546f;
    const CSceneGeometry near = ComputeSceneGeometry(request, sky);
    EXPECT_NEAR(near.eye.Length(), 5.0f, 1e-4f);
}

} // namespace
