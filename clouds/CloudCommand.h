#pragma once

// `lumora --update-clouds [PARAMETERS-URL]`: one cloud updater run in the
// foreground, for cron jobs, scripts and tests. It is the resident program's
// run (same code, same lock), so it can run beside it.

#include <string>

// Runs the updater for the current user's data folder and registry.
// `parametersUrl` stands in for the "CloudParametersUrl" setting when not
// empty (this run only). Prints one line (standard output on success,
// standard error otherwise); `verbose` adds the updater's log lines on
// standard error. Returns the exit status: 0 when a new image is in place,
// 1 otherwise.
int RunCloudUpdateCommand(const std::string& parametersUrl, bool verbose);
