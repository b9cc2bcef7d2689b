#pragma once

// The cloud updater: fetches the parameters text, downloads the cloud image it
// names into the data folder's "clouds.jpg", records the download in the
// registry and stores the poll interval the server asks for. One run at a
// time per data folder (a lock file), on a thread of its own when the
// resident program's cloud timer fires, or in the foreground for
// `lumora --update-clouds`.
//
// Where the parameters come from: the "CloudParametersUrl" value of
// "SOFTWARE\Lumora" (REG_SZ), else kDefaultCloudParametersUrl. An address
// whose path ends in ".jpg", ".jpeg" or ".png" names the cloud image itself;
// the run then behaves as if the parameters were
//     cloudimage=<that address>
//     cloudpollinterval=10800
// which is how the default reaches a public source that publishes only the
// image.

#include "displays/MonitorList.h"
#include "net/Http.h"
#include "store/Registry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CSettings;

constexpr char kCloudParametersUrlValue[] = "CloudParametersUrl";
// Matt Eason's live cloud maps (greyscale, 4096 x 2048, remade every three
// hours from EUMETSAT data; see the README for the licence).
constexpr char kDefaultCloudParametersUrl[] = "https://clouds.matteason.co.uk/images/4096x2048/clouds.jpg";
// Poll interval for an address that names the image itself: the default
// source's update period, seconds.
constexpr std::int32_t kDirectImagePollSeconds = 10800;
// First run after start-up, and the next run after one without a new image,
// milliseconds. Further runs without a recorded image wait twice as long as
// the one before, up to the poll interval (CloudBackoffDelay).
constexpr std::uint32_t kCloudRetryDelayMs = 5000;
// A run's deadline, seconds: a 64 MB image at 110 KB/s.
constexpr long kCloudRunSeconds = 600;
// Largest parameters text accepted, bytes.
constexpr std::uint64_t kMaxCloudParametersBytes = 1u << 20;

// The current time as a UTC file time (100 ns units since 1601-01-01).
std::uint64_t CurrentUtcFileTime();

// The parameters address for a run: the setting, or the default when the
// value is absent or empty.
std::string CloudParametersUrl(HKEY hive);

// The parameters text an image address stands for (see the file comment), or
// empty text when `address` is a parameters address.
std::string ParametersForImageAddress(const std::string& address);

// True when a display that `settings` describes shows the Earth with clouds:
// with "Multiple" 1 any display's configuration (found or added by its
// name; `monitors` null: enumerate them), else the configuration named
// "Default".
bool CloudsNeeded(CSettings& settings, const std::function<CMonitorList()>& monitors);

// Milliseconds until the next run: kCloudRetryDelayMs when nothing was ever
// downloaded or the last download is older than the interval, else what is
// left of the interval, at least 1 (0 would read as "no timer"). A last
// download in the future (the clock was set back) waits one whole interval.
std::uint32_t CloudTimerDelay(std::uint64_t lastUpdatedFileTime, std::int32_t updateFreqSec, std::uint64_t nowFileTime);

// The wait after the `runs`-th run in a row that ended without a recorded
// image (runs >= 1): kCloudRetryDelayMs, doubled for each further run, at
// most the poll interval (`pollSeconds`, clamped as the settings clamp it).
// A server that keeps failing or sending what is refused, or a settings file
// that cannot record a download, is then asked a few times an interval
// rather than every few seconds for ever.
std::uint32_t CloudBackoffDelay(int runs, std::int32_t pollSeconds);

// Loads the settings from `hive` and, when clouds are needed, calls
// `startTimer` with the delay and returns what it returns (the timer id);
// returns 0 without starting anything otherwise. `monitors` gives the display
// snapshot when per-display configurations are on (null: enumerate them).
// The delay is at least what is left until `notBeforeFileTime` (the
// updater's back-off, CCloudUpdater::NextRunNotBefore; 0: none).
int ScheduleCloudTimer(HKEY hive, const std::function<CMonitorList()>& monitors, std::uint64_t nowFileTime,
                       const std::function<int(std::uint32_t delayMs)>& startTimer,
                       std::uint64_t notBeforeFileTime = 0);

// A cloud image the updater refused, remembered in the data folder as
// "clouds.refused" so that neither the resident program nor a command-line
// run fetches the same body again within its poll interval: a server that
// names its bodies (ETag, Last-Modified) is asked whether it changed, one
// that does not is not asked at all until the interval has passed; a body
// that comes again unchanged anyway (same hash) is refused unread.
struct CloudRefusal {
    std::string address;
    HttpValidators validators;
    std::uint64_t bodyHash = 0;  // of the whole refused body; 0 when it did not come whole
    std::uint64_t refusedAt = 0; // UTC file time
    std::int32_t pollSeconds = 0;
    std::string reason;
};

// False when there is no such file or it cannot be read as one.
bool ReadCloudRefusal(const std::string& path, CloudRefusal* refusal);
bool WriteCloudRefusal(const std::string& path, const CloudRefusal& refusal);

enum class CloudRunOutcome {
    NewImage,         // a new clouds.jpg is in place
    NoImageNamed,     // the parameters name no cloud image
    ParametersFailed, // every attempt at the parameters failed
    ImageFailed,      // every attempt at the image failed; clouds.jpg unchanged
    ImageRefused,     // the image came but is no cloud map (or is the one refused before)
    Stopped,          // asked to stop before a new image was in place
    Busy,             // another run holds the data folder's cloud lock
    NoLock,           // the cloud lock cannot be taken (a read-only data folder)
};

struct CloudRunReport {
    CloudRunOutcome outcome = CloudRunOutcome::ParametersFailed;
    std::string message; // one line saying what happened, safe to print
    bool parametersReceived = false;
    std::int32_t pollSeconds = 0; // stored poll interval, when parameters came
    bool recorded = false;        // a new image is in place and its time is in the settings
};

struct CloudUpdaterEnvironment {
    HKEY hive = HKEY_CURRENT_USER;
    std::string dataFolder;    // UTF-8, holds clouds.jpg; must exist
    std::string parametersUrl; // stands in for the setting when not empty
    HttpLimits limits;         // connect time-out, stall limit, deadline, redirects
    // The whole run, every attempt and pause included, seconds (0: no limit).
    // Each transfer gets at most what is left of it, so a server that
    // trickles a byte a second holds a run this long, not the transfer
    // deadline once for each of up to nine attempts.
    long runSeconds = kCloudRunSeconds;
    std::string userAgent; // default "Lumora/<version>"
    // The current UTC file time; default CurrentUtcFileTime.
    std::function<std::uint64_t()> now;
    // Waits between attempts. Default: a wait that Stop() cuts short. Tests
    // record the pauses instead of sleeping through them.
    std::function<void(std::chrono::milliseconds)> pause;
    // One line for each step (fetching, failed, refused, waiting, the end),
    // control characters escaped; default: standard error.
    std::function<void(const std::string&)> log;
};

class CCloudUpdater {
public:
    explicit CCloudUpdater(CloudUpdaterEnvironment environment);
    // Stops and waits for a running updater thread.
    ~CCloudUpdater();
    CCloudUpdater(const CCloudUpdater&) = delete;
    CCloudUpdater& operator=(const CCloudUpdater&) = delete;

    // Starts one run on a thread of its own; `done` is called on that thread
    // at its end (the resident program posts command 32772 from it). False,
    // and nothing started, while a run is still going.
    bool Start(std::function<void(const CloudRunReport&)> done);
    // Asks a running thread to stop and waits for it. Pauses and transfers end
    // within 100 ms; an image being checked is finished first. Never call it
    // from `done`.
    void Stop();
    bool Running() const { return running_.load(); }

    // The UTC file time before which the next run should not start: the
    // back-off after runs that ended without a recorded image, 0 after one
    // that recorded one (or before the first run).
    std::uint64_t NextRunNotBefore() const { return notBefore_.load(); }

    // One run on the calling thread; the body of the updater thread.
    CloudRunReport UpdateClouds();

    // Fetches `address`: with a non-empty `path` the body goes into that file
    // (created or emptied before any network access), otherwise it is
    // appended to `text` as text. True when the whole body came with a status
    // of 200 to 299; `error` (may be null) says why not.
    bool DownloadUrl(const std::string& address, const std::string& path, std::string* text,
                     std::string* error = nullptr);

private:
    enum class ImageFetch { Installed, Refused, Failed };

    // Waits `milliseconds`; returns early when a stop is requested.
    void Pause(std::uint32_t milliseconds);
    // Says how long and what comes next (`last`: the run gives up), then
    // pauses. False, without a pause, when the run's deadline would pass
    // during it: the run then gives up at once.
    bool PauseAfterFailure(std::uint32_t milliseconds, bool last);
    // Whole seconds left of the run's deadline, rounded up; 0 once it has
    // passed.
    long RunSecondsLeft() const;
    bool StopRequested() const { return stop_.load(); }
    void Log(const std::string& line) const;
    // DownloadUrl with the transfer's whole result, a condition and the body's hash.
    HttpResult Download(const std::string& address, const std::string& path, std::string* text,
                        const HttpValidators* onlyIfChanged, std::uint64_t* bodyHash);
    bool FetchParameters(const std::string& address, std::string* text, std::string* error);
    ImageFetch FetchImage(const std::string& address, const std::string& target, std::int32_t pollSeconds,
                          std::string* error);
    void Refuse(CloudRefusal refusal);
    void EndRun(const CloudRunReport& report);

    CloudUpdaterEnvironment env_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    int runsWithoutImage_ = 0; // in a row; only the running thread touches it
    // Of the run going on; none outside a run (DownloadUrl on its own).
    std::chrono::steady_clock::time_point runDeadline_ = std::chrono::steady_clock::time_point::max();
    std::atomic<std::uint64_t> notBefore_{0};
    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};
