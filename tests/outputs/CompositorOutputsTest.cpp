// A Wayland compositor's outputs from recorded replies: GNOME Shell 43's
// GetCurrentState (two virtual monitors in physical and in logical layout
// mode, as recorded from a headless shell, and a laptop with a turned monitor
// edited from them), sway 1.7's get_outputs, KWin's output-device state; the
// GVariant text reader; the canvas layout; the query through a runner.

#include <cmath>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outputs/CompositorOutputs.h"
#include "text/GVariantText.h"
#include "outputs/MutterOutputs.h"
#include "outputs/SwayOutputs.h"
#include "outputs/WaylandOutputs.h"
#include "support/ScopedEnv.h"

namespace {

// Returns a recorded reply byte for byte, line breaks included. A file that can't be opened gives
// an empty string rather than an error, which then shows up as a failed count of outputs in the
// calling test.
std::string Reply(const std::string& name)
{
    std::ifstream file(std::string(LUMORA_SOURCE_DIR) + "/tests/outputs/replies/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// One output as it should look after LayOutCanvas. The tests fill it by position, so the order of
// the members matters: connector, canvas place, pixel size, then layout place and logical size.
struct Expected {
    std::string connector;
    // Place and size on the shared pixel canvas, with a turned monitor's width and height already
    // swapped.
    int canvasX, canvasY, pixelWidth, pixelHeight;
    // Place and size in the compositor's own layout units; x and y may be negative here, unlike
    // the canvas place.
    int x, y, logicalWidth, logicalHeight;
};

// Takes the outputs by value because LayOutCanvas writes the canvas places into them; the caller's
// list stays as the parser returned it. Outputs are compared by index, so their order counts too.
void ExpectOutputs(std::vector<CompositorOutput> outputs, const std::vector<Expected>& expected)
{
    LayOutCanvas(outputs);
    // A fatal assertion leaves only this helper, not the test that called it. That is why callers
    // check the size again before they index into their own list.
    ASSERT_EQ(outputs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].connector);
        const CompositorOutput& o = outputs[i];
        EXPECT_EQ(o.connector, expected[i].connector);
        EXPECT_EQ(o.canvasX, expected[i].canvasX);
        EXPECT_EQ(o.canvasY, expected[i].canvasY);
        EXPECT_EQ(o.pixelWidth, expected[i].pixelWidth);
        EXPECT_EQ(o.pixelHeight, expected[i].pixelHeight);
        EXPECT_EQ(o.x, expected[i].x);
        EXPECT_EQ(o.y, expected[i].y);
        EXPECT_EQ(o.logicalWidth, expected[i].logicalWidth);
        EXPECT_EQ(o.logicalHeight, expected[i].logicalHeight);
    }
}

} // namespace

TEST(GVariantText, ReadsWhatGdbusPrints)
{
    GVariantValue value;
    std::string error;
    ASSERT_TRUE(ParseGVariantText(
        "(uint32 2, [('a\\'b', \"it's\", '\\u00e9\\t'), (1,)], @a{sv} {}, {'k': <int64 -3>, 'b': <false>}, "
        "byte 0x1f, 1.5e3)",
        value, error))
        << error;
    ASSERT_TRUE(value.IsTuple());
    // Fatal, because the lines below index up to items[5].
    ASSERT_EQ(value.items.size(), 6u);
    EXPECT_EQ(value.items[0].number, 2);
    const GVariantValue& strings = value.items[1].items[0];
    EXPECT_EQ(strings.items[0].text, "a'b");
    EXPECT_EQ(strings.items[1].text, "it's");
    // The four-digit escape U+00E9 comes out as its two UTF-8 bytes, C3 A9, followed by a real
    // tab.
    EXPECT_EQ(strings.items[2].text, "\xc3\xa9\t");
    EXPECT_EQ(value.items[1].items[1].items.size(), 1u); // "(1,)"
    EXPECT_EQ(value.items[2].kind, GVariantValue::Kind::Dictionary);
    EXPECT_TRUE(value.items[2].items.empty());
    ASSERT_NE(value.items[3].Find("k"), nullptr);
    // The variant's angle brackets and the int64 prefix leave no extra level: Find gives the
    // number itself.
    EXPECT_EQ(value.items[3].Find("k")->number, -3);
    EXPECT_FALSE(value.items[3].Find("b")->boolean);
    EXPECT_EQ(value.items[3].Find("missing"), nullptr);
    EXPECT_EQ(value.items[4].number, 31);
    EXPECT_EQ(value.items[5].number, 1500);
}

TEST(GVariantText, RefusesBrokenText)
{
    // Covers empty input, unclosed brackets, quotes and annotations, a missing comma or colon,
    // text after a complete value, and an escape with two of its four hex digits. The hundred open
    // brackets must also end in an ordinary error, however deep the nesting.
    const std::string broken[] = {"",   "(1, 2", "('open)", "[1 2]", "{'a' 1}",
                                  "<1", "(1) 2", "'\\u12'", "@a{sv", std::string(100, '[')};
    for (const std::string& text : broken) {
        GVariantValue value;
        std::string error;
        EXPECT_FALSE(ParseGVariantText(text, value, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(MutterOutputs, PhysicalLayoutKeepsThePixelsOfEveryScale)
{
    // Meta-0 at 200 %: in physical layout mode its place is in pixels already.
    const std::vector<CompositorOutput> outputs = ParseMutterState(Reply("mutter-physical-layout.txt"));
    ExpectOutputs(outputs,
                  {{"Meta-0", 0, 0, 2560, 1440, 0, 0, 2560, 1440}, {"Meta-1", 2560, 0, 800, 600, 2560, 0, 800, 600}});
    ASSERT_EQ(outputs.size(), 2u);
    // The scale is reported but must not magnify the canvas here: Meta-1 stays at 2560, not 5120,
    // since Meta-0's logical size already equals its pixel size.
    EXPECT_EQ(outputs[0].scale, 2.0);
    EXPECT_EQ(outputs[0].make, "MetaVendor");
    EXPECT_EQ(outputs[0].model, "MetaVirtualMonitor");
    EXPECT_EQ(outputs[0].serial, "0x00");
}

TEST(MutterOutputs, LogicalLayoutIsMagnifiedByTheLargestScale)
{
    // Meta-0 at 149.5 % is 1712 x 963 logical pixels; Meta-1 follows it at 1712.
    ExpectOutputs(ParseMutterState(Reply("mutter-logical-layout.txt")),
                  {{"Meta-0", 0, 0, 2560, 1440, 0, 0, 1712, 963}, {"Meta-1", 2560, 0, 800, 600, 1712, 0, 800, 600}});
}

TEST(MutterOutputs, TurnedMonitorAndNamesWithoutStandIns)
{
    const std::vector<CompositorOutput> outputs = ParseMutterState(Reply("mutter-laptop-and-turned-monitor.txt"));
    // The laptop at 200 %, the monitor turned a quarter at 100 % beside it.
    ExpectOutputs(outputs,
                  {{"eDP-1", 0, 0, 2560, 1600, 0, 0, 1280, 800}, {"DP-2", 2560, 0, 2160, 3840, 1280, 0, 2160, 3840}});
    ASSERT_EQ(outputs.size(), 2u);
    // The laptop panel's EDID has no texts: Mutter's product code and
    // binary serial number stand in for them.
    EXPECT_EQ(outputs[0].model, "");
    EXPECT_EQ(outputs[0].serial, "");
    // The apostrophe in the name also checks that the reader's string quoting survives the way
    // through ParseMutterState.
    EXPECT_EQ(outputs[1].model, "DELL U2720Q's");
    EXPECT_EQ(outputs[1].serial, "F8KJ123");
    EXPECT_EQ(outputs[1].make, "DEL");
}

TEST(MutterOutputs, AnythingElseIsNoOutputs)
{
    // The third and fourth replies are well-formed GVariant text with empty or wrongly typed
    // members, so they get past the text reader and must be turned down by the checks on the
    // state's shape.
    for (const char* reply : {"", "()", "(uint32 1, [], [], {})", "(uint32 1, 'x', 'y', {})", "Error: timeout"})
        EXPECT_TRUE(ParseMutterState(reply).empty()) << reply;
    // A logical monitor whose monitor has no current mode is left out.
    EXPECT_TRUE(ParseMutterState("(uint32 1, [(('A', 'v', 'p', 's'), [('m', 10, 10, 60.0, 1.0, [1.0], {})], {})], "
                                 "[(0, 0, 1.0, uint32 0, true, [('A', 'v', 'p', 's')], {})], {})")
                    .empty());
}

TEST(SwayOutputs, RectIsLogicalAndTheModeIsPixels)
{
    const std::vector<CompositorOutput> outputs = ParseSwayOutputs(Reply("sway-get-outputs.json"));
    // HEADLESS-2 at 200 %: 400 x 300 in the layout, 800 x 600 pixels.
    ExpectOutputs(
        outputs, {{"HEADLESS-1", 0, 0, 640, 480, 0, 0, 640, 480}, {"HEADLESS-2", 1280, 0, 800, 600, 640, 0, 400, 300}});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].scale, 2.0);
    EXPECT_EQ(outputs[1].make, "headless");
    EXPECT_EQ(outputs[1].model, "headless");
    EXPECT_EQ(outputs[1].serial, "");
}

TEST(SwayOutputs, InactiveTurnedAndBroken)
{
    // The sway rect is already turned (1080 x 1920) while current_mode is not (1920 x 1080), so
    // the transform has to swap the mode's sides to get the pixel size. The inactive DP-1 must be
    // dropped.
    const std::string reply = R"([
      {"name": "DP-1", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
      {"name": "DP-2", "active": true, "make": "Dell Inc.", "model": "0x40F4", "serial": "0x4C4B4D42",
       "rect": {"x": -1080, "y": 0, "width": 1080, "height": 1920}, "scale": 1.0, "transform": "90",
       "current_mode": {"width": 1920, "height": 1080}}])";
    const std::vector<CompositorOutput> outputs = ParseSwayOutputs(reply);
    // The layout's left edge is at -1080, which becomes canvas 0, while x keeps sway's own value.
    ExpectOutputs(outputs, {{"DP-2", 0, 0, 1080, 1920, -1080, 0, 1080, 1920}});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].model, "");  // wlroots' "0x%04X" product code
    EXPECT_EQ(outputs[0].serial, ""); // and "0x%08X" serial number
    for (const char* broken : {"", "{}", "[1, 2]", "[{\"active\": true}]", "not json"})
        EXPECT_TRUE(ParseSwayOutputs(broken).empty()) << broken;
}

TEST(CompositorOutputs, StandInsForMissingEdidTexts)
{
    struct Case {
        const char* text;
        int digits;
        const char* kept;
    } cases[] = {
        {"0x0a2b", 4, ""},
        {"0x40F4", 4, ""},
        {"0x4C4B4D42", 8, ""},
        {"unknown", 4, ""},
        {"Unknown", 8, ""},
        {"0x0a2b", 8, "0x0a2b"},
        {"0x12345678", 4, "0x12345678"},
        {"0xZZZZ", 4, "0xZZZZ"},
        {"DELL U2720Q", 4, "DELL U2720Q"},
        {"", 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EdidTextOrEmpty(c.text, c.digits), c.kept) << c.text;
}

TEST(CompositorOutputs, CanvasStartsAtTheLayoutsCornerWithoutOverlaps)
{
    // Left of and above the first; the middle one at 300 %, the others at 100 % and 150 %.
    std::vector<CompositorOutput> outputs(3);
    // Filled by position: connector, make, model, serial, EDID, layout place, logical size, pixel
    // size, scale. A new member placed among these would shift the values.
    outputs[0] = {"A", "", "", "", {}, 0, 0, 1000, 500, 1000, 500, 1.0};
    outputs[1] = {"B", "", "", "", {}, -400, -300, 400, 300, 1200, 900, 3.0};
    outputs[2] = {"C", "", "", "", {}, 1000, 0, 200, 100, 300, 150, 1.5};
    LayOutCanvas(outputs);
    // The layout's corner is (-400, -300) and the largest scale is 3, so A lands at (0 + 400) * 3
    // = 1200 and (0 + 300) * 3 = 900. C, at 1000, lands at 1400 * 3 = 4200.
    EXPECT_EQ(outputs[0].canvasX, 1200);
    EXPECT_EQ(outputs[0].canvasY, 900);
    EXPECT_EQ(outputs[1].canvasX, 0);
    EXPECT_EQ(outputs[1].canvasY, 0);
    EXPECT_EQ(outputs[2].canvasX, 4200);
    EXPECT_EQ(outputs[2].canvasY, 900);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const CompositorOutput& a = outputs[i];
            const CompositorOutput& b = outputs[j];
            // Touching edges count as apart, hence <=: B ends at 1200 and 900, exactly where A
            // begins.
            const bool apart = a.canvasX + a.pixelWidth <= b.canvasX || b.canvasX + b.pixelWidth <= a.canvasX
                               || a.canvasY + a.pixelHeight <= b.canvasY || b.canvasY + b.pixelHeight <= a.canvasY;
            EXPECT_TRUE(apart) << a.connector << " and " << b.connector;
        }
}

TEST(CompositorOutputs, QueryRunsTheDesktopsToolAndLaysOut)
{
    std::vector<std::vector<std::string>> commands;
    // Builds a fake runner that logs each command line and returns a fixed result. Output and
    // status are captured by value because the runner is called after this outer lambda has
    // returned; the log is shared by reference.
    const auto answer = [&commands](const std::string& output, int status) {
        return [&commands, output, status](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            CommandResult result;
            result.exitStatus = status;
            result.output = output;
            return result;
        };
    };
    const std::vector<CompositorOutput> gnome =
        QueryCompositorOutputs(OutputSource::Mutter, answer(Reply("mutter-logical-layout.txt"), 0));
    ASSERT_EQ(gnome.size(), 2u);
    // Mutter reports 1712 for this monitor, so 2560 shows that the query did the canvas layout
    // itself.
    EXPECT_EQ(gnome[1].canvasX, 2560);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_THAT(commands[0], ::testing::Contains("org.gnome.Mutter.DisplayConfig.GetCurrentState"));

    // A failed call is no outputs, whatever it printed.
    EXPECT_TRUE(QueryCompositorOutputs(OutputSource::Mutter, answer(Reply("mutter-logical-layout.txt"), 1)).empty());

    // swaymsg only where sway said where its socket is.
    commands.clear();
    lumora_test::CScopedEnv env;
    env.Unset("SWAYSOCK");
    EXPECT_TRUE(QueryCompositorOutputs(OutputSource::Sway, answer(Reply("sway-get-outputs.json"), 0)).empty());
    // The runner must not be called at all; an empty result alone could also come from a rejected
    // reply.
    EXPECT_TRUE(commands.empty());
    env.Set("SWAYSOCK", "/run/user/1000/sway-ipc.sock");
    EXPECT_EQ(QueryCompositorOutputs(OutputSource::Sway, answer(Reply("sway-get-outputs.json"), 0)).size(), 2u);
    // Matches the whole command line in order; at(0) throws if nothing was run.
    EXPECT_THAT(commands.at(0), ::testing::ElementsAre("swaymsg", "-r", "-t", "get_outputs"));
}

TEST(KdeOutputDevice, EdidTurnAndScale)
{
    KdeOutputDeviceState device;
    device.name = "DP-3";
    device.make = "Dell Inc.";
    device.model = "DELL U2720Q";
    device.serial = "F8KJ123";
    device.edidBase64 = "AP///////wAQrA=="; // the first 10 bytes of an EDID header
    device.x = 1707;
    device.transform = 3; // 270 degrees
    device.modeWidth = 3840;
    device.modeHeight = 2160;
    device.scale = 1.5;
    CompositorOutput output;
    // The enabled flag is not set above, so this also relies on a new state being enabled by
    // default.
    ASSERT_TRUE(OutputFromKdeDevice(device, output));
    EXPECT_EQ(output.connector, "DP-3");
    // The mode is given unturned: 3840 x 2160 turned by 270 degrees is 2160 x 3840 pixels, and
    // dividing by 1.5 gives 1440 x 2560 logical.
    EXPECT_EQ(output.pixelWidth, 2160);
    EXPECT_EQ(output.pixelHeight, 3840);
    EXPECT_EQ(output.logicalWidth, 1440);
    EXPECT_EQ(output.logicalHeight, 2560);
    EXPECT_EQ(output.x, 1707);
    EXPECT_EQ(output.edid, (std::vector<unsigned char>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xAC}));

    device.enabled = false;
    EXPECT_FALSE(OutputFromKdeDevice(device, output));
    // Enabled again, so that the zero mode width is the only reason left to refuse the device.
    device.enabled = true;
    device.modeWidth = 0;
    EXPECT_FALSE(OutputFromKdeDevice(device, output));
}

TEST(KdeOutputDevice, Base64)
{
    EXPECT_EQ(DecodeBase64("TWFu"), (std::vector<unsigned char>{'M', 'a', 'n'}));
    EXPECT_EQ(DecodeBase64("TWE="), (std::vector<unsigned char>{'M', 'a'}));
    // A line break inside the text is skipped, even right before the padding.
    EXPECT_EQ(DecodeBase64("TQ\n=="), (std::vector<unsigned char>{'M'}));
    EXPECT_TRUE(DecodeBase64("").empty());
    // A character outside the alphabet voids the whole result; the bytes before it are not
    // returned.
    EXPECT_TRUE(DecodeBase64("TW*u").empty());
}
