/*
 * Checks that settings survive a trip through a registry-style store, and what loading makes of
 * absent, malformed or surplus values. Constructing a settings object on a hive loads it and Save
 * writes it back, so the tests save with one object and look at the result through a newly built
 * one. The root key holds the general values together with configuration 0; later configurations
 * go to Display1, Display2 and so on. Where a test needs a state that Save would not produce, it
 * writes raw bytes or keys itself. The screen saver's class can read the wallpaper program's tree
 * or a separate subkey of its own.
 */
#include "settings/Settings.h"
#include "settings/SaverSettings.h"
#include "support/TempFolder.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumora_test::CTempFolder;
using lumora_test::CTempStore;
using Bytes = std::vector<std::uint8_t>;

// Gives the bytes of a stored string, low byte first, with two zero bytes as terminator unless
// told otherwise. For example, u"1" becomes 31 00 00 00, four bytes in all, which one of the load
// cases relies on.
Bytes Utf16(const std::u16string& text, bool terminated = true)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminated)
        out.insert(out.end(), {0, 0});
    return out;
}

// Takes the lowest bytes of the value, least significant first: Le(60, 4) gives 3c 00 00 00. The
// count must not exceed 8, as a shift by 64 bits or more is undefined.
Bytes Le(std::uint64_t v, int bytes)
{
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// GoogleTest builds a new fixture object for every test, so each one starts with its own store and
// sees nothing saved by another.
class SettingsTest : public ::testing::Test {
protected:
    // Opens the key or creates it if absent, and hands ownership of the handle to the caller. A
    // failure is recorded with EXPECT because ASSERT returns without a value, which this function
    // cannot do.
    UniqueHKEY Key(const std::string& path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(store_.Hive(), path, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        return UniqueHKEY(key);
    }

    void Put(const std::string& path, const char* name, std::uint32_t type, const Bytes& data)
    {
        // The temporary key object lives until the end of the full expression, so its handle is
        // still open while the value is written. A failed ASSERT leaves Put, but not the test that
        // called it.
        ASSERT_EQ(RegSetValueEx(Key(path).get(), name, type, data.data(), static_cast<std::uint32_t>(data.size())),
                  ERROR_SUCCESS);
    }

    // Opens without creating, so that asking about a key cannot bring it into being.
    bool KeyExists(const std::string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(store_.Hive(), path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    CTempStore store_{"settings"};
};

TEST_F(SettingsTest, NothingStoredGivesDefaults)
{
    CSettings settings(store_.Hive());
    EXPECT_EQ(settings.noStoredSettings, 1);
    EXPECT_EQ(settings.Images, u"");
    EXPECT_EQ(settings.Stretched, 0);
    EXPECT_EQ(settings.UpdateFreq, 300000);
    EXPECT_EQ(settings.UpdateFreqBattery, 3600000);
    EXPECT_EQ(settings.Multiple, 0);
    EXPECT_EQ(settings.CloudUpdateFreqSec, 3600);
    EXPECT_EQ(settings.CloudsLastUpdated, 0u);
    EXPECT_EQ(settings.ReconfigForWindows, 1);
    EXPECT_EQ(settings.Autostart, 1);
    EXPECT_EQ(settings.rootPath, "SOFTWARE\\Lumora");
    // An ASSERT, because the next lines dereference the first element and must not run on an empty
    // list.
    ASSERT_EQ(settings.configurations.size(), 1u);

    const CDisplayConfig& c = *settings.configurations[0];
    // The position in this list is what a failure prints, counted from 0: "field 7" is
    // AngleOfView. A new entry in the middle shifts the numbers after it.
    const std::pair<std::int32_t, std::int32_t> numbers[] = {
        {c.Crop, 1},
        {c.CenterOn, 1000},
        {c.Spherical, 1},
        {c.Image, 0},
        {c.ImageCrop, 1},
        {c.SphericalLatitude, 30},
        {c.SphereSize, 80},
        {c.AngleOfView, 0},
        {c.SphereOffsetX, 0},
        {c.SphereOffsetY, 0},
        {c.Moon, 0},
        {c.MoonCameraX, 1500},
        {c.MoonCameraY, 0},
        {c.MoonCameraZ, 8000},
        {c.MoonZoom, 100},
        {c.MoonOffsetX, 0},
        {c.MoonOffsetY, 0},
        {c.MoonSunBrightness, 100},
        {c.NighttimeImage, 0},
        {c.DaytimeImage, -1},
        {c.CloudFactor, 90},
        {c.NightShadow, 50},
        {c.SunBrightness, 100},
    };
    for (size_t i = 0; i < std::size(numbers); ++i) {
        EXPECT_EQ(numbers[i].first, numbers[i].second) << "field " << i;
    }
    EXPECT_EQ(c.MonitorName, u"Default");
    EXPECT_EQ(c.ImagePath, u"");

    // The saver has its own subkey, also absent here, and must likewise come up with one default
    // configuration.
    CSaverSettings saver(CSaverSettings::kScreenSaverSubPath, store_.Hive());
    EXPECT_EQ(saver.noStoredSettings, 1);
    EXPECT_EQ(saver.rootPath, "SOFTWARE\\Lumora\\ScreenSaver");
    ASSERT_EQ(saver.configurations.size(), 1u);
    EXPECT_EQ(*saver.configurations[0], CSaverDisplayConfig());
    EXPECT_EQ(saver.configurations[0]->DaytimeImage, -1);
    EXPECT_EQ(saver.configurations[0]->CloudFactor, 90);
}

// Fills every number with a different value so that two fields swapped on saving or loading show
// up. Field i, counted from 1, gets seed * 100 + i, negated when i is odd: seed 0 gives Crop -1
// and CenterOn 2, seed 2 gives Crop -201. With 23 fields the ranges of different seeds do not
// meet.
CDisplayConfig Distinct(int seed)
{
    CDisplayConfig c;
    // The seed becomes a single digit, so it must lie between 0 and 9.
    c.MonitorName = u"DELL U2415 \u00e9\u6771 #" + std::u16string(1, static_cast<char16_t>(u'0' + seed));
    // This character lies beyond U+FFFF and takes two UTF-16 units, so the pair has to survive
    // storage intact.
    c.ImagePath = u"/home/u/Pictures/\U0001F30D.png";
    std::int32_t* fields[] = {
        &c.Crop,           &c.CenterOn,     &c.Spherical,     &c.Image,         &c.ImageCrop,    &c.SphericalLatitude,
        &c.SphereSize,     &c.AngleOfView,  &c.SphereOffsetX, &c.SphereOffsetY, &c.Moon,         &c.MoonCameraX,
        &c.MoonCameraY,    &c.MoonCameraZ,  &c.MoonZoom,      &c.MoonOffsetX,   &c.MoonOffsetY,  &c.MoonSunBrightness,
        &c.NighttimeImage, &c.DaytimeImage, &c.CloudFactor,   &c.NightShadow,   &c.SunBrightness};
    int i = 0;
    for (std::int32_t* f : fields) {
        ++i;
        *f = (seed * 100 + i) * (i % 2 ? -1 : 1);
    }
    return c;
}

TEST_F(SettingsTest, EverythingSurvivesSaveAndLoad)
{
    CSettings settings(store_.Hive());
    settings.Images = u"/opt/lumora/images";
    settings.Stretched = 1;
    settings.UpdateFreq = 60000;
    settings.UpdateFreqBattery = 7200000;
    settings.Multiple = 1;
    settings.CloudUpdateFreqSec = 10800;
    // The value does not fit in 32 bits, so storing it as an ordinary four-byte number would lose
    // its upper half.
    settings.CloudsLastUpdated = 133497216000000000ull; // 2024-01-15, 100 ns since 1601
    settings.ReconfigForWindows = 0;
    settings.Autostart = 0;
    // Removes the default configuration first; otherwise it would occupy the root key and push the
    // three test configurations up by one.
    settings.configurations.clear();
    for (int i = 0; i < 3; ++i) {
        settings.configurations.push_back(std::make_unique<CDisplayConfig>(Distinct(i)));
    }
    settings.Save();
    // Three configurations fill the root key, Display1 and Display2, so Display3 must not appear.
    EXPECT_TRUE(KeyExists("SOFTWARE\\Lumora\\Display2"));
    EXPECT_FALSE(KeyExists("SOFTWARE\\Lumora\\Display3"));

    CSettings loaded(store_.Hive());
    EXPECT_EQ(loaded.noStoredSettings, 0);
    EXPECT_EQ(loaded.Images, settings.Images);
    EXPECT_EQ(loaded.Stretched, 1);
    EXPECT_EQ(loaded.UpdateFreq, 60000);
    EXPECT_EQ(loaded.UpdateFreqBattery, 7200000);
    EXPECT_EQ(loaded.Multiple, 1);
    EXPECT_EQ(loaded.CloudUpdateFreqSec, 10800);
    EXPECT_EQ(loaded.CloudsLastUpdated, 133497216000000000ull);
    EXPECT_EQ(loaded.ReconfigForWindows, 0);
    EXPECT_EQ(loaded.Autostart, 0);
    ASSERT_EQ(loaded.configurations.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(*loaded.configurations[i] == Distinct(i)) << "configuration " << i;
    }
    EXPECT_EQ(loaded.configurations[0]->CenterOn, 2); // guards operator== itself
    EXPECT_EQ(loaded.configurations[0]->Crop, -1);
}

// One raw registry value in the root key and what loading makes of it.
struct LoadCase {
    const char* what;
    const char* name;
    std::uint32_t type;
    Bytes data;
    // A std::function rather than a function pointer, because some rows capture local variables by
    // reference. Those locals are declared before the table and so outlive it.
    std::function<bool(const CSettings&)> expect;
};

// Text is accepted as REG_SZ or REG_EXPAND_SZ, with an even byte count and a terminating NUL.
// Numbers are judged by size instead of type: four bytes are taken even from binary or text, while
// two or eight leave the default. The cloud interval is also forced into its limits, and the file
// time rejects four bytes.
TEST_F(SettingsTest, StoredValuesAreCheckedOnLoad)
{
    const std::u16string longest(1023, u'x');
    // The parts add up to 8 + 1466 + 6 = 1480 characters, or 2962 bytes with the terminator.
    const std::u16string deepPath = u"/home/a/" + std::u16string(1466, u'd') + u"/a.png";
    auto monitor = [](const CSettings& s) { return s.configurations[0]->MonitorName; };
    // "Dell" with its terminator takes 10 bytes; the extra one makes 11, which is no whole number
    // of UTF-16 units.
    Bytes oddText = Utf16(u"Dell");
    oddText.push_back(0);
    // The interval is held between 3600 and 259200 seconds, so 60 rises to 3600 and 1000000 drops
    // to 259200. It is compared as a signed number: FFFFFFFB is -5 and goes to the lower limit,
    // not the upper. In the same way FFFFFFFE loads as day choice -2. The text "1" is the bytes 31
    // 00 00 00 and so reads as 0x31.
    const LoadCase cases[] = {
        {"cloud interval below an hour", "CloudUpdateFreqSec", REG_DWORD, Le(60, 4),
         [](const CSettings& s) { return s.CloudUpdateFreqSec == 3600; }},
        {"cloud interval above three days", "CloudUpdateFreqSec", REG_DWORD, Le(1000000, 4),
         [](const CSettings& s) { return s.CloudUpdateFreqSec == 259200; }},
        {"negative cloud interval", "CloudUpdateFreqSec", REG_DWORD, Le(0xFFFFFFFB, 4),
         [](const CSettings& s) { return s.CloudUpdateFreqSec == 3600; }},
        {"cloud interval in range", "CloudUpdateFreqSec", REG_DWORD, Le(86400, 4),
         [](const CSettings& s) { return s.CloudUpdateFreqSec == 86400; }},
        {"1023 characters", "MonitorName", REG_SZ, Utf16(longest),
         [&](const CSettings& s) { return monitor(s) == longest; }},
        // A deep path is read whole, not taken for absent (and then written
        // back empty).
        {"a path of 1480 characters", "ImagePath", REG_SZ, Utf16(deepPath),
         [&](const CSettings& s) { return s.configurations[0]->ImagePath == deepPath; }},
        {"text stored as a number", "MonitorName", REG_DWORD, Le(7, 4),
         [&](const CSettings& s) { return monitor(s) == u"Default"; }},
        {"text stored as binary", "MonitorName", REG_BINARY, Utf16(u"Dell"),
         [&](const CSettings& s) { return monitor(s) == u"Default"; }},
        {"expandable text is text", "MonitorName", REG_EXPAND_SZ, Utf16(u"Dell"),
         [&](const CSettings& s) { return monitor(s) == u"Dell"; }},
        {"odd byte length", "MonitorName", REG_SZ, oddText,
         [&](const CSettings& s) { return monitor(s) == u"Default"; }},
        {"no terminating NUL", "MonitorName", REG_SZ, Utf16(u"Dell", false),
         [&](const CSettings& s) { return monitor(s) == u"Default"; }},
        {"empty text", "ImagePath", REG_SZ, Utf16(u""),
         [](const CSettings& s) { return s.configurations[0]->ImagePath.empty(); }},
        {"number stored as four binary bytes", "CenterOn", REG_BINARY, Le(1001, 4),
         [](const CSettings& s) { return s.configurations[0]->CenterOn == 1001; }},
        {"four bytes of text read as a number", "Spherical", REG_SZ, Utf16(u"1"),
         [](const CSettings& s) { return s.configurations[0]->Spherical == 0x31; }},
        {"number of eight bytes", "CenterOn", REG_QWORD, Le(5, 8),
         [](const CSettings& s) { return s.configurations[0]->CenterOn == 1000; }},
        {"number of two bytes", "SphereSize", REG_BINARY, Le(5, 2),
         [](const CSettings& s) { return s.configurations[0]->SphereSize == 80; }},
        {"negative number", "DaytimeImage", REG_DWORD, Le(0xFFFFFFFE, 4),
         [](const CSettings& s) { return s.configurations[0]->DaytimeImage == -2; }},
        {"file time of four bytes", "CloudsLastUpdated", REG_DWORD, Le(5, 4),
         [](const CSettings& s) { return s.CloudsLastUpdated == 0; }},
        {"names ignore case", "updatefreq", REG_DWORD, Le(1234, 4),
         [](const CSettings& s) { return s.UpdateFreq == 1234; }},
    };
    for (const LoadCase& c : cases) {
        // A separate store for every row instead of the fixture's, so that a value from one row
        // cannot affect the next.
        CTempStore store("settings");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(store.Hive(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        RegSetValueEx(key, c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
        RegCloseKey(key);
        CSettings settings(store.Hive());
        // Zero even in the rows whose value is rejected: an unusable value falls back to its
        // default without the settings counting as absent.
        EXPECT_EQ(settings.noStoredSettings, 0) << c.what;
        EXPECT_TRUE(c.expect(settings)) << c.what;
    }
}

// Loading tries Display1, Display2 and so on and stops at the first key that is missing. Here the
// root and Display1 give two configurations, and Display3 is not reached.
TEST_F(SettingsTest, DisplayKeysAreReadUpToTheFirstGap)
{
    Put("SOFTWARE\\Lumora", "MonitorName", REG_SZ, Utf16(u"Default"));
    Put("SOFTWARE\\Lumora\\Display1", "MonitorName", REG_SZ, Utf16(u"First"));
    Put("SOFTWARE\\Lumora\\Display3", "MonitorName", REG_SZ, Utf16(u"Third"));
    CSettings settings(store_.Hive());
    ASSERT_EQ(settings.configurations.size(), 2u);
    EXPECT_EQ(settings.configurations[1]->MonitorName, u"First");

    // An empty Display key is a configuration of defaults.
    RegCloseKey(Key("SOFTWARE\\Lumora\\Display2").release());
    // The new, empty Display2 closes the gap, so the same Display3 is now read as the fourth
    // configuration.
    CSettings reloaded(store_.Hive());
    ASSERT_EQ(reloaded.configurations.size(), 4u);
    EXPECT_TRUE(*reloaded.configurations[2] == CDisplayConfig());
    EXPECT_EQ(reloaded.configurations[3]->MonitorName, u"Third");
}

TEST_F(SettingsTest, ShorterListLeavesSurplusDisplayKeys)
{
    {
        CSettings settings(store_.Hive());
        // These names are appended after the default configuration, so A goes to Display1, B to
        // Display2 and C to Display3.
        for (const char16_t* name : {u"A", u"B", u"C"})
            settings.ConfigForMonitor(name)->SunBrightness = 7;
        settings.Save();
    }
    CSettings settings(store_.Hive());
    ASSERT_EQ(settings.configurations.size(), 4u);
    // Drops C from memory alone. Save then writes the root, Display1 and Display2, without
    // deleting the key beyond the end of the list.
    settings.configurations.pop_back();
    // Index 2 is B. The new value tells a rewritten Display2 from one left as it was, which would
    // still hold 7.
    settings.configurations[2]->SunBrightness = 250;
    settings.Save();

    // Display3 still holds "C" and comes back on the next load.
    CSettings reloaded(store_.Hive());
    ASSERT_EQ(reloaded.configurations.size(), 4u);
    EXPECT_EQ(reloaded.configurations[2]->SunBrightness, 250);
    EXPECT_EQ(reloaded.configurations[3]->MonitorName, u"C");
    EXPECT_EQ(reloaded.configurations[3]->SunBrightness, 7);
}

TEST_F(SettingsTest, ConfigForMonitorMatchesExactlyAndAppends)
{
    CSettings settings(store_.Hive());
    // Plain pointers to configurations can be kept because the list holds unique pointers: when it
    // grows, the owners move but the objects stay put. A pointer ends with its configuration, for
    // instance on clear or pop_back.
    CDisplayConfig* first = settings.configurations[0].get();
    EXPECT_EQ(settings.ConfigForMonitor(u"Default"), first);

    CDisplayConfig* dell = settings.ConfigForMonitor(u"DELL U2415");
    dell->CenterOn = 1002;
    EXPECT_EQ(dell->MonitorName, u"DELL U2415");
    EXPECT_EQ(dell->SphereSize, 80);
    // Differences in case, a trailing space, a prefix and the empty name all count as other
    // monitors. Each lookup that finds nothing appends a configuration, so the list grows to 1 + 1
    // + 4 = 6.
    for (const char16_t* other : {u"dell u2415", u"DELL U2415 ", u"DELL", u""}) {
        EXPECT_NE(settings.ConfigForMonitor(other), dell);
    }
    ASSERT_EQ(settings.configurations.size(), 6u);
    EXPECT_EQ(settings.ConfigForMonitor(u"DELL U2415"), dell); // pointer stable after appends
    EXPECT_EQ(dell->CenterOn, 1002);

    // A copy owns its own configurations.
    CSettings copy = settings;
    copy.ConfigForMonitor(u"DELL U2415")->CenterOn = 1003;
    EXPECT_EQ(dell->CenterOn, 1002);

    settings.Save();
    CSettings reloaded(store_.Hive());
    ASSERT_EQ(reloaded.configurations.size(), 6u);
    // Saving keeps the order of appending, and names that differ only in case stay separate after
    // loading.
    EXPECT_EQ(reloaded.configurations[1]->MonitorName, u"DELL U2415");
    EXPECT_EQ(reloaded.configurations[1]->CenterOn, 1002);
    EXPECT_EQ(reloaded.configurations[2]->MonitorName, u"dell u2415");
}

TEST_F(SettingsTest, ScreenSaverSeesWhatTheWallpaperProgramWrote)
{
    CSettings settings(store_.Hive());
    settings.Images = u"/opt/lumora/images";
    settings.Stretched = 1;
    settings.CloudUpdateFreqSec = 1; // the saver does not clamp anything, but has no such value
    CDisplayConfig* second = settings.ConfigForMonitor(u"HP Z27");
    second->NighttimeImage = 2;
    second->DaytimeImage = -2;
    second->CloudFactor = 0;
    second->NightShadow = 75;
    second->SunBrightness = 300;
    settings.Save();

    // With this subpath the saver reads the key that CSettings has just saved, so both classes
    // must agree on value names and on the numbering of the display keys.
    CSaverSettings saver(CSaverSettings::kWallpaperProgramSubPath, store_.Hive());
    EXPECT_EQ(saver.noStoredSettings, 0);
    EXPECT_EQ(saver.Images, u"/opt/lumora/images");
    EXPECT_EQ(saver.Stretched, 1);
    ASSERT_EQ(saver.configurations.size(), 2u);
    // Configuration 0 was saved unchanged, so the saver's defaults must equal the wallpaper
    // program's for the fields they share.
    EXPECT_EQ(*saver.configurations[0], CSaverDisplayConfig());
    const CSaverDisplayConfig& c = *saver.configurations[1];
    EXPECT_EQ(c.MonitorName, u"HP Z27");
    EXPECT_EQ(c.NighttimeImage, 2);
    EXPECT_EQ(c.DaytimeImage, -2);
    EXPECT_EQ(c.CloudFactor, 0);
    EXPECT_EQ(c.NightShadow, 75);
    EXPECT_EQ(c.SunBrightness, 300);

    // The screen saver's own settings live apart and do not disturb the others.
    CSaverSettings own(CSaverSettings::kScreenSaverSubPath, store_.Hive());
    // The wallpaper settings are already stored at this point, yet the flag is 1 because it
    // concerns the saver's own key.
    EXPECT_EQ(own.noStoredSettings, 1);
    own.ConfigForMonitor(u"HP Z27")->CloudFactor = 33;
    // The different case makes this a third configuration after the default and "HP Z27", which is
    // why Display2 is expected under ScreenSaver.
    own.ConfigForMonitor(u"hp z27");
    own.Save();
    CSaverSettings ownReloaded(CSaverSettings::kScreenSaverSubPath, store_.Hive());
    ASSERT_EQ(ownReloaded.configurations.size(), 3u);
    EXPECT_EQ(ownReloaded.configurations[1]->CloudFactor, 33);
    EXPECT_TRUE(KeyExists("SOFTWARE\\Lumora\\ScreenSaver\\Display2"));
    // The saver's key sits beneath the wallpaper program's root but must not be taken for a
    // display, so the count stays at two.
    CSettings again(store_.Hive());
    EXPECT_EQ(again.configurations.size(), 2u);
    EXPECT_EQ(again.configurations[1]->SunBrightness, 300);
}

TEST(SettingsUnwritable, SaveWritesNothingAndLoadKeepsDefaults)
{
    CTempFolder folder("settings");
    std::ofstream(folder.Path() + "/file") << "x";
    // The path runs through a regular file, so no folder can be made there for the store. The
    // handle is declared before the settings objects that use it and is therefore released after
    // them.
    UniqueHKEY hive(RegOpenStoreAt(folder.Path() + "/file/lumora"));
    CSettings settings(hive.get());
    settings.Images = u"/x";
    settings.ConfigForMonitor(u"A");
    // Save has to get through this without ending the program. The changes stay in the first
    // object, so the reloaded one has a single default configuration and no images folder.
    settings.Save();
    CSettings reloaded(hive.get());
    EXPECT_EQ(reloaded.noStoredSettings, 1);
    EXPECT_EQ(reloaded.Images, u"");
    EXPECT_EQ(reloaded.configurations.size(), 1u);
}

} // namespace
