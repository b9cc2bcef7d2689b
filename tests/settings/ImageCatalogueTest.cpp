/*
 * Checks how an image catalogue turns display choices, a month and two folders into picture paths,
 * and how those folders are found, checked and created. The path tests use fixed folder strings
 * and compare text, while the tests of presence and creation work on real temporary folders.
 * Folder lookup depends on environment variables, so every case that changes them does so inside
 * its own scope. The images folder comes from settings, which one object saves to a temporary
 * store before the catalogue reads them back.
 */
#include "settings/ImageCatalogue.h"
#include "settings/SaverSettings.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::CTempStore;

// The folder's path in UTF-16, as the catalogue holds paths.
std::u16string Wide(const CTempFolder& folder) { return utf8util::Utf16FromUtf8(folder.Path()); }

// Months in std::tm count from 0 and years from 1900, so Month(2) is 15 March 2024 and leads to
// "200403" in a file name.
std::tm Month(int month)
{
    std::tm date{};
    date.tm_year = 124;
    date.tm_mon = month;
    date.tm_mday = 15;
    return date;
}

// The folders are set directly, so the paths depend on neither environment nor settings. They
// differ, so a path built on the wrong one fails the comparison.
CImageCatalogue Catalogue()
{
    CImageCatalogue catalogue;
    catalogue.dataFolder = u"/home/u/.local/share/Lumora";
    catalogue.imagesFolder = u"/opt/lumora/images";
    return catalogue;
}

TEST(ImageCatalogue, RequestPathsFollowTheConfiguration)
{
    const CImageCatalogue catalogue = Catalogue();
    // A row changes one choice on a default configuration and names the path to ask for. The
    // lambdas capture nothing, so they convert to plain function pointers; night, clouds and mask
    // take the date just to share one signature.
    struct Case {
        const char* what;
        void (*set)(CDisplayConfig&);
        int month;
        std::u16string (*path)(const CImageCatalogue&, const CDisplayConfig&, const std::tm&);
        std::u16string expected;
    };
    auto day = [](const CImageCatalogue& c, const CDisplayConfig& d, const std::tm& t) { return c.DayPath(d, t); };
    auto night = [](const CImageCatalogue& c, const CDisplayConfig& d, const std::tm&) { return c.NightPath(d); };
    auto clouds = [](const CImageCatalogue& c, const CDisplayConfig& d, const std::tm&) { return c.CloudsPath(d); };
    auto mask = [](const CImageCatalogue& c, const CDisplayConfig& d, const std::tm&) { return c.MaskPath(d); };
    const std::u16string images = u"/opt/lumora/images/";
    // Choices outside the known range end differently by kind: day choice 5 falls back to the
    // topographic picture, while night choices 3 and -1 give an empty path.
    const Case cases[] = {
        {"topographic in March", [](CDisplayConfig& c) { c.DaytimeImage = -1; }, 2, day,
         images + u"world.topo.200403.3x8192x4096.jpg"},
        {"bathymetric in December", [](CDisplayConfig& c) { c.DaytimeImage = -2; }, 11, day,
         images + u"world.topo.bathy.200412.3x8192x4096.jpg"},
        {"unknown day choice is topographic", [](CDisplayConfig& c) { c.DaytimeImage = 5; }, 0, day,
         images + u"world.topo.200401.3x8192x4096.jpg"},
        {"October", [](CDisplayConfig& c) { c.DaytimeImage = -2; }, 9, day,
         images + u"world.topo.bathy.200410.3x8192x4096.jpg"},
        {"night 0", [](CDisplayConfig& c) { c.NighttimeImage = 0; }, 0, night, images + u"land_lights_8192.jpg"},
        {"night 1", [](CDisplayConfig& c) { c.NighttimeImage = 1; }, 0, night,
         images + u"land_ocean_ice_lights_8192.jpg"},
        {"night 2", [](CDisplayConfig& c) { c.NighttimeImage = 2; }, 0, night, images + u"nightearth_8192.jpg"},
        {"night 3", [](CDisplayConfig& c) { c.NighttimeImage = 3; }, 0, night, u""},
        {"simple shadows", [](CDisplayConfig& c) { c.NighttimeImage = -1; }, 0, night, u""},
        {"clouds", [](CDisplayConfig& c) { c.CloudFactor = 1; }, 0, clouds, u"/home/u/.local/share/Lumora/clouds.jpg"},
        {"no clouds", [](CDisplayConfig& c) { c.CloudFactor = 0; }, 0, clouds, u""},
        {"globe has a mask", [](CDisplayConfig& c) { c.Spherical = 1; }, 0, mask, images + u"bathy_mask_8192.jpg"},
        {"flat map has none", [](CDisplayConfig& c) { c.Spherical = 0; }, 0, mask, u""},
    };
    for (const Case& c : cases) {
        // A new configuration for every row keeps one row's choice from reaching the next.
        CDisplayConfig config;
        c.set(config);
        EXPECT_EQ(c.path(catalogue, config, Month(c.month)), c.expected) << c.what;
    }
    EXPECT_EQ(catalogue.MoonPath(), images + u"moon_8192.jpg");
    // Month 12 is one past December, which is 11, and gives an empty path instead of wrapping
    // round to January.
    EXPECT_EQ(catalogue.DayPath(-1, 12), u"");

    // The screen saver: mask always, the rest from its reduced record.
    CSaverDisplayConfig saver;
    saver.DaytimeImage = -2;
    saver.NighttimeImage = -1;
    saver.CloudFactor = 0;
    EXPECT_EQ(catalogue.ScreenSaverMaskPath(), images + u"bathy_mask_8192.jpg");
    // Month(6) is July, hence 200407 in the name.
    EXPECT_EQ(catalogue.DayPath(saver, Month(6)), images + u"world.topo.bathy.200407.3x8192x4096.jpg");
    EXPECT_EQ(catalogue.NightPath(saver), u"");
    EXPECT_EQ(catalogue.CloudsPath(saver), u"");
}

TEST(ImageCatalogue, NoCloudsPathWithoutCloudsEvenWhenTheFileExists)
{
    CTempFolder folder("catalogue");
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the catalogue is asked.
    std::ofstream(folder.Path() + "/clouds.jpg") << "x";
    CImageCatalogue catalogue;
    catalogue.dataFolder = Wide(folder);
    // The cloud factor decides, not the disk: 0 gives no path although the file is there, and 90
    // gives one.
    EXPECT_EQ(catalogue.CloudsPath(0), u"");
    EXPECT_EQ(catalogue.CloudsPath(90), Wide(folder) + u"/clouds.jpg");
}

TEST(ImageCatalogue, Folders)
{
    CImageCatalogue catalogue;
    EXPECT_EQ(catalogue.dataFolder, u"");
    EXPECT_EQ(catalogue.imagesFolder, u"");
    {
        CScopedEnv env;
        // The bytes c3 a9 are UTF-8 for one character and must come back as the single UTF-16 unit
        // 00e9; the space stays as it is.
        env.Set("XDG_DATA_HOME", "/srv/data \xc3\xa9");
        catalogue.SetDataFolder();
        EXPECT_EQ(catalogue.dataFolder, u"/srv/data \u00e9/Lumora");
    }
    // Unset, relative and empty values all lead to the default below HOME. Null stands for unset,
    // and its cast is needed because a bare nullptr would keep the list from having one element
    // type.
    for (const char* ignored : {static_cast<const char*>(nullptr), "relative/data", ""}) {
        CScopedEnv env;
        if (ignored)
            env.Set("XDG_DATA_HOME", ignored);
        else
            env.Unset("XDG_DATA_HOME");
        env.Set("HOME", "/home/tester");
        catalogue.SetDataFolder();
        EXPECT_EQ(catalogue.dataFolder, u"/home/tester/.local/share/Lumora");
    }

    // A name that is not UTF-8 is passed over for the next candidate, with one
    // line on standard error, instead of ending the program.
    {
        CScopedEnv env;
        // The byte ff never occurs in UTF-8, so this value cannot be converted, while HOME stays
        // usable.
        env.Set("XDG_DATA_HOME", "/srv/d\xff").Set("HOME", "/home/tester");
        // Capture has to start before the call and end before the checks, or the message would be
        // missed.
        testing::internal::CaptureStderr();
        catalogue.SetDataFolder();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(catalogue.dataFolder, u"/home/tester/.local/share/Lumora");
        // Counting line ends shows that the bad variable is reported once and that the valid HOME
        // adds no message.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("$XDG_DATA_HOME"), std::string::npos) << log;
    }
    {
        CScopedEnv env;
        // The byte c3 opens a two-byte sequence, but "(" cannot continue one, so HOME is not valid
        // UTF-8 either.
        env.Unset("XDG_DATA_HOME").Set("HOME", "/home/\xc3(");
        testing::internal::CaptureStderr();
        catalogue.SetDataFolder();
        const std::string log = testing::internal::GetCapturedStderr();
        // The password database's home folder, as for a HOME that is not absolute.
        std::u16string expected = u"/Lumora";
        // The user may have no entry, or one without an absolute folder. The expected result then
        // stays "/Lumora", the bare name under the root.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            expected = utf8util::Utf16FromUtf8(pw->pw_dir) + u"/.local/share/Lumora";
        EXPECT_EQ(catalogue.dataFolder, expected);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("$HOME"), std::string::npos) << log;
    }

    // On Linux this link names the running program. Cutting after the last slash keeps the slash,
    // so "/a/b/prog" becomes "/a/b/" and "images" can be appended without a separator.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::u16string folder = ProgramFolder();
    EXPECT_EQ(folder, utf8util::Utf16FromUtf8(exe.substr(0, exe.rfind('/') + 1)));
    EXPECT_EQ(folder.back(), u'/');
    EXPECT_EQ(ImagesFolderBesideProgram(), folder + u"images");
}

TEST(ImageCatalogue, ImagesFolderComesFromTheSettings)
{
    CTempStore store("catalogue");
    CSettings settings(store.Hive());
    settings.Images = u"/opt/lumora/images";
    settings.Save();

    CImageCatalogue catalogue;
    // Both routes read the store, not the object above, so Save must come first. The saver's route
    // has to find the value that CSettings wrote.
    catalogue.SetImagesFolderFromSettings(store.Hive());
    EXPECT_EQ(catalogue.imagesFolder, u"/opt/lumora/images");
    CImageCatalogue saverCatalogue;
    saverCatalogue.SetImagesFolderFromSaverSettings(store.Hive());
    EXPECT_EQ(saverCatalogue.imagesFolder, u"/opt/lumora/images");
}

TEST(ImageCatalogue, AllImagesPresentNeedsTheTwentyEightFiles)
{
    CTempFolder folder("catalogue");
    CImageCatalogue catalogue;
    catalogue.imagesFolder = Wide(folder);
    EXPECT_FALSE(catalogue.AllImagesPresent());

    std::vector<std::string> names;
    // The three lists must supply 27 names between them, since the mask added below brings the
    // total to 28.
    for (const auto* list : {&catalogue.topoImages, &catalogue.topoBathyImages, &catalogue.nightImages}) {
        for (const auto& name : *list)
            names.push_back(utf8util::Utf8FromUtf16(name));
    }
    names.push_back("bathy_mask_8192.jpg");
    ASSERT_EQ(names.size(), 28u);
    for (const auto& name : names)
        std::ofstream(folder.Path() + "/" + name) << "x";
    // Neither the Moon nor the clouds are needed.
    EXPECT_TRUE(catalogue.AllImagesPresent());

    // One name from every group is taken away in turn. It is put back before the next, otherwise a
    // file still missing from an earlier round would make the later checks pass by itself.
    for (const char* missing : {"world.topo.200401.3x8192x4096.jpg", "world.topo.bathy.200412.3x8192x4096.jpg",
                                "nightearth_8192.jpg", "bathy_mask_8192.jpg"}) {
        const std::string path = folder.Path() + "/" + missing;
        fs::rename(path, path + ".away");
        EXPECT_FALSE(catalogue.AllImagesPresent()) << missing;
        // A folder under the name is no image either.
        fs::create_directory(path);
        EXPECT_FALSE(catalogue.AllImagesPresent()) << missing;
        // The folder has to go first, because a file cannot be renamed onto a directory.
        fs::remove(path);
        fs::rename(path + ".away", path);
    }
    EXPECT_TRUE(catalogue.AllImagesPresent());
}

TEST(ImageCatalogue, CreateDataFolder)
{
    CTempFolder folder("catalogue");
    // Neither "share" nor "Lumora" exists yet, so one call has to create both levels.
    const std::u16string nested = Wide(folder) + u"/share/Lumora";
    EXPECT_TRUE(CreateDataFolder(nested));
    EXPECT_TRUE(fs::is_directory(folder.Path() + "/share/Lumora"));
    EXPECT_TRUE(CreateDataFolder(nested)); // already there
    std::ofstream(folder.Path() + "/file") << "x";
    // A regular file fails both as the folder itself and as a parent of it, and an empty path
    // fails too.
    EXPECT_FALSE(CreateDataFolder(Wide(folder) + u"/file"));
    EXPECT_FALSE(CreateDataFolder(Wide(folder) + u"/file/Lumora"));
    EXPECT_FALSE(CreateDataFolder(u""));
}

} // namespace
