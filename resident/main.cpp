// lumora: the resident wallpaper program in the tray (resident/Resident.cpp),
// and `lumora --once`, which shows the current Earth once:
//   with a desktop (an X display or a Wayland compositor): one composition at
//   the screens' size, written as the data folder's "current.bmp" and
//   installed as the desktop wallpaper;
//   without one: a 1920 x 1080 picture in the data folder, path printed.

#include "text/Printable.h"
#include "render/RenderOptions.h"
#include "resident/ComposerProcess.h"
#include "resident/Resident.h"
#include "wallpaper/WallpaperComposer.h"
#include "wallpaper/WallpaperInstaller.h"
#include "clouds/CloudCommand.h"
#include "engine/Generator.h"
#include "platform/Log.h"
#include "desktop/Desktop.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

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

void QuietLog(const char*, ...) {}

void Usage()
{
    std::fputs("usage: lumora [--verbose] [--options | /install | /uninstall | /autostart]\n"
               "       lumora --once [--verbose]\n"
               "       lumora --update-clouds [PARAMETERS-URL] [--verbose]\n"
               "Keeps the current Earth as the desktop wallpaper, refreshed from the tray.\n"
               "Every start stores the settings (the first one their defaults) and, the\n"
               "first time, the log-on entry; where they cannot be stored, the options open.\n"
               "  --options    open the options (of the running Lumora, if there is one)\n"
               "  /install     write the log-on entry and start Lumora\n"
               "  /uninstall   end the running Lumora, remove the wallpaper, the log-on entry\n"
               "               and the data folder (the settings stay)\n"
               "  /autostart   the log-on start: does nothing before Lumora was first started\n"
               "               by hand, or after the user chose Exit\n"
               "  --once       show the current Earth once and exit: as the wallpaper when a\n"
               "               desktop is reachable (X11 or Wayland), else as a 1920x1080\n"
               "               picture in the data folder\n"
               "  --verbose    show the render engine's and the composer's log lines\n"
               "  --update-clouds [PARAMETERS-URL]  fetch the current cloud image now (exit\n"
               "               status 0 when a new one is in place); PARAMETERS-URL stands in\n"
               "               for the \"CloudParametersUrl\" setting for this run\n"
               "The command words may also be written --install, --uninstall, --autostart.\n"
               "To render any view to any file, use lumora-render.\n",
               stdout);
}

// A desktop to show the wallpaper on: a Wayland compositor that lists its
// outputs, or an X display.
bool DisplayReachable()
{
    if (!CurrentCompositorOutputs().empty())
        return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool once = false;
    bool verbose = false;
    bool updateClouds = false;
    bool compose = false;
    std::string composeImages;
    std::string cloudParametersUrl;
    ResidentOptions resident;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--update-clouds") {
            updateClouds = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                cloudParametersUrl = argv[++i];
        } else if (arg == kComposeWord && i + 1 < argc) {
            // The resident's compositions (not for the command line).
            compose = true;
            composeImages = argv[++i];
        } else if (arg == "--once") {
            once = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--options") {
            resident.openOptions = true;
        } else if (arg.rfind("-", 0) != 0 || ParseStartWord(arg) != StartWord::Normal) {
            words.push_back(arg); // the command word, or text that makes a normal start
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::printf("lumora %s\n", LUMORA_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "lumora: unknown option '%s' (see --help)\n", Printable(arg).c_str());
            return kExitUsage;
        }
    }
    if (updateClouds)
        return RunCloudUpdateCommand(cloudParametersUrl, verbose);
    if (compose)
        return RunComposeCommand(composeImages, verbose);
    if (!once) {
        for (const std::string& word : words)
            resident.argumentText += (resident.argumentText.empty() ? "" : " ") + word;
        resident.word = ParseStartWord(resident.argumentText);
        resident.verbose = verbose;
        return RunResident(resident, argc, argv);
    }
    if (!verbose)
        SetCurrentLogFunction(&QuietLog);

    // As the program's start-up does: the images beside the executables are
    // the ones the settings point at (recorded only in settings that exist:
    // this one picture creates none, so a log-on start and the screen saver
    // still wait for Lumora's own first start), and the data folder exists.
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
    if (SettingsStored()) {
        CSettings settings;
        settings.Images = catalogue.imagesFolder;
        settings.Save();
    }
    if (!CreateDataFolder(catalogue.dataFolder)) {
        std::fprintf(stderr, "lumora: cannot create the data folder %s\n", Printable(dataFolder).c_str());
        return kExitFailed;
    }
    if (!catalogue.AllImagesPresent()) {
        std::fprintf(stderr, "lumora: the image set in %s is incomplete; build it with scripts/build-images.sh\n",
                     Printable(imagesFolder).c_str());
        return kExitFailed;
    }
    ProvideSampleClouds(catalogue);

    if (DisplayReachable()) {
        const CompositionResult composed = ComposeWallpaperNow(catalogue, verbose ? WriteDebugLine : nullptr);
        for (const std::string& note : composed.notes)
            std::fprintf(stderr, "lumora: %s\n", Printable(note).c_str());
        if (!composed.installed) {
            // The previous wallpaper is still in place.
            std::fprintf(stderr, "lumora: the wallpaper was not changed: %s\n", Printable(composed.failure).c_str());
            return kExitFailed;
        }
        std::printf("Lumora: the current Earth is your wallpaper: %s/current.bmp\n", Printable(dataFolder).c_str());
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
        std::fprintf(stderr, "lumora: %s\n", Printable(note).c_str());
    if (!result.ok) {
        std::fprintf(stderr, "lumora: %s\n", Printable(result.error).c_str());
        return kExitFailed;
    }
    std::printf("Lumora: no display; the current Earth is at %s\n", Printable(options.outputPath).c_str());
    return 0;
}
