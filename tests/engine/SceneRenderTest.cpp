// Pictures drawn by the real scene on the off-screen context, checked for
// what must be true of them (with tolerances), on tiny fixture textures.
#include "SceneTestSupport.h"
#include "astro/MoonPosition.h"
#include "astro/SunPosition.h"
#include "engine/StarField.h"
#include "engine/UniverseProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Renders small pictures through SceneRenderer and judges chosen pixels by brightness or colour,
// with no stored pictures to compare against. A test starts from a Globe or Flat request, adds
// generated textures whose bands or plain colours make the expected place easy to find, renders,
// and reads the resulting image by row and then column, with channels in blue, green, red order.
// Astronomical expectations come from the Sun and Moon classes for the same moment. The star test
// at the end drives the shader program and star field directly on its own context.
const cv::Vec3b Grey{150, 150, 150};
const cv::Vec3b Black{0, 0, 0};

// GoogleTest builds a new fixture for each test, so a scene that has latched a failure cannot
// affect the next one. The captured log is shared between tests, which is why SetUp clears it.
class SceneRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without a folder for its
        // textures.
        ASSERT_FALSE(folder.path().empty());
        LogCapture::Clear();
    }

    // A globe request: no clouds, no stars, no Moon, centred on the equator.
    CRenderRequest Globe(const std::tm& date) const
    {
        CRenderRequest request;
        request.date = date;
        request.spherical = 1;
        request.stars = 0;
        request.sphericalCenterLatitude = 0;
        request.day = folder.Uniform("grey.png", Grey);
        // With a black night texture the unlit side adds no light of its own. Tests that must see
        // the map regardless of the Sun give day and night the same texture instead.
        request.night = folder.Uniform("black.png", Black);
        return request;
    }

    CRenderRequest Flat(const std::tm& date) const
    {
        // Starting from Globe keeps the stars off and the same two textures; only the projection
        // and the centre change.
        CRenderRequest request = Globe(date);
        request.spherical = 0;
        request.center = 0;
        return request;
    }

    // A texture dark grey everywhere but a bright band 6 degrees wide at
    // `longitude` (survives the driver's compression sharply).
    std::string Band(double longitude) const
    {
        // The name carries the longitude in tenths of a degree, so 30 becomes band300.png and -75
        // becomes band-750.png. Bands at different longitudes thus get separate files, unless they
        // round to the same tenth.
        const std::string name = "band" + std::to_string(static_cast<int>(std::lround(longitude * 10))) + ".png";
        return folder.Image(name, 360, 180, [longitude](double lon, double) {
            // Callers pass unwrapped longitudes such as 210 - sunHA, so a plain subtraction would
            // miss the band.
            return std::fabs(LongitudeDifference(lon, longitude)) < 3.0 ? cv::Vec3b(255, 255, 255)
                                                                        : cv::Vec3b(60, 60, 60);
        });
    }

    // Members are destroyed in reverse order, so the folder outlives the renderer that loads files
    // from it.
    FixtureFolder folder;
    SceneRenderer renderer;
};

// The middle of the brightest run of pixels in a row.
double BrightestColumn(const cv::Mat& image, int row)
{
    double best = -1;
    double sum = 0, count = 0;
    for (int x = 0; x < image.cols; ++x)
        best = std::max(best, Brightness(image.at<cv::Vec4b>(row, x)));
    // Averages every column above 90% of the row's peak, which is the middle of the band only if
    // the row has a single bright run: columns 95 to 104 give 99.5. In an all-black row nothing
    // exceeds 0, and the resulting NaN fails the caller's EXPECT_NEAR.
    for (int x = 0; x < image.cols; ++x) {
        if (Brightness(image.at<cv::Vec4b>(row, x)) > best * 0.9) {
            sum += x;
            count += 1;
        }
    }
    return sum / count;
}

TEST_F(SceneRenderTest, SubSolarPointIsLitAndItsAntipodeDark)
{
    const std::tm moment = UtcMoment(2024, 6, 21, 15, 30);
    CSunPosition sun;
    sun.Update(moment);

    CRenderRequest request = Globe(moment);
    request.center = 1001; // noon: the sub-solar longitude
    // Matching the Sun's declination as well as its longitude puts the sub-solar point exactly in
    // the middle, at row 60 and column 80.
    request.sphericalCenterLatitude = sun.DeclinationDegrees();
    cv::Mat picture = renderer.Render(request, 160, 120);
    ASSERT_FALSE(picture.empty());
    EXPECT_GT(Brightness(picture.at<cv::Vec4b>(60, 80)), 0.4);

    request.center = 2000; // opposite the Sun
    // As a latitude, 2000 means the negated declination, so the centre is the true antipode.
    request.sphericalCenterLatitude = 2000;
    picture = renderer.Render(request, 160, 120);
    EXPECT_LT(Brightness(picture.at<cv::Vec4b>(60, 80)), 0.03);
    EXPECT_FALSE(renderer.scene().Failed());
}

TEST_F(SceneRenderTest, FlatMapTerminatorLiesWhereTheSunsHourAnglePutsIt)
{
    // Near an equinox the Sun stands 5 degrees below the horizon (half
    // daylight) 95 degrees of longitude from the sub-solar point.
    const std::tm moment = UtcMoment(2024, 3, 20, 3, 6);
    CSunPosition sun;
    sun.Update(moment);
    // The hour angle is counted westwards from Greenwich, so its negative is the longitude under
    // the Sun. At this moment that is about 135 E, which puts the edges near 40 E and 130 W, the
    // second one across the date line.
    const double subSolar = -sun.HourAngle();
    // With the declination near zero, the Sun's height along the equator row depends on longitude
    // alone, which the 95 degrees below rely on.
    ASSERT_LT(std::fabs(sun.DeclinationDegrees()), 0.1);

    CRenderRequest request = Flat(moment);
    request.day = folder.Uniform("white.png", {255, 255, 255});
    const cv::Mat picture = renderer.Render(request, 720, 360);
    ASSERT_FALSE(picture.empty());
    const int row = 180;
    // The map has two columns per degree, and a pixel is measured at its centre: column 0 is
    // -179.75.
    auto longitudeOf = [](int x) { return (x + 0.5) / 2.0 - 180.0; };
    EXPECT_GT(Brightness(picture.at<cv::Vec4b>(row, static_cast<int>((subSolar + 180) * 2))), 0.9);
    int edges = 0;
    for (int x = 1; x < picture.cols; ++x) {
        // On a white map, brightness 0.5 is the half-daylight line, so each change of side between
        // neighbouring columns marks a terminator.
        const bool before = Brightness(picture.at<cv::Vec4b>(row, x - 1)) >= 0.5;
        const bool after = Brightness(picture.at<cv::Vec4b>(row, x)) >= 0.5;
        if (before == after)
            continue;
        ++edges;
        const double fromSubSolar = std::fabs(LongitudeDifference(longitudeOf(x), subSolar));
        EXPECT_NEAR(fromSubSolar, 95.0, 2.0) << "edge at column " << x;
    }
    // An exact count catches a missing edge or a stray dark patch, which the distance check alone
    // would let through.
    EXPECT_EQ(edges, 2);
}

TEST_F(SceneRenderTest, GlobeIsCentredOnTheLongitudeOfEachCentringCode)
{
    const std::tm moment = UtcMoment(2025, 8, 3, 9, 45);
    CSunPosition sun;
    CMoonPosition moon;
    sun.Update(moment);
    moon.Update(moment);
    const double sunHA = sun.HourAngle(), moonHA = moon.HourAngle();
    struct Case {
        double center;
        double longitude;
    } cases[] = {
        {-75, -75},  {1001, -sunHA}, {1002, 180 - sunHA},   {1003, 90 - sunHA},  {1004, -sunHA - 90},  {1006, 14},
        {1007, -95}, {1008, 100},    {1009, -moonHA - 180}, {2030, 210 - sunHA}, {3000, 180 - moonHA},
    };
    for (const Case& c : cases) {
        CRenderRequest request = Globe(moment);
        // The glow would add brightness that does not come from the band.
        request.atmosphere = 0;
        request.center = c.center;
        // Several codes centre on the night side, 1002 for instance, so the band must be in the
        // night texture too.
        request.day = request.night = Band(c.longitude);
        const cv::Mat picture = renderer.Render(request, 200, 150);
        ASSERT_FALSE(picture.empty());
        // The middle of 200 columns lies between columns 99 and 100, hence 99.5.
        EXPECT_NEAR(BrightestColumn(picture, 75), 99.5, 2.0) << "center " << c.center;
    }
}

TEST_F(SceneRenderTest, FlatMapWrapsAroundWithCentre180)
{
    CRenderRequest request = Flat(UtcMoment(2024, 12, 21, 0, 0));
    request.center = 180;
    request.day = request.night = folder.Image("halves.png", 360, 180, [](double lon, double) {
        if (std::fabs(lon + 90) < 3)
            return cv::Vec3b(0, 0, 255); // red band at 90 W
        if (std::fabs(lon - 90) < 3)
            return cv::Vec3b(0, 255, 0); // green band at 90 E
        return cv::Vec3b(90, 90, 90);
    });
    const cv::Mat picture = renderer.Render(request, 400, 200);
    ASSERT_FALSE(picture.empty());
    // The map's seam is in the middle; 90 E lies a quarter from the left,
    // 90 W a quarter from the right, and nothing is left uncovered.
    auto at = [&](int x) { return picture.at<cv::Vec4b>(100, x); };
    // The grey background is only 90, so a channel above 150 must come from a coloured band, and
    // the low opposite channel tells which one.
    EXPECT_GT(at(100)[1], 150);
    EXPECT_LT(at(100)[2], 150);
    EXPECT_GT(at(300)[2], 150);
    EXPECT_LT(at(300)[1], 150);
    // All columns are tested because a gap at the seam may be a single pixel wide; sampling every
    // seventh row is enough for that.
    for (int y = 0; y < picture.rows; y += 7)
        for (int x = 0; x < picture.cols; ++x)
            ASSERT_GT(Brightness(picture.at<cv::Vec4b>(y, x)), 0.05) << x << "," << y;
}

TEST_F(SceneRenderTest, LetterboxedFlatMapHasBarsOfTheRightHeight)
{
    CRenderRequest request = Flat(UtcMoment(2024, 12, 21, 0, 0));
    request.day = request.night = folder.Uniform("lit.png", Grey);
    request.bars = 1;
    const cv::Mat picture = renderer.Render(request, 1000, 800);
    ASSERT_FALSE(picture.empty());
    // 1.6 units over 800 rows: bars of 0.3 units are 150 rows each.
    auto rowBrightness = [&](int y) { return Brightness(picture.at<cv::Vec4b>(y, 500)); };
    EXPECT_EQ(rowBrightness(0), 0.0);
    // Rows 148 and 152 leave two rows of tolerance around the upper edge at 150, as 647 and 651 do
    // around the lower one at 650.
    EXPECT_EQ(rowBrightness(148), 0.0);
    EXPECT_GT(rowBrightness(152), 0.3);
    EXPECT_GT(rowBrightness(647), 0.3);
    EXPECT_EQ(rowBrightness(651), 0.0);
    EXPECT_EQ(rowBrightness(799), 0.0);

    // Without bars the map fills the height and loses its sides, so rows close to both ends must
    // be lit.
    request.bars = 0;
    const cv::Mat cropped = renderer.Render(request, 1000, 800);
    EXPECT_GT(Brightness(cropped.at<cv::Vec4b>(2, 500)), 0.3);
    EXPECT_GT(Brightness(cropped.at<cv::Vec4b>(797, 500)), 0.3);
}

TEST_F(SceneRenderTest, TileOfASpannedViewEqualsThatRegionOfTheWholeView)
{
    const std::tm moment = UtcMoment(2024, 9, 1, 14, 0);
    for (int spherical : {1, 0}) {
        CRenderRequest request = spherical ? Globe(moment) : Flat(moment);
        request.stars = 1;
        request.day = request.night = Band(30);
        // No view size is set yet, so the output is the whole view; the same request then becomes
        // a tile of it.
        const cv::Mat whole = renderer.Render(request, 240, 120);
        request.viewWidth = 240;
        request.viewHeight = 120;
        request.tileX = 130;
        request.tileY = 40;
        const cv::Mat tile = renderer.Render(request, 100, 60);
        ASSERT_FALSE(tile.empty());
        cv::Mat difference;
        cv::absdiff(tile, whole(cv::Rect(130, 40, 100, 60)), difference);
        double largest = 0;
        // minMaxLoc with several channels is not allowed, so reshape(1) lays them out as one and
        // the largest difference covers every channel.
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        EXPECT_LE(largest, 2.0) << (spherical ? "globe" : "flat map");
        // Two black pictures would agree perfectly, so the tile must also show something.
        EXPECT_GT(cv::mean(tile)[0], 5.0);
    }
}

TEST_F(SceneRenderTest, AtmosphereGlowsAroundTheDiscAndVanishesWithoutSunlight)
{
    const std::tm moment = UtcMoment(2024, 6, 21, 15, 30);
    CSunPosition sun;
    sun.Update(moment);
    CRenderRequest request = Globe(moment);
    request.center = 1001; // Sun behind the camera
    request.sphericalCenterLatitude = sun.DeclinationDegrees();

    // At distance 10 the disc's edge is 0.8165 and the shell's 0.8377 of
    // the half-height: between them lies the rim.
    auto rim = [&](const cv::Mat& picture) {
        cv::Scalar sum;
        const int samples = 36;
        for (int i = 0; i < samples; ++i) {
            const double a = 2 * 3.14159265 * i / samples;
            // The picture's half-height is 200, so the rim runs from radius 163.3 to 167.5, and
            // 165.5 is close to its middle. Sampling every 10 degrees evens out pixel rounding.
            const int x = static_cast<int>(std::lround(200 + 165.5 * std::cos(a)));
            const int y = static_cast<int>(std::lround(200 + 165.5 * std::sin(a)));
            const cv::Vec4b p = picture.at<cv::Vec4b>(y, x);
            sum += cv::Scalar(p[0], p[1], p[2]);
        }
        return sum / samples;
    };
    const cv::Scalar lit = rim(renderer.Render(request, 400, 400));
    EXPECT_GT(lit[0], 40.0);   // blue
    EXPECT_GT(lit[0], lit[2]); // bluer than red

    request.sunBrightness = 0;
    const cv::Scalar dark = rim(renderer.Render(request, 400, 400));
    EXPECT_LT(dark[0] + dark[1] + dark[2], 1.0);

    // Brightness is raised again so that a dark rim can only be due to the atmosphere flag.
    request.sunBrightness = 10;
    request.atmosphere = 0;
    const cv::Scalar none = rim(renderer.Render(request, 400, 400));
    EXPECT_LT(none[0] + none[1] + none[2], 1.0);
}

TEST_F(SceneRenderTest, SunGlintOnlyWhereTheMaskSaysWater)
{
    const std::tm moment = UtcMoment(2024, 6, 21, 15, 30);
    CSunPosition sun;
    sun.Update(moment);
    const double subSolar = -sun.HourAngle();
    CRenderRequest request = Globe(moment);
    request.center = 1001; // the glint lies at the disc's centre
    request.sphericalCenterLatitude = sun.DeclinationDegrees();
    // A dark surface leaves room for the glint to stand out.
    request.day = folder.Uniform("dark.png", {60, 60, 60});
    // Water west of the sub-solar meridian, land east of it.
    request.mask = folder.Image("mask.png", 256, 128, [subSolar](double lon, double) {
        // A negative difference lies west of the sub-solar meridian; white marks water.
        return LongitudeDifference(lon, subSolar) < 0 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    });
    const cv::Mat picture = renderer.Render(request, 200, 200);
    ASSERT_FALSE(picture.empty());
    // About 8 degrees either side of the centre (disc radius 82 pixels).
    const double west = Brightness(picture.at<cv::Vec4b>(100, 88));
    const double east = Brightness(picture.at<cv::Vec4b>(100, 112));
    EXPECT_GT(west, east + 0.1);

    request.mask = folder.Uniform("land.png", Black);
    const cv::Mat dry = renderer.Render(request, 200, 200);
    EXPECT_NEAR(Brightness(dry.at<cv::Vec4b>(100, 88)), Brightness(dry.at<cv::Vec4b>(100, 112)), 0.03);
    // The eastern pixel must match the first picture, which shows that the mask's land half had no
    // glint there either.
    EXPECT_NEAR(Brightness(dry.at<cv::Vec4b>(100, 112)), east, 0.03);
}

// The Moon, seen from the Earth view, zoomed onto it with the picture offsets.
cv::Mat MoonCloseUp(SceneRenderer& renderer, CRenderRequest request)
{
    request.center = 3020; // the Moon 20 degrees beside the Earth's far side
    request.sphericalCenterLatitude = 3000;
    request.atmosphere = 0;
    request.stars = 0;
    // This picture is discarded; the render is needed only so that the scene computes the geometry
    // read next.
    renderer.Render(request, 64, 64);
    const CSceneGeometry& g = renderer.scene().Geometry();
    const Vector3 moon = g.view.TransformPoint(g.moonPosition);
    request.sphereScale = 20;
    // In a square picture a point lands at 4 * scale * x / -z in normalised coordinates, and an
    // offset adds four times its value, so scale * x / z brings the Moon to the centre. z is
    // negative in front of the camera, which supplies the opposite sign.
    request.sphereOffsetX = request.sphereScale * moon.x / moon.z;
    request.sphereOffsetY = request.sphereScale * moon.y / moon.z;
    return renderer.Render(request, 120, 120);
}

TEST_F(SceneRenderTest, MoonIsCopperInTheUmbraOfATotalEclipseAndLitAWeekEarlier)
{
    CRenderRequest request = Globe(UtcMoment(2025, 3, 14, 6, 58));
    request.moonTexture = folder.Uniform("moon.png", {180, 180, 180});
    const cv::Mat eclipse = MoonCloseUp(renderer, request);
    ASSERT_FALSE(eclipse.empty());
    // The disc (radius about 40 pixels) is copper: (0.53, 0.16, 0.08) x 180.
    const cv::Vec4b centre = eclipse.at<cv::Vec4b>(60, 60);
    // The texture's 180 times 0.53, 0.16 and 0.08 gives about 95, 29 and 14 for red, green and
    // blue.
    EXPECT_NEAR(centre[2], 95, 8);
    EXPECT_NEAR(centre[1], 29, 6);
    EXPECT_NEAR(centre[0], 14, 6);

    request.date = UtcMoment(2025, 3, 7, 6, 58);
    const cv::Mat waxing = MoonCloseUp(renderer, request);
    double brightest = 0;
    cv::Vec4b brightestPixel;
    // A week before full Moon the Sun lights the disc from the side, so the brightest pixel is
    // searched for instead of assuming it is at the centre.
    for (int y = 20; y < 100; ++y)
        for (int x = 20; x < 100; ++x)
            if (Brightness(waxing.at<cv::Vec4b>(y, x)) > brightest) {
                brightest = Brightness(waxing.at<cv::Vec4b>(y, x));
                brightestPixel = waxing.at<cv::Vec4b>(y, x);
            }
    EXPECT_NEAR(brightest, 180 / 255.0, 0.03);
    EXPECT_EQ(brightestPixel[0], brightestPixel[2]); // grey, not tinted
}

TEST_F(SceneRenderTest, MoonViewShowsTheMoonInFrontOfTheEarth)
{
    CRenderRequest request = Globe(UtcMoment(2025, 3, 29, 11, 0)); // new Moon: far side lit
    request.center = 1005;
    request.moonBlend = 1;
    // Green for the Earth and magenta for the Moon share no channel, so a pixel's colour tells
    // which body was drawn there.
    request.day = folder.Uniform("green.png", {0, 200, 0});
    request.night = folder.Uniform("green-night.png", {0, 200, 0});
    request.moonTexture = folder.Uniform("magenta.png", {200, 0, 200});
    const cv::Mat picture = renderer.Render(request, 320, 180);
    ASSERT_FALSE(picture.empty());
    const CSceneGeometry& g = renderer.scene().Geometry();
    EXPECT_GT(g.eye.Length(), g.moonPosition.Length()); // the camera is beyond the Moon

    const Vector3 ndc = (renderer.scene().Projection() * g.view).TransformPoint(g.moonPosition);
    // Normalised y points up while image rows run down, so y = 1 maps to row 0.
    const int x = static_cast<int>((ndc.x + 1) / 2 * 320), y = static_cast<int>((1 - ndc.y) / 2 * 180);
    // Must be fatal, because reading a pixel outside the image is undefined.
    ASSERT_TRUE(x >= 0 && x < 320 && y >= 0 && y < 180);
    const cv::Vec4b moon = picture.at<cv::Vec4b>(y, x);
    EXPECT_GT(moon[2], 100); // magenta: the Moon's lit far side
    EXPECT_GT(moon[0], 100);
    EXPECT_LT(moon[1], 30);
    // The Moon stands more than its own radius to the side of the line of sight, so it leaves the
    // Earth at the centre uncovered.
    const cv::Vec4b earth = picture.at<cv::Vec4b>(90, 160); // the Earth at the centre, small
    EXPECT_GT(earth[1], earth[2] + 40);
}

TEST_F(SceneRenderTest, FailureToLoadATextureLatchesTheScene)
{
    CRenderRequest request = Globe(UtcMoment(2024, 1, 1, 0, 0));
    request.day = folder.path() + "/missing.png";
    renderer.Render(request, 32, 32);
    EXPECT_TRUE(renderer.scene().Failed());
    EXPECT_EQ(LogCapture::Count("Could not load texture from " + request.day + "!"), 1);

    // Removes the first render's messages, so the loop below sees only those of the second.
    LogCapture::Clear();
    request.day = folder.Uniform("fine.png", Grey);
    renderer.Render(request, 32, 32);
    // A valid texture does not clear the failure, and the missing "Loading texture" line shows
    // that the scene does not even try again.
    EXPECT_TRUE(renderer.scene().Failed());
    for (const std::string& line : LogCapture::Take())
        EXPECT_EQ(line.find("Loading texture"), std::string::npos) << line;
}

// A second sink, standing for a log function installed after the scene was made.
std::vector<std::string>& LaterLogLines()
{
    // A plain log function has nowhere to keep state, so the lines live in a static shared by all
    // calls. It is never reset by itself, so the test clears it before rendering.
    static std::vector<std::string> lines;
    return lines;
}

void LaterLog(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Writes at most 1023 characters and a terminator; longer messages are cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LaterLogLines().emplace_back(text);
}

TEST_F(SceneRenderTest, ANewLogFunctionAlsoReceivesTheTextureMessages)
{
    renderer.scene().SetLogFunction(&LaterLog);
    LaterLogLines().clear();
    CRenderRequest request = Globe(UtcMoment(2024, 1, 1, 0, 0));
    request.day = folder.path() + "/missing.png";
    renderer.Render(request, 32, 32);
    const std::string message = "Could not load texture from " + request.day + "!";
    EXPECT_EQ(std::count(LaterLogLines().begin(), LaterLogLines().end(), message), 1);
    // The new function replaces the one the scene was made with, so the old sink must stay empty.
    EXPECT_EQ(LogCapture::Count(message), 0);
}

TEST(StarFieldTest, StarsArePointsOfOneTwoThreeOrFivePixels)
{
    struct Case {
        int outputWidth;
        int supersampled;
        // Width decides the size, with the step somewhere above 1600 and no further growth at
        // 3840; supersampling enlarges 1 to 3 and 2 to 5.
        int size;
    } cases[] = {{1600, 0, 1}, {1920, 0, 2}, {1600, 1, 3}, {1920, 1, 5}, {3840, 0, 2}};

    GLTestContext gl;
    ASSERT_TRUE(gl.Begin(32, 32));
    CUniverseProgram program(&LogCapture::Write);
    const float star[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // at the centre, full white
    CStarField field(star, 1);
    // Uploading and building need a current context, so both happen between Begin and End.
    field.Upload();
    CRenderRequest request;
    ASSERT_TRUE(program.Build(request));
    gl.End();

    for (const Case& c : cases) {
        ASSERT_TRUE(gl.Begin(32, 32));
        glViewport(0, 0, 32, 32);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // Lets the vertex shader set the point size; without it points would keep the fixed
        // default of one pixel and the larger cases would fail.
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        request.outputWidth = c.outputWidth;
        request.supersampled = c.supersampled;
        // The size fields must be set before this and before SetUniforms, as both take the
        // request.
        ASSERT_TRUE(program.Build(request));
        program.Use();
        field.Bind(program.PositionLocation());
        program.SetUniforms(request);
        program.SetModelViewProjection(Matrix4());
        field.Draw();
        glFinish();
        gl.End();
        int lit = 0, minX = 32, maxX = -1;
        for (int i = 0; i < 32 * 32; ++i) {
            // Byte 1 is green in RGBA and BGRA alike, and 255 accepts only fully lit pixels.
            if (gl.pixels()[i * 4 + 1] == 255) {
                ++lit;
                minX = std::min(minX, i % 32);
                maxX = std::max(maxX, i % 32);
            }
        }
        EXPECT_EQ(lit, c.size * c.size) << c.outputWidth << " wide, supersampled " << c.supersampled;
        // The area alone would accept a row of four pixels for size 2; the width check asks for
        // two columns.
        EXPECT_EQ(maxX - minX + 1, c.size);
    }
    // End has been called for the last case, and OpenGL objects can only be deleted with their
    // context current.
    ASSERT_TRUE(gl.gl().MakeCurrent());
    field.Release();
    program.Release();
}

} // namespace
