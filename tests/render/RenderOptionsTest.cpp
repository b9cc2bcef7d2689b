/*
 * Checks how a list of command-line arguments becomes a RenderOptionsResult, and how the options
 * in such a result then change a CDisplayConfig. The parsing tests send their arguments through
 * Parse and look at the chosen command, the options filled in or the exact error text. Two of them
 * loop over tables, one of values that are just acceptable and one of input that must be refused.
 * The last test leaves the parser out: it sets the fields of a RenderOptions by hand and applies
 * them to fresh configurations. The tests share no state, so they can run in any order.
 */
#include "render/RenderOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Takes the vector by value so that a test can write its arguments as a braced list. The list
// holds the arguments alone, with no program name in front.
RenderOptionsResult Parse(std::vector<std::string> args) { return ParseRenderOptions(args); }

TEST(RenderOptionsTest, DefaultsWithOnlyTheOutput)
{
    const RenderOptionsResult r = Parse({"-o", "out.png"});
    // An ASSERT rather than an EXPECT, because the options mean little once parsing has failed.
    // Streaming r.error puts the parser's own message into the test output.
    ASSERT_EQ(r.command, RenderCommand::Render) << r.error;
    EXPECT_EQ(r.options.outputPath, "out.png");
    EXPECT_EQ(r.options.width, 1920);
    EXPECT_EQ(r.options.height, 1080);
    // The date and the view test false while they are not given. This keeps "not given" apart from
    // a real value, which the overrides need in order to leave a configuration's own setting
    // alone.
    EXPECT_FALSE(r.options.date);
    EXPECT_FALSE(r.options.view);
    EXPECT_EQ(r.options.configName, "Default");
    // One OR over the remaining optional fields, so a single one that is set by default fails the
    // line. A field holding 0 would also count as set, since presence is tested and not the
    // number.
    EXPECT_FALSE(r.options.centerOn || r.options.latitude || r.options.zoom || r.options.cloudFactor
                 || r.options.nightImage || r.options.dayImage || r.options.sunBrightness);
    // The two path options have no separate "not given" state here: the empty string plays that
    // part. That fits with the table of refused input below, where an empty value for --images or
    // --clouds-file is an error.
    EXPECT_TRUE(r.options.imagesFolder.empty());
    EXPECT_TRUE(r.options.cloudsFile.empty());
    EXPECT_TRUE(r.options.atmosphere);
    EXPECT_TRUE(r.options.stars);
    EXPECT_TRUE(r.options.textureCache);
}

TEST(RenderOptionsTest, PassesCanBeLeftOut)
{
    // The flags stand on both sides of -o, so the parser has to go on reading options after the
    // output file.
    const RenderOptionsResult r = Parse({"--no-stars", "-o", "x.png", "--no-atmosphere"});
    ASSERT_EQ(r.command, RenderCommand::Render) << r.error;
    EXPECT_FALSE(r.options.atmosphere);
    EXPECT_FALSE(r.options.stars);
    // Each pass has its own switch: leaving out the stars must not take the atmosphere with it.
    EXPECT_TRUE(Parse({"--no-stars", "-o", "x.png"}).options.atmosphere);
    EXPECT_FALSE(Parse({"--no-cache", "-o", "x.png"}).options.textureCache);
    EXPECT_EQ(Parse({"--no-cache=yes", "-o", "x.png"}).error, "option --no-cache takes no value");
}

TEST(RenderOptionsTest, EveryOptionIsTaken)
{
    // Covers both ways to give a value: as the next argument ("--size", "64x32") and after an
    // equals sign ("--output=a.JPG"). The values -45, -1 and -2 begin with a dash and must still
    // be taken as values, not as unknown options. The extension in capitals must pass too, and the
    // path keeps its spelling.
    const RenderOptionsResult r = Parse({"--size",
                                         "64x32",
                                         "--date",
                                         "2024-02-29T23:59:58Z",
                                         "--view",
                                         "moon",
                                         "--config",
                                         "HDMI-1",
                                         "--center",
                                         "sunset",
                                         "--latitude",
                                         "-45",
                                         "--zoom",
                                         "150",
                                         "--clouds",
                                         "0",
                                         "--night",
                                         "-1",
                                         "--day",
                                         "-2",
                                         "--sun",
                                         "300",
                                         "--images",
                                         "/img",
                                         "--clouds-file=/c.jpg",
                                         "--output=a.JPG"});
    ASSERT_EQ(r.command, RenderCommand::Render) << r.error;
    const RenderOptions& o = r.options;
    EXPECT_EQ(o.outputPath, "a.JPG");
    EXPECT_EQ(o.width, 64);
    EXPECT_EQ(o.height, 32);
    // Must stop the test when the date is missing, because the lines below read through it with
    // the arrow operator.
    ASSERT_TRUE(o.date);
    // The fields follow struct tm: years count from 1900, so 2024 gives 124, and months count from
    // 0, so February gives 1. The day of the month counts from 1 and stays 29.
    EXPECT_EQ(o.date->tm_year, 124);
    EXPECT_EQ(o.date->tm_mon, 1);
    EXPECT_EQ(o.date->tm_mday, 29);
    EXPECT_EQ(o.date->tm_hour, 23);
    EXPECT_EQ(o.date->tm_min, 59);
    EXPECT_EQ(o.date->tm_sec, 58);
    EXPECT_EQ(o.date->tm_wday, 4); // a Thursday
    // Days of the year count from 0: the 31 days of January plus the 28 days of February before
    // the 29th give 59. The weekday and this field are not in the argument, so the parser has to
    // work them out.
    EXPECT_EQ(o.date->tm_yday, 59);
    EXPECT_EQ(o.view, RenderView::Moon);
    EXPECT_EQ(o.configName, "HDMI-1");
    // The word "sunset" is stored as its centring code, in the same field that holds plain
    // longitudes. The codes lie outside -180..180, so the two cannot be confused.
    EXPECT_EQ(o.centerOn, 1003);
    EXPECT_EQ(o.latitude, -45);
    EXPECT_EQ(o.zoom, 150);
    // A strength of 0 is a value that was given, and must not be mistaken for an option left out.
    EXPECT_EQ(o.cloudFactor, 0);
    EXPECT_EQ(o.nightImage, -1);
    EXPECT_EQ(o.dayImage, -2);
    EXPECT_EQ(o.sunBrightness, 300);
    EXPECT_EQ(o.imagesFolder, "/img");
    EXPECT_EQ(o.cloudsFile, "/c.jpg");
}

TEST(RenderOptionsTest, HelpAndVersionNeedNoOutput)
{
    EXPECT_EQ(Parse({"--help"}).command, RenderCommand::Help);
    EXPECT_EQ(Parse({"-h"}).command, RenderCommand::Help);
    // The request for the version wins although other options stand before it and no output file
    // is named. Without that, this line would end in the "no output file" error.
    EXPECT_EQ(Parse({"--size", "1x1", "--version"}).command, RenderCommand::Version);
}

// Values at the edges of their ranges are taken.
TEST(RenderOptionsTest, BoundaryValuesAreAccepted)
{
    struct Case {
        std::vector<std::string> args;
    };
    // Each row is one option with one value, and the failure message below relies on there being
    // two entries. Together with the refused values further down they pin both sides of a limit:
    // 16384 passes and 16385 does not, zoom 10 passes and 9 does not. NOON in capitals shows that
    // the centring words ignore case, and 2000-02-29 that a century divisible by 400 is a leap
    // year.
    const Case cases[] = {
        {{"--size", "1x1"}},      {{"--size", "16384x16384"}},
        {{"--center", "-180"}},   {{"--center", "180"}},
        {{"--center", "1009"}},   {{"--center", "2000"}},
        {{"--center", "3999"}},   {{"--center", "NOON"}},
        {{"--latitude", "90"}},   {{"--latitude", "-90"}},
        {{"--latitude", "2010"}}, {{"--zoom", "10"}},
        {{"--zoom", "2000"}},     {{"--clouds", "100"}},
        {{"--night", "2"}},       {{"--day", "-1"}},
        {{"--sun", "0"}},         {{"--date", "2000-02-29T00:00:00Z"}},
        {{"-o", "b.bmp"}},        {{"-o", "dir.d/c.jpeg"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The rows that test another option get an output file added, since without one every row
        // would fail for that reason alone. Rows that already test -o keep their own file name.
        // The work is done on a copy because the table is const.
        if (std::find(args.begin(), args.end(), "-o") == args.end())
            args.insert(args.end(), {"-o", "x.png"});
        const RenderOptionsResult r = Parse(args);
        EXPECT_EQ(r.command, RenderCommand::Render) << c.args[0] << " " << c.args[1] << ": " << r.error;
    }
}

TEST(RenderOptionsTest, BadInputEndsWithAMessageNamingIt)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages are compared in full, so a change of wording in the parser has to be made here
    // too. Several rows sit just past a rule: "dir/.png" has an extension but no name, "0x10" is a
    // width of 0 and not a hexadecimal number, and 99999999999 does not fit in 32 bits and must be
    // refused instead of wrapping round. 1900 is no leap year, as it is divisible by 100 but not
    // by 400. "Globe" shows that view names, unlike centring words, must match in case.
    const Case cases[] = {
        {{}, "no output file: give -o FILE (see --help)"},
        {{"--size", "64x32"}, "no output file: give -o FILE (see --help)"},
        {{"-o"}, "option -o needs a value"},
        {{"-o", "out.gif"}, "-o: 'out.gif' does not end in .png, .bmp or .jpg"},
        {{"-o", "out"}, "-o: 'out' does not end in .png, .bmp or .jpg"},
        {{"-o", "dir/.png"}, "-o: 'dir/.png' does not end in .png, .bmp or .jpg"},
        {{"-o", "x.png", "--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"-o", "x.png", "-x"}, "unknown option '-x' (see --help)"},
        {{"-o", "x.png", "extra"}, "unexpected argument 'extra' (see --help)"},
        {{"-o", "x.png", "--verbose=1"}, "option --verbose takes no value"},
        {{"-o", "x.png", "--no-stars=1"}, "option --no-stars takes no value"},
        {{"-o", "x.png", "--size"}, "option --size needs a value"},
        {{"-o", "x.png", "--size", "0x10"}, "--size: '0x10' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--size", "16385x10"}, "--size: '16385x10' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--size", "64"}, "--size: '64' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--size", "64x32px"}, "--size: '64x32px' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--size", "+64x32"}, "--size: '+64x32' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--size", "99999999999x1"},
         "--size: '99999999999x1' is not WIDTHxHEIGHT with each side 1..16384"},
        {{"-o", "x.png", "--date", "2023-02-29T00:00:00Z"},
         "--date: '2023-02-29T00:00:00Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "1900-02-29T00:00:00Z"},
         "--date: '1900-02-29T00:00:00Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "2024-04-31T12:00:00Z"},
         "--date: '2024-04-31T12:00:00Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "2024-01-01T24:00:00Z"},
         "--date: '2024-01-01T24:00:00Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "2024-01-01T12:00:60Z"},
         "--date: '2024-01-01T12:00:60Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "2024-01-01 12:00:00"},
         "--date: '2024-01-01 12:00:00' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--date", "2024-1-01T12:00:00Z"},
         "--date: '2024-1-01T12:00:00Z' is not a real moment in the form YYYY-MM-DDTHH:MM:SSZ"},
        {{"-o", "x.png", "--view", "Globe"}, "--view: 'Globe' is not globe, moon or flat"},
        {{"-o", "x.png", "--config", ""}, "option --config needs a name"},
        {{"-o", "x.png", "--center", "181"},
         "--center: '181' is not a longitude -180..180, a centring code or one of timezone, noon, midnight, "
         "sunset, sunrise"},
        {{"-o", "x.png", "--center", "1005"},
         "--center: '1005' is not a longitude -180..180, a centring code or one of timezone, noon, midnight, "
         "sunset, sunrise"},
        {{"-o", "x.png", "--center", "12.5"},
         "--center: '12.5' is not a longitude -180..180, a centring code or one of timezone, noon, midnight, "
         "sunset, sunrise"},
        {{"-o", "x.png", "--latitude", "91"},
         "--latitude: '91' is not a latitude -90..90 or a centring code 2000..3999"},
        {{"-o", "x.png", "--latitude", " 5"},
         "--latitude: ' 5' is not a latitude -90..90 or a centring code 2000..3999"},
        {{"-o", "x.png", "--zoom", "9"}, "--zoom: '9' is not a zoom in percent 10..2000"},
        {{"-o", "x.png", "--zoom", ""}, "--zoom: '' is not a zoom in percent 10..2000"},
        {{"-o", "x.png", "--clouds", "101"}, "--clouds: '101' is not a cloud strength in percent 0..100"},
        {{"-o", "x.png", "--clouds", "50%"}, "--clouds: '50%' is not a cloud strength in percent 0..100"},
        {{"-o", "x.png", "--night", "3"}, "--night: '3' is not a night image index -1..2"},
        {{"-o", "x.png", "--day", "0"}, "--day: '0' is not -1 (topographic) or -2 (topographic and bathymetric)"},
        {{"-o", "x.png", "--sun", "301"}, "--sun: '301' is not a Sun brightness in tenths 0..300"},
        {{"-o", "x.png", "--images", ""}, "option --images needs a folder"},
        {{"-o", "x.png", "--clouds-file="}, "option --clouds-file needs a file name"},
    };
    for (const Case& c : cases) {
        const RenderOptionsResult r = Parse(c.args);
        // The label is the expected message and not the first argument, because the first row has
        // no arguments to print.
        EXPECT_EQ(r.command, RenderCommand::Error) << c.message;
        EXPECT_EQ(r.error, c.message);
    }
}

// The view and the single-field overrides land in the fields the request
// mapping reads; the Moon view has its own zoom and Sun brightness.
TEST(RenderOptionsTest, OverridesChangeTheConfigurationCopy)
{
    RenderOptions o;
    CDisplayConfig config;
    // Image is set beforehand so that the test can see it being cleared. The options are still
    // empty here, so whatever changes comes from the function's own rules and not from an
    // override.
    config.Image = 1;
    ApplyRenderOverrides(o, config);
    EXPECT_EQ(config.Image, 0) << "a picture configuration is rendered as its view";
    EXPECT_EQ(config.Spherical, 1);
    EXPECT_EQ(config.Moon, 0);
    // With no zoom given, the size stays at what a fresh configuration holds. The Moon block below
    // relies on the same 80.
    EXPECT_EQ(config.SphereSize, 80);

    o.view = RenderView::Flat;
    o.centerOn = -75;
    o.latitude = 10;
    o.zoom = 120;
    // Zero again, this time on the applying side: code that checked the number instead of its
    // presence would leave the configuration's own cloud strength in place.
    o.cloudFactor = 0;
    o.nightImage = 2;
    o.dayImage = -2;
    o.sunBrightness = 55;
    CDisplayConfig flat;
    // Starts as a Moon configuration, so that choosing the flat view has to switch the Moon off
    // and not merely leave it off.
    flat.Moon = 1;
    ApplyRenderOverrides(o, flat);
    EXPECT_EQ(flat.Spherical, 0);
    EXPECT_EQ(flat.Moon, 0);
    EXPECT_EQ(flat.CenterOn, -75);
    EXPECT_EQ(flat.SphericalLatitude, 10);
    EXPECT_EQ(flat.SphereSize, 120);
    EXPECT_EQ(flat.CloudFactor, 0);
    EXPECT_EQ(flat.NighttimeImage, 2);
    EXPECT_EQ(flat.DaytimeImage, -2);
    EXPECT_EQ(flat.SunBrightness, 55);

    // The zoom of 120 and the brightness of 55 from the flat block are still set in this object.
    // Here they must land in MoonZoom and MoonSunBrightness, while SphereSize and SunBrightness
    // keep their starting 80 and 100.
    o.view = RenderView::Moon;
    CDisplayConfig moon;
    // Begins flat, because the Moon view needs both flags: it is drawn as a sphere, so Spherical
    // has to be turned back to 1.
    moon.Spherical = 0;
    ApplyRenderOverrides(o, moon);
    EXPECT_EQ(moon.Spherical, 1);
    EXPECT_EQ(moon.Moon, 1);
    EXPECT_EQ(moon.MoonZoom, 120);
    EXPECT_EQ(moon.MoonSunBrightness, 55);
    EXPECT_EQ(moon.SphereSize, 80);
    EXPECT_EQ(moon.SunBrightness, 100);

    // Without --view, the configuration's own Moon view takes the Moon fields.
    RenderOptions zoomOnly;
    zoomOnly.zoom = 300;
    CDisplayConfig storedMoon;
    storedMoon.Moon = 1;
    ApplyRenderOverrides(zoomOnly, storedMoon);
    EXPECT_EQ(storedMoon.MoonZoom, 300);
    EXPECT_EQ(storedMoon.SphereSize, 80);
}

} // namespace
