#pragma once

// A private D-Bus daemon for one test: it stands in for the session or the
// system bus, so nothing reaches the machine's own buses. Ended (by its
// process id) when the object goes.

#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora_test {

class CPrivateBus {
public:
    CPrivateBus()
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            address_.push_back(c);
        ::close(out[0]);
    }
    ~CPrivateBus()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    // Empty when the daemon did not start (package dbus-daemon).
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace lumora_test
