#include "clouds/CloudUpdater.h"

#include "clouds/CloudImage.h"
#include "clouds/CloudParameters.h"
#include "platform/FileLock.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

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

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void WriteDownloadTime(HKEY hive, std::uint64_t fileTime, const std::string& imageAddress)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(hive, kRootKey, REG_OPTION_NON_VOLATILE, KEY_WRITE, &key, nullptr) != ERROR_SUCCESS)
        return;
    UniqueHKEY closer(key);
    RegSetValueEx(key, "CloudsLastUpdated", REG_QWORD, &fileTime, sizeof fileTime);
    RegSetString(key, "CloudOriginalFilename", imageAddress);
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

int ScheduleCloudTimer(HKEY hive, const std::function<CMonitorList()>& monitors, std::uint64_t nowFileTime,
                       const std::function<int(std::uint32_t delayMs)>& startTimer)
{
    CSettings settings(hive);
    if (!CloudsNeeded(settings, monitors))
        return 0;
    return startTimer(CloudTimerDelay(settings.CloudsLastUpdated, settings.CloudUpdateFreqSec, nowFileTime));
}

CCloudUpdater::CCloudUpdater(CloudUpdaterEnvironment environment)
    : env_(std::move(environment))
{
    if (env_.userAgent.empty())
        env_.userAgent = "Lumora/" LUMORA_VERSION;
    if (!env_.now)
        env_.now = &CurrentUtcFileTime;
}

CCloudUpdater::~CCloudUpdater()
{
    Stop();
}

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

void CCloudUpdater::Log(const std::string& line) const
{
    if (env_.log)
        env_.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool CCloudUpdater::DownloadUrl(const std::string& address, const std::string& path, std::string* text,
                                std::string* error)
{
    std::string why;
    std::ofstream file;
    if (!path.empty()) {
        file.open(path, std::ios::binary | std::ios::trunc);
        if (!file) {
            why = "cannot create " + path;
            Log("Download of " + address + " failed: " + why + "!");
            if (error)
                *error = why;
            return false;
        }
    }
    HttpLimits limits = env_.limits;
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
        sink = [&file](const char* data, std::size_t size) {
            return static_cast<bool>(file.write(data, static_cast<std::streamsize>(size)));
        };
    }
    Log("Downloading " + address + "...");
    const HttpResult result = HttpGet(address, env_.userAgent, limits, sink, &stop_);
    bool ok = result.Ok();
    why = result.message;
    if (file.is_open()) {
        file.close();
        if (ok && !file) {
            ok = false;
            why = "cannot write " + path;
        }
    }
    if (!ok) {
        Log("Download of " + address + " failed: " + why + "!");
        if (error)
            *error = why;
    }
    return ok;
}

bool CCloudUpdater::FetchParameters(const std::string& address, std::string* text, std::string* error)
{
    for (int n = 0; !StopRequested() && n <= kLastParametersCounter;) {
        text->clear();
        if (DownloadUrl(address, std::string(), text, error))
            return true;
        n += kCounterStep;
        Pause(n * kMillisecondsPerCount);
    }
    return false;
}

bool CCloudUpdater::FetchImage(const std::string& address, const std::string& target, std::string* error)
{
    // Downloaded beside the target and renamed over it only once checked, so
    // no failure can leave the renderer with a partial or foreign file.
    const std::string download = target + ".download";
    for (int m = 0; !StopRequested() && m <= kLastImageCounter;) {
        if (DownloadUrl(address, download, nullptr, error)) {
            if (InstallCloudImage(download, target, error))
                return true;
            Log("Cloud image from " + address + " refused: " + *error + "!");
        }
        std::remove(download.c_str());
        m += kCounterStep;
        Pause(m * kMillisecondsPerCount);
    }
    return false;
}

CloudRunReport CCloudUpdater::UpdateClouds()
{
    CloudRunReport report;
    CFileLock lock;
    std::string error;
    if (!lock.TryLock(env_.dataFolder + "/clouds.lock", &error)) {
        report.outcome = CloudRunOutcome::Busy;
        report.message = "another cloud update is running (" + error + ")";
        Log(report.message);
        return report;
    }

    const std::string address = env_.parametersUrl.empty() ? CloudParametersUrl(env_.hive) : env_.parametersUrl;
    std::string text = ParametersForImageAddress(address);
    report.parametersReceived = !text.empty() || FetchParameters(address, &text, &error);
    if (!report.parametersReceived) {
        report.outcome = StopRequested() ? CloudRunOutcome::Stopped : CloudRunOutcome::ParametersFailed;
        report.message = StopRequested() ? "stopped" : "no cloud parameters from " + address + ": " + error;
        return report;
    }

    // The server's poll interval is kept whether or not the image comes.
    // Stored before the image is fetched, so a stop during that transfer
    // has no registry write left to wait for.
    report.pollSeconds = PollIntervalFromParameters(text);
    {
        CSettings settings(env_.hive);
        settings.CloudUpdateFreqSec = report.pollSeconds;
        settings.Save();
    }

    std::string image;
    if (!FindParameter(text, "cloudimage", &image) || image.empty()) {
        report.outcome = CloudRunOutcome::NoImageNamed;
        report.message = "the parameters from " + address + " name no cloud image";
    } else {
        const std::string target = env_.dataFolder + "/clouds.jpg";
        if (FetchImage(image, target, &error)) {
            WriteDownloadTime(env_.hive, env_.now(), image);
            report.outcome = CloudRunOutcome::NewImage;
            report.message = "new clouds from " + image + " in " + target;
        } else if (StopRequested()) {
            report.outcome = CloudRunOutcome::Stopped;
            report.message = "stopped; " + target + " is unchanged";
        } else {
            report.outcome = CloudRunOutcome::ImageFailed;
            report.message = "no cloud image from " + image + ": " + error + "; " + target + " is unchanged";
        }
    }

    Log("Cloud update: " + report.message);
    return report;
}
