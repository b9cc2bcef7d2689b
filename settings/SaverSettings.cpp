#include "settings/SaverSettings.h"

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
    configurations.clear();
    for (const auto& config : other.configurations) {
        configurations.push_back(std::make_unique<CSaverDisplayConfig>(*config));
    }
    rootPath = other.rootPath;
    hive_ = other.hive_;
    return *this;
}

void CSaverSettings::Load()
{
    HKEY root = nullptr;
    if (RegOpenKeyEx(hive_, rootPath, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        noStoredSettings = 1;
        configurations.push_back(std::make_unique<CSaverDisplayConfig>());
        return;
    }
    UniqueHKEY rootGuard(root);
    noStoredSettings = 0;
    ReadText(root, "Images", &Images);
    ReadNumber(root, "Stretched", &Stretched);

    auto first = std::make_unique<CSaverDisplayConfig>();
    first->Load(root);
    configurations.push_back(std::move(first));
    for (int i = 1;; ++i) {
        HKEY display = nullptr;
        if (RegOpenKeyEx(hive_, DisplayKeyPath(rootPath, i), 0, KEY_READ, &display) != ERROR_SUCCESS) {
            break;
        }
        UniqueHKEY displayGuard(display);
        auto config = std::make_unique<CSaverDisplayConfig>();
        config->Load(display);
        configurations.push_back(std::move(config));
    }
}

void CSaverSettings::Save() const
{
    HKEY root = nullptr;
    if (RegCreateKeyEx(hive_, rootPath, REG_OPTION_NON_VOLATILE, kWriteAccess, &root, nullptr) != ERROR_SUCCESS) {
        return;
    }
    UniqueHKEY rootGuard(root);
    WriteText(root, "Images", Images);
    WriteNumber(root, "Stretched", Stretched);
    if (configurations.empty())
        return;
    configurations[0]->Save(root);
    for (size_t i = 1; i < configurations.size(); ++i) {
        HKEY display = nullptr;
        if (RegCreateKeyEx(hive_, DisplayKeyPath(rootPath, static_cast<int>(i)),
                REG_OPTION_NON_VOLATILE, kWriteAccess, &display,
                nullptr)
            != ERROR_SUCCESS) {
            continue;
        }
        UniqueHKEY displayGuard(display);
        configurations[i]->Save(display);
    }
}

CSaverDisplayConfig* CSaverSettings::ConfigForMonitor(const std::u16string& monitorName)
{
    for (const auto& config : configurations) {
        if (config->MonitorName == monitorName)
            return config.get();
    }
    auto config = std::make_unique<CSaverDisplayConfig>();
    config->MonitorName = monitorName;
    configurations.push_back(std::move(config));
    return configurations.back().get();
}
