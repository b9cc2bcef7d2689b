// GNOME's outputs: Mutter's display configuration on the session bus.
//
// GetCurrentState answers (serial, monitors, logical monitors, properties):
//   monitor          ((connector, vendor, product, serial), modes, properties)
//   mode             (id, width, height, refresh, preferred scale,
//                     supported scales, properties with "is-current")
//   logical monitor  (x, y, scale, transform, primary, monitors, properties)
// "layout-mode" 1 places logical monitors in logical pixels (fractional
// scaling), 2 in physical ones (the default: whole-number scales).

#include "outputs/MutterOutputs.h"

#include "text/GVariantText.h"

#include <cmath>

namespace {

constexpr double kLogicalLayoutMode = 1;

int Whole(const GVariantValue& value) { return value.IsNumber() ? static_cast<int>(std::lround(value.number)) : 0; }

std::string Text(const GVariantValue& value) { return value.IsString() ? value.text : std::string(); }

// The monitor with this connector's current mode (width, height); false when
// there is no such monitor or it has no current mode.
bool CurrentMode(const GVariantValue& monitors, const std::string& connector, int& width, int& height)
{
    for (const GVariantValue& monitor : monitors.items) {
        if (!monitor.IsTuple() || monitor.items.size() < 2 || !monitor.items[0].IsTuple()
            || monitor.items[0].items.empty() || Text(monitor.items[0].items[0]) != connector)
            continue;
        for (const GVariantValue& mode : monitor.items[1].items) {
            if (!mode.IsTuple() || mode.items.size() < 7)
                continue;
            const GVariantValue* current = mode.items[6].Find("is-current");
            if (current && current->kind == GVariantValue::Kind::Boolean && current->boolean) {
                width = Whole(mode.items[1]);
                height = Whole(mode.items[2]);
                return width > 0 && height > 0;
            }
        }
    }
    return false;
}

} // namespace

std::vector<CompositorOutput> ParseMutterState(const std::string& reply)
{
    std::vector<CompositorOutput> outputs;
    GVariantValue state;
    std::string error;
    if (!ParseGVariantText(reply, state, error) || !state.IsTuple() || state.items.size() < 4
        || !state.items[1].IsArray() || !state.items[2].IsArray())
        return outputs;
    const GVariantValue& monitors = state.items[1];
    const GVariantValue* layoutMode = state.items[3].Find("layout-mode");
    const bool logicalLayout = layoutMode && layoutMode->IsNumber() && layoutMode->number == kLogicalLayoutMode;

    for (const GVariantValue& logical : state.items[2].items) {
        if (!logical.IsTuple() || logical.items.size() < 6 || !logical.items[5].IsArray()
            || logical.items[5].items.empty())
            continue;
        // Mirrored monitors share a logical monitor; the first names it.
        const GVariantValue& monitorId = logical.items[5].items[0];
        if (!monitorId.IsTuple() || monitorId.items.size() < 4)
            continue;
        CompositorOutput output;
        output.connector = Text(monitorId.items[0]);
        if (!CurrentMode(monitors, output.connector, output.pixelWidth, output.pixelHeight))
            continue;
        output.make = Text(monitorId.items[1]);
        output.model = EdidTextOrEmpty(Text(monitorId.items[2]), 4);
        output.serial = EdidTextOrEmpty(Text(monitorId.items[3]), 8);
        output.x = Whole(logical.items[0]);
        output.y = Whole(logical.items[1]);
        output.scale = logical.items[2].IsNumber() && logical.items[2].number > 0 ? logical.items[2].number : 1.0;
        // Odd transforms turn the monitor a quarter.
        if (Whole(logical.items[3]) % 2 == 1)
            std::swap(output.pixelWidth, output.pixelHeight);
        if (logicalLayout) {
            output.logicalWidth = static_cast<int>(std::lround(output.pixelWidth / output.scale));
            output.logicalHeight = static_cast<int>(std::lround(output.pixelHeight / output.scale));
        } else {
            output.logicalWidth = output.pixelWidth;
            output.logicalHeight = output.pixelHeight;
        }
        outputs.push_back(output);
    }
    return outputs;
}
