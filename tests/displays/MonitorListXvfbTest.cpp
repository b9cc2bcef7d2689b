/*
 * Runs CMonitorList::Enumerate against displays that cannot be opened and against private Xvfb
 * servers with one, two or three monitors. Enumerate takes no argument here and finds its server
 * through DISPLAY, so the variable must be set before the call. AddMonitor takes position and size
 * while MonitorRect holds edges: {1920, 0, 1080, 1200} comes back as {1920, 0, 3000, 1200}.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "EdidBlock.h"
#include "displays/MonitorList.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

using lumora_test::CScopedEnv;
using lumora_test::CXvfb;

TEST(MonitorListWithoutX, EmptyOrUnreachableDisplayGivesAnEmptyList)
{
    CScopedEnv env;
    // An empty name, a display number expected to have no server, and a host under .invalid, a
    // domain reserved never to resolve.
    for (const char* display : {"", ":4093", "no-such-host.invalid:0"}) {
        env.Set("DISPLAY", display);
        CMonitorList list;
        // The stale entry shows that a failed enumeration still clears the list, its names
        // included.
        list.InsertMonitor({0, 0, 10, 10}, u"stale", u"");
        list.Enumerate();
        EXPECT_EQ(list.Count(), 0u) << display;
        EXPECT_TRUE(list.modelNames.empty() && list.displayNames.empty() && list.serialNumbers.empty());
    }
    // An unset variable is a different case from the empty string tried above.
    env.Unset("DISPLAY");
    CMonitorList list;
    list.Enumerate();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(MonitorListXvfb, PlainScreenIsOneGenericMonitor)
{
    CScopedEnv env;
    CXvfb server(1280, 1024);
    ASSERT_TRUE(server.Running()) << server.Error();
    server.ExportDisplay(env);
    CMonitorList list;
    list.Enumerate();
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Rect(0), (MonitorRect{0, 0, 1280, 1024}));
    // The brackets stay even when there is no serial number to put in them.
    EXPECT_EQ(DisplayNameAt(list, 0), u"Generic Monitor ()");
}

TEST(MonitorListXvfb, TwoMonitorsOneWithEdid)
{
    CScopedEnv env;
    CXvfb server(3000, 1200);
    ASSERT_TRUE(server.Running()) << server.Error();
    // The expected names put this EDID on RIGHT, the first monitor added. The line feed ends each
    // text, and the padding after it must not reach the names.
    server.SetEdid(MakeEdid({{72, 0xFF, "SN-0042\n   "}, {90, 0xFC, "LUMO 27\n     "}}));
    // Reported right first, so the list must reorder them.
    ASSERT_TRUE(server.AddMonitor("RIGHT", {1920, 0, 1080, 1200}, true));
    ASSERT_TRUE(server.AddMonitor("LEFT", {0, 0, 1920, 1080}, false));
    server.ExportDisplay(env);

    CMonitorList list;
    list.Enumerate();
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Rect(0), (MonitorRect{0, 0, 1920, 1080}));
    EXPECT_EQ(list.Rect(1), (MonitorRect{1920, 0, 3000, 1200}));
    EXPECT_EQ(list.modelNames[0], u"Generic Monitor");
    EXPECT_EQ(list.serialNumbers[0], u"");
    EXPECT_EQ(list.modelNames[1], u"LUMO 27");
    EXPECT_EQ(list.serialNumbers[1], u"SN-0042");
    EXPECT_EQ(DisplayNameAt(list, 0), u"Generic Monitor ()");
    EXPECT_EQ(DisplayNameAt(list, 1), u"LUMO 27 (SN-0042)");

    // Enumerating into a filled list gives the same result as into an empty one.
    CMonitorList again = list;
    again.Enumerate();
    EXPECT_TRUE(SameRectangles(list, again));
    EXPECT_EQ(again.displayNames, list.displayNames);
    EXPECT_EQ(again.modelNames, list.modelNames);
}

TEST(MonitorListXvfb, ThreeMonitorsStackedOnesKeepServerOrder)
{
    CScopedEnv env;
    CXvfb server(3000, 1200);
    ASSERT_TRUE(server.Running()) << server.Error();
    // UPPER and LOWER share the left edge 1920 and must stay in this order, while MAIN, added
    // last, moves to the front with its left edge 0.
    ASSERT_TRUE(server.AddMonitor("UPPER", {1920, 0, 1080, 600}, false));
    ASSERT_TRUE(server.AddMonitor("LOWER", {1920, 600, 1080, 600}, false));
    ASSERT_TRUE(server.AddMonitor("MAIN", {0, 0, 1920, 1200}, true));
    server.ExportDisplay(env);

    CMonitorList list;
    list.Enumerate();
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Rect(0), (MonitorRect{0, 0, 1920, 1200}));
    EXPECT_EQ(list.Rect(1), (MonitorRect{1920, 0, 3000, 600}));
    EXPECT_EQ(list.Rect(2), (MonitorRect{1920, 600, 3000, 1200}));
    // No EDID anywhere: one generic name, numbered in list order.
    const std::vector<std::u16string> names = {u"Generic Monitor ()", u"Generic Monitor () #2",
                                               u"Generic Monitor () #3"};
    EXPECT_EQ(list.displayNames, names);
}
