// lumora-bench-wallpaper: one cold wallpaper picture, the way the wallpaper
// program makes it (a fresh render engine, the textures decoded and
// compressed on upload, the frame read back and written as a BMP), with
// switches the wallpaper program does not have: the atmosphere and star
// passes and the Moon can be left out, so the picture can be compared with
// xplanet's, and a texture cache folder can be named, for a warm-file run.
//
// With --timings it writes where the time went to standard output, from the
// engine's own log lines and a few marks of its own:
//   phase <name> <milliseconds>
// for every phase, then "total <milliseconds>" spent inside main(); the rest
// of the process's wall time is loading, start-up and exit.

#include "bench/BenchRequest.h"
#include "codec/ImageEncoder.h"
#include "engine/Generator.h"
#include "platform/Log.h"
#include "desktop/Desktop.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"
#include "tests/support/SampleImages.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    Clock::time_point at;
    std::string text;
};

// The engine's log sink is a plain function pointer, so its lines are kept in
// a process-wide record (one wallpaper per process).
std::mutex g_eventsMutex;
std::vector<Event> g_events;
bool g_verbose = false;

void Mark(const std::string& text)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back({now, text});
    if (g_verbose)
        std::fprintf(stderr, "%s\n", text.c_str());
}

void RecordLogLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(format, args);
    va_end(args);
    Mark(line);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The phase that the stretch of time after an event belongs to.
const char* PhaseAfter(const std::string& event)
{
    if (StartsWith(event, "Loading texture from"))
        return "decode";
    if (StartsWith(event, "Loading cached texture from"))
        return "cache-read";
    if (StartsWith(event, "Texture loaded from file") || StartsWith(event, "Max texture size")
        || StartsWith(event, "Resizing texture") || StartsWith(event, "Resized."))
        return "upload+compress";
    if (StartsWith(event, "Saving compressed texture") || StartsWith(event, "Texture level #"))
        return "cache-write";
    if (StartsWith(event, "Compiling"))
        return "shaders";
    if (StartsWith(event, "Linking done.") || event == "mark:draw-start")
        return "draw";
    if (event == "mark:generate-start" || StartsWith(event, "Entering thread"))
        return "context";
    if (event == "mark:drawn")
        return "readback+shrink+flip";
    if (event == "mark:generated")
        return "bmp-write";
    if (event == "mark:install-start")
        return "install";
    if (event == "mark:written" || event == "mark:installed" || StartsWith(event, "Stopping thread")
        || StartsWith(event, "Destroying context") || StartsWith(event, "Leaving thread"))
        return "teardown";
    if (event == "mark:main")
        return "engine-start";
    return "context"; // "Initializing context...", the settings dump, anything else
}

// A frame comes back even when a texture could not be loaded or a shader
// did not build; the engine says so only in its log.
bool EngineReportedFailure()
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    bool failed = false;
    for (const Event& e : g_events)
        if (StartsWith(e.text, "Could not") || e.text == "FATAL ERROR") {
            std::fprintf(stderr, "lumora-bench-wallpaper: %s\n", e.text.c_str());
            failed = true;
        }
    return failed;
}

void PrintTimings(Clock::time_point mainStart)
{
    std::map<std::string, double> phases;
    std::vector<std::string> order;
    auto add = [&](const std::string& phase, double ms) {
        if (!phases.count(phase))
            order.push_back(phase);
        phases[phase] += ms;
    };
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    for (size_t i = 0; i + 1 < g_events.size(); ++i)
        add(PhaseAfter(g_events[i].text),
            std::chrono::duration<double, std::milli>(g_events[i + 1].at - g_events[i].at).count());
    for (const std::string& phase : order)
        std::printf("phase %s %.1f\n", phase.c_str(), phases[phase]);
    const double inMain = std::chrono::duration<double, std::milli>(g_events.back().at - mainStart).count();
    std::printf("total %.1f\n", inMain);
}

const char kUsage[] = "usage: lumora-bench-wallpaper --images DIR [options] -o FILE.bmp\n"
                      "  --images DIR          the installed image set\n"
                      "  --clouds-file FILE    cloud image (default: none, no clouds)\n"
                      "  --size WxH            default 1920x1080\n"
                      "  --view globe|moon|flat  default globe\n"
                      "  --date YYYY-MM-DDTHH:MM:SSZ  default 2024-03-20T12:00:00Z\n"
                      "  --center LON          longitude in the middle, default 0\n"
                      "  --no-atmosphere, --no-stars, --no-moon  leave those out\n"
                      "  --cache-folder DIR    compressed texture cache (the wallpaper uses none)\n"
                      "  --install-display D   also set the picture on the root window of X display D\n"
                      "  --timings             print the phases on standard output\n"
                      "  --verbose             the engine's log on standard error\n"
                      "or:    lumora-bench-wallpaper --write-sample-images DIR\n"
                      "  writes a tiny stand-in image set (every installed name) into DIR\n";

int Usage(const char* problem)
{
    std::fprintf(stderr, "lumora-bench-wallpaper: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point mainStart = Clock::now();
    Mark("mark:main");

    BenchScene scene;
    ParseBenchDate("2024-03-20T12:00:00Z", scene.date);
    int width = 1920;
    int height = 1080;
    std::string output;
    std::string cacheFolder;
    std::string installDisplay;
    bool timings = false;

    if (argc == 3 && std::string(argv[1]) == "--write-sample-images") {
        const std::string failed = WriteSampleImages(argv[2]);
        if (failed.empty())
            return 0;
        std::fprintf(stderr, "lumora-bench-wallpaper: cannot write %s\n", failed.c_str());
        return 1;
    }

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--no-atmosphere") {
            scene.atmosphere = false;
        } else if (arg == "--no-stars") {
            scene.stars = false;
        } else if (arg == "--no-moon") {
            scene.moon = false;
        } else if (arg == "--timings") {
            timings = true;
        } else if (arg == "--verbose") {
            g_verbose = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            const char* v = value();
            if (!v)
                return Usage(("option " + arg + " needs a value").c_str());
            if (arg == "--images")
                scene.imagesFolder = v;
            else if (arg == "--clouds-file")
                scene.cloudsFile = v;
            else if (arg == "-o")
                output = v;
            else if (arg == "--cache-folder")
                cacheFolder = v;
            else if (arg == "--install-display")
                installDisplay = v;
            else if (arg == "--center")
                scene.centerLongitude = std::atoi(v);
            else if (arg == "--size" && !ParseBenchSize(v, width, height))
                return Usage("--size wants WIDTHxHEIGHT");
            else if (arg == "--view" && !ParseBenchView(v, scene.view))
                return Usage("--view wants globe, moon or flat");
            else if (arg == "--date" && !ParseBenchDate(v, scene.date))
                return Usage("--date wants YYYY-MM-DDTHH:MM:SSZ");
            else if (arg != "--size" && arg != "--view" && arg != "--date")
                return Usage(("unknown option " + arg).c_str());
        }
    }
    if (scene.imagesFolder.empty() || output.empty())
        return Usage("--images and -o are required");

    SetCurrentLogFunction(RecordLogLine);
    bool ok = false;
    {
        CGenerator generator;
        static_cast<CRenderRequest&>(generator) = MakeBenchRequest(scene);
        generator.textureCacheFolder = cacheFolder;
        // Drawing is queued until the driver is told to finish; finishing
        // here parts the drawing from the read-back in the timings.
        generator.SetDrawHook([](const CRenderRequest&) {
            Mark("mark:draw-start");
            glFinish();
            Mark("mark:drawn");
        });
        cv::Mat image(height, width, CV_8UC4);
        Mark("mark:generate-start");
        ok = generator.Generate(image);
        Mark("mark:generated");
        ok = ok && !EngineReportedFailure();
        if (ok) {
            // Opaque, as the wallpaper bitmap is: the frame's alpha is 0
            // wherever nothing was drawn.
            const cv::Mat opaque(image.size(), CV_8UC1, cv::Scalar(255));
            const int alphaChannel[] = {0, 3};
            cv::mixChannels(&opaque, 1, &image, 1, alphaChannel, 1);
            ok = WriteImageFile(output, image);
            Mark("mark:written");
            if (ok && !installDisplay.empty()) {
                char absolute[4096];
                const std::string path = realpath(output.c_str(), absolute) ? absolute : output;
                Mark("mark:install-start");
                if (!SetRootWindowWallpaper(installDisplay, path, WallpaperPlacement::Tile))
                    std::fprintf(stderr, "lumora-bench-wallpaper: could not install on %s\n", installDisplay.c_str());
                Mark("mark:installed");
            }
        }
    }
    Mark("mark:end");
    if (!ok) {
        std::fprintf(stderr, "lumora-bench-wallpaper: no picture written\n");
        return 1;
    }
    if (timings)
        PrintTimings(mainStart);
    return 0;
}
