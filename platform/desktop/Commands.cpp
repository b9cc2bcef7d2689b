// Running desktop tools, starting long-lived wallpaper clients, and paths
// made safe for their command lines.

#include "platform/desktop/DesktopBackEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

using desktop_backend::EnvOrEmpty;

namespace {

// Starts argv[0] from PATH with exactly these arguments: standard input from
// /dev/null, standard output to `outputFd` (-1: /dev/null), standard error
// discarded; `newSession` detaches it from ours. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, int outputFd, bool newSession)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds)
{
    CommandResult result;
    if (argv.empty())
        return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = Spawn(argv, fds[1], false);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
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
            break;   // the program closed its output
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

namespace {

// Where the last wallpaper client we started is remembered; "" without a
// runtime folder of our own.
std::string WallpaperClientPidFile()
{
    const std::string runtime = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime.front() != '/')
        return {};
    const std::string folder = runtime + "/lumora";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder + "/wallpaper-client.pid";
}

// Ends the client a previous call started, if that process is still the
// same program of this user (process ids are reused), and reaps it when it
// is our child.
void EndPreviousWallpaperClient(const std::string& pidFile, const std::string& program)
{
    std::ifstream file(pidFile);
    long pid = 0;
    if (!(file >> pid) || pid <= 1)
        return;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (stat(proc.c_str(), &info) != 0 || info.st_uid != getuid())
        return;
    std::ifstream commFile(proc + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    // The kernel cuts comm to 15 characters.
    const std::string base = program.substr(program.rfind('/') + 1);
    if (comm.empty() || comm != base.substr(0, 15))
        return;
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 50; ++i) {
        const pid_t reaped = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        if (reaped != 0)
            return;   // reaped, or not our child (ECHILD)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

} // namespace

CommandResult LaunchWallpaperClient(const std::vector<std::string>& argv)
{
    // Long enough for a client to connect to its compositor or fail.
    constexpr auto kGracePeriod = std::chrono::milliseconds(700);
    CommandResult result;
    if (argv.empty())
        return result;
    // Its own session: it outlives us and our terminal.
    const pid_t pid = Spawn(argv, -1, true);
    if (pid < 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.exitStatus = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The new picture is up: the previous client may go.
    const std::string pidFile = WallpaperClientPidFile();
    if (!pidFile.empty()) {
        EndPreviousWallpaperClient(pidFile, argv[0]);
        const std::string temporary = pidFile + ".new";
        std::ofstream(temporary) << pid << "\n";
        std::rename(temporary.c_str(), pidFile.c_str());
    }
    result.exitStatus = 0;
    return result;
}

std::string FileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '~' || c == '-') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}
