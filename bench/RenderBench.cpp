// lumora-bench-render: the parts of a picture that repeat, measured with
// Google Benchmark.
//
//   Generate/<view>/<size>   one Generate with the textures already loaded
//                            (the options preview and the screen saver's
//                            settings preview redraw like this)
//   TextureLoad/<how>        one 8192 x 4096 day image into one texture:
//                            decoded and compressed on upload (the
//                            wallpaper), uploaded uncompressed, with
//                            mipmaps (the screen saver), from the compressed
//                            cache file, and the JPEG decode on its own
//
// Our own options come first and are removed before Google Benchmark sees
// the rest (--benchmark_filter=..., --benchmark_format=json, ...):
//   --images DIR        the installed image set (required)
//   --clouds-file FILE  cloud image (default: none)
//   --runs N            repetitions of each benchmark (default 5); the
//                       median, min and max of them are reported
//   --smoke             one run at a tiny size, for checking the harness

#include "bench/BenchRequest.h"
#include "codec/ImageFile.h"
#include "engine/Generator.h"
#include "platform/Log.h"
#include "engine/OpenGLEgl.h"
#include "engine/TextureSet.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Size {
    const char* name;
    int width;
    int height;
};

// The options dialog's preview: 307 x 175 dialog units of MS Shell Dlg 8 at
// 96 dpi (6 x 13 pixels per 4 x 8 units) less its 3-pixel sunken edges.
constexpr Size kPreview{"preview", 454, 278};
constexpr Size kFullHd{"1920x1080", 1920, 1080};
constexpr Size kSmoke{"64x40", 64, 40};

void QuietLog(const char*, ...) {}

double Minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// A context of our own, current on the benchmark thread, for the texture
// loads (the render engine keeps its context on its own thread).
class CTextureBench {
public:
    CTextureBench() : m_context(QuietLog) { m_context.BeginFrame(1, 1, m_pixel); }
    ~CTextureBench()
    {
        m_context.EndFrame();
        m_context.DestroyContext();
    }
    bool Ready() const { return m_context.ready; }

private:
    COpenGLEgl m_context;
    unsigned char m_pixel[4] = {};
};

std::unique_ptr<CTextureBench> g_textureBench;
// The engine lives while a generator does; a generator per benchmark would
// start a new context each time, so the process keeps one.
std::unique_ptr<CGenerator> g_generator;
std::string g_cacheFolder;

struct TextureCase {
    const char* name;
    bool compress;
    bool mipmaps;
    bool fromCache;
};

void LoadOnce(benchmark::State& state, const CRenderRequest& request, const TextureCase& how)
{
    CTextureSet textures(QuietLog);
    unsigned int texture = 0;
    if (!textures.LoadTexture(request, request.day, texture, how.compress, how.mipmaps) || texture == 0) {
        state.SkipWithError("could not load the day image");
        return;
    }
    glFinish();
    glDeleteTextures(1, &texture);
}

void BenchTextureLoad(benchmark::State& state, CRenderRequest request, TextureCase how)
{
    if (!g_textureBench) {
        g_textureBench = std::make_unique<CTextureBench>();
        if (!g_textureBench->Ready()) {
            state.SkipWithError("no OpenGL context");
            return;
        }
    }
    request.textureCacheFolder.clear();
    if (how.fromCache) {
        // A fresh cache file for this case: it is written by a first load
        // and read by every timed one.
        const std::string folder = g_cacheFolder + "/" + how.name;
        ::mkdir(folder.c_str(), 0700);
        request.textureCacheFolder = folder;
        LoadOnce(state, request, how);
    }
    for (auto _ : state)
        LoadOnce(state, request, how);
}

void BenchDecode(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        cv::Mat image;
        if (!ReadImageFileBgr(path, image)) {
            state.SkipWithError("could not decode the day image");
            return;
        }
        benchmark::DoNotOptimize(image.data);
    }
}

void BenchGenerate(benchmark::State& state, CRenderRequest request, Size size)
{
    CGenerator& generator = *g_generator;
    static_cast<CRenderRequest&>(generator) = request;
    cv::Mat image(size.height, size.width, CV_8UC4);
    // Untimed first frame: loads whatever textures this view needs.
    if (!generator.Generate(image)) {
        state.SkipWithError("Generate failed");
        return;
    }
    for (auto _ : state)
        generator.Generate(image);
    state.counters["pixels"] = size.width * size.height;
}

int Fail(const char* message)
{
    std::fprintf(stderr, "lumora-bench-render: %s\n", message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    BenchScene scene;
    ParseBenchDate("2024-03-20T12:00:00Z", scene.date);
    int runs = 5;
    bool smoke = false;

    // Our options out, Google Benchmark's in.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--images" || arg == "--clouds-file" || arg == "--runs";
        if (valued && i + 1 >= argc)
            return Fail(("option " + arg + " needs a value").c_str());
        if (arg == "--images")
            scene.imagesFolder = argv[++i];
        else if (arg == "--clouds-file")
            scene.cloudsFile = argv[++i];
        else if (arg == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--smoke")
            smoke = true;
        else
            rest.push_back(argv[i]);
    }
    if (scene.imagesFolder.empty())
        return Fail("--images DIR is required");
    if (smoke)
        runs = 1;

    char cacheTemplate[] = "/tmp/lumora-bench-cache-XXXXXX";
    if (!mkdtemp(cacheTemplate))
        return Fail("cannot make a temporary folder for the texture cache");
    g_cacheFolder = cacheTemplate;

    SetCurrentLogFunction(QuietLog);
    g_generator = std::make_unique<CGenerator>();
    auto configure = [&](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(smoke ? 1 : 3)
            ->Repetitions(runs)
            ->ReportAggregatesOnly(runs > 1)
            ->ComputeStatistics("min", Minimum)
            ->ComputeStatistics("max", Maximum);
    };

    const std::vector<Size> sizes = smoke ? std::vector<Size>{kSmoke} : std::vector<Size>{kPreview, kFullHd};
    for (BenchView view : {BenchView::Globe, BenchView::Moon, BenchView::Flat}) {
        scene.view = view;
        const CRenderRequest request = MakeBenchRequest(scene);
        for (const Size& size : sizes)
            configure(
                benchmark::RegisterBenchmark((std::string("Generate/") + BenchViewName(view) + "/" + size.name).c_str(),
                                             BenchGenerate, request, size));
    }

    scene.view = BenchView::Globe;
    const CRenderRequest request = MakeBenchRequest(scene);
    const TextureCase cases[] = {
        {"jpeg-compressed", true, false, false},        {"jpeg-uncompressed", false, false, false},
        {"cache-compressed", true, false, true},        {"jpeg-compressed-mipmaps", true, true, false},
        {"cache-compressed-mipmaps", true, true, true},
    };
    for (const TextureCase& how : cases) {
        auto* b = benchmark::RegisterBenchmark((std::string("TextureLoad/") + how.name).c_str(), BenchTextureLoad,
                                               request, how);
        configure(b);
        b->Iterations(1);
    }
    configure(benchmark::RegisterBenchmark("TextureLoad/jpeg-decode-only", BenchDecode, request.day));

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_textureBench.reset();
    g_generator.reset();

    std::error_code ignored;
    std::filesystem::remove_all(g_cacheFolder, ignored);
    return 0;
}
