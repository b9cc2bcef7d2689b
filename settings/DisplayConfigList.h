#pragma once

// The ordered list of display configurations shared by the wallpaper
// program's settings and the screen saver's: the first configuration lives in
// the root key itself, the others in its sub-keys Display1, Display2, ...
// `Config` is a record with a `MonitorName` text, a default constructor and
// Load(HKEY) / Save(HKEY) const.

#include "platform/Registry.h"
#include "settings/RegistryValues.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace settings_registry {

template <class Config>
using ConfigList = std::vector<std::unique_ptr<Config>>;

// Appends the configuration in the open `root` key, then Display1, Display2,
// ... below `rootPath` in `hive` up to the first one that cannot be opened.
template <class Config>
void LoadConfigList(HKEY hive, const std::string& rootPath, HKEY root, ConfigList<Config>* configurations)
{
    auto first = std::make_unique<Config>();
    first->Load(root);
    configurations->push_back(std::move(first));

    // Display1, Display2, ... up to the first gap.
    for (int i = 1;; ++i) {
        HKEY display = nullptr;
        if (RegOpenKeyEx(hive, DisplayKeyPath(rootPath, i), 0, KEY_READ, &display) != ERROR_SUCCESS) {
            break;
        }
        UniqueHKEY displayGuard(display);
        auto config = std::make_unique<Config>();
        config->Load(display);
        configurations->push_back(std::move(config));
    }
}

// Writes the first configuration into the open `root` key and configuration i
// into Display<i>; a display key that cannot be created is skipped. Display
// keys beyond the list are left in place.
template <class Config>
void SaveConfigList(HKEY hive, const std::string& rootPath, HKEY root, const ConfigList<Config>& configurations)
{
    if (configurations.empty())
        return;
    configurations[0]->Save(root);
    for (std::size_t i = 1; i < configurations.size(); ++i) {
        HKEY display = nullptr;
        if (RegCreateKeyEx(hive, DisplayKeyPath(rootPath, static_cast<int>(i)),
                REG_OPTION_NON_VOLATILE, kWriteAccess, &display,
                nullptr)
            != ERROR_SUCCESS) {
            continue;
        }
        UniqueHKEY displayGuard(display);
        configurations[i]->Save(display);
    }
}

// Deep copy: the result owns its own configurations.
template <class Config>
ConfigList<Config> CopyConfigList(const ConfigList<Config>& configurations)
{
    ConfigList<Config> copy;
    for (const auto& config : configurations) {
        copy.push_back(std::make_unique<Config>(*config));
    }
    return copy;
}

// The configuration whose MonitorName equals `monitorName` exactly
// (case-sensitive), or a new default one with that name appended.
template <class Config>
Config* ConfigNamed(ConfigList<Config>* configurations, const std::u16string& monitorName)
{
    for (const auto& config : *configurations) {
        if (config->MonitorName == monitorName)
            return config.get();
    }
    auto config = std::make_unique<Config>();
    config->MonitorName = monitorName;
    configurations->push_back(std::move(config));
    return configurations->back().get();
}

} // namespace settings_registry
