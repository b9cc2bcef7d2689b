#include "text/Printable.h"

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0.
std::size_t SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

void AppendEscape(const char* format, unsigned value, std::string* out)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    *out += buffer;
}

// The code point of the well-formed sequence at text[i] of `length` bytes.
unsigned CodePoint(std::string_view text, std::size_t i, std::size_t length)
{
    static const unsigned kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned code = static_cast<unsigned char>(text[i]) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

// Bidirectional controls: they reorder what follows on the screen, so
// "evil.com/elpmaxe.doog//:sptth" could show as a trusted address.
bool IsBidiControl(unsigned code)
{
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E)
           || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            AppendEscape("\\x%02x", c, &out);
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (const std::size_t length = SequenceLength(text, i)) {
            // U+0080..U+009F are C2 80..C2 9F.
            const unsigned code = CodePoint(text, i, length);
            if (code <= 0x9F || IsBidiControl(code))
                AppendEscape("\\u%04x", code, &out);
            else
                out.append(text.substr(i, length));
            i += length;
        } else {
            AppendEscape("\\x%02x", c, &out);
            ++i;
        }
    }
    return out;
}

std::string PrintableLines(std::string_view text)
{
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A carriage return before the line feed is part of the line end.
        const bool crlf = end != std::string_view::npos && !line.empty() && line.back() == '\r';
        if (crlf)
            line.remove_suffix(1);
        out += Printable(line);
        if (end == std::string_view::npos)
            return out;
        out += crlf ? "\r\n" : "\n";
        start = end + 1;
    }
}
