#pragma once

// The test web server of tests/clouds/cloud_server.py on 127.0.0.1, started
// on a free port for one test and killed with it. It serves the files of a
// folder the test fills, and misbehaves on request (see the script).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumora_test {

class CTestHttpServer {
public:
    // With `certificate` and `key` (PEM files) the server speaks HTTPS.
    explicit CTestHttpServer(const std::string& folder, const std::string& certificate = std::string(),
                             const std::string& key = std::string())
        : scheme_(certificate.empty() ? "http" : "https")
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(LUMORA_SOURCE_DIR) + "/tests/clouds/cloud_server.py";
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(folder.c_str())};
        if (!certificate.empty()) {
            argv.push_back(const_cast<char*>(certificate.c_str()));
            argv.push_back(const_cast<char*>(key.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start python3");
        }
        FILE* stream = fdopen(out[0], "r");
        if (!stream || std::fscanf(stream, "%d", &port_) != 1) {
            if (stream)
                std::fclose(stream);
            Kill();
            throw std::runtime_error("the test web server did not start");
        }
        std::fclose(stream);
    }
    ~CTestHttpServer() { Kill(); }
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    // "http://127.0.0.1:PORT" (or https) followed by `path`.
    std::string Url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::string scheme_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace lumora_test
