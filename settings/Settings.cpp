/*
 * Moves the wallpaper settings between memory and the registry. The fields of one display
 * configuration are described by a table of member pointers, kFields, which CDisplayConfig loads,
 * saves and compares through, so a new field needs an entry there and in kWriteOrder rather than
 * new code in those methods. CSettings lists its program-wide values by hand: a new one has to be
 * added to the assignment, to Load and to Save. LoadSettingsKeys and SaveSettingsKeys get the
 * handling of the root key's values as a lambda beside the list of configurations.
 */
#include "settings/Settings.h"

#include "settings/DisplayConfigList.h"
#include "settings/RegistryValues.h"

#include <cstring>
#include <iterator>

using namespace settings_registry;

namespace {

// One stored field: a number or a text.
struct Field {
    const char* name;
    // Exactly one of number and text is set in each entry; Load, Save and the comparison test text
    // and take number when it is null.
    std::int32_t CDisplayConfig::*number;
    std::u16string CDisplayConfig::*text;
};

// The fields in reading order.
const Field kFields[] = {
    {"MonitorName", nullptr, &CDisplayConfig::MonitorName},
    {"Crop", &CDisplayConfig::Crop, nullptr},
    {"CenterOn", &CDisplayConfig::CenterOn, nullptr},
    {"Spherical", &CDisplayConfig::Spherical, nullptr},
    {"Image", &CDisplayConfig::Image, nullptr},
    {"ImagePath", nullptr, &CDisplayConfig::ImagePath},
    {"ImageCrop", &CDisplayConfig::ImageCrop, nullptr},
    {"SphericalLatitude", &CDisplayConfig::SphericalLatitude, nullptr},
    {"SphereSize", &CDisplayConfig::SphereSize, nullptr},
    {"AngleOfView", &CDisplayConfig::AngleOfView, nullptr},
    {"SphereOffsetX", &CDisplayConfig::SphereOffsetX, nullptr},
    {"SphereOffsetY", &CDisplayConfig::SphereOffsetY, nullptr},
    {"Moon", &CDisplayConfig::Moon, nullptr},
    {"MoonCameraX", &CDisplayConfig::MoonCameraX, nullptr},
    {"MoonCameraY", &CDisplayConfig::MoonCameraY, nullptr},
    {"MoonCameraZ", &CDisplayConfig::MoonCameraZ, nullptr},
    {"MoonZoom", &CDisplayConfig::MoonZoom, nullptr},
    {"MoonOffsetX", &CDisplayConfig::MoonOffsetX, nullptr},
    {"MoonOffsetY", &CDisplayConfig::MoonOffsetY, nullptr},
    {"MoonSunBrightness", &CDisplayConfig::MoonSunBrightness, nullptr},
    {"NighttimeImage", &CDisplayConfig::NighttimeImage, nullptr},
    {"DaytimeImage", &CDisplayConfig::DaytimeImage, nullptr},
    {"CloudFactor", &CDisplayConfig::CloudFactor, nullptr},
    {"NightShadow", &CDisplayConfig::NightShadow, nullptr},
    {"SunBrightness", &CDisplayConfig::SunBrightness, nullptr},
};

// The writing order, which differs from the reading order.
const char* const kWriteOrder[] = {
    "CenterOn",          "Crop",        "Spherical",      "Image",         "ImagePath",     "ImageCrop",
    "SphericalLatitude", "SphereSize",  "AngleOfView",    "SphereOffsetX", "SphereOffsetY", "Moon",
    "MoonCameraX",       "MoonCameraY", "MoonCameraZ",    "MoonZoom",      "MoonOffsetX",   "MoonOffsetY",
    "MoonSunBrightness", "MonitorName", "NighttimeImage", "DaytimeImage",  "CloudFactor",   "NightShadow",
    "SunBrightness",
};
// Compares the two counts, 25 each, so a field added to one table only stops the build; the
// spelling of the names is not compared.
static_assert(std::size(kWriteOrder) == std::size(kFields), "every field is written");

// A linear search by exact spelling. The reference points into the static table, so it stays
// usable after the call.
const Field& FieldNamed(const char* name)
{
    for (const Field& field : kFields) {
        if (std::strcmp(field.name, name) == 0)
            return field;
    }
    return kFields[0]; // unreachable: kWriteOrder names only known fields
}

} // namespace

void CDisplayConfig::Load(HKEY key)
{
    *this = CDisplayConfig();
    for (const Field& field : kFields) {
        if (field.text) {
            ReadText(key, field.name, &(this->*field.text));
        } else {
            ReadNumber(key, field.name, &(this->*field.number));
        }
    }
}

LSTATUS CDisplayConfig::Save(HKEY key) const
{
    LSTATUS first = ERROR_SUCCESS;
    // RegEnumValue lists values in the order they were first written, so on a key that holds none
    // of them yet this order is the one seen there.
    for (const char* name : kWriteOrder) {
        const Field& field = FieldNamed(name);
        if (field.text) {
            KeepFirstFailure(&first, WriteText(key, field.name, this->*field.text));
        } else {
            KeepFirstFailure(&first, WriteNumber(key, field.name, this->*field.number));
        }
    }
    return first;
}

bool CDisplayConfig::operator==(const CDisplayConfig& other) const
{
    for (const Field& field : kFields) {
        // The conditional binds more loosely than !=, so each arm is a whole comparison and only
        // the member pointer that is set gets used.
        if (field.text ? this->*field.text != other.*field.text : this->*field.number != other.*field.number) {
            return false;
        }
    }
    return true;
}

// A const at namespace scope would be local to its source file; the extern declaration in the
// header makes this one visible to others.
const char* const kSettingsKey = "SOFTWARE\\Lumora";

bool SettingsStored(HKEY hive)
{
    HKEY root = nullptr;
    // Opening, unlike RegCreateKeyEx, does not make the key, so asking does not change the answer.
    if (RegOpenKeyEx(hive, kSettingsKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    RegCloseKey(root);
    return true;
}

CSettings::CSettings(HKEY hive) : hive_(hive) { Load(); }

CSettings::CSettings(const CSettings& other) { *this = other; }

CSettings& CSettings::operator=(const CSettings& other)
{
    if (this == &other)
        return *this;
    noStoredSettings = other.noStoredSettings;
    Images = other.Images;
    Stretched = other.Stretched;
    UpdateFreq = other.UpdateFreq;
    UpdateFreqBattery = other.UpdateFreqBattery;
    Multiple = other.Multiple;
    CloudUpdateFreqSec = other.CloudUpdateFreqSec;
    CloudsLastUpdated = other.CloudsLastUpdated;
    ReconfigForWindows = other.ReconfigForWindows;
    Autostart = other.Autostart;
    // Replaces the list with the copy's own objects, so pointers ConfigForMonitor gave out earlier
    // for this object must not be used after an assignment.
    configurations = CopyConfigList(other.configurations);
    rootPath = other.rootPath;
    hive_ = other.hive_;
    return *this;
}

void CSettings::Load()
{
    LoadSettingsKeys(hive_, rootPath, &noStoredSettings, &configurations, [this](HKEY root) {
        ReadText(root, "Images", &Images);
        ReadNumber(root, "Stretched", &Stretched);
        ReadNumber(root, "UpdateFreq", &UpdateFreq);
        ReadNumber(root, "UpdateFreqBattery", &UpdateFreqBattery);
        ReadNumber(root, "Multiple", &Multiple);
        ReadNumber(root, "CloudUpdateFreqSec", &CloudUpdateFreqSec);
        ReadNumber64(root, "CloudsLastUpdated", &CloudsLastUpdated);
        ReadNumber(root, "ReconfigForWindows", &ReconfigForWindows);
        ReadNumber(root, "Autostart", &Autostart);

        // Brings the interval into range once it is read: 60 becomes 3600 and 1000000 becomes
        // 259200. The other numbers stay as stored.
        if (CloudUpdateFreqSec < kMinCloudUpdateFreqSec)
            CloudUpdateFreqSec = kMinCloudUpdateFreqSec;
        if (CloudUpdateFreqSec > kMaxCloudUpdateFreqSec)
            CloudUpdateFreqSec = kMaxCloudUpdateFreqSec;
    });
}

LSTATUS CSettings::Save() const
{
    return SaveSettingsKeys(hive_, rootPath, configurations, [this](HKEY root) {
        LSTATUS first = WriteText(root, "Images", Images);
        KeepFirstFailure(&first, WriteNumber(root, "Stretched", Stretched));
        KeepFirstFailure(&first, WriteNumber(root, "UpdateFreq", UpdateFreq));
        KeepFirstFailure(&first, WriteNumber(root, "UpdateFreqBattery", UpdateFreqBattery));
        KeepFirstFailure(&first, WriteNumber(root, "Multiple", Multiple));
        // Written as the member stands; the range is applied at load, so 60 set by a caller is
        // stored as 60 and read back as 3600.
        KeepFirstFailure(&first, WriteNumber(root, "CloudUpdateFreqSec", CloudUpdateFreqSec));
        KeepFirstFailure(&first, WriteNumber64(root, "CloudsLastUpdated", CloudsLastUpdated));
        KeepFirstFailure(&first, WriteNumber(root, "ReconfigForWindows", ReconfigForWindows));
        KeepFirstFailure(&first, WriteNumber(root, "Autostart", Autostart));
        return first;
    });
}

CDisplayConfig* CSettings::ConfigForMonitor(const std::u16string& monitorName)
{
    return ConfigNamed(&configurations, monitorName);
}
