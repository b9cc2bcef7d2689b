#include "platform/Power.h"

#include <cerrno>
#include <fstream>

#include <dirent.h>

namespace {

// The first line of a sysfs attribute, or empty text when it is missing.
std::string ReadAttribute(const std::string& folder, const char* name)
{
    std::ifstream in(folder + "/" + name);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

bool ReadPowerStatus(PowerStatus* status, const std::string& root)
{
    *status = PowerStatus{};
    DIR* folder = ::opendir(root.c_str());
    if (!folder)
        return errno == ENOENT || errno == ENOTDIR;
    bool anyMains = false;
    bool mainsOnline = false;
    std::string batteryState;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string supply = root + "/" + name;
        const std::string type = ReadAttribute(supply, "type");
        if (type == "Mains") {
            anyMains = true;
            mainsOnline = mainsOnline || ReadAttribute(supply, "online") == "1";
        } else if (type == "Battery") {
            // Wireless mice and keyboards report batteries of scope "Device".
            if (ReadAttribute(supply, "scope") == "Device" || ReadAttribute(supply, "present") == "0")
                continue;
            status->batteryPresent = true;
            if (batteryState.empty())
                batteryState = ReadAttribute(supply, "status");
        }
    }
    ::closedir(folder);
    if (anyMains)
        status->acLineStatus = mainsOnline ? 1 : 0;
    else if (batteryState == "Discharging")
        status->acLineStatus = 0;
    else if (batteryState == "Charging" || batteryState == "Full" || batteryState == "Not charging")
        status->acLineStatus = 1;
    return true;
}
