#pragma once

// The key layout shared by the wallpaper program's settings and the screen
// saver's: the record's own values and the first display configuration live
// in the root key itself, the other configurations in its sub-keys Display1,
// Display2, ...
// `Config` is a record with a `MonitorName` text, a default constructor and
// Load(HKEY) / Save(HKEY) const.

#include "store/Registry.h"
#include "settings/RegistryValues.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace settings_registry {

template <class Config> using ConfigList = std::vector<std::unique_ptr<Config>>;

// Opens `rootPath` below `hive` for reading. When it cannot be opened,
// *noStoredSettings becomes 1 and one default configuration is appended;
// otherwise *noStoredSettings becomes 0, `readRootValues(root)` reads the
// record's own values, then the configuration in the root key and Display1,
// Display2, ... up to the first one that cannot be opened are appended.
template <class Config, class ReadRootValues>
void LoadSettingsKeys(HKEY hive, const std::string& rootPath, int* noStoredSettings, ConfigList<Config>* configurations,
                      ReadRootValues readRootValues)
{
    HKEY root = nullptr;
    if (RegOpenKeyEx(hive, rootPath, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        *noStoredSettings = 1;
        configurations->push_back(std::make_unique<Config>());
        return;
    }
    UniqueHKEY rootGuard(root);
    *noStoredSettings = 0;
    readRootValues(root);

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

// Creates `rootPath` below `hive` (nothing is written when it cannot be),
// lets `writeRootValues(root)` write the record's own values, then writes the
// first configuration into the root key and configuration i into Display<i>;
// a display key that cannot be created is skipped. Display keys beyond the
// list are left in place. Gives the first failure, ERROR_SUCCESS when
// everything was stored.
template <class Config, class WriteRootValues>
LSTATUS SaveSettingsKeys(HKEY hive, const std::string& rootPath, const ConfigList<Config>& configurations,
                         WriteRootValues writeRootValues)
{
    HKEY root = nullptr;
    if (LSTATUS status = RegCreateKeyEx(hive, rootPath, REG_OPTION_NON_VOLATILE, kWriteAccess, &root, nullptr);
        status != ERROR_SUCCESS) {
        return status;
    }
    UniqueHKEY rootGuard(root);
    LSTATUS first = writeRootValues(root);

    if (configurations.empty())
        return first;
    KeepFirstFailure(&first, configurations[0]->Save(root));
    for (std::size_t i = 1; i < configurations.size(); ++i) {
        HKEY display = nullptr;
        if (LSTATUS status = RegCreateKeyEx(hive, DisplayKeyPath(rootPath, static_cast<int>(i)),
                                            REG_OPTION_NON_VOLATILE, kWriteAccess, &display, nullptr);
            status != ERROR_SUCCESS) {
            KeepFirstFailure(&first, status);
            continue;
        }
        UniqueHKEY displayGuard(display);
        KeepFirstFailure(&first, configurations[i]->Save(display));
    }
    return first;
}

// Deep copy: the result owns its own configurations.
template <class Config> ConfigList<Config> CopyConfigList(const ConfigList<Config>& configurations)
{
    ConfigList<Config> copy;
    for (const auto& config : configurations) {
        copy.push_back(std::make_unique<Config>(*config));
    }
    return copy;
}

// The configuration whose MonitorName equals `monitorName` exactly
// (case-sensitive), or a new default one with that name appended.
template <class Config> Config* ConfigNamed(ConfigList<Config>* configurations, const std::u16string& monitorName)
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
