#include "displays/Edid.h"

#include <cstddef>

namespace {

constexpr std::size_t kDescriptorOffsets[] = {54, 72, 90, 108};
constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kTextFirst = 5; // text bytes 5..17 of a descriptor
constexpr unsigned char kLineFeed = 0x0A;

} // namespace

std::u16string ReadEdidDescriptorText(const std::vector<unsigned char>& edid, unsigned char tag)
{
    std::u16string text;
    for (std::size_t offset : kDescriptorOffsets) {
        if (edid.size() < offset + kDescriptorSize)
            break;
        const unsigned char* descriptor = edid.data() + offset;
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != tag)
            continue;
        for (std::size_t i = kTextFirst; i < kDescriptorSize; ++i) {
            // A NUL would cut the name short wherever it is later stored as
            // text; EDID text never holds one, so it ends the text like a line feed.
            if (descriptor[i] == kLineFeed || descriptor[i] == 0)
                break;
            text.push_back(static_cast<char16_t>(descriptor[i]));
        }
        break;
    }
    return text;
}
