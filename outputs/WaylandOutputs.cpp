// A short-lived Wayland client that reads the outputs' announcements and
// leaves. Every event of every object we bind must have a handler (the
// library calls them unchecked), hence the many that ignore theirs.

#include "outputs/WaylandOutputs.h"

#include <kde-output-device-v2-client-protocol.h>
#include <wayland-client.h>
#include <xdg-output-unstable-v1-client-protocol.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>

namespace {

// wl_output 4 names the connector; xdg_output 3 ends its burst with wl_output.done.
constexpr std::uint32_t kOutputVersion = 4;
constexpr std::uint32_t kXdgOutputManagerVersion = 3;
constexpr std::uint32_t kKdeOutputDeviceVersion = 2; // 2 adds the connector name
// The limit for one round trip, not for the whole query: QueryWaylandOutputs makes up to three, so
// the worst case is about nine seconds.
constexpr int kAnswerTimeoutMs = 3000;

// In wl_output's numbering the odd values 1, 3, 5 and 7 are the turns by 90 and 270 degrees, plain
// and flipped; these exchange width and height.
bool QuarterTurned(int transform) { return transform % 2 == 1; }

// ---- wl_output with xdg_output

struct WlOutput {
    wl_output* output = nullptr;
    // Requested only after the first round trip, and null when there is no manager or when KDE
    // devices are used instead.
    zxdg_output_v1* xdg = nullptr;
    std::string name;
    std::string make;
    std::string model;
    int geometryX = 0;
    int geometryY = 0;
    int transform = 0;
    int modeWidth = 0;
    int modeHeight = 0;
    int scale = 1;
    // Set once xdg_output has sent a size above zero; until then OutputFromWlOutput derives the
    // logical size from the mode and the buffer scale.
    bool logicalKnown = false;
    int logicalX = 0;
    int logicalY = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
};

void OnOutputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make,
                      const char* model, int32_t transform)
{
    auto* output = static_cast<WlOutput*>(data);
    output->geometryX = x;
    output->geometryY = y;
    output->make = make ? make : "";
    output->model = model ? model : "";
    output->transform = transform;
}

void OnOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    auto* output = static_cast<WlOutput*>(data);
    // An output may announce several modes; only the one flagged as current is what it shows.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output->modeWidth = width;
        output->modeHeight = height;
    }
}

// Needs no action, as RoundTrip and not this event decides when the state is complete.
void OnOutputDone(void*, wl_output*) {}

void OnOutputScale(void* data, wl_output*, int32_t factor)
{
    // Keeps the factor at 1 or more, because OutputFromWlOutput divides by it.
    static_cast<WlOutput*>(data)->scale = factor > 0 ? factor : 1;
}

void OnOutputName(void* data, wl_output*, const char* name) { static_cast<WlOutput*>(data)->name = name ? name : ""; }

void OnOutputDescription(void*, wl_output*, const char*) {}

// The handlers are matched to the protocol's events by position, so their order must stay that of
// the protocol.
const wl_output_listener kOutputListener = {OnOutputGeometry, OnOutputMode, OnOutputDone,
                                            OnOutputScale,    OnOutputName, OnOutputDescription};

void OnXdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* output = static_cast<WlOutput*>(data);
    output->logicalX = x;
    output->logicalY = y;
}

void OnXdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* output = static_cast<WlOutput*>(data);
    output->logicalWidth = width;
    output->logicalHeight = height;
    // Requiring both to be above zero also protects the division by logicalWidth in
    // OutputFromWlOutput.
    output->logicalKnown = width > 0 && height > 0;
}

void OnXdgDone(void*, zxdg_output_v1*) {}

void OnXdgName(void* data, zxdg_output_v1*, const char* name)
{
    auto* output = static_cast<WlOutput*>(data);
    // Only fills a gap: a wl_output bound below version 4 sends no name, and one that does send a
    // name keeps it.
    if (output->name.empty() && name)
        output->name = name;
}

void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {OnXdgPosition, OnXdgSize, OnXdgDone, OnXdgName, OnXdgDescription};

// ---- kde_output_device_v2

struct KdeMode {
    kde_output_device_mode_v2* mode = nullptr;
    int width = 0;
    int height = 0;
};

struct KdeDevice {
    kde_output_device_v2* device = nullptr;
    KdeOutputDeviceState state;
    // Compared by address with the entries in `modes` after the last round trip; null when no
    // current mode was announced.
    kde_output_device_mode_v2* current = nullptr;
    std::list<KdeMode> modes; // stable addresses: each mode's listener points at its entry
};

void OnModeSize(void* data, kde_output_device_mode_v2*, int32_t width, int32_t height)
{
    auto* mode = static_cast<KdeMode*>(data);
    mode->width = width;
    mode->height = height;
}

void OnModeRefresh(void*, kde_output_device_mode_v2*, int32_t) {}
void OnModePreferred(void*, kde_output_device_mode_v2*) {}
void OnModeRemoved(void*, kde_output_device_mode_v2*) {}

const kde_output_device_mode_v2_listener kKdeModeListener = {OnModeSize, OnModeRefresh, OnModePreferred, OnModeRemoved};

void OnKdeGeometry(void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make,
                   const char* model, int32_t transform)
{
    auto& state = static_cast<KdeDevice*>(data)->state;
    state.x = x;
    state.y = y;
    state.make = make ? make : "";
    state.model = model ? model : "";
    state.transform = transform;
}

void OnKdeCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode)
{
    // Only the pointer is kept, since the mode's size comes in separate events on the mode object
    // and may not be known yet.
    static_cast<KdeDevice*>(data)->current = mode;
}

// Each announced mode is a new protocol object that reports its own size. The entry is stored
// first so that the listener can be given its lasting address, and the listener is attached here,
// before the mode's own events are dispatched.
void OnKdeMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode)
{
    auto* device = static_cast<KdeDevice*>(data);
    device->modes.push_back({mode, 0, 0});
    kde_output_device_mode_v2_add_listener(mode, &kKdeModeListener, &device->modes.back());
}

void OnKdeDone(void*, kde_output_device_v2*) {}

void OnKdeScale(void* data, kde_output_device_v2*, wl_fixed_t factor)
{
    // The wire format is fixed point with 8 fractional bits, so a scale of 1.25 arrives as 320.
    const double scale = wl_fixed_to_double(factor);
    static_cast<KdeDevice*>(data)->state.scale = scale > 0 ? scale : 1.0;
}

void OnKdeEdid(void* data, kde_output_device_v2*, const char* raw)
{
    // Kept as text here; OutputFromKdeDevice decodes it.
    static_cast<KdeDevice*>(data)->state.edidBase64 = raw ? raw : "";
}

void OnKdeEnabled(void* data, kde_output_device_v2*, int32_t enabled)
{
    static_cast<KdeDevice*>(data)->state.enabled = enabled != 0;
}

void OnKdeUuid(void*, kde_output_device_v2*, const char*) {}

void OnKdeSerialNumber(void* data, kde_output_device_v2*, const char* serial)
{
    static_cast<KdeDevice*>(data)->state.serial = serial ? serial : "";
}

void OnKdeEisaId(void*, kde_output_device_v2*, const char*) {}
void OnKdeCapabilities(void*, kde_output_device_v2*, uint32_t) {}
void OnKdeOverscan(void*, kde_output_device_v2*, uint32_t) {}
void OnKdeVrrPolicy(void*, kde_output_device_v2*, uint32_t) {}
void OnKdeRgbRange(void*, kde_output_device_v2*, uint32_t) {}

void OnKdeName(void* data, kde_output_device_v2*, const char* name)
{
    static_cast<KdeDevice*>(data)->state.name = name ? name : "";
}

// Matched by position as well: a handler moved to another place would receive a different event's
// arguments.
const kde_output_device_v2_listener kKdeDeviceListener = {
    OnKdeGeometry,     OnKdeCurrentMode, OnKdeMode,      OnKdeDone,         OnKdeScale,
    OnKdeEdid,         OnKdeEnabled,     OnKdeUuid,      OnKdeSerialNumber, OnKdeEisaId,
    OnKdeCapabilities, OnKdeOverscan,    OnKdeVrrPolicy, OnKdeRgbRange,     OnKdeName};

// ---- The connection

struct Client {
    WaylandOutputProtocol protocol = WaylandOutputProtocol::XdgOutput;
    zxdg_output_manager_v1* xdgManager = nullptr;
    // Lists, not vectors: the listeners hold pointers to the entries, which must not move when a
    // further output is announced.
    std::list<WlOutput> outputs;
    std::list<KdeDevice> devices;
};

// Runs once for each global the compositor announces and binds those the query needs. The version
// is the smaller of the offered and the known one: an offer of 3 for wl_output is bound as 3, an
// offer of 5 as 4. Asking for more than is offered is a protocol error, and a version newer than
// the listener could send events it has no handler for.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* client = static_cast<Client*>(data);
    // Bound for both protocols, so that a KDE query on a compositor without output devices can
    // still be answered from wl_output.
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        client->outputs.emplace_back();
        WlOutput& output = client->outputs.back();
        output.output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
        wl_output_add_listener(output.output, &kOutputListener, &output);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        client->xdgManager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, kXdgOutputManagerVersion)));
    } else if (client->protocol == WaylandOutputProtocol::KdeOutputDevice
               && std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        client->devices.emplace_back();
        KdeDevice& device = client->devices.back();
        device.device = static_cast<kde_output_device_v2*>(wl_registry_bind(
            registry, name, &kde_output_device_v2_interface, std::min(version, kKdeOutputDeviceVersion)));
        kde_output_device_v2_add_listener(device.device, &kKdeDeviceListener, &device);
    }
}

// Outputs unplugged during the query are not tracked, but the listener still needs a handler here.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// `data` is the `done` flag on RoundTrip's stack.
void OnSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener kSyncListener = {OnSyncDone};

// wl_display_roundtrip that gives up after `timeoutMs`: a compositor that
// stopped answering must not hang the caller.
bool RoundTrip(wl_display* display, int timeoutMs)
{
    // The callback writes to this local, so it is destroyed on every way out of the function.
    bool done = false;
    // The compositor handles requests in order, so its answer to this one comes after the events
    // that earlier requests caused directly.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = true;
    while (!done && ok) {
        // prepare_read refuses while events are still queued; they are dispatched until the queue
        // is empty, so that poll does not wait while answers already lie in memory.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                wl_callback_destroy(callback);
                return false;
            }
        }
        // The dispatching above may already have delivered the answer. Polling now could wait for
        // data that never comes, and a prepared read must be either carried out or cancelled.
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        // Requests are only buffered until now; without the flush the compositor might not see the
        // sync and the poll would run into its timeout.
        wl_display_flush(display);
        // Recomputed on each pass, so that a stream of other events cannot extend the wait: after
        // 1200 of 3000 ms, poll gets 1800.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poller{wl_display_get_fd(display), POLLIN, 0};
        // A timeout and a poll error both end the wait as a failure, and the prepared read is
        // given back first.
        if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            ok = false;
            break;
        }
        // read_events only moves the data into the queue; dispatch_pending then calls the
        // handlers, among them the one that sets `done`.
        ok = wl_display_read_events(display) == 0 && wl_display_dispatch_pending(display) >= 0;
    }
    wl_callback_destroy(callback);
    return ok && done;
}

// Leaves `serial` and `edid` empty, because wl_output carries neither.
bool OutputFromWlOutput(const WlOutput& source, CompositorOutput& output)
{
    // No current mode was announced, so there is no picture size to work with.
    if (source.modeWidth <= 0 || source.modeHeight <= 0)
        return false;
    output.connector = source.name;
    output.make = source.make;
    output.model = EdidTextOrEmpty(source.model, 4);
    output.pixelWidth = source.modeWidth;
    output.pixelHeight = source.modeHeight;
    // The mode is given unturned but the logical size turned, so the swap must come before the
    // scale is computed from the two widths.
    if (QuarterTurned(source.transform))
        std::swap(output.pixelWidth, output.pixelHeight);
    if (source.logicalKnown) {
        output.x = source.logicalX;
        output.y = source.logicalY;
        output.logicalWidth = source.logicalWidth;
        output.logicalHeight = source.logicalHeight;
        // Yields the fractional scale that wl_output's whole number cannot express: 3840 pixels
        // shown 2560 wide give 1.5.
        output.scale = double(output.pixelWidth) / output.logicalWidth;
    } else {
        // Without xdg_output: the whole-number buffer scale is all there is.
        output.x = source.geometryX;
        output.y = source.geometryY;
        output.scale = source.scale;
        // A whole-number division, for example 3840 / 2 = 1920; the scale is at least 1 by default
        // and through OnOutputScale.
        output.logicalWidth = output.pixelWidth / source.scale;
        output.logicalHeight = output.pixelHeight / source.scale;
    }
    return true;
}

} // namespace

// Collects 6 bits per character and emits a byte whenever 8 are there. "QUI=" gives 16, 20 and 8:
// after two characters 12 bits are held and 0x41 is emitted, after the third 0x42, and the 2 bits
// left over are dropped. An invalid character discards the bytes decoded so far too.
std::vector<unsigned char> DecodeBase64(const std::string& text)
{
    std::vector<unsigned char> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return {};
        // Bits already emitted stay above the low `count` ones and are eventually shifted out at
        // the top; the cast to a byte below cuts them off.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return bytes;
}

// Works on the collected state alone, without a connection. The caller must have filled in
// modeWidth and modeHeight first, as no device event sets them directly.
bool OutputFromKdeDevice(const KdeOutputDeviceState& device, CompositorOutput& output)
{
    if (!device.enabled || device.modeWidth <= 0 || device.modeHeight <= 0)
        return false;
    output.connector = device.name;
    output.make = device.make;
    output.model = EdidTextOrEmpty(device.model, 4);
    output.serial = EdidTextOrEmpty(device.serial, 8);
    // An EDID text that cannot be decoded leaves `edid` empty; the output is still reported.
    output.edid = DecodeBase64(device.edidBase64);
    output.x = device.x;
    output.y = device.y;
    output.pixelWidth = device.modeWidth;
    output.pixelHeight = device.modeHeight;
    // Swapped before the logical size is derived, which therefore comes out turned too.
    if (QuarterTurned(device.transform))
        std::swap(output.pixelWidth, output.pixelHeight);
    output.scale = device.scale > 0 ? device.scale : 1.0;
    // For example 3840 pixels at a scale of 1.25 are 3072 logical ones.
    output.logicalWidth = static_cast<int>(std::lround(output.pixelWidth / output.scale));
    output.logicalHeight = static_cast<int>(std::lround(output.pixelHeight / output.scale));
    return true;
}

// The first round trip brings the globals, which OnGlobal binds; the later ones bring the state of
// the bound objects. The results are then built from the KDE devices or, failing those, from
// wl_output, and everything bound is destroyed.
std::vector<CompositorOutput> QueryWaylandOutputs(WaylandOutputProtocol protocol)
{
    std::vector<CompositorOutput> result;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return result;
    Client client;
    client.protocol = protocol;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &client);
    bool answered = RoundTrip(display, kAnswerTimeoutMs);
    // Done only after the first round trip because the manager may be announced after some of the
    // outputs. With KDE devices present the wl_output data is not used, so the logical places are
    // not asked for.
    if (answered && client.xdgManager && client.devices.empty()) {
        for (WlOutput& output : client.outputs) {
            output.xdg = zxdg_output_manager_v1_get_xdg_output(client.xdgManager, output.output);
            zxdg_output_v1_add_listener(output.xdg, &kXdgOutputListener, &output);
        }
    }
    // The bound objects send their state; modes announced by a device send theirs a round later.
    answered = answered && RoundTrip(display, kAnswerTimeoutMs) && RoundTrip(display, kAnswerTimeoutMs);

    // A single bound device is enough to choose this branch; if all devices are disabled the
    // result is empty, without falling back to wl_output.
    if (answered && !client.devices.empty()) {
        for (KdeDevice& device : client.devices) {
            for (const KdeMode& mode : device.modes) {
                // Looks up the size of the current mode now that all modes have reported. Without
                // a match the size stays 0 and OutputFromKdeDevice rejects the device.
                if (mode.mode == device.current) {
                    device.state.modeWidth = mode.width;
                    device.state.modeHeight = mode.height;
                }
            }
            CompositorOutput output;
            if (OutputFromKdeDevice(device.state, output))
                result.push_back(output);
        }
    } else if (answered) {
        for (const WlOutput& source : client.outputs) {
            CompositorOutput output;
            if (OutputFromWlOutput(source, output))
                result.push_back(output);
        }
    }

    // Runs after a failed query too, since objects may have been bound before the timeout. Each
    // device's modes go before the device.
    for (KdeDevice& device : client.devices) {
        for (KdeMode& mode : device.modes)
            kde_output_device_mode_v2_destroy(mode.mode);
        kde_output_device_v2_destroy(device.device);
    }
    for (WlOutput& output : client.outputs) {
        if (output.xdg)
            zxdg_output_v1_destroy(output.xdg);
        // The release request exists only from version 3 on; for an older binding just the
        // client's side is destroyed.
        if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.output);
        else
            wl_output_destroy(output.output);
    }
    if (client.xdgManager)
        zxdg_output_manager_v1_destroy(client.xdgManager);
    wl_registry_destroy(registry);
    // Comes last, because the objects destroyed above belong to this connection.
    wl_display_disconnect(display);
    return result;
}
