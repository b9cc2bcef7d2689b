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
    int exitStatus = -1; // -1: could not be started, was killed or timed out
    std::string output;  // what it wrote to standard output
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

// Starts argv[0] (a path, or a name found on PATH) to outlive this process
// and its terminal: a session of its own, working in `folder`, standard
// input from /dev/null, standard output and error to `outputFd` (-1:
// /dev/null). -1 when it cannot start.
pid_t StartDetachedProgram(const std::vector<std::string>& argv, const std::string& folder, int outputFd);

// Starts argv[0] (a path, or a name found on PATH) as a child that works for
// this process: standard input from /dev/null, our standard output and error.
// It starts with the calling thread's scheduling policy and nice value, and
// every thread it makes inherits them. -1 when it cannot start.
pid_t StartWorkerProgram(const std::vector<std::string>& argv);

// How a started program ended.
struct ProgramEnd {
    int exitStatus = -1; // -1: a signal ended it, or it could not be waited for
    int signal = 0;      // the signal that ended it, else 0
};

// Waits for a program this process started to end and collects it, so none
// is left behind as a zombie.
ProgramEnd WaitForProgram(pid_t pid);

// Said of an ended program: "status N" or "signal N (name)".
std::string ProgramEndText(const ProgramEnd& end);

// For a worker program: the kernel ends this process (SIGTERM) as soon as the
// thread that started it ends, so a worker never outlives a parent that is
// killed or gives up on it. Ends the process at once when that parent has
// already gone.
void EndWithStartingThread();
