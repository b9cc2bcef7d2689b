#pragma once

// The screen saver's reduced view of the settings: the same key layout as
// CSettings with only the values the real-time drawing needs. Constructed
// with the sub-path below "SOFTWARE": "Lumora" reads what the wallpaper
// program stored, "Lumora\ScreenSaver" the screen saver's own settings.

#include "store/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSaverDisplayConfig {
public:
    std::u16string MonitorName = u"Default";
    std::int32_t NighttimeImage = 0;
    std::int32_t DaytimeImage = -1;
    std::int32_t CloudFactor = 90;
    std::int32_t NightShadow = 50;
    std::int32_t SunBrightness = 100;

    void Load(HKEY key);
    LSTATUS Save(HKEY key) const; // the first failure, or ERROR_SUCCESS

    bool operator==(const CSaverDisplayConfig& other) const;
    bool operator!=(const CSaverDisplayConfig& other) const { return !(*this == other); }
};

class CSaverSettings {
public:
    static constexpr const char* kWallpaperProgramSubPath = "Lumora";
    static constexpr const char* kScreenSaverSubPath = "Lumora\\ScreenSaver";

    // Loads from "SOFTWARE\" + subPath below `hive` (which must outlive this
    // object when Save() is used). No value is clamped.
    explicit CSaverSettings(const std::string& subPath, HKEY hive = HKEY_CURRENT_USER);

    CSaverSettings(const CSaverSettings& other);
    CSaverSettings& operator=(const CSaverSettings& other);

    // Writes "Images", "Stretched" and every configuration (root key, then
    // Display1, Display2, ...); keys that cannot be created are skipped.
    LSTATUS Save() const;

    // As CSettings::ConfigForMonitor: exact, case-sensitive, appends a default
    // configuration when no name matches.
    CSaverDisplayConfig* ConfigForMonitor(const std::u16string& monitorName);

    int noStoredSettings = 0;
    std::u16string Images;
    std::int32_t Stretched = 0;
    std::vector<std::unique_ptr<CSaverDisplayConfig>> configurations;
    std::string rootPath;

private:
    void Load();

    HKEY hive_;
};
