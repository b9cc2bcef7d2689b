/*
 * Folds case and reads numbers at the start of a text. Both case functions go byte by byte through
 * the header's Lower for a single character, so bytes outside A to Z, UTF-8 ones included, stay as
 * they are. ReadNumber takes the sign itself and leaves the digits to std::from_chars.
 */
#include "text/Ascii.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace ascii {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = Lower(c);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::size_t ReadNumber(std::string_view text, double& number)
{
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    // from_chars accepts no plus sign, and the hexadecimal branch needs the sign out of the way to
    // find "0x".
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    // Without a hexadecimal digit after it, the prefix does not count: "0xg" reads as 0 and takes
    // one character.
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')
        && IsHexDigit(text[at + 2])) {
        std::uint64_t whole = 0;
        const auto read = std::from_chars(first + 2, last, whole, 16);
        // A value that does not fit in 64 bits counts as no number.
        if (read.ec != std::errc())
            return 0;
        number = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
        return static_cast<std::size_t>(read.ptr - text.data());
    }
    // Digits must come first: from_chars would also take "inf" and "nan".
    if (first == last || !(IsDigit(*first) || (*first == '.' && last - first > 1 && IsDigit(first[1]))))
        return 0;
    double value = 0;
    const auto read = std::from_chars(first, last, value, std::chars_format::general);
    if (read.ec == std::errc::invalid_argument)
        return 0;
    if (read.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; C gives infinity, or 0 for a
        // value too small.
        const std::string_view digits(first, static_cast<std::size_t>(read.ptr - first));
        // The exponent's sign tells the two cases apart: "1e-999" becomes 0 and "1e999" infinity.
        const std::size_t exponent = digits.find_first_of("eE");
        const bool tiny =
            exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    number = negative ? -value : value;
    return static_cast<std::size_t>(read.ptr - text.data());
}

} // namespace ascii
