#pragma once

// The render request the benchmarks draw: a wallpaper display configuration
// with its defaults, for one view and one fixed moment, with the images taken
// from one folder and the clouds from one file - the same inputs xplanet is
// given in the side-by-side runs.

#include "engine/RenderRequest.h"

#include <ctime>
#include <string>

enum class BenchView { Globe, Moon, Flat };

struct BenchScene {
    BenchView view = BenchView::Globe;
    std::string imagesFolder; // the installed image set (no trailing slash needed)
    std::string cloudsFile;   // empty = no clouds
    std::tm date{};           // UTC
    int centerLongitude = 0;  // degrees east in the middle of the picture
    bool atmosphere = true;
    bool stars = true;
    bool moon = true; // load and draw the Moon as the wallpaper does (the Moon view always does)
};

// Parses "globe", "moon" or "flat".
bool ParseBenchView(const std::string& text, BenchView& view);
const char* BenchViewName(BenchView view);

// Strict "YYYY-MM-DDTHH:MM:SSZ"; fills every std::tm field.
bool ParseBenchDate(const std::string& text, std::tm& date);

// The request the wallpaper program would send for the default display
// configuration in this view (anti-aliased globes and Moon views, the
// configuration's zoom and latitude), with the scene's overrides applied.
CRenderRequest MakeBenchRequest(const BenchScene& scene);

// "WIDTHxHEIGHT" with both sides 1..16384.
bool ParseBenchSize(const std::string& text, int& width, int& height);
