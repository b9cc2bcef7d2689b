#pragma once

// The stored settings of the wallpaper program: program-wide values and the
// ordered list of display configurations, kept in the current user's registry
// under "SOFTWARE\Lumora" (first configuration in the root key itself, the
// others in its sub-keys Display1, Display2, ...).
//
// There is no long-lived settings object: whoever needs the settings
// constructs a CSettings (which loads), uses it and drops it; Save() writes
// everything back and the last writer wins.

#include "store/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How one display's picture is made. Field names are the registry value
// names. Numbers are stored as REG_DWORD (signed 32-bit), texts as REG_SZ.
class CDisplayConfig {
public:
    std::u16string MonitorName = u"Default"; // display this belongs to; "Default" when per-display is off
    std::int32_t Crop = 1;                   // flat map: 1 = fill and cut the sides, 0 = black bars
    std::int32_t CenterOn = 1000;            // longitude -180..180 or a centring code (1000 = time zone)
    std::int32_t Spherical = 1;              // 1 = globe (or Moon view), 0 = flat map
    std::int32_t Image = 0;                  // 1 = show the picture file ImagePath instead
    std::u16string ImagePath;
    std::int32_t ImageCrop = 1;          // picture: 1 = cover and cut, 0 = fit inside
    std::int32_t SphericalLatitude = 30; // degrees facing the viewer, or a code
    std::int32_t SphereSize = 80;        // globe zoom, percent
    std::int32_t AngleOfView = 0;        // hundredths of a degree
    std::int32_t SphereOffsetX = 0;      // thousandths of the picture
    std::int32_t SphereOffsetY = 0;
    std::int32_t Moon = 0;           // 1 (with Spherical = 1) = Moon view
    std::int32_t MoonCameraX = 1500; // thousandths of a Moon radius
    std::int32_t MoonCameraY = 0;
    std::int32_t MoonCameraZ = 8000;
    std::int32_t MoonZoom = 100;  // percent
    std::int32_t MoonOffsetX = 0; // thousandths of the picture
    std::int32_t MoonOffsetY = 0;
    std::int32_t MoonSunBrightness = 100; // tenths
    std::int32_t NighttimeImage = 0;      // night image index; -1 = simple shadows
    std::int32_t DaytimeImage = -1;       // -1 = topographic, -2 = topographic and bathymetric
    std::int32_t CloudFactor = 90;        // percent; 0 = no clouds
    std::int32_t NightShadow = 50;        // percent
    std::int32_t SunBrightness = 100;     // tenths

    // Sets every field to its default, then reads the values present in `key`.
    void Load(HKEY key);
    // Writes every field into `key`; the first failure, or ERROR_SUCCESS.
    LSTATUS Save(HKEY key) const;

    bool operator==(const CDisplayConfig& other) const;
    bool operator!=(const CDisplayConfig& other) const { return !(*this == other); }
};

// Whether Lumora has settings: the settings key "SOFTWARE\Lumora" exists
// (what `noStoredSettings` reports at load). Lumora's start by hand creates
// it (or, where the start could not, OK or Apply in the options); the
// one-off commands and the cloud updater write into it only once it exists,
// so the log-on start and the screen saver go by it.
bool SettingsStored(HKEY hive = HKEY_CURRENT_USER);

// The settings key below HKEY_CURRENT_USER.
extern const char* const kSettingsKey;

class CSettings {
public:
    // Loads from the registry root `hive` (the handle must outlive this object
    // when Save() is used). Never fails: whatever is missing keeps its default.
    explicit CSettings(HKEY hive = HKEY_CURRENT_USER);

    // Deep copies: the copy owns its own configurations.
    CSettings(const CSettings& other);
    CSettings& operator=(const CSettings& other);

    // Writes everything back; a key that cannot be created is skipped.
    // Display keys beyond the list are left in place. Gives the first
    // failure (ERROR_ACCESS_DENIED for a store the user may not write), or
    // ERROR_SUCCESS; callers that cannot tell the user may ignore it.
    LSTATUS Save() const;

    // The configuration whose MonitorName equals `monitorName` exactly
    // (case-sensitive), or a new default one with that name appended to the
    // list. The pointer stays valid as long as this object lives.
    CDisplayConfig* ConfigForMonitor(const std::u16string& monitorName);

    int noStoredSettings = 0;                                   // 1 when the root key could not be opened at load
    std::u16string Images;                                      // folder of the image files
    std::int32_t Stretched = 0;                                 // 1 = one picture spanning all displays
    std::int32_t UpdateFreq = kDefaultUpdateFreq;               // refresh interval on mains power, milliseconds
    std::int32_t UpdateFreqBattery = kDefaultUpdateFreqBattery; // refresh interval on battery, milliseconds
    std::int32_t Multiple = 0;                                  // 1 = a configuration per display
    std::int32_t CloudUpdateFreqSec = 3600;                     // seconds, kept within 3600..259200 at load
    std::uint64_t CloudsLastUpdated = 0;                        // 100 ns units since 1601 (UTC); 0 = never
    std::int32_t ReconfigForWindows = 1; // shift the spanned picture to the virtual-screen origin
    std::int32_t Autostart = 1;          // start with the desktop session
    // Never empty after loading; the first entry lives in the root key.
    std::vector<std::unique_ptr<CDisplayConfig>> configurations;
    std::string rootPath = kSettingsKey;

    static constexpr std::int32_t kDefaultUpdateFreq = 300000;         // five minutes
    static constexpr std::int32_t kDefaultUpdateFreqBattery = 3600000; // one hour
    static constexpr std::int32_t kMinCloudUpdateFreqSec = 3600;       // one hour
    static constexpr std::int32_t kMaxCloudUpdateFreqSec = 259200;     // three days

private:
    void Load();

    HKEY hive_;
};
