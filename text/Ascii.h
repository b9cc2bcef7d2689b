#pragma once

// Words and numbers of protocols and file formats, read the same in every
// locale. Once Qt has set the C library's locale from the environment,
// strtod wants a decimal comma under de_DE and strcasecmp/tolower no longer
// take "I" for "i" under tr_TR; these never look at the locale.

#include <string>
#include <string_view>

namespace ascii {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
constexpr bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr int HexValue(char c) { return IsDigit(c) ? c - '0' : Lower(c) - 'a' + 10; }

std::string Lower(std::string text);
bool EqualNoCase(std::string_view a, std::string_view b);

// A number at the start of `text` as C writes it: optional sign, decimal
// digits with an optional fraction and exponent, or 0x and hexadecimal
// digits. Returns how many characters it took, 0 when none form a number.
std::size_t ReadNumber(std::string_view text, double& number);

} // namespace ascii
