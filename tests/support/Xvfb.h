#pragma once

// A private Xvfb server for one test: started on a display number the server
// picks itself (-displayfd, so parallel runs never collide), with helpers to
// lay out XRandR 1.5 monitors and give the screen's output an EDID.
//
//     CXvfb server(3000, 1200);
//     ASSERT_TRUE(server.Running()) << server.Error();
//     server.ExportDisplay(env);                   // $DISPLAY for code under test
//     server.AddMonitor("left", {0, 0, 1920, 1080}, true);
//
// Header-only; needs Xlib and Xrandr (PkgConfig::X11).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "support/ScopedEnv.h"

extern char** environ;

namespace lumora_test {

struct XvfbRect {
    int x, y, width, height;
};

class CXvfb {
public:
    CXvfb(int width, int height)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            error = "pipe failed";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,          "-screen", "0",
                                         screen, "-noreset",   "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid = -1;
            close(fds[0]);
            error = "cannot start Xvfb (package xvfb)";
            return;
        }

        // Xvfb writes its display number and a newline once it accepts clients.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd poller{fds[0], POLLIN, 0};
            if (poll(&poller, 1, 200) <= 0)
                continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not report a display number";
            return;
        }
        name = ":" + number;
        display = XOpenDisplay(name.c_str());
        if (!display)
            error = "cannot connect to Xvfb at " + name;
    }

    ~CXvfb()
    {
        if (display)
            XCloseDisplay(display);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    bool Running() const { return display != nullptr; }
    const std::string& Error() const { return error; }
    const std::string& Name() const { return name; } // ":N"
    Display* Connection() const { return display; }  // the fixture's own client

    // Points $DISPLAY at this server for code that opens its own connection,
    // until `env` goes.
    void ExportDisplay(CScopedEnv& env) const { env.Set("DISPLAY", name); }

    // The screen's one output ("screen").
    RROutput Output() const
    {
        RROutput output = 0;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
        if (resources && resources->noutput > 0)
            output = resources->outputs[0];
        if (resources)
            XRRFreeScreenResources(resources);
        return output;
    }

    // Adds a RandR monitor; with `onOutput` it takes over the screen's output
    // (and any EDID on it), otherwise it has no output at all. Monitors keep
    // the order they were added in.
    bool AddMonitor(const std::string& monitorName, XvfbRect rect, bool onOutput)
    {
        RROutput output = Output();
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, onOutput ? 1 : 0);
        if (!monitor)
            return false;
        monitor->name = XInternAtom(display, monitorName.c_str(), False);
        monitor->primary = False;
        monitor->automatic = False;
        monitor->x = rect.x;
        monitor->y = rect.y;
        monitor->width = rect.width;
        monitor->height = rect.height;
        monitor->mwidth = rect.width / 4; // about 100 dpi, in mm
        monitor->mheight = rect.height / 4;
        if (onOutput)
            monitor->outputs[0] = output;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        XFree(monitor);
        XSync(display, False);
        return true;
    }

    // Sets the "EDID" property of the screen's output.
    void SetEdid(const std::vector<unsigned char>& edid)
    {
        const Atom atom = XInternAtom(display, "EDID", False);
        XRRChangeOutputProperty(display, Output(), atom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                                static_cast<int>(edid.size()));
        XSync(display, False);
    }

private:
    pid_t pid = -1;
    Display* display = nullptr;
    std::string name;
    std::string error;
};

} // namespace lumora_test
