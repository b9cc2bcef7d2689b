#pragma once

// Text from outside (a server's answer, a file name, a settings value) made
// safe to print on a terminal, in a log or in a dialog: control characters
// cannot move the cursor, clear the screen or set a terminal's title there.

#include <string>
#include <string_view>

// `text` with every C0 control character, DEL, C1 control character and
// bidirectional control (U+061C, U+200E/F, U+202A-E, U+2066-9) written as an
// escape: "\x1b" for a byte, "\u009b" or "\u202e" for a character, so the
// line stays one line and reads in the order it is written. Bytes that are not well-formed UTF-8 are escaped
// as "\xNN" (a lone 0x9b is a control introducer to an 8-bit terminal).
// Everything else, backslashes included, is kept: applying it twice gives
// the same text.
std::string Printable(std::string_view text);

// The same for a message of several lines: its line ends (a line feed, or a
// carriage return and a line feed) stay, every other control character is
// escaped.
std::string PrintableLines(std::string_view text);
