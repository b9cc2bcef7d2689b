/*
 * Runs one cloud update from the command line: it settles and creates the data folder, hands
 * folder, address and log sink to a CCloudUpdater, and turns its report into one closing message
 * and an exit status of 0 or 1.
 */
#include "clouds/CloudCommand.h"

#include "clouds/CloudUpdater.h"
#include "text/Printable.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"

#include <cstdio>

#include <unistd.h>

int RunCloudUpdateCommand(const std::string& parametersUrl, bool verbose)
{
    CImageCatalogue catalogue;
    CloudUpdaterEnvironment env;
    try {
        // Must come before the conversion below, which reads the dataFolder set here.
        catalogue.SetDataFolder();
        env.dataFolder = utf8util::Utf8FromUtf16(catalogue.dataFolder);
    } catch (const utf8util::utf8_conversion_error& e) {
        std::fprintf(stderr, "lumora: the data folder's name is not valid UTF-8: %s\n", e.what());
        return 1;
    }
    if (!CreateDataFolder(catalogue.dataFolder)) {
        std::fprintf(stderr, "lumora: cannot create the data folder %s\n", Printable(env.dataFolder).c_str());
        return 1;
    }
    env.parametersUrl = parametersUrl;
    // A person at a terminal sees each step (a run that fails takes minutes);
    // cron and scripts get the one line at the end.
    const bool steps = verbose || ::isatty(STDERR_FILENO);
    env.log = [steps](const std::string& line) {
        if (steps)
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    // env is moved from here, so fill in its fields above and don't read them afterwards.
    CCloudUpdater updater(std::move(env));
    const CloudRunReport report = updater.UpdateClouds();
    // Any outcome but NewImage goes to standard error and returns 1.
    if (report.outcome == CloudRunOutcome::NewImage) {
        std::printf("Lumora: %s\n", report.message.c_str());
        return 0;
    }
    std::fprintf(stderr, "lumora: no new clouds: %s\n", report.message.c_str());
    return 1;
}
