#pragma once

#include "engine/Math.h"
#include "engine/RenderRequest.h"

// The processor-side arithmetic of a scene frame, kept apart from GL so that
// the view, camera and centring rules can be checked on their own.

// Earth radius 2 scene units = 6371 km.
constexpr double EarthRadiusKm = 6371.0;
constexpr float EarthRadius = 2.0f;
constexpr float AtmosphereRadius = 2.05f;
constexpr float MoonRadius = 0.546f; // 0.273 Earth radii
constexpr float SunDistance = 20000.0f;

// The east longitude, in degrees, the view is centred on for the "CenterOn"
// value `center` (a longitude in -180..180 or a centring code), given the
// Greenwich hour angles of Sun and Moon in degrees.
double CenterLongitude(double center, double sunHourAngle, double moonHourAngle);

// The longitude of the computer's standard time zone: whole hours east of
// UTC (truncated towards zero, clamped to -12..12) times 15.
double StandardTimeZoneLongitude();

// The latitude facing the viewer for "SphericalLatitude" `latitude`: codes
// 2000-2999 and 3000-3999 face the point opposite the Sun or the Moon.
double CenterLatitude(double latitude, double sunDeclination, double moonDeclination);

// Viewport and projection of one output tile of a view.
struct CViewSetup {
    int viewport[4] = {0, 0, 0, 0}; // x, y, width, height (GL, bottom-left origin)
    Matrix4 projection;
    // Aspect correction of the Sun glare (globe and Moon view only).
    float aspectX = 1.0f;
    float aspectY = 1.0f;
};

// Output (w, h), view (W, H; 0 = the output size), tile (X, Y) from the
// view's top-left corner. Spherical requests get the globe frustum with zoom,
// angle of view and offsets; flat ones the map ortho with bars or crop.
// `aspectX`/`aspectY` are kept from `previous` for flat maps.
CViewSetup ComputeViewSetup(const CRenderRequest& request, int outputHeight, int viewHeight, int tileY, int tileX,
                            int outputWidth, int viewWidth, const CViewSetup& previous = CViewSetup());

// Where the Sun and the Moon stand for the frame (from the astronomy).
struct CSkyPlaces {
    double sunHourAngle = 0.0;    // degrees
    double sunDeclination = 0.0;  // degrees
    double moonHourAngle = 0.0;   // degrees
    double moonDeclination = 0.0; // degrees
    double moonDistanceKm = 384400.0;
    double starRotation = 0.0; // degrees
};

// Every matrix and position of a spherical frame.
struct CSceneGeometry {
    double centerLongitude = 0.0; // L, degrees east
    double centerLatitude = 0.0;  // phi, degrees
    Matrix4 earth;                // E
    Matrix4 sun;                  // S
    Matrix4 moon;                 // M
    Matrix4 stars;
    Matrix4 view;
    Vector3 sunPosition; // world frame
    Vector3 moonPosition;
    Vector3 eye;
};

// The default camera.
extern const Vector3 DefaultEye;    // (0, 0, 10)
extern const Vector3 DefaultCentre; // the Earth's centre
extern const Vector3 DefaultUp;     // +y

CSceneGeometry ComputeSceneGeometry(const CRenderRequest& request, const CSkyPlaces& sky);
