#include "resident/LumoraApp.h"

#include "platform/Memory.h"
#include "platform/ThreadPriority.h"
#include "settings/Settings.h"
#include "text/Ascii.h"

#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include <sched.h>
#include <unistd.h>

CLumoraApp::CLumoraApp(ResidentEnvironment environment, QObject* parent) : QObject(parent), env_(std::move(environment))
{
    if (!env_.readPower)
        env_.readPower = [](PowerStatus* status) { return ReadPowerStatus(status); };
    if (!env_.enumerateDisplays)
        env_.enumerateDisplays = CurrentMonitors;
    if (!env_.runModal)
        env_.runModal = [](QDialog* dialog) { return dialog->exec(); };
    wallpaperTimer_.setTimerType(Qt::CoarseTimer);
    cloudTimer_.setSingleShot(true);
    cloudTimer_.setTimerType(Qt::VeryCoarseTimer);
    powerTimer_.setTimerType(Qt::VeryCoarseTimer);
    updateCheckTimer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&wallpaperTimer_, &QTimer::timeout, this, [this] { OnWallpaperTimer(); });
    connect(&cloudTimer_, &QTimer::timeout, this, [this] { OnCloudTimer(); });
    connect(&powerTimer_, &QTimer::timeout, this, [this] { OnPowerTimer(); });
    connect(&updateCheckTimer_, &QTimer::timeout, this, [this] { env_.checkForUpdateIfDue(); });
}

CLumoraApp::~CLumoraApp()
{
    // Composition threads post to this object and lock its mutex; none may
    // outlive it. (After an abandoned shutdown the process ends without
    // destroying the application.)
    WaitForCompositions(-1);
}

void CLumoraApp::DebugLine(const std::string& line) const
{
    if (env_.debugLine)
        env_.debugLine(line);
}

void CLumoraApp::PostThreadMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    QMetaObject::invokeMethod(
        this, [this, message, wParam, lParam] { HandleThreadMessage(message, wParam, lParam); }, Qt::QueuedConnection);
}

void CLumoraApp::HandleThreadMessage(unsigned message, std::uintptr_t wParam, std::intptr_t)
{
    if (shutDown_)
        return;
    switch (message) {
    case kMessagePowerBroadcast:
        if (wParam == kPowerResumeAutomatic)
            Reconfigure();
        return;
    case kMessageSettingChange: OnDisplaySettingsChanged(); return;
    case kMessageCompositionFinished:
        if (optionsDialog_ && env_.tellCompositionFinished)
            env_.tellCompositionFinished(optionsDialog_);
        return;
    case kMessageCommand: break;
    default: return;
    }
    switch (wParam) {
    case kCommandReconfigure: Reconfigure(); break;
    case kCommandOptions: OpenOptionsDialog(); break;
    case kCommandCloudsDone: RestartCloudTimer(); break;
    case kCommandCheckForUpdate:
        if (env_.checkForUpdate)
            env_.checkForUpdate();
        break;
    case kCommandExit: Shutdown(true); break;
    case kCommandAbout: OpenAboutDialog(); break;
    case kCommandAppExit: Shutdown(false); break;
    default: break;
    }
}

bool CLumoraApp::Run(bool autostart)
{
    monitors_ = env_.enumerateDisplays();
    // The power source as it is now, so the power check sees a change only
    // when there is one, also while the options wait for settings.
    PowerStatus power;
    if (env_.readPower(&power))
        acLineStatus_ = power.acLineStatus;
    powerTimer_.start(kPowerCheckIntervalMs);
    if (!StoreSettingsAtStart(autostart))
        return false;
    if (MigrateScreenSaverSetting(env_.hive))
        DebugLine("Screen saver setting now names Lumsav.sCr");
    return Reconfigure() == 1;
}

bool CLumoraApp::StoreSettingsAtStart(bool autostart)
{
    CSettings settings(env_.hive);
    // The package's entry runs the log-on start at every user's log-on: it
    // goes on only for a user who started Lumora by hand before, and not
    // after Exit, and it writes nothing otherwise.
    if (autostart && (settings.noStoredSettings || settings.Autostart == 0))
        return false;
    // Starting a wallpaper program is the user's consent: every start stores
    // the settings (the first one their defaults), where the images are, and
    // that Lumora starts at log-on again (also after an Exit). So Reconfigure
    // finds settings and shows the Earth at once; the options open instead
    // only where the settings cannot be stored.
    firstStart_ = settings.noStoredSettings != 0;
    if (!env_.imagesFolder.empty())
        settings.Images = env_.imagesFolder;
    settings.Autostart = 1;
    const LSTATUS status = settings.Save();
    if (status != ERROR_SUCCESS)
        DebugLine("Could not store the settings at start (status " + std::to_string(status) + ")");
    if (env_.startStored)
        env_.startStored(status);
    return true;
}

int CLumoraApp::Reconfigure()
{
    if (shutDown_)
        return 0;
    CSettings settings(env_.hive);
    if (settings.noStoredSettings) {
        // No settings (the start could not store them, or they went since):
        // the options dialog asks, and its OK stores them. While it is open,
        // it alone decides what happens.
        if (optionsDialog_)
            return 0;
        askedForSettings_ = true;
        const int result = OpenOptionsDialog();
        // Apply stored settings even when the dialog then ended with Cancel.
        return configured_ ? 1 : result;
    }
    if (!configured_) {
        configured_ = true;
        if (env_.configured)
            env_.configured(firstStart_);
        if (env_.checkForUpdateIfDue) {
            env_.checkForUpdateIfDue();
            updateCheckTimer_.start(kUpdateCheckPollMs);
        }
    }
    PowerStatus power;
    if (env_.readPower(&power))
        acLineStatus_ = power.acLineStatus;
    RestartWallpaperTimer(settings);
    RestartCloudTimer();
    StartComposition(true, CompositionPriority::Normal);
    return 1;
}

void CLumoraApp::RestartWallpaperTimer(const CSettings& settings)
{
    wallpaperTimer_.stop();
    const std::int32_t interval = acLineStatus_ != 0 ? settings.UpdateFreq : settings.UpdateFreqBattery;
    wallpaperTimer_.start(std::max<int>(interval, kMinRefreshIntervalMs));
}

void CLumoraApp::RestartCloudTimer()
{
    cloudTimer_.stop();
    const int delay = env_.scheduleCloudTimer ? env_.scheduleCloudTimer() : 0;
    if (delay > 0)
        cloudTimer_.start(delay);
}

void CLumoraApp::StartComposition(bool persist, CompositionPriority priority)
{
    if (shutDown_ || !env_.compose)
        return;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        ++runningCompositions_;
    }
    std::thread([this, persist, priority] {
        if (priority == CompositionPriority::Idle) {
            CThreadPriority idle;
            idle.policy = SCHED_IDLE;
            idle.nice = 19;
            ApplyThreadPriority(pthread_self(), static_cast<pid_t>(::gettid()), idle);
        }
        env_.compose(persist, compositionLock_);
        // The composition released its render engine: give that memory back
        // now, not only once no composition is left (with a short interval
        // on a busy machine there always is one, and the freed megabytes of
        // every thread's allocator would stay mapped).
        ReleaseFreedMemory();
        PostThreadMessage(kMessageCompositionFinished);
        std::lock_guard<std::mutex> guard(workersLock_);
        --runningCompositions_;
        workersDone_.notify_all();
    }).detach();
}

int CLumoraApp::WaitingCompositions()
{
    std::lock_guard<std::mutex> guard(workersLock_);
    // The composition lock lets one work at a time; the others wait.
    return std::max(runningCompositions_ - 1, 0);
}

bool CLumoraApp::WaitForCompositions(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(workersLock_);
    auto idle = [this] { return runningCompositions_ == 0; };
    if (timeoutMs < 0) {
        workersDone_.wait(guard, idle);
        return true;
    }
    return workersDone_.wait_for(guard, std::chrono::milliseconds(timeoutMs), idle);
}

void CLumoraApp::OnWallpaperTimer()
{
    // A refresh that would only wait behind another waiting composition adds
    // nothing: that one draws the moment it gets its turn, with the time and
    // settings of then. Without this, compositions slower than the interval
    // (a loaded machine, a short interval) would pile up threads without end.
    if (WaitingCompositions() > 0)
        return;
    // The composition thread starts at idle priority itself; the main thread
    // keeps its own.
    StartComposition(false, CompositionPriority::Idle);
}

void CLumoraApp::OnCloudTimer()
{
    cloudTimer_.stop();
    if (env_.startCloudUpdater)
        env_.startCloudUpdater();
}

void CLumoraApp::OnPowerTimer()
{
    PowerStatus power;
    if (env_.readPower(&power) && power.acLineStatus != acLineStatus_)
        Reconfigure();
}

void CLumoraApp::OnDisplaySettingsChanged()
{
    CMonitorList fresh = env_.enumerateDisplays();
    if (SameRectangles(monitors_, fresh))
        return;
    monitors_ = std::move(fresh);
    // Without stored settings (the options wait for them) the desktop's
    // wallpaper is not ours to touch; the open options dialog still lists
    // the new displays.
    if (configured_ && env_.showBlackWallpaper)
        env_.showBlackWallpaper();
    if (optionsDialog_ && env_.tellDisplaysChanged)
        env_.tellDisplaysChanged(optionsDialog_);
    if (configured_)
        StartComposition(false, CompositionPriority::Normal);
}

int CLumoraApp::OpenOptionsDialog()
{
    if (optionsDialog_) {
        optionsDialog_->show();
        optionsDialog_->raise();
        optionsDialog_->activateWindow();
        return 0;
    }
    if (!env_.createOptionsDialog)
        return 0;
    QDialog* dialog =
        env_.createOptionsDialog([this](unsigned command) { PostThreadMessage(kMessageCommand, command); }, nullptr);
    if (!dialog)
        return 0;
    optionsDialog_ = dialog;
    const int result = env_.runModal(dialog);
    // The dialog may be gone already when Exit ended the program meanwhile.
    delete optionsDialog_.data();
    // Its preview's engine, textures and pictures were freed with it: their
    // pages go back to the system now, not at the next composition's end.
    ReleaseFreedMemory();
    return result;
}

void CLumoraApp::OpenAboutDialog()
{
    if (aboutDialog_) {
        aboutDialog_->show();
        aboutDialog_->raise();
        aboutDialog_->activateWindow();
        return;
    }
    if (!env_.createAboutDialog)
        return;
    QDialog* dialog = env_.createAboutDialog(nullptr);
    if (!dialog)
        return;
    aboutDialog_ = dialog;
    env_.runModal(dialog);
    delete aboutDialog_.data();
}

void CLumoraApp::Shutdown(bool storeAutostartOff)
{
    if (shutDown_)
        return;
    shutDown_ = true;
    wallpaperTimer_.stop();
    cloudTimer_.stop();
    powerTimer_.stop();
    updateCheckTimer_.stop();
    if (env_.stopCloudUpdater && !env_.stopCloudUpdater(kCloudStopWaitMs)) {
        DebugLine("The cloud updater did not stop in time");
        workersAbandoned_ = true;
    }
    if (!WaitForCompositions(kCompositionWaitMs)) {
        DebugLine("A composition did not end in time");
        workersAbandoned_ = true;
    }
    // A worker left running still uses the data folder: the lock stays taken
    // until the process ends, right after this.
    if (sinkNotifier_)
        sinkNotifier_->setEnabled(false);
    if (commandSink_)
        commandSink_->Close();
    if (!workersAbandoned_ && instanceLock_)
        instanceLock_->Release();
    if (env_.cleanupUpdates)
        env_.cleanupUpdates();
    if (storeAutostartOff) {
        // Without stored settings (the options still wait for them) there
        // is no log-on start to stop.
        CSettings settings(env_.hive);
        if (!settings.noStoredSettings) {
            settings.Autostart = 0;
            settings.Save();
        }
    }
    if (optionsDialog_)
        optionsDialog_->reject();
    if (aboutDialog_)
        aboutDialog_->reject();
    QCoreApplication::exit(0);
}

void CLumoraApp::AdoptInstance(std::unique_ptr<CInstanceLock> lock, std::unique_ptr<CCommandSink> sink)
{
    instanceLock_ = std::move(lock);
    commandSink_ = std::move(sink);
    if (!commandSink_ || commandSink_->Fd() < 0)
        return;
    sinkNotifier_ = std::make_unique<QSocketNotifier>(commandSink_->Fd(), QSocketNotifier::Read);
    connect(sinkNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        commandSink_->ServeOne([this](const std::string& command) { return HandleSinkCommand(command); },
                               [this](const std::string& line) { DebugLine(line); });
    });
}

std::string CLumoraApp::HandleSinkCommand(const std::string& command)
{
    if (command == "close") {
        DebugLine("Close request received");
        Shutdown(false);
        return "closed";
    }
    if (command == "options") {
        PostThreadMessage(kMessageCommand, kCommandOptions);
        return "ok";
    }
    return "unknown";
}

StartWord ParseStartWord(const std::string& argumentText)
{
    std::string lower = ascii::Lower(argumentText);
    if (lower.rfind("--", 0) == 0)
        lower.erase(0, 1).front() = '/';
    if (lower == "/install")
        return StartWord::Install;
    if (lower == "/uninstall")
        return StartWord::Uninstall;
    if (lower == "/autostart")
        return StartWord::Autostart;
    return StartWord::Normal;
}

bool MigrateScreenSaverSetting(HKEY hive)
{
    static const std::string kAlias = "LUMORA~1.SCR";
    HKEY key = nullptr;
    if (RegOpenKeyEx(hive, "CONTROL PANEL\\DESKTOP", 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    std::string value;
    bool rewritten = false;
    if (RegGetString(key, "SCRNSAVE.EXE", &value) == ERROR_SUCCESS && value.size() <= 512
        && value.size() >= kAlias.size() && value.compare(value.size() - kAlias.size(), kAlias.size(), kAlias) == 0) {
        value.replace(value.size() - kAlias.size(), kAlias.size(), "Lumsav.sCr");
        rewritten = RegSetString(key, "SCRNSAVE.EXE", value) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return rewritten;
}

QDialog* CLumoraApp::OptionsDialog() const { return optionsDialog_.data(); }
