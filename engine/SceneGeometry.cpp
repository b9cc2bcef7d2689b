/*
 * Turns a request and the sky's angles into the viewport, projection, model matrices and camera of
 * a frame, without calling OpenGL. Centring codes are first resolved to a longitude and latitude,
 * which give the Earth's rotation; the Sun, the Moon and the Moon camera are then placed relative
 * to the turned Earth. The Earth's centre is the origin and its radius is 2 units.
 */
#include "engine/SceneGeometry.h"

#include <algorithm>
#include <cmath>
#include <ctime>

// Five Earth radii from the centre, looking down the negative z axis.
const Vector3 DefaultEye(0.0f, 0.0f, 10.0f);
const Vector3 DefaultCentre(0.0f, 0.0f, 0.0f);
const Vector3 DefaultUp(0.0f, 1.0f, 0.0f);

namespace {

// Closest the camera may come: 2.5 Earth radii from the centre, and 1.3 units
// above the Moon's surface.
constexpr float MinimumEyeDistance = 5.0f;
// Measured from the Moon's centre, so it includes the Moon's radius of about 0.546.
constexpr float MinimumMoonDistance = 1.846f;

// The camera limits keep the nearest surface points beyond this plane: 5 - 2 = 3 units for the
// globe, 1.3 for the Moon.
constexpr float GlobeNear = 1.0f;
constexpr float GlobeFar = 100000.0f;
// Half the shorter side of the view at the near plane, at zoom 1.
constexpr float GlobeHalfExtent = 0.25f;

// Takes off one turn at most: 270 becomes -90 and 180 becomes -180, while values below -180 pass
// unchanged.
double WrapDown(double longitude) { return longitude >= 180.0 ? longitude - 360.0 : longitude; }

} // namespace

double StandardTimeZoneLongitude()
{
    tzset();
    // `timezone` is the standard time's offset west of UTC in seconds.
    long hours = -timezone / 3600;
    // The division drops part hours, so UTC+5:30 counts as 5 and gives 75 degrees. UTC+14 is held
    // at 12, which gives 180.
    hours = std::clamp(hours, -12L, 12L);
    return 15.0 * static_cast<double>(hours);
}

double CenterLongitude(double b, double sunHA, double moonHA)
{
    if (b >= -180.0 && b <= 180.0)
        return b;
    if (b == 1005.0)
        return 0.0;
    // The Sun stands over longitude -sunHA. For an hour angle of 30, noon is -30, midnight 150,
    // sunset 60 and sunrise -120.
    if (b == 1001.0)
        return -sunHA; // noon
    if (b == 1002.0)
        return WrapDown(180.0 - sunHA); // midnight
    if (b == 1003.0)
        return WrapDown(90.0 - sunHA); // sunset
    if (b == 1004.0) {
        const double l = -sunHA - 90.0; // sunrise
        return l <= -180.0 ? l + 360.0 : l;
    }
    if (b == 1006.0)
        return 14.0;
    if (b == 1007.0)
        return -95.0;
    if (b == 1008.0)
        return 100.0;
    if (b == 1009.0)
        return -moonHA - 180.0;
    // Degrees from the midnight longitude: with sunHA 30, code 2180 gives 150 + 180 = 330, the
    // noon meridian -30 a full turn on. The result is not wrapped.
    if (b >= 2000.0 && b < 3000.0)
        return (180.0 - sunHA) + (b - 2000.0);
    if (b >= 3000.0 && b < 4000.0)
        return (180.0 - moonHA) + (b - 3000.0);
    // Values not matched above, such as 500 or 4000, end here.
    return StandardTimeZoneLongitude();
}

double CenterLatitude(double latitude, double sunDeclination, double moonDeclination)
{
    // Offset 0 is the latitude opposite the Sun: code 2000 at declination 23 gives -23, matching
    // longitude code 2000, which is the midnight side.
    if (latitude >= 2000.0 && latitude < 3000.0)
        return (latitude - 2000.0) - sunDeclination;
    if (latitude >= 3000.0 && latitude < 4000.0)
        return (latitude - 3000.0) - moonDeclination;
    return latitude;
}

CViewSetup ComputeViewSetup(const CRenderRequest& request, int h, int H, int Y, int X, int w, int W,
                            const CViewSetup& previous)
{
    if (W == 0 || H == 0) {
        W = w;
        H = h;
    }
    CViewSetup setup;
    setup.viewport[0] = -X;
    // Tiles count Y from the top, OpenGL from the bottom. In a 200 x 100 view, a 100 x 50 tile at
    // (100, 50) gets the viewport origin (-100, 0), so its window shows the lower right quarter.
    setup.viewport[1] = Y + h - H;
    setup.viewport[2] = W;
    setup.viewport[3] = H;

    const float viewW = static_cast<float>(W);
    const float viewH = static_cast<float>(H);
    if (request.spherical) {
        const float g = static_cast<float>(request.sphereScale);
        // Slides the frustum sideways without widening it: at 30 degrees f is 0.5, the edges are
        // -1.5 and 0.5 half-widths, and the globe's centre moves to three quarters of the width.
        const float f = std::sin(static_cast<float>(request.angleOfView) * 3.14159265358979f / 180.0f);
        const float ox = static_cast<float>(request.sphereOffsetX);
        const float oy = static_cast<float>(request.sphereOffsetY);
        // Zoom 2 halves the extent and so doubles the picture. Offsets are divided by the zoom
        // too, so 0.1 stays a fifth of the shorter side at every zoom.
        const float k = GlobeHalfExtent / g;
        float left, right, bottom, top;
        if (W < H) {
            const float r = viewH / viewW;
            setup.aspectX = 1.0f;
            setup.aspectY = r;
            left = (-1.0f - f) * k - ox / g;
            right = (1.0f - f) * k - ox / g;
            bottom = -r * k - oy / g;
            top = r * k - oy / g;
        } else {
            const float r = viewW / viewH;
            setup.aspectX = r;
            setup.aspectY = 1.0f;
            left = -r * (1.0f + f) * k - ox / g;
            right = r * (1.0f - f) * k - ox / g;
            bottom = -k - oy / g;
            top = k - oy / g;
        }
        setup.projection = Frustum(left, right, bottom, top, GlobeNear, GlobeFar);
    } else {
        setup.aspectX = previous.aspectX;
        setup.aspectY = previous.aspectY;
        const float e = viewW / viewH;
        // The map is 2 units wide. A 16:9 view without bars shows 1.78 of them at full height;
        // with bars it shows all 2 and extends to 0.5625 above and below.
        if (request.bars == 0 || e >= 2.0f)
            setup.projection = Ortho(-e / 2.0f, e / 2.0f, -0.5f, 0.5f, -1.0f, 1.0f);
        else
            setup.projection = Ortho(-1.0f, 1.0f, -viewH / viewW, viewH / viewW, -1.0f, 1.0f);
    }
    return setup;
}

CSceneGeometry ComputeSceneGeometry(const CRenderRequest& request, const CSkyPlaces& sky)
{
    CSceneGeometry g;
    g.centerLongitude = CenterLongitude(request.center, sky.sunHourAngle, sky.moonHourAngle);
    g.centerLatitude = CenterLatitude(request.sphericalCenterLatitude, sky.sunDeclination, sky.moonDeclination);

    const float phi = static_cast<float>(g.centerLatitude);
    const float psi = static_cast<float>(request.spin - request.angleOfView - g.centerLongitude);
    g.earth = Rotate(Rotate(Matrix4(), phi, 1, 0, 0), psi, 0, 1, 0);

    g.sun = Translate(Rotate(Rotate(g.earth, static_cast<float>(-sky.sunHourAngle), 0, 1, 0),
                             static_cast<float>(-sky.sunDeclination), 1, 0, 0),
                      0, 0, SunDistance);
    g.sunPosition = g.sun.Origin();

    // The Moon over the sub-lunar point, its map's centre turned to the Earth.
    const float moonDistance = static_cast<float>(sky.moonDistanceKm / EarthRadiusKm * 2.0);
    // At two units per Earth radius, a Moon 384400 km away stands about 120 units out.
    const Matrix4 moonDirection = Rotate(Rotate(g.earth, static_cast<float>(-sky.moonHourAngle), 0, 1, 0),
                                         static_cast<float>(-sky.moonDeclination), 1, 0, 0);
    g.moon = Rotate(Translate(moonDirection, 0, 0, moonDistance), 180, 0, 1, 0);
    g.moonPosition = g.moon.Origin();

    // The Moon-view camera: beside the Moon, then pushed out behind it.
    const Vector3 beside = Rotate(Translate(moonDirection, MoonRadius * static_cast<float>(request.moonCameraX),
                                            MoonRadius * static_cast<float>(request.moonCameraY), moonDistance),
                                  180, 0, 1, 0)
                               .Origin();
    // Scaling moves the point outwards along its ray from the Earth's centre. With moonCameraX and
    // moonCameraY at 0, the camera ends moonCameraZ Moon radii behind the Moon's centre.
    const Vector3 moonCamera =
        beside * ((MoonRadius * static_cast<float>(request.moonCameraZ) + moonDistance) / moonDistance);

    Vector3 eye = DefaultEye + (moonCamera - DefaultEye) * static_cast<float>(request.moonBlend);
    // Blending runs along a straight line between the two cameras; an eye too close is pushed out
    // in its own direction, first from the Earth, then from the Moon.
    if (eye.Length() < MinimumEyeDistance)
        eye = Normalize(eye) * MinimumEyeDistance;
    const Vector3 fromMoon = eye - g.moonPosition;
    if (fromMoon.Length() < MinimumMoonDistance)
        eye = g.moonPosition + Normalize(fromMoon) * MinimumMoonDistance;
    g.eye = eye;
    g.view = LookAt(eye, DefaultCentre, DefaultUp);

    // The star sphere turns against the globe once per sidereal day; the
    // difference is taken in double precision and reduced to one turn before
    // it becomes a float (the rotation grows to 10^5 degrees).
    const double starTurn =
        std::remainder(request.spin - request.angleOfView - g.centerLongitude - sky.starRotation, 360.0);
    // The remainder lies within half a turn: -100000 becomes 80. The tilt is the globe's own, so
    // both turn about the same axis.
    g.stars = Rotate(Rotate(Matrix4(), phi, 1, 0, 0), static_cast<float>(starTurn), 0, 1, 0);
    return g;
}
