#pragma once

// The outputs of the Wayland compositor at $WAYLAND_DISPLAY, read through
// its own protocols by a short-lived client connection of ours.

#include "outputs/CompositorOutput.h"

#include <vector>

enum class WaylandOutputProtocol {
    // wl_output (maker, model, mode, scale, connector name) with xdg_output
    // (the logical place): every desktop compositor offers these.
    XdgOutput,
    // KWin's kde_output_device_v2: also the EDID and the serial number.
    // Falls back to XdgOutput where the compositor lacks it.
    KdeOutputDevice,
};

// Empty when no compositor answers within a few seconds.
std::vector<CompositorOutput> QueryWaylandOutputs(WaylandOutputProtocol protocol);

// What a kde_output_device_v2 tells about one output, in the order its
// events arrive; turned into an output by OutputFromKdeDevice.
struct KdeOutputDeviceState {
    std::string name; // the connector
    std::string make;
    std::string model; // the EDID name or KWin's stand-in
    std::string serial;
    std::string edidBase64; // the raw EDID as KWin sends it
    int x = 0;
    int y = 0;
    int transform = 0; // wl_output's transform values
    int modeWidth = 0; // the current mode
    int modeHeight = 0;
    double scale = 1.0;
    bool enabled = true;
};

// False for a disabled output or one without a current mode.
bool OutputFromKdeDevice(const KdeOutputDeviceState& device, CompositorOutput& output);

// Standard base64 (padding optional, white space skipped); empty on any
// other character.
std::vector<unsigned char> DecodeBase64(const std::string& text);
