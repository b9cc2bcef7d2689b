/*
 * Checks the naming and ordering rules of monitor lists without a display server. EDID blocks
 * built by MakeEdid go through ReadEdidDescriptorText, and lists are filled either by
 * InsertMonitor or from compositor outputs. InsertMonitor places each entry by its left edge and
 * keeps rectangles, models and serials in step. After inserting by hand, BuildDisplayNames has to
 * run before the display names are read, whereas Enumerate leaves them ready.
 */
#include <gtest/gtest.h>

#include "EdidBlock.h"
#include "displays/MonitorList.h"

namespace {

// Makes the text printable in failure messages. Different characters from 0x80 up all become '?',
// so an equal result does not prove that such characters match.
std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace

TEST(ReadEdidDescriptorText, FindsTextAsTheBlockLaysItOut)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> edid;
        unsigned char tag;
        std::u16string expected;
    };
    // Tag 0xFC marks the model name and 0xFF the serial number. The 13-character case fills its
    // descriptor completely, so there the text ends with the slot and not with a line feed.
    const Case cases[] = {
        {"name ends at the line feed, padding dropped",
         MakeEdid({{72, 0xFC, "DELL U2415\n  "}, {90, 0xFF, "7MT01234ABCD\n"}}), 0xFC, u"DELL U2415"},
        {"serial from its own descriptor", MakeEdid({{72, 0xFC, "DELL U2415\n  "}, {90, 0xFF, "7MT01234ABCD\n"}}), 0xFF,
         u"7MT01234ABCD"},
        {"13 characters without a line feed are all kept", MakeEdid({{54, 0xFC, "ABCDEFGHIJKLM"}}), 0xFC,
         u"ABCDEFGHIJKLM"},
        {"spaces before the line feed stay", MakeEdid({{90, 0xFC, "LG  \n"}}), 0xFC, u"LG  "},
        {"last slot is searched too", MakeEdid({{108, 0xFF, "X1\n"}}), 0xFF, u"X1"},
        {"the first descriptor with the tag wins", MakeEdid({{72, 0xFC, "FIRST\n"}, {108, 0xFC, "SECOND\n"}}), 0xFC,
         u"FIRST"},
        {"an empty text descriptor still ends the search", MakeEdid({{54, 0xFC, "\n"}, {72, 0xFC, "LATER\n"}}), 0xFC,
         u""},
        {"no descriptor with the tag", MakeEdid({{72, 0xFE, "ASCII TEXT\n"}}), 0xFC, u""},
        {"bytes above 0x7F read as Latin-1", MakeEdid({{72, 0xFC, "Sch\xF6n\n"}}), 0xFC, u"Sch\u00F6n"},
        {"a short block holds no descriptor", std::vector<unsigned char>(100, 0), 0xFC, u""},
        {"an empty block", {}, 0xFF, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(ReadEdidDescriptorText(c.edid, c.tag)), Narrow(c.expected)) << c.what;
    // Repeats the Latin-1 case on the raw text, because Narrow would let any other non-ASCII
    // character pass for the expected one.
    EXPECT_EQ(ReadEdidDescriptorText(MakeEdid({{72, 0xFC, "Sch\xF6n\n"}}), 0xFC), u"Sch\u00F6n");

    // A timing descriptor whose fourth byte happens to equal the tag is not text.
    std::vector<unsigned char> timing = MakeEdid({});
    // MakeEdid left 0x3A and 0x02 at the start of this slot, and these non-zero bytes mark it as a
    // timing.
    timing[54 + 3] = 0xFC;
    // Byte 5 is where text would begin, so a reader that looks only at the tag would return
    // something starting with Z instead of an empty string.
    timing[54 + 5] = 'Z';
    EXPECT_EQ(ReadEdidDescriptorText(timing, 0xFC), u"");
    // Only bytes 0 and 1 must be zero; byte 2 may be anything.
    std::vector<unsigned char> reserved = MakeEdid({{54, 0xFC, "OK\n"}});
    reserved[54 + 2] = 0x55;
    EXPECT_EQ(ReadEdidDescriptorText(reserved, 0xFC), u"OK");
}

TEST(MonitorList, OrdersByLeftEdgeKeepingReportedOrderForTies)
{
    CMonitorList list;
    // The left edges arrive as 0, 1920, -1280 and 1920. Left must move to the front, and Lower
    // must stay behind Upper, which has the same edge.
    list.InsertMonitor({0, 0, 1920, 1080}, u"Primary", u"1");
    list.InsertMonitor({1920, 0, 3000, 600}, u"Upper", u"2");
    list.InsertMonitor({-1280, 0, 0, 1024}, u"Left", u"3");
    list.InsertMonitor({1920, 600, 3000, 1200}, u"Lower", u"4");
    list.BuildDisplayNames();

    ASSERT_EQ(list.Count(), 4u);
    const std::u16string expected[] = {u"Left (3)", u"Primary (1)", u"Upper (2)", u"Lower (4)"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(DisplayNameAt(list, i), expected[i]) << i;
        // Rebuilds the name from the separate model and serial vectors, which shows that they were
        // reordered together with the rectangles.
        EXPECT_EQ(list.modelNames[i] + u" (" + list.serialNumbers[i] + u")", expected[i]) << i;
    }
    EXPECT_EQ(list.Rect(0).left, -1280);
    EXPECT_EQ(list.Rect(3).top, 600);
    // An index one past the end yields an empty string, not an out-of-range access.
    EXPECT_EQ(DisplayNameAt(list, 4), u"");
}

TEST(MonitorList, NamesRepeatedMonitorsWithNumbers)
{
    struct Case {
        std::vector<std::pair<std::u16string, std::u16string>> monitors; // model, serial
        std::vector<std::u16string> names;
    };
    // Numbering goes by the complete name: the first holder stays plain and the next gets #2,
    // counted separately for A (1) and B (1). Equal models with different serials need no number.
    const Case cases[] = {
        {{{u"DELL U2415", u"7MT01234ABCD"}}, {u"DELL U2415 (7MT01234ABCD)"}},
        {{{u"", u""}}, {u"Generic Monitor ()"}},
        {{{u"", u""}, {u"", u""}, {u"", u""}},
         {u"Generic Monitor ()", u"Generic Monitor () #2", u"Generic Monitor () #3"}},
        {{{u"A", u"1"}, {u"B", u"1"}, {u"A", u"1"}, {u"B", u"1"}}, {u"A (1)", u"B (1)", u"A (1) #2", u"B (1) #2"}},
        {{{u"A", u"1"}, {u"A", u"2"}}, {u"A (1)", u"A (2)"}},
    };
    for (const Case& c : cases) {
        CMonitorList list;
        // Growing left edges keep the list in the order of the case, so names can be compared by
        // position.
        int left = 0;
        for (const auto& [model, serial] : c.monitors) {
            list.InsertMonitor({left, 0, left + 100, 100}, model, serial);
            left += 100;
        }
        list.BuildDisplayNames();
        EXPECT_EQ(list.displayNames, c.names);
    }
}

TEST(MonitorList, SameRectanglesComparesOnlyRectangles)
{
    CMonitorList a, b;
    a.InsertMonitor({0, 0, 1920, 1080}, u"A", u"1");
    a.InsertMonitor({1920, 0, 3840, 1080}, u"B", u"2");
    // Inserted in the opposite order and under other names; sorting by left edge lines the
    // rectangles up again.
    b.InsertMonitor({1920, 0, 3840, 1080}, u"Other", u"");
    b.InsertMonitor({0, 0, 1920, 1080}, u"Names", u"");
    a.BuildDisplayNames();
    b.BuildDisplayNames();
    EXPECT_TRUE(SameRectangles(a, b));

    CMonitorList shorter = a;
    shorter.rects.pop_back();
    // Tried both ways round, since a comparison that walks only the first list would accept the
    // shorter one as equal.
    EXPECT_FALSE(SameRectangles(a, shorter));
    EXPECT_FALSE(SameRectangles(shorter, a));

    CMonitorList moved = a;
    // A single changed edge, 1080 to 1200, is enough to make the lists differ.
    moved.rects[1].bottom = 1200;
    EXPECT_FALSE(SameRectangles(a, moved));
    EXPECT_TRUE(SameRectangles(CMonitorList{}, CMonitorList{}));
}

TEST(MonitorList, CompositorOutputsAtTheirPixelsNamedAsOnX11)
{
    // A KWin output hands out its EDID; GNOME and sway name the texts
    // themselves. Either way a monitor's display name is the one XRandR's
    // EDID gives it on X11.
    std::vector<CompositorOutput> outputs(3);
    // This output has both a model and an EDID, and the EDID's name is the one expected.
    outputs[0].connector = "DP-1";
    outputs[0].model = "ignored where the EDID is known";
    outputs[0].edid = MakeEdid({{72, 0xFC, "DELL U2415\n  "}, {90, 0xFF, "7MT01234ABCD\n"}});
    // The right edge is canvasX plus the pixel width: 2560 + 1920 = 4480, which is where the third
    // output starts.
    outputs[0].canvasX = 2560;
    outputs[0].pixelWidth = 1920;
    outputs[0].pixelHeight = 1200;
    outputs[1].connector = "eDP-1";
    // At 200 % the logical size would be 1280 x 800, but the expected rectangle uses the full 2560
    // x 1600 pixels.
    outputs[1].pixelWidth = 2560; // a 2560 x 1600 panel at 200 %
    outputs[1].pixelHeight = 1600;
    outputs[2].connector = "HDMI-A-1";
    outputs[2].model = "Sch\xC3\xB6n"; // UTF-8 from the compositor
    // Both spellings must end as U+00F6: the pair C3 B6 is decoded as UTF-8, while the lone F6 is
    // invalid there and is read as Latin-1.
    outputs[2].serial = "\xF6";        // not UTF-8: the EDID's own byte
    outputs[2].canvasX = 4480;
    outputs[2].pixelWidth = 800;
    outputs[2].pixelHeight = 600;

    CMonitorList list;
    // This entry must be gone afterwards, as Enumerate replaces the list.
    list.InsertMonitor({0, 0, 1, 1}, u"left over", u"");
    list.Enumerate(outputs);
    ASSERT_EQ(list.Count(), 3u);
    // The second output comes first: its canvasX was never set and is expected to count as 0.
    EXPECT_EQ(list.Rect(0), (MonitorRect{0, 0, 2560, 1600}));
    EXPECT_EQ(list.Rect(1), (MonitorRect{2560, 0, 4480, 1200}));
    EXPECT_EQ(list.Rect(2), (MonitorRect{4480, 0, 5280, 600}));
    EXPECT_EQ(DisplayNameAt(list, 0), u"Generic Monitor ()");
    EXPECT_EQ(DisplayNameAt(list, 1), u"DELL U2415 (7MT01234ABCD)");
    EXPECT_EQ(DisplayNameAt(list, 2), u"Sch\u00F6n (\u00F6)");
}
