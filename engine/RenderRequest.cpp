/*
 * Prepares a render request for drawing. A fresh request is stamped with the current UTC time;
 * normalizing then derives the fields that follow from others, in an order that matters, and the
 * log lines print the outcome. File times are read with stat and rebased from the Unix epoch to
 * 1601.
 */
#include "engine/RenderRequest.h"

#include <sys/stat.h>

namespace {
// Seconds from 1601-01-01 to 1970-01-01, and 100 ns ticks per second.
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// A path shorter than this cannot name an image file ("a.jpg" is five bytes);
// callers pass short placeholders to mean "none".
constexpr std::size_t kShortestFileName = 5;
} // namespace

CRenderRequest::CRenderRequest() : date(CurrentUtcTime()) {}

std::tm CurrentUtcTime()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's buffer, so threads do not share gmtime's static result.
    gmtime_r(&now, &utc);
    return utc;
}

std::uint64_t FileWriteTime(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    // Files dated before 1970 still give a valid time; only those before 1601 turn negative and
    // answer 0. Unix time 0 becomes 116444736000000000 ticks.
    const std::int64_t seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochDifferenceSeconds;
    if (seconds < 0)
        return 0;
    return static_cast<std::uint64_t>(seconds) * kTicksPerSecond
           + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100;
}

void NormalizeRenderRequest(CRenderRequest& request)
{
    // One zero side is enough to replace both, so 1920 x 0 also becomes the output size.
    if (request.viewWidth * request.viewHeight == 0) {
        request.viewWidth = request.outputWidth;
        request.viewHeight = request.outputHeight;
    }
    // Cleared first, so that no earlier file's time survives when the clouds are dropped.
    request.cloudsFileTime = 0;
    if (request.clouds.size() < kShortestFileName)
        request.cloudfactor = 0;
    else
        request.cloudsFileTime = FileWriteTime(request.clouds);
    request.simpleShadows = request.night.size() < kShortestFileName;
    if (!request.spherical)
        request.antialias = 0;
    if (request.antialias)
        request.supersampled = 1;
}

void LogRequestSettings(LogFunction log, const CRenderRequest& r)
{
    log("center: %lf bars: %d cloudfactor: %d spherical: %d antialias: %d nightDarken: %d\r\n", r.center, r.bars,
        r.cloudfactor, r.spherical, r.antialias, r.nightDarken);
    log("spherical-center-latitude: %lf atmosphere: %d clouds: %s day: %s night: %s\r\n", r.sphericalCenterLatitude,
        r.atmosphere, r.clouds.c_str(), r.day.c_str(), r.night.c_str());
    log("sphereScale: %lf sphereOffsetX: %lf sphereOffsetY: %lf date: %04d-%02d-%02d %02d:%02d\r\n", r.sphereScale,
        r.sphereOffsetX, r.sphereOffsetY, r.date.tm_year + 1900, r.date.tm_mon + 1, r.date.tm_mday, r.date.tm_hour,
        r.date.tm_min);
}
