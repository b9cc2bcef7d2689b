#pragma once

#include "platform/Log.h"

#include <cstdint>
#include <ctime>
#include <string>

// One render request: what to draw and how. CGenerator carries one for its
// caller, the render engine's scene holds the engine's copy, and every shader
// program holder keeps a copy of the request it was last built for.
// Plain record; the defaults below are the ones a fresh generator starts with.
struct CRenderRequest {
    CRenderRequest();

    std::tm date{};    // the moment to draw, UTC (month 0-11, years since 1900)
    int viewWidth = 0; // whole view the output is a tile of; 0 = the output size
    int viewHeight = 0;
    int tileX = 0; // output's top-left corner inside the view, pixels
    int tileY = 0;
    int outputWidth = 0; // set by the engine from the output image
    int outputHeight = 0;
    double center = 1001.0;                // longitude or centring code ("CenterOn")
    int bars = 0;                          // flat map: 1 = whole map with black bars
    int cloudfactor = 90;                  // cloud strength 0-100
    int spherical = 0;                     // 1 = globe or Moon view, 0 = flat map
    int antialias = 0;                     // render at twice the size and shrink
    int mipmaps = 0;                       // mipmap levels for day, night, clouds and Moon
    int nightDarken = 50;                  // night-side darkening 0-100
    double sphericalCenterLatitude = 30.0; // degrees, or a centring code
    int atmosphere = 1;
    std::string clouds;               // UTF-8 paths; empty = none
    std::uint64_t cloudsFileTime = 0; // set by the engine: last write, 100 ns units since 1601, UTC
    std::string day;
    std::string night;
    std::string mask;
    std::string moonTexture;    // empty = no Moon is drawn
    bool simpleShadows = false; // set by the engine: no night image
    double sphereScale = 1.0;   // zoom factor
    double sphereOffsetX = 0.0; // picture shift
    double sphereOffsetY = 0.0;
    int stars = 1;
    int supersampled = 0; // set by the engine when anti-aliasing
    double spin = 0.0;    // extra rotation about the axis, degrees
    double sunBrightness = 10.0;
    double angleOfView = 0.0; // sideways viewing angle, degrees
    double moonCameraX = 1.5; // Moon-view camera, Moon radii
    double moonCameraY = 0.0;
    double moonCameraZ = 8.0;
    double moonBlend = 0.0;         // 0 = Earth-view camera, 1 = Moon-view camera
    std::string textureCacheFolder; // empty = no texture cache
};

// The current UTC time as a calendar time.
std::tm CurrentUtcTime();

// Last-write time of a file in 100 ns units since 1601-01-01 UTC; 0 when the
// file does not exist.
std::uint64_t FileWriteTime(const std::string& path);

// Brings a request into the form the scene draws, as the render thread does
// before every frame: view size defaults to the output size (outputWidth and
// outputHeight must be set), the clouds file time is looked up (no clouds file
// name, no clouds), simpleShadows follows the night image, flat maps are never
// anti-aliased and anti-aliased frames are marked supersampled.
void NormalizeRenderRequest(CRenderRequest& request);

// The three settings-dump lines written when a context is set up.
void LogRequestSettings(LogFunction log, const CRenderRequest& request);
