// The render engine behind CGenerator: engine and thread lifetime, request
// normalisation, anti-aliasing, row order, tiles, failures, log function and
// the hand-over of the caller's scheduling priority.
#include "LogCapture.h"
#include "support/ChildTest.h"
#include "support/Process.h"
#include "engine/Generator.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCurrentLogFunction(&LogCapture::Write);
        LogCapture::Clear();
    }
    void TearDown() override { SetCurrentLogFunction(nullptr); }
};

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

cv::Mat Bgra(int width, int height) { return cv::Mat(height, width, CV_8UC4, cv::Scalar(7, 7, 7, 7)); }

// Size of the frame buffer the engine drew into.
cv::Size FrameSize()
{
    GLint texture = 0, width = 0, height = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &texture);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    return {width, height};
}

// Paints the whole view (the viewport the scene set up) with red rising from
// left to right and green from bottom to top, so every pixel tells where in
// the view it lies.
// The scene leaves its programs and state behind; draw with plain fixed
// function over it.
void ResetToFixedFunction()
{
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void DrawViewGradient(const CRenderRequest&)
{
    ResetToFixedFunction();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    glColor4f(0, 0, 1, 1);
    glVertex2f(-1, -1);
    glColor4f(1, 0, 1, 1);
    glVertex2f(1, -1);
    glColor4f(1, 1, 1, 1);
    glVertex2f(1, 1);
    glColor4f(0, 1, 1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// A one-pixel checkerboard of black and white over the whole frame buffer.
void DrawPixelCheckerboard(const CRenderRequest&)
{
    const cv::Size size = FrameSize();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size.area()) * 4);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            std::fill_n(&pixels[(static_cast<std::size_t>(y) * size.width + x) * 4], 4, (x + y) % 2 ? 255 : 0);
    ResetToFixedFunction();
    glWindowPos2i(0, 0);
    glDrawPixels(size.width, size.height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
}

double MaxDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    return largest;
}

TEST_F(GeneratorTest, FirstGeneratorStartsTheEngineAndTheLastStopsIt)
{
    const int threadsBefore = ThreadCount();
    {
        CGenerator first;
        EXPECT_EQ(ThreadCount(), threadsBefore + 1);
        {
            CGenerator second;
            EXPECT_EQ(CGenerator::InstanceCount(), 2);
            EXPECT_EQ(ThreadCount(), threadsBefore + 1) << "one render thread for all generators";
        }
        EXPECT_EQ((Lines{"Generator instances: 1", "Entering thread...", "Generator instances: 2"}), LogCapture::Take())
            << "the engine keeps running while a generator remains";
    }
    EXPECT_EQ(CGenerator::InstanceCount(), 0);
    EXPECT_EQ((Lines{"Stopping thread...", "Destroying context...", "Leaving thread..."}), LogCapture::Take());
    // A joined thread may linger in /proc for a moment while the kernel reaps it.
    EXPECT_TRUE(lumora_test::WaitFor([&] { return ThreadCount() == threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";

    // A later generator gets a fresh engine, and its first frame a fresh
    // context, set up once: later frames of an unchanged request log nothing.
    char folder[] = "/tmp/lumora-generator-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string day = std::string(folder) + "/day.png";
    const std::string night = std::string(folder) + "/night.png";
    ASSERT_TRUE(cv::imwrite(day, cv::Mat(8, 16, CV_8UC3, cv::Scalar(200, 120, 40))));
    ASSERT_TRUE(cv::imwrite(night, cv::Mat(8, 16, CV_8UC3, cv::Scalar(0, 50, 90))));
    {
        CGenerator again;
        again.date = {};
        again.date.tm_year = 124;
        again.date.tm_mon = 2;
        again.date.tm_mday = 5;
        again.date.tm_hour = 7;
        again.date.tm_min = 8;
        again.clouds = "";
        again.day = day;
        again.night = night;
        cv::Mat image = Bgra(8, 8);
        ASSERT_TRUE(again.Generate(image));
        const Lines first = LogCapture::Take();
        const Lines expected = {
            "Generator instances: 1",
            "Entering thread...",
            "Initializing context...",
            "center: 1001.000000 bars: 0 cloudfactor: 0 spherical: 0 antialias: 0 nightDarken: 50\r\n",
            "spherical-center-latitude: 30.000000 atmosphere: 1 clouds:  day: " + day + " night: " + night + "\r\n",
            "sphereScale: 1.000000 sphereOffsetX: 0.000000 sphereOffsetY: 0.000000 date: 2024-03-05 07:08\r\n"};
        ASSERT_GE(first.size(), expected.size());
        EXPECT_EQ(Lines(first.begin(), first.begin() + expected.size()), expected);
        EXPECT_EQ(std::count(first.begin(), first.end(), "FATAL ERROR"), 0);
        ASSERT_TRUE(again.Generate(image));
        EXPECT_TRUE(LogCapture::Take().empty());
    }
    std::remove(day.c_str());
    std::remove(night.c_str());
    rmdir(folder);
}

TEST_F(GeneratorTest, EngineDrawsTheNormalisedRequest)
{
    CGenerator generator;
    CRenderRequest drawn;
    generator.SetDrawHook([&](const CRenderRequest& request) { drawn = request; });
    cv::Mat image = Bgra(16, 8);

    generator.clouds = "a.jp"; // four bytes: no clouds at all
    generator.cloudfactor = 90;
    generator.viewWidth = 40; // 40 x 0 is no view: the output is the view
    ASSERT_TRUE(generator.Generate(image));
    EXPECT_EQ(drawn.cloudfactor, 0);
    EXPECT_EQ(drawn.cloudsFileTime, 0u);
    EXPECT_EQ(drawn.viewWidth, 16);
    EXPECT_EQ(drawn.viewHeight, 8);
    EXPECT_EQ(drawn.outputWidth, 16);
    EXPECT_EQ(drawn.outputHeight, 8);
    EXPECT_TRUE(drawn.simpleShadows);
    EXPECT_EQ(generator.cloudfactor, 90) << "the caller's request is left alone";
}

TEST(RenderRequestTest, Normalisation)
{
    char folder[] = "/tmp/lumora-request-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string clouds = std::string(folder) + "/clouds.jpg";
    std::ofstream(clouds) << "x";

    struct Case {
        const char* what;
        std::string clouds;
        std::string night;
        int spherical;
        int antialias;
        int cloudfactor;
        bool fileTime;
        bool simpleShadows;
        int antialiasAfter;
        int supersampled;
    };
    const Case cases[] = {
        {"short clouds name", "a.jp", "night.jpg", 1, 1, 0, false, false, 1, 1},
        {"existing clouds file", clouds, "", 1, 0, 90, true, true, 0, 0},
        {"missing clouds file", clouds + ".gone", "n.jpg", 0, 1, 90, false, false, 0, 0},
        {"four-byte night name", "", "n.jp", 1, 1, 0, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        CRenderRequest request;
        request.outputWidth = 30;
        request.outputHeight = 20;
        request.viewWidth = 0;
        request.viewHeight = 50;
        request.clouds = c.clouds;
        request.night = c.night;
        request.spherical = c.spherical;
        request.antialias = c.antialias;
        request.cloudsFileTime = 1234;
        NormalizeRenderRequest(request);
        EXPECT_EQ(request.cloudfactor, c.cloudfactor) << c.what;
        EXPECT_EQ(request.cloudsFileTime != 0, c.fileTime) << c.what;
        EXPECT_EQ(request.simpleShadows, c.simpleShadows) << c.what;
        EXPECT_EQ(request.antialias, c.antialiasAfter) << c.what;
        EXPECT_EQ(request.supersampled, c.supersampled) << c.what;
        EXPECT_EQ(request.viewWidth, 30) << c.what;
        EXPECT_EQ(request.viewHeight, 20) << c.what;
    }
    // 100 ns units since 1601: a file written now lies after 2020.
    const std::uint64_t year2020 = (1577836800ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_GT(FileWriteTime(clouds), year2020);
    std::remove(clouds.c_str());
    rmdir(folder);
}

TEST_F(GeneratorTest, OnlySphericalRequestsAreRenderedAtTwiceTheSizeAndAreaAveraged)
{
    CGenerator generator;
    cv::Size frame, viewport;
    generator.SetDrawHook([&](const CRenderRequest& request) {
        frame = FrameSize();
        GLint v[4];
        glGetIntegerv(GL_VIEWPORT, v);
        viewport = {v[2], v[3]};
        DrawPixelCheckerboard(request);
    });

    struct Case {
        const char* what;
        int spherical;
        int width, height;
        int frameWidth, frameHeight;
    };
    const Case cases[] = {
        {"flat map: never anti-aliased", 0, 64, 32, 64, 32},
        {"globe 1920 x 1080", 1, 1920, 1080, 3840, 2160},
    };
    for (const Case& c : cases) {
        generator.spherical = c.spherical;
        generator.antialias = 1;
        cv::Mat image = Bgra(c.width, c.height);
        ASSERT_TRUE(generator.Generate(image)) << c.what;
        EXPECT_EQ(image.size(), cv::Size(c.width, c.height)) << c.what;
        EXPECT_EQ(frame, cv::Size(c.frameWidth, c.frameHeight)) << c.what;
        EXPECT_EQ(viewport, frame) << c.what;

        double lowest, highest;
        cv::minMaxLoc(image.reshape(1), &lowest, &highest);
        if (c.spherical) {
            // Each 2 x 2 block holds two black and two white pixels.
            EXPECT_GE(lowest, 127) << c.what;
            EXPECT_LE(highest, 128) << c.what;
        } else {
            EXPECT_EQ(lowest, 0) << c.what;
            EXPECT_EQ(highest, 255) << c.what;
        }
    }
}

// The doubled frame is read back and halved strip by strip: the result must be
// exactly the whole frame halved, for any height (here the last strip is cut
// short), with no row lost or repeated where strips meet.
TEST_F(GeneratorTest, AntiAliasedFrameIsHalvedExactlyAsAWhole)
{
    cv::Mat frame(300, 600, CV_8UC4); // rows bottom first, as GL holds them
    cv::theRNG().state = 99;
    cv::randu(frame, 0, 256);
    CGenerator generator;
    generator.SetDrawHook([&frame](const CRenderRequest&) {
        ASSERT_EQ(FrameSize(), frame.size());
        ResetToFixedFunction();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glWindowPos2i(0, 0);
        glDrawPixels(frame.cols, frame.rows, GL_BGRA, GL_UNSIGNED_BYTE, frame.data);
    });
    generator.spherical = 1;
    generator.antialias = 1;
    cv::Mat image = Bgra(300, 150);
    ASSERT_TRUE(generator.Generate(image));
    cv::Mat expected;
    cv::resize(frame, expected, image.size(), 0.0, 0.0, cv::INTER_AREA);
    cv::flip(expected, expected, 0);
    EXPECT_EQ(MaxDifference(image, expected), 0.0);
}

TEST_F(GeneratorTest, FirstRowIsTheTopAndATileIsExactlyItsPartOfTheView)
{
    CGenerator generator;
    generator.SetDrawHook(&DrawViewGradient);

    struct Case {
        const char* what;
        int viewWidth, viewHeight, tileX, tileY, width, height;
        int spherical;
    };
    const Case cases[] = {
        {"right half of a 3840 x 1080 view", 3840, 1080, 1920, 0, 1920, 1080, 0},
        {"inner tile", 1000, 600, 200, 300, 400, 200, 0},
        {"inner tile, anti-aliased", 1000, 600, 250, 150, 500, 300, 1},
    };
    for (const Case& c : cases) {
        generator.spherical = c.spherical;
        generator.antialias = c.spherical;
        generator.viewWidth = generator.viewHeight = generator.tileX = generator.tileY = 0;
        cv::Mat whole = Bgra(c.viewWidth, c.viewHeight);
        ASSERT_TRUE(generator.Generate(whole)) << c.what;

        // Red grows to the right, green towards the top: row 0 is the top.
        const cv::Vec4b topLeft = whole.at<cv::Vec4b>(0, 0);
        const cv::Vec4b bottomRight = whole.at<cv::Vec4b>(c.viewHeight - 1, c.viewWidth - 1);
        EXPECT_GE(topLeft[1], 250) << c.what;
        EXPECT_LE(topLeft[2], 5) << c.what;
        EXPECT_LE(bottomRight[1], 5) << c.what;
        EXPECT_GE(bottomRight[2], 250) << c.what;

        generator.viewWidth = c.viewWidth;
        generator.viewHeight = c.viewHeight;
        generator.tileX = c.tileX;
        generator.tileY = c.tileY;
        cv::Mat tile = Bgra(c.width, c.height);
        ASSERT_TRUE(generator.Generate(tile)) << c.what;
        const cv::Mat crop = whole(cv::Rect(c.tileX, c.tileY, c.width, c.height));
        EXPECT_LE(MaxDifference(tile, crop), 1.0) << c.what;
    }
}

TEST_F(GeneratorTest, RegionOfALargerImageIsFilledAndNothingAroundIt)
{
    CGenerator generator;
    generator.SetDrawHook(&DrawViewGradient);
    cv::Mat direct = Bgra(40, 30);
    ASSERT_TRUE(generator.Generate(direct));

    cv::Mat canvas = Bgra(100, 80);
    cv::Mat region = canvas(cv::Rect(50, 20, 40, 30));
    ASSERT_TRUE(generator.Generate(region));
    EXPECT_EQ(MaxDifference(region, direct), 0.0);
    cv::Mat outside = canvas.clone();
    outside(cv::Rect(50, 20, 40, 30)).setTo(cv::Scalar(7, 7, 7, 7));
    EXPECT_EQ(MaxDifference(outside, Bgra(100, 80)), 0.0);
}

TEST_F(GeneratorTest, FailedFrameReturnsFalseLeavesTheImageAndTheNextCallRendersAgain)
{
    CGenerator generator;
    cv::Mat empty(0, 0, CV_8UC4);
    EXPECT_FALSE(generator.Generate(empty));
    EXPECT_EQ(LogCapture::Count("Could not create context!"), 1);

    cv::Mat threeChannels(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(generator.Generate(threeChannels));
    EXPECT_EQ(cv::countNonZero(threeChannels.reshape(1) != cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)).reshape(1)), 0);

    // The context was made by the failed call; its one-time set-up (state,
    // mesh buffers) still has to run before the first frame that draws.
    EXPECT_EQ(LogCapture::Count("Initializing context..."), 0);
    cv::Mat image = Bgra(4, 4);
    EXPECT_TRUE(generator.Generate(image));
    EXPECT_EQ(LogCapture::Count("Initializing context..."), 1);
    EXPECT_NE(image.at<cv::Vec4b>(0, 0), cv::Vec4b(7, 7, 7, 7)) << image;
}

TEST_F(GeneratorTest, GlobeAfterAFailedFirstFrameIsDrawnAsByAFreshEngine)
{
    const auto globe = [](CGenerator& generator) {
        generator.spherical = 1;
        generator.date = {};
        generator.date.tm_year = 124;
        generator.date.tm_mday = 1;
        cv::Mat image = Bgra(32, 32);
        EXPECT_TRUE(generator.Generate(image));
        return image;
    };
    cv::Mat expected;
    {
        CGenerator fresh;
        expected = globe(fresh);
    }
    ASSERT_GT(cv::countNonZero(expected.reshape(1)), 0) << "atmosphere and stars are drawn";
    CGenerator generator;
    cv::Mat empty(0, 0, CV_8UC4);
    EXPECT_FALSE(generator.Generate(empty));
    EXPECT_EQ(MaxDifference(globe(generator), expected), 0);
}

// A day picture cut short by a third: its header is whole, its rows are not.
void WriteCutJpeg(const std::string& path)
{
    cv::Mat picture(32, 64, CV_8UC3);
    cv::randu(picture, 0, 256);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size() * 2 / 3));
}

// A scene that latched on an image still yields a frame and true (the engine
// reports success by design); the generator says why the frame is unusable,
// frame after frame, and GenerateFrame counts it as failed.
TEST_F(GeneratorTest, FrameOfALatchedSceneIsToldApartFromAGoodOne)
{
    const std::string folder = std::string(LUMORA_TEST_TMP) + "/GeneratorTest-latch";
    std::system(("mkdir -p '" + folder + "'").c_str());
    const std::string garbage = folder + "/garbage.jpg", giant = folder + "/giant.png";
    const std::string cut = folder + "/cut.jpg";
    std::ofstream(garbage) << "not a JPEG";
    WriteCutJpeg(cut);
    // A PNG header declaring 30000 x 30000 pixels and nothing behind it.
    std::ofstream(giant, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 29);

    const struct {
        std::string day;
        std::string failure;
    } cases[] = {
        {garbage, "could not decode the image " + garbage + ": not a picture format that can be read"},
        {giant, "could not decode the image " + giant + ": too large (30000 x 30000 pixels, 2575 MB to decode)"},
        {cut, "could not decode the image " + cut + ": damaged picture data (Premature end of JPEG file)"},
        {folder + "/missing.jpg", "cannot read the image " + folder + "/missing.jpg"},
        {"", ""}, // no image at all is a good frame
    };
    for (const auto& c : cases) {
        CGenerator generator; // a fresh engine and scene for each case
        generator.spherical = 1;
        generator.day = c.day;
        cv::Mat image = Bgra(32, 16);
        EXPECT_TRUE(generator.Generate(image)) << c.day;
        EXPECT_EQ(generator.FrameFailure(), c.failure);

        generator.day.clear(); // the latch holds for later requests too
        const FrameResult frame = GenerateFrame(generator, image);
        EXPECT_EQ(frame.ok, c.failure.empty()) << c.day;
        EXPECT_EQ(frame.failure, c.failure);
    }
}

// A damaged cloud picture costs the clouds, not the frame: the frame is the
// one drawn with no cloud picture at all, not one with a grey band where
// the data was missing, and the generator says why once.
TEST_F(GeneratorTest, DamagedCloudsAreLeftOutAndTold)
{
    const std::string folder = std::string(LUMORA_TEST_TMP) + "/GeneratorTest-clouds";
    std::system(("mkdir -p '" + folder + "'").c_str());
    const std::string day = folder + "/day.png", cut = folder + "/clouds.jpg";
    ASSERT_TRUE(cv::imwrite(day, cv::Mat(16, 32, CV_8UC3, cv::Scalar(200, 120, 40))));
    WriteCutJpeg(cut);
    auto render = [&](const std::string& clouds, std::string* note) {
        CGenerator generator;
        // Both frames at one moment: frames drawn "now" a second apart can
        // differ along the terminator.
        generator.date = {};
        generator.date.tm_year = 124;
        generator.date.tm_mday = 1;
        generator.spherical = 0;
        generator.day = day;
        generator.clouds = clouds;
        generator.cloudfactor = 100;
        cv::Mat image = Bgra(64, 32);
        const FrameResult frame = GenerateFrame(generator, image);
        EXPECT_TRUE(frame.ok) << frame.failure;
        *note = frame.note;
        return image;
    };
    std::string note;
    const cv::Mat missing = render(folder + "/missing.jpg", &note);
    EXPECT_EQ(note, "cannot read the image " + folder + "/missing.jpg");
    LogCapture::Clear();
    const cv::Mat damaged = render(cut, &note);
    EXPECT_EQ(note, "could not decode the image " + cut + ": damaged picture data (Premature end of JPEG file)");
    const Lines lines = LogCapture::Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1);
    EXPECT_EQ(MaxDifference(damaged, missing), 0);
}

// The view is drawn through a viewport of its whole size: a view larger than
// GL's largest viewport would be squeezed silently. Anti-aliasing (twice the
// view) is dropped first; a view too large even then is refused.
TEST_F(GeneratorTest, ViewsBeyondTheLargestViewportDropAntiAliasingOrAreRefused)
{
    CGenerator generator;
    GLint largest[2] = {0, 0};
    generator.SetDrawHook([&](const CRenderRequest& request) {
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
        DrawViewGradient(request);
    });
    cv::Mat probe = Bgra(8, 8);
    ASSERT_TRUE(generator.Generate(probe));
    ASSERT_GT(largest[0], 64);

    // The right end of a view three quarters of the limit wide.
    generator.spherical = 1;
    generator.antialias = 1;
    generator.viewWidth = largest[0] / 4 * 3;
    generator.viewHeight = 32;
    generator.tileX = generator.viewWidth - 64;
    generator.tileY = 0;
    cv::Mat tile = Bgra(64, 32);
    FrameResult frame = GenerateFrame(generator, tile);
    EXPECT_TRUE(frame.ok) << frame.failure;
    EXPECT_TRUE(frame.withoutAntialias);
    EXPECT_EQ(generator.antialias, 1);
    EXPECT_GE(tile.at<cv::Vec4b>(16, 63)[2], 250) << "red reaches its full value at the view's right edge";
    EXPECT_LE(tile.at<cv::Vec4b>(16, 63)[2] - tile.at<cv::Vec4b>(16, 0)[2], 2) << "one pixel of 64 per step";

    generator.viewWidth = largest[0] + 64;
    generator.tileX = 0;
    cv::Mat untouched = Bgra(64, 32);
    frame = GenerateFrame(generator, untouched);
    EXPECT_FALSE(frame.ok);
    EXPECT_EQ(frame.failure, "OpenGL rendering failed: a view of " + std::to_string(largest[0] + 64)
                                 + "x32 pixels is larger than OpenGL's largest viewport (" + std::to_string(largest[0])
                                 + "x" + std::to_string(largest[1]) + ")");
    EXPECT_EQ(MaxDifference(untouched, Bgra(64, 32)), 0.0);
}

std::vector<std::string> g_secondSink;
void SecondLog(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_secondSink.emplace_back(text);
}

TEST_F(GeneratorTest, ReplacingTheLogFunctionReachesTheRunningEngine)
{
    {
        CGenerator generator;
        CGenerator::SetLogFunction(&SecondLog);
        cv::Mat image = Bgra(4, 4);
        ASSERT_TRUE(generator.Generate(image));
    }
    EXPECT_EQ(LogCapture::Take(), (Lines{"Generator instances: 1", "Entering thread..."}));
    ASSERT_GE(g_secondSink.size(), 4u);
    EXPECT_EQ(g_secondSink.front(), "Initializing context...");
    EXPECT_EQ(Lines(g_secondSink.end() - 3, g_secondSink.end()),
              (Lines{"Stopping thread...", "Destroying context...", "Leaving thread..."}));
}

using lumora_test::RunTestInChild;

bool InChild() { return lumora_test::InChildTest(); }

TEST_F(GeneratorTest, ContextFailureIsLoggedAndEveryCallTriesAgain)
{
    // With no EGL driver to be found, nothing can be created.
    EXPECT_EQ(RunTestInChild("GeneratorChild.ContextFailure",
                             {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/vendor.json"}, false),
              0);
}

TEST(GeneratorChild, ContextFailure)
{
    if (!InChild())
        GTEST_SKIP() << "runs as a child of ContextFailureIsLoggedAndEveryCallTriesAgain";
    SetCurrentLogFunction(&LogCapture::Write);
    CGenerator generator;
    cv::Mat image = Bgra(4, 4);
    EXPECT_FALSE(generator.Generate(image));
    EXPECT_FALSE(generator.Generate(image));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), cv::Vec4b(7, 7, 7, 7));
    const Lines lines = LogCapture::Snapshot();
    int eglFailures = 0;
    for (const std::string& line : lines)
        eglFailures += line.find(" failed with error ") != std::string::npos && line.rfind("egl", 0) == 0;
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_EQ(eglFailures, 2) << "one EGL failure per attempt:\n" << all;
    EXPECT_EQ(LogCapture::Count("Could not create context!"), 2);
}

// Where the render thread runs: its policy and nice value.
struct Observed {
    int policy = -1;
    int nice = 99;
    std::vector<std::string> otherThreads; // off the caller's priority
};

std::string ThreadName(const std::string& id)
{
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Every thread of the process but `except` that runs under another policy
// than `policy` or at a nice value below `nice`, named with what it has.
std::vector<std::string> ScanThreadsOffPriority(pid_t except, int policy, int nice)
{
    std::vector<std::string> off;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return {"(cannot list the threads)"};
    while (dirent* entry = readdir(dir)) {
        const pid_t id = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || id == except)
            continue;
        const int threadPolicy = sched_getscheduler(id);
        errno = 0;
        const int threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        if (threadPolicy < 0 || errno != 0)
            continue; // ended meanwhile
        // Mesa's shader cache writer puts itself at SCHED_BATCH and nice 19,
        // its floor, whoever made it; it only writes compiled shaders to disk.
        const std::string name = ThreadName(entry->d_name);
        if (threadPolicy == SCHED_BATCH && threadNice == 19 && name.find(":disk$") != std::string::npos)
            continue;
        if (threadPolicy != policy || threadNice < nice)
            off.push_back(name + " (policy " + std::to_string(threadPolicy) + ", nice " + std::to_string(threadNice)
                          + ")");
    }
    closedir(dir);
    return off;
}

std::vector<std::string> ThreadsOffPriority(pid_t except, int policy, int nice)
{
    if (ScanThreadsOffPriority(except, policy, nice).empty())
        return {};
    // A thread just joined may linger in /proc until the kernel reaps it,
    // which at idle priority on a busy machine can take a while; only those
    // that stay count.
    std::vector<std::string> off;
    lumora_test::WaitFor([&] { return (off = ScanThreadsOffPriority(except, policy, nice)).empty(); });
    return off;
}

void CheckPriorityHandOver()
{
    // A texture, so the frame has decoding and compressing to do as well.
    char folder[] = "/tmp/lumora-priority-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string day = std::string(folder) + "/day.png";
    ASSERT_TRUE(cv::imwrite(day, cv::Mat(64, 128, CV_8UC3, cv::Scalar(200, 120, 40))));

    // This thread only waits while a caller of its own renders; every other
    // thread of the process works for the frame and must run as the caller
    // does (the render thread, the texture workers, the driver's threads).
    const pid_t waiting = gettid();
    CGenerator generator;
    generator.day = day;
    Observed seen;
    int expectedPolicy = SCHED_OTHER;
    int expectedNice = 0;
    bool waitingHere = false;
    generator.SetDrawHook([&](const CRenderRequest&) {
        seen.policy = sched_getscheduler(0);
        seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // The caller is this thread when the hook's own thread renders.
        seen.otherThreads = ThreadsOffPriority(waitingHere ? waiting : 0, expectedPolicy, expectedNice);
    });
    cv::Mat image = Bgra(4, 4);

    auto renderFromNewThread = [&](int policy, int nice) {
        bool ok = false;
        std::thread caller([&] {
            sched_param param{};
            ASSERT_EQ(pthread_setschedparam(pthread_self(), policy, &param), 0);
            ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice), 0);
            ok = generator.Generate(image);
        });
        caller.join();
        return ok;
    };

    struct Step {
        const char* what;
        bool ownThread;
        int policy;
        int nice;
    };
    // Relative to the nice value the suite was started with (it may run under
    // `nice`), since an unprivileged thread cannot go below that again.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const int lower = std::min(base + 7, 19);
    const Step steps[] = {
        {"normal caller", false, SCHED_OTHER, base},
        {"idle caller (as the resident's refreshes run)", true, SCHED_IDLE, 19},
        {"normal caller again", false, SCHED_OTHER, base},
        {"nice 7 caller", true, SCHED_OTHER, lower},
        {"normal caller once more", false, SCHED_OTHER, base},
    };
    for (const Step& step : steps) {
        expectedPolicy = step.policy;
        expectedNice = step.nice;
        waitingHere = step.ownThread;
        const bool ok = step.ownThread ? renderFromNewThread(step.policy, step.nice) : generator.Generate(image);
        ASSERT_TRUE(ok) << step.what;
        EXPECT_EQ(seen.policy, step.policy) << step.what;
        EXPECT_EQ(seen.nice, step.nice) << step.what;
        std::string others;
        for (const std::string& thread : seen.otherThreads)
            others += " " + thread;
        EXPECT_TRUE(seen.otherThreads.empty()) << step.what << ": threads off the caller's priority:" << others;
    }
    std::remove(day.c_str());
    rmdir(folder);
}

TEST_F(GeneratorTest, EveryThreadOfAFrameTakesTheCallersPriorityBothWays)
{
    CheckPriorityHandOver();
    EXPECT_EQ(LogCapture::Count("Entering thread..."), 1);
}

TEST_F(GeneratorTest, EveryThreadOfAFrameTakesTheCallersPriorityBothWaysWithoutPrivileges)
{
    // An ordinary user may lower a thread's priority but not raise it again.
    EXPECT_EQ(RunTestInChild("GeneratorChild.PriorityHandOver", {}, true), 0);
}

TEST(GeneratorChild, PriorityHandOver)
{
    if (!InChild())
        GTEST_SKIP() << "runs as a child of EveryThreadOfAFrameTakesTheCallersPriorityBothWaysWithoutPrivileges";
    SetCurrentLogFunction(&LogCapture::Write);
    CheckPriorityHandOver();
    // The engine's thread life is one, whichever threads served it; the
    // context is made anew for each change of priority (four).
    EXPECT_EQ(LogCapture::Count("Entering thread..."), 1);
    EXPECT_EQ(LogCapture::Count("Leaving thread..."), 1);
    EXPECT_EQ(LogCapture::Count("Initializing context..."), 5);
}

} // namespace
