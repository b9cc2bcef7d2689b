// The update feed comes from a server: the feed parser must survive any
// text, keep only web links, and the version order it relies on must be a
// consistent order (else "newest" depends on the order of the items).

#include "FuzzCheck.h"
#include "update/Update.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AppcastRelease newest;
    std::string error;
    if (ParseAppcast(text, &newest, &error)) {
        FUZZ_CHECK(!newest.version.empty());
        // URL schemes are case-insensitive: "HTtPs://" is a web link too.
        std::string scheme = newest.link.substr(0, 8);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        FUZZ_CHECK(newest.link.empty() || scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0);
    } else {
        FUZZ_CHECK(!error.empty());
    }

    // Two versions split at the first NUL (the fuzzer mutates both halves).
    const size_t split = text.find('\0');
    if (split != std::string::npos && text.size() < 256) {
        const std::string a = text.substr(0, split);
        const std::string b = text.substr(split + 1);
        FUZZ_CHECK(CompareVersions(a, a) == 0);
        FUZZ_CHECK(Sign(CompareVersions(a, b)) == -Sign(CompareVersions(b, a)));
    }
    return 0;
}
