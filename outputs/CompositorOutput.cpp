/*
 * Blanks the placeholder texts in a reported model or serial and passes other text through
 * unchanged; "0x1A2B" is dropped for 4 digits but kept for 8.
 */
#include "outputs/CompositorOutput.h"

#include <algorithm>
#include <cctype>

std::string EdidTextOrEmpty(const std::string& text, int standInDigits)
{
    if (text == "unknown" || text == "Unknown")
        return {};
    if (text.size() == 2 + static_cast<std::size_t>(standInDigits) && text.compare(0, 2, "0x") == 0
        && std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return {};
    return text;
}
