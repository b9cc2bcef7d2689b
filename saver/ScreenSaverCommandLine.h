#pragma once

#include <string>
#include <vector>

// What a start of the screen saver was asked to do. Understands the Windows
// screen-saver words ("/s", "/p N", "/c", "/c:N", "/a", "/a:N"; a leading "-"
// works like "/"; no arguments = settings), where a window handle is an X11
// window id, and the xscreensaver conventions ("-root", "-window-id ID",
// "-fps").
class CScreenSaverCommandLineInfo {
public:
    enum Mode { kRun = 0, kPreview = 1, kChangePassword = 2, kSettings = 3 };

    int mode = kSettings;
    // The window handle given on the command line; 0 = none. Windows passes
    // it as a signed decimal number; X11 window ids fit, and are also taken
    // in hexadecimal with 0x, the way X11 tools print them.
    long parentWindow = 0;

    // xscreensaver: draw into the root window, or into $XSCREENSAVER_WINDOW
    // when that is set (a preview-like mode: input belongs to the daemon).
    bool root = false;
    // Draw the frame rate in a corner and print it once a second.
    bool fps = false;
    // Write the engine's log to standard error.
    bool verbose = false;
    bool help = false;
    bool version = false;
    // Set when an argument cannot be used (for example a garbled window id).
    std::string error;

    // One argument without its leading '-' or '/', as the Windows protocol
    // reads it. `flag` (it had such a sign) and `last` are not used.
    void ParseParam(const std::string& text, bool flag, bool last);
};

// Fills `info` from the process arguments (without the program name). A
// preview without a window to draw in ("/p" alone) is an error.
// `xscreensaverWindow` is the value of $XSCREENSAVER_WINDOW (null when unset).
void ParseScreenSaverArguments(const std::vector<std::string>& args, const char* xscreensaverWindow,
                               CScreenSaverCommandLineInfo& info);

// A window id written in decimal or as 0x hex; false for anything else.
bool ParseWindowId(const std::string& text, long& id);
