/*
 * Turns source pictures and land outlines into the installed images, and can read a finished
 * folder back to test it. BuildImageSet loads and scales the sources, rasterises the water mask
 * and checks the sources against each other; after that it creates the output folder and queues
 * fourteen jobs that derive and write the images. The jobs capture the sources, palette and noise
 * by reference, which works because RunJobs joins its threads before those locals go away. Their
 * messages pass through one mutex. VerifyImageSet needs nothing from a build in memory: it rereads
 * the files and applies the same landmark and coast checks.
 */
#include "tools/imageset/ImageSetBuilder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/imageset/Derive.h"
#include "tools/imageset/Landmarks.h"
#include "tools/imageset/TopoJson.h"
#include "tools/imageset/WaterMask.h"

namespace lumora::imageset {

namespace fs = std::filesystem;

namespace {

using Log = std::function<void(const std::string&)>;

// The order matters: the night job in BuildImageSet pairs index 0 with the land lights, 1 with the
// ocean and ice lights and 2 with the night Earth.
const char* const kNightNames[3] = {"land_lights_8192.jpg", "land_ocean_ice_lights_8192.jpg", "nightearth_8192.jpg"};
const char* const kMaskName = "bathy_mask_8192.jpg";
const char* const kMoonName = "moon_8192.jpg";
const char* const kBlackName = "black.bmp";
const char* const kCloudsName = "clouds_sample.jpg";

// `month` counts from 0, so month 0 with `bathy` gives "world.topo.bathy.200401.3x8192x4096.jpg".
// The size in the name is fixed text and does not follow BuildOptions::width. VerifyImageSet
// recognises day images by the "world.topo." prefix.
std::string DayName(int month, bool bathy)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "world.topo.%s2004%02d.3x8192x4096.jpg", bathy ? "bathy." : "", month + 1);
    return buf;
}

// Logs a step with its duration when it ends.
class Timed {
public:
    // Keeps a reference to `log`, which must outlive this object; `what` is copied in, so a
    // temporary string will do.
    Timed(const Log& log, std::string what)
        : log_(log), what_(std::move(what)), start_(std::chrono::steady_clock::now())
    {
    }
    // Runs on early returns too, so the line tells how long the step took, not whether it
    // succeeded.
    ~Timed()
    {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        char buf[32];
        std::snprintf(buf, sizeof buf, " (%.1f s)", s);
        log_(what_ + buf);
    }

private:
    const Log& log_;
    std::string what_;
    std::chrono::steady_clock::time_point start_;
};

// Logs the whole list rather than the first entry, and returns true when the list is empty, so a
// call can stand directly in a condition.
bool ReportProblems(const std::vector<std::string>& problems, const std::string& what, const Log& log)
{
    for (const std::string& p : problems)
        log(what + ": " + p + "!");
    return problems.empty();
}

// Failure is signalled by an empty image alone. A picture of the wrong shape is released for that
// reason, and callers need no second test.
cv::Mat ReadSource(const std::string& folder, const char* name, int flags, const Log& log)
{
    std::string path = (fs::path(folder) / name).string();
    cv::Mat image = cv::imread(path, flags);
    if (image.empty()) {
        log("Could not read the source image " + path + "!");
    } else if (image.cols != 2 * image.rows) {
        // The geographic mapping assumes 360° across and 180° down at the same scale: 4096 × 2048
        // passes, 4096 × 2160 does not.
        log("The source image " + path + " is not a 2:1 world map!");
        image.release();
    }
    return image;
}

// When the size already fits, the result shares its pixels with `image`, so drawing into one would
// change the other.
cv::Mat Resized(const cv::Mat& image, cv::Size size, int interpolation)
{
    if (image.size() == size)
        return image;
    cv::Mat out;
    cv::resize(image, out, size, 0, 0, interpolation);
    return out;
}

// Encodes by the extension of `path`, writes "<path>.part" and renames it.
bool WriteImage(const fs::path& path, const cv::Mat& image, int jpegQuality, const Log& log)
{
    // Encoding happens in memory, with the final extension choosing the format, because ".part"
    // names no format that OpenCV knows. The quality applies to JPEG; "black.bmp" is encoded
    // without parameters.
    std::vector<uchar> bytes;
    std::vector<int> params;
    if (path.extension() == ".jpg")
        params = {cv::IMWRITE_JPEG_QUALITY, jpegQuality};
    if (!cv::imencode(path.extension().string(), image, bytes, params)) {
        log("Could not encode " + path.string() + "!");
        return false;
    }
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes the buffered bytes, so a full disk shows up in the
        // stream state here and not unnoticed in the destructor. The file also has to be closed
        // before it is renamed on Windows.
        out.close();
        if (!out) {
            log("Could not write " + part.string() + "!");
            std::error_code ignored;
            fs::remove(part, ignored);
            return false;
        }
    }
    std::error_code ec;
    // An existing image of that name is replaced in this one step, so until then the old file
    // stays complete.
    fs::rename(part, path, ec);
    if (ec) {
        log("Could not rename " + part.string() + ": " + ec.message() + "!");
        return false;
    }
    return true;
}

// Runs the jobs on `workers` threads; false when any job failed.
bool RunJobs(std::vector<std::function<bool()>>& jobs, int workers)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    // A worker count of zero or less still gets one thread; otherwise no job would run and the
    // result would be true.
    for (int i = 0; i < std::max(1, workers); ++i) {
        threads.emplace_back([&] {
            // The atomic increment hands each index to one thread. With 14 jobs and 2 workers the
            // counter ends at 16, as each worker draws one index past the end before it stops. A
            // failed job does not stop the others; it just clears `ok`, which is never set back.
            for (size_t j; (j = next++) < jobs.size();)
                if (!jobs[j]())
                    ok = false;
        });
    }
    // The threads use `next`, `ok` and `jobs` by reference, so all must finish before this
    // function returns.
    for (std::thread& t : threads)
        t.join();
    return ok;
}

} // namespace

// Gives 31 names: twelve months without "bathy.", twelve with it, three night images and four
// single files. VerifyImageSet walks this list, so a new output has to be added here to be read
// back.
std::vector<std::string> ImageSetFileNames()
{
    std::vector<std::string> names;
    for (int bathy = 0; bathy < 2; ++bathy)
        for (int m = 0; m < 12; ++m)
            names.push_back(DayName(m, bathy == 1));
    for (const char* n : kNightNames)
        names.push_back(n);
    names.push_back(kMaskName);
    names.push_back(kMoonName);
    names.push_back(kBlackName);
    names.push_back(kCloudsName);
    return names;
}

bool BuildImageSet(const BuildOptions& options, const Log& log)
{
    Timed total(log, "Image set built");
    // A width of 8192 gives 8192 × 4096, the 2:1 shape that ReadSource also demands of the
    // sources.
    const cv::Size size(options.width, options.width / 2);
    const std::string& src = options.sourcesFolder;

    DaySources day;
    cv::Mat nightSource, clouds, moon;
    {
        Timed t(log, "Sources read and scaled");
        day.base = ReadSource(src, SourceNames::kDay, cv::IMREAD_COLOR, log);
        nightSource = ReadSource(src, SourceNames::kNight, cv::IMREAD_COLOR, log);
        day.elevation = ReadSource(src, SourceNames::kElevation, cv::IMREAD_GRAYSCALE, log);
        // Read unchanged to keep the alpha channel, which a colour read would drop. The clouds are
        // not scaled with the others; their job does that after picking the channel.
        clouds = ReadSource(src, SourceNames::kClouds, cv::IMREAD_UNCHANGED, log);
        moon = ReadSource(src, SourceNames::kMoon, cv::IMREAD_COLOR, log);
        // Tested after all five reads, so one run logs every bad picture and not just the first.
        if (day.base.empty() || nightSource.empty() || day.elevation.empty() || clouds.empty() || moon.empty())
            return false;
        day.base = Resized(day.base, size, cv::INTER_CUBIC);
        nightSource = Resized(nightSource, size, cv::INTER_CUBIC);
        // Linear interpolation stays between neighbouring heights, whereas cubic can overshoot at
        // steep steps.
        day.elevation = Resized(day.elevation, size, cv::INTER_LINEAR);
        moon = Resized(moon, size, cv::INTER_CUBIC);
    }

    {
        Timed t(log, "Water mask rasterised");
        std::string landPath = (fs::path(src) / SourceNames::kLand).string();
        std::ifstream in(landPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<GeoPolygon> land;
        std::string error;
        // If the file did not open, the parser is skipped and `error` stays empty, which is why
        // the message falls back to "unreadable".
        if (!in || !ReadTopoJsonPolygons(text.str(), "land", land, error)) {
            log("Could not read the land outlines " + landPath + ": " + (error.empty() ? "unreadable" : error) + "!");
            return false;
        }
        // Water is 255 and land 0, with grey values along the anti-aliased coasts.
        day.water = RasteriseWaterMask(land, size);
    }

    // The sources must agree with each other before anything is derived.
    bool sourcesOk = ReportProblems(CheckMaskLandmarks(day.water), "water mask", log);
    // `&=` evaluates its right side even after a failure, so the problems of all four checks are
    // logged together.
    sourcesOk &= ReportProblems(CheckDayLandmarks(day.base), SourceNames::kDay, log);
    sourcesOk &= ReportProblems(CheckCoastAgreement(day.base, day.water), SourceNames::kDay, log);
    sourcesOk &= ReportProblems(CheckMoonOrientation(moon), SourceNames::kMoon, log);
    if (!sourcesOk)
        return false;

    // Measured again just for the log line; the check above has already required at least 0.95 for
    // both parts. A share of 0.973 is printed as 97.3%.
    CoastAgreement a = MeasureCoastAgreement(day.base, day.water);
    char line[200];
    std::snprintf(line, sizeof line,
                  "Coastlines agree: %.1f%% of blue samples are water, %.1f%% of land samples are not blue",
                  100.0 * a.blueIsWater, 100.0 * a.landIsNotBlue);
    log(line);

    std::error_code ec;
    // An existing folder is not an error. Coming after the source checks, this leaves the disk
    // untouched when a source is bad.
    fs::create_directories(options.imagesFolder, ec);
    if (ec) {
        log("Could not create " + options.imagesFolder + ": " + ec.message() + "!");
        return false;
    }
    const fs::path out(options.imagesFolder);
    const int q = options.jpegQuality;
    // The palette and the noise are computed once, before any thread starts, and shared by the
    // twelve month jobs.
    const DayPalette palette = EstimatePalette(day);
    const SeaIceNoise iceNoise = MakeSeaIceNoise(day.base.size());
    std::mutex logLock;
    // Jobs on different threads log at the same time, and the caller's `log` is not required to
    // cope with that.
    Log lockedLog = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(logLock);
        log(s);
    };

    std::vector<std::function<bool()>> jobs;
    for (int m = 0; m < 12; ++m) {
        // `m` is captured by value because the loop changes it before the job runs; the rest is
        // captured by reference.
        jobs.push_back([&, m] {
            cv::Mat topo, bathy;
            MakeMonthDayImages(day, palette, iceNoise, m, topo, bathy);
            // Both images of a month are checked before either is written, so a failed check
            // writes neither. The chain stops at the first image with a problem.
            bool ok = ReportProblems(CheckDayLandmarks(topo), DayName(m, false), lockedLog)
                      && ReportProblems(CheckDayLandmarks(bathy), DayName(m, true), lockedLog)
                      && ReportProblems(CheckCoastAgreement(topo, day.water), DayName(m, false), lockedLog)
                      && ReportProblems(CheckCoastAgreement(bathy, day.water), DayName(m, true), lockedLog);
            return ok && WriteImage(out / DayName(m, false), topo, q, lockedLog)
                   && WriteImage(out / DayName(m, true), bathy, q, lockedLog);
        });
    }
    jobs.push_back([&] {
        NightImages night = MakeNightImages(nightSource, day.base, day.water);
        return WriteImage(out / kNightNames[0], night.landLights, q, lockedLog)
               && WriteImage(out / kNightNames[1], night.landOceanIceLights, q, lockedLog)
               && WriteImage(out / kNightNames[2], night.nightEarth, q, lockedLog);
    });
    jobs.push_back([&] {
        // Clouds: density is the alpha channel (colour is plain white); the
        // renderer reads density from red, so a grey image serves.
        cv::Mat density;
        if (clouds.channels() == 4)
            cv::extractChannel(clouds, density, 3);
        else
            cv::cvtColor(clouds, density, cv::COLOR_BGR2GRAY);
        // Half the set's size, 4096 × 2048 for a width of 8192. Area interpolation averages the
        // covered pixels when shrinking, so thin clouds fade and do not flicker in and out.
        density = Resized(density, cv::Size(size.width / 2, size.height / 2), cv::INTER_AREA);
        return WriteImage(out / kMaskName, day.water, q, lockedLog) && WriteImage(out / kMoonName, moon, q, lockedLog)
               && WriteImage(out / kCloudsName, density, q, lockedLog)
               && WriteImage(out / kBlackName, cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 0)), q, lockedLog);
    });
    {
        Timed t(lockedLog, "Images derived and written");
        if (!RunJobs(jobs, options.jobs))
            return false;
    }
    return true;
}

bool VerifyImageSet(const std::string& imagesFolder, int width, const Log& log)
{
    Timed t(log, "Image set verified");
    const fs::path folder(imagesFolder);
    // Matches what the reduced-by-4 read flags deliver: a width of 8192 gives 2048 × 1024.
    const cv::Size quarter(width / 4, width / 8);
    bool ok = true;
    // Records a failure in `ok` and returns an empty image, so the caller can go on to the next
    // file and report more than one.
    auto read = [&](const std::string& name, int flags) {
        cv::Mat m = cv::imread((folder / name).string(), flags);
        if (m.empty()) {
            log("Could not read " + (folder / name).string() + "!");
            ok = false;
        }
        return m;
    };
    cv::Mat mask = read(kMaskName, cv::IMREAD_REDUCED_GRAYSCALE_4);
    // The coast checks need the mask for comparison, so this is the one unreadable file that ends
    // the run at once.
    if (mask.empty())
        return false;
    ok &= ReportProblems(CheckMaskLandmarks(mask), kMaskName, log);
    for (const std::string& name : ImageSetFileNames()) {
        // The mask was checked above; the black and cloud files are smaller by design and would
        // fail the size test, so they are read after the loop.
        if (name == kBlackName || name == kCloudsName || name == kMaskName)
            continue;
        cv::Mat image = read(name, cv::IMREAD_REDUCED_COLOR_4);
        if (image.empty())
            continue;
        if (image.size() != quarter) {
            log(name + " has the wrong size!");
            ok = false;
            continue;
        }
        // rfind with position 0 tests for a prefix. Night images match neither branch: being
        // readable and of the right size is enough for them.
        if (name.rfind("world.topo.", 0) == 0) {
            ok &= ReportProblems(CheckDayLandmarks(image), name, log);
            ok &= ReportProblems(CheckCoastAgreement(image, mask), name, log);
        } else if (name == kMoonName) {
            ok &= ReportProblems(CheckMoonOrientation(image), name, log);
        }
    }
    cv::Mat black = read(kBlackName, cv::IMREAD_COLOR);
    // countNonZero accepts one channel only, so reshape lays the three colour values side by side:
    // 16 × 16 pixels become 16 rows of 48 values.
    if (!black.empty() && cv::countNonZero(black.reshape(1)) != 0) {
        log(std::string(kBlackName) + " is not black!");
        ok = false;
    }
    // The image itself is not needed; a failed read clears `ok`.
    read(kCloudsName, cv::IMREAD_REDUCED_GRAYSCALE_4);
    return ok;
}

} // namespace lumora::imageset
