#pragma once

// Text from outside (a server's answer, a file name, a settings value) made
// safe to print on a terminal, in a log or in a dialog: control characters
// cannot move the cursor, clear the screen or set a terminal's title there.

#include <string>
#include <string_view>

// `text` with every C0 control character, DEL and C1 control character
// written as an escape: "\x1b" for a byte, "\u009b" for a C1 character, so
// the line stays one line. Bytes that are not well-formed UTF-8 are escaped
// as "\xNN" (a lone 0x9b is a control introducer to an 8-bit terminal).
// Everything else, backslashes included, is kept: applying it twice gives
// the same text.
std::string Printable(std::string_view text);

// The same for a message of several lines: its line ends (a line feed, or a
// carriage return and a line feed) stay, every other control character is
// escaped.
std::string PrintableLines(std::string_view text);
