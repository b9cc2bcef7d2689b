#include "clouds/CloudUpdater.h"

#include "clouds/CloudImage.h"
#include "clouds/CloudParameters.h"
#include "platform/FileLock.h"
#include "platform/RegularFile.h"
#include "settings/Settings.h"
#include "text/Ascii.h"
#include "text/Printable.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "0"
#endif

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks (100 ns) per second.
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::uint64_t kTicksPerMillisecond = 10000ull;

// Attempt counters and their pauses: after the k-th failure the updater
// waits k x 10 s, at most six times for the parameters and three times for
// the image (counter steps of 100, pauses of counter x 100 ms).
constexpr int kCounterStep = 100;
constexpr int kLastParametersCounter = 500;
constexpr int kLastImageCounter = 200;
constexpr std::uint32_t kMillisecondsPerCount = 100;

const char* const kRootKey = "SOFTWARE\\Lumora";
const char* const kRefusalFileName = "clouds.refused";
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;

// FNV-1a, 64 bits: enough to know a body seen before, not meant to resist a
// server that wants a collision (it could send any body anyway).
constexpr std::uint64_t kHashBasis = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

std::uint64_t HashMore(std::uint64_t hash, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * kHashPrime;
    return hash;
}

// The settings' bounds of "CloudUpdateFreqSec".
std::int32_t ClampedPollSeconds(std::int32_t seconds)
{
    return std::min(std::max(seconds, CSettings::kMinCloudUpdateFreqSec), CSettings::kMaxCloudUpdateFreqSec);
}

// "2024-01-01 13:05" in local time.
std::string LocalTimeText(std::uint64_t fileTime)
{
    const std::time_t seconds =
        static_cast<std::time_t>(fileTime / kTicksPerSecond) - static_cast<std::time_t>(kEpochDifferenceSeconds);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

std::string SecondsText(std::uint32_t milliseconds) { return std::to_string((milliseconds + 999) / 1000) + " s"; }

// One line of text for a "key=value" line: no line ends inside.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::string LowerCase(std::string text) { return ascii::Lower(std::move(text)); }

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The settings key for the updater's values, or null. It is opened, never
// created: the key exists once Lumora was started, and a download before
// that (`lumora --update-clouds` from cron) creates no settings, which the
// log-on start and the screen saver wait for.
UniqueHKEY OpenSettingsKey(HKEY hive)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(hive, kRootKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return UniqueHKEY();
    return UniqueHKEY(key);
}

// False when the time could not be stored: the next runs then back off.
bool WriteDownloadTime(HKEY hive, std::uint64_t fileTime, const std::string& imageAddress)
{
    const UniqueHKEY settings = OpenSettingsKey(hive);
    if (!settings)
        return false;
    HKEY key = settings.get();
    const bool stored = RegSetValueEx(key, "CloudsLastUpdated", REG_QWORD, &fileTime, sizeof fileTime) == ERROR_SUCCESS;
    RegSetString(key, "CloudOriginalFilename", imageAddress);
    return stored;
}

} // namespace

std::uint64_t CurrentUtcFileTime()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    return kEpochDifferenceSeconds * kTicksPerSecond + static_cast<std::uint64_t>(ticks);
}

std::string CloudParametersUrl(HKEY hive)
{
    HKEY key = nullptr;
    std::string address;
    if (RegOpenKeyEx(hive, kRootKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        UniqueHKEY closer(key);
        if (RegGetString(key, kCloudParametersUrlValue, &address) != ERROR_SUCCESS)
            address.clear();
    }
    return address.empty() ? kDefaultCloudParametersUrl : address;
}

std::string ParametersForImageAddress(const std::string& address)
{
    const std::string path = LowerCase(address.substr(0, address.find_first_of("?#")));
    for (const char* extension : {".jpg", ".jpeg", ".png"}) {
        if (EndsWith(path, extension))
            return "cloudimage=" + address + "\ncloudpollinterval=" + std::to_string(kDirectImagePollSeconds) + "\n";
    }
    return {};
}

bool CloudsNeeded(CSettings& settings, const std::function<CMonitorList()>& monitors)
{
    auto showsClouds = [](const CDisplayConfig& config) { return config.Image == 0 && config.CloudFactor != 0; };
    if (settings.Multiple != 1)
        return showsClouds(*settings.ConfigForMonitor(u"Default"));
    CMonitorList list;
    if (monitors)
        list = monitors();
    else
        list.Enumerate();
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (showsClouds(*settings.ConfigForMonitor(DisplayNameAt(list, i))))
            return true;
    }
    return false;
}

std::uint32_t CloudTimerDelay(std::uint64_t lastUpdatedFileTime, std::int32_t updateFreqSec, std::uint64_t nowFileTime)
{
    const std::uint64_t interval = static_cast<std::uint64_t>(std::max(updateFreqSec, 0)) * 1000;
    if (lastUpdatedFileTime == 0)
        return kCloudRetryDelayMs;
    if (nowFileTime < lastUpdatedFileTime)
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(interval, kCloudRetryDelayMs));
    // Whole 64-bit milliseconds, so a download months ago is still overdue.
    const std::uint64_t elapsed = (nowFileTime - lastUpdatedFileTime) / kTicksPerMillisecond;
    if (elapsed > interval)
        return kCloudRetryDelayMs;
    // An exactly due run still gets a timer: the resident program reads 0 as
    // "no timer".
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(interval - elapsed, 1));
}

std::uint32_t CloudBackoffDelay(int runs, std::int32_t pollSeconds)
{
    const std::uint64_t cap = static_cast<std::uint64_t>(ClampedPollSeconds(pollSeconds)) * 1000;
    const int doublings = std::min(std::max(runs, 1) - 1, 32);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(kCloudRetryDelayMs) << doublings, cap));
}

int ScheduleCloudTimer(HKEY hive, const std::function<CMonitorList()>& monitors, std::uint64_t nowFileTime,
                       const std::function<int(std::uint32_t delayMs)>& startTimer, std::uint64_t notBeforeFileTime)
{
    CSettings settings(hive);
    if (!CloudsNeeded(settings, monitors))
        return 0;
    std::uint32_t delay = CloudTimerDelay(settings.CloudsLastUpdated, settings.CloudUpdateFreqSec, nowFileTime);
    if (notBeforeFileTime > nowFileTime) {
        const std::uint64_t backoff =
            (notBeforeFileTime - nowFileTime + kTicksPerMillisecond - 1) / kTicksPerMillisecond;
        delay =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(delay, backoff), UINT32_MAX));
    }
    return startTimer(delay);
}

bool ReadCloudRefusal(const std::string& path, CloudRefusal* refusal)
{
    // A refusal is a few short lines; anything larger, or a FIFO in its
    // place, is no refusal of ours.
    std::string content;
    if (!ReadRegularFile(path, kMaxRefusalBytes, &content))
        return false;
    std::istringstream in(content);
    CloudRefusal read;
    bool haveAddress = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "address") {
            read.address = value;
            haveAddress = true;
        } else if (key == "etag") {
            read.validators.etag = value;
        } else if (key == "lastmodified") {
            read.validators.lastModified = value;
        } else if (key == "hash") {
            read.bodyHash = std::strtoull(value.c_str(), nullptr, 16);
        } else if (key == "refusedat") {
            read.refusedAt = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "poll") {
            read.pollSeconds = LeadingDecimal(value);
        } else if (key == "reason") {
            read.reason = value;
        }
    }
    if (!haveAddress || read.refusedAt == 0)
        return false;
    *refusal = std::move(read);
    return true;
}

bool WriteCloudRefusal(const std::string& path, const CloudRefusal& refusal)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        char hash[24];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(refusal.bodyHash));
        out << "address=" << OneLine(refusal.address) << "\n"
            << "etag=" << OneLine(refusal.validators.etag) << "\n"
            << "lastmodified=" << OneLine(refusal.validators.lastModified) << "\n"
            << "hash=" << hash << "\n"
            << "refusedat=" << refusal.refusedAt << "\n"
            << "poll=" << refusal.pollSeconds << "\n"
            << "reason=" << OneLine(refusal.reason) << "\n";
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

CCloudUpdater::CCloudUpdater(CloudUpdaterEnvironment environment) : env_(std::move(environment))
{
    if (env_.userAgent.empty())
        env_.userAgent = "Lumora/" LUMORA_VERSION;
    if (!env_.now)
        env_.now = &CurrentUtcFileTime;
}

CCloudUpdater::~CCloudUpdater() { Stop(); }

bool CCloudUpdater::Start(std::function<void(const CloudRunReport&)> done)
{
    if (running_.load())
        return false;
    if (thread_.joinable())
        thread_.join(); // the previous run has ended; only its thread is left
    stop_.store(false);
    running_.store(true);
    thread_ = std::thread([this, done = std::move(done)] {
        const CloudRunReport report = UpdateClouds();
        running_.store(false);
        if (done)
            done(report);
    });
    return true;
}

void CCloudUpdater::Stop()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CCloudUpdater::Pause(std::uint32_t milliseconds)
{
    const auto length = std::chrono::milliseconds(milliseconds);
    if (env_.pause) {
        env_.pause(length);
        return;
    }
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, length, [this] { return StopRequested(); });
}

bool CCloudUpdater::PauseAfterFailure(std::uint32_t milliseconds, bool last)
{
    if (StopRequested())
        return false;
    if (env_.runSeconds > 0
        && std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds) >= runDeadline_) {
        Log("Giving up: the run's " + std::to_string(env_.runSeconds) + " s are up");
        return false;
    }
    Log("Waiting " + SecondsText(milliseconds) + (last ? " before giving up..." : " before trying again..."));
    Pause(milliseconds);
    return true;
}

long CCloudUpdater::RunSecondsLeft() const
{
    const auto left = runDeadline_ - std::chrono::steady_clock::now();
    return left.count() > 0 ? static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count()) : 0;
}

void CCloudUpdater::Log(const std::string& line) const
{
    // Addresses, server messages and file names come from outside.
    const std::string printable = Printable(line);
    if (env_.log)
        env_.log(printable);
    else
        std::fprintf(stderr, "%s\n", printable.c_str());
}

bool CCloudUpdater::DownloadUrl(const std::string& address, const std::string& path, std::string* text,
                                std::string* error)
{
    const HttpResult result = Download(address, path, text, nullptr, nullptr);
    if (!result.Ok() && error)
        *error = result.message;
    return result.Ok();
}

HttpResult CCloudUpdater::Download(const std::string& address, const std::string& path, std::string* text,
                                   const HttpValidators* onlyIfChanged, std::uint64_t* bodyHash)
{
    HttpResult result;
    std::ofstream file;
    if (!path.empty()) {
        file.open(path, std::ios::binary | std::ios::trunc);
        if (!file) {
            result.message = "cannot create " + path;
            Log("Download of " + address + " failed: " + result.message + "!");
            return result;
        }
    }
    HttpLimits limits = env_.limits;
    if (env_.runSeconds > 0) {
        const long left = RunSecondsLeft();
        if (left == 0) {
            result.message = "the run's " + std::to_string(env_.runSeconds) + " s are up";
            Log("Download of " + address + " not started: " + result.message + "!");
            return result;
        }
        if (limits.totalSeconds <= 0 || left < limits.totalSeconds)
            limits.totalSeconds = left;
    }
    std::uint64_t hash = kHashBasis;
    HttpBodySink sink;
    if (path.empty()) {
        limits.maxBodyBytes = std::min<std::uint64_t>(limits.maxBodyBytes, kMaxCloudParametersBytes);
        // Text up to the first zero byte of each piece, as a text buffer takes it.
        sink = [text](const char* data, std::size_t size) {
            const void* zero = std::memchr(data, 0, size);
            text->append(data, zero ? static_cast<const char*>(zero) - data : size);
            return true;
        };
    } else {
        limits.maxBodyBytes = std::min<std::uint64_t>(limits.maxBodyBytes, kMaxCloudImageBytes);
        sink = [&file, &hash](const char* data, std::size_t size) {
            hash = HashMore(hash, data, size);
            return static_cast<bool>(file.write(data, static_cast<std::streamsize>(size)));
        };
    }
    Log((onlyIfChanged ? "Asking whether " + address + " changed..." : "Downloading " + address + "..."));
    result = HttpGet(address, env_.userAgent, limits, sink, &stop_, onlyIfChanged);
    if (file.is_open()) {
        file.close();
        if (result.Ok() && !file) {
            result.outcome = HttpOutcome::SinkFailed;
            result.message = "cannot write " + path;
        }
    }
    if (bodyHash)
        *bodyHash = result.Ok() ? hash : 0;
    if (!result.Ok() && result.outcome != HttpOutcome::NotModified)
        Log("Download of " + address + " failed: " + result.message + "!");
    return result;
}

bool CCloudUpdater::FetchParameters(const std::string& address, std::string* text, std::string* error)
{
    for (int n = 0; !StopRequested() && n <= kLastParametersCounter;) {
        text->clear();
        if (DownloadUrl(address, std::string(), text, error))
            return true;
        n += kCounterStep;
        if (!PauseAfterFailure(n * kMillisecondsPerCount, n > kLastParametersCounter))
            break;
    }
    return false;
}

void CCloudUpdater::Refuse(CloudRefusal refusal)
{
    const std::string path = env_.dataFolder + "/" + kRefusalFileName;
    if (!WriteCloudRefusal(path, refusal))
        Log("Cannot remember the refused image in " + path + "; it may be fetched again before its interval");
}

CCloudUpdater::ImageFetch CCloudUpdater::FetchImage(const std::string& address, const std::string& target,
                                                    std::int32_t pollSeconds, std::string* error)
{
    const std::string refusalPath = env_.dataFolder + "/" + kRefusalFileName;
    CloudRefusal refused;
    const std::uint64_t now = env_.now();
    // The body refused last, while its own interval lasts.
    const bool known = ReadCloudRefusal(refusalPath, &refused) && refused.address == address && now >= refused.refusedAt
                       && now - refused.refusedAt
                              < static_cast<std::uint64_t>(ClampedPollSeconds(refused.pollSeconds)) * kTicksPerSecond;
    const std::string againAt =
        known ? LocalTimeText(refused.refusedAt
                              + static_cast<std::uint64_t>(ClampedPollSeconds(refused.pollSeconds)) * kTicksPerSecond)
              : std::string();
    if (known && refused.validators.Empty()) {
        // Nothing to ask the server: the body would come again whole.
        *error = "refused at " + LocalTimeText(refused.refusedAt) + " (" + refused.reason
                 + "); not fetched again before " + againAt;
        Log("Cloud image from " + address + " " + *error);
        return ImageFetch::Refused;
    }

    // Downloaded beside the target and renamed over it only once checked, so
    // no failure can leave the renderer with a partial or foreign file.
    const std::string download = target + ".download";
    for (int m = 0; !StopRequested() && m <= kLastImageCounter;) {
        std::uint64_t hash = 0;
        const HttpResult result = Download(address, download, nullptr, known ? &refused.validators : nullptr, &hash);
        if (result.outcome == HttpOutcome::NotModified || (result.Ok() && known && hash == refused.bodyHash)) {
            std::remove(download.c_str());
            *error =
                "unchanged since it was refused at " + LocalTimeText(refused.refusedAt) + " (" + refused.reason + ")";
            Log("Cloud image from " + address + " " + *error);
            return ImageFetch::Refused;
        }
        if (result.Ok()) {
            if (InstallCloudImage(download, target, error)) {
                std::remove(refusalPath.c_str());
                return ImageFetch::Installed;
            }
            // The same body would come again: no more attempts in this run.
            Log("Cloud image from " + address + " refused: " + *error + "!");
            Refuse({address, result.validators, hash, env_.now(), pollSeconds, *error});
            return ImageFetch::Refused;
        }
        std::remove(download.c_str());
        *error = result.message;
        if (result.outcome == HttpOutcome::TooLarge) {
            Refuse({address, result.validators, 0, env_.now(), pollSeconds, *error});
            return ImageFetch::Refused;
        }
        m += kCounterStep;
        if (!PauseAfterFailure(m * kMillisecondsPerCount, m > kLastImageCounter))
            break;
    }
    return ImageFetch::Failed;
}

void CCloudUpdater::EndRun(const CloudRunReport& report)
{
    if (report.recorded) {
        runsWithoutImage_ = 0;
        notBefore_.store(0);
        return;
    }
    if (report.outcome == CloudRunOutcome::Stopped)
        return; // the program is ending
    const std::int32_t poll = CSettings(env_.hive).CloudUpdateFreqSec;
    runsWithoutImage_ = std::min(runsWithoutImage_ + 1, 64);
    const std::uint32_t wait = CloudBackoffDelay(runsWithoutImage_, poll);
    notBefore_.store(env_.now() + static_cast<std::uint64_t>(wait) * kTicksPerMillisecond);
}

CloudRunReport CCloudUpdater::UpdateClouds()
{
    CloudRunReport report = [this] {
        CloudRunReport run;
        CFileLock lock;
        std::string error;
        switch (lock.TryLock(env_.dataFolder + "/clouds.lock", &error)) {
        case CFileLock::Result::Locked: break;
        case CFileLock::Result::Held:
            run.outcome = CloudRunOutcome::Busy;
            run.message = "another cloud update is running";
            return run;
        case CFileLock::Result::Failed:
            run.outcome = CloudRunOutcome::NoLock;
            run.message = "cannot update the clouds in " + env_.dataFolder + ": " + error;
            return run;
        }
        runDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(env_.runSeconds);

        const std::string address = env_.parametersUrl.empty() ? CloudParametersUrl(env_.hive) : env_.parametersUrl;
        std::string text = ParametersForImageAddress(address);
        run.parametersReceived = !text.empty() || FetchParameters(address, &text, &error);
        if (!run.parametersReceived) {
            run.outcome = StopRequested() ? CloudRunOutcome::Stopped : CloudRunOutcome::ParametersFailed;
            run.message = StopRequested() ? "stopped" : "no cloud parameters from " + address + ": " + error;
            return run;
        }

        // The server's poll interval is kept whether or not the image comes.
        // Stored before the image is fetched, so a stop during that transfer
        // has no registry write left to wait for.
        run.pollSeconds = PollIntervalFromParameters(text);
        if (const UniqueHKEY settings = OpenSettingsKey(env_.hive))
            RegSetDword(settings.get(), "CloudUpdateFreqSec", static_cast<std::uint32_t>(run.pollSeconds));

        std::string image;
        if (!FindParameter(text, "cloudimage", &image) || image.empty()) {
            run.outcome = CloudRunOutcome::NoImageNamed;
            run.message = "the parameters from " + address + " name no cloud image";
            return run;
        }
        const std::string target = env_.dataFolder + "/clouds.jpg";
        switch (FetchImage(image, target, run.pollSeconds, &error)) {
        case ImageFetch::Installed:
            run.outcome = CloudRunOutcome::NewImage;
            run.recorded = WriteDownloadTime(env_.hive, env_.now(), image);
            run.message = "new clouds from " + image + " in " + target;
            // Before Lumora's first start there are no settings to record it
            // in, which is no fault (settings that cannot be read are said by
            // the store itself).
            if (!run.recorded)
                run.message += OpenSettingsKey(env_.hive)
                                   ? " (the time of the download could not be stored in the settings)"
                                   : " (not recorded: there are no Lumora settings yet; starting Lumora makes them)";
            break;
        case ImageFetch::Refused:
            run.outcome = CloudRunOutcome::ImageRefused;
            run.message = "the cloud image from " + image + " is not used: " + error + "; " + target + " is unchanged";
            break;
        case ImageFetch::Failed:
            if (StopRequested()) {
                run.outcome = CloudRunOutcome::Stopped;
                run.message = "stopped; " + target + " is unchanged";
            } else {
                run.outcome = CloudRunOutcome::ImageFailed;
                run.message = "no cloud image from " + image + ": " + error + "; " + target + " is unchanged";
            }
            break;
        }
        return run;
    }();
    runDeadline_ = std::chrono::steady_clock::time_point::max();
    report.message = Printable(report.message);
    EndRun(report);
    return report;
}
