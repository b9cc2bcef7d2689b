#pragma once

// The text descriptors of a monitor's EDID block (the published EDID 1.3
// layout), however the block was obtained: an XRandR output property on
// X11, a Wayland compositor's copy on KDE.

#include <string>
#include <vector>

// EDID display descriptor tags that carry text.
constexpr unsigned char kEdidTagSerialNumber = 0xFF;
constexpr unsigned char kEdidTagModelName = 0xFC;

// The text of the first of the four 18-byte display descriptors (at offsets
// 54, 72, 90 and 108 of the EDID base block) that is a text descriptor with
// `tag`: bytes 5 to 17, ending before a line feed. Empty when no descriptor
// has the tag or the block is too short to hold it. Bytes above 0x7F are taken
// as Latin-1.
std::u16string ReadEdidDescriptorText(const std::vector<unsigned char>& edid, unsigned char tag);
