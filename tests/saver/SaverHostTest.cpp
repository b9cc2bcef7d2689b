// Lumsav inside a real screen-saver host: Debian's xscreensaver on a private
// Xvfb with two XRandR monitors, configured the way the README says (the
// programs: line is the installed description's command line). xscreensaver
// starts one lumsav per monitor; both must draw the Earth, show the same
// moment of the tour, and end when the host deactivates.
//
// xscreensaver launches no hacks as root, so under root it runs as nobody,
// with every folder it and lumsav use under /tmp and owned by nobody.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/SaverImageSet.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
// Xlib's macros (Status, None, Bool) clash with GoogleTest: last.
#include "support/Process.h"
#include "support/WindowPicture.h"
#include "support/Xvfb.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace lumora_test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kWidth = 1280, kHeight = 720; // two monitors of 640 x 720

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command to its end; its exit status, -1 when it could not run or
// took a minute.
int RunCommand(const std::vector<std::string>& argv)
{
    const pid_t pid = SpawnProcess(argv);
    return pid > 0 ? WaitExit(pid, 60000) : -1;
}

bool Installed(const char* program) { return RunCommand({"sh", "-c", std::string("command -v ") + program}) == 0; }

// The processes running `executable` (by /proc/PID/exe).
std::vector<pid_t> ProcessesOf(const std::string& executable)
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error);
        if (!error && exe == executable)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// The Earth's pixels: lit and coloured (the test's day and night pictures
// are blue-green and orange), which neither the stars nor the grey Moon are.
// Counted, since the tour may show the globe small.
int EarthPixels(const cv::Mat& region)
{
    cv::Mat channels[3];
    cv::split(region, channels);
    const cv::Mat high = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    const cv::Mat low = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    return cv::countNonZero((high > 60) & (high - low > 40));
}

// The programs: line of ~/.xscreensaver for the hack at `executable`, made
// from the installed description's <command arg="..."/>.
std::string ProgramsLine(const std::string& description, const std::string& executable)
{
    std::smatch match;
    const std::string text = ReadText(description);
    if (!std::regex_search(text, match, std::regex("<command arg=\"([^\"]*)\"\\s*/>")))
        return "";
    return executable + " " + match[1].str();
}

class SaverHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"xscreensaver", "xscreensaver-command"})
            if (!Installed(program))
                GTEST_SKIP() << program << " is not installed (Debian package xscreensaver)";
        asRoot = getuid() == 0;
        if (asRoot && !Installed("setpriv"))
            GTEST_SKIP() << "xscreensaver runs no hacks as root; setpriv (util-linux) runs it as nobody";

        // Under /tmp: nobody must reach everything, and the build folder's
        // parents may be closed to it.
        char pattern[] = "/tmp/lumora-xscreensaver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (const char* sub : {"home", "config", "data", "runtime", "bin"})
            fs::create_directories(folder + "/" + sub);
        // The hack as a user installs it, and its description's command line.
        hack = folder + "/bin/lumsav";
        fs::copy_file(LUMSAV_EXE, hack);
        const std::string programs = ProgramsLine(LUMSAV_XML, hack);
        ASSERT_NE(programs, "") << "no <command arg=.../> in " << LUMSAV_XML;
        // The hacks at the test's own priority: at xscreensaver's usual nice
        // 10 they get a tenth of a busy processor and take minutes to show
        // the Earth, which tells nothing about lumsav.
        std::ofstream(folder + "/home/.xscreensaver") << "mode:\tone\n"
                                                         "selected:\t0\n"
                                                         "lock:\tFalse\n"
                                                         "fade:\tFalse\n"
                                                         "nice:\t0\n"
                                                         "unfade:\tFalse\n"
                                                         "splash:\tFalse\n"
                                                         "programs:\t\\\n"
                                                         "  "
                                                      << programs << " \\n\\\n\n";

        // The images and the "Images" value the wallpaper program stores, in
        // the configuration folder lumsav will read.
        {
            CScopedEnv imageSetFolders;
            imageSetFolders.Set("XDG_CONFIG_HOME", folder + "/config").Set("LUMORA_TEST_TMP", folder);
            images = std::make_unique<CSaverImageSet>();
        }
        if (asRoot) {
            ASSERT_EQ(RunCommand({"chown", "-R", std::to_string(kNobody) + ":" + std::to_string(kNobody), folder}), 0);
        }
        fs::permissions(folder + "/runtime", fs::perms::owner_all);

        ASSERT_TRUE(server.Running()) << server.Error();
        ASSERT_TRUE(server.AddMonitor("LEFT", {0, 0, kWidth / 2, kHeight}, true));
        ASSERT_TRUE(server.AddMonitor("RIGHT", {kWidth / 2, 0, kWidth / 2, kHeight}, false));
        server.ExportDisplay(env);
        StartDaemon();
    }

    void TearDown() override
    {
        if (daemon > 0) {
            // The daemon's process group: it, its graphics helper and the
            // hacks they started.
            kill(-daemon, SIGTERM);
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
        if (!hack.empty())
            for (pid_t pid : ProcessesOf(hack))
                kill(pid, SIGKILL);
        images.reset();
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }

    void StartDaemon()
    {
        std::vector<std::string> argv;
        if (asRoot)
            argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups"};
        // A private session: nothing of the test's user reaches it.
        const std::vector<std::string> session = {"env",
                                                  "-i",
                                                  "PATH=/usr/bin:/bin",
                                                  "HOME=" + folder + "/home",
                                                  "XDG_CONFIG_HOME=" + folder + "/config",
                                                  "XDG_DATA_HOME=" + folder + "/data",
                                                  "XDG_RUNTIME_DIR=" + folder + "/runtime",
                                                  "DISPLAY=" + server.Name(),
                                                  "xscreensaver",
                                                  "-no-splash",
                                                  "-verbose"};
        argv.insert(argv.end(), session.begin(), session.end());
        log = folder + "/xscreensaver.log";
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(output, 0) << log;
        daemon = SpawnProcess(argv, output, true);
        close(output);
        ASSERT_GT(daemon, 0) << "cannot start xscreensaver";
        // Up once it answers its command tool.
        ASSERT_TRUE(WaitFor([] { return RunCommand({"xscreensaver-command", "-time"}) == 0; }, 30000)) << ReadText(log);
    }

    std::string Log() const { return ReadText(log); }

    CScopedEnv env;
    bool asRoot = false;
    std::string folder;
    std::string hack;
    std::string log;
    std::unique_ptr<CSaverImageSet> images;
    CXvfb server{kWidth, kHeight};
    pid_t daemon = -1;
};

TEST_F(SaverHostTest, EachMonitorShowsTheSameMomentAndDeactivationEndsEveryInstance)
{
    Display* display = server.Connection();
    ASSERT_EQ(RunCommand({"xscreensaver-command", "-activate"}), 0);

    // One lumsav per monitor.
    std::vector<pid_t> savers;
    ASSERT_TRUE(WaitFor([&] { return (savers = ProcessesOf(hack)).size() == 2; }, 60000))
        << savers.size() << " lumsav processes\n"
        << Log();

    // Both monitors show the Earth (a disc some 40 pixels across at the
    // least, in the tour's Moon views).
    const cv::Rect left(0, 0, kWidth / 2, kHeight), right(kWidth / 2, 0, kWidth / 2, kHeight);
    constexpr int kEarthShown = 500;
    cv::Mat shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = ReadWindowPicture(display, DefaultRootWindow(display));
            return EarthPixels(shot(left)) > kEarthShown && EarthPixels(shot(right)) > kEarthShown;
        },
        90000))
        << "Earth pixels " << EarthPixels(shot(left)) << " and " << EarthPixels(shot(right)) << "\n"
        << Log();
    cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-xscreensaver-first.png", shot);

    // The screen shows each instance's last frame; the pictures agree when
    // those frames show the same moment of the tour. They are at most a
    // frame apart, and a frame's length varies, so a few looks may be needed
    // before two frames come close. The instances run on between looks (a
    // look that stopped them would break their frames off and hold them at
    // the start-up ramp). Both must also be moving: the still first frames
    // of two instances started together can agree as well.
    double apart = 0.0;
    cv::Mat before = shot.clone();
    auto sameMovingMoment = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // five looks a second at most
        shot = ReadWindowPicture(display, DefaultRootWindow(display));
        const bool moving = cv::norm(shot(left), before(left), cv::NORM_INF) > 0
                            && cv::norm(shot(right), before(right), cv::NORM_INF) > 0;
        before = shot.clone();
        cv::Mat leftSoft, rightSoft, difference;
        cv::GaussianBlur(shot(left), leftSoft, cv::Size(9, 9), 0);
        cv::GaussianBlur(shot(right), rightSoft, cv::Size(9, 9), 0);
        cv::absdiff(leftSoft, rightSoft, difference);
        const cv::Scalar mean = cv::mean(difference);
        apart = mean[0] + mean[1] + mean[2];
        return moving && apart < 6.0;
    };
    // After the still first frames and the start-up ramp (20 frames plus 3
    // seconds, however long a busy machine makes those frames), both follow
    // the same tour.
    ASSERT_TRUE(WaitFor(sameMovingMoment, 120000))
        << "the monitors show different moments from the start: apart by " << apart << "\n"
        << Log();

    // One instance stalls for 8 seconds (a busy machine, a stopped
    // process): its frames resume at the tour's current moment, not where
    // they stopped, 8 seconds behind the other's.
    kill(savers[1], SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    kill(savers[1], SIGCONT);
    EXPECT_TRUE(WaitFor(sameMovingMoment, 120000))
        << "the monitors show different moments after a stall: apart by " << apart << "\n"
        << Log();
    cv::imwrite(std::string(LUMORA_TEST_TMP) + "/saver-xscreensaver-both.png", shot);
    std::printf("the monitors' pictures differ by %.2f (mean of the three channels' differences)\n", apart);
    EXPECT_GT(EarthPixels(shot(left)), kEarthShown);

    // Deactivation ends every instance, promptly.
    const auto asked = Clock::now();
    ASSERT_EQ(RunCommand({"xscreensaver-command", "-deactivate"}), 0);
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(hack).empty(); }, 2000))
        << ProcessesOf(hack).size() << " still running\n"
        << Log();
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    RecordProperty("deactivation_seconds", std::to_string(seconds));
    std::printf("every lumsav ended %.2f s after -deactivate\n", seconds);
}

} // namespace
