// The screen saver's command line: the Windows words, the xscreensaver
// conventions and what is done with arguments that fit neither.
#include "saver/ScreenSaverCommandLine.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the first two fields are the parser's input, the other three are what it
// must leave in the info object.
struct Case {
    std::vector<std::string> args;
    // Handed to the parser as its own argument, apart from the word list; null means no such
    // window was given. The table sets it only together with -root.
    const char* xscreensaverWindow;
    int mode;
    // 0 is expected wherever no window was named.
    long parentWindow;
    bool root;
};

using Info = CScreenSaverCommandLineInfo;

// Every row must parse without an error, so input that should be refused belongs in the second
// test. Hex and decimal spellings are paired to show they agree: 0x2a00007 and 44040199 are the
// same number, as are 0x1C00001 and 29360129. In "-123" the dash counts as a switch prefix, not a
// minus sign, hence 123.
const Case kCases[] = {
    {{}, nullptr, Info::kSettings, 0, false},
    {{"/s"}, nullptr, Info::kRun, 0, false},
    {{"/S"}, nullptr, Info::kRun, 0, false},
    {{"-s"}, nullptr, Info::kRun, 0, false},
    {{"/p", "4711"}, nullptr, Info::kPreview, 4711, false},
    // X11 window ids as xwininfo prints them.
    {{"/p", "0x1a00003"}, nullptr, Info::kPreview, 0x1a00003, false},
    {{"/P", "0X1A00003"}, nullptr, Info::kPreview, 0x1a00003, false},
    {{"/c:0x1a00003"}, nullptr, Info::kSettings, 0x1a00003, false},
    {{"/c:4711"}, nullptr, Info::kSettings, 4711, false},
    {{"/C:4711"}, nullptr, Info::kSettings, 4711, false},
    {{"/c", "4711"}, nullptr, Info::kSettings, 4711, false},
    {{"/a:4711"}, nullptr, Info::kChangePassword, 4711, false},
    {{"-a", "4711"}, nullptr, Info::kChangePassword, 4711, false},
    // Unknown words are window handles; the mode stays as parsed so far.
    {{"/x"}, nullptr, Info::kSettings, 0, false},
    {{"/s", "/x"}, nullptr, Info::kRun, 0, false},
    {{"-123"}, nullptr, Info::kSettings, 123, false},
    // xscreensaver.
    {{"-root"}, nullptr, Info::kPreview, 0, true},
    {{"-root"}, "0x2a00007", Info::kPreview, 0x2a00007, true},
    {{"-root"}, "44040199", Info::kPreview, 44040199, true},
    {{"-window-id", "0x1C00001"}, nullptr, Info::kPreview, 0x1C00001, false},
    {{"--window-id", "29360129"}, nullptr, Info::kPreview, 29360129, false},
    {{"-WINDOW-ID", "29360129"}, nullptr, Info::kPreview, 29360129, false},
    {{"-fps", "-window-id", "77"}, nullptr, Info::kPreview, 77, false},
};

TEST(SaverCommandLineTest, ModesAndWindows)
{
    for (const Case& c : kCases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        // Names the failing row in the output. The null check is needed because a std::string
        // cannot be built from or joined with a null pointer.
        SCOPED_TRACE(joined + (c.xscreensaverWindow ? c.xscreensaverWindow : ""));
        // A fresh object for each row, so that no mode or window is carried over from the row
        // before.
        Info info;
        ParseScreenSaverArguments(c.args, c.xscreensaverWindow, info);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.parentWindow, c.parentWindow);
        EXPECT_EQ(info.root, c.root);
        EXPECT_TRUE(info.error.empty()) << info.error;
    }
}

TEST(SaverCommandLineTest, OptionsAndErrors)
{
    Info info;
    // The mode word comes last to show that none of the options before it, help and version
    // included, ends the parse.
    ParseScreenSaverArguments({"-fps", "--help", "--version", "-verbose", "/s"}, nullptr, info);
    EXPECT_TRUE(info.fps);
    EXPECT_TRUE(info.help);
    EXPECT_TRUE(info.version);
    EXPECT_TRUE(info.verbose);
    EXPECT_EQ(info.mode, Info::kRun);

    // The first list spells out its type because the element type cannot be deduced from bare
    // braces. 0xFFFFFFFFF has nine digits, 36 bits, so it fits a 64-bit long and must still be
    // refused.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-window-id"},
                                                 {"-window-id", "window"},
                                                 {"-window-id", "0x"},
                                                 {"-window-id", "0"},
                                                 {"-window-id", "12abc"},
                                                 {"-window-id", "0xFFFFFFFFF"},
                                                 // A preview needs a window to draw in.
                                                 {"/p"},
                                                 {"/p", "window"},
                                                 {"/p", "0x"},
                                                 {"/p", "0"}}) {
        Info bad;
        ParseScreenSaverArguments(args, nullptr, bad);
        // back() needs a non-empty list, so each entry above holds at least one word.
        EXPECT_FALSE(bad.error.empty()) << args.back();
        EXPECT_NE(bad.mode, Info::kRun) << args.back();
    }
    Info garbled;
    // -root without a window string parses cleanly in the table, so the error here can only come
    // from the string.
    ParseScreenSaverArguments({"-root"}, "not-a-window", garbled);
    EXPECT_FALSE(garbled.error.empty());
}

} // namespace
