#pragma once

// One running wallpaper program per user, and the way other processes talk
// to it: a lock file held with flock ("LumoraMutex.lock") and a Unix-domain
// socket ("LumoraCommandSink") in the user's runtime folder.
//
// The kernel drops the flock when the holder dies, so a crashed instance never
// blocks the next start; the socket file it left behind is replaced by the
// next holder of the lock. Commands are one line of text; the sink answers
// with one line once the command was handled, so a sender can wait for it.
// Only peers running under our own user id are served (SO_PEERCRED).

#include <functional>
#include <string>

// $XDG_RUNTIME_DIR when it is set, absolute, a folder of this user and
// private (no access for others); otherwise "lumora"
// in the user's cache folder ($XDG_CACHE_HOME, default ~/.cache), kept private
// (0700). A folder under the user's own home cannot be made first by another
// local user to hold the lock or catch the socket, as a fixed name in /tmp
// could. Empty when neither can be used; `why` then says why, in one line.
std::string InstanceRuntimeFolder(std::string* why = nullptr);

class CInstanceLock {
public:
    enum class Result { Acquired, Running, Failed };

    CInstanceLock() = default;
    ~CInstanceLock() { Release(); }
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the lock in `folder`. Running: another process holds it.
    // Failed: `why` says what went wrong, in one line.
    Result Acquire(const std::string& folder, std::string* why = nullptr);
    // Gives the lock up (closing the file is enough); safe to call twice.
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class CCommandSink {
public:
    // Handles one command (the line without its newline) and returns the
    // answer line. Runs on the thread that calls ServeOne.
    using Handler = std::function<std::string(const std::string& command)>;
    // Told about refused peers and broken requests, one line each.
    using Logger = std::function<void(const std::string& line)>;

    CCommandSink() = default;
    ~CCommandSink() { Close(); }
    CCommandSink(const CCommandSink&) = delete;
    CCommandSink& operator=(const CCommandSink&) = delete;

    // Binds the socket in `folder`, replacing a stale socket file. Call only
    // while holding the instance lock. False (errno kept) on failure.
    bool Open(const std::string& folder);
    // Removes the socket file and closes it; safe to call twice.
    void Close();
    // The listening descriptor (non-blocking) to watch for readability.
    int Fd() const { return fd_; }

    // Accepts one waiting connection, if any, checks the peer's user id, reads
    // one command line (waiting at most one second for it) and answers with
    // what `handle` returns. Peers of another user get "refused".
    void ServeOne(const Handler& handle, const Logger& log);

private:
    int fd_ = -1;
    std::string path_;
};

enum class SendResult {
    Answered,   // the running instance handled the command; see `answer`
    NotRunning, // no socket, or nobody listens on it (a stale file)
    Failed      // connected, but no complete answer in time
};

// Sends one command to the instance whose sink lives in `folder` and waits up
// to `timeoutMs` for its answer line.
SendResult SendInstanceCommand(const std::string& folder, const std::string& command, int timeoutMs,
                               std::string* answer = nullptr);

// Socket and lock file names inside the runtime folder.
extern const char* const kInstanceLockName;
extern const char* const kCommandSinkName;
