#pragma once

// Running other programs: desktop tools that answer and end (gsettings,
// gdbus, swaymsg), and long-lived ones started on their own. Always from an
// argument vector found on PATH, never through a shell, so no argument can
// change what a command does.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct CommandResult {
    int exitStatus = -1;   // -1: could not be started, was killed or timed out
    std::string output;    // what it wrote to standard output
};

// Runs a program found on PATH with exactly these arguments (argv[0] is the
// program), standard input empty, standard error discarded; waits at most
// `timeoutSeconds` and kills it after that.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds = 10);

using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

// Starts argv[0] from PATH with exactly these arguments: standard input from
// /dev/null, standard output to `outputFd` (-1: /dev/null), standard error
// discarded; `newSession` detaches it from ours. -1 when it cannot start.
pid_t SpawnProgram(const std::vector<std::string>& argv, int outputFd, bool newSession);
