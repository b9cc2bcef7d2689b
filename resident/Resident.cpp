#include "resident/Resident.h"

#include "clouds/CloudUpdater.h"
#include "platform/Log.h"
#include "options/LumoraDlg.h"
#include "platform/Autostart.h"
#include "platform/Command.h"
#include "platform/Folders.h"
#include "platform/Instance.h"
#include "platform/Memory.h"
#include "text/Printable.h"
#include "update/Update.h"
#include "resident/ComposerProcess.h"
#include "resident/LumoraApp.h"
#include "resident/MonitorsWatcher.h"
#include "resident/SleepWatcher.h"
#include "resident/SystemTray.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"
#include "ui/AboutDlg.h"
#include "ui/DialogRoutines.h"
#include "wallpaper/WallpaperComposer.h"
#include "wallpaper/WallpaperInstaller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMORA_UPDATE_FEED_URL
#define LUMORA_UPDATE_FEED_URL ""
#endif
const char* const kUpdateFeedUrl = LUMORA_UPDATE_FEED_URL;

namespace {

const char* const kAlreadyRunning = "Lumora is already running. Look for the globe icon in your system tray.";
// The same notice where the desktop shows no tray to look in.
const char* const kAlreadyRunningNoTray =
    "Lumora is already running. Open its options from the application menu (Lumora, Options), "
    "or with the command: lumora --options";
const char* const kUpdateKey = "SOFTWARE\\Lumora\\Update";
// How long "/uninstall" waits for the running instance to shut down: its own
// limits for the cloud updater and the composition, and some slack.
constexpr int kCloseWaitMs = kCloudStopWaitMs + kCompositionWaitMs + 5000;

void QuietLog(const char*, ...) {}

void DebugLine(const std::string& line) { WriteDebugLine(line); }

std::string Utf8(const std::u16string& text)
{
    try {
        return utf8util::Utf8FromUtf16(text);
    } catch (const utf8util::utf8_conversion_error&) {
        return {};
    }
}

std::string UserName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : std::to_string(::getuid());
}

// Writes to a closed terminal or pipe fail instead of ending the program. A
// handler that does nothing rather than SIG_IGN: an ignored signal stays
// ignored in the tools the program starts, a handled one is reset for them.
void IgnoreBrokenPipe(int) {}

// The file that takes a detached instance's output:
// $XDG_STATE_HOME/lumora/lumora.log (default ~/.local/state), opened fresh;
// -1 when it cannot be made.
int OpenLogFile()
{
    const std::string state = UserFolder("XDG_STATE_HOME", "/.local/state");
    if (state.empty() || MakeFolders(state + "/lumora") != 0)
        return -1;
    return ::open((state + "/lumora/lumora.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Starts our own executable, detached, with no arguments, in `folder`: a
// session of its own, input from /dev/null and output to the log file (or
// /dev/null), so it outlives the installer's terminal and any pipe the
// installer's output goes through.
bool StartOwnExecutable(const std::string& executable, const std::string& folder)
{
    const int log = OpenLogFile();
    const pid_t pid = StartDetachedProgram({executable}, folder, log);
    if (log >= 0)
        ::close(log);
    return pid > 0;
}

bool WriteOurAutostartEntry(const std::string& executable)
{
    const int error =
        WriteAutostartEntry("lumora", "Lumora", "The Earth as your desktop wallpaper", executable, {"/autostart"});
    if (error)
        DebugLine("Could not write the log-on entry " + AutostartEntryPath("lumora") + ": " + std::strerror(error));
    return error == 0;
}

// `startupLines`: the start-up lines were shown, so the folder is said again
// where they go (a log file, or --verbose), never on its own on a terminal.
int Uninstall(const CImageCatalogue& catalogue, const std::string& programFolder, const std::string& runtime,
              bool startupLines)
{
    if (startupLines)
        DebugLine("Current directory: " + programFolder);
    std::string answer;
    const std::string sinkPath = runtime + "/" + kCommandSinkName;
    if (!runtime.empty() && ::access(sinkPath.c_str(), F_OK) == 0)
        DebugLine("Sending WM_CLOSE to running process...");
    const SendResult sent = SendInstanceCommand(runtime, "close", kCloseWaitMs, &answer);
    if (sent == SendResult::Answered && answer == "refused")
        DebugLine("The running process refused to close");
    else if (sent == SendResult::Failed)
        DebugLine("The running process did not confirm that it closed");
    DebugLine("Removing wallpaper...");
    RemoveWallpaper();
    RemoveAutostartEntry("lumora");
    const std::string data = Utf8(catalogue.dataFolder);
    DebugLine("Removing directory: " + data);
    if (const int error = DeleteFolderTree(data)) {
        std::fprintf(stderr, "lumora: could not remove the data folder %s: %s\n", Printable(data).c_str(),
                     std::strerror(error));
        return 1;
    }
    return 0;
}

// Tells the user what the update check found (GUI thread).
void PresentUpdateResult(const UpdateCheckResult& result)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Lumora"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    QString text;
    switch (result.outcome) {
    case UpdateCheckResult::Outcome::NewerAvailable: {
        // The version, the link and the error come from the feed's server.
        text = QStringLiteral("Lumora %1 is available; you have %2.")
                   .arg(ShownText(result.release.version).toHtmlEscaped(), QStringLiteral(LUMORA_VERSION));
        if (!result.release.link.empty()) {
            const QString link = ShownText(result.release.link).toHtmlEscaped();
            text += QStringLiteral("<br><br><a href=\"%1\">%1</a>").arg(link);
        }
        break;
    }
    case UpdateCheckResult::Outcome::UpToDate:
        text = QStringLiteral("Lumora %1 is the newest version.").arg(QStringLiteral(LUMORA_VERSION));
        break;
    case UpdateCheckResult::Outcome::Failed:
        box.setIcon(QMessageBox::Warning);
        text = QStringLiteral("Could not check for updates: %1").arg(ShownText(result.error).toHtmlEscaped());
        break;
    }
    box.setText(text);
    box.exec();
}

// Says why the single-instance lock cannot be had: one line on standard
// error and a message box, since a start from a menu has no terminal.
void ReportLockFailure(const std::string& why)
{
    std::fprintf(stderr, "lumora: cannot take the single-instance lock: %s\n", Printable(why).c_str());
    QMessageBox box(
        QMessageBox::Critical, QStringLiteral("Lumora"),
        QStringLiteral("Lumora cannot start: it cannot take its single-instance lock (%1).").arg(ShownText(why)));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Records the update library's setting (what the library reads at its
// start) once there are settings.
void EnableUpdateChecks()
{
    HKEY update = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Lumora\\UPDATE", 0, KEY_ALL_ACCESS, &update, nullptr)
        == ERROR_SUCCESS) {
        RegSetString(update, "CheckForUpdates", "1");
        RegCloseKey(update);
    }
}

// What went wrong with the settings at this start, said in a message of its
// own (the log alone is not read): what the store found wrong with its file
// (damaged lines skipped, the file kept aside, too large, unreadable) and,
// when the start could not store the settings, why, what mends it and what
// Lumora does meanwhile (`waiting`: it waits in the options for settings it
// can store). Empty when nothing went wrong.
QString SettingsProblemText(const std::vector<RegStoreNotice>& notices, LSTATUS stored, bool waiting)
{
    QString text;
    if (!notices.empty()) {
        text = QStringLiteral("Lumora found a problem with its settings file:");
        for (const RegStoreNotice& notice : notices)
            text += QStringLiteral("\n\n") + QString::fromStdString(notice.text);
    }
    if (stored != ERROR_SUCCESS) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += SettingsNotSavedText(stored, RegStoreFolderOf(HKEY_CURRENT_USER));
        text += waiting ? QStringLiteral("\n\nUntil the settings can be stored Lumora waits in its options: "
                                         "press OK there once this is mended, or Cancel to end Lumora.")
                        : QStringLiteral("\n\nLumora runs with the settings stored before; changes made in its "
                                         "options cannot be stored until this is mended.");
    }
    return text;
}

// Shows `text` in a message box of its own, over `parent` when given; the
// program goes on meanwhile.
void ShowSettingsProblem(const QString& text, QWidget* parent = nullptr)
{
    if (text.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Lumora settings"), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

bool HaveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

void ProvideSampleClouds(const CImageCatalogue& catalogue)
{
    namespace fs = std::filesystem;
    const std::string dataFolder = Utf8(catalogue.dataFolder);
    // Compositions call this from their own threads before they queue.
    static std::mutex copying;
    std::lock_guard<std::mutex> guard(copying);
    const fs::path clouds = fs::path(dataFolder) / "clouds.jpg";
    const fs::path sample = Utf8(catalogue.SampleCloudsPath());
    std::error_code error;
    if (dataFolder.empty() || fs::exists(clouds, error) || !fs::is_regular_file(sample, error))
        return;
    const fs::path part = fs::path(dataFolder) / "clouds.jpg.part";
    if (fs::copy_file(sample, part, fs::copy_options::overwrite_existing, error)) {
        // A link, not a rename: it never replaces clouds the cloud updater
        // put in place meanwhile.
        const bool placed = ::link(part.c_str(), clouds.c_str()) == 0;
        fs::remove(part, error);
        if (placed)
            std::printf("Lumora: no clouds downloaded yet; using the image set's sample clouds.\n");
        return;
    }
    fs::remove(part, error);
}

int RunResident(const ResidentOptions& options, int argc, char** argv)
{
    struct sigaction brokenPipe = {};
    brokenPipe.sa_handler = IgnoreBrokenPipe;
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);
    if (!options.verbose)
        SetCurrentLogFunction(&QuietLog);
    // The start-up lines belong in a log: a file (the log /install and
    // scripts/run.sh send the output to) always gets them, a terminal or a
    // pipe only with --verbose.
    struct stat standardError = {};
    const bool toFile = ::fstat(STDERR_FILENO, &standardError) == 0 && S_ISREG(standardError.st_mode);
    const bool startupLines = options.verbose || toFile;
    const std::string programFolder = Utf8(ProgramFolder());
    if (startupLines) {
        DebugLine("User name: " + UserName());
        DebugLine("Current directory: " + programFolder);
        DebugLine("Command line: " + options.argumentText);
    }
    if (!programFolder.empty() && ::chdir(programFolder.c_str()) != 0)
        DebugLine("Cannot change to the program folder");
    const std::string executable = programFolder + "lumora";

    if (options.word == StartWord::Install) {
        WriteOurAutostartEntry(executable);
        if (!StartOwnExecutable(executable, programFolder))
            DebugLine("Could not start " + executable);
        return 0;
    }
    CImageCatalogue catalogue;
    try {
        catalogue.SetDataFolder();
    } catch (const utf8util::utf8_conversion_error& e) {
        std::fprintf(stderr, "lumora: the data folder's name is not valid UTF-8: %s\n", e.what());
        return 1;
    }
    // The data folder is made by the compositions (also again, should it be
    // removed while the program runs), not by a start. The images are the
    // ones beside the program, which the start records in the settings.
    catalogue.imagesFolder = ImagesFolderBesideProgram();
    std::string runtimeProblem;
    const std::string runtime = InstanceRuntimeFolder(&runtimeProblem);

    if (options.word == StartWord::Uninstall)
        return Uninstall(catalogue, programFolder, runtime, startupLines);

    if (options.openOptions && SendInstanceCommand(runtime, "options", 5000) == SendResult::Answered)
        return 0;
    if (!HaveDisplay()) {
        std::fprintf(stderr, "lumora: no display to live on; lumora --once renders the current Earth once\n");
        return 1;
    }

    // The resident's own picture work is small (the options preview,
    // installing a wallpaper; compositions run in a process of their own):
    // OpenCV works on the calling thread, with no pool of threads kept.
    cv::setNumThreads(0);
    ReturnLargeBlocksWhenFreed();

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));
    QApplication::setWindowIcon(LumoraIcon());

    auto lock = std::make_unique<CInstanceLock>();
    std::string lockProblem;
    switch (lock->Acquire(runtime, &lockProblem)) {
    case CInstanceLock::Result::Acquired: break;
    case CInstanceLock::Result::Running:
        QMessageBox::information(
            nullptr, QStringLiteral("Lumora"),
            QString::fromUtf8(QSystemTrayIcon::isSystemTrayAvailable() ? kAlreadyRunning : kAlreadyRunningNoTray));
        return 0;
    case CInstanceLock::Result::Failed: ReportLockFailure(runtime.empty() ? runtimeProblem : lockProblem); return 1;
    }
    auto sink = std::make_unique<CCommandSink>();
    if (!sink->Open(runtime))
        DebugLine(std::string("Cannot open the command socket: ") + std::strerror(errno));

    CUpdateChecker updates(kUpdateFeedUrl, LUMORA_VERSION, [](const UpdateCheckResult& result) {
        QMetaObject::invokeMethod(
            qApp, [result] { PresentUpdateResult(result); }, Qt::QueuedConnection);
    });
    updates.SetRegistryPath(kUpdateKey);
    // A check that cannot succeed is neither offered nor run.
    const bool haveUpdateFeed = updates.HasFeed();

    ResidentEnvironment environment;
    environment.debugLine = &DebugLine;
    environment.compose = [&catalogue, &executable, verbose = options.verbose](bool persist,
                                                                               std::mutex& compositionLock) {
        std::lock_guard<std::mutex> composing(compositionLock);
        ComposeInOwnProcess(executable, catalogue, persist, verbose, &DebugLine);
    };
    environment.showBlackWallpaper = [&catalogue] { ShowBlackWallpaper(catalogue); };
    QString problemForTheOptions; // said over the options the start opens
    environment.imagesFolder = ImagesFolderBesideProgram();
    environment.startStored = [&problemForTheOptions](LSTATUS status) {
        // Without stored settings the options open next, modal: a box shown
        // before them would lie beneath, unread and blocked till they close.
        const bool waiting = !SettingsStored();
        const QString problem = SettingsProblemText(RegTakeStoreNotices(HKEY_CURRENT_USER), status, waiting);
        if (waiting)
            problemForTheOptions = problem;
        else
            ShowSettingsProblem(problem);
    };
    environment.createOptionsDialog = [&problemForTheOptions](std::function<void(unsigned)> post,
                                                              QWidget* parent) -> QDialog* {
        auto* dialog = new CLumoraDlg(std::move(post), parent);
        if (!problemForTheOptions.isEmpty()) {
            // Over the dialog once it is shown: a box of the modal dialog's
            // own takes input and stays above it.
            QTimer::singleShot(0, dialog, [dialog, problem = std::exchange(problemForTheOptions, {})] {
                ShowSettingsProblem(problem, dialog);
            });
        }
        return dialog;
    };
    environment.tellCompositionFinished = [](QDialog* dialog) {
        static_cast<CLumoraDlg*>(dialog)->OnCompositionFinished();
    };
    environment.tellDisplaysChanged = [](QDialog* dialog) { static_cast<CLumoraDlg*>(dialog)->OnDisplaysChanged(); };
    environment.createAboutDialog = [](QWidget* parent) -> QDialog* { return new CAboutDlg(parent); };
    if (haveUpdateFeed) {
        environment.checkForUpdate = [&updates] { updates.CheckWithUi(); };
        environment.checkForUpdateIfDue = [&updates] { updates.CheckIfDue(); };
    }
    environment.cleanupUpdates = [&updates] { updates.Cleanup(); };
    environment.configured = [&executable](bool firstStart) {
        EnableUpdateChecks();
        // The first start by hand: from now on Lumora starts at log-on.
        if (firstStart)
            WriteOurAutostartEntry(executable);
    };
    CLumoraApp* appPointer = nullptr; // set once the application object exists
    CloudUpdaterEnvironment cloudEnvironment;
    cloudEnvironment.dataFolder = Utf8(catalogue.dataFolder);
    cloudEnvironment.log = &DebugLine;
    CCloudUpdater clouds(std::move(cloudEnvironment));
    environment.scheduleCloudTimer = [&clouds] {
        int delay = 0;
        const auto startTimer = [&delay](std::uint32_t delayMs) {
            delay = static_cast<int>(std::min<std::uint32_t>(delayMs, INT_MAX));
            return 1;
        };
        // After runs without a recorded image the updater backs off.
        ScheduleCloudTimer(HKEY_CURRENT_USER, nullptr, CurrentUtcFileTime(), startTimer, clouds.NextRunNotBefore());
        if (delay > 0)
            DebugLine("Next cloud update in " + std::to_string((delay + 999) / 1000) + " s");
        return delay;
    };
    environment.startCloudUpdater = [&clouds, &appPointer, &catalogue] {
        CreateDataFolder(catalogue.dataFolder);
        clouds.Start([&appPointer](const CloudRunReport& report) {
            DebugLine(report.message);
            appPointer->PostThreadMessage(kMessageCommand, kCommandCloudsDone);
        });
    };
    environment.stopCloudUpdater = [&clouds](int) {
        // Its pauses and transfers end within 100 ms of the request.
        clouds.Stop();
        return !clouds.Running();
    };

    // Destroyed after the application object's event loop has ended, so the
    // icon goes away with the program (the framework's exit path).
    auto app = std::make_unique<CLumoraApp>(std::move(environment));
    appPointer = app.get();
    app->AdoptInstance(std::move(lock), std::move(sink));
    auto tray = std::make_unique<CSystemTray>(
        [appPointer](unsigned command) { appPointer->PostThreadMessage(kMessageCommand, command); });
    if (!haveUpdateFeed)
        tray->HideCommand(kCommandCheckForUpdate);
    const bool trayShown = tray->Create(QStringLiteral("Lumora"), LumoraIcon());

    // Display changes: any screen added, removed or resized is a settings
    // change; OnDisplaySettingsChanged compares the rectangles.
    auto settingChanged = [appPointer] { appPointer->PostThreadMessage(kMessageSettingChange); };
    auto watchScreen = [settingChanged](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, qApp, settingChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [watchScreen, settingChanged](QScreen* screen) {
        watchScreen(screen);
        settingChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, settingChanged);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, settingChanged);
    CMonitorsWatcher monitors(QDBusConnection::sessionBus(), settingChanged);

    // Resume from sleep: logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS
    // may name another one).
    CSleepWatcher sleep(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"),
                        [appPointer] { appPointer->PostThreadMessage(kMessagePowerBroadcast, kPowerResumeAutomatic); });

    if (!app->Run(options.word == StartWord::Autostart)) {
        app->Shutdown(false);
        return 0;
    }
    if (!trayShown)
        std::fprintf(stderr, "Lumora: this desktop shows no system tray; open the options with: lumora --options\n");
    // (Unless the start has just shown them, asking for settings.)
    if (options.openOptions && !app->AskedForSettings())
        app->PostThreadMessage(kMessageCommand, kCommandOptions);

    const int status = QApplication::exec();
    tray.reset();
    if (app->WorkersAbandoned()) {
        // A worker still runs and uses objects of this frame: end here.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
