#pragma once
// Builds the installed image set from the cached source files: the 24 monthly
// day images, three night images, the water mask, the Moon, "black.bmp" and a
// sample cloud image, all checked for orientation before anything is written.

#include <functional>
#include <string>
#include <vector>

namespace lumora::imageset {

// Names of the source files inside the sources folder.
struct SourceNames {
    static constexpr const char* kDay = "earth-blue-marble.jpg";
    static constexpr const char* kNight = "earth-night.jpg";
    static constexpr const char* kElevation = "earth-topology.png";
    static constexpr const char* kClouds = "clouds.png";
    static constexpr const char* kLand = "land-10m.json";
    static constexpr const char* kMoon = "moon_4k.jpg";
};

struct BuildOptions {
    std::string sourcesFolder;
    std::string imagesFolder;
    int width = 8192; // the height is half of it
    int jpegQuality = 90;
    int jobs = 2; // images computed and encoded at once
};

// The names of everything BuildImageSet writes, in the order it checks them.
std::vector<std::string> ImageSetFileNames();

// Returns false (after logging why) when a source is missing or unreadable,
// a check fails or a file cannot be written. Files are written under a
// temporary name and renamed, so a broken run leaves no partial image.
bool BuildImageSet(const BuildOptions& options, const std::function<void(const std::string&)>& log);

// Reads every file of a built set back (at a quarter size, which JPEG decodes
// quickly) and repeats the orientation and coastline checks on it.
bool VerifyImageSet(const std::string& imagesFolder, int width, const std::function<void(const std::string&)>& log);

} // namespace lumora::imageset
