#pragma once

// The resident program's start-up as the command line chooses it: install
// hand-over, uninstall, or a running instance in the tray.

#include "resident/LumoraApp.h"
#include "settings/ImageCatalogue.h"

#include <string>

struct ResidentOptions {
    StartWord word = StartWord::Normal;
    std::string argumentText; // as given, for the debug line
    bool verbose = false;     // the render engine's log lines too
    bool openOptions = false; // --options: open the dialog (of the running instance)
};

// Runs the program for `options`; returns the process's exit status.
int RunResident(const ResidentOptions& options, int argc, char** argv);

// Copies the image set's sample clouds to the data folder's "clouds.jpg"
// unless a cloud image is there already, so the first picture has clouds
// before the cloud updater has fetched any. The copy is linked into place
// whole, so a half-copied file is never taken for a downloaded one.
void ProvideSampleClouds(const CImageCatalogue& catalogue);

// The built-in update feed (the "FeedURL" value of "SOFTWARE\Lumora\Update"
// overrides it).
extern const char* const kUpdateFeedUrl;
