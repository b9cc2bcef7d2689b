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
// The replies are parsed by plain functions (MutterOutputs.h, SwayOutputs.h),
// so they can be checked on recorded replies without a compositor.

#include "platform/Command.h"
#include "outputs/CompositorOutput.h"

#include <string>
#include <vector>

enum class OutputSource { Mutter, KWin, Sway, Wayland };

// Asks the compositor; the outputs that show a picture, in the order it
// reports them, laid out (LayOutCanvas). Empty when it does not answer (not
// running, tool missing, no such protocol).
std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source);

// The same through a given command runner (Mutter and sway only: the
// Wayland protocols are spoken by this process itself).
std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source, const CommandRunner& run);

// Places every output in the canvas the wallpaper is composed on, at its
// own pixel size: the canvas is the compositor's layout magnified by the
// largest scale k (so a monitor at that scale shows its part pixel for
// pixel), shifted so that its top-left corner is (0,0). A monitor at
// (x, y) in the layout lands at (k·x, k·y); a monitor of a smaller scale
// fills only the top-left part of its k-times area, so monitors never
// overlap. With one scale for all this is exactly the monitors' pixels side
// by side.
void LayOutCanvas(std::vector<CompositorOutput>& outputs);
