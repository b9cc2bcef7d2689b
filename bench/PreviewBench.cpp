// lumora-bench-preview: one refresh of the options dialog's live preview,
// the way moving a slider redraws it - collect the controls, render the
// edited configuration at the preview's size with the textures already
// loaded, wrap the picture for the preview and paint it - with Google
// Benchmark, on Qt's offscreen platform.
//
//   Refresh/<view>   one whole refresh of the globe, Moon or flat preview
//   Show             the dialog's own share of it: wrapping the rendered
//                    picture and painting the preview
//
//   lumora-bench-preview --images DIR [--clouds-file FILE] [--runs N] [google benchmark options]
//
// The dialog reads its settings from a private, empty configuration folder
// (the default configuration); the clouds file, when given, is copied into
// the private data folder as the downloaded clouds.

#include "options/LumoraDlg.h"
#include "options/LumoraDlgViews.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"
#include "ui/MyStatic.h"
#include "ui/PreviewBitmap.h"

#include <QApplication>
#include <QTabBar>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

CLumoraDlg* g_dialog = nullptr;

void PickPage(int pageId)
{
    auto* tabs = g_dialog->findChild<CTabCtrlSSL*>(QStringLiteral("viewTabs"));
    tabs->TabBar()->setCurrentIndex(tabs->IndexOfPageId(pageId));
}

// Runs the event loop until the dialog's coalescing timer has fired and the
// preview it started is drawn and shown.
void SettlePreview()
{
    while (g_dialog->PreviewPending())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void BenchRefresh(benchmark::State& state, int pageId)
{
    SettlePreview();
    PickPage(pageId); // also draws once, loading this view's textures
    g_dialog->OnCompositionFinished();
    CMyStatic* preview = g_dialog->ActivePreviewPage()->Preview();
    const int before = g_dialog->PreviewRenders();
    for (auto _ : state) {
        g_dialog->OnCompositionFinished(); // starts a refresh at once: no timer is pending
        SettlePreview();
        preview->repaint();
    }
    if (g_dialog->PreviewRenders() - before != static_cast<int>(state.iterations()))
        state.SkipWithError("a refresh did not render");
    state.counters["width"] = preview->PictureSize().width();
    state.counters["height"] = preview->PictureSize().height();
}

// The dialog's own share of a refresh: the rendered picture wrapped for Qt,
// handed to the three previews and painted.
void BenchShow(benchmark::State& state)
{
    SettlePreview();
    CMyStatic* preview = g_dialog->ActivePreviewPage()->Preview();
    const cv::Mat picture = g_dialog->PreviewImage();
    for (auto _ : state) {
        const QImage shown = MakePreviewBitmap(picture);
        preview->SetPicture(shown);
        preview->repaint();
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string images, clouds;
    int runs = 5;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--images") && i + 1 < argc)
            images = argv[++i];
        else if (!std::strcmp(argv[i], "--clouds-file") && i + 1 < argc)
            clouds = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    if (images.empty()) {
        std::fprintf(stderr,
                     "usage: lumora-bench-preview --images DIR [--clouds-file FILE] [--runs N] [benchmark options]\n");
        return 2;
    }
    // Never the user's settings, data or desktop.
    const std::string work = "/tmp/lumora-bench-preview-" + std::to_string(getpid());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string folder = work + "/" + var;
        std::filesystem::create_directories(folder);
        setenv(var, folder.c_str(), 1);
    }
    if (!clouds.empty()) {
        const std::string dataFolder = work + "/XDG_DATA_HOME/Lumora";
        std::filesystem::create_directories(dataFolder);
        std::error_code error;
        std::filesystem::copy_file(clouds, dataFolder + "/clouds.jpg", error);
        if (error) {
            std::fprintf(stderr, "lumora-bench-preview: cannot copy %s: %s\n", clouds.c_str(), error.message().c_str());
            return 1;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    {
        CSettings settings;
        settings.Images = utf8util::Utf16FromUtf8(images);
        settings.Save();
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    OptionsDialogEnvironment env;
    // The offscreen screen is small: the dialog keeps its natural size (and
    // preview) as on a desktop screen.
    env.availableArea = [](const QWidget*) { return QRect(0, 0, 1920, 1200); };
    CLumoraDlg dialog([](unsigned) {}, env);
    dialog.show();
    g_dialog = &dialog;

    for (auto [name, page] : {std::pair{"Refresh/globe", static_cast<int>(kPageSpherical)},
                              std::pair{"Refresh/moon", static_cast<int>(kPageMoon)},
                              std::pair{"Refresh/flat", static_cast<int>(kPageFlat)}})
        benchmark::RegisterBenchmark(name, [page = page](benchmark::State& state) { BenchRefresh(state, page); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(runs)
            ->ReportAggregatesOnly(runs > 1);

    benchmark::RegisterBenchmark("Show", BenchShow)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(runs)
        ->ReportAggregatesOnly(runs > 1);

    int benchArgc = static_cast<int>(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_dialog = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
