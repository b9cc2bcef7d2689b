// lumora-bench-settings: reading the settings file, which every program start
// pays for (Google Benchmark).
//
//   Parse/<file>          the text to keys and values, in memory
//   LoadSettings/<file>   what a start does: the file read from disk by the
//                         registry store and the wallpaper settings loaded
//                         from it (the file is rewritten between runs, so
//                         each run reads and parses it afresh)
//
// The files: 40,000 values in the program's own key (a file grown by a
// script gone wrong), 1 MB of display configurations (Display1, Display2,
// ... with every value a configuration has), and 4 MB of values, the
// largest file the store reads. Reading must stay linear in the file's size.
//
//   build/bench/bin/lumora-bench-settings [--benchmark_filter=...]

#include "store/Registry.h"
#include "store/RegistryFile.h"
#include "settings/Settings.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string Header() { return "; Lumora settings\n\n[SOFTWARE\\Lumora]\n\"Images\"=\"/opt/lumora/images\"\n"; }

// Values in the program's own key: `count` of them, or as many as fit in
// `bytes`.
std::string ManyValues(int count, std::size_t bytes = SIZE_MAX)
{
    std::string text = Header();
    char line[64];
    for (int i = 0; i < count; ++i) {
        const int length = std::snprintf(line, sizeof line, "\"Value%d\"=dword:%08x\n", i, static_cast<unsigned>(i));
        if (text.size() + static_cast<std::size_t>(length) > bytes)
            break;
        text += line;
    }
    return text;
}

// Display configurations, each as the program writes one, until `bytes`.
std::string DisplayKeys(std::size_t bytes)
{
    std::string text = Header();
    for (int display = 1; text.size() < bytes; ++display) {
        text += "\n[SOFTWARE\\Lumora\\Display" + std::to_string(display) + "]\n";
        text += "\"MonitorName\"=\"DELL U2720Q (DP-" + std::to_string(display) + ")\"\n";
        for (const char* name :
             {"CenterOn",       "Crop",         "Spherical",     "Image",         "ImageCrop",    "SphericalLatitude",
              "SphereSize",     "AngleOfView",  "SphereOffsetX", "SphereOffsetY", "Moon",         "MoonCameraX",
              "MoonCameraY",    "MoonCameraZ",  "MoonZoom",      "MoonOffsetX",   "MoonOffsetY",  "MoonSunBrightness",
              "NighttimeImage", "DaytimeImage", "CloudFactor",   "NightShadow",   "SunBrightness"})
            text += std::string("\"") + name + "\"=dword:00000064\n";
        text += "\"ImagePath\"=\"/home/someone/Pictures/wallpaper.jpg\"\n";
    }
    return text;
}

struct File {
    const char* name;
    std::string text;
};

const std::vector<File>& Files()
{
    static const std::vector<File> files = {
        {"40000_values", ManyValues(40000)},
        {"1MB_displays", DisplayKeys(1u << 20)},
        // Room left for the line LoadSettings adds.
        {"4MB_values", ManyValues(1 << 30, registry_file::kMaxFileBytes - 64)},
    };
    return files;
}

void Parse(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        registry_file::Hive hive;
        benchmark::DoNotOptimize(registry_file::Parse(*text, &hive));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void LoadSettings(benchmark::State& state, const std::string* text)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("lumora-bench-settings-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    UniqueHKEY hive(RegOpenStoreAt(folder.string()));
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // A different last line each round: the store cannot keep what it
            // parsed last time.
            std::ofstream out(folder / "registry.txt", std::ios::binary | std::ios::trunc);
            out << *text << "; round " << ++round << "\n";
        }
        state.ResumeTiming();
        CSettings settings(hive.get());
        benchmark::DoNotOptimize(settings.configurations.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

int main(int argc, char** argv)
{
    for (const File& file : Files()) {
        benchmark::RegisterBenchmark((std::string("Parse/") + file.name).c_str(), Parse, &file.text)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("LoadSettings/") + file.name).c_str(), LoadSettings, &file.text)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
