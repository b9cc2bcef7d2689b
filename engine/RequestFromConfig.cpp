#include "engine/RequestFromConfig.h"

#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

#include <cstdint>

namespace {

// Values the registry keeps as DWORDs and the renderer reads unsigned.
double Unsigned(std::int32_t stored) { return static_cast<double>(static_cast<std::uint32_t>(stored)); }

} // namespace

void FillRequestFromConfig(CRenderRequest& request, const CDisplayConfig& config, const CImageCatalogue& catalogue,
                           const std::tm& date)
{
    using utf8util::Utf8FromUtf16;

    request.date = date;
    request.center = config.CenterOn;
    request.cloudfactor = config.CloudFactor;
    request.sphericalCenterLatitude = config.SphericalLatitude;
    request.nightDarken = config.NightShadow;
    request.atmosphere = 1;
    request.sphereScale = Unsigned(config.SphereSize) / 100.0; // percent
    request.bars = config.Crop == 0 ? 1 : 0;
    request.clouds = Utf8FromUtf16(catalogue.CloudsPath(config));
    request.night = Utf8FromUtf16(catalogue.NightPath(config));
    request.mask = Utf8FromUtf16(catalogue.MaskPath(config));
    request.moonTexture = Utf8FromUtf16(catalogue.MoonPath());
    request.day = Utf8FromUtf16(catalogue.DayPath(config, date));
    request.spherical = config.Spherical;
    request.angleOfView = config.AngleOfView / 100.0;      // hundredths of a degree
    request.sphereOffsetX = config.SphereOffsetX / 1000.0; // thousandths
    request.sphereOffsetY = config.SphereOffsetY / 1000.0;
    request.antialias = 1;
    request.sunBrightness = Unsigned(config.SunBrightness) / 10.0; // tenths
    request.moonBlend = 0.0;
    // Outside the Moon view the Moon camera stays where a fresh request has
    // it, also when this request served a Moon view before.
    const CRenderRequest defaults;
    request.moonCameraX = defaults.moonCameraX;
    request.moonCameraY = defaults.moonCameraY;
    request.moonCameraZ = defaults.moonCameraZ;

    if (config.Moon == 1) {
        request.center = 1005; // centring code of the Moon view
        request.sphericalCenterLatitude = 0.0;
        request.sphereScale = config.MoonZoom / 100.0;
        request.moonBlend = 1.0;
        request.sunBrightness = config.MoonSunBrightness / 10.0;
        request.angleOfView = 0.0;
        request.sphereOffsetX = config.MoonOffsetX / 1000.0;
        request.sphereOffsetY = config.MoonOffsetY / 1000.0;
        request.moonCameraX = config.MoonCameraX / 1000.0; // thousandths of a Moon radius
        request.moonCameraY = config.MoonCameraY / 1000.0;
        request.moonCameraZ = config.MoonCameraZ / 1000.0;
    }
}
