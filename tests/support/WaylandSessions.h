#pragma once

// Real desktop sessions for one test, headless and private: sway (a wlroots
// compositor) without Xwayland, and GNOME Shell on Wayland with its own
// session bus (and a stand-in system bus). Each has a runtime folder of its
// own; Export() points this process's environment at it, so code under test
// and the programs it starts talk to this session only. Everything started
// is ended when the object goes; the environment comes back with the test's
// CScopedEnv, which therefore has to outlive the session.
//
//     CScopedEnv env;
//     CSwaySession sway({"output HEADLESS-1 mode 640x480 position 0 0"}, folder, env);
//     ASSERT_TRUE(sway.Running()) << sway.Error();
//     sway.Export(env);
//
// Header-only; needs OpenCV for the screenshots.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/Command.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"

namespace lumora_test {

inline bool Installed(const char* program)
{
    return RunCommand({"sh", "-c", std::string("command -v ") + program}).exitStatus == 0;
}

// HOME and the XDG folders inside `folder`: settings, data and caches of
// the code under test stay with the test.
inline void UseFolders(CScopedEnv& env, const std::string& folder)
{
    env.Set("HOME", folder)
        .Set("XDG_CONFIG_HOME", folder + "/config")
        .Set("XDG_DATA_HOME", folder + "/data")
        .Set("XDG_CACHE_HOME", folder + "/cache");
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A program running for the length of a test in a process group of its own,
// ended with that group when the object goes.
class CChild {
public:
    // Its output goes to `log` (kept with the test's folder for a failure's reasons).
    CChild(const std::vector<std::string>& argv, const std::string& log)
    {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid = SpawnProcess(argv, fd, true);
        if (fd >= 0)
            close(fd);
    }
    ~CChild()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    pid_t pid = -1;
};

// ---------------------------------------------------------------------------

// A headless sway with `outputs` lines (its outputs are HEADLESS-1, -2, ...)
// and no Xwayland. sway refuses to run as root, so under root it runs as
// nobody, with its runtime folder under /tmp (the test folder's parents may
// be closed to nobody). HOME and the XDG folders go into `folder`.
class CSwaySession {
public:
    CSwaySession(const std::vector<std::string>& outputs, const std::string& folder, CScopedEnv& env)
        : log(folder + "/sway.log")
    {
        UseFolders(env, folder);
        for (const char* program : {"sway", "swaybg", "swaymsg", "grim"})
            if (!Installed(program)) {
                error = std::string(program) + " is not installed (Debian packages sway, swaybg, grim)";
                return;
            }
        const bool root = getuid() == 0;
        if (root && !Installed("setpriv")) {
            error = "running as root needs setpriv (util-linux) to start sway as nobody";
            return;
        }
        char pattern[] = "/tmp/lumora-sway-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "cannot make a runtime folder";
            return;
        }
        runtime = pattern;
        {
            std::ofstream config(runtime + "/config");
            for (const std::string& line : outputs)
                config << line << "\n";
            config << "xwayland disable\n";
        }
        if (root && RunCommand({"chown", "-R", std::to_string(kNobody), runtime}).exitStatus != 0) {
            error = "cannot give the runtime folder to nobody";
            return;
        }
        env.Set("XDG_RUNTIME_DIR", runtime)
            .Set("WLR_BACKENDS", "headless")
            .Set("WLR_HEADLESS_OUTPUTS", std::to_string(outputs.size()))
            .Set("WLR_RENDERER", "pixman")
            .Set("WLR_LIBINPUT_NO_DEVICES", "1")
            .Unset("WAYLAND_DISPLAY")
            .Unset("DISPLAY");
        std::vector<std::string> argv = {"sway", "-c", runtime + "/config"};
        if (root)
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        sway = std::make_unique<CChild>(argv, log);
        if (!WaitFor([&] { return !Socket().empty() && std::filesystem::exists(runtime + "/wayland-1"); }, 30000))
            error = "sway did not start: " + ReadText(log);
    }

    ~CSwaySession()
    {
        // The last wallpaper client Lumora started, then the compositor.
        std::ifstream file(runtime + "/lumora/wallpaper-client.pid");
        pid_t client = 0;
        if (file >> client && client > 1)
            kill(client, SIGTERM);
        sway.reset();
        std::error_code ignored;
        if (!runtime.empty())
            std::filesystem::remove_all(runtime, ignored);
    }

    bool Running() const { return error.empty() && sway && sway->Running(); }
    const std::string& Error() const { return error; }
    const std::string& Runtime() const { return runtime; }

    // This process and its children now belong to the session.
    void Export(CScopedEnv& env) const
    {
        env.Set("XDG_RUNTIME_DIR", runtime)
            .Set("WAYLAND_DISPLAY", "wayland-1")
            .Set("SWAYSOCK", Socket())
            .Set("XDG_CURRENT_DESKTOP", "sway")
            .Set("XDG_SESSION_TYPE", "wayland")
            .Unset("DISPLAY");
    }

    // What the screen shows, of one output at its own scale or of all.
    cv::Mat Screenshot(const std::string& folder, const std::string& output = "") const
    {
        const std::string shot = folder + "/shot.ppm";
        std::filesystem::remove(shot);
        std::vector<std::string> argv = {"grim", "-t", "ppm"};
        if (!output.empty())
            argv.insert(argv.end(), {"-o", output});
        argv.push_back(shot);
        if (RunCommand(argv).exitStatus != 0)
            return cv::Mat();
        return cv::imread(shot, cv::IMREAD_COLOR);
    }

private:
    static constexpr uid_t kNobody = 65534;

    std::string Socket() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(runtime, ignored))
            if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
                return entry.path().string();
        return {};
    }

    std::string log;
    std::string runtime;
    std::string error;
    std::unique_ptr<CChild> sway;
};

// ---------------------------------------------------------------------------

// GNOME Shell, headless on Wayland, with virtual monitors of the given sizes
// ("1280x720") and the screenshot call allowed (--unsafe-mode). HOME and the
// XDG folders point into `folder` before the buses start: services a bus
// starts on demand (dconf, for gsettings) take the bus's environment. With
// `fractionalScaling` Mutter lays its monitors out in logical pixels and
// offers fractional scales (its experimental "scale-monitor-framebuffer").
class CGnomeShellSession {
public:
    CGnomeShellSession(const std::vector<std::string>& monitors, const std::string& folder, bool fractionalScaling,
                       CScopedEnv& env)
        : folder(folder)
    {
        for (const char* program : {"gnome-shell", "gdbus", "gsettings", "dbus-daemon"})
            if (!Installed(program)) {
                error = std::string(program) + " is not installed (Debian packages gnome-shell, libglib2.0-bin, dbus)";
                return;
            }
        const std::string runtime = folder + "/runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        UseFolders(env, folder);
        env.Set("XDG_RUNTIME_DIR", runtime).Unset("DISPLAY").Unset("WAYLAND_DISPLAY");
        for (const char* what : {"session", "system"}) {
            const CommandResult bus =
                RunCommand({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
            std::istringstream lines(bus.output);
            std::string address, pid;
            std::getline(lines, address);
            std::getline(lines, pid);
            if (bus.exitStatus != 0 || address.empty()) {
                error = std::string("cannot start a ") + what + " bus";
                return;
            }
            busPids.push_back(pid);
            // Without a system bus the shell's start-up script fails.
            env.Set(std::string(what) == "session" ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", address);
        }
        if (fractionalScaling
            && RunCommand(
                   {"gsettings", "set", "org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"})
                       .exitStatus
                   != 0) {
            error = "cannot switch on fractional scaling";
            return;
        }
        std::vector<std::string> argv = {"gnome-shell", "--headless", "--wayland", "--no-x11", "--unsafe-mode"};
        for (const std::string& monitor : monitors)
            argv.insert(argv.end(), {"--virtual-monitor", monitor});
        shell = std::make_unique<CChild>(argv, folder + "/shell.log");
        std::string started;
        if (!WaitFor(
                [&] {
                    started = Call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval",
                                   {"Main.overview.hide(); !Main.layoutManager._startingUp"});
                    return started.find("true, 'true'") != std::string::npos;
                },
                180000))
            error = "GNOME Shell did not start (" + started + "): " + ReadText(folder + "/shell.log");
    }

    ~CGnomeShellSession()
    {
        shell.reset();
        for (const std::string& pid : busPids)
            RunCommand({"kill", pid});
    }

    bool Running() const { return error.empty() && shell && shell->Running(); }
    const std::string& Error() const { return error; }

    void Export(CScopedEnv& env) const
    {
        env.Set("WAYLAND_DISPLAY", "wayland-0").Set("XDG_CURRENT_DESKTOP", "GNOME").Set("XDG_SESSION_TYPE", "wayland");
    }

    // One method call on the session bus; what gdbus printed, "" on failure.
    std::string Call(const std::string& destination, const std::string& path, const std::string& method,
                     const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", destination,
                                         "--object-path", path,   "--method",  method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const CommandResult result = RunCommand(argv, 20);
        return result.exitStatus == 0 ? result.output : std::string();
    }

    // Mutter's monitors as one temporary configuration: each entry
    // (x, y, scale, connector, mode id), the first the primary.
    struct Placement {
        int x, y;
        double scale;
        std::string connector, mode;
    };
    bool Configure(const std::vector<Placement>& placements) const
    {
        const std::string state = Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                       "org.gnome.Mutter.DisplayConfig.GetCurrentState", {});
        const std::size_t at = state.find("uint32 ");
        if (at == std::string::npos)
            return false;
        const std::string serial = std::to_string(std::stoul(state.substr(at + 7)));
        std::ostringstream logical;
        logical.precision(17);
        logical << "[";
        for (std::size_t i = 0; i < placements.size(); ++i) {
            const Placement& p = placements[i];
            logical << (i ? ", " : "") << "(" << p.x << ", " << p.y << ", " << p.scale << ", uint32 0, "
                    << (i == 0 ? "true" : "false") << ", [('" << p.connector << "', '" << p.mode << "', @a{sv} {})])";
        }
        logical << "]";
        // Method 1: temporary, not stored.
        return !Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                     "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", {serial, "1", logical.str(), "@a{sv} {}"})
                    .empty();
    }

    // The whole stage as the shell draws it (at the largest scale under
    // fractional scaling).
    cv::Mat Screenshot(const std::string& name) const
    {
        const std::string shot = folder + "/" + name;
        std::filesystem::remove(shot);
        if (Call("org.gnome.Shell", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot.Screenshot",
                 {"false", "false", shot})
                .empty())
            return cv::Mat();
        return cv::imread(shot, cv::IMREAD_COLOR);
    }

private:
    std::string folder;
    std::string error;
    std::vector<std::string> busPids;
    std::unique_ptr<CChild> shell;
};

} // namespace lumora_test
