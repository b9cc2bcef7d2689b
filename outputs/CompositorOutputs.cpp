// Choosing the compositor's answer and the canvas layout.

#include "outputs/CompositorOutputs.h"

#include "outputs/MutterOutputs.h"
#include "outputs/SwayOutputs.h"
#include "outputs/WaylandOutputs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// Works in two passes, because the magnification and the top-left corner must be known from all
// outputs before the first one can be placed.
void LayOutCanvas(std::vector<CompositorOutput>& outputs)
{
    if (outputs.empty())
        return;
    double magnification = 0.0;
    int minX = INT_MAX, minY = INT_MAX;
    for (const CompositorOutput& output : outputs) {
        // Outputs without a logical size are left out of the magnification, as the division needs
        // both to be above zero; their position still counts for the corner.
        if (output.logicalWidth > 0 && output.logicalHeight > 0) {
            magnification = std::max({magnification, double(output.pixelWidth) / output.logicalWidth,
                                      double(output.pixelHeight) / output.logicalHeight});
        }
        minX = std::min(minX, output.x);
        minY = std::min(minY, output.y);
    }
    // With no usable size a factor of 0 would put every output at (0,0); 1 keeps the layout as
    // reported.
    if (magnification <= 0.0)
        magnification = 1.0;
    for (CompositorOutput& output : outputs) {
        // A 3840-pixel monitor 1920 wide at x = -1920 gives a factor of 2, so a second one at x =
        // 0 lands at (0 + 1920) * 2 = 3840. Subtracting in double avoids integer overflow.
        output.canvasX = static_cast<int>(std::lround((double(output.x) - minX) * magnification));
        output.canvasY = static_cast<int>(std::lround((double(output.y) - minY) * magnification));
    }
}

std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source, const CommandRunner& run)
{
    std::vector<CompositorOutput> outputs;
    switch (source) {
    case OutputSource::Mutter: {
        const CommandResult reply =
            run({"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.gnome.Mutter.DisplayConfig",
                 "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                 "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
        if (reply.exitStatus == 0)
            outputs = ParseMutterState(reply.output);
        break;
    }
    case OutputSource::Sway: {
        // sway tells its clients where its IPC socket is; without one this is no sway.
        const char* socket = std::getenv("SWAYSOCK");
        if (!socket || !*socket)
            break;
        const CommandResult reply = run({"swaymsg", "-r", "-t", "get_outputs"});
        if (reply.exitStatus == 0)
            outputs = ParseSwayOutputs(reply.output);
        break;
    }
    // The two Wayland protocols do not go through `run`.
    case OutputSource::KWin: outputs = QueryWaylandOutputs(WaylandOutputProtocol::KdeOutputDevice); break;
    case OutputSource::Wayland: outputs = QueryWaylandOutputs(WaylandOutputProtocol::XdgOutput); break;
    }
    // Every source passes through here, also with an empty list after a failed query, which the
    // layout accepts.
    LayOutCanvas(outputs);
    return outputs;
}

std::vector<CompositorOutput> QueryCompositorOutputs(OutputSource source)
{
    return QueryCompositorOutputs(source, [](const std::vector<std::string>& argv) { return RunCommand(argv, 5); });
}
