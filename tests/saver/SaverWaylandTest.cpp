// lumsav in a Wayland session without an X display: it draws through X11, so
// it says what it needs and ends with status 1, full screen, in a preview or
// for its settings alike.

#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

TEST(SaverWaylandTest, WithoutAnXDisplayItSaysItNeedsAnX11Host)
{
    lumora_test::CTempFolder folder("saver-wayland");
    lumora_test::CScopedEnv env;
    env.Unset("DISPLAY")
        .Unset("QT_QPA_PLATFORM")
        .Set("WAYLAND_DISPLAY", "wayland-0")
        .Set("XDG_SESSION_TYPE", "wayland");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"-s"}, {"-root"}, {"/p", "123"}, {}}) {
        const std::string log = folder / "lumsav.log";
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::string> argv = {LUMSAV_EXE};
        argv.insert(argv.end(), words.begin(), words.end());
        const pid_t pid = lumora_test::SpawnProcess(argv, fd);
        close(fd);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(lumora_test::WaitExit(pid, 20000), 1) << argv.size();
        std::ifstream file(log);
        const std::string said(std::istreambuf_iterator<char>(file), {});
        EXPECT_NE(said.find("needs an X11 screen-saver host"), std::string::npos) << said;
    }
}
