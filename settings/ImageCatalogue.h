#pragma once

// Where the images are and which file a request needs: the data folder (the
// downloaded clouds, the wallpaper bitmap, the texture cache), the images
// folder installed beside the programs, and the names of the installed
// images. Paths are wide text here; every user converts them to UTF-8 with
// utf8util before they reach the render engine.

#include "store/Registry.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CDisplayConfig;
class CSaverDisplayConfig;

class CImageCatalogue {
public:
    // Fills the name lists; both folders start empty.
    CImageCatalogue();

    std::u16string dataFolder;                   // no trailing slash
    std::u16string imagesFolder;                 // no trailing slash
    std::vector<std::u16string> nightImages;     // index = "NighttimeImage"
    std::vector<std::u16string> topoImages;      // index = month 0-11
    std::vector<std::u16string> topoBathyImages; // index = month 0-11

    // dataFolder = $XDG_DATA_HOME/Lumora, or ~/.local/share/Lumora when
    // XDG_DATA_HOME is unset or not absolute. A folder name that is not UTF-8
    // is passed over for the next one (one line on standard error); with none
    // left the data folder is "/Lumora", as when no folder can be had.
    void SetDataFolder();
    // imagesFolder = the "Images" value of the wallpaper program's settings.
    void SetImagesFolderFromSettings(HKEY hive = HKEY_CURRENT_USER);
    // The same through the screen saver's reduced view of those settings.
    void SetImagesFolderFromSaverSettings(HKEY hive = HKEY_CURRENT_USER);

    // Each returns a full path, or empty text when the request needs no file.
    std::u16string CloudsPath(std::int32_t cloudFactor) const;   // none when 0
    std::u16string NightPath(std::int32_t nighttimeImage) const; // none outside 0..2
    std::u16string MaskPath(std::int32_t spherical) const;       // wallpaper program: globes only
    std::u16string ScreenSaverMaskPath() const;                  // the screen saver: always
    std::u16string MoonPath() const;
    // The image set's stand-in for downloaded clouds, "clouds_sample.jpg".
    std::u16string SampleCloudsPath() const;
    // -2 = topographic and bathymetric, anything else topographic; month 0-11
    // (out of range gives empty text).
    std::u16string DayPath(std::int32_t daytimeImage, int month) const;

    // The same rules applied to a configuration and the request's date (UTC,
    // month 0-11 as in std::tm).
    std::u16string CloudsPath(const CDisplayConfig& config) const;
    std::u16string NightPath(const CDisplayConfig& config) const;
    std::u16string MaskPath(const CDisplayConfig& config) const;
    std::u16string DayPath(const CDisplayConfig& config, const std::tm& date) const;
    std::u16string CloudsPath(const CSaverDisplayConfig& config) const;
    std::u16string NightPath(const CSaverDisplayConfig& config) const;
    std::u16string DayPath(const CSaverDisplayConfig& config, const std::tm& date) const;

    // True when the 24 day images, the 3 night images and the water mask can
    // all be opened for reading in the images folder (the Moon and clouds
    // images are not part of the check).
    bool AllImagesPresent() const;

private:
    std::u16string InImages(const std::u16string& name) const;
};

// The folder of the running executable, with its trailing slash (from
// /proc/self/exe); empty when it cannot be found.
std::u16string ProgramFolder();

// The images folder installed beside the executables: ProgramFolder() +
// "images".
std::u16string ImagesFolderBesideProgram();

// Creates the folder and any missing parents (private to the user); an
// existing folder is fine. False when it cannot be created.
bool CreateDataFolder(const std::u16string& folder);
