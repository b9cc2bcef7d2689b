#include "platform/X11ErrorTrap.h"

#include <map>
#include <mutex>

#include <X11/Xlib.h>

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

// Held by the thread whose traps are active, for as long as they are.
std::recursive_mutex& TrapLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The watched connections with their error counts, and the handler that was
// installed before the first trap. Xlib calls the handler on whichever thread
// reads the error, which need not be the one holding TrapLock, hence a lock of
// its own. Xlib's handler is (re)installed outside that lock: Xlib takes its
// own global lock there, and a handler running on another thread may hold it
// while it waits for ours.
struct TrapState {
    std::mutex lock;
    std::map<Display*, int> errors; // watched connection -> errors seen
    Handler previous = nullptr;
    // Under TrapLock only:
    std::map<Display*, int> depth; // nested traps per connection
    int active = 0;                // traps alive in the process
};

TrapState& State()
{
    static TrapState state;
    return state;
}

int RecordError(Display* display, XErrorEvent* event)
{
    TrapState& state = State();
    Handler forward = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        auto watched = state.errors.find(display);
        if (watched != state.errors.end()) {
            ++watched->second;
            return 0;
        }
        forward = state.previous;
    }
    return forward ? forward(display, event) : 0;
}

} // namespace

CX11ErrorTrap::CX11ErrorTrap(Display* display) : display(display)
{
    TrapLock().lock();
    XSync(display, False); // errors of earlier requests are not ours
    TrapState& state = State();
    if (state.depth[display]++ == 0) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.errors[display] = 0;
    }
    if (state.active++ == 0) {
        const Handler previous = XSetErrorHandler(RecordError);
        std::lock_guard<std::mutex> guard(state.lock);
        state.previous = previous;
    }
}

CX11ErrorTrap::~CX11ErrorTrap()
{
    XSync(display, False);
    TrapState& state = State();
    if (--state.active == 0) {
        Handler previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            previous = state.previous;
        }
        XSetErrorHandler(previous);
    }
    if (--state.depth[display] == 0) {
        state.depth.erase(display);
        std::lock_guard<std::mutex> guard(state.lock);
        state.errors.erase(display);
    }
    TrapLock().unlock();
}

bool CX11ErrorTrap::Failed()
{
    XSync(display, False);
    TrapState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    int& seen = state.errors[display];
    const bool failed = seen != 0;
    seen = 0;
    return failed;
}
