// The resident program's logic with fake displays, power, compositions and
// dialogs: timers and power changes, display changes, the dispatcher, the
// start at log-on, the options dialog, shutdown and the sink's commands.
#include "resident/LumoraApp.h"
#include "resident/Resident.h"
#include "resident/SleepWatcher.h"
#include "resident/SystemTray.h"
#include "support/PrivateBus.h"
#include "platform/ThreadPriority.h"
#include "settings/Settings.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QDialog>
#include <QMenu>
#include <QAction>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <cstdio>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora_test::CTempStore;

namespace {

QApplication& Application()
{
    // QApplication keeps references to argc and argv, so both have to live as long as it does,
    // which is why they are static. Qt allows one application object per process, so the tests
    // share this one; it is created at the first call and not deleted.
    static int argc = 1;
    static char name[] = "LumoraAppTest";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Builds the display list the program would get from the system. The four vectors run in parallel,
// one entry per display at the same index, so a new rectangle needs an entry in each of them. The
// names are the same for every display, which leaves the rectangles as what tells two arrangements
// apart.
CMonitorList Displays(std::vector<MonitorRect> rects)
{
    CMonitorList list;
    for (const MonitorRect& rect : rects) {
        list.rects.push_back(rect);
        list.modelNames.push_back(u"Generic");
        list.displayNames.push_back(u"Display");
        list.serialNumbers.push_back(u"");
    }
    return list;
}

// A program with fakes for everything outside the process, counting what it
// was asked to do.
class CResidentFixture {
public:
    // With storeSettings the hive holds settings before the program is built, as after an earlier
    // start. Without it the hive stays empty, which is the case of a user who has never started
    // the program. Nothing runs yet: a test can still change the store or the fakes before it
    // calls Run.
    explicit CResidentFixture(bool storeSettings = true)
    {
        Application();
        if (storeSettings) {
            CSettings settings(store.Hive());
            // Five minutes on mains and one hour on battery. The two differ so that the timer's
            // interval shows which of them is in use.
            settings.UpdateFreq = 300000;
            settings.UpdateFreqBattery = 3600000;
            settings.Save();
        }
        ResidentEnvironment env;
        env.hive = store.Hive();
        // Writes the status even when it reports failure. A program that used the value without
        // looking at the result would therefore be caught by the power test.
        env.readPower = [this](PowerStatus* status) {
            status->acLineStatus = power;
            return powerReadable.load();
        };
        env.enumerateDisplays = [this] { return Displays(rects); };
        // Stands in for one composition on a worker thread. The program's lock is held from start
        // to end, so compositions run one after another and later ones wait at this line. The
        // counters go up last, so a counted composition has passed the gate and its delay. What is
        // touched here is atomic or guarded by gateLock, because the test's thread uses it at the
        // same time.
        env.compose = [this](bool persist, std::mutex& lock) {
            std::lock_guard<std::mutex> guard(lock);
            {
                std::unique_lock<std::mutex> gate(gateLock);
                // The predicate lets the composition straight through when nothing is held, and
                // sends it back to sleep after a wake-up without a Release.
                gateOpened.wait(gate, [this] { return !held; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(composeDelayMs.load()));
            (persist ? persisted : unpersisted)++;
            // Asks for the policy of the thread this runs on, so it shows the priority the program
            // really gave its worker and not the one it was asked for.
            if (CallingThreadPriority().policy == SCHED_IDLE)
                ++idle;
        };
        env.showBlackWallpaper = [this] { ++black; };
        // Keeps the posting function so that a test can send the commands a real dialog would
        // send, such as the one for OK. The dialog itself is a bare QDialog that is handed over to
        // the program.
        env.createOptionsDialog = [this](std::function<void(unsigned)> post, QWidget*) {
            ++dialogsCreated;
            postFromDialog = post;
            return new QDialog;
        };
        env.tellCompositionFinished = [this](QDialog*) { ++dialogToldComposed; };
        env.tellDisplaysChanged = [this](QDialog*) { ++dialogToldDisplays; };
        // No modal event loop runs here. The test's whileModal is called in place, and its return
        // value is the dialog's result; whatever it posts is delivered only when it lets events
        // through, for instance with Settle.
        env.runModal = [this](QDialog* dialog) { return whileModal ? whileModal(dialog) : dialogResult; };
        env.checkForUpdate = [this] { ++updateChecks; };
        env.checkForUpdateIfDue = [this] { ++dueChecks; };
        env.configured = [this](bool firstStart) {
            ++configuredCalls;
            firstStarts += firstStart ? 1 : 0;
        };
        env.imagesFolder = u"/opt/lumora/images";
        env.startStored = [this](LSTATUS status) { startStatuses.push_back(status); };
        // Built last, once the environment is complete. The callbacks hold this fixture's address,
        // so the fixture must stay where it was created.
        app = std::make_unique<CLumoraApp>(std::move(env));
    }
    // Opens the gate before the members are destroyed. A test that stops at a failed ASSERT
    // between Hold and Release would otherwise leave a worker waiting at the gate while the
    // program is being taken down.
    ~CResidentFixture() { Release(); }

    // Compositions stay at work from Hold until Release, however long the
    // test takes in between.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(gateLock);
        held = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(gateLock);
            held = false;
        }
        // Notifies after the inner scope has given the lock back, so a woken worker can take it at
        // once. All waiting threads are woken, not just one.
        gateOpened.notify_all();
    }

    // Settles first, so this is more than a getter: it waits for work and delivers posted
    // messages. Tests that must see a count before that read persisted or unpersisted directly.
    int Compositions()
    {
        Settle();
        return persisted + unpersisted;
    }
    // Lets posted messages and finished compositions through.
    void Settle()
    {
        // The two steps alternate because each can cause the other: a finished composition may
        // post a message, and a delivered message may start a composition. Five rounds bound the
        // chain, so a longer one would need more. A held composition cannot finish, so call this
        // after Release.
        for (int i = 0; i < 5; ++i) {
            app->WaitForCompositions(-1);
            QCoreApplication::processEvents();
        }
    }
    // Reads the store afresh, so it sees what was really saved and not what the program holds in
    // memory.
    std::int32_t StoredAutostart() { return CSettings(store.Hive()).Autostart; }

    CTempStore store{"resident"};
    // The line status as the program reads it: 1 is mains, 0 is battery, and the power test also
    // uses 255.
    std::atomic<std::uint8_t> power{1};
    std::atomic<bool> powerReadable{true};
    std::vector<MonitorRect> rects{{0, 0, 640, 480}};
    std::atomic<int> composeDelayMs{0};
    std::mutex gateLock;
    std::condition_variable gateOpened;
    // Read and written under gateLock, which is why it need not be atomic.
    bool held = false;
    std::atomic<int> persisted{0}, unpersisted{0}, idle{0};
    int black = 0, dialogsCreated = 0, dialogToldComposed = 0, dialogToldDisplays = 0, updateChecks = 0;
    int dueChecks = 0, configuredCalls = 0, firstStarts = 0;
    std::vector<LSTATUS> startStatuses;
    int dialogResult = QDialog::Accepted;
    std::function<int(QDialog*)> whileModal;
    std::function<void(unsigned)> postFromDialog;
    // Declared last and so destroyed first: the store, the gate and the counters its callbacks use
    // are still there while the program shuts down.
    std::unique_ptr<CLumoraApp> app;
};

} // namespace

TEST(Resident, PowerSwitchChangesTheIntervalAndComposesOnce)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    EXPECT_EQ(f.Compositions(), 1);
    EXPECT_EQ(f.persisted, 1);
    EXPECT_EQ(f.app->WallpaperTimer().interval(), 300000);
    EXPECT_TRUE(f.app->PowerTimer().isActive());
    EXPECT_EQ(f.app->PowerTimer().interval(), kPowerCheckIntervalMs);

    f.app->OnPowerTimer();
    EXPECT_EQ(f.Compositions(), 1) << "no change, no composition";

    // The stored battery interval takes over at the next check, and the change brings one
    // composition with it, from 1 to 2.
    f.power = 0; // the plug is pulled
    f.app->OnPowerTimer();
    EXPECT_EQ(f.app->WallpaperTimer().interval(), 3600000);
    EXPECT_EQ(f.Compositions(), 2);
    EXPECT_EQ(f.persisted, 2) << "a power change persists the wallpaper";

    // The status would read as mains again, but the read reports failure. The program must keep
    // the 0 it knew, and with it the battery interval.
    f.power = 1;
    f.powerReadable = false;
    f.app->OnPowerTimer();
    EXPECT_EQ(f.Compositions(), 2) << "an unreadable status changes nothing";
    EXPECT_EQ(f.app->AcLineStatus(), 0);

    f.powerReadable = true;
    f.power = 255; // no supply information counts as mains
    f.app->OnPowerTimer();
    EXPECT_EQ(f.app->WallpaperTimer().interval(), 300000);
}

TEST(Resident, RefreshTimerComposesAtIdlePriorityWithoutPersisting)
{
    CResidentFixture f;
    {
        // Overwrites what the fixture stored. This has to happen before Run, which sets the timer
        // from the stored interval.
        CSettings settings(f.store.Hive());
        settings.UpdateFreq = 0; // damaged: must not compose in a loop
        settings.Save();
    }
    ASSERT_TRUE(f.app->Run(false));
    EXPECT_EQ(f.app->WallpaperTimer().interval(), kMinRefreshIntervalMs);
    // Lets the start-up composition finish first, so the refresh is the one piece of work the tick
    // adds. The total of 2 is then one persisted at the start and one unpersisted from the timer.
    f.Settle();
    f.app->OnWallpaperTimer();
    EXPECT_EQ(f.Compositions(), 2);
    EXPECT_EQ(f.unpersisted, 1);
    EXPECT_EQ(f.idle, 1) << "only the refresh runs at idle priority";
}

// Refreshes slower than the interval: ticks while one composition works and
// another waits add nothing, so threads never pile up; requests other than
// the refresh (a display change here) still queue.
TEST(Resident, RefreshTicksDoNotPileUpBehindASlowComposition)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.Settle();
    // Takes the start-up composition out of the count, so the totals below cover just what this
    // test asks for.
    f.persisted = 0;
    f.Hold();
    // The first tick's composition works and is stopped at the gate, the second one's waits, and
    // the other three add nothing. One waiting is therefore the right answer after five ticks.
    for (int tick = 0; tick < 5; ++tick)
        f.app->OnWallpaperTimer();
    EXPECT_EQ(f.app->WaitingCompositions(), 1);
    // The rectangles have to change, since an event that finds the same arrangement starts no
    // composition and would leave the queue as it was.
    f.rects = {{0, 0, 800, 600}};
    f.app->HandleThreadMessage(kMessageSettingChange, 0, 0);
    EXPECT_EQ(f.app->WaitingCompositions(), 2);
    f.Release();
    EXPECT_EQ(f.Compositions(), 3) << "one working, one refresh waiting, the display change";
    f.app->OnWallpaperTimer();
    EXPECT_EQ(f.Compositions(), 4) << "with nothing waiting, the next tick composes";
}

TEST(Resident, DisplayChangeComposesOnceAndSameRectanglesNothing)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.Settle();
    f.persisted = 0;

    // The event alone means nothing: the program compares the displays with those it knows, and
    // these are still the ones it found at the start.
    f.app->HandleThreadMessage(kMessageSettingChange, 0, 0);
    EXPECT_EQ(f.Compositions(), 0);
    EXPECT_EQ(f.black, 0);

    f.rects = {{0, 0, 800, 600}};
    f.app->HandleThreadMessage(kMessageSettingChange, 0, 0);
    EXPECT_EQ(f.Compositions(), 1);
    EXPECT_EQ(f.unpersisted, 1);
    // The black wallpaper is shown once for the new arrangement, and not at all for the event
    // without a change above.
    EXPECT_EQ(f.black, 1);
    EXPECT_EQ(f.app->Monitors().rects.size(), 1u);
    EXPECT_EQ(f.app->Monitors().rects[0].right, 800);

    f.app->HandleThreadMessage(kMessageSettingChange, 0, 0);
    EXPECT_EQ(f.Compositions(), 1) << "the second event finds the new arrangement";
}

TEST(Resident, ResumeReconfiguresAndOtherPowerEventsDoNot)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.Settle();
    // A power event other than the resume, handled directly. The count stays at the one start-up
    // composition.
    f.app->HandleThreadMessage(kMessagePowerBroadcast, 10, 0);
    EXPECT_EQ(f.Compositions(), 1);
    // Posted instead of handled, so this also covers the way through the event loop. The message
    // is delivered by the Settle inside the next Compositions call.
    f.app->PostThreadMessage(kMessagePowerBroadcast, kPowerResumeAutomatic);
    EXPECT_EQ(f.Compositions(), 2);
    EXPECT_EQ(f.persisted, 2);
}

TEST(Resident, AutostartAfterExitEndsAndAStartByHandReenablesIt)
{
    {
        CResidentFixture f;
        ASSERT_TRUE(f.app->Run(false));
        f.Settle();
        // Leaving by the user's own choice also stores Autostart as 0, so that the next log-on
        // does not bring the program back. The exit by kCommandAppExit at the end of this test
        // ends the program too but must leave the stored value at 1.
        f.app->HandleThreadMessage(kMessageCommand, kCommandExit, 0);
        EXPECT_TRUE(f.app->ShutDown());
        EXPECT_EQ(f.StoredAutostart(), 0);
        f.app->HandleThreadMessage(kMessageCommand, kCommandReconfigure, 0);
        EXPECT_EQ(f.Compositions(), 1) << "nothing runs after shutdown";

        // A second program with its own store, so the 0 left behind by the exit is written by
        // hand. The log-on start returns false and composes nothing; the start by hand on the same
        // object then succeeds and sets the value back to 1.
        CResidentFixture logon;
        CSettings settings(logon.store.Hive());
        settings.Autostart = 0;
        settings.Save();
        EXPECT_FALSE(logon.app->Run(true));
        EXPECT_EQ(logon.Compositions(), 0);
        EXPECT_TRUE(logon.app->Run(false));
        EXPECT_EQ(logon.StoredAutostart(), 1);
    }
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.app->HandleThreadMessage(kMessageCommand, kCommandAppExit, 0);
    EXPECT_TRUE(f.app->ShutDown());
    EXPECT_EQ(f.StoredAutostart(), 1) << "the framework's exit leaves it";
}

TEST(Resident, OptionsDialogOpensOnceAndHearsOfCompositionsAndDisplays)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.Settle();
    // A value the counter cannot have. It is replaced while the dialog is open, which gives a base
    // for counting the messages that come after that point.
    int composedBefore = -1;
    // Runs inside the HandleThreadMessage call below, so capturing the locals by reference is
    // sound. It must settle before it returns, or the posted display change and command 1 would be
    // handled with the dialog already closed.
    f.whileModal = [&](QDialog*) {
        // While it is open: a second request, a composition, a display change
        // and OK's command 1.
        f.app->HandleThreadMessage(kMessageCommand, kCommandOptions, 0);
        composedBefore = f.dialogToldComposed;
        f.rects = {{0, 0, 1024, 768}};
        f.app->PostThreadMessage(kMessageSettingChange);
        f.postFromDialog(kCommandReconfigure);
        f.Settle();
        return int(QDialog::Accepted);
    };
    f.app->HandleThreadMessage(kMessageCommand, kCommandOptions, 0);
    EXPECT_EQ(f.dialogsCreated, 1);
    EXPECT_EQ(f.dialogToldDisplays, 1);
    EXPECT_GE(f.dialogToldComposed - composedBefore, 2) << "after the display change's and the Reconfigure's";
    EXPECT_EQ(f.app->OptionsDialog(), nullptr) << "closed and deleted";
    // Remembers the count after closing. The composition that follows must find no dialog to tell,
    // as the old one has been deleted.
    const int told = f.dialogToldComposed;
    f.app->OnWallpaperTimer();
    f.Settle();
    EXPECT_EQ(f.dialogToldComposed, told) << "a closed dialog is not told";

    f.app->HandleThreadMessage(kMessageCommand, kCommandCheckForUpdate, 0);
    EXPECT_EQ(f.updateChecks, 1);
    // A command number the program does not know. Nothing is expected of it except that the call
    // returns.
    f.app->HandleThreadMessage(kMessageCommand, 4711, 0);
}

// The first start by hand stores the settings (their defaults, the images
// folder, "Autostart" = 1) and runs at once: no options dialog, a persisted
// composition, the timers, the log-on entry (`configured` with its first
// start). A later start is no first start; a log-on start of a user who
// never started Lumora ends and writes nothing.
TEST(Resident, FirstStartByHandStoresTheSettingsAndShowsTheEarth)
{
    {
        CResidentFixture f(false);
        ASSERT_TRUE(f.app->Run(false));
        EXPECT_EQ(f.dialogsCreated, 0) << "the Earth at once, no options";
        EXPECT_EQ(f.Compositions(), 1);
        EXPECT_EQ(f.persisted, 1);
        EXPECT_TRUE(f.app->Configured());
        EXPECT_FALSE(f.app->AskedForSettings());
        // One entry with success: storing was tried once and worked. Comparing the whole vector
        // also catches a second attempt.
        EXPECT_EQ(f.startStatuses, std::vector<LSTATUS>{ERROR_SUCCESS});
        EXPECT_EQ(f.configuredCalls, 1);
        EXPECT_EQ(f.firstStarts, 1) << "the first start writes the log-on entry";
        EXPECT_EQ(f.dueChecks, 1);
        EXPECT_EQ(f.app->UpdateCheckTimer().interval(), kUpdateCheckPollMs);
        EXPECT_TRUE(f.app->WallpaperTimer().isActive());
        // A fresh read from the store, so the values below prove that the start saved them and did
        // not just hold them in memory.
        const CSettings stored(f.store.Hive());
        EXPECT_EQ(stored.noStoredSettings, 0);
        EXPECT_EQ(stored.Autostart, 1);
        EXPECT_EQ(stored.Images, u"/opt/lumora/images");
        EXPECT_EQ(stored.UpdateFreq, CSettings::kDefaultUpdateFreq);
    }
    // The fixture stores settings without an images folder, so the path found afterwards was
    // written by this start, although it is not a first one.
    CResidentFixture later; // settings stored by an earlier start
    ASSERT_TRUE(later.app->Run(false));
    EXPECT_EQ(later.configuredCalls, 1);
    EXPECT_EQ(later.firstStarts, 0);
    EXPECT_EQ(CSettings(later.store.Hive()).Images, u"/opt/lumora/images") << "every start records the images";

    // The package's entry runs the log-on start for every user.
    CResidentFixture logon(false);
    EXPECT_FALSE(logon.app->Run(true));
    EXPECT_EQ(logon.dialogsCreated, 0);
    EXPECT_EQ(logon.Compositions(), 0);
    // No status at all means that storing was not even tried, which is more than a failed attempt
    // would show. The check on the hive confirms that looking for settings leaves nothing behind
    // either.
    EXPECT_TRUE(logon.startStatuses.empty());
    EXPECT_FALSE(SettingsStored(logon.store.Hive()));
}

// Settings that cannot be stored at the start (a file where the settings
// folder should be): the failure is handed on, and the options open, as
// without settings. While they wait nothing composes, not the power check,
// resume, a display change or Exit; Cancel ends. OK once the store can be
// written stores them and Lumora runs on, its log-on entry written then.
TEST(Resident, SettingsThatCannotBeStoredAtStartOpenTheOptions)
{
    namespace fs = std::filesystem;
    // Puts a plain file where the folder was, so nothing can be created below that path. Unlike
    // taking away write permission, this also holds when the tests run as root.
    auto blockStore = [](const CTempStore& store) {
        fs::remove_all(store.Path());
        std::ofstream(store.Path()) << "a file where the settings folder belongs\n";
    };
    // Gives back an empty folder, so the store can be written again but still holds no settings.
    auto unblockStore = [](const CTempStore& store) {
        fs::remove(store.Path());
        fs::create_directory(store.Path());
    };
    {
        CResidentFixture f(false);
        blockStore(f.store);
        f.power = 0; // on battery: the status read at start is what the check compares with
        // Sends, while the options wait, the events that would compose or end a program with
        // settings. The first power check finds the battery status read at the start, the second
        // finds a change; neither may compose or open another dialog.
        f.whileModal = [&](QDialog*) {
            f.app->OnPowerTimer();
            f.power = 1;
            f.app->OnPowerTimer(); // the plug goes in
            f.app->HandleThreadMessage(kMessagePowerBroadcast, kPowerResumeAutomatic, 0);
            f.rects = {{0, 0, 1024, 768}};
            f.app->HandleThreadMessage(kMessageSettingChange, 0, 0);
            f.app->HandleThreadMessage(kMessageCommand, kCommandOptions, 0);
            f.app->HandleThreadMessage(kMessageCommand, kCommandExit, 0);
            f.Settle();
            return int(QDialog::Rejected);
        };
        // False because the dialog was cancelled and nothing was stored, so there is nothing to
        // run with.
        EXPECT_FALSE(f.app->Run(false));
        ASSERT_EQ(f.startStatuses.size(), 1u);
        EXPECT_NE(f.startStatuses[0], ERROR_SUCCESS);
        EXPECT_TRUE(f.app->AskedForSettings());
        EXPECT_EQ(f.dialogsCreated, 1) << "the dialog is the only one, and nothing raised it again";
        EXPECT_EQ(f.dialogToldDisplays, 1) << "it still hears of the new display";
        EXPECT_EQ(f.Compositions(), 0);
        EXPECT_EQ(f.black, 0);
        EXPECT_EQ(f.configuredCalls, 0);
        EXPECT_FALSE(f.app->WallpaperTimer().isActive());
        EXPECT_FALSE(f.app->CloudTimer().isActive());
        // The folder has to be back before the check, so that "not stored" means nothing was
        // written and not that the store could not be read.
        unblockStore(f.store);
        EXPECT_FALSE(SettingsStored(f.store.Hive()));
    }
    struct Case {
        const char* what;
        int result;
    };
    // The two results must end alike. What decides whether the program runs on is that settings
    // are stored when the dialog closes, not which button closed it.
    for (const Case& c : {Case{"OK", QDialog::Accepted}, Case{"Apply, then Cancel", QDialog::Rejected}}) {
        CResidentFixture f(false);
        blockStore(f.store);
        f.whileModal = [&](QDialog*) {
            // The order matters: the folder must be usable before Save, and the settings must be
            // stored before the reconfiguration is posted, because one that finds no settings asks
            // for them instead of composing.
            unblockStore(f.store);            // mended while the options wait
            CSettings(f.store.Hive()).Save(); // what the dialog's OK or Apply does
            f.postFromDialog(kCommandReconfigure);
            f.Settle();
            EXPECT_EQ(f.persisted, 1) << c.what << ": composed while the dialog is open";
            return c.result;
        };
        EXPECT_TRUE(f.app->Run(false)) << c.what;
        EXPECT_EQ(f.configuredCalls, 1) << c.what;
        EXPECT_EQ(f.firstStarts, 1) << c.what << ": the log-on entry comes with the settings";
        // With settings in place this composes a second time and opens no dialog.
        f.app->HandleThreadMessage(kMessageCommand, kCommandReconfigure, 0);
        EXPECT_EQ(f.dialogsCreated, 1) << c.what << ": only the reconfiguration without settings asks";
        EXPECT_EQ(f.Compositions(), 2) << c.what;
    }
}

TEST(Resident, ShutdownWaitsForTheRunningComposition)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.Settle();
    // Long enough for the composition still to be at work when the close command comes in.
    f.composeDelayMs = 300;
    f.app->StartComposition(false, CompositionPriority::Normal);
    EXPECT_EQ(f.app->HandleSinkCommand("close"), "closed");
    // Reads the counter directly. Compositions would wait for the worker itself, and so hide a
    // shutdown that came back too early.
    EXPECT_EQ(f.unpersisted, 1) << "shutdown returned only after the composition";
    EXPECT_FALSE(f.app->WorkersAbandoned());
    EXPECT_FALSE(f.app->WallpaperTimer().isActive());
    EXPECT_FALSE(f.app->PowerTimer().isActive());
    f.app->StartComposition(false, CompositionPriority::Normal);
    EXPECT_EQ(f.Compositions(), 2) << "the start-up one and the one waited for; none after shutdown";
}

TEST(Resident, SinkCommands)
{
    CResidentFixture f;
    ASSERT_TRUE(f.app->Run(false));
    f.dialogResult = QDialog::Rejected;
    EXPECT_EQ(f.app->HandleSinkCommand("options"), "ok");
    // The command is answered with "ok" in any case; the dialog is looked for after posted
    // messages have been delivered.
    f.Settle();
    EXPECT_EQ(f.dialogsCreated, 1);
    EXPECT_EQ(f.app->HandleSinkCommand("format c:"), "unknown");
    // Neither opening the options nor a word the program does not know may end it.
    EXPECT_FALSE(f.app->ShutDown());
}

TEST(Resident, ScreenSaverMigration)
{
    struct Case {
        const char* stored;
        const char* expected;
    };
    // The old short name is replaced at the end of the path, and the folder in front of it is
    // kept. The match is exact in case: the lower-case row stays as it is, as does a different
    // screen saver.
    const Case cases[] = {
        {"C:\\WINDOWS\\SYSTEM32\\LUMORA~1.SCR", "C:\\WINDOWS\\SYSTEM32\\Lumsav.sCr"},
        {"C:\\WINDOWS\\SYSTEM32\\lumora~1.scr", "C:\\WINDOWS\\SYSTEM32\\lumora~1.scr"},
        {"LUMORA~1.SCR", "Lumsav.sCr"},
        {"/usr/bin/xscreensaver", "/usr/bin/xscreensaver"},
    };
    for (const Case& c : cases) {
        CTempStore store("migration");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(store.Hive(), "Control Panel\\Desktop", 0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetString(key, "SCRNSAVE.EXE", c.stored);
        // The function reports whether it changed the value, so the expected result is simply
        // whether the two columns differ. The std::string makes this a comparison of text; two
        // const char pointers would compare addresses.
        EXPECT_EQ(MigrateScreenSaverSetting(store.Hive()), std::string(c.stored) != c.expected) << c.stored;
        std::string value;
        RegGetString(key, "SCRNSAVE.EXE", &value);
        EXPECT_EQ(value, c.expected);
        RegCloseKey(key);
    }
    CTempStore empty("migration");
    EXPECT_FALSE(MigrateScreenSaverSetting(empty.Hive())) << "no desktop key: skipped";
}

TEST(Resident, StartWords)
{
    // A word counts after "/" or "--" and in any case, but it must be the whole text: "/install
    // now" is an ordinary start, and so is the word without a prefix. The empty text and the lone
    // dash are shorter than a full prefix and must not be read past their end.
    const std::pair<const char*, StartWord> cases[] = {
        {"/install", StartWord::Install},     {"/INSTALL", StartWord::Install},
        {"--install", StartWord::Install},    {"/Uninstall", StartWord::Uninstall},
        {"/autostart", StartWord::Autostart}, {"--AUTOSTART", StartWord::Autostart},
        {"/install now", StartWord::Normal},  {"", StartWord::Normal},
        {"install", StartWord::Normal},       {"-", StartWord::Normal},
    };
    for (const auto& [text, word] : cases)
        EXPECT_EQ(ParseStartWord(text), word) << text;
}

TEST(Resident, TrayMenu)
{
    Application();
    std::vector<unsigned> posted;
    CSystemTray tray([&](unsigned command) { posted.push_back(command); });
    const QList<QAction*> actions = tray.Menu()->actions();
    // Stops here if the number is wrong, because the loop and the lines below use fixed positions
    // in this list.
    ASSERT_EQ(actions.size(), 6);
    // An empty text marks a separator. Separators take up positions as well, so Options is 0, the
    // update check 1, About 3 and Exit 5.
    const char* texts[] = {"&Options...", "&Check for update...", "", "&About Lumora", "", "E&xit"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(actions[i]->isSeparator(), texts[i][0] == '\0') << i;
        EXPECT_EQ(actions[i]->text().toStdString(), texts[i]) << i;
    }
    EXPECT_EQ(tray.Menu()->defaultAction(), actions[0]);
    EXPECT_TRUE(actions[0]->font().bold());
    actions[5]->trigger();
    actions[0]->trigger();
    // The commands arrive in the order of the clicks, Exit before Options, each once.
    EXPECT_EQ(posted, (std::vector<unsigned>{kCommandExit, kCommandOptions}));

    // Without an update feed the check is not offered.
    EXPECT_TRUE(actions[1]->isVisible());
    // Hides the entry without removing it, so the positions of the others stay valid.
    tray.HideCommand(kCommandCheckForUpdate);
    EXPECT_FALSE(actions[1]->isVisible());
    EXPECT_TRUE(actions[0]->isVisible() && actions[3]->isVisible() && actions[5]->isVisible());

    // The icon's main gesture: a status notifier host's one activation, an
    // XEmbed tray's double click (its single click also comes as Trigger).
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool statusNotifierItem;
        bool opens;
    };
    // The same Trigger gives opposite answers. From a status notifier host it is the whole gesture
    // and opens the options; from an XEmbed tray it may be just the first half of a double click,
    // which then opens them itself.
    for (const Case& c : {Case{QSystemTrayIcon::Trigger, true, true}, Case{QSystemTrayIcon::Trigger, false, false},
                          Case{QSystemTrayIcon::DoubleClick, false, true}, Case{QSystemTrayIcon::Context, true, false},
                          Case{QSystemTrayIcon::MiddleClick, true, false}})
        EXPECT_EQ(CSystemTray::OpensOptions(c.reason, c.statusNotifierItem), c.opens)
            << c.reason << " " << c.statusNotifierItem;
}

TEST(Resident, ResumeFromSleepArrivesFromLogindOnly)
{
    Application();
    // A private bus stands in for the system bus; one connection on it takes
    // logind's name and sends what logind sends around a sleep.
    lumora_test::CPrivateBus bus;
    const std::string& address = bus.Address();
    // Without a bus the connections below could not be made, so the test stops with a hint at what
    // to install.
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start (package dbus-daemon)";
    {
        QDBusConnection watcherBus = QDBusConnection::connectToBus(QString::fromStdString(address), "watcher");
        QDBusConnection logind = QDBusConnection::connectToBus(QString::fromStdString(address), "logind");
        QDBusConnection impostor = QDBusConnection::connectToBus(QString::fromStdString(address), "impostor");
        // From here on the bus knows this connection as the owner of the name. The impostor sends
        // the same signal without owning it, so the sender is all that differs.
        ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
        int resumed = 0;
        CSleepWatcher watcher(watcherBus, "org.freedesktop.login1", [&] { ++resumed; });
        ASSERT_TRUE(watcher.Watching());
        // The argument is true before the machine sleeps and false after it has woken, so only a
        // false from the right sender is a resume.
        auto send = [](QDBusConnection& bus, bool goingToSleep) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                             "org.freedesktop.login1.Manager", "PrepareForSleep");
            signal << goingToSleep;
            bus.send(signal);
        };
        // Signals travel through the daemon and arrive some time later. The loop runs its full 500
        // ms even when one has come, because the absence of a signal can be shown only by waiting.
        auto settle = [] {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        };
        // Two signals that must not count, each for its own reason: this one has the right
        // argument but the wrong sender, the next the right sender but the wrong argument.
        send(impostor, false);
        send(logind, true);
        settle();
        EXPECT_EQ(resumed, 0) << "going to sleep, or a sender that is not logind";
        send(logind, false);
        settle();
        EXPECT_EQ(resumed, 1);

        CSleepWatcher noBus(QDBusConnection::connectToBus(QString("unix:path=/nonexistent"), "none"),
                            "org.freedesktop.login1", [] {});
        EXPECT_FALSE(noBus.Watching()) << "no bus: no resume events, no failure";
    }
    // Qt keeps named connections in a list of its own beyond the objects above. They are dropped
    // by name after the inner scope has ended, when the watchers and the local connection objects
    // are gone.
    for (const char* name : {"watcher", "logind", "impostor", "none"})
        QDBusConnection::disconnectFromBus(name);
}
