#pragma once

// Conversions between wide text (UTF-16, as the settings and the user
// interface hold it) and UTF-8 (as every path inside the render engine is).
// Both reject malformed input instead of substituting characters: a path that
// changed on its way would name a different file.

#include <stdexcept>
#include <string>

namespace utf8util {

// The error code carried for malformed input: EILSEQ ("Invalid or incomplete
// multibyte or wide character"), the POSIX counterpart of
// ERROR_NO_UNICODE_TRANSLATION.
constexpr int kInvalidSequenceError = 84; // EILSEQ on Linux

class utf8_conversion_error : public std::runtime_error {
public:
    // direction: 1 = the conversion from UTF-8 failed, 0 = the one to UTF-8.
    utf8_conversion_error(const char* message, int direction, int errorCode)
        : std::runtime_error(message), direction_(direction), errorCode_(errorCode)
    {
    }

    int direction() const noexcept { return direction_; }
    int error_code() const noexcept { return errorCode_; }

private:
    int direction_;
    int errorCode_;
};

// Throws "Can't get length of UTF-8 string (WideCharToMultiByte failed)." on
// an unpaired surrogate. Empty input gives empty output.
std::string Utf8FromUtf16(const std::u16string& utf16);

// Throws "Invalid UTF-8 sequence found in input string." on a byte that does
// not belong (0xC0, 0xC1, 0xF5-0xFF, a lone continuation byte), a truncated
// sequence, an overlong form, an encoded surrogate or a value above
// U+10FFFF. Empty input gives empty output.
std::u16string Utf16FromUtf8(const std::string& utf8);

} // namespace utf8util
