// The UTF conversions every path and setting passes through, in both
// directions: valid input converts back to itself exactly, invalid input is
// refused (never substituted), and the registry store's own converter agrees
// with utf8util on what is valid.

#include "FuzzCheck.h"
#include "store/RegistryFile.h"
#include "text/Utf8Util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void FromUtf8(const std::string& utf8)
{
    bool valid = true;
    std::u16string wide;
    try {
        wide = utf8util::Utf16FromUtf8(utf8);
    } catch (const utf8util::utf8_conversion_error& e) {
        FUZZ_CHECK(e.direction() == 1);
        valid = false;
    }
    if (valid)
        FUZZ_CHECK(utf8util::Utf8FromUtf16(wide) == utf8);

    // The store refuses the same texts; an embedded NUL is fine for both here.
    std::vector<std::uint8_t> regText;
    FUZZ_CHECK(registry_file::Utf8ToRegText(utf8, &regText) == valid);
    if (valid) {
        FUZZ_CHECK(regText.size() == 2 * wide.size() + 2);
        for (size_t i = 0; i < wide.size(); ++i) {
            FUZZ_CHECK(regText[2 * i] == (wide[i] & 0xFF) && regText[2 * i + 1] == (wide[i] >> 8));
        }
    }
}

void FromUtf16(const std::uint8_t* data, std::size_t size)
{
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    bool valid = true;
    std::string utf8;
    try {
        utf8 = utf8util::Utf8FromUtf16(wide);
    } catch (const utf8util::utf8_conversion_error& e) {
        FUZZ_CHECK(e.direction() == 0);
        valid = false;
    }
    if (valid)
        FUZZ_CHECK(utf8util::Utf16FromUtf8(utf8) == wide);

    // REG_SZ bytes: the store reads them as text only when they are one
    // well-formed string with its NUL and none inside.
    std::vector<std::uint8_t> bytes(data, data + (size & ~std::size_t(1)));
    bytes.push_back(0);
    bytes.push_back(0);
    std::string fromStore;
    const bool hasNul = wide.find(u'\0') != std::u16string::npos;
    FUZZ_CHECK(registry_file::RegTextToUtf8(bytes, &fromStore) == (valid && !hasNul));
    if (valid && !hasNul)
        FUZZ_CHECK(fromStore == utf8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    FromUtf16(data, size);
    return 0;
}
