/*
 * Converts strings between UTF-16 and UTF-8 and throws utf8_conversion_error on malformed input.
 * Towards UTF-8 it makes two passes: Utf8Length checks the surrogates and counts the bytes, then
 * the encoding loop relies on that check. Towards UTF-16 it makes one pass, in which DecodeOne
 * validates each sequence just before it is stored; a failure midway discards the partial output.
 */
#include "text/Utf8Util.h"

#include <cerrno>

namespace utf8util {

// Stops the build on a platform whose EILSEQ differs from the number fixed in the header.
static_assert(kInvalidSequenceError == EILSEQ, "the carried error code is EILSEQ");

namespace {

// Malformed input is found while measuring the output, as with the system
// conversions the messages name; the conversion proper then cannot fail.

// Number of UTF-8 bytes for the input, or -1 at an unpaired surrogate.
long Utf8Length(const std::u16string& in)
{
    long length = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char16_t u = in[i];
        if (u < 0x80) {
            length += 1;
        } else if (u < 0x800) {
            length += 2;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            // The size test must come first: it keeps a high surrogate at the very end from
            // reading past the input.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
                return -1;
            // A pair is two units but one character of four bytes, so the low half is skipped
            // here.
            length += 4;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return -1;
        } else {
            length += 3;
        }
    }
    return length;
}

// Decodes one UTF-8 sequence at in[i]; returns its length, or 0 when the
// sequence is malformed.
size_t DecodeOne(const std::string& in, size_t i, char32_t* cp)
{
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t extra;
    char32_t value;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
    } else {
        return 0;
    }
    // Needs extra + 1 bytes from i on. With E2 82 at the end, 2 <= 2 holds and the sequence counts
    // as truncated.
    if (in.size() - i <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(in[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (cc & 0x3F);
    }
    // Two-byte overlong forms are already excluded, as the lead byte starts at C2. E0 80 AF would
    // give 0x2F and fails here; F4 90 80 80 gives 0x110000 and fails the upper limit.
    const bool overlong = (extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *cp = value;
    return extra + 1;
}

} // namespace

std::string Utf8FromUtf16(const std::u16string& utf16)
{
    if (utf16.empty())
        return std::string();
    long length = Utf8Length(utf16);
    if (length < 0) {
        throw utf8_conversion_error("Can't get length of UTF-8 string (WideCharToMultiByte failed).", 0,
                                    kInvalidSequenceError);
    }
    std::string out;
    out.reserve(static_cast<size_t>(length));
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Reading the next unit unchecked relies on Utf8Length having accepted the pair. D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16FromUtf8(const std::string& utf8)
{
    if (utf8.empty())
        return std::u16string();
    std::u16string out;
    // Enough for any input: one to three bytes become one unit, four bytes become two.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        size_t used = DecodeOne(utf8, i, &cp);
        if (used == 0) {
            throw utf8_conversion_error("Invalid UTF-8 sequence found in input string.", 1, kInvalidSequenceError);
        }
        if (cp >= 0x10000) {
            // The remaining 20 bits are split in half: 0x1F600 leaves 0xF600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += used;
    }
    return out;
}

} // namespace utf8util
