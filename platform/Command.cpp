// Running other programs from an argument vector.

#include "platform/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Where a started program's standard output and error go.
struct Outputs {
    bool inherit = false;  // ours, both
    int outputFd = -1;     // otherwise: standard output to this (-1: /dev/null)
    bool errorToo = false; // and standard error with it, else discarded
};

pid_t Spawn(const std::vector<std::string>& argv, const Outputs& outputs, bool newSession,
            const std::string& folder = {})
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!outputs.inherit) {
        if (outputs.outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputs.outputFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (outputs.errorToo)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, int outputFd, bool newSession)
{
    Outputs outputs;
    outputs.outputFd = outputFd;
    return Spawn(argv, outputs, newSession);
}

pid_t StartDetachedProgram(const std::vector<std::string>& argv, const std::string& folder, int outputFd)
{
    Outputs outputs;
    outputs.outputFd = outputFd;
    outputs.errorToo = true;
    return Spawn(argv, outputs, true, folder);
}

pid_t StartWorkerProgram(const std::vector<std::string>& argv)
{
    // posix_spawn starts the child from the calling thread, whose policy and
    // nice value it takes (both are per thread on Linux).
    Outputs outputs;
    outputs.inherit = true;
    return Spawn(argv, outputs, false);
}

ProgramEnd WaitForProgram(pid_t pid)
{
    ProgramEnd end;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid)
        return end;
    if (WIFEXITED(status))
        end.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

std::string ProgramEndText(const ProgramEnd& end)
{
    if (end.signal != 0) {
        const char* name = sigabbrev_np(end.signal);
        return "signal " + std::to_string(end.signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (end.exitStatus < 0)
        return "an unknown end";
    return "status " + std::to_string(end.exitStatus);
}

void EndWithStartingThread()
{
    // The parent seen before the request: if it changes right after, the
    // starting thread ended before the kernel could watch it.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        std::_Exit(1);
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds)
{
    CommandResult result;
    if (argv.empty())
        return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = SpawnProgram(argv, fds[1], false);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd poller{fds[0], POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the program closed its output
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    const ProgramEnd end = WaitForProgram(pid);
    if (!timedOut)
        result.exitStatus = end.exitStatus;
    return result;
}
