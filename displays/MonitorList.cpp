/*
 * Builds the list of attached displays, from the compositor's outputs when there are some and
 * otherwise from RandR on an X connection. Both routes hand each monitor to InsertMonitor, which
 * puts its entries at one index in all four vectors, and finish with BuildDisplayNames, whose
 * repeat numbers depend on the final order. A trapped X error costs names or RandR's rectangles,
 * not the whole enumeration.
 */
#include "displays/MonitorList.h"

#include <cstdlib>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/X11ErrorTrap.h"
#include "desktop/Desktop.h"
#include "text/Utf8Util.h"

namespace {

const std::u16string kGenericMonitor = u"Generic Monitor";

// Windows read the EDID into a 1024-byte buffer; the base block is all we use.
constexpr long kEdidReadLongs = 1024 / 4;

std::u16string Number(int value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// RandR 1.5 is the first version that reports monitors (several of which
// may share one output, or span several).
bool HasRandrMonitors(Display* display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return false;
    if (!XRRQueryVersion(display, &major, &minor))
        return false;
    // 1.4 fails while 1.5 and 2.0 pass; testing the minor number alone would turn 2.0 away.
    return major > 1 || (major == 1 && minor >= 5);
}

// A compositor's text (UTF-8) as a name part. Text that is not UTF-8 holds
// the EDID's own bytes, taken as Latin-1 like ReadEdidDescriptorText does.
std::u16string TextFromCompositor(const std::string& text)
{
    try {
        return utf8util::Utf16FromUtf8(text);
    } catch (const utf8util::utf8_conversion_error&) {
        std::u16string latin1;
        // The unsigned type matters: byte 0xE9 becomes U+00E9, while a signed char would be
        // sign-extended to 0xFFE9.
        for (const unsigned char c : text)
            latin1.push_back(c);
        return latin1;
    }
}

} // namespace

EdidStrings ReadMonitorEdidStrings(Display* display, unsigned long output)
{
    EdidStrings strings;
    if (!display || !output)
        return strings;
    const Atom edidAtom = XInternAtom(display, "EDID", True);
    if (edidAtom == None)
        return strings; // no output of this server has ever had an EDID

    // Set before the request because Xlib's default handler ends the process on a protocol error,
    // such as one for an output that has since gone.
    CX11ErrorTrap trap(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 256 asks for up to 1024 bytes. A missing property is no
    // error: it comes back with format 0 and no items, and the strings stay empty.
    const int status = XRRGetOutputProperty(display, output, edidAtom, 0, kEdidReadLongs, False, False, AnyPropertyType,
                                            &type, &format, &count, &bytesAfter, &data);
    if (trap.Failed() || status != Success || !data) {
        if (data)
            XFree(data);
        return strings;
    }
    // Only with format 8 is an item one byte, which makes data + count the end of the block.
    if (format == 8 && count > 0) {
        const std::vector<unsigned char> edid(data, data + count);
        strings.serialNumber = ReadEdidDescriptorText(edid, kEdidTagSerialNumber);
        strings.modelName = ReadEdidDescriptorText(edid, kEdidTagModelName);
    }
    XFree(data);
    return strings;
}

CMonitorList CurrentMonitors()
{
    CMonitorList list;
    list.Enumerate();
    return list;
}

void CMonitorList::Enumerate()
{
    // Cleared before anything can return early, so a failed attempt leaves no monitors of an
    // earlier one.
    rects.clear();
    modelNames.clear();
    displayNames.clear();
    serialNumbers.clear();
    const std::vector<CompositorOutput> outputs = CurrentCompositorOutputs();
    if (!outputs.empty()) {
        Enumerate(outputs);
        return;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    Display* display = XOpenDisplay(name);
    if (!display)
        return;
    Enumerate(display);
    XCloseDisplay(display);
}

void CMonitorList::Enumerate(Display* display)
{
    rects.clear();
    modelNames.clear();
    displayNames.clear();
    serialNumbers.clear();
    if (!display)
        return;

    const Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = nullptr;
    if (HasRandrMonitors(display)) {
        // The trap covers this one request and ends with the block; ReadMonitorEdidStrings sets
        // its own for each output.
        CX11ErrorTrap trap(display);
        monitors = XRRGetMonitors(display, root, True, &count);
        if (trap.Failed() && monitors) {
            XRRFreeMonitors(monitors);
            monitors = nullptr;
        }
    }
    if (monitors && count > 0) {
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors[i];
            const MonitorRect rect{monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
            // A monitor spanning several outputs is named after its first.
            EdidStrings strings;
            // A monitor may have no output; its strings then stay empty and it gets the generic
            // name.
            if (monitor.noutput > 0)
                strings = ReadMonitorEdidStrings(display, monitor.outputs[0]);
            InsertMonitor(rect, std::move(strings.modelName), std::move(strings.serialNumber));
        }
    } else {
        // No monitor information: the whole screen is one display.
        const int screen = DefaultScreen(display);
        InsertMonitor({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, {}, {});
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    BuildDisplayNames();
}

void CMonitorList::Enumerate(const std::vector<CompositorOutput>& outputs)
{
    rects.clear();
    modelNames.clear();
    displayNames.clear();
    serialNumbers.clear();
    for (const CompositorOutput& output : outputs) {
        const MonitorRect rect{output.canvasX, output.canvasY, output.canvasX + output.pixelWidth,
                               output.canvasY + output.pixelHeight};
        if (!output.edid.empty()) {
            InsertMonitor(rect, ReadEdidDescriptorText(output.edid, kEdidTagModelName),
                          ReadEdidDescriptorText(output.edid, kEdidTagSerialNumber));
        } else {
            InsertMonitor(rect, TextFromCompositor(output.model), TextFromCompositor(output.serial));
        }
    }
    BuildDisplayNames();
}

void CMonitorList::InsertMonitor(const MonitorRect& rect, std::u16string modelName, std::u16string serialNumber)
{
    std::size_t index = 0;
    // Equal edges are stepped over: with left edges 0 and 1920, a new 0 goes to index 1 and a new
    // 1920 to index 2.
    while (index < rects.size() && rects[index].left <= rect.left)
        ++index;
    if (modelName.empty())
        modelName = kGenericMonitor;
    rects.insert(rects.begin() + index, rect);
    modelNames.insert(modelNames.begin() + index, std::move(modelName));
    serialNumbers.insert(serialNumbers.begin() + index, std::move(serialNumber));
    // An empty placeholder keeps the four lists equally long until BuildDisplayNames fills it.
    displayNames.insert(displayNames.begin() + index, std::u16string());
}

void CMonitorList::BuildDisplayNames()
{
    displayNames.resize(rects.size());
    // The parentheses stay when there is no serial, giving "Generic Monitor ()".
    for (std::size_t i = 0; i < rects.size(); ++i)
        displayNames[i] = modelNames[i] + u" (" + serialNumbers[i] + u")";
    // From the end, so the entries counted are still the plain names.
    for (std::size_t j = displayNames.size(); j-- > 1;) {
        // For three equal names, j = 2 counts two and gets " #3", then j = 1 counts one and gets "
        // #2". Going forwards, entry 1 would already be renamed when entry 2 is counted, and both
        // would end up as " #2".
        int same = 0;
        for (std::size_t k = 0; k < j; ++k) {
            if (displayNames[k] == displayNames[j])
                ++same;
        }
        if (same > 0)
            displayNames[j] += u" #" + Number(same + 1);
    }
}

bool SameRectangles(const CMonitorList& a, const CMonitorList& b) { return a.rects == b.rects; }

std::u16string DisplayNameAt(const CMonitorList& list, std::size_t index)
{
    return index < list.displayNames.size() ? list.displayNames[index] : std::u16string();
}
