#pragma once

// The parameters text the cloud server publishes: lines "key=value", each
// ended by a carriage return and/or a line feed. Two keys matter:
//   cloudimage         absolute address of the current cloud image
//   cloudpollinterval  seconds until the next run (decimal)
// Pure functions over bytes, so they can be fuzzed.

#include <cstdint>
#include <string>
#include <string_view>

// Seconds between runs when the text names no poll interval.
constexpr std::int32_t kDefaultCloudPollSeconds = 3600;

// Finds the first occurrence of `key` + "=" anywhere in `text` (exact,
// case-sensitive) and gives the rest of that line, without spaces and tabs at
// either end, in `value`. False when the key is absent; an empty value is
// found as well. `value` is untouched when nothing is found.
bool FindParameter(std::string_view text, std::string_view key, std::string* value);

// The decimal number at the start of `value` (an optional sign, then digits),
// 0 when it does not start with one; saturates at the 32-bit limits.
std::int32_t LeadingDecimal(std::string_view value);

// The "cloudpollinterval" of `text` in seconds: LeadingDecimal of its value,
// kDefaultCloudPollSeconds when the key is absent.
std::int32_t PollIntervalFromParameters(std::string_view text);
