// KWin's own output devices (kde_output_device_v2) and the plain Wayland
// protocols, read from a real KWin 5.27: kwin_wayland on its virtual
// back-end with two outputs at 200 %. Plasma's shell is not installed, so
// KDE's wallpaper itself is tested against a stand-in (DesktopTest).

#include <gtest/gtest.h>

#include "outputs/CompositorOutputs.h"
#include "outputs/WaylandOutputs.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/WaylandSessions.h"

#include <sys/stat.h>

#include <filesystem>

using lumora_test::CChild;
using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::ReadText;
using lumora_test::UseFolders;
using lumora_test::WaitFor;

TEST(KWinOutputsTest, OutputDevicesAndXdgOutputsAgree)
{
    if (!std::filesystem::exists("/usr/bin/kwin_wayland"))
        GTEST_SKIP() << "kwin_wayland is not installed (Debian package kwin-wayland)";
    CScopedEnv env;
    CTempFolder folder("kwin");
    // The installed program carries a file capability (to raise its
    // scheduling priority) that a container may refuse to grant; a copy
    // runs without it.
    const std::string kwin = folder / "kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
    const std::string runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    UseFolders(env, folder.Path());
    env.Set("XDG_RUNTIME_DIR", runtime)
        .Set("QT_QPA_PLATFORM", "offscreen") // KWin's own windows, not ours
        .Unset("DISPLAY")
        .Unset("WAYLAND_DISPLAY");
    CChild compositor({kwin, "--virtual", "--width", "1280", "--height", "720", "--scale", "2", "--output-count", "2",
                       "--socket", "wayland-kwin"},
                      folder / "kwin.log");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(runtime + "/wayland-kwin"); }, 60000))
        << ReadText(folder / "kwin.log");
    env.Set("WAYLAND_DISPLAY", "wayland-kwin").Unset("QT_QPA_PLATFORM");

    std::vector<CompositorOutput> devices;
    ASSERT_TRUE(WaitFor(
        [&] {
            devices = QueryWaylandOutputs(WaylandOutputProtocol::KdeOutputDevice);
            return devices.size() == 2;
        },
        30000))
        << ReadText(folder / "kwin.log");
    LayOutCanvas(devices);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].connector, "Virtual-" + std::to_string(i));
        EXPECT_EQ(devices[i].x, 1280 * i);
        EXPECT_EQ(devices[i].logicalWidth, 1280);
        EXPECT_EQ(devices[i].pixelWidth, 2560);
        EXPECT_EQ(devices[i].pixelHeight, 1440);
        EXPECT_EQ(devices[i].scale, 2.0);
        EXPECT_EQ(devices[i].canvasX, 2560 * i);
    }
    const std::vector<CompositorOutput> outputs = QueryWaylandOutputs(WaylandOutputProtocol::XdgOutput);
    ASSERT_EQ(outputs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outputs[i].connector, devices[i].connector);
        EXPECT_EQ(outputs[i].x, devices[i].x);
        EXPECT_EQ(outputs[i].logicalWidth, devices[i].logicalWidth);
        EXPECT_EQ(outputs[i].pixelWidth, devices[i].pixelWidth);
    }
}
