// The cloud updater against a real web server on 127.0.0.1: what a run
// leaves behind for each server behaviour (above all, that no failure
// touches the previous clouds.jpg), its pause schedule, the stop flag, the
// lock between two runs; and the parsing and scheduling it is built on.
#include "clouds/CloudParameters.h"
#include "clouds/CloudUpdater.h"
#include "platform/FileLock.h"
#include "settings/Settings.h"
#include "support/DamagedPictures.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempStore.h"
#include "clouds/TestHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CTempStore;
using lumora_test::CTestHttpServer;
using lumora_test::WaitFor;
using testing::ElementsAreArray;

namespace {

// 2024-01-01 00:00 UTC as a file time.
constexpr std::uint64_t kNow = 133485408000000000ull;
// A file time counts steps of 100 ns, so a minute is 60 x 10,000,000 = 600,000,000 of them. The
// tests subtract multiples of this from kNow to place a download in the past.
constexpr std::uint64_t kTicksPerMinute = 600000000ull;

// Reads the bytes as they are. A file that cannot be opened gives an empty string rather than an
// error, so a missing requests.log reads as "no requests", while a missing clouds.jpg fails the
// comparison with kPrevious.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the next statement, or the server, reads it.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The extension, dot included, picks the format for OpenCV: ".jpg" is lossy, ".png" keeps the
// pixels and an alpha channel exactly.
std::string Encode(const cv::Mat& image, const std::string& extension)
{
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Random pixels hardly compress, so even a small picture encodes to a file of realistic size. The
// upper bound of randu is exclusive: 256 gives values 0 to 255.
cv::Mat Noise(int width, int height, int type)
{
    cv::Mat image(height, width, type);
    cv::randu(image, 0, 256);
    return image;
}

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty one is found at each position and the loop
// would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// ---------------------------------------------------------------------------
// Parameters text

TEST(CloudParameters, FindParameterTakesTheRestOfTheFirstMatchingLine)
{
    // The rows fix the search rules: CR, LF and CRLF end a line, blanks and tabs around the value
    // are dropped, the first match wins, and letter case counts. The key with its "=" is found
    // inside a longer word too, so "oldcloudimage=" answers for "cloudimage". An empty value still
    // counts as found, which differs from a missing key.
    struct Case {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"cloudimage=http://a/b.jpg\r\ncloudpollinterval=7200\r\n", "cloudimage", true, "http://a/b.jpg"},
        {"cloudimage=http://a/b.jpg\r\ncloudpollinterval=7200\r\n", "cloudpollinterval", true, "7200"},
        {"x=1\ncloudimage= \t http://a/c.png \t\nz=2", "cloudimage", true, "http://a/c.png"},
        {"cloudimage=last line without an end", "cloudimage", true, "last line without an end"},
        {"a=1\rcloudimage=cr only\rb=2", "cloudimage", true, "cr only"},
        {"cloudimage=\r\n", "cloudimage", true, ""},
        {"cloudimage=   ", "cloudimage", true, ""},
        {"cloudimage=first\ncloudimage=second\n", "cloudimage", true, "first"},
        {"oldcloudimage=inside another key\n", "cloudimage", true, "inside another key"},
        {"CloudImage=case matters\n", "cloudimage", false, ""},
        {"cloudimage http://no-equals\n", "cloudimage", false, ""},
        {"", "cloudimage", false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a failed search leaves the caller's string alone; a
        // caller may therefore put a default there first.
        std::string value = "untouched";
        EXPECT_EQ(FindParameter(c.text, c.key, &value), c.found) << c.text;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.text;
    }
    // Bytes after a zero byte are still text to the search.
    const std::string withZero("a=\0\ncloudimage=z\n", 17);
    // The explicit length above is needed because a plain literal would end at the zero byte: 4
    // bytes up to the first newline, 11 for "cloudimage=", 2 for "z" and its newline, 17 together.
    std::string value;
    EXPECT_TRUE(FindParameter(withZero, "cloudimage", &value));
    EXPECT_EQ(value, "z");
}

TEST(CloudParameters, PollIntervalIsTheLeadingNumberOrTheDefault)
{
    // A line without a leading number gives 0, whereas a missing line gives the default, so the
    // two can be told apart. Trailing text is ignored, signs are accepted, and a number beyond 32
    // bits stops at the nearest limit instead of wrapping. Short or negative intervals pass
    // through here; they are raised to a usable length later, when settings are loaded or a
    // back-off is computed.
    struct Case {
        const char* text;
        std::int32_t seconds;
    } cases[] = {
        {"cloudpollinterval=  7200  \r\n", 7200},
        {"cloudpollinterval=60\n", 60},
        {"cloudpollinterval=10800s of waiting\n", 10800},
        {"cloudpollinterval=soon\n", 0},
        {"cloudpollinterval=\n", 0},
        {"cloudpollinterval=-5\n", -5},
        {"cloudpollinterval=+900\n", 900},
        {"cloudpollinterval=99999999999999999999\n", INT32_MAX},
        {"cloudpollinterval=-99999999999999999999\n", INT32_MIN},
        {"cloudimage=http://a/b.jpg\n", kDefaultCloudPollSeconds},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PollIntervalFromParameters(c.text), c.seconds) << c.text;
}

TEST(CloudParameters, AnImageAddressStandsForItsOwnParameters)
{
    // An address that names a picture is turned into a parameters text pointing at itself, so one
    // setting can hold either kind of address. The rows show that letter case, a query and a
    // fragment do not hide the extension, and that ".jpg" in the middle of a query does not count
    // as one. An empty result means the address has to be fetched as parameters.
    const std::string expected = "cloudimage=https://h/x/Clouds.JPG?v=2\ncloudpollinterval=10800\n";
    EXPECT_EQ(ParametersForImageAddress("https://h/x/Clouds.JPG?v=2"), expected);
    EXPECT_NE(ParametersForImageAddress("https://h/x/c.jpeg"), "");
    EXPECT_NE(ParametersForImageAddress("https://h/x/c.png#top"), "");
    EXPECT_EQ(ParametersForImageAddress("https://h/lm/clouds/lm-params-v2.txt"), "");
    EXPECT_EQ(ParametersForImageAddress("https://h/get?file=c.jpg.txt"), "");

    // Three states of the setting are tried on one store: no value at all, an empty value, and a
    // real address. The first two must give the same default, so clearing the setting has the
    // effect of removing it.
    CTempStore store("clouds");
    EXPECT_EQ(CloudParametersUrl(store.Hive()), kDefaultCloudParametersUrl);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(store.Hive(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    // Owns the handle from here on, so it is closed even when a later check leaves the test; `key`
    // itself stays usable until the end of the scope.
    UniqueHKEY closer(key);
    RegSetString(key, "CloudParametersUrl", "");
    EXPECT_EQ(CloudParametersUrl(store.Hive()), kDefaultCloudParametersUrl);
    RegSetString(key, "CloudParametersUrl", "http://example.org/p.txt");
    EXPECT_EQ(CloudParametersUrl(store.Hive()), "http://example.org/p.txt");
}

// ---------------------------------------------------------------------------
// Scheduling

TEST(CloudSchedule, DelayFollowsTheLastDownloadAndTheInterval)
{
    // The delay is the interval less the time since the last download: 3600 s less 30 minutes
    // leaves 1,800,000 ms. Exactly due gives 1 ms, not 0, while overdue and never downloaded both
    // give 5 s. A last download in the future cannot be measured against, so a clock set back by
    // 10 minutes waits one full interval, 7200 s, rather than 7800 s.
    struct Case {
        const char* what;
        std::uint64_t lastUpdated;
        std::int32_t freqSec;
        std::uint32_t delayMs;
    } cases[] = {
        {"never downloaded", 0, 3600, 5000},
        {"30 minutes ago, hourly", kNow - 30 * kTicksPerMinute, 3600, 1800000},
        {"exactly due", kNow - 60 * kTicksPerMinute, 3600, 1},
        {"overdue", kNow - 61 * kTicksPerMinute, 3600, 5000},
        {"just now, every 3 days", kNow, 259200, 259200000},
        // 60 days is past 2^32 milliseconds; still overdue.
        {"60 days ago", kNow - 60ull * 24 * 60 * kTicksPerMinute, 259200, 5000},
        {"clock set back", kNow + 10 * kTicksPerMinute, 7200, 7200000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloudTimerDelay(c.lastUpdated, c.freqSec, kNow), c.delayMs) << c.what;
}

TEST(CloudSchedule, TimerRunsOnlyWhenADisplayShowsClouds)
{
    // Two displays of 1920 x 1080 side by side. The lambda returns a copy of the list, so the
    // scheduler gets its own while the loop below goes on taking display names from this one.
    CMonitorList two;
    two.InsertMonitor({0, 0, 1920, 1080}, u"Left", u"1");
    two.InsertMonitor({1920, 0, 3840, 1080}, u"Right", u"2");
    two.BuildDisplayNames();
    const auto monitors = [&two] { return two; };

    // With `multiple` 0 the "Default" entry alone decides, whatever the displays hold; with 1 the
    // displays' own entries decide and "Default" is ignored. An entry calls for the timer when it
    // shows the Earth (image 0) and has a cloud factor above 0. In the fourth row the left display
    // has clouds but shows a picture and the right one shows the Earth with factor 0, so neither
    // counts.
    struct Case {
        const char* what;
        int multiple;
        int defaultImage, defaultClouds; // "Default"
        int leftImage, leftClouds;       // first display
        int rightImage, rightClouds;     // second display
        bool timer;
    } cases[] = {
        {"one view with clouds", 0, 0, 90, 1, 0, 1, 0, true},
        {"one view without clouds", 0, 0, 0, 0, 90, 0, 90, false},
        {"one view shows a picture", 0, 1, 90, 0, 90, 0, 90, false},
        {"per display: picture, then no clouds", 1, 0, 90, 1, 90, 0, 0, false},
        {"per display: the second shows clouds", 1, 0, 0, 1, 90, 0, 40, true},
    };
    for (const Case& c : cases) {
        // A new store for each row, so that display settings saved by the row before cannot decide
        // this one.
        CTempStore store("clouds");
        {
            // The inner block ends the life of this object once it has saved, so the scheduler
            // below works from what was stored and not from an object still in memory.
            CSettings settings(store.Hive());
            settings.Multiple = c.multiple;
            settings.CloudsLastUpdated = kNow - 30 * kTicksPerMinute;
            CDisplayConfig* config = settings.ConfigForMonitor(u"Default");
            config->Image = c.defaultImage;
            config->CloudFactor = c.defaultClouds;
            config = settings.ConfigForMonitor(DisplayNameAt(two, 0));
            config->Image = c.leftImage;
            config->CloudFactor = c.leftClouds;
            config = settings.ConfigForMonitor(DisplayNameAt(two, 1));
            config->Image = c.rightImage;
            config->CloudFactor = c.rightClouds;
            settings.Save();
        }
        // Stands in for the timer: it notes the delay asked for and returns 7 as the timer's id.
        // The scheduler must hand that id back, or 0 without calling this at all. The expected
        // 1,800,000 ms is what an hourly interval leaves 30 minutes after the last download; no
        // interval is set here, so the hour is the settings' default.
        std::vector<std::uint32_t> started;
        const int id = ScheduleCloudTimer(store.Hive(), monitors, kNow, [&started](std::uint32_t delay) {
            started.push_back(delay);
            return 7;
        });
        if (c.timer) {
            EXPECT_EQ(id, 7) << c.what;
            EXPECT_THAT(started, ElementsAreArray({1800000u})) << c.what;
        } else {
            EXPECT_EQ(id, 0) << c.what;
            EXPECT_TRUE(started.empty()) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Runs against the test web server

const char* const kPrevious = "the previous clouds.jpg, whatever it holds";

class CloudServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is reached directly, whatever proxy the machine has.
        proxyEnv.Set("no_proxy", "*");
        // Noise of 512 x 256, the 2:1 shape of a world map, and the one file here that is accepted
        // as it stands. Later tests compare clouds.jpg with these bytes, so the encoded form is
        // kept in `good`.
        good = Encode(Noise(512, 256, CV_8UC1), ".jpg");
        WriteFile(www / "clouds.jpg", good);
        // The first 60 percent of the JPEG, served complete with status 200. The transfer succeeds
        // and the content is at fault, which must end in a refusal; the "/cut/" address breaks the
        // transfer itself, which is retried.
        WriteFile(www / "cut.jpg", good.substr(0, good.size() * 6 / 10));
        WriteFile(www / "square.jpg", Encode(Noise(256, 256, CV_8UC1), ".jpg"));
        WriteFile(www / "tiny.png", Encode(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255)), ".png"));
        WriteFile(www / "page.html", "<!DOCTYPE html><html><body>" + std::string(8000, 'x') + "</body></html>");
        WriteFile(www / "html.jpg", ReadFile(www / "page.html")); // an image address, an HTML body
        // The colour channels are white throughout, so the density can be found in alpha alone.
        // The opaque box covers columns 100 to 299 and rows 50 to 149; the noise is kept to rows
        // 200 to 255, away from the two pixels that are checked after re-encoding.
        cv::Mat alpha(256, 512, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        alpha(cv::Rect(100, 50, 200, 100)).setTo(cv::Scalar(255, 255, 255, 255));
        cv::randu(alpha(cv::Rect(0, 200, 512, 56)), 0, 256); // enough bytes to be a real file
        WriteFile(www / "alpha.png", Encode(alpha, ".png"));
        WriteFile(Target(), kPrevious);
    }

    std::string Target() const { return data / "clouds.jpg"; }

    // A failed ASSERT leaves this helper and not the test that called it, and it is allowed here
    // because the function returns void. The value goes into whichever store is current, so it
    // must be set after a test replaces `store`.
    void SetParametersUrl(const std::string& url)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(Hive(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        UniqueHKEY closer(key);
        ASSERT_EQ(RegSetString(key, "CloudParametersUrl", url), ERROR_SUCCESS);
    }

    // With a vector given, pauses are written into it instead of being slept, so a run that would
    // wait minutes ends at once and its schedule can be compared. With null, env.pause keeps its
    // default and pauses take real time. The vector and this fixture must outlive the updater, as
    // the lambdas refer to both, and the store handle is borrowed: after replacing `store` a new
    // environment is needed.
    CloudUpdaterEnvironment Environment(std::vector<std::chrono::milliseconds>* pauses)
    {
        CloudUpdaterEnvironment env;
        env.hive = Hive();
        env.dataFolder = data.Path();
        // The clock stands still at kNow, so times that a run stores or derives can be checked for
        // equality. Tests about waiting replace it with a clock they move themselves.
        env.now = [] { return kNow; };
        env.limits.connectTimeoutSeconds = 5;
        // One second in place of the default 30 s keeps the row with a stalling server short,
        // since that row waits for the limit in each of its three attempts.
        env.limits.stallSeconds = 1;
        if (pauses)
            env.pause = [pauses](std::chrono::milliseconds length) { pauses->push_back(length); };
        // The updater may log from its own thread while the test reads, hence the lock here and in
        // Logged(). Tests that read or clear `log` directly do so while no updater thread runs.
        env.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += line + "\n";
        };
        return env;
    }

    // False both when the key is missing and when the value is. Passing no buffers asks for the
    // value's presence without reading it.
    bool HasValue(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        UniqueHKEY closer(key);
        return RegQueryValueEx(key, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    // The server notes the requested paths in this file, one a line. Tests empty it by writing ""
    // when they want the requests of the next run alone.
    std::string Requests() const { return ReadFile(www / "requests.log"); }
    // The log so far, while an updater thread may still add to it.
    std::string Logged()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }

    HKEY Hive() const { return store->Hive(); }

    // The order of these members matters: the server is given the path of `www` and so must come
    // after it, and destruction in reverse takes the server down before the folder it serves.
    CScopedEnv proxyEnv;
    std::unique_ptr<CTempStore> store = std::make_unique<CTempStore>("clouds");
    CTempFolder data{"clouds-data"};
    CTempFolder www{"clouds-www"};
    CTestHttpServer server{www.Path()};
    std::string good;
    std::mutex logMutex;
    std::string log;
};

std::vector<std::chrono::milliseconds> Seconds(std::initializer_list<int> seconds)
{
    std::vector<std::chrono::milliseconds> result;
    for (int s : seconds)
        result.emplace_back(s * 1000);
    return result;
}

TEST_F(CloudServerTest, EachServerBehaviourLeavesTheRightThingsBehind)
{
    const std::vector<std::chrono::milliseconds> none;
    // A failed attempt is followed by a pause that grows by 10 s, after the last one too: six
    // parameters attempts make six pauses, three image attempts make three. These vectors must be
    // declared before the table, whose rows hold references to them.
    const auto parameterPauses = Seconds({10, 20, 30, 40, 50, 60});
    const auto imagePauses = Seconds({10, 20, 30});
    const char* const kParameters = "cloudimage=%IMAGE%\r\ncloudpollinterval= 7200 \r\n";
    // The server's address is known only at run time, so rows carry placeholders: %BASE% inside an
    // image path, %IMAGE% inside the parameters text. An empty imagePath means the row names no
    // image on the server through its parameters.
    struct Case {
        const char* what;
        const char* parametersPath; // the "CloudParametersUrl" path on the server
        const char* parameters;     // written to params.txt; %IMAGE% = imagePath's address
        const char* imagePath;
        CloudRunOutcome outcome;
        const std::vector<std::chrono::milliseconds>& pauses;
        std::int32_t storedPoll; // raw "CloudUpdateFreqSec" afterwards; 0 = not written
    } cases[] = {
        {"good parameters and image", "/files/params.txt", kParameters, "/files/clouds.jpg", CloudRunOutcome::NewImage,
         none, 7200},
        {"redirect to the image", "/files/params.txt", kParameters, "/redirect/%BASE%/files/clouds.jpg",
         CloudRunOutcome::NewImage, none, 7200},
        {"a PNG with its density in alpha", "/files/params.txt", kParameters, "/files/alpha.png",
         CloudRunOutcome::NewImage, none, 7200},
        {"the setting names the image", "/files/clouds.jpg", "", "", CloudRunOutcome::NewImage, none, 10800},
        {"parameters 404", "/code/404", "", "", CloudRunOutcome::ParametersFailed, parameterPauses, 0},
        {"parameters 500", "/code/500", "", "", CloudRunOutcome::ParametersFailed, parameterPauses, 0},
        {"parameters without cloudimage", "/files/params.txt", "cloudpollinterval=60\n", "",
         CloudRunOutcome::NoImageNamed, none, 60},
        {"image 404", "/files/params.txt", kParameters, "/code/404", CloudRunOutcome::ImageFailed, imagePauses, 7200},
        {"connection cut mid-body", "/files/params.txt", kParameters, "/cut/clouds.jpg", CloudRunOutcome::ImageFailed,
         imagePauses, 7200},
        // Refused content would come again the same: one attempt only.
        {"a cut-off JPEG sent whole", "/files/params.txt", kParameters, "/files/cut.jpg", CloudRunOutcome::ImageRefused,
         none, 7200},
        {"an HTML page with status 200", "/files/params.txt", kParameters, "/files/page.html",
         CloudRunOutcome::ImageRefused, none, 7200},
        {"an image of 1 x 1", "/files/params.txt", kParameters, "/files/tiny.png", CloudRunOutcome::ImageRefused, none,
         7200},
        {"a square image", "/files/params.txt", kParameters, "/files/square.jpg", CloudRunOutcome::ImageRefused, none,
         7200},
        {"a declared length of 2 GB", "/files/params.txt", kParameters, "/huge", CloudRunOutcome::ImageRefused, none,
         7200},
        {"a server that stalls mid-body", "/files/params.txt", kParameters, "/stall/clouds.jpg",
         CloudRunOutcome::ImageFailed, imagePauses, 7200},
        {"redirect to file://", "/files/params.txt", kParameters, "/redirect/file:///etc/hostname",
         CloudRunOutcome::ImageFailed, imagePauses, 7200},
        {"a redirect loop", "/files/params.txt", kParameters, "/loop", CloudRunOutcome::ImageFailed, imagePauses, 7200},
        {"redirect to ftp://", "/files/params.txt", kParameters, "/redirect/ftp://127.0.0.1/clouds.jpg",
         CloudRunOutcome::ImageFailed, imagePauses, 7200},
        {"a file:// image address", "/files/params.txt", "cloudimage=file:///etc/hostname\n", "",
         CloudRunOutcome::ImageFailed, imagePauses, kDefaultCloudPollSeconds},
    };
    // The rows share one server and data folder, so everything a run can leave behind is reset
    // first. The refusal file matters most: the clock stands still, so a refusal remembered for an
    // address would not run out by itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store = std::make_unique<CTempStore>("clouds");
        WriteFile(Target(), kPrevious);
        std::filesystem::remove(data / "clouds.refused");
        std::string imagePath = c.imagePath;
        // The order is fixed: the image path must have its own placeholder filled before it is
        // built into the parameters text. The finished path is used again below to work out the
        // address that should have been recorded.
        ReplaceAll(imagePath, "%BASE%", server.Url(""));
        std::string parameters = c.parameters;
        ReplaceAll(parameters, "%IMAGE%", server.Url(imagePath));
        WriteFile(www / "params.txt", parameters);
        SetParametersUrl(server.Url(c.parametersPath));

        std::vector<std::chrono::milliseconds> pauses;
        CCloudUpdater updater(Environment(&pauses));
        const CloudRunReport report = updater.UpdateClouds();
        EXPECT_EQ(report.outcome, c.outcome) << report.message;
        EXPECT_EQ(pauses, c.pauses);
        // The download goes to a neighbouring ".download" file first; whatever the outcome, it
        // must be gone afterwards, by being installed or by being deleted.
        EXPECT_FALSE(std::filesystem::exists(Target() + ".download"));

        // Read straight from the store, because CSettings raises a short interval on loading and
        // would hide the 60 that one row stores. The 0 stays when the value was not written.
        std::uint32_t poll = 0;
        HKEY key = nullptr;
        if (RegOpenKeyEx(Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            UniqueHKEY closer(key);
            RegGetDword(key, "CloudUpdateFreqSec", &poll);
        }
        EXPECT_EQ(static_cast<std::int32_t>(poll), c.storedPoll);

        const std::string now = ReadFile(Target());
        // A run without a new image must leave the old file and the record of the last download
        // alone. The poll interval is exempt: it was stored above as soon as the parameters were
        // read, even when the image then failed.
        if (c.outcome != CloudRunOutcome::NewImage) {
            EXPECT_EQ(now, kPrevious);
            EXPECT_EQ(CSettings(Hive()).CloudsLastUpdated, 0u);
            EXPECT_FALSE(HasValue("CloudOriginalFilename"));
            continue;
        }
        CSettings settings(Hive());
        EXPECT_EQ(settings.CloudsLastUpdated, kNow);
        std::string original;
        HKEY root = nullptr;
        ASSERT_EQ(RegOpenKeyEx(Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &root), ERROR_SUCCESS);
        UniqueHKEY closer(root);
        RegGetString(root, "CloudOriginalFilename", &original);
        // The recorded address is the one that was asked for. For the redirected row that is the
        // "/redirect/" address and not the place it led to; when the setting names the image
        // directly, it is the setting's own address.
        const std::string expectedImage = imagePath.empty() ? server.Url(c.parametersPath) : server.Url(imagePath);
        EXPECT_EQ(original, expectedImage);
        // The other successful rows end at the same served JPEG, which must be installed byte for
        // byte. The PNG alone is converted, so it is judged by its pixels.
        if (imagePath != "/files/alpha.png") {
            EXPECT_TRUE(now == good) << "clouds.jpg is not the served JPEG";
            continue;
        }
        // Re-encoded: a JPEG whose brightness is the alpha channel's density.
        ASSERT_GE(now.size(), 3u);
        EXPECT_EQ(now.substr(0, 3), "\xFF\xD8\xFF");
        // IMREAD_UNCHANGED keeps the stored number of channels; the default would turn a grey JPEG
        // into three channels and make the channel check below meaningless.
        const cv::Mat decoded = cv::imdecode(std::vector<unsigned char>(now.begin(), now.end()), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), cv::Size(512, 256));
        EXPECT_EQ(decoded.channels(), 1);
        // Arguments are row, then column: (100, 200) lies inside the opaque box and (20, 20)
        // outside it. The margins of 15 or so grey levels allow for JPEG loss.
        EXPECT_GT(decoded.at<unsigned char>(100, 200), 240);
        EXPECT_LT(decoded.at<unsigned char>(20, 20), 15);
    }
}

// A map whose decoder reports damage, and maps that would decode to more
// than the bound, are refused for what they are, said in the log, and the
// previous clouds.jpg stays byte for byte.
TEST_F(CloudServerTest, DamagedMapsAndBombsAreRefusedAndSaidInTheLog)
{
    // The sizes in the last two reasons are width x height x 4 channels x bytes a channel: 16384 x
    // 8192 x 4 x 2 is 1024 MB, and with one byte a channel 512 MB. The expected text stops before
    // the decoder's closing words, since it is matched as a part of the log.
    const struct {
        const char* what;
        const char* name; // an address ending in .jpg or .png is the image itself
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"4 KB zeroed in the middle", "zeroed.jpg", Text(lumora_test::ZeroedInTheMiddle(Bytes(good))),
         "the image cannot be decoded: damaged picture data (Corrupt JPEG data"},
        {"cut short, with an end marker", "cut-marked.jpg", Text(lumora_test::CutWithEndMarker(Bytes(good))),
         "the image cannot be decoded: damaged picture data (Corrupt JPEG data"},
        {"a truncated PNG", "cut.png", Text(lumora_test::CutShort(Bytes(ReadFile(www / "alpha.png")))),
         "the image cannot be decoded: damaged picture data (the file ends early)"},
        {"16-bit RGBA bomb", "bomb16.png", Text(lumora_test::PngBomb(16384, 8192, 16)),
         "the download is too large (16384 x 8192 pixels, 1024 MB to decode)"},
        {"8-bit RGBA bomb", "bomb8.png", Text(lumora_test::PngBomb(16384, 8192, 8)),
         "the download is too large (16384 x 8192 pixels, 512 MB to decode)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a file name of its own, so the refusal remembered from the row before is
        // for another address and cannot answer for this one.
        const std::string address = server.Url(std::string("/files/") + c.name);
        WriteFile(www / c.name, c.bytes);
        SetParametersUrl(address);
        log.clear();
        std::vector<std::chrono::milliseconds> pauses;
        CCloudUpdater updater(Environment(&pauses));
        // Whatever the decoders say goes to the log, nothing to the terminal.
        std::fflush(stderr);
        // Descriptor 2 itself is redirected, because decoding libraries write there without
        // passing through C++ streams. No assertion stands before it is restored: one that left
        // the test early would keep stderr pointing at the file. The flush before the switch keeps
        // earlier text out of the capture.
        const int terminal = dup(2);
        const std::string captured = www / "stderr.txt";
        const int capture = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(capture, 2);
        const CloudRunReport report = updater.UpdateClouds();
        // Flushed while still redirected; otherwise text left in the buffer would go to the
        // terminal after the switch and the check for an empty capture would miss it.
        std::fflush(stderr);
        dup2(terminal, 2);
        close(terminal);
        close(capture);
        EXPECT_EQ(ReadFile(captured), "");
        EXPECT_EQ(report.outcome, CloudRunOutcome::ImageRefused) << report.message;
        EXPECT_EQ(ReadFile(Target()), kPrevious);
        EXPECT_THAT(log, testing::HasSubstr("Cloud image from " + address + " refused: " + c.reason)) << log;
    }
}

TEST_F(CloudServerTest, ParametersWrittenByTheToolForAServedFolderWork)
{
    // Runs the real tool, so its output format and the updater's parser are held to each other. It
    // needs python3, and it writes lm-params-v2.txt into the served folder, the name fetched
    // below.
    const std::string command = std::string("python3 '") + LUMORA_SOURCE_DIR
                                + "/tools/clouds/write-cloud-parameters.py' '" + www.Path() + "' '"
                                + server.Url("/files") + "' --image clouds.jpg" + " --poll 7200 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    SetParametersUrl(server.Url("/files/lm-params-v2.txt"));
    CCloudUpdater updater(Environment(nullptr));
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::NewImage) << report.message;
    EXPECT_EQ(report.pollSeconds, 7200);
    EXPECT_TRUE(ReadFile(Target()) == good);
}

// `lumora --update-clouds URL` as cron would run it: its own data and
// configuration folders, one line, the exit status.
TEST_F(CloudServerTest, CommandLineRunReportsInOneLineAndExitStatus)
{
    CTempFolder home("clouds-home");
    const std::string config = home / "config";
    // Returns the program's exit status, or -1 when it ended by a signal. Standard error is joined
    // to the output so that the count of lines covers both. Lines longer than the buffer arrive in
    // pieces and are put together again.
    auto run = [&](const std::string& url, std::string* output) {
        const std::string command = "XDG_DATA_HOME='" + home.Path() + "' XDG_CONFIG_HOME='" + config
                                    + "' '" LUMORA_EXE "' --update-clouds '" + url + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        output->clear();
        while (std::fgets(buffer, sizeof buffer, pipe))
            *output += buffer;
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string target = home.Path() + "/Lumora/clouds.jpg";
    std::string output;
    EXPECT_EQ(run(server.Url("/files/clouds.jpg"), &output), 0);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_THAT(output, testing::HasSubstr("new clouds from " + server.Url("/files/clouds.jpg")));
    EXPECT_THAT(output, testing::HasSubstr("not recorded: there are no Lumora settings yet"))
        << "no settings yet is no failure to store them";
    EXPECT_TRUE(ReadFile(target) == good);

    // Parameters that name no image are a failed run for the caller: exit status 1, still one line
    // of output, and the existing map untouched.
    WriteFile(www / "params.txt", "cloudpollinterval=7200\n");
    WriteFile(target, kPrevious);
    EXPECT_EQ(run(server.Url("/files/params.txt"), &output), 1);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_THAT(output, testing::HasSubstr("name no cloud image"));
    EXPECT_EQ(ReadFile(target), kPrevious);

    // The address was for those runs only, and a run from cron configures
    // nothing: the next start of Lumora still asks for its options.
    const UniqueHKEY hive(RegOpenStoreAt(config + "/lumora"));
    EXPECT_EQ(CloudParametersUrl(hive.get()), kDefaultCloudParametersUrl);
    EXPECT_FALSE(SettingsStored(hive.get()));

    // On a terminal each step is a line of its own before the result.
    const std::string command = "XDG_DATA_HOME='" + home.Path() + "' XDG_CONFIG_HOME='" + config
                                + "' '" LUMORA_EXE "' --update-clouds '" + server.Url("/files/html.jpg") + "'";
    // `script` runs the command on a pseudo-terminal, so the program sees a terminal although its
    // output is read through a pipe. Such a terminal ends lines with CR LF, hence the optional
    // "\r" in the pattern. The address ends in .jpg but delivers HTML, so one fetch and one
    // refusal are shown before the result.
    const std::string onTerminal = "script -qec \"" + command + "\" /dev/null";
    FILE* pipe = popen(onTerminal.c_str(), "r");
    char buffer[4096];
    output.clear();
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    EXPECT_THAT(output, testing::ContainsRegex("Downloading [^\n]*html.jpg\\.\\.\\.\r?\n"
                                               "Cloud image from [^\n]*html.jpg refused: [^\n]*\r?\n"
                                               "lumora: no new clouds: [^\n]*is not used"));
}

TEST_F(CloudServerTest, PollIntervalIsStoredRawAndClampedWhenLoaded)
{
    // These parameters name no image, yet their interval is reported and stored. The store keeps
    // the server's 60 s as sent; loading the settings raises it to the shortest allowed, 3600 s.
    WriteFile(www / "params.txt", "cloudpollinterval=60\n");
    SetParametersUrl(server.Url("/files/params.txt"));
    CCloudUpdater updater(Environment(nullptr));
    EXPECT_EQ(updater.UpdateClouds().pollSeconds, 60);
    EXPECT_EQ(CSettings(Hive()).CloudUpdateFreqSec, 3600);
}

TEST_F(CloudServerTest, ProxyFromTheEnvironmentIsUsed)
{
    // SetUp turned proxies off with no_proxy, which has to be undone first. Names under .invalid
    // are reserved and do not resolve, so the map can arrive solely through the proxy, and the
    // logged request holds the full address as proxies receive it.
    proxyEnv.Unset("no_proxy").Set("http_proxy", server.Url(""));
    SetParametersUrl("http://clouds.invalid/files/clouds.jpg");
    CCloudUpdater updater(Environment(nullptr));
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::NewImage) << report.message;
    EXPECT_THAT(Requests(), testing::HasSubstr("http://clouds.invalid/files/clouds.jpg"));
    EXPECT_TRUE(ReadFile(Target()) == good);
}

TEST_F(CloudServerTest, CertificatesAreVerified)
{
    // A server with a self-signed certificate for 127.0.0.1: encrypted, but
    // nobody vouches for it.
    const std::string certificate = www / "server.pem", key = www / "server.key";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '"
                                + key + "' -out '" + certificate + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Serves the same folder as the plain server, so the final check on Requests() covers both:
    // the handshake must fail before a path is sent. As a failed transfer, it is retried like
    // others, which is why the pauses are recorded.
    CTestHttpServer tls(www.Path(), certificate, key);
    SetParametersUrl(tls.Url("/files/clouds.jpg"));
    std::vector<std::chrono::milliseconds> pauses;
    CCloudUpdater updater(Environment(&pauses));
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::ImageFailed);
    EXPECT_THAT(report.message, testing::HasSubstr("certificate"));
    EXPECT_EQ(ReadFile(Target()), kPrevious);
    EXPECT_THAT(Requests(), testing::Not(testing::HasSubstr("clouds.jpg"))) << "no request got through";
}

TEST_F(CloudServerTest, SecondRunWaitsForNoOneAndChangesNothing)
{
    SetParametersUrl(server.Url("/files/clouds.jpg"));
    // The test plays the other run by holding the lock itself. The empty request log shows that
    // the lock is taken before anything is fetched, and the run after Unlock shows that the same
    // updater can be used again.
    CFileLock otherRun;
    ASSERT_EQ(otherRun.TryLock(data / "clouds.lock"), CFileLock::Result::Locked);
    CCloudUpdater updater(Environment(nullptr));
    EXPECT_EQ(updater.UpdateClouds().outcome, CloudRunOutcome::Busy);
    EXPECT_EQ(ReadFile(Target()), kPrevious);
    EXPECT_EQ(Requests(), "");
    otherRun.Unlock();
    EXPECT_EQ(updater.UpdateClouds().outcome, CloudRunOutcome::NewImage);
}

// Only a lock held by another run means "busy"; one that cannot be made
// (here: the data folder's path runs through a file) says why.
TEST_F(CloudServerTest, ALockThatCannotBeMadeIsNotAnotherRun)
{
    SetParametersUrl(server.Url("/files/clouds.jpg"));
    // A regular file where a folder should be makes opening clouds.lock below it fail with "Not a
    // directory", whatever rights the test runs with.
    WriteFile(data / "file", "x");
    CloudUpdaterEnvironment env = Environment(nullptr);
    env.dataFolder = data / "file";
    CCloudUpdater updater(env);
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::NoLock);
    EXPECT_THAT(report.message, testing::HasSubstr("clouds.lock: Not a directory"));
    EXPECT_THAT(report.message, testing::Not(testing::HasSubstr("another")));
    EXPECT_EQ(Requests(), "");
}

// The refusal file is read within a bound and only when it is a regular
// file: a FIFO or a huge line in its place is no refusal, and no wait.
TEST(CloudRefusalFile, OnlyASmallRegularFileIsRead)
{
    CTempFolder folder("refusal");
    const std::string path = folder / "clouds.refused";
    CloudRefusal refusal;
    refusal.address = "https://example.org/clouds.jpg";
    refusal.refusedAt = 12345;
    refusal.reason = "damaged";
    ASSERT_TRUE(WriteCloudRefusal(path, refusal));
    CloudRefusal read;
    ASSERT_TRUE(ReadCloudRefusal(path, &read));
    EXPECT_EQ(read.address, refusal.address);
    EXPECT_EQ(read.refusedAt, 12345u);

    // The content is in the right form, with an address and a time, so its size of over 1 MB is
    // the sole reason to turn it down.
    std::ofstream(path, std::ios::trunc) << "address=" << std::string(1 << 20, 'x') << "\nrefusedat=1\n";
    EXPECT_FALSE(ReadCloudRefusal(path, &read)) << "larger than any refusal";
    std::filesystem::remove(path);
    // The old file is removed first because mkfifo fails on an existing path. Opening a FIFO for
    // reading normally blocks until someone writes to it, so a reader that did not check the file
    // type would hang the test here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(ReadCloudRefusal(path, &read)) << "a FIFO";
}

TEST(CloudSchedule, BackoffDoublesUpToThePollInterval)
{
    // The delay is 5 s doubled for each run after the first: run 12 gives 5000 x 2^11 = 10,240,000
    // ms, and run 13 would give 20,480,000 but stops at the 10,800 s interval. The interval is
    // itself held between 3600 s and 259,200 s, as the rows with 60 and 999,999 show. Run 64
    // guards against the doubling overflowing.
    struct Case {
        int runs;
        std::int32_t pollSeconds;
        std::uint32_t delayMs;
    } cases[] = {
        {1, 10800, 5000},      {2, 10800, 10000},     {3, 10800, 20000}, {11, 10800, 5120000},    {12, 10800, 10240000},
        {13, 10800, 10800000}, {64, 10800, 10800000}, {13, 60, 3600000}, {40, 999999, 259200000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloudBackoffDelay(c.runs, c.pollSeconds), c.delayMs) << c.runs << " runs, poll " << c.pollSeconds;
}

// Runs that end without a recorded image (here: a server that sends an HTML
// page as the image) wait twice as long each time, up to the poll interval;
// a recorded image resets that. The clock is the test's.
TEST_F(CloudServerTest, RunsWithoutARecordedImageBackOff)
{
    WriteFile(www / "params.txt", "cloudimage=" + server.Url("/files/page.html") + "\ncloudpollinterval=7200\n");
    SetParametersUrl(server.Url("/files/params.txt"));
    std::uint64_t now = kNow;
    CloudUpdaterEnvironment env = Environment(nullptr);
    // The clock is captured by reference, so moving `now` in the loop moves the updater's time.
    // The same updater is used throughout, since the count of fruitless runs is what this test
    // follows.
    env.now = [&now] { return now; };
    CCloudUpdater updater(env);
    EXPECT_EQ(updater.NextRunNotBefore(), 0u);
    std::vector<std::uint64_t> waitsMs;
    for (int run = 0; run < 13; ++run) {
        EXPECT_EQ(updater.UpdateClouds().outcome, CloudRunOutcome::ImageRefused);
        ASSERT_GT(updater.NextRunNotBefore(), now);
        // File times differ in steps of 100 ns, 10,000 to the millisecond.
        waitsMs.push_back((updater.NextRunNotBefore() - now) / 10000);
        // The resident program's timer asks for the same wait.
        std::uint32_t timerDelay = 0;
        const auto startTimer = [&timerDelay](std::uint32_t delay) {
            timerDelay = delay;
            return 1;
        };
        // Nothing has been downloaded, which alone would mean a delay of 5 s. The last argument,
        // the updater's earliest next run, must win over that as the waits grow.
        ScheduleCloudTimer(Hive(), nullptr, now, startTimer, updater.NextRunNotBefore());
        EXPECT_EQ(timerDelay, waitsMs.back());
        // Jumps to the very moment the next run is allowed, so the waits add up: run 11 starts
        // 5115 s after the first, still inside the refused page's 7200 s, and run 12 at 10,235 s,
        // past them.
        now = updater.NextRunNotBefore();
    }
    EXPECT_THAT(waitsMs, ElementsAreArray<std::uint64_t>({5000, 10000, 20000, 40000, 80000, 160000, 320000, 640000,
                                                          1280000, 2560000, 5120000, 7200000, 7200000}));
    // The refused page was fetched at the first run and again only once its
    // 7200 s had passed each time (the twelfth and thirteenth runs, 10235 s
    // and 17435 s on).
    const std::string requests = Requests();
    std::size_t pageFetches = 0;
    for (std::size_t at = requests.find("page.html"); at != std::string::npos; at = requests.find("page.html", at + 1))
        ++pageFetches;
    EXPECT_EQ(pageFetches, 3u);

    WriteFile(www / "params.txt", "cloudimage=" + server.Url("/files/clouds.jpg") + "\ncloudpollinterval=7200\n");
    const CloudRunReport good = updater.UpdateClouds();
    EXPECT_EQ(good.outcome, CloudRunOutcome::NewImage);
    EXPECT_TRUE(good.recorded);
    EXPECT_EQ(updater.NextRunNotBefore(), 0u);
}

// A good map that cannot be recorded (settings that cannot be written) is
// not fetched every few seconds for ever: those runs back off too.
TEST_F(CloudServerTest, ANewImageThatCannotBeRecordedBacksOff)
{
    WriteFile(data / "file", "x");
    // The store's folder would have to be made below a regular file, so the handle can be used but
    // writing settings fails.
    const UniqueHKEY unwritable(RegOpenStoreAt(data / "file/lumora"));
    CloudUpdaterEnvironment env = Environment(nullptr);
    env.hive = unwritable.get();
    // Given in the environment because this store cannot hold the "CloudParametersUrl" setting.
    env.parametersUrl = server.Url("/files/clouds.jpg");
    CCloudUpdater updater(env);
    // The clock stands still, yet each call does a full run: UpdateClouds does not itself wait for
    // NextRunNotBefore, the caller has to. With time fixed, the growing wait can come from the
    // count of unrecorded runs alone.
    for (std::uint64_t expectedMs : {5000u, 10000u, 20000u}) {
        const CloudRunReport report = updater.UpdateClouds();
        EXPECT_EQ(report.outcome, CloudRunOutcome::NewImage);
        EXPECT_FALSE(report.recorded);
        EXPECT_THAT(report.message, testing::HasSubstr("not recorded"));
        EXPECT_EQ(updater.NextRunNotBefore(), kNow + expectedMs * 10000);
    }
}

// A refused body is not fetched again within its poll interval: a server
// that names its bodies is asked whether it changed, one that does not is
// not asked; a body that comes again anyway is refused unread. A changed
// body is taken at once, where the server can say so.
TEST_F(CloudServerTest, ARefusedBodyIsNotFetchedAgainWithinItsInterval)
{
    // An empty secondAnswer means the image address must not be asked at all in the second run.
    // That server gives nothing to compare by, so its changed map is noticed once the interval has
    // passed; the others must show it at the next run.
    struct Case {
        const char* what;
        const char* path;
        const char* secondAnswer; // what the server's log shows of the second run
        bool changeSeenAtOnce;
    } cases[] = {
        {"no validators", "/files/page.html", "", false},
        {"an ETag", "/etag/page.html", "/etag/page.html\n", true},
        {"a Last-Modified date", "/modified/page.html", "/modified/page.html\n", true},
        {"an ETag, but never a 304", "/deaf/page.html", "/deaf/page.html\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(data / "clouds.refused");
        WriteFile(www / "page.html", "<!DOCTYPE html><html><body>" + std::string(8000, 'x') + "</body></html>");
        // Dates in HTTP have a resolution of one second. Setting the file an hour back makes sure
        // that the map written over it later has a different Last-Modified date, however fast the
        // test runs.
        std::filesystem::last_write_time(www / "page.html",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        WriteFile(www / "params.txt", "cloudimage=" + server.Url(c.path) + "\ncloudpollinterval=7200\n");
        std::uint64_t now = kNow;
        CloudUpdaterEnvironment env = Environment(nullptr);
        env.now = [&now] { return now; };
        env.parametersUrl = server.Url("/files/params.txt");

        // A new updater each run, as separate command-line runs are.
        EXPECT_EQ(CCloudUpdater(env).UpdateClouds().outcome, CloudRunOutcome::ImageRefused);
        // The updaters here are new for each run, so this file is what carries the refusal from
        // one run to the next.
        ASSERT_TRUE(std::filesystem::exists(data / "clouds.refused"));
        // Ten minutes, well inside the 7200 s interval. The step before the third run makes it
        // twenty, so that run is still inside it as well.
        now += 600ull * 10000000;
        WriteFile(www / "requests.log", "");
        const CloudRunReport second = CCloudUpdater(env).UpdateClouds();
        EXPECT_EQ(second.outcome, CloudRunOutcome::ImageRefused);
        EXPECT_THAT(second.message, testing::HasSubstr(*c.secondAnswer ? "unchanged since it was refused at"
                                                                       : "not fetched again before"));
        // Compared as a whole: the parameters are fetched again in each run, and the image address
        // appears at most once behind them.
        EXPECT_EQ(Requests(), std::string("/files/params.txt\n") + c.secondAnswer);
        EXPECT_EQ(ReadFile(Target()), kPrevious);

        // The server now has a cloud map under that address.
        WriteFile(www / "page.html", good);
        WriteFile(www / "requests.log", "");
        now += 600ull * 10000000;
        const CloudRunReport third = CCloudUpdater(env).UpdateClouds();
        if (c.changeSeenAtOnce) {
            EXPECT_EQ(third.outcome, CloudRunOutcome::NewImage) << third.message;
            // A map that was accepted takes the refusal with it, so the next run starts with
            // nothing held against the address.
            EXPECT_FALSE(std::filesystem::exists(data / "clouds.refused"));
        } else {
            EXPECT_EQ(third.outcome, CloudRunOutcome::ImageRefused);
            EXPECT_EQ(Requests(), "/files/params.txt\n");
            // Now 1200 + 7200 = 8400 s after the refusal, so the address is fetched afresh even
            // though the server gives no sign of a change.
            now += 7200ull * 10000000; // past its interval
            EXPECT_EQ(CCloudUpdater(env).UpdateClouds().outcome, CloudRunOutcome::NewImage);
        }
        EXPECT_TRUE(ReadFile(Target()) == good);
        WriteFile(Target(), kPrevious);
    }
}

// A server that sends a byte every 0.1 s never trips the stall rule; the
// overall deadline (here 1 s) ends each attempt.
TEST_F(CloudServerTest, ATricklingServerIsGivenUpAtTheDeadline)
{
    std::vector<std::chrono::milliseconds> pauses;
    CloudUpdaterEnvironment env = Environment(&pauses);
    // The limit counts for one transfer, not for the run: each of the three attempts gets its own
    // second and is then followed by its usual pause, recorded here rather than slept.
    env.limits.totalSeconds = 1;
    env.parametersUrl = server.Url("/trickle/clouds.jpg");
    CCloudUpdater updater(env);
    const auto started = std::chrono::steady_clock::now();
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::ImageFailed);
    EXPECT_THAT(report.message, testing::HasSubstr("gave up after 1 s"));
    EXPECT_EQ(pauses, Seconds({10, 20, 30}));
    // Three attempts of a second each; without the deadline, hours.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(ReadFile(Target()), kPrevious);
}

// Each transfer's own deadline alone would let a trickling server hold a run
// for up to nine of them (six parameters attempts, three image attempts);
// the run's deadline (here 2 s) ends the whole run, so no pause is started
// that would outlast it and the back-off takes over from there.
TEST_F(CloudServerTest, ATricklingServerHoldsARunNoLongerThanTheRunsDeadline)
{
    WriteFile(www / "params.txt", "cloudimage=" + server.Url("/trickle/clouds.jpg") + "\n");
    struct Case {
        const char* parametersPath;
        CloudRunOutcome outcome;
    } cases[] = {
        {"/trickle/params.txt", CloudRunOutcome::ParametersFailed},
        {"/files/params.txt", CloudRunOutcome::ImageFailed},
    };
    for (const Case& c : cases) {
        std::vector<std::chrono::milliseconds> pauses;
        CloudUpdaterEnvironment env = Environment(&pauses);
        // The limit for a single transfer is left at its default, so the run's own 2 s are what
        // ends it. The two rows let the time run out in the parameters stage and in the image
        // stage.
        env.runSeconds = 2;
        env.parametersUrl = server.Url(c.parametersPath);
        log.clear();
        const auto started = std::chrono::steady_clock::now();
        const CloudRunReport report = CCloudUpdater(env).UpdateClouds();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(report.outcome, c.outcome) << c.parametersPath;
        EXPECT_THAT(report.message, testing::HasSubstr("gave up after ")) << c.parametersPath;
        EXPECT_THAT(log, testing::HasSubstr("Giving up: the run's 2 s are up")) << c.parametersPath;
        // The first pause would last 10 s and outlive the 2 s of the run, so none may be started.
        EXPECT_TRUE(pauses.empty()) << c.parametersPath;
        // The lower bound catches a run that failed early for some other reason; the upper one
        // leaves room for a busy machine.
        EXPECT_GE(took, std::chrono::milliseconds(1500)) << c.parametersPath;
        EXPECT_LT(took, std::chrono::seconds(10)) << c.parametersPath;
        EXPECT_EQ(ReadFile(Target()), kPrevious) << c.parametersPath;
    }
    // Outside a run there is no run deadline to meet.
    CloudUpdaterEnvironment env = Environment(nullptr);
    env.runSeconds = 2;
    std::string text;
    // The parameters file written at the start of this test is fetched directly, without
    // UpdateClouds, so a run deadline left over or counted from zero would show up as a failure
    // here.
    EXPECT_TRUE(CCloudUpdater(env).DownloadUrl(server.Url("/files/params.txt"), std::string(), &text));
    EXPECT_THAT(text, testing::HasSubstr("cloudimage="));
}

// What a server says reaches the log and the report with its control
// characters escaped: it cannot retitle or clear the terminal.
TEST_F(CloudServerTest, ServerTextIsEscapedInEveryLine)
{
    // The text travels in the image address that the parameters name, so it turns up both in the
    // progress lines and in the final message. It mixes sequences begun by ESC with the single
    // byte 0x9b, which some terminals treat as ESC and "[" together.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x9b";
    WriteFile(www / "params.txt", "cloudimage=" + server.Url("/code/404") + "?" + hostile + "\n");
    std::vector<std::chrono::milliseconds> pauses;
    CloudUpdaterEnvironment env = Environment(&pauses);
    env.parametersUrl = server.Url("/files/params.txt");
    CCloudUpdater updater(env);
    const CloudRunReport report = updater.UpdateClouds();
    EXPECT_EQ(report.outcome, CloudRunOutcome::ImageFailed);
    EXPECT_THAT(report.message, testing::HasSubstr("\\x1b]0;owned\\x07\\x1b[2J\\x9b"));
    for (const std::string& text : {report.message, log}) {
        // Newlines are let through because the fixture adds one after each logged line. The byte
        // 0x9b lies above the range counted here and so needs its own check below.
        EXPECT_EQ(
            std::count_if(text.begin(), text.end(),
                          [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f); }),
            0)
            << text;
        EXPECT_EQ(text.find('\x9b'), std::string::npos);
    }
}

TEST_F(CloudServerTest, StopEndsTheThreadPromptlyDuringATransferAndDuringAPause)
{
    struct Case {
        const char* what;
        const char* parametersPath;
        const char* imagePath;      // named by the parameters; empty: none
        const char* awaitedRequest; // stop once the server has seen it
        const char* awaitedLine;    // and the updater has logged this
    } cases[] = {
        {"stalled transfer", "/files/params.txt", "/stall/clouds.jpg", "/stall/", "Downloading "},
        {"pause after a failure", "/code/503", "", "/code/503", "Waiting "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(www / "requests.log", "");
        log.clear();
        WriteFile(www / "params.txt", "cloudimage=" + server.Url(c.imagePath) + "\n");
        // The real pauses and the real 30 s stall limit: only the stop flag
        // can end this run quickly.
        CloudUpdaterEnvironment env = Environment(nullptr);
        // Undoes the fixture's short limits; together with the null pauses this brings back the
        // real waiting times.
        env.limits = HttpLimits();
        env.parametersUrl = server.Url(c.parametersPath);
        CCloudUpdater updater(env);
        // Filled from the updater's thread. A promise takes one value, so a second call of the
        // callback for the same run would throw.
        std::promise<CloudRunReport> finished;
        ASSERT_TRUE(updater.Start([&finished](const CloudRunReport& report) { finished.set_value(report); }));
        EXPECT_FALSE(updater.Start(nullptr)) << "a second run while one is going";
        // Waits for the server's and the updater's side together, so that Stop comes in the middle
        // of the wait under test. "Downloading " alone could be the line for the parameters, and
        // the request alone does not show that the pause has begun.
        ASSERT_TRUE(WaitFor([&] {
            return Requests().find(c.awaitedRequest) != std::string::npos
                   && Logged().find(c.awaitedLine) != std::string::npos;
        })) << Requests()
            << Logged();
        ASSERT_TRUE(updater.Running());

        const auto before = std::chrono::steady_clock::now();
        updater.Stop();
        const auto took = std::chrono::steady_clock::now() - before;
        // Stop cuts the 30 s stall and the 10 s first pause short: it ends
        // the run well before either could have run out, however busy the
        // machine (how quickly it does so is a speed figure, not checked here).
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(updater.Running());
        auto done = finished.get_future();
        // Waiting zero seconds is deliberate: once Stop returns, the callback must already have
        // run, so a caller can take down what the callback uses straight afterwards.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(done.get().outcome, CloudRunOutcome::Stopped);
        EXPECT_EQ(ReadFile(Target()), kPrevious);
        EXPECT_FALSE(std::filesystem::exists(Target() + ".download"));
    }
}

} // namespace
