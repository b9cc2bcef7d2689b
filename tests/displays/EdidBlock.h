#pragma once

#include <string>
#include <vector>

// A 128-byte EDID base block with the fixed header and chosen display
// descriptors; the other descriptor slots hold a detailed timing (non-zero
// first bytes) so they never look like text.
struct EdidDescriptor {
    std::size_t offset; // 54, 72, 90 or 108
    unsigned char tag;
    std::string text; // written from byte 5 on, at most 13 bytes, as given
};

inline std::vector<unsigned char> MakeEdid(const std::vector<EdidDescriptor>& descriptors)
{
    std::vector<unsigned char> edid(128, 0);
    const unsigned char header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    for (std::size_t offset : {54, 72, 90, 108}) {
        edid[offset] = 0x3A; // pixel clock 148.5 MHz, a timing descriptor
        edid[offset + 1] = 0x02;
    }
    for (const EdidDescriptor& d : descriptors) {
        unsigned char* slot = edid.data() + d.offset;
        std::fill(slot, slot + 18, 0);
        slot[3] = d.tag;
        for (std::size_t i = 0; i < d.text.size() && i < 13; ++i)
            slot[5 + i] = static_cast<unsigned char>(d.text[i]);
    }
    return edid;
}
