/*
 * Checks how text is made fit for a terminal or a log: control characters, bidirectional controls
 * and malformed UTF-8 bytes become visible escapes, other text stays as it is. A table drives
 * Printable, and a second test covers PrintableLines, which lets line ends through.
 */
#include "text/Printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, ControlCharactersAndBrokenUtf8AreEscapedTheRestKept)
{
    // The inputs are std::string so that the NUL row can carry all 4 bytes. Some literals are
    // split because a \x escape would also swallow the digits of "31m".
    struct Case {
        const char* what;
        std::string text;
        std::string printable;
    } cases[] = {
        {"plain text", "https://h/x.jpg?a=1&b=\\2", "https://h/x.jpg?a=1&b=\\2"},
        {"a terminal title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"clear screen, line ends, tab", "a\x1b[2J\r\n\tb", "a\\x1b[2J\\x0d\\x0a\\x09b"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "31m",
         "a\\u009b31m"},
        {"a lone 8-bit CSI byte",
         "a\x9b"
         "31m",
         "a\\x9b31m"},
        {"letters beyond ASCII", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x8c\x8d \xc2\xa0",
         "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x8c\x8d \xc2\xa0"},
        {"bidirectional controls",
         "https://good.example/\xe2\x80\xaemoc.live \xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
         "https://good.example/\\u202emoc.live \\u2066x\\u2069\\u200f\\u061c"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printable(c.text), c.printable) << c.what;
        // Backslashes are not escaped, so a second pass finds nothing to change.
        EXPECT_EQ(Printable(Printable(c.text)), c.printable) << c.what << ": applied twice";
    }
}

TEST(Printable, MessagesOfSeveralLinesKeepTheirLineEnds)
{
    // A CR stays where an LF follows it; the lone one at the end is escaped.
    EXPECT_EQ(PrintableLines("first\r\nsecond\x1b[2J\nthird\r"), "first\r\nsecond\\x1b[2J\nthird\\x0d");
    EXPECT_EQ(PrintableLines("\n\n"), "\n\n");
}

} // namespace
