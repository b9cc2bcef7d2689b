// EDID blocks come from monitors and their adapters, sometimes garbled: the
// descriptor text reader must stay inside the block and give at most one
// descriptor's text, free of the bytes that end it.

#include "FuzzCheck.h"
#include "displays/Edid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the tag, so the fuzzer explores both text tags and
    // any other; the rest is the block.
    const unsigned char tag = data[0];
    const std::vector<unsigned char> edid(data + 1, data + size);
    const std::u16string text = ReadEdidDescriptorText(edid, tag);
    FUZZ_CHECK(text.size() <= 13);
    FUZZ_CHECK(text.find(u'\n') == std::u16string::npos);
    FUZZ_CHECK(text.find(u'\0') == std::u16string::npos);
    for (char16_t c : text)
        FUZZ_CHECK(c <= 0xFF);
    return 0;
}
