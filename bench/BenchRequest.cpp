#include "bench/BenchRequest.h"

#include "engine/RequestFromConfig.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

#include <cstdio>

namespace {

constexpr int kMaxSide = 16384; // pixels

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

bool ParseBenchView(const std::string& text, BenchView& view)
{
    if (text == "globe")
        view = BenchView::Globe;
    else if (text == "moon")
        view = BenchView::Moon;
    else if (text == "flat")
        view = BenchView::Flat;
    else
        return false;
    return true;
}

const char* BenchViewName(BenchView view)
{
    switch (view) {
    case BenchView::Globe: return "globe";
    case BenchView::Moon: return "moon";
    case BenchView::Flat: return "flat";
    }
    return "?";
}

bool ParseBenchDate(const std::string& text, std::tm& date)
{
    std::tm t{};
    char zulu = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &zulu, &rest)
            != 7
        || zulu != 'Z')
        return false;
    if (t.tm_year < 1000 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23
        || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const int wantedDay = t.tm_mday;
    // timegm/gmtime_r fill the weekday and the day of the year, and show a
    // day that does not exist in its month by rolling it over.
    std::time_t seconds = timegm(&t);
    std::tm filled{};
    if (!gmtime_r(&seconds, &filled) || filled.tm_mday != wantedDay)
        return false;
    date = filled;
    return true;
}

bool ParseBenchSize(const std::string& text, int& width, int& height)
{
    int w = 0;
    int h = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &rest) != 2 || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return false;
    width = w;
    height = h;
    return true;
}

CRenderRequest MakeBenchRequest(const BenchScene& scene)
{
    CDisplayConfig config;
    config.Spherical = scene.view == BenchView::Flat ? 0 : 1;
    config.Moon = scene.view == BenchView::Moon ? 1 : 0;
    config.CenterOn = scene.centerLongitude;
    config.CloudFactor = scene.cloudsFile.empty() ? 0 : config.CloudFactor;

    CImageCatalogue catalogue;
    catalogue.imagesFolder = utf8util::Utf16FromUtf8(WithoutTrailingSlashes(scene.imagesFolder));

    CRenderRequest request;
    FillRequestFromConfig(request, config, catalogue, scene.date);
    if (!scene.cloudsFile.empty())
        request.clouds = scene.cloudsFile;
    request.atmosphere = scene.atmosphere ? 1 : 0;
    request.stars = scene.stars ? 1 : 0;
    // The Moon view is made of the Moon image; elsewhere it is one more texture.
    if (!scene.moon && scene.view != BenchView::Moon)
        request.moonTexture.clear();
    return request;
}
