// lumora-render as a user runs it: the built executable on tiny fixture
// images in a temporary folder, with its own settings and data folders.

#include "support/DamagedPictures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The fixture's moment: a March noon at Greenwich, so the topographic day
// image is the March one and the map's middle is lit.
const char* const kDate = "2024-03-20T12:00:00Z";
const char* const kDayImage = "world.topo.200403.3x8192x4096.jpg";
const char* const kNightImage = "land_lights_8192.jpg";
const char* const kMaskImage = "bathy_mask_8192.jpg";
const char* const kMoonImage = "moon_8192.jpg";

struct RunResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string errors;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class RenderCliTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.Path().empty());
        images = temp / "images";
        out = temp / "out";
        fs::create_directories(images);
        fs::create_directories(out);
        // A green day, blue-white lights, a mask with water in the red
        // channel and a grey Moon: 64 x 32, the size the real ones have in
        // small.
        WriteImage(kDayImage, cv::Scalar(40, 200, 40));
        WriteImage(kNightImage, cv::Scalar(200, 220, 255));
        WriteImage(kMaskImage, cv::Scalar(0, 0, 255));
        WriteImage(kMoonImage, cv::Scalar(128, 128, 128));
    }

    void WriteImage(const std::string& name, const cv::Scalar& colour, const std::string& folder = "")
    {
        cv::Mat image(32, 64, CV_8UC3, colour);
        ASSERT_TRUE(cv::imwrite((folder.empty() ? images : folder) + "/" + name, image));
    }

    // Runs lumora-render with `args` after the fixture's images folder,
    // moment and centre (Greenwich: the default, the time zone's meridian,
    // would put the day side where the machine's zone is); `environment`
    // adds or replaces variables.
    RunResult Run(std::vector<std::string> args, const std::map<std::string, std::string>& environment = {})
    {
        std::vector<std::string> argv = {LUMORA_RENDER_EXE, "--images", images, "--date", kDate, "--center", "0"};
        argv.insert(argv.end(), args.begin(), args.end());

        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            if (equals != std::string::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["XDG_CONFIG_HOME"] = temp / "config";
        variables["XDG_DATA_HOME"] = temp / "data";
        for (const auto& [name, value] : environment)
            variables[name] = value;

        std::vector<std::string> envText;
        for (const auto& [name, value] : variables)
            envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : envText)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<char*> argp;
        for (std::string& text : argv)
            argp.push_back(text.data());
        argp.push_back(nullptr);

        const std::string errorsPath = temp / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        RunResult result;
        const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return result;
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.errors = ReadText(errorsPath);
        return result;
    }

    // Every name in the output folder: a failed run must leave no file, not
    // even a temporary one.
    std::vector<std::string> OutputFolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        return names;
    }

    lumora_test::CTempFolder temp;
    std::string images;
    std::string out;
};

TEST_F(RenderCliTest, WritesAPictureOfTheAskedSizeInEachFormat)
{
    struct Case {
        std::string file;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"flat.png", {"--view", "flat"}},
        {"globe.bmp", {"--view", "globe"}},
        {"moon.jpg", {"--view", "moon"}},
        {"default-view.PNG", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "64x32", "-o", out + "/" + c.file});
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << c.file << ": " << run.errors;
        const cv::Mat picture = cv::imread(out + "/" + c.file, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(picture.empty()) << c.file;
        EXPECT_EQ(picture.cols, 64) << c.file;
        EXPECT_EQ(picture.rows, 32) << c.file;
        EXPECT_EQ(picture.channels(), 3) << c.file;
    }
    std::vector<std::string> names = OutputFolderNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default-view.PNG", "flat.png", "globe.bmp", "moon.jpg"}));
}

// The flat map at noon over Greenwich shows the green day image in the
// middle: the frame is drawn, not merely allocated.
TEST_F(RenderCliTest, TheLitSideShowsTheDayImage)
{
    const std::string file = out + "/flat.png";
    const RunResult run = Run({"--view", "flat", "--clouds", "0", "--size", "128x64", "-o", file});
    ASSERT_EQ(run.status, 0) << run.errors;
    const cv::Mat picture = cv::imread(file);
    ASSERT_FALSE(picture.empty());
    const cv::Scalar centre = cv::mean(picture(cv::Rect(56, 24, 16, 16)));
    EXPECT_GT(centre[1], 100.0) << "green at the sub-solar point";
    EXPECT_GT(centre[1], centre[0] + 50.0);
    EXPECT_GT(centre[1], centre[2] + 50.0);
}

// A globe wider than half the driver's largest frame cannot be drawn at
// twice the size for anti-aliasing; it still comes out at the asked size.
TEST_F(RenderCliTest, AGlobeTooWideToAntiAliasIsStillDrawn)
{
    const std::string file = out + "/wide.png";
    const RunResult run = Run({"--view", "globe", "--size", "9000x32", "-o", file});
    ASSERT_EQ(run.status, 0) << run.errors;
    const cv::Mat picture = cv::imread(file);
    EXPECT_EQ(picture.cols, 9000);
    EXPECT_EQ(picture.rows, 32);
}

// Stars are the only thing in the sky away from the globe; the atmosphere
// brightens the globe's limb. Each option takes out its own pass.
TEST_F(RenderCliTest, AtmosphereAndStarsCanBeLeftOut)
{
    const auto render = [&](const std::string& name, std::vector<std::string> options) {
        const std::string file = out + "/" + name;
        options.insert(options.end(), {"--view", "globe", "--clouds", "0", "--size", "256x128", "-o", file});
        const RunResult run = Run(options);
        EXPECT_EQ(run.status, 0) << run.errors;
        return cv::imread(file);
    };
    const cv::Mat all = render("all.png", {});
    const cv::Mat noStars = render("no-stars.png", {"--no-stars"});
    const cv::Mat bare = render("bare.png", {"--no-stars", "--no-atmosphere"});
    ASSERT_FALSE(all.empty() || noStars.empty() || bare.empty());

    // The outer quarters of the width lie beyond the atmosphere shell at the
    // default zoom.
    const auto litSky = [](const cv::Mat& picture) {
        cv::Mat red;
        cv::extractChannel(picture, red, 2);
        return cv::countNonZero(red(cv::Rect(0, 0, 64, 128))) + cv::countNonZero(red(cv::Rect(192, 0, 64, 128)));
    };
    EXPECT_GT(litSky(all), 0) << "stars in the sky";
    EXPECT_EQ(litSky(noStars), 0);

    // Inside the globe's right limb, on the equator row.
    const cv::Rect limb(150, 56, 16, 16);
    EXPECT_GT(cv::mean(noStars(limb))[0], cv::mean(bare(limb))[0] + 10.0) << "atmosphere over the limb";
    EXPECT_GT(cv::mean(bare(limb))[1], 50.0) << "the globe itself is still drawn";
}

// The compressed textures go to the data folder, as the wallpaper's do, and
// the next run reads them from there; --no-cache neither reads nor writes it.
TEST_F(RenderCliTest, TexturesAreCachedInTheDataFolderUnlessTurnedOff)
{
    const std::string data = temp / "data/Lumora";
    const auto render = [&](const std::string& name, std::vector<std::string> options) {
        const std::string file = out + "/" + name;
        options.insert(options.end(),
                       {"--view", "globe", "--clouds", "0", "--size", "128x64", "--verbose", "-o", file});
        const RunResult run = Run(options);
        EXPECT_EQ(run.status, 0) << run.errors;
        return std::make_pair(cv::imread(file), run.errors);
    };
    const auto [uncached, uncachedLog] = render("uncached.png", {"--no-cache"});
    EXPECT_FALSE(fs::exists(data + "/" + kDayImage + ".cache")) << uncachedLog;
    EXPECT_EQ(uncachedLog.find("Loading cached texture"), std::string::npos);

    const auto [first, firstLog] = render("first.png", {});
    EXPECT_TRUE(fs::exists(data + "/" + kDayImage + ".cache")) << firstLog;
    EXPECT_TRUE(fs::exists(data + "/" + kNightImage + ".cache"));
    EXPECT_TRUE(fs::exists(data + "/" + kMaskImage + ".cache")) << "the mask is cached too, uncompressed";
    const auto [cached, cachedLog] = render("cached.png", {});
    EXPECT_NE(cachedLog.find("Loading cached texture from " + data + "/" + kDayImage + ".cache"), std::string::npos)
        << cachedLog;
    ASSERT_FALSE(uncached.empty() || first.empty() || cached.empty());
    EXPECT_EQ(cv::norm(first, uncached, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(cached, uncached, cv::NORM_INF), 0.0) << "the cache holds what the first run uploaded";
}

// Only the files the request needs are checked: a flat map needs no mask.
TEST_F(RenderCliTest, AFlatMapNeedsNoWaterMask)
{
    fs::remove(images + "/" + kMaskImage);
    const RunResult run = Run({"--view", "flat", "--size", "64x32", "-o", out + "/flat.png"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(fs::exists(out + "/flat.png"));
}

// A picture of noise cut short after 60 % of its bytes, ending in an
// end-of-image marker: the header is whole, the rows are not.
void WriteCutJpeg(const std::string& path)
{
    cv::Mat noise(32, 64, CV_8UC3);
    cv::randu(noise, 0, 256);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg));
    const std::vector<unsigned char> cut = lumora_test::CutWithEndMarker(jpeg);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
}

TEST_F(RenderCliTest, WithoutTheDownloadedCloudsItRendersAndSaysSo)
{
    const RunResult run = Run({"--size", "64x32", "-o", out + "/a.png"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("lumora-render: no cloud image at " + temp / "data" + "/Lumora/clouds.jpg"),
              std::string::npos)
        << run.errors;
    EXPECT_TRUE(fs::exists(out + "/a.png"));

    WriteImage("clouds.jpg", cv::Scalar(255, 255, 255), temp.Path());
    const RunResult withClouds = Run({"--size", "64x32", "--clouds-file", temp / "clouds.jpg", "-o", out + "/b.png"});
    EXPECT_EQ(withClouds.status, 0) << withClouds.errors;
    EXPECT_EQ(withClouds.errors, "");

    // A downloaded cloud map cut short is said once and left out: the
    // picture is the one without clouds, not one with a grey band.
    const std::string downloaded = temp / "data" + "/Lumora/clouds.jpg";
    fs::create_directories(temp / "data" + "/Lumora");
    WriteCutJpeg(downloaded);
    const RunResult damaged = Run({"--size", "64x32", "-o", out + "/c.png"});
    EXPECT_EQ(damaged.status, 0) << damaged.errors;
    EXPECT_EQ(damaged.errors, "lumora-render: could not decode the image " + downloaded
                                  + ": damaged picture data (Corrupt JPEG data: premature end of data segment);"
                                    " rendering without clouds\n");
    EXPECT_EQ(cv::norm(cv::imread(out + "/c.png"), cv::imread(out + "/a.png"), cv::NORM_INF), 0.0);
}

// The settings are read, never changed: a damaged file stays as it is, byte
// for byte and under its name, however often lumora-render reads it, and
// standard error says once per run what was skipped.
TEST_F(RenderCliTest, DamagedSettingsAreReadAndNeverChanged)
{
    const std::string folder = temp / "config/lumora";
    fs::create_directories(folder);
    const std::string text = "[SOFTWARE\\Lumora]\n\"Multiple\"=dword:0\n\"broken\"=dword:zz\n";
    std::ofstream(folder + "/registry.txt", std::ios::binary) << text;
    struct stat before {};
    ::stat((folder + "/registry.txt").c_str(), &before);
    for (int run = 0; run < 2; ++run) {
        const RunResult result = Run({"--size", "64x32", "-o", out + "/a.png"});
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_NE(result.errors.find("1 line cannot be read (the first is line 3)"), std::string::npos)
            << result.errors;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"registry.txt"}) << "nothing added, moved or kept aside";
    EXPECT_EQ(ReadText(folder + "/registry.txt"), text);
    struct stat after {};
    ::stat((folder + "/registry.txt").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Every failure: one line naming the problem, a non-zero status, and the
// output folder as it was (an existing picture untouched, no temporary file).
TEST_F(RenderCliTest, FailuresWriteNothing)
{
    const std::string target = out + "/picture.png";
    WriteText(target, "the previous picture");
    WriteText(temp / "notapicture.jpg", "plain text, not a JPEG");
    // A whole header, rows cut short: only the loader finds out.
    WriteCutJpeg(temp / "broken.jpg");

    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::function<void()> prepare;
        int status;
        std::string message;
    };
    const std::string images = this->images;
    const std::string day = images + "/" + kDayImage;
    const Case cases[] = {
        {"unknown option", {"--frobnicate"}, {}, nullptr, 2, "lumora-render: unknown option '--frobnicate'"},
        {"bad size", {"--size", "0x32"}, {}, nullptr, 2, "lumora-render: --size: '0x32' is not WIDTHxHEIGHT"},
        {"unknown configuration",
         {"--config", "HDMI-9"},
         {},
         nullptr,
         1,
         "lumora-render: no display configuration named 'HDMI-9' in the settings"},
        {"missing day image",
         {},
         {},
         [day] { fs::remove(day); },
         1,
         "lumora-render: cannot read the day image " + day + ": No such file or directory"},
        {"missing night image",
         {"--night", "1"},
         {},
         nullptr,
         1,
         "lumora-render: cannot read the night image " + images + "/land_ocean_ice_lights_8192.jpg"},
        {"missing Moon image",
         {},
         {},
         [images] { fs::remove(images + "/" + kMoonImage); },
         1,
         "lumora-render: cannot read the Moon image " + images + "/" + kMoonImage},
        {"day image that is no picture",
         {},
         {},
         [day, this] { fs::copy_file(temp / "notapicture.jpg", day, fs::copy_options::overwrite_existing); },
         1,
         "lumora-render: cannot read the day image " + day + ": not a picture format that can be read"},
        {"day image that does not decode",
         {},
         {},
         [day, this] { fs::copy_file(temp / "broken.jpg", day, fs::copy_options::overwrite_existing); },
         1,
         "lumora-render: could not decode the image " + day + ": damaged picture data (Corrupt JPEG data"},
        {"damaged clouds file asked for",
         {"--clouds-file", temp / "broken.jpg"},
         {},
         nullptr,
         1,
         "lumora-render: could not decode the image " + temp / "broken.jpg" + ": damaged picture data ("},
        {"missing clouds file asked for",
         {"--clouds-file", temp / "nothing.jpg"},
         {},
         nullptr,
         1,
         "lumora-render: cannot read the cloud image " + temp / "nothing.jpg"},
        {"clouds file of a name the textures are not read from",
         {"--clouds-file", temp / "clouds.JPG"},
         {},
         [this] { WriteImage("clouds.JPG", cv::Scalar(255, 255, 255), temp.Path()); },
         1,
         "lumora-render: cannot use the cloud image " + temp / "clouds.JPG" + ": its name must end in .jpg or .png"},
        {"no OpenGL 2.1",
         {},
         {{"MESA_GL_VERSION_OVERRIDE", "1.4"}},
         nullptr,
         1,
         "lumora-render: OpenGL rendering failed: could not create an OpenGL 2.1 context with a 64x32 frame"},
    };
    for (const Case& c : cases) {
        SetUp(); // fresh fixture images for every case
        if (c.prepare)
            c.prepare();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "64x32", "-o", target});
        const RunResult run = Run(args, c.environment);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errors;
        // The last line is the failure; a note about the clouds may precede it.
        std::string last = run.errors;
        if (!last.empty() && last.back() == '\n')
            last.pop_back();
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_EQ(last.rfind(c.message, 0), 0u) << c.what << ": " << run.errors;
        EXPECT_EQ(OutputFolderNames(), std::vector<std::string>{"picture.png"}) << c.what;
        EXPECT_EQ(ReadText(target), "the previous picture") << c.what;
    }
}

TEST_F(RenderCliTest, AnOutputFolderThatCannotBeWrittenIsReported)
{
    const RunResult missing = Run({"--size", "64x32", "-o", temp / "no/such/folder/x.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("lumora-render: cannot write in " + temp / "no/such/folder"), std::string::npos)
        << missing.errors;

    fs::create_directories(out + "/sub.png");
    const RunResult intoFolder = Run({"--size", "64x32", "-o", out + "/sub.png"});
    EXPECT_EQ(intoFolder.status, 1);
    EXPECT_NE(intoFolder.errors.find("it is a folder"), std::string::npos) << intoFolder.errors;
}

} // namespace
