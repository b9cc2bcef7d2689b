#pragma once

// Catches X protocol errors for the lifetime of the object instead of letting
// Xlib's default handler end the process. A monitor or pixmap can vanish
// between two requests (another client, a hot-plug), and a library must
// report that as a failure rather than exit.
//
// Xlib keeps one handler per process: install the trap on the thread that
// makes the requests, keep its scope short, and do not nest traps on
// different threads.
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
    void* previousHandler;
};
