// The cloud server's parameters text arrives over the network: finding a key
// must give the rest of one line, trimmed, and the poll interval must be a
// number within the 32-bit range whatever digits the server sends.

#include "FuzzCheck.h"
#include "clouds/CloudParameters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void CheckValue(std::string_view text, std::string_view key)
{
    std::string value = "untouched";
    if (!FindParameter(text, key, &value)) {
        FUZZ_CHECK(value == "untouched");
        return;
    }
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    if (!value.empty()) {
        FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
        FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');
        FUZZ_CHECK(text.find(value) != std::string_view::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckValue(text, "cloudimage");
    CheckValue(text, "cloudpollinterval");
    PollIntervalFromParameters(text);

    // A plain decimal within range reads as itself.
    const std::int32_t number = LeadingDecimal(text);
    if (size > 0 && size <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos)
        FUZZ_CHECK(number == std::stoi(std::string(text)));
    return 0;
}
