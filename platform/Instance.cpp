#include "platform/Instance.h"

#include "platform/Folders.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char* const kInstanceLockName = "LumoraMutex.lock";
const char* const kCommandSinkName = "LumoraCommandSink";

namespace {

// Longest command or answer line; anything longer is a broken peer.
constexpr size_t kMaxLine = 256;
// How long the sink waits for a connected peer's command line.
constexpr int kCommandReadTimeoutMs = 1000;

bool FillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to a newline from a non-blocking socket until the deadline.
bool ReadLine(int fd, int timeoutMs, std::string* line)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line->clear();
    for (;;) {
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == '\n')
                    return true;
                if (line->size() == kMaxLine)
                    return false;
                line->push_back(buffer[i]);
            }
            continue;
        }
        if (got == 0)
            return false; // closed before a whole line
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd poller{fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || ::poll(&poller, 1, left) <= 0)
            return false;
    }
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

} // namespace

std::string InstanceRuntimeFolder(std::string* why)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st;
        // Only the user's own, private folder: in one that others may write
        // (mode 1777, as some set-ups give), another user could hold the
        // lock or put a socket first.
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return runtime;
    }
    auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return std::string();
    };
    const std::string cache = UserFolder("XDG_CACHE_HOME", "/.cache");
    if (cache.empty())
        return fail("neither XDG_RUNTIME_DIR nor a home folder is set");
    const std::string folder = cache + "/lumora";
    if (const int error = MakeFolders(folder))
        return fail("cannot create " + folder + ": " + std::strerror(error));
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return fail("cannot read " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(folder + " is not a folder of this user");
    // A folder the user made readable to others earlier becomes private.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("cannot make " + folder + " private: " + std::strerror(errno));
    return folder;
}

CInstanceLock::Result CInstanceLock::Acquire(const std::string& folder, std::string* why)
{
    Release();
    auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return Result::Failed;
    };
    if (folder.empty())
        return fail("no folder for the lock");
    const std::string path = folder + "/" + kInstanceLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("cannot open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Running;
        return fail("cannot lock " + path + ": " + std::strerror(error));
    }
    fd_ = fd;
    return Result::Acquired;
}

void CInstanceLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool CCommandSink::Open(const std::string& folder)
{
    Close();
    const std::string path = folder + "/" + kCommandSinkName;
    sockaddr_un address;
    if (folder.empty() || !FillAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Whoever left this file is gone: we hold the lock it held.
    ::unlink(path.c_str());
    // The socket is private to the user whatever the umask says.
    const mode_t oldMask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void CCommandSink::Close()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void CCommandSink::ServeOne(const Handler& handle, const Logger& log)
{
    if (fd_ < 0)
        return;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0)
        return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
        if (log)
            log("Refused a command from user id " + std::to_string(credentials.uid) + " (process "
                + std::to_string(credentials.pid) + ")");
        WriteAll(peer, "refused\n");
        ::close(peer);
        return;
    }
    std::string command;
    if (!ReadLine(peer, kCommandReadTimeoutMs, &command)) {
        if (log)
            log("A command request broke off before its end");
        ::close(peer);
        return;
    }
    const std::string answer = handle ? handle(command) : std::string("unknown");
    WriteAll(peer, answer + "\n");
    ::close(peer);
}

SendResult SendInstanceCommand(const std::string& folder, const std::string& command, int timeoutMs,
                               std::string* answer)
{
    sockaddr_un address;
    if (folder.empty() || !FillAddress(folder + "/" + kCommandSinkName, &address))
        return SendResult::NotRunning;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SendResult::Failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return SendResult::NotRunning; // no file, or a stale one nobody listens on
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string line;
    // A sink that refuses us answers before it reads: our write may then
    // fail while its answer still waits to be read.
    WriteAll(fd, command + "\n");
    const bool answered = ReadLine(fd, timeoutMs, &line);
    ::close(fd);
    if (!answered)
        return SendResult::Failed;
    if (answer)
        *answer = line;
    return SendResult::Answered;
}
