/*
 * Loads, saves and copies the few values the real-time drawing uses. Constructing a CSaverSettings
 * reads them at once: LoadSettingsKeys gets the root path, the list to fill and a lambda that
 * reads the two values of the root key, and Save passes the matching write lambda to
 * SaveSettingsKeys. Each value's name is spelled out in both the load and the save, and the two
 * must agree for a value to come back.
 */
#include "settings/SaverSettings.h"

#include "settings/DisplayConfigList.h"
#include "settings/RegistryValues.h"

using namespace settings_registry;

// The reset comes first because a refused read leaves its field alone: an object loaded a second
// time would otherwise keep values of the earlier key.
void CSaverDisplayConfig::Load(HKEY key)
{
    *this = CSaverDisplayConfig();
    ReadText(key, "MonitorName", &MonitorName);
    ReadNumber(key, "NighttimeImage", &NighttimeImage);
    ReadNumber(key, "DaytimeImage", &DaytimeImage);
    ReadNumber(key, "CloudFactor", &CloudFactor);
    ReadNumber(key, "NightShadow", &NightShadow);
    ReadNumber(key, "SunBrightness", &SunBrightness);
}

LSTATUS CSaverDisplayConfig::Save(HKEY key) const
{
    // A failed write does not stop the later ones. Results 0, 5 and 112 in turn give 5.
    LSTATUS first = WriteText(key, "MonitorName", MonitorName);
    KeepFirstFailure(&first, WriteNumber(key, "NighttimeImage", NighttimeImage));
    KeepFirstFailure(&first, WriteNumber(key, "DaytimeImage", DaytimeImage));
    KeepFirstFailure(&first, WriteNumber(key, "CloudFactor", CloudFactor));
    KeepFirstFailure(&first, WriteNumber(key, "NightShadow", NightShadow));
    KeepFirstFailure(&first, WriteNumber(key, "SunBrightness", SunBrightness));
    return first;
}

bool CSaverDisplayConfig::operator==(const CSaverDisplayConfig& other) const
{
    return MonitorName == other.MonitorName && NighttimeImage == other.NighttimeImage
           && DaytimeImage == other.DaytimeImage && CloudFactor == other.CloudFactor && NightShadow == other.NightShadow
           && SunBrightness == other.SunBrightness;
}

CSaverSettings::CSaverSettings(const std::string& subPath, HKEY hive) : rootPath("SOFTWARE\\" + subPath), hive_(hive)
{
    Load();
}

// Leaves everything to the assignment, which also sets hive_, a member without a default.
CSaverSettings::CSaverSettings(const CSaverSettings& other) { *this = other; }

CSaverSettings& CSaverSettings::operator=(const CSaverSettings& other)
{
    if (this == &other)
        return *this;
    noStoredSettings = other.noStoredSettings;
    Images = other.Images;
    Stretched = other.Stretched;
    // The list holds unique_ptr, which a plain vector assignment cannot copy.
    configurations = CopyConfigList(other.configurations);
    rootPath = other.rootPath;
    hive_ = other.hive_;
    return *this;
}

void CSaverSettings::Load()
{
    LoadSettingsKeys(hive_, rootPath, &noStoredSettings, &configurations, [this](HKEY root) {
        ReadText(root, "Images", &Images);
        ReadNumber(root, "Stretched", &Stretched);
    });
}

LSTATUS CSaverSettings::Save() const
{
    return SaveSettingsKeys(hive_, rootPath, configurations, [this](HKEY root) {
        LSTATUS first = WriteText(root, "Images", Images);
        KeepFirstFailure(&first, WriteNumber(root, "Stretched", Stretched));
        return first;
    });
}

CSaverDisplayConfig* CSaverSettings::ConfigForMonitor(const std::u16string& monitorName)
{
    return ConfigNamed(&configurations, monitorName);
}
