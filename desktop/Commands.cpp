// Starting long-lived wallpaper clients, and paths made safe for their
// command lines.

#include "desktop/DesktopBackEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using desktop_backend::EnvOrEmpty;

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
            return; // reaped, or not our child (ECHILD)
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
    const pid_t pid = SpawnProgram(argv, -1, true);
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
