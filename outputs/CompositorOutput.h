#pragma once

// One output (monitor) of a Wayland session as its compositor tells it, and
// the naming rule every compositor's reply goes through.

#include <string>
#include <vector>

struct CompositorOutput {
    std::string connector; // "DP-1", "eDP-1", "HEADLESS-1"; may be empty
    std::string make;      // the maker as the compositor names it
    // The EDID's monitor name and serial number texts; empty where the
    // monitor has none (the compositors' stand-ins such as a hexadecimal
    // product code are dropped, as XRandR's EDID would have none either).
    std::string model;
    std::string serial;
    std::vector<unsigned char> edid; // the raw EDID, where the compositor gives it

    // Its place in the compositor's layout in logical pixels (the unit
    // windows are measured in: the monitor's pixels divided by its scale).
    int x = 0;
    int y = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
    // The monitor's own pixels: its mode, turned as the output is turned.
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1.0; // as the compositor reports it

    // Its place in the composed canvas, in canvas pixels (LayOutCanvas).
    int canvasX = 0;
    int canvasY = 0;
};

// The model or serial text a compositor reports, without its stand-ins for
// a missing EDID text: "0x" with 4 hexadecimal digits for a model, 8 for a
// serial number (product code and binary serial number, as Mutter and
// wlroots write them), "unknown" or "Unknown".
std::string EdidTextOrEmpty(const std::string& text, int standInDigits);
