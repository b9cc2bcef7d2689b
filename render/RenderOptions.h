#pragma once

// lumora-render: one picture of the Earth rendered to a file, on the same
// engine and the same request mapping as the wallpaper program. The options
// are parsed here, apart from main(), so they can be tested as a table.

#include "engine/RenderRequest.h"
#include "settings/Settings.h"

#include <opencv2/core.hpp>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

enum class RenderView { Globe, Moon, Flat };

// What the command line asked for. Unset overrides leave the display
// configuration's own value.
struct RenderOptions {
    std::string outputPath; // -o FILE; the extension picks the format
    int width = 1920;       // pixels
    int height = 1080;
    std::optional<std::tm> date;    // UTC; unset = now
    std::optional<RenderView> view; // unset = the configuration's view
    std::string configName = "Default";
    std::optional<int> centerOn;      // "CenterOn": longitude -180..180 or a centring code
    std::optional<int> latitude;      // "SphericalLatitude": degrees -90..90 or a code
    std::optional<int> zoom;          // percent: "SphereSize", or "MoonZoom" in the Moon view
    std::optional<int> cloudFactor;   // percent
    std::optional<int> nightImage;    // -1..2
    std::optional<int> dayImage;      // -1 or -2
    std::optional<int> sunBrightness; // tenths: "SunBrightness", or "MoonSunBrightness"
    std::string imagesFolder;         // empty = the images folder beside the program
    std::string cloudsFile;           // empty = the data folder's "clouds.jpg"
    bool verbose = false;             // pass the engine's log lines on to standard error
    bool atmosphere = true;           // --no-atmosphere leaves the atmosphere pass out
    bool stars = true;                // --no-stars leaves the star field out
    bool textureCache = true;         // --no-cache: no compressed texture cache
};

enum class RenderCommand { Render, Help, Version, Error };

struct RenderOptionsResult {
    RenderCommand command = RenderCommand::Error;
    RenderOptions options;
    std::string error; // one line naming the problem, without the program name
};

// Parses the arguments after the program name. Long options also take the
// form --name=VALUE; a repeated option keeps its last value.
RenderOptionsResult ParseRenderOptions(const std::vector<std::string>& args);

// The text of --help.
std::string RenderUsage();

// Output formats by file extension (case-insensitive): ".png", ".bmp", ".jpg",
// ".jpeg". False for anything else.
bool IsSupportedOutputPath(const std::string& path);

// Strict "YYYY-MM-DDTHH:MM:SSZ" for a real calendar moment (years 1000-9999,
// leap days checked, no leap seconds). Fills every std::tm field.
bool ParseUtcMoment(const std::string& text, std::tm& moment);

// Applies the view and the single-field overrides to a copy of a display
// configuration. The Moon view takes the zoom and Sun brightness in its own
// fields. A configuration that shows a picture file is rendered as its view.
void ApplyRenderOverrides(const RenderOptions& options, CDisplayConfig& config);

// The whole job of lumora-render after parsing: settings, request, image
// checks, rendering and the file. On failure the returned text is one line
// naming the problem and nothing has been written; notes that do not stop the
// rendering (no cloud image) go to `notes`.
struct RenderJobResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;
};
RenderJobResult RunRenderJob(const RenderOptions& options);

// A picture file written in one step: Reserve creates a temporary file beside
// the target (so an unwritable folder is found before any rendering), Commit
// encodes the picture into it and renames it over the target. Until Commit
// succeeds the target is untouched, and the temporary file goes with the
// object.
class CPictureFileWriter {
public:
    CPictureFileWriter() = default;
    ~CPictureFileWriter();
    CPictureFileWriter(const CPictureFileWriter&) = delete;
    CPictureFileWriter& operator=(const CPictureFileWriter&) = delete;

    bool Reserve(const std::string& path, std::string& error);
    // `bgra` is 8-bit BGRA; written with three channels (format by extension).
    bool Commit(const cv::Mat& bgra, std::string& error);

private:
    void Discard();

    std::string m_target;
    std::string m_temporary;
};
