#pragma once

#include "displays/Edid.h"
#include "outputs/CompositorOutputs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// A monitor's full area in virtual-screen pixels (X11 root coordinates, so
// the origin is always the root window's corner; on Wayland the canvas of
// LayOutCanvas, also from (0,0)); right and bottom exclusive.
struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool operator==(const MonitorRect& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
    bool operator!=(const MonitorRect& other) const { return !(*this == other); }
};

// A snapshot of the attached displays as four parallel lists; entry i of each
// describes the same display. Ordered by left edge; displays with equal left
// edges keep the order the X server reported them in. A plain value: each
// user fills its own.
//
// The display name ("model (serial)", with " #n" appended to repeats) is the
// key of a display's own configuration, so a monitor finds its settings again
// whatever the arrangement.
class CMonitorList {
public:
    std::vector<MonitorRect> rects;
    std::vector<std::u16string> modelNames; // EDID model name or "Generic Monitor"
    std::vector<std::u16string> displayNames;
    std::vector<std::u16string> serialNumbers; // EDID serial text, may be empty

    // Empties the list and fills it with the monitors attached now: in a
    // Wayland session those its compositor reports (Enumerate(outputs)),
    // else, and when the compositor does not answer, those of the X display
    // named by $DISPLAY. Neither: an empty list.
    void Enumerate();
    // The monitors of an open X connection (not closed here), through XRandR.
    void Enumerate(Display* display);
    // A compositor's outputs: each at its place in the canvas at its own
    // pixel size (a 2560 x 1600 panel at 200 % is 2560 x 1600), named from
    // its EDID where the compositor hands that out, else from the model and
    // serial texts it read from the EDID itself, so a monitor has the same
    // display name on X11 and on Wayland.
    void Enumerate(const std::vector<CompositorOutput>& outputs);

    std::size_t Count() const { return rects.size(); }
    const MonitorRect& Rect(std::size_t index) const { return rects[index]; }

    // The monitor step of an enumeration: inserts a display after every entry
    // whose left edge is not greater than its own. An empty model name
    // becomes "Generic Monitor". Display names are made by BuildDisplayNames.
    void InsertMonitor(const MonitorRect& rect, std::u16string modelName, std::u16string serialNumber);
    // Forms every display name as "model (serial)" and numbers repeats: of
    // three equal names the first stays, the others get " #2" and " #3".
    void BuildDisplayNames();
};

// A fresh snapshot of the monitors (CMonitorList::Enumerate), for the users
// that take "the displays now" as a function.
CMonitorList CurrentMonitors();

// Same count and the same rectangle at every position; names are ignored.
bool SameRectangles(const CMonitorList& a, const CMonitorList& b);

// A copy of entry `index`'s display name; empty when there is no such entry.
std::u16string DisplayNameAt(const CMonitorList& list, std::size_t index);

struct EdidStrings {
    std::u16string modelName;
    std::u16string serialNumber;
};

// Model name and serial text from the "EDID" property of a RandR output;
// both empty when the output has no EDID or no such descriptors.
EdidStrings ReadMonitorEdidStrings(Display* display, unsigned long output);
