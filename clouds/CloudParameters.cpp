#include "clouds/CloudParameters.h"

#include <limits>

bool FindParameter(std::string_view text, std::string_view key, std::string* value)
{
    std::string needle(key);
    needle += '=';
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = text.substr(at + needle.size());
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        value->clear();
        return true;
    }
    const std::size_t last = rest.find_last_not_of(" \t");
    value->assign(rest.substr(first, last - first + 1));
    return true;
}

std::int32_t LeadingDecimal(std::string_view value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // The magnitude is capped at 2^31, the size of the most negative value.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::int64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        if (magnitude > -kMin)
            magnitude = -kMin;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(signedValue);
}

std::int32_t PollIntervalFromParameters(std::string_view text)
{
    std::string value;
    if (!FindParameter(text, "cloudpollinterval", &value))
        return kDefaultCloudPollSeconds;
    return LeadingDecimal(value);
}
