/*
 * Holds both ends of a wallpaper composition that runs in a child process. ComposeInOwnProcess
 * starts the executable with the command word and the images folder, blocks until it ends, and
 * installs the picture only after exit status 0. RunComposeCommand is the child's side: it builds
 * its own catalogue from that folder argument and composes without installing. Both sides share
 * kComposeFailed, which tells the parent that the child has already given its reason.
 */
#include "resident/ComposerProcess.h"

#include "platform/Log.h"
#include "platform/Command.h"
#include "text/Printable.h"
#include "resident/Resident.h"
#include "text/Utf8Util.h"
#include "wallpaper/WallpaperComposer.h"
#include "wallpaper/WallpaperInstaller.h"

#include <mutex>
#include <vector>

const char* const kComposeWord = "--compose-wallpaper";

namespace {

// The exit status of a composing process that said why it wrote nothing.
constexpr int kComposeFailed = 1;

void QuietLog(const char*, ...) {}

} // namespace

bool ComposeInOwnProcess(const std::string& executable, const CImageCatalogue& catalogue, bool persist, bool verbose,
                         const std::function<void(const std::string&)>& debugLine)
{
    // The catalogue keeps the folder as UTF-16, while program arguments are bytes. A name that
    // cannot be converted ends the attempt before a process is started.
    std::string images;
    try {
        images = utf8util::Utf8FromUtf16(catalogue.imagesFolder);
    } catch (const utf8util::utf8_conversion_error&) {
        debugLine("Wallpaper left as it was: the images folder's name is not valid UTF-8");
        return false;
    }
    std::vector<std::string> argv = {executable, kComposeWord, images};
    if (verbose)
        argv.push_back("--verbose");
    const pid_t pid = StartWorkerProgram(argv);
    if (pid < 0) {
        debugLine("Wallpaper left as it was: cannot start " + Printable(executable) + " to compose it");
        return false;
    }
    const ProgramEnd end = WaitForProgram(pid);
    if (end.exitStatus != 0) {
        // A composition that failed has said why; anything else has not.
        if (end.exitStatus != kComposeFailed)
            debugLine("Wallpaper left as it was: the composition ended with " + ProgramEndText(end));
        return false;
    }
    // Two separate outcomes: `placed` says whether the placement was stored, `shown` whether the
    // desktop took the picture. Only `shown` decides the return value, so placed = false with
    // shown = true logs a line and still returns true.
    bool shown = false;
    const bool placed = InstallWallpaper(catalogue, persist, &shown);
    if (!placed)
        debugLine("The wallpaper's placement could not be stored: the settings cannot be written");
    if (shown)
        return true;
    debugLine("Wallpaper left as it was: the desktop did not take the new picture");
    return false;
}

int RunComposeCommand(const std::string& imagesFolder, bool verbose)
{
    EndWithStartingThread();
    if (!verbose)
        SetCurrentLogFunction(&QuietLog);
    CImageCatalogue catalogue;
    try {
        catalogue.SetDataFolder();
        catalogue.imagesFolder = utf8util::Utf16FromUtf8(imagesFolder);
    } catch (const utf8util::utf8_conversion_error&) {
        WriteDebugLine("Wallpaper left as it was: a folder's name is not valid UTF-8");
        return kComposeFailed;
    }
    // The first composition makes the data folder, and a later one makes it
    // again when it was removed meanwhile.
    if (!CreateDataFolder(catalogue.dataFolder)) {
        WriteDebugLine("Wallpaper left as it was: cannot create the data folder");
        return kComposeFailed;
    }
    ProvideSampleClouds(catalogue);
    std::mutex compositionLock; // the resident serialises its compositions
    ComposerEnvironment environment;
    // Reports success without touching the desktop, so the composer's `installed` result can serve
    // as the exit status here.
    environment.install = [](bool) { return true; }; // the resident's part
    CWallpaperComposer composer(compositionLock, catalogue, std::move(environment));
    return composer.ComposeWallpaper(false).installed ? 0 : kComposeFailed;
}
