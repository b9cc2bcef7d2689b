#include "codec/DecodeFailure.h"

namespace {

// The library texts that reach a log line: printable ASCII, one line.
constexpr std::size_t kMaxMessageLength = 160;

} // namespace

std::string DamagedData(const std::string& text)
{
    std::string clean;
    for (const char c : text) {
        if (clean.size() >= kMaxMessageLength)
            break;
        clean.push_back(c >= 0x20 && c < 0x7F ? c : ' ');
    }
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.'))
        clean.pop_back();
    return clean.empty() ? "damaged picture data" : "damaged picture data (" + clean + ")";
}

std::string HeaderMismatch() { return "a damaged picture header (the decoder reads another size from it)"; }
