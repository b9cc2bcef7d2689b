// Wallpaper composition without a display server: pictures fitted into
// tiles, the wrap to the primary display's corner, the composition modes and
// the written bitmap, with the displays, clock, renderer and installer
// replaced by the test.

#include "wallpaper/WallpaperComposer.h"

#include "store/Registry.h"
#include "text/Utf8Util.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;

namespace {

// Marks pixels nobody has drawn. Its alpha of 4 cannot be mistaken for a drawn pixel, which the
// tests expect at 255.
const cv::Vec4b kSentinel(1, 2, 3, 4);

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, so comparisons with expected bytes then fail
// instead of crashing.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one.
std::vector<unsigned char> Encode(const std::string& extension, const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
    return bytes;
}

// Blue follows the column (x / 16), green the row (y / 4): a pixel tells where
// in the picture it came from.
cv::Mat PositionPicture(int width, int height)
{
    // OpenCV keeps channels as blue, green, red. At 4000 x 1000 the largest values are 3999 / 16 =
    // 249 and 999 / 4 = 249, so the modulo never wraps and each value stands for one band of the
    // picture.
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x / 16 % 256, y / 4 % 256, 200);
    return picture;
}

// imageCrop 1 covers the target and cuts what sticks out; 0 fits the whole picture inside and
// leaves bars.
CDisplayConfig PictureConfig(const std::string& path, int imageCrop)
{
    CDisplayConfig config;
    config.Image = 1;
    config.ImagePath = utf8util::Utf16FromUtf8(path);
    config.ImageCrop = imageCrop;
    return config;
}

// right and bottom lie one past the last pixel: Rect(-1280, 0, 0, 1024) is 1280 x 1024.
MonitorRect Rect(int left, int top, int right, int bottom)
{
    MonitorRect rect;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    return rect;
}

// The four lists run in parallel, one index per display, so each entry has to add to all of them.
// The order given here is also the order in which the tests expect render requests and the numbers
// in the debug lines.
CMonitorList Monitors(const std::vector<std::pair<MonitorRect, std::u16string>>& entries)
{
    CMonitorList list;
    for (const auto& entry : entries) {
        list.rects.push_back(entry.first);
        list.modelNames.push_back(u"Generic Monitor");
        list.displayNames.push_back(entry.second);
        list.serialNumbers.push_back(u"");
    }
    return list;
}

// tm_year counts from 1900 and tm_mon from 0, so this is 20 March 2024. The hour serves the tests
// as a serial number for clock readings.
std::tm Moment(int hour)
{
    std::tm moment{};
    moment.tm_year = 124;
    moment.tm_mon = 2;
    moment.tm_mday = 20;
    moment.tm_hour = hour;
    return moment;
}

// A private registry and data folder for each test.
class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.Path().empty());
        // Set before any CSettings is created, so that settings and output land in the temporary
        // folder and not in the home of whoever runs the tests.
        processEnv.Set("XDG_CONFIG_HOME", folder / "config").Set("XDG_DATA_HOME", folder / "data");
        // mkdir creates one level only, so the parent has to come first.
        mkdir((folder / "data").c_str(), 0700);
        mkdir((folder / "data/Lumora").c_str(), 0700);
        catalogue.dataFolder = utf8util::Utf16FromUtf8(folder / "data/Lumora");
        catalogue.imagesFolder = utf8util::Utf16FromUtf8(folder / "images");
    }

    // PNG is lossless, so tests may compare the colour exactly. Scalars are in blue, green, red
    // order.
    std::string PicturePath(const std::string& name, const cv::Scalar& colour, int width = 64, int height = 48)
    {
        const std::string path = folder / name;
        cv::Mat picture(height, width, CV_8UC3, colour);
        WriteBytes(path, Encode(".png", picture));
        return path;
    }

    // An environment that records instead of touching the engine or desktop.
    ComposerEnvironment Recording(const CMonitorList& monitors, VirtualScreen screen = {})
    {
        ComposerEnvironment env;
        // Every reading returns another hour, starting with 1, so a composition that read the
        // clock twice would give itself away.
        env.clock = [this] {
            ++clockReads;
            return Moment(clockReads);
        };
        // The list is captured by value because callers pass temporaries that are gone by the time
        // the composer asks.
        env.monitors = [monitors] { return monitors; };
        env.virtualScreen = [screen] { return screen; };
        // Fills the tile with one opaque colour and returns an empty string, which means success;
        // any other text is the reason for a failure.
        env.renderTile = [this](const CRenderRequest& request, cv::Mat& tile) {
            requests.push_back(request);
            tile.setTo(cv::Scalar(10, 20, 30, 255));
            return std::string();
        };
        // Keeps the persist flag of each call, so the size of installs tells how often a wallpaper
        // was installed.
        env.install = [this](bool persist) {
            installs.push_back(persist);
            return true;
        };
        env.debugLine = [this](const std::string& line) { debugLines.push_back(line); };
        // Counted separately from installs, because the notification is expected even when nothing
        // was installed.
        env.composed = [this] { ++composedCount; };
        return env;
    }

    std::string OutputPath() const { return folder / "data/Lumora/current.bmp"; }

    CScopedEnv processEnv;
    CTempFolder folder;
    CImageCatalogue catalogue;
    // Handed to each composer the test builds; compositions are meant to take turns on it.
    std::mutex compositionLock;
    int clockReads = 0;
    std::vector<CRenderRequest> requests;
    std::vector<bool> installs;
    std::vector<std::string> debugLines;
    int composedCount = 0;
};

// ---- Fitting a picture ---------------------------------------------------------

TEST_F(ComposerTest, FitPictureCoversOrFitsAndCentres)
{
    const std::string wide = folder / "wide.png";
    WriteBytes(wide, Encode(".png", PositionPicture(4000, 1000)));

    // Cover: scale 1080 / 1000 = 1.08, the 4320 columns are cut evenly, so
    // target column 0 is scaled column 1200, source column 1200 / 1.08 = 1111.
    cv::Mat cover(1080, 1920, CV_8UC4, kSentinel);
    FitPictureIntoImage(PictureConfig(wide, 1), cover);
    // Alpha alone tells drawn from undrawn: a single sentinel pixel left at an edge would make the
    // count non-zero.
    cv::Mat alpha;
    cv::extractChannel(cover, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0) << "the picture covers the whole target";
    // Column 0 shows source column 1111, so blue is 1111 / 16 = 69. The right edge lies 1920 /
    // 1.08 = 1778 source columns further, at 2889 / 16 = 180. One step of tolerance allows for
    // interpolation between bands.
    EXPECT_NEAR(cover.at<cv::Vec4b>(540, 0)[0], 1111 / 16, 1);
    EXPECT_NEAR(cover.at<cv::Vec4b>(540, 1919)[0], (1111 + 1778) / 16, 1);
    EXPECT_NEAR(cover.at<cv::Vec4b>(1079, 960)[1], 999 / 4, 1);
    EXPECT_EQ(cover.at<cv::Vec4b>(540, 960)[3], 255);

    // Fit: scale 1920 / 4000 = 0.48, a 1920 x 480 picture at rows 300-779.
    cv::Mat fit(1080, 1920, CV_8UC4, kSentinel);
    FitPictureIntoImage(PictureConfig(wide, 0), fit);
    // Rows 299 and 780 are the first ones outside the picture, since (1080 - 480) / 2 = 300. The
    // bars have to keep the old pixels: filling them is not the job of this function.
    EXPECT_EQ(fit.at<cv::Vec4b>(299, 960), kSentinel);
    EXPECT_EQ(fit.at<cv::Vec4b>(780, 960), kSentinel);
    EXPECT_EQ(fit.at<cv::Vec4b>(300, 960)[2], 200);
    EXPECT_EQ(fit.at<cv::Vec4b>(779, 960)[2], 200);
    EXPECT_EQ(fit.at<cv::Vec4b>(300, 960)[3], 255);
    // The tolerance is wider here because shrinking to 0.48 blends about two source pixels into
    // each target pixel.
    EXPECT_NEAR(fit.at<cv::Vec4b>(540, 1919)[0], 3999 / 16, 2);
    EXPECT_NEAR(fit.at<cv::Vec4b>(300, 0)[1], 0, 1);
    EXPECT_NEAR(fit.at<cv::Vec4b>(779, 0)[1], 999 / 4, 2);
}

TEST_F(ComposerTest, FitPictureReadsAnyFileNameAndFormat)
{
    for (const char* name : {"Erde über 地球.jpg", "plain.bmp", "no extension at all", "tiff.tif"}) {
        const std::string path = folder / name;
        // Chooses the encoding for the bytes. "no extension at all" gets a BMP, so its format can
        // only be recognised from the content.
        const std::string extension = std::string(name).find("jpg") != std::string::npos   ? ".jpg"
                                      : std::string(name).find("tif") != std::string::npos ? ".tiff"
                                                                                           : ".bmp";
        WriteBytes(path, Encode(extension, cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 0, 250))));
        cv::Mat target(20, 30, CV_8UC4, kSentinel);
        FitPictureIntoImage(PictureConfig(path, 1), target);
        // JPEG is lossy, hence the margin of 3 around the red value of 250.
        EXPECT_NEAR(target.at<cv::Vec4b>(10, 15)[2], 250, 3) << name;
    }
}

TEST_F(ComposerTest, UnusablePicturesLeaveTheTargetAsItWas)
{
    const std::vector<unsigned char> jpeg = Encode(".jpg", PositionPicture(64, 64));
    WriteBytes(folder / "empty.jpg", {});
    // Bytes of a plausible length that are no picture format, as opposed to the empty file and the
    // one that breaks off.
    WriteBytes(folder / "noise.jpg", std::vector<unsigned char>(5000, 0x5A));
    // Forty bytes begin like a JPEG but end long before any pixel data.
    WriteBytes(folder / "cut.jpg", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 40));
    // A PNG header announcing 30000 x 30000 pixels (2.7 GB decoded) with no
    // image data behind it: refused from the header, nothing allocated.
    std::vector<unsigned char> huge = Encode(".png", PositionPicture(8, 8));
    // Width and height as big-endian 32-bit numbers: 0x7530 is 30000.
    const unsigned char size[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
    // In a PNG the 8-byte signature, the 4-byte chunk length and the 4-byte chunk name come first,
    // so the width starts at byte 16 and the height at byte 20.
    std::copy(size, size + 8, huge.begin() + 16);
    // Keeps the signature and the header chunk only: 8 + 4 + 4 + 13 + 4 = 33 bytes.
    huge.resize(33);
    WriteBytes(folder / "huge.png", huge);
    mkfifo((folder / "pipe.png").c_str(), 0600); // opening must not wait for a writer
    // A folder exists under its name like a file, so checking for existence alone would not turn
    // it away.
    mkdir((folder / "folder.png").c_str(), 0700);

    for (const char* name :
         {"missing.png", "empty.jpg", "noise.jpg", "cut.jpg", "huge.png", "pipe.png", "folder.png"}) {
        cv::Mat target(48, 64, CV_8UC4, kSentinel);
        std::string failure;
        EXPECT_FALSE(FitPictureIntoImage(PictureConfig(folder / name, 1), target, &failure)) << name;
        // The infinity norm is the largest difference in any channel, so 0 means that every pixel
        // is still the sentinel.
        EXPECT_EQ(cv::norm(target, cv::Mat(48, 64, CV_8UC4, kSentinel), cv::NORM_INF), 0) << name;
        EXPECT_THAT(failure, testing::HasSubstr(folder / name)) << "says which file";
    }

    // The file itself is good, so only Image = 0 can keep it from being drawn.
    CDisplayConfig noImage = PictureConfig(PicturePath("fine.png", cv::Scalar(9, 9, 9)), 1);
    noImage.Image = 0;
    cv::Mat target(48, 64, CV_8UC4, kSentinel);
    FitPictureIntoImage(noImage, target);
    EXPECT_EQ(target.at<cv::Vec4b>(0, 0), kSentinel) << "Image = 0 draws nothing";
}

// A white bitmap in the one-bit PNM format: width x height / 8 bytes that
// decode to three bytes per pixel.
std::vector<unsigned char> WhitePbm(int width, int height)
{
    // "P4" is the binary one-bit format: the text header ends with a single newline and the packed
    // rows follow directly.
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<unsigned char> bytes(header.begin(), header.end());
    // Rows are padded to whole bytes: 512 pixels take 64 bytes, times 256 rows is 16384. In this
    // format a 0 bit is white, so zero bytes make a white picture.
    bytes.resize(bytes.size() + static_cast<std::size_t>((width + 7) / 8) * height, 0x00);
    return bytes;
}

TEST_F(ComposerTest, PicturesOverTheDecodeLimitAreRefusedInEveryFormat)
{
    // The small one proves the format decodes at all.
    WriteBytes(folder / "small.pbm", WhitePbm(512, 256));
    cv::Mat target(48, 64, CV_8UC4, kSentinel);
    FitPictureIntoImage(PictureConfig(folder / "small.pbm", 1), target);
    EXPECT_EQ(target.at<cv::Vec4b>(24, 32), cv::Vec4b(255, 255, 255, 255));

    // 8448 x 8192 pixels, just over the limit, in 8.6 MB: refused from the
    // header instead of decoded to 200 MB.
    WriteBytes(folder / "large.pbm", WhitePbm(8448, 8192));
    // The small picture left the target white. Without the reset, the comparison below could not
    // show that the large one was not drawn.
    target.setTo(kSentinel);
    FitPictureIntoImage(PictureConfig(folder / "large.pbm", 1), target);
    EXPECT_EQ(cv::norm(target, cv::Mat(48, 64, CV_8UC4, kSentinel), cv::NORM_INF), 0);
}

TEST_F(ComposerTest, LargeJpegIsDecodedReduced)
{
    // 9000 x 8000 = 72 million pixels, over the full-decode limit: libjpeg
    // decodes it at half size, and the picture still covers the target.
    const std::string path = folder / "large.jpg";
    // The source is 9:8 and the target 16:9, so covering scales by the width and cuts rows at top
    // and bottom.
    WriteBytes(path, Encode(".jpg", cv::Mat(8000, 9000, CV_8UC3, cv::Scalar(0, 180, 0))));
    cv::Mat target(90, 160, CV_8UC4, kSentinel);
    FitPictureIntoImage(PictureConfig(path, 1), target);
    // The first and the last pixel together show that the reduced decode was scaled by its real
    // size; a picture placed at the wrong scale would leave a corner undrawn.
    EXPECT_NEAR(target.at<cv::Vec4b>(0, 0)[1], 180, 3);
    EXPECT_NEAR(target.at<cv::Vec4b>(89, 159)[1], 180, 3);
}

// ---- Wrap to the primary display's corner ------------------------------------------

TEST(WrapToPrimaryOrigin, ShiftsEveryPixelByTheOriginModuloTheSize)
{
    // Each pixel stores its own column and row, so a wrapped pixel tells where it came from. The
    // sides differ, so mixing up the axes would show.
    cv::Mat canvas(5, 7, CV_8UC4);
    for (int v = 0; v < 5; ++v)
        for (int u = 0; u < 7; ++u)
            canvas.at<cv::Vec4b>(v, u) = cv::Vec4b(u, v, 0, 0);

    // The origins cover both axes together, each axis alone, and a shift by all but one column.
    const struct {
        int x, y;
    } origins[] = {{-3, -2}, {-3, 0}, {0, -4}, {-6, -1}};
    for (const auto& origin : origins) {
        cv::Mat wrapped = canvas.clone();
        // With the origin at (-3, -2), pixel (0, 0) must take column 3 and row 2 of the canvas.
        // The origins are never positive, so the indices computed below stay at 0 or above before
        // the modulo.
        WrapToPrimaryOrigin(wrapped, 1, {origin.x, origin.y, 7, 5});
        for (int v = 0; v < 5; ++v)
            for (int u = 0; u < 7; ++u)
                ASSERT_EQ(wrapped.at<cv::Vec4b>(v, u), canvas.at<cv::Vec4b>((v - origin.y) % 5, (u - origin.x) % 7))
                    << origin.x << ";" << origin.y << " at " << u << "," << v;
    }

    // Each row breaks one condition for wrapping. The last has a screen of 8 x 5 against a canvas
    // of 7 x 5, as when the displays change during a composition: the origin no longer belongs to
    // this canvas.
    const struct {
        const char* what;
        int reconfig;
        VirtualScreen screen;
    } untouched[] = {
        {"ReconfigForWindows 0", 0, {-3, -2, 7, 5}},
        {"origin at (0,0)", 1, {0, 0, 7, 5}},
        {"size no longer matches", 1, {-3, -2, 8, 5}},
    };
    for (const auto& c : untouched) {
        cv::Mat same = canvas.clone();
        WrapToPrimaryOrigin(same, c.reconfig, c.screen);
        EXPECT_EQ(cv::norm(same, canvas, cv::NORM_INF), 0) << c.what;
    }
}

// ---- Composition ---------------------------------------------------------------

// A 1280 x 1024 display left of (or above) a 1920 x 1080 primary, each with
// its own picture: after the wrap the primary's picture starts at pixel (0,0)
// and the other display's follows in the wrapped-around columns (rows).
TEST_F(ComposerTest, DisplaysLeftOfOrAboveThePrimaryWrapAround)
{
    // In blue, green, red order: the primary is red and the other display blue.
    const cv::Scalar primaryColour(0, 0, 200), otherColour(200, 0, 0);
    const struct {
        const char* what;
        MonitorRect other;
        int reconfig;
        VirtualScreen screen;
        // Areas in the written file as x, y, width, height. In the first case the canvas is 1280 +
        // 1920 = 3200 wide and the primary starts at canvas column 1280, which the wrap moves to
        // 0; the other display moves from 0 to 1920. The 56 black rows are 1080 - 1024, where the
        // smaller display has no pixels.
        cv::Rect primaryInFile, otherInFile, blackInFile;
    } cases[] = {
        {"left, wrapped",
         Rect(-1280, 0, 0, 1024),
         1,
         {-1280, 0, 3200, 1080},
         {0, 0, 1920, 1080},
         {1920, 0, 1280, 1024},
         {1920, 1024, 1280, 56}},
        {"left, ReconfigForWindows 0",
         Rect(-1280, 0, 0, 1024),
         0,
         {-1280, 0, 3200, 1080},
         {1280, 0, 1920, 1080},
         {0, 0, 1280, 1024},
         {0, 1024, 1280, 56}},
        {"above, wrapped",
         Rect(0, -1024, 1280, 0),
         1,
         {0, -1024, 1920, 2104},
         {0, 0, 1920, 1080},
         {0, 1080, 1280, 1024},
         {1280, 1080, 640, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSettings settings;
        settings.Multiple = 1;
        settings.ReconfigForWindows = c.reconfig;
        for (const auto& [name, colour] : {std::pair(u"Primary", primaryColour), std::pair(u"Other", otherColour)}) {
            // The pointer leads into settings, so writing through it changes what Save() stores.
            CDisplayConfig* config = settings.ConfigForMonitor(name);
            *config = PictureConfig(PicturePath(utf8util::Utf8FromUtf16(name) + ".png", colour), 1);
            // The assignment above replaced the whole configuration, name included, so the name
            // has to be set again or the display would not find its entry.
            config->MonitorName = name;
        }
        // The composer is not handed these settings; it can only find them in the store, so they
        // must be saved first.
        settings.Save();

        // The primary is second in the list in one arrangement and first in the other, so the
        // result cannot depend on its position.
        const CMonitorList monitors = c.other.left < 0
                                          ? Monitors({{c.other, u"Other"}, {Rect(0, 0, 1920, 1080), u"Primary"}})
                                          : Monitors({{Rect(0, 0, 1920, 1080), u"Primary"}, {c.other, u"Other"}});
        CWallpaperComposer composer(compositionLock, catalogue, Recording(monitors, c.screen));
        composer.ComposeWallpaper(false);

        // Reading as colour drops the alpha channel, which leaves three channels to compare.
        const cv::Mat file = cv::imread(OutputPath(), cv::IMREAD_COLOR);
        // Fatal on a wrong size, because the areas below would reach outside the picture.
        ASSERT_EQ(file.cols, c.screen.width);
        ASSERT_EQ(file.rows, c.screen.height);
        auto uniform = [&](const cv::Rect& area, const cv::Scalar& colour) {
            cv::Mat expected(area.size(), CV_8UC3, colour);
            return cv::norm(file(area), expected, cv::NORM_INF) == 0;
        };
        EXPECT_TRUE(uniform(c.primaryInFile, primaryColour));
        EXPECT_TRUE(uniform(c.otherInFile, otherColour));
        EXPECT_TRUE(uniform(c.blackInFile, cv::Scalar(0, 0, 0)));
    }
}

TEST_F(ComposerTest, WritesA32BitBmpOfTheCanvasAndInstallsIt)
{
    const CMonitorList monitors = Monitors({{Rect(0, 0, 1920, 1080), u"A"}});
    CWallpaperComposer composer(compositionLock, catalogue, Recording(monitors));
    composer.ComposeWallpaper(true);

    const std::vector<unsigned char> bmp = ReadBytes(OutputPath());
    // 54 bytes are the 14-byte file header and the 40-byte information header; the fixed offsets
    // read below all lie within them.
    ASSERT_GE(bmp.size(), 54u);
    // BMP numbers are little-endian: the byte at the lower offset is the low one.
    auto u16 = [&](int at) { return bmp[at] | (bmp[at + 1] << 8); };
    auto s32 = [&](int at) { return int(bmp[at] | (bmp[at + 1] << 8) | (bmp[at + 2] << 16) | (bmp[at + 3] << 24)); };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Offset 18 holds the width, 22 the height, 28 the bits per pixel, 30 the compression and 10
    // the start of the pixel data.
    EXPECT_EQ(s32(18), 1920);
    // A negative height means rows stored from the top down; both orders are accepted.
    EXPECT_EQ(std::abs(s32(22)), 1080);
    EXPECT_EQ(u16(28), 32) << "bits per pixel";
    EXPECT_EQ(s32(30), 0) << "uncompressed";
    // 1920 x 1080 x 4 = 8294400 bytes of pixels after the headers. Rows of 32-bit pixels need no
    // padding, so nothing else may be in the file.
    EXPECT_EQ(bmp.size(), 1920u * 1080u * 4u + static_cast<unsigned>(s32(10)));
    // Four bytes per pixel, B G R A, alpha opaque so no desktop shows holes.
    const std::size_t first = static_cast<std::size_t>(s32(10));
    // The recording renderer fills the tile with one colour, so the first stored pixel is the same
    // whichever row comes first.
    EXPECT_EQ(std::vector<unsigned char>(bmp.begin() + first, bmp.begin() + first + 4),
              (std::vector<unsigned char>{10, 20, 30, 255}));
    // The true given to ComposeWallpaper arrives at the installer unchanged, and exactly once.
    EXPECT_EQ(installs, std::vector<bool>{true});
    EXPECT_EQ(composedCount, 1);
    EXPECT_FALSE(std::ifstream(OutputPath() + ".part").good()) << "no temporary left behind";
}

TEST_F(ComposerTest, StretchedAndMultipleTogetherComposeNothing)
{
    CSettings settings;
    // The two modes contradict each other, so neither is picked: nothing is rendered, written or
    // installed.
    settings.Stretched = 1;
    settings.Multiple = 1;
    settings.Save();

    CWallpaperComposer composer(compositionLock, catalogue, Recording(Monitors({{Rect(0, 0, 640, 480), u"A"}})));
    composer.ComposeWallpaper(true);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(installs.empty());
    EXPECT_FALSE(std::ifstream(OutputPath()).good());
    EXPECT_EQ(composedCount, 1) << "the options dialog still hears of it";
}

TEST_F(ComposerTest, PerDisplayConfigurationsByNameAndDefaultsForStrangers)
{
    CSettings settings;
    settings.Multiple = 1;
    // A value that differs from the built-in default, so a stranger that wrongly took this
    // configuration would be noticed below.
    settings.configurations[0]->CenterOn = 7; // "Default": must not be used in this mode
    CDisplayConfig* known = settings.ConfigForMonitor(u"Known (1)");
    known->CenterOn = 42;
    // Stored in percent, while the request carries a factor: 150 becomes 1.5.
    known->SphereSize = 150;
    settings.Save();
    // Taken after Save() and compared again at the end. Looking up a display without an entry must
    // not leave a new one in the store.
    const std::vector<unsigned char> stored = ReadBytes(RegDefaultStoreFolder() + "/registry.txt");

    CWallpaperComposer composer(
        compositionLock, catalogue,
        Recording(Monitors({{Rect(0, 0, 800, 600), u"Known (1)"}, {Rect(800, 0, 1440, 480), u"Stranger (2)"}})));
    composer.ComposeWallpaper(false);

    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].center, 42.0);
    EXPECT_DOUBLE_EQ(requests[0].sphereScale, 1.5);
    // A new object supplies the expected values, so the test still holds when the defaults change.
    const CDisplayConfig defaults;
    EXPECT_EQ(requests[1].center, defaults.CenterOn);
    EXPECT_DOUBLE_EQ(requests[1].sphereScale, defaults.SphereSize / 100.0);
    for (const CRenderRequest& request : requests) {
        // A view width of 0 with no tile offset means that the tile is a complete view of its own,
        // unlike in the spanned mode.
        EXPECT_EQ(request.viewWidth, 0);
        EXPECT_EQ(request.tileX, 0);
    }
    EXPECT_EQ(ReadBytes(RegDefaultStoreFolder() + "/registry.txt"), stored) << "nothing saved";
    // A new CSettings loads from the store and finds the default configuration and "Known (1)",
    // but none for the stranger.
    EXPECT_EQ(CSettings().configurations.size(), 2u);
    // The index, then left;top and right;bottom of the display in desktop coordinates.
    EXPECT_EQ(debugLines, (std::vector<std::string>{"#0 0;0 - 800;600", "#1 800;0 - 1440;480"}));
}

TEST_F(ComposerTest, OneConfigurationForEveryDisplayInOneMoment)
{
    CSettings settings;
    settings.configurations[0]->CenterOn = 7;
    // Together with the March moment from the test clock, this is expected to select the 200403
    // picture checked below.
    settings.configurations[0]->DaytimeImage = -2;
    settings.ConfigForMonitor(u"B")->CenterOn = 99; // ignored while Multiple is 0
    settings.Save();

    ComposerEnvironment env = Recording(Monitors({{Rect(0, 0, 800, 600), u"A"}, {Rect(800, 0, 1440, 480), u"B"}}));
    // The second display fails to render (a latched scene, say): the
    // composition fails as a whole and the previous wallpaper stays.
    env.renderTile = [this](const CRenderRequest& request, cv::Mat& tile) {
        requests.push_back(request);
        tile.setTo(cv::Scalar(10, 20, 30, 255));
        // The request is already in the list at this point, so a size of 1 means the first
        // display, and the second one gets the failure.
        return requests.size() == 1 ? std::string() : std::string("could not decode the image /x/moon.jpg");
    };
    // Recognisable bytes in place of an earlier wallpaper, to show that the failed composition
    // does not touch the file.
    WriteBytes(OutputPath(), {'o', 'l', 'd'});
    CWallpaperComposer composer(compositionLock, catalogue, env);
    const CompositionResult result = composer.ComposeWallpaper(false);

    // Both displays have to show the same moment, so the clock is read once per composition and
    // not once per display.
    EXPECT_EQ(clockReads, 1);
    ASSERT_EQ(requests.size(), 2u);
    for (const CRenderRequest& request : requests) {
        EXPECT_EQ(request.center, 7.0);
        EXPECT_EQ(request.date.tm_hour, 1) << "the moment read once";
        EXPECT_EQ(request.antialias, 1);
        EXPECT_EQ(request.day,
                  utf8util::Utf8FromUtf16(catalogue.imagesFolder) + "/world.topo.bathy.200403.3x8192x4096.jpg");
        EXPECT_EQ(request.textureCacheFolder, folder / "data/Lumora") << "textures cached in the data folder";
        EXPECT_EQ(request.mipmaps, 0);
    }
    // composed is true even though rendering failed, so callers have to look at installed and
    // failure to learn whether the wallpaper changed.
    EXPECT_TRUE(result.composed);
    EXPECT_FALSE(result.installed);
    // The text comes from the renderer; the composer adds the top left corner of the display, so
    // that the user can tell which one it was.
    EXPECT_EQ(result.failure, "could not decode the image /x/moon.jpg (display at 800;0)");
    EXPECT_EQ(ReadBytes(OutputPath()), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_TRUE(installs.empty());
    EXPECT_EQ(composedCount, 1);
}

// Spanned: every display renders its own part of one view over the canvas,
// so a renderer that paints by view position yields one seamless picture.
TEST_F(ComposerTest, SpannedDisplaysRenderTheirPartOfOneView)
{
    CSettings settings;
    settings.Stretched = 1;
    settings.Save();

    // The second display is 1024 rows high and starts 56 rows down. The bounding box of both is
    // 3200 x 1080, and the area above the second belongs to no display.
    ComposerEnvironment env = Recording(Monitors({{Rect(0, 0, 1920, 1080), u"A"}, {Rect(1920, 56, 3200, 1080), u"B"}}));
    env.renderTile = [this](const CRenderRequest& request, cv::Mat& tile) {
        requests.push_back(request);
        for (int y = 0; y < tile.rows; ++y)
            for (int x = 0; x < tile.cols; ++x)
                tile.at<cv::Vec4b>(y, x) = cv::Vec4b((request.tileX + x) / 16, (request.tileY + y) / 8, 77, 255);
        return std::string();
    };
    CWallpaperComposer composer(compositionLock, catalogue, env);
    composer.ComposeWallpaper(false);

    ASSERT_EQ(requests.size(), 2u);
    // Both sizes are those of the whole canvas; the tile offsets pick this display's part of it.
    EXPECT_EQ(requests[1].viewWidth, 3200);
    EXPECT_EQ(requests[1].viewHeight, 1080);
    EXPECT_EQ(requests[1].tileX, 1920);
    EXPECT_EQ(requests[1].tileY, 56);
    EXPECT_EQ(requests[0].tileX, 0);
    EXPECT_TRUE(debugLines.empty()) << "no debug lines when spanned";

    const cv::Mat file = cv::imread(OutputPath(), cv::IMREAD_COLOR);
    ASSERT_EQ(file.size(), cv::Size(3200, 1080));
    // Columns 1919 and 1920 lie on either side of the seam, where blue goes from 119 to 120. A
    // tile rendered without its offset would start again at 0.
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(1919, 500), cv::Point(1920, 500), cv::Point(3199, 1079)})
        EXPECT_EQ(file.at<cv::Vec3b>(p), cv::Vec3b(p.x / 16, p.y / 8, 77)) << p;
    // Row 55 is the last one above the second display, which starts at row 56; column 2000 lies
    // within its width.
    EXPECT_EQ(file.at<cv::Vec3b>(55, 2000), cv::Vec3b(0, 0, 0)) << "above the shorter display";
}

TEST_F(ComposerTest, SpannedPictureCoversTheWholeCanvas)
{
    CSettings settings;
    settings.Stretched = 1;
    *settings.configurations[0] = PictureConfig(PicturePath("wide.png", cv::Scalar(0, 150, 0), 400, 100), 1);
    settings.Save();

    CWallpaperComposer composer(
        compositionLock, catalogue,
        Recording(Monitors({{Rect(0, 0, 1920, 1080), u"A"}, {Rect(1920, 0, 3840, 1080), u"B"}})));
    composer.ComposeWallpaper(false);
    // A picture replaces the rendered globe, so the renderer is not asked at all.
    EXPECT_TRUE(requests.empty());
    const cv::Mat file = cv::imread(OutputPath(), cv::IMREAD_COLOR);
    ASSERT_EQ(file.size(), cv::Size(3840, 1080));
    // Covering 3840 x 1080 with 400 x 100 takes the larger scale, 1080 / 100 = 10.8, giving 4320
    // columns of which 3840 remain. Drawing the picture once per display would also give one plain
    // colour, so this proves full coverage but not where the cut falls.
    EXPECT_EQ(cv::norm(file, cv::Mat(file.size(), CV_8UC3, cv::Scalar(0, 150, 0)), cv::NORM_INF), 0);
}

// A picture that cannot be drawn leaves its display black, as the Part has
// it for a missing file, and is said once per composition, with its name and
// why, however many displays show it.
TEST_F(ComposerTest, APictureThatCannotBeDrawnIsSaidOnceAndLeavesItsDisplayBlack)
{
    const std::vector<unsigned char> jpeg = Encode(".jpg", PositionPicture(64, 64));
    // Sixty percent of the file keeps the header readable and breaks off in the pixel data, so the
    // fault appears only while decoding.
    WriteBytes(folder / "cut.jpg", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10));
    CSettings settings;
    *settings.configurations[0] = PictureConfig(folder / "cut.jpg", 1);
    settings.Save();

    CWallpaperComposer composer(compositionLock, catalogue,
                                Recording(Monitors({{Rect(0, 0, 320, 200), u"A"}, {Rect(320, 0, 640, 200), u"B"}})));
    const CompositionResult result = composer.ComposeWallpaper(false);
    // Unlike a failing renderer, an unusable picture does not stop the composition: the wallpaper
    // is still installed.
    EXPECT_TRUE(result.installed) << result.failure;
    // Both displays share the one configuration, so the same failure occurs twice but may be
    // reported only once.
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_THAT(result.notes[0],
                testing::AllOf(testing::HasSubstr(folder / "cut.jpg"), testing::HasSubstr("damaged picture data"),
                               testing::HasSubstr("black")));
    EXPECT_EQ(std::count(debugLines.begin(), debugLines.end(), "Wallpaper: " + result.notes[0]), 1);
    const cv::Mat file = cv::imread(OutputPath(), cv::IMREAD_COLOR);
    ASSERT_EQ(file.size(), cv::Size(640, 200));
    // countNonZero takes a single channel, so the three channels are first laid out as one wide
    // row each.
    EXPECT_EQ(cv::countNonZero(file.reshape(1)), 0);
}

TEST_F(ComposerTest, CompositionsRunOneAfterTheOtherEachWithItsMoment)
{
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::mutex record;
    ComposerEnvironment env = Recording(Monitors({{Rect(0, 0, 64, 48), u"A"}}));
    // Replaced because the recording version counts without a lock, and here two threads may get
    // this far at once.
    env.clock = [&] {
        std::lock_guard<std::mutex> guard(record);
        return Moment(++clockReads);
    };
    env.renderTile = [&](const CRenderRequest& request, cv::Mat&) {
        // fetch_add returns the value from before, so anything but 0 means that another
        // composition is rendering right now.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        // Holds the renderer long enough for the other thread to run into it, should the
        // compositions not wait for each other.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> guard(record);
            requests.push_back(request);
        }
        inside.fetch_sub(1);
        return std::string();
    };
    // Leaves out the installs list, which has no lock of its own.
    env.install = [](bool) { return true; };
    CWallpaperComposer composer(compositionLock, catalogue, env);
    std::thread first([&] { composer.ComposeWallpaper(false); });
    std::thread second([&] { composer.ComposeWallpaper(false); });
    first.join();
    second.join();

    // Read after both joins, when no thread can change it any more.
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(requests.size(), 2u);
    // Which thread goes first is not fixed, so only the difference is checked: each composition
    // made its own clock reading.
    EXPECT_NE(requests[0].date.tm_hour, requests[1].date.tm_hour);
}

} // namespace
