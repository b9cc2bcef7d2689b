/*
 * Reads the screen saver's arguments from left to right into one info object, so a later mode word
 * overrides an earlier one. ParseScreenSaverArguments handles the xscreensaver and information
 * options itself and passes everything else to ParseParam, which knows the Windows words. Ids for
 * -root and -window-id go through the strict ParseWindowId and set an error when unusable, while
 * ParseParam's handles go through WindowHandle, where unreadable text becomes 0.
 */
#include "saver/ScreenSaverCommandLine.h"

#include "text/Ascii.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool Is(const std::string& text, const char* word) { return ascii::EqualNoCase(text, word); }

// The decimal number at the start of `text` as atoi reads it: leading blanks,
// an optional sign, digits; 0 when there are none.
long LeadingNumber(const char* text)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    // strtol clamps an overflowing number to the limit of long, which would pass for a handle; 0
    // means none.
    if (errno == ERANGE)
        return 0;
    return value;
}

// A window handle after a mode word: the decimal number the Windows protocol
// passes, or an X11 window id written in hexadecimal with 0x, as xwininfo
// and xprop print them.
long WindowHandle(const char* text)
{
    long id = 0;
    // A hexadecimal id that ParseWindowId refuses falls through to the decimal reading, which
    // stops at the x: 0xZZ gives 0.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && ParseWindowId(text, id))
        return id;
    return LeadingNumber(text);
}

} // namespace

void CScreenSaverCommandLineInfo::ParseParam(const std::string& text, bool, bool)
{
    if (Is(text, "c")) {
        mode = kSettings;
    } else if (Is(text, "p")) {
        mode = kPreview;
    } else if (Is(text, "s")) {
        mode = kRun;
    } else if (Is(text, "a")) {
        mode = kChangePassword;
    } else if (text.size() > 2 && (text.find("a:") != std::string::npos || text.find("A:") != std::string::npos)) {
        mode = kChangePassword;
        // The number starts after the letter and colon: a:1234 gives 1234.
        parentWindow = WindowHandle(text.c_str() + 2);
    } else if (text.size() > 2 && (text.find("c:") != std::string::npos || text.find("C:") != std::string::npos)) {
        mode = kSettings;
        parentWindow = WindowHandle(text.c_str() + 2);
    } else {
        // The handle may come as an argument of its own: for /p 1234 the p sets the mode, and 1234
        // lands here and leaves the mode alone.
        parentWindow = WindowHandle(text.c_str());
    }
}

bool ParseWindowId(const std::string& text, long& id)
{
    if (text.empty())
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    // strtoul would accept leading blanks and a sign, and turn -1 into a huge value, so the first
    // character must be a digit. In decimal, a letter from a to f passes here but stops strtoul at
    // once and fails the end check below.
    if (!ascii::IsHexDigit(*digits))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, hex ? 16 : 10);
    // X11 resource ids have 29 bits; anything larger is no window.
    if (errno != 0 || *end != '\0' || value == 0 || value > 0x1FFFFFFFul)
        return false;
    id = static_cast<long>(value);
    return true;
}

void ParseScreenSaverArguments(const std::vector<std::string>& args, const char* xscreensaverWindow,
                               CScreenSaverCommandLineInfo& info)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string text = args[i];
        const bool flag = !text.empty() && (text[0] == '-' || text[0] == '/');
        if (flag)
            text.erase(0, 1);
        // "--help" as well as "-help".
        const std::string word = (flag && !text.empty() && text[0] == '-') ? text.substr(1) : text;

        if (flag && Is(word, "root")) {
            info.mode = CScreenSaverCommandLineInfo::kPreview;
            info.root = true;
            // Drops a handle from an earlier argument; 0 with root set stands for the display's
            // root window.
            info.parentWindow = 0;
            long id = 0;
            if (xscreensaverWindow && *xscreensaverWindow) {
                if (ParseWindowId(xscreensaverWindow, id))
                    info.parentWindow = id;
                else
                    info.error = std::string("XSCREENSAVER_WINDOW is not a window id: ") + xscreensaverWindow;
            }
        } else if (flag && Is(word, "window-id")) {
            long id = 0;
            if (i + 1 >= args.size()) {
                info.error = "-window-id needs a window id";
            } else if (!ParseWindowId(args[++i], id)) {
                // The ++i has consumed the refused id too, so the loop does not read it again as a
                // window handle.
                info.error = "not a window id: " + args[i];
            } else {
                info.mode = CScreenSaverCommandLineInfo::kPreview;
                info.root = false;
                info.parentWindow = id;
            }
        } else if (flag && Is(word, "fps")) {
            info.fps = true;
        } else if (flag && Is(word, "verbose")) {
            info.verbose = true;
        } else if (flag && (Is(word, "help") || Is(word, "h"))) {
            info.help = true;
        } else if (flag && Is(word, "version")) {
            info.version = true;
        } else {
            info.ParseParam(text, flag, i + 1 == args.size());
        }
    }
    // The Windows preview without a window: nothing to draw into.
    if (info.error.empty() && info.mode == CScreenSaverCommandLineInfo::kPreview && !info.root
        && info.parentWindow == 0)
        info.error = "/p needs the id of the window to draw in (decimal, or hexadecimal with 0x)";
}
