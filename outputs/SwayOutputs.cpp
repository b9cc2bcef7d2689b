// sway's outputs: its IPC's get_outputs reply. "rect" is the output's place
// in logical pixels (already turned), "current_mode" its mode before the
// turn, "make"/"model"/"serial" what wlroots read from the EDID.

#include "outputs/SwayOutputs.h"

#include "text/Json.h"

#include <cmath>

namespace {

// A null object, a missing member and a value that is no number all give 0, so callers may pass on
// a failed Find; ParseSwayOutputs relies on this to drop outputs without a rect or mode.
int Whole(const JsonValue* object, const char* name)
{
    const JsonValue* value = object ? object->Find(name) : nullptr;
    return value && value->IsNumber() ? static_cast<int>(std::lround(value->number)) : 0;
}

std::string Text(const JsonValue& object, const char* name)
{
    const JsonValue* value = object.Find(name);
    return value && value->IsString() ? value->text : std::string();
}

} // namespace

std::vector<CompositorOutput> ParseSwayOutputs(const std::string& reply)
{
    std::vector<CompositorOutput> outputs;
    JsonValue list;
    std::string error;
    if (!ParseJson(reply, list, error) || !list.IsArray())
        return outputs;
    for (const JsonValue& item : list.items) {
        const JsonValue* active = item.Find("active");
        // An entry counts only when "active" is present and is the boolean true.
        if (!item.IsObject() || !active || active->kind != JsonValue::Kind::Bool || !active->boolean)
            continue;
        const JsonValue* rect = item.Find("rect");
        const JsonValue* mode = item.Find("current_mode");
        CompositorOutput output;
        output.connector = Text(item, "name");
        output.make = Text(item, "make");
        output.model = EdidTextOrEmpty(Text(item, "model"), 4);
        output.serial = EdidTextOrEmpty(Text(item, "serial"), 8);
        output.x = Whole(rect, "x");
        output.y = Whole(rect, "y");
        output.logicalWidth = Whole(rect, "width");
        output.logicalHeight = Whole(rect, "height");
        output.pixelWidth = Whole(mode, "width");
        output.pixelHeight = Whole(mode, "height");
        const JsonValue* scale = item.Find("scale");
        // The scale is only passed on: the logical size comes from "rect", so a missing scale does
        // not change the layout.
        output.scale = scale && scale->IsNumber() && scale->number > 0 ? scale->number : 1.0;
        const std::string transform = Text(item, "transform");
        // The mode is unturned while the rect is turned: 1920x1080 at "90" becomes 1080x1920 and
        // matches a 1080-wide rect. Unswapped, LayOutCanvas would compute 1920 / 1080 and magnify
        // the whole canvas.
        if (transform == "90" || transform == "270" || transform == "flipped-90" || transform == "flipped-270")
            std::swap(output.pixelWidth, output.pixelHeight);
        // Catches the zeros that Whole gives for a missing rect or mode.
        if (output.pixelWidth > 0 && output.pixelHeight > 0 && output.logicalWidth > 0 && output.logicalHeight > 0)
            outputs.push_back(output);
    }
    return outputs;
}
