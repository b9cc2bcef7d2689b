#pragma once

// Whether the machine runs on mains or on battery, from the kernel's power
// supply classes (/sys/class/power_supply/<name>/{type,online,present,scope,
// status}).

#include <cstdint>
#include <string>

struct PowerStatus {
    // 0 = battery, 1 = mains, 255 = unknown (no supply information).
    std::uint8_t acLineStatus = 255;
    bool batteryPresent = false; // a system battery, not a mouse's or a phone's
};

constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Reads the supplies under `root`. Mains: online when any "Mains" supply is
// online, battery when they all are offline. Without a "Mains" supply a
// system battery's "status" decides ("Discharging" = battery, "Charging",
// "Full" or "Not charging" = mains); otherwise 255. False only when `root`
// exists but cannot be read (the caller then keeps its last status); a
// missing `root` is a machine without supply information.
bool ReadPowerStatus(PowerStatus* status, const std::string& root = kPowerSupplyRoot);
