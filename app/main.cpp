// lumora: for now the one-shot job of the wallpaper program. The resident
// tray program (refresh timers, cloud downloads, options dialog) takes its
// place later; until then `lumora --once` shows the current Earth:
//   with an X display: one composition at the screens' size, written as the
//   data folder's "current.bmp" and installed as the desktop wallpaper;
//   without one: a 1920 x 1080 picture in the data folder, path printed.

#include "app/RenderOptions.h"
#include "wallpaper/WallpaperComposer.h"
#include "wallpaper/WallpaperInstaller.h"
#include "clouds/CloudCommand.h"
#include "engine/Generator.h"
#include "engine/Log.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "settings/Utf8Util.h"

#include <X11/Xlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The picture size when no display tells us one.
constexpr int kHeadlessWidth = 1920;
constexpr int kHeadlessHeight = 1080;

// The image set's stand-in for the downloaded clouds, so the first picture
// has clouds before the cloud updater has fetched any.
const char* const kSampleCloudsName = "clouds_sample.jpg";

void QuietLog(const char*, ...) {}

void Usage()
{
    std::fputs("usage: lumora [--once] [--verbose]\n"
               "       lumora --update-clouds [PARAMETERS-URL] [--verbose]\n"
               "Shows the current Earth once: as the desktop wallpaper when an X display is\n"
               "reachable, otherwise as a 1920x1080 picture in the data folder.\n"
               "  --once      do that and exit (the tray program is not there yet)\n"
               "  --verbose   show the render engine's and the composer's log lines\n"
               "  --update-clouds  fetch the current cloud image now (exit status 0 when a\n"
               "              new one is in place); PARAMETERS-URL stands in for the\n"
               "              \"CloudParametersUrl\" setting for this run\n"
               "To render any view to any file, use lumora-render.\n",
               stdout);
}

bool DisplayReachable()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// Copies the sample clouds to the data folder's "clouds.jpg" unless a cloud
// image is there already; the copy is renamed into place so a half-copied
// file is never taken for a downloaded one.
void ProvideSampleClouds(const std::string& imagesFolder, const std::string& dataFolder)
{
    namespace fs = std::filesystem;
    const fs::path clouds = fs::path(dataFolder) / "clouds.jpg";
    const fs::path sample = fs::path(imagesFolder) / kSampleCloudsName;
    std::error_code error;
    if (fs::exists(clouds, error) || !fs::is_regular_file(sample, error))
        return;
    const fs::path part = fs::path(dataFolder) / "clouds.jpg.part";
    if (fs::copy_file(sample, part, fs::copy_options::overwrite_existing, error)) {
        fs::rename(part, clouds, error);
        if (!error) {
            std::printf("Lumora: no clouds downloaded yet; using the image set's sample clouds.\n");
            return;
        }
    }
    fs::remove(part, error);
}

} // namespace

int main(int argc, char** argv)
{
    bool once = false;
    bool verbose = false;
    bool updateClouds = false;
    std::string cloudParametersUrl;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--update-clouds") {
            updateClouds = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                cloudParametersUrl = argv[++i];
        } else if (arg == "--once") {
            once = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::printf("lumora %s\n", LUMORA_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "lumora: unknown option '%s' (see --help)\n", arg.c_str());
            return kExitUsage;
        }
    }
    if (updateClouds)
        return RunCloudUpdateCommand(cloudParametersUrl, verbose);
    if (!once)
        std::printf("Lumora: the tray program is not there yet; showing the current Earth once "
                    "(lumora --once).\n");
    if (!verbose)
        SetCurrentLogFunction(&QuietLog);

    // As the program's start-up does: the images beside the executables are
    // the ones the settings point at, and the data folder exists.
    CImageCatalogue catalogue;
    std::string imagesFolder;
    std::string dataFolder;
    try {
        catalogue.imagesFolder = ImagesFolderBesideProgram();
        catalogue.SetDataFolder();
        imagesFolder = utf8util::Utf8FromUtf16(catalogue.imagesFolder);
        dataFolder = utf8util::Utf8FromUtf16(catalogue.dataFolder);
    } catch (const utf8util::utf8_conversion_error& e) {
        std::fprintf(stderr, "lumora: a folder name is not valid UTF-8: %s\n", e.what());
        return kExitFailed;
    }
    {
        CSettings settings;
        settings.Images = catalogue.imagesFolder;
        settings.Save();
    }
    if (!CreateDataFolder(catalogue.dataFolder)) {
        std::fprintf(stderr, "lumora: cannot create the data folder %s\n", dataFolder.c_str());
        return kExitFailed;
    }
    if (!catalogue.AllImagesPresent()) {
        std::fprintf(stderr, "lumora: the image set in %s is incomplete; build it with scripts/build-images.sh\n",
                     imagesFolder.c_str());
        return kExitFailed;
    }
    ProvideSampleClouds(imagesFolder, dataFolder);

    if (DisplayReachable()) {
        const CompositionResult composed = ComposeWallpaperNow(catalogue, verbose ? WriteDebugLine : nullptr);
        if (!composed.installed) {
            // The previous wallpaper is still in place.
            std::fprintf(stderr, "lumora: the wallpaper was not changed: %s\n", composed.failure.c_str());
            return kExitFailed;
        }
        std::printf("Lumora: the current Earth is your wallpaper: %s/current.bmp\n", dataFolder.c_str());
        return 0;
    }

    RenderOptions options;
    options.outputPath = dataFolder + "/current.bmp";
    options.width = kHeadlessWidth;
    options.height = kHeadlessHeight;
    options.imagesFolder = imagesFolder;
    options.verbose = verbose;
    const RenderJobResult result = RunRenderJob(options);
    for (const std::string& note : result.notes)
        std::fprintf(stderr, "lumora: %s\n", note.c_str());
    if (!result.ok) {
        std::fprintf(stderr, "lumora: %s\n", result.error.c_str());
        return kExitFailed;
    }
    std::printf("Lumora: no display; the current Earth is at %s\n", options.outputPath.c_str());
    return 0;
}
