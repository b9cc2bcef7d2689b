// Filling a render request from a display configuration, as the composer and
// the preview do.
#include "engine/RequestFromConfig.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

#include <gtest/gtest.h>

namespace {

// Checks how FillRequestFromConfig turns a configuration's integer settings, an image catalogue
// and a date into the floating-point values, flags and UTF-8 file paths of a render request. Two
// helpers supply fixed folders and a fixed date, so a test sets only the configuration fields it
// cares about and compares the result with literal values. The Earth view and the Moon view read
// different fields of the same configuration, and the tests fill both kinds to show which ones
// win.
CImageCatalogue Catalogue()
{
    CImageCatalogue catalogue;
    catalogue.dataFolder = u"/home/zoë/.local/share/Lumora";
    catalogue.imagesFolder = u"/opt/lumora/images";
    return catalogue;
}

std::tm March2024()
{
    std::tm date{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024, the source
    // of "200403" in the expected daytime file names.
    date.tm_year = 124;
    date.tm_mon = 2;
    date.tm_mday = 20;
    date.tm_hour = 12;
    return date;
}

TEST(RequestFromConfigTest, EarthViewTakesTheConfigurationsValues)
{
    CDisplayConfig config;
    // Centring and latitude codes pass through unchanged; 1002 and 2010 are resolved to degrees
    // later, by the scene geometry.
    config.CenterOn = 1002;
    config.CloudFactor = 60;
    config.SphericalLatitude = 2010;
    config.NightShadow = 70;
    // The integers are fixed-point with different scales: size is in hundredths (250 gives 2.5),
    // the angle in hundredths of a degree (-1250 gives -12.5), offsets in thousandths (125 gives
    // 0.125) and Sun brightness in tenths (35 gives 3.5).
    config.SphereSize = 250;
    config.Crop = 0;
    config.NighttimeImage = 1;
    config.DaytimeImage = -2;
    config.Spherical = 1;
    config.AngleOfView = -1250;
    config.SphereOffsetX = 125;
    config.SphereOffsetY = -40;
    config.SunBrightness = 35;
    config.MoonCameraX = 9000; // not used outside the Moon view

    CRenderRequest request;
    request.antialias = 0;
    // A request may be reused, so the fill must overwrite old Moon values with 1.5 and 0, while
    // viewWidth has to survive untouched.
    request.moonCameraX = 4.0; // left over from an earlier Moon view
    request.moonBlend = 1.0;
    request.viewWidth = 3840; // the caller's
    FillRequestFromConfig(request, config, Catalogue(), March2024());

    EXPECT_EQ(request.date.tm_mon, 2);
    EXPECT_EQ(request.date.tm_mday, 20);
    EXPECT_EQ(request.center, 1002.0);
    EXPECT_EQ(request.cloudfactor, 60);
    EXPECT_EQ(request.sphericalCenterLatitude, 2010.0);
    EXPECT_EQ(request.nightDarken, 70);
    EXPECT_EQ(request.atmosphere, 1);
    EXPECT_DOUBLE_EQ(request.sphereScale, 2.5);
    // Crop and bars are opposites: Crop 0 asks for bars.
    EXPECT_EQ(request.bars, 1);
    // The catalogue holds UTF-16, and the two escaped bytes are the UTF-8 form of the letter ë.
    EXPECT_EQ(request.clouds, "/home/zo\xc3\xab/.local/share/Lumora/clouds.jpg") << "UTF-8";
    EXPECT_EQ(request.night, "/opt/lumora/images/land_ocean_ice_lights_8192.jpg");
    EXPECT_EQ(request.mask, "/opt/lumora/images/bathy_mask_8192.jpg");
    EXPECT_EQ(request.moonTexture, "/opt/lumora/images/moon_8192.jpg");
    EXPECT_EQ(request.day, "/opt/lumora/images/world.topo.bathy.200403.3x8192x4096.jpg");
    EXPECT_EQ(request.spherical, 1);
    EXPECT_DOUBLE_EQ(request.angleOfView, -12.5);
    EXPECT_DOUBLE_EQ(request.sphereOffsetX, 0.125);
    EXPECT_DOUBLE_EQ(request.sphereOffsetY, -0.04);
    EXPECT_EQ(request.antialias, 1);
    EXPECT_DOUBLE_EQ(request.sunBrightness, 3.5);
    EXPECT_EQ(request.moonBlend, 0.0);
    EXPECT_EQ(request.moonCameraX, 1.5);
    EXPECT_EQ(request.moonCameraZ, 8.0);
    EXPECT_EQ(request.viewWidth, 3840);
    EXPECT_EQ(request.mipmaps, 0);
    EXPECT_TRUE(request.textureCacheFolder.empty());
}

TEST(RequestFromConfigTest, OptionalFilesAndFlags)
{
    struct Case {
        const char* what;
        int cloudFactor, nighttimeImage, spherical, crop, sphereSize;
        const char* clouds;
        const char* night;
        const char* mask;
        int bars;
        double sphereScale;
    };
    // Night indices 3 and -1 both give no night file, while 0 selects one. The mask is absent for
    // the flat map and present for the globe. A size of -100 becomes 4294967196 as a 32-bit
    // unsigned number, and a hundredth of that is 42949671.96.
    const Case cases[] = {
        {"no clouds, no night image, flat map", 0, 3, 0, 1, 100, "", "", "", 0, 1.0},
        {"night index -1", 90, -1, 1, 1, 80, "/home/zo\xc3\xab/.local/share/Lumora/clouds.jpg", "",
         "/opt/lumora/images/bathy_mask_8192.jpg", 0, 0.8},
        {"negative size is read unsigned", 90, 0, 1, 1, -100, "/home/zo\xc3\xab/.local/share/Lumora/clouds.jpg",
         "/opt/lumora/images/land_lights_8192.jpg", "/opt/lumora/images/bathy_mask_8192.jpg", 0, 42949671.96},
    };
    for (const Case& c : cases) {
        CDisplayConfig config;
        config.CloudFactor = c.cloudFactor;
        config.NighttimeImage = c.nighttimeImage;
        config.Spherical = c.spherical;
        config.Crop = c.crop;
        config.SphereSize = c.sphereSize;
        config.DaytimeImage = 5;
        CRenderRequest request;
        FillRequestFromConfig(request, config, Catalogue(), March2024());
        EXPECT_EQ(request.clouds, c.clouds) << c.what;
        EXPECT_EQ(request.night, c.night) << c.what;
        EXPECT_EQ(request.mask, c.mask) << c.what;
        EXPECT_EQ(request.bars, c.bars) << c.what;
        EXPECT_DOUBLE_EQ(request.sphereScale, c.sphereScale) << c.what;
        EXPECT_EQ(request.day, "/opt/lumora/images/world.topo.200403.3x8192x4096.jpg") << c.what;
    }
}

TEST(RequestFromConfigTest, MoonViewReplacesTheEarthViewsValues)
{
    CDisplayConfig config;
    // The Earth fields below hold values that would show up if they leaked through: SphereSize 300
    // would give 3.0, but MoonZoom 150 must win with 1.5.
    config.Moon = 1;
    config.Spherical = 1;
    config.CenterOn = 20;
    config.SphericalLatitude = 45;
    config.SphereSize = 300;
    config.AngleOfView = 1500;
    config.SphereOffsetX = 100;
    config.SunBrightness = 200;
    config.MoonZoom = 150;
    config.MoonSunBrightness = 25;
    config.MoonOffsetX = -200;
    config.MoonOffsetY = 300;
    config.MoonCameraX = 2500;
    config.MoonCameraY = -500;
    config.MoonCameraZ = 12000;

    CRenderRequest request;
    FillRequestFromConfig(request, config, Catalogue(), March2024());
    EXPECT_EQ(request.center, 1005.0);
    EXPECT_EQ(request.sphericalCenterLatitude, 0.0);
    EXPECT_DOUBLE_EQ(request.sphereScale, 1.5);
    EXPECT_EQ(request.moonBlend, 1.0);
    EXPECT_DOUBLE_EQ(request.sunBrightness, 2.5);
    EXPECT_EQ(request.angleOfView, 0.0);
    EXPECT_DOUBLE_EQ(request.sphereOffsetX, -0.2);
    EXPECT_DOUBLE_EQ(request.sphereOffsetY, 0.3);
    EXPECT_DOUBLE_EQ(request.moonCameraX, 2.5);
    EXPECT_DOUBLE_EQ(request.moonCameraY, -0.5);
    EXPECT_DOUBLE_EQ(request.moonCameraZ, 12.0);
    EXPECT_EQ(request.moonTexture, "/opt/lumora/images/moon_8192.jpg");
}

TEST(RequestFromConfigTest, PathThatIsNotValidTextThrows)
{
    CImageCatalogue catalogue = Catalogue();
    // A high surrogate with no low one after it has no UTF-8 form, so the conversion error must
    // reach the caller instead of a damaged path.
    catalogue.imagesFolder = std::u16string(u"/opt/") + char16_t(0xD800); // lone surrogate
    CDisplayConfig config;
    CRenderRequest request;
    EXPECT_THROW(FillRequestFromConfig(request, config, catalogue, March2024()), utf8util::utf8_conversion_error);
}

} // namespace
