#pragma once

// The resident wallpaper program: start-up, the command dispatcher on the
// main thread's event loop, the three timers (wallpaper refresh, one-shot
// cloud download, power-source check), reconfiguration, compositions on
// threads of their own, display changes, resume from sleep and shutdown.
//
// Other threads talk to the main thread only through PostThreadMessage, as
// the tray, the options dialog, the cloud updater, the command socket and
// the sleep watcher do. Everything with a side effect outside the process
// comes in through ResidentEnvironment, so tests drive the real logic with
// fake displays, power, compositions and dialogs.

#include "displays/MonitorList.h"
#include "platform/Instance.h"
#include "platform/Power.h"
#include "store/Registry.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QDialog;
class QSocketNotifier;
class QWidget;

// Thread messages (the Windows numbers the program was designed with).
constexpr unsigned kMessageCommand = 0x0111;         // wParam = command id
constexpr unsigned kMessageSettingChange = 0x0400;   // a display or desktop setting changed
constexpr unsigned kMessagePowerBroadcast = 0x0218;  // wParam = power event
constexpr std::uintptr_t kPowerResumeAutomatic = 18; // back from sleep
// To the open options dialog.
constexpr unsigned kMessageCompositionFinished = 1026;
constexpr unsigned kMessageDisplaysChanged = 1027;

// Commands of the dispatcher.
constexpr unsigned kCommandReconfigure = 1;        // options dialog: OK or Apply
constexpr unsigned kCommandOptions = 103;          // tray menu, double click
constexpr unsigned kCommandCloudsDone = 32772;     // cloud updater at its end
constexpr unsigned kCommandCheckForUpdate = 32775; // tray menu
constexpr unsigned kCommandExit = 32776;           // tray menu: ends, no start at log-on
constexpr unsigned kCommandAbout = 57664;          // tray menu
constexpr unsigned kCommandAppExit = 57665;        // ends, start at log-on unchanged

// The refresh timer's shortest interval (ms): a damaged "UpdateFreq" of 0
// must not compose in a loop.
constexpr int kMinRefreshIntervalMs = 1000;
constexpr int kPowerCheckIntervalMs = 60000;
// How often the automatic update check asks the checker whether its day is
// over (ms). Polled against the wall clock the checker keeps, rather than one
// 24-hour timer, whose monotonic clock stops while the machine sleeps.
constexpr int kUpdateCheckPollMs = 3600000;
// How long Shutdown waits for workers.
constexpr int kCloudStopWaitMs = 15000;
constexpr int kCompositionWaitMs = 30000;

enum class CompositionPriority { Normal, Idle };

struct ResidentEnvironment {
    // The registry root of the settings.
    HKEY hive = HKEY_CURRENT_USER;
    // The power source; false when it cannot be read.
    std::function<bool(PowerStatus*)> readPower;
    // A fresh snapshot of the displays.
    std::function<CMonitorList()> enumerateDisplays;
    // One whole composition, on the composition thread that calls it, holding
    // `compositionLock` while it works.
    std::function<void(bool persist, std::mutex& compositionLock)> compose;
    // The black interim wallpaper while displays are rearranged.
    std::function<void()> showBlackWallpaper;
    // Milliseconds until the next cloud download; 0 when none is due.
    std::function<int()> scheduleCloudTimer;
    // Starts the cloud updater unless it runs; it posts kCommandCloudsDone
    // when it ends.
    std::function<void()> startCloudUpdater;
    // Asks the cloud updater to stop and waits up to the given milliseconds;
    // false when it is still running.
    std::function<bool(int waitMs)> stopCloudUpdater;
    // The options dialog, its notices and the About box.
    std::function<QDialog*(std::function<void(unsigned)> postCommand, QWidget* parent)> createOptionsDialog;
    std::function<void(QDialog*)> tellCompositionFinished;
    std::function<void(QDialog*)> tellDisplaysChanged;
    std::function<QDialog*(QWidget* parent)> createAboutDialog;
    // The update library's calls: the check the user asks for, the automatic
    // check (it runs only when a day has passed since the last one) and the
    // clean-up. Unset without an update feed: no check is offered or run.
    std::function<void()> checkForUpdate;
    std::function<void()> checkForUpdateIfDue;
    std::function<void()> cleanupUpdates;
    // The images folder a start records in the settings ("Images": the
    // program folder's "images"); empty leaves the stored value.
    std::u16string imagesFolder;
    // After a start stored the settings: ERROR_SUCCESS, or why the store
    // refused them. Where that leaves no stored settings, Reconfigure opens
    // the options next, and the failure is best said over them.
    std::function<void(LSTATUS status)> startStored;
    // Once per process, when Reconfigure first finds stored settings (at
    // start-up, or once the options stored what the start could not):
    // what runs only with settings, such as the update checks.
    // `firstStart`: no settings existed when this start began, so it is the
    // first start by hand, which writes the log-on entry.
    std::function<void(bool firstStart)> configured;
    // Shows a dialog modally; default QDialog::exec. Tests answer at once.
    std::function<int(QDialog*)> runModal;
    // One debug line.
    std::function<void(const std::string&)> debugLine;
};

class CLumoraApp : public QObject {
public:
    explicit CLumoraApp(ResidentEnvironment environment, QObject* parent = nullptr);
    ~CLumoraApp() override;

    // Posts a thread message to the main thread's queue; any thread.
    void PostThreadMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    // Handles one thread message (on the main thread).
    void HandleThreadMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // The running part of start-up: display snapshot, power status, power
    // timer, then StoreSettingsAtStart (false: the log-on start ends here);
    // the screen saver setting is migrated and Reconfigure decides. Where
    // the settings could not be stored, Reconfigure opens the options, and
    // Cancel there ends (false).
    bool Run(bool autostart);
    // Whether Reconfigure has found stored settings in this process: until
    // then no timer, broadcast or display change composes.
    bool Configured() const { return configured_; }
    // Whether Reconfigure opened the options because no settings were
    // stored (the start could not store them).
    bool AskedForSettings() const { return askedForSettings_; }

    int Reconfigure();
    void StartComposition(bool persist, CompositionPriority priority);
    void OnDisplaySettingsChanged();
    // Stops timers and workers, releases the instance, stores "Autostart" = 0
    // when asked, and quits the event loop. Runs once.
    void Shutdown(bool storeAutostartOff);

    // Timer procedure, one entry per timer (what QTimer's timeout calls).
    void OnWallpaperTimer();
    void OnCloudTimer();
    void OnPowerTimer();

    // The single-instance lock and command sink, held from start-up until
    // Shutdown closes them. The sink is served on the main thread.
    void AdoptInstance(std::unique_ptr<CInstanceLock> lock, std::unique_ptr<CCommandSink> sink);
    // Answers one command line of the sink: "close" ends the program (answered
    // once it has shut down), "options" opens the options dialog.
    std::string HandleSinkCommand(const std::string& command);

    // Workers that did not end within their time at shutdown are still
    // running: the caller must end the process without tearing down the
    // objects they use.
    bool WorkersAbandoned() const { return workersAbandoned_; }
    bool ShutDown() const { return shutDown_; }

    // State for tests and the tray.
    const QTimer& WallpaperTimer() const { return wallpaperTimer_; }
    const QTimer& CloudTimer() const { return cloudTimer_; }
    const QTimer& PowerTimer() const { return powerTimer_; }
    const QTimer& UpdateCheckTimer() const { return updateCheckTimer_; }
    std::uint8_t AcLineStatus() const { return acLineStatus_; }
    const CMonitorList& Monitors() const { return monitors_; }
    QDialog* OptionsDialog() const;
    // Blocks until no composition runs; for tests and shutdown.
    bool WaitForCompositions(int timeoutMs);
    // Compositions started and waiting for the one that works to finish.
    int WaitingCompositions();

private:
    // What a start does with the stored settings, the first start by hand
    // included; false when the start ends here (a log-on start without
    // settings, or after Exit).
    bool StoreSettingsAtStart(bool autostart);
    int OpenOptionsDialog();
    void OpenAboutDialog();
    void DebugLine(const std::string& line) const;
    void RestartWallpaperTimer(const class CSettings& settings);
    void RestartCloudTimer();

    ResidentEnvironment env_;
    CMonitorList monitors_;
    QTimer wallpaperTimer_;
    QTimer cloudTimer_;
    QTimer powerTimer_;
    QTimer updateCheckTimer_;
    std::uint8_t acLineStatus_ = 0;
    std::mutex compositionLock_; // held by the running composition

    // Running composition threads; they are detached and count themselves
    // out, so no handle outlives its thread.
    std::mutex workersLock_;
    std::condition_variable workersDone_;
    int runningCompositions_ = 0;

    QPointer<QDialog> optionsDialog_;
    QPointer<QDialog> aboutDialog_;
    std::unique_ptr<CInstanceLock> instanceLock_;
    std::unique_ptr<CCommandSink> commandSink_;
    std::unique_ptr<QSocketNotifier> sinkNotifier_;
    bool configured_ = false;
    bool firstStart_ = false; // no settings existed when this start began
    bool askedForSettings_ = false;
    bool shutDown_ = false;
    bool workersAbandoned_ = false;
};

enum class StartWord { Normal, Install, Uninstall, Autostart };

// The command word of the whole argument text (arguments joined by single
// spaces), compared without regard to case; "--install" etc. are accepted
// too. Anything else, also "/install" followed by more text, is a normal start.
StartWord ParseStartWord(const std::string& argumentText);

// The screen saver setting naming the 8.3 alias "LUMORA~1.SCR" (exact case)
// is rewritten to "Lumsav.sCr" in the same folder; anything else stays.
// Returns true when it rewrote the value.
bool MigrateScreenSaverSetting(HKEY hive);
