#pragma once

#include "displays/MonitorList.h"

#include <vector>

// How the screen saver's window lies on the displays, which decides how it
// draws.
struct SaverPlacement {
    // Full-screen use: the window covers at least one whole display (the run
    // mode, xscreensaver's -root, a host's window over a monitor). A slow
    // software renderer may then draw at a reduced size; a small preview is
    // always drawn at its own size.
    bool fullScreen = false;
    // The window shows one display of several, and every display has a
    // screen saver process of its own (xscreensaver starts one per monitor):
    // the tour follows the wall clock, so that all of them show the same
    // moment.
    bool sharedTour = false;
};

// `window` is the window's area in root-window pixels; `spansDesktop` says
// it covers the whole virtual desktop (the run mode, or the root window
// itself); `monitors` are the displays (empty when they are not known).
SaverPlacement PlaceSaverWindow(const MonitorRect& window, bool spansDesktop, const std::vector<MonitorRect>& monitors);
