#include "settings/SaverSettings.h"

#include "settings/DisplayConfigList.h"
#include "settings/RegistryValues.h"

using namespace settings_registry;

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

void CSaverDisplayConfig::Save(HKEY key) const
{
    WriteText(key, "MonitorName", MonitorName);
    WriteNumber(key, "NighttimeImage", NighttimeImage);
    WriteNumber(key, "DaytimeImage", DaytimeImage);
    WriteNumber(key, "CloudFactor", CloudFactor);
    WriteNumber(key, "NightShadow", NightShadow);
    WriteNumber(key, "SunBrightness", SunBrightness);
}

bool CSaverDisplayConfig::operator==(const CSaverDisplayConfig& other) const
{
    return MonitorName == other.MonitorName && NighttimeImage == other.NighttimeImage && DaytimeImage == other.DaytimeImage && CloudFactor == other.CloudFactor && NightShadow == other.NightShadow && SunBrightness == other.SunBrightness;
}

CSaverSettings::CSaverSettings(const std::string& subPath, HKEY hive)
    : rootPath("SOFTWARE\\" + subPath)
    , hive_(hive)
{
    Load();
}

CSaverSettings::CSaverSettings(const CSaverSettings& other) { *this = other; }

CSaverSettings& CSaverSettings::operator=(const CSaverSettings& other)
{
    if (this == &other)
        return *this;
    noStoredSettings = other.noStoredSettings;
    Images = other.Images;
    Stretched = other.Stretched;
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

void CSaverSettings::Save() const
{
    SaveSettingsKeys(hive_, rootPath, configurations, [this](HKEY root) {
        WriteText(root, "Images", Images);
        WriteNumber(root, "Stretched", Stretched);
    });
}

CSaverDisplayConfig* CSaverSettings::ConfigForMonitor(const std::u16string& monitorName)
{
    return ConfigNamed(&configurations, monitorName);
}
