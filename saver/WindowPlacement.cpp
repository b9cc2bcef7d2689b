/*
 * Classifies the saver's window by comparing rectangles: a window spanning the desktop is settled
 * at once, any other by which monitors lie wholly inside it, shared edges included.
 */
#include "saver/WindowPlacement.h"

#include <algorithm>

namespace {

bool Contains(const MonitorRect& outer, const MonitorRect& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right
           && inner.bottom <= outer.bottom;
}

} // namespace

SaverPlacement PlaceSaverWindow(const MonitorRect& window, bool spansDesktop, const std::vector<MonitorRect>& monitors)
{
    SaverPlacement placement;
    if (spansDesktop) {
        // One process draws every display (copies for equal sizes): the
        // tour needs no outside clock.
        placement.fullScreen = true;
        return placement;
    }
    const bool coversOne =
        std::any_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) { return Contains(window, m); });
    const bool coversAll =
        !monitors.empty()
        && std::all_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) { return Contains(window, m); });
    placement.fullScreen = coversOne;
    // With two monitors, a window over just the first gives true; with a single monitor coversAll
    // holds as well, so the tour is not shared.
    placement.sharedTour = coversOne && !coversAll;
    return placement;
}
