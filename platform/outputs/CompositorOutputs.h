#pragma once

// The outputs (monitors) of a Wayland session as its compositor tells them.
// Through Xwayland's XRandR a Wayland session shows outputs without EDID
// and, under scaling, at their logical rather than their physical size;
// without Xwayland there is no X display at all. So on Wayland we ask the
// compositor:
//
//   OutputSource::Mutter   GNOME: org.gnome.Mutter.DisplayConfig's
//                          GetCurrentState on the session bus (through gdbus)
//   OutputSource::KWin     KDE Plasma: the kde_output_device_v2 Wayland
//                          protocol, which hands out each monitor's EDID
//   OutputSource::Sway     sway: its IPC (swaymsg -t get_outputs, JSON)
//   OutputSource::Wayland  any compositor: wl_output with xdg_output (maker
//                          and model, but no serial number)
//
// The replies are parsed by plain functions below, so they can be checked on
// recorded replies without a compositor.

#include "platform/Command.h"

#include <string>
#include <vector>

struct CompositorOutput {
    std::string connector;   // "DP-1", "eDP-1", "HEADLESS-1"; may be empty
    std::string make;        // the maker as the compositor names it
    // The EDID's monitor name and serial number texts; empty where the
    // monitor has none (the compositors' stand-ins such as a hexadecimal
    // product code are dropped, as XRandR's EDID would have none either).
    std::string model;
    std::string serial;
    std::vector<unsigned char> edid;   // the raw EDID, where the compositor gives it

    // Its place in the compositor's layout in logical pixels (the unit
    // windows are measured in: the monitor's pixels divided by its scale).
    int x = 0;
    int y = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
    // The monitor's own pixels: its mode, turned as the output is turned.
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1.0;   // as the compositor reports it

    // Its place in the composed canvas, in canvas pixels (LayOutCanvas).
    int canvasX = 0;
    int canvasY = 0;
};

enum class OutputSource { Mutter, KWin, Sway, Wayland };

// Asks the compositor; the outputs that show a picture, in the order it
// reports them, laid out (LayOutCanvas). Empty when it does not answer (not
// running, tool missing, no such protocol).
std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source);

// The same through a given command runner (Mutter and sway only: the
// Wayland protocols are spoken by this process itself).
std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source, const CommandRunner& run);

// The reply of `gdbus call ... org.gnome.Mutter.DisplayConfig.GetCurrentState`
// (GVariant text): one output per logical monitor, named after its first
// monitor. Empty when the text is not such a reply.
std::vector<CompositorOutput> ParseMutterState(const std::string& reply);

// The reply of `swaymsg -r -t get_outputs` (JSON): the active outputs.
std::vector<CompositorOutput> ParseSwayOutputs(const std::string& reply);

// The model or serial text a compositor reports, without its stand-ins for
// a missing EDID text: "0x" with 4 hexadecimal digits for a model, 8 for a
// serial number (product code and binary serial number, as Mutter and
// wlroots write them), "unknown" or "Unknown".
std::string EdidTextOrEmpty(const std::string& text, int standInDigits);

// Places every output in the canvas the wallpaper is composed on, at its
// own pixel size: the canvas is the compositor's layout magnified by the
// largest scale k (so a monitor at that scale shows its part pixel for
// pixel), shifted so that its top-left corner is (0,0). A monitor at
// (x, y) in the layout lands at (k·x, k·y); a monitor of a smaller scale
// fills only the top-left part of its k-times area, so monitors never
// overlap. With one scale for all this is exactly the monitors' pixels side
// by side.
void LayOutCanvas(std::vector<CompositorOutput>& outputs);
