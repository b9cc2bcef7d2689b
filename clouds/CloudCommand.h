#pragma once

// `lumora --update-clouds [PARAMETERS-URL]`: one cloud updater run in the
// foreground, for cron jobs, scripts and tests. It is the resident program's
// run (same code, same lock), so it can run beside it.

#include <string>

// Runs the updater for the current user's data folder and registry.
// `parametersUrl` stands in for the "CloudParametersUrl" setting when not
// empty (this run only). Prints one line (standard output on success,
// standard error otherwise); on a terminal, or with `verbose`, each step
// (fetching, failed, refused, waiting) is a line on standard error before it. Returns the exit status: 0 when a new
// image is in place, 1 otherwise.
int RunCloudUpdateCommand(const std::string& parametersUrl, bool verbose);
