#pragma once

// Catches X protocol errors for the lifetime of the object instead of letting
// Xlib's default handler end the process. A monitor or pixmap can vanish
// between two requests (another client, a hot-plug), and a library must
// report that as a failure rather than exit.
//
// Xlib keeps one error handler per process, while the composition thread and
// the main thread both talk to the X server. Traps therefore take turns: a
// trap holds a process-wide lock from construction to destruction (a thread
// may nest traps), and errors are counted per display connection, so one
// thread's errors never show up in another's trap. An error on a connection
// that no trap watches goes to the handler that was installed before.
// Keep each trap's scope short: another thread's trap waits for it.
//
// Each thread should use a connection of its own; Xlib (1.8 and later)
// makes sharing one safe too, but then the two threads' errors on it mix.
typedef struct _XDisplay Display;

class CX11ErrorTrap {
public:
    explicit CX11ErrorTrap(Display* display);
    ~CX11ErrorTrap();
    CX11ErrorTrap(const CX11ErrorTrap&) = delete;
    CX11ErrorTrap& operator=(const CX11ErrorTrap&) = delete;

    // Waits for the server to process every request sent so far and tells
    // whether any of them failed since the trap was set (or last checked).
    bool Failed();

private:
    Display* display;
};
