/*
 * Turns settings values and dates into full image paths, and finds the folders those paths start
 * from. Both folder members begin empty, so they have to be set before a path is asked for; the
 * path methods then join text without looking at the disk. The overloads taking a configuration
 * pick out one field and hand it to the numeric overload, which holds the rule. The presence check
 * builds its paths through the same helper and opens each file in turn.
 */
#include "settings/ImageCatalogue.h"

#include "platform/Folders.h"
#include "settings/SaverSettings.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMonths = 12;

// The installed day images carry the month of 2004 they show ("200401" for
// January) between `before` and `after`.
std::vector<std::u16string> MonthlyNames(const std::u16string& before, const std::u16string& after)
{
    std::vector<std::u16string> names;
    for (int month = 1; month <= kMonths; ++month) {
        // Always two digits, so month 7 gives "07" and month 12 gives "12". January lands at index
        // 0, which lets a zero-based month index the list directly.
        std::u16string digits = {static_cast<char16_t>(u'0' + month / 10), static_cast<char16_t>(u'0' + month % 10)};
        names.push_back(before + digits + after);
    }
    return names;
}

bool IsUtf8(const std::string& text)
{
    // The conversion is run only to see whether it throws; its result is dropped.
    try {
        utf8util::Utf16FromUtf8(text);
        return true;
    } catch (const utf8util::utf8_conversion_error&) {
        return false;
    }
}

// The base the data folder goes under, in the order of the XDG rules:
// $XDG_DATA_HOME when absolute, else $HOME (or the password database's home
// folder) + "/.local/share"; empty when none is usable. A candidate whose
// name is not UTF-8 cannot travel as a wide path and counts as unusable;
// `skipped` then names it.
std::string DataFolderBase(std::string* skipped)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        if (IsUtf8(data))
            return data;
        *skipped = "$XDG_DATA_HOME";
    }
    // A relative or unset $XDG_DATA_HOME also ends up here, but leaves `skipped` empty, so it
    // causes no message.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        if (IsUtf8(home))
            return std::string(home) + "/.local/share";
        // The first rejected candidate keeps its place: when $XDG_DATA_HOME and $HOME are both
        // bad, the message names $XDG_DATA_HOME.
        if (skipped->empty())
            *skipped = "$HOME";
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with `found` null when the user has no entry, so both are tested. The
    // strings in `pw` point into `buffer`, so the folder must be copied into a std::string before
    // returning.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/') {
        if (IsUtf8(found->pw_dir))
            return std::string(found->pw_dir) + "/.local/share";
        if (skipped->empty())
            *skipped = "the home folder";
    }
    return std::string();
}

bool OpensForReading(const std::string& path)
{
    // Really opening the file tests the read permission along with existence.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // A folder of that name opens on Linux but is no image.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

CImageCatalogue::CImageCatalogue()
    : nightImages{u"land_lights_8192.jpg", u"land_ocean_ice_lights_8192.jpg", u"nightearth_8192.jpg"},
      topoImages(MonthlyNames(u"world.topo.2004", u".3x8192x4096.jpg")),
      topoBathyImages(MonthlyNames(u"world.topo.bathy.2004", u".3x8192x4096.jpg"))
{
}

void CImageCatalogue::SetDataFolder()
{
    std::string skipped;
    const std::string base = DataFolderBase(&skipped);
    // Only UTF-8 names reach this conversion.
    dataFolder = utf8util::Utf16FromUtf8(base) + u"/Lumora";
    // Printed even though a usable base was found, since the data then lies somewhere other than
    // the user asked for.
    if (!skipped.empty()) {
        std::fprintf(stderr, "Lumora: %s is not valid UTF-8; the data folder is %s/Lumora instead.\n", skipped.c_str(),
                     base.c_str());
    }
}

void CImageCatalogue::SetImagesFolderFromSettings(HKEY hive) { imagesFolder = CSettings(hive).Images; }

void CImageCatalogue::SetImagesFolderFromSaverSettings(HKEY hive)
{
    // The folder is copied once from a temporary settings object; a later change of the settings
    // needs another call.
    imagesFolder = CSaverSettings(CSaverSettings::kWallpaperProgramSubPath, hive).Images;
}

std::u16string CImageCatalogue::InImages(const std::u16string& name) const { return imagesFolder + u"/" + name; }

std::u16string CImageCatalogue::CloudsPath(std::int32_t cloudFactor) const
{
    return cloudFactor != 0 ? dataFolder + u"/clouds.jpg" : std::u16string();
}

std::u16string CImageCatalogue::NightPath(std::int32_t nighttimeImage) const
{
    // The comparison is made on signed numbers, so a negative setting is refused before the cast
    // could turn it into a huge index.
    if (nighttimeImage < 0 || nighttimeImage >= static_cast<std::int32_t>(nightImages.size())) {
        return std::u16string();
    }
    return InImages(nightImages[static_cast<size_t>(nighttimeImage)]);
}

std::u16string CImageCatalogue::MaskPath(std::int32_t spherical) const
{
    return spherical == 1 ? ScreenSaverMaskPath() : std::u16string();
}

std::u16string CImageCatalogue::ScreenSaverMaskPath() const { return InImages(u"bathy_mask_8192.jpg"); }

std::u16string CImageCatalogue::MoonPath() const { return InImages(u"moon_8192.jpg"); }

std::u16string CImageCatalogue::SampleCloudsPath() const { return InImages(u"clouds_sample.jpg"); }

std::u16string CImageCatalogue::DayPath(std::int32_t daytimeImage, int month) const
{
    if (month < 0 || month >= kMonths)
        return std::u16string();
    // Any value but -2 falls back to the topographic list, so an unknown setting still yields an
    // image.
    const auto& list = daytimeImage == -2 ? topoBathyImages : topoImages;
    return InImages(list[static_cast<size_t>(month)]);
}

std::u16string CImageCatalogue::CloudsPath(const CDisplayConfig& config) const
{
    return CloudsPath(config.CloudFactor);
}

std::u16string CImageCatalogue::NightPath(const CDisplayConfig& config) const
{
    return NightPath(config.NighttimeImage);
}

std::u16string CImageCatalogue::MaskPath(const CDisplayConfig& config) const { return MaskPath(config.Spherical); }

std::u16string CImageCatalogue::DayPath(const CDisplayConfig& config, const std::tm& date) const
{
    // tm_mon is already zero-based and is passed on unchanged: June is 5 and selects the "200406"
    // name.
    return DayPath(config.DaytimeImage, date.tm_mon);
}

std::u16string CImageCatalogue::CloudsPath(const CSaverDisplayConfig& config) const
{
    return CloudsPath(config.CloudFactor);
}

std::u16string CImageCatalogue::NightPath(const CSaverDisplayConfig& config) const
{
    return NightPath(config.NighttimeImage);
}

std::u16string CImageCatalogue::DayPath(const CSaverDisplayConfig& config, const std::tm& date) const
{
    return DayPath(config.DaytimeImage, date.tm_mon);
}

bool CImageCatalogue::AllImagesPresent() const
{
    // The copy grows to 12 + 12 + 3 + 1 = 28 names. The mask's name is repeated here as a literal
    // and must stay the same as in ScreenSaverMaskPath.
    std::vector<std::u16string> names = topoImages;
    names.insert(names.end(), topoBathyImages.begin(), topoBathyImages.end());
    names.insert(names.end(), nightImages.begin(), nightImages.end());
    names.push_back(u"bathy_mask_8192.jpg");
    for (const auto& name : names) {
        try {
            if (!OpensForReading(utf8util::Utf8FromUtf16(InImages(name))))
                return false;
        } catch (const utf8util::utf8_conversion_error&) {
            return false; // a folder name that cannot be a path names no files
        }
    }
    return true;
}

std::u16string ProgramFolder()
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::u16string();
    // readlink writes no terminating zero, so the text is built from the returned length.
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::u16string();
    // The + 1 keeps the slash: "/opt/bin/lumsav" gives "/opt/bin/". ImagesFolderBesideProgram
    // relies on it when it appends the bare folder name.
    return utf8util::Utf16FromUtf8(path.substr(0, slash + 1));
}

std::u16string ImagesFolderBesideProgram() { return ProgramFolder() + u"images"; }

bool CreateDataFolder(const std::u16string& folder)
{
    std::string path;
    try {
        path = utf8util::Utf8FromUtf16(folder);
    } catch (const utf8util::utf8_conversion_error&) {
        return false;
    }
    return MakeFolders(path) == 0;
}
