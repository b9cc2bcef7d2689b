// The X error trap on two threads at once, each with its own connection to
// a private Xvfb: one keeps provoking errors, the other makes only valid
// requests. Neither may see the other's errors, and the handler installed
// before the traps is back afterwards.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/X11ErrorTrap.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>

using lumora_test::CXvfb;

namespace {

std::atomic<int> unexpectedErrors{0};

int CountUnexpected(Display*, XErrorEvent*)
{
    ++unexpectedErrors;
    return 0;
}

bool Geometry(Display* display, Drawable drawable)
{
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    return XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth) != 0;
}

} // namespace

TEST(X11ErrorTrap, ThreadsSeeOnlyTheirOwnErrors)
{
    CXvfb server(32, 32);
    ASSERT_TRUE(server.Running()) << server.Error();
    const auto previous = XSetErrorHandler(CountUnexpected);
    constexpr int kRounds = 300;
    std::atomic<int> missed{0}, foreign{0};

    std::thread failing([&] {
        Display* display = XOpenDisplay(server.Name().c_str());
        for (int i = 0; i < kRounds; ++i) {
            CX11ErrorTrap trap(display);
            Geometry(display, 0x7FFFFFF0); // no such drawable
            missed += !trap.Failed();
        }
        XCloseDisplay(display);
    });
    std::thread clean([&] {
        Display* display = XOpenDisplay(server.Name().c_str());
        for (int i = 0; i < kRounds; ++i) {
            CX11ErrorTrap trap(display);
            Geometry(display, DefaultRootWindow(display));
            foreign += trap.Failed();
        }
        XCloseDisplay(display);
    });
    failing.join();
    clean.join();

    EXPECT_EQ(missed, 0);
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(unexpectedErrors, 0);
    // Nested traps on one thread, then the original handler is back.
    {
        CX11ErrorTrap outer(server.Connection());
        {
            CX11ErrorTrap inner(server.Connection());
            Geometry(server.Connection(), 0x7FFFFFF0);
            EXPECT_TRUE(inner.Failed());
        }
        EXPECT_FALSE(outer.Failed());
    }
    Geometry(server.Connection(), 0x7FFFFFF0); // untrapped: goes to the restored handler
    XSync(server.Connection(), False);
    EXPECT_EQ(unexpectedErrors, 1);
    EXPECT_EQ(XSetErrorHandler(previous), CountUnexpected);
}
