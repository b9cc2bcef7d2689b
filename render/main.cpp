// lumora-render: renders one picture of the Earth to a file, for scripts,
// cron jobs and checks. See RenderUsage() for the options.

#include "text/Printable.h"
#include "render/RenderOptions.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exit statuses let a script tell a job that failed while running (1) from a command line that was
// refused before any work began (2). Help, version and a finished picture all end with 0.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const RenderOptionsResult parsed = ParseRenderOptions(args);
    switch (parsed.command) {
    case RenderCommand::Help: std::fputs(RenderUsage().c_str(), stdout); return 0;
    case RenderCommand::Version: std::printf("lumora-render %s\n", LUMORA_VERSION); return 0;
    case RenderCommand::Error:
        std::fprintf(stderr, "lumora-render: %s\n", Printable(parsed.error).c_str());
        return kExitUsage;
    case RenderCommand::Render: break;
    }

    const RenderJobResult result = RunRenderJob(parsed.options);
    // Notes are printed before the result is checked, so they also appear ahead of the error of a
    // failed job. They leave the exit status alone: a picture rendered with notes still ends with
    // 0.
    for (const std::string& note : result.notes)
        std::fprintf(stderr, "lumora-render: %s\n", Printable(note).c_str());
    if (!result.ok) {
        std::fprintf(stderr, "lumora-render: %s\n", Printable(result.error).c_str());
        return kExitFailed;
    }
    return 0;
}
