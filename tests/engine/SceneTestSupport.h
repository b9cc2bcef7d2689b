#pragma once

// Renders requests through a real CScene on the off-screen EGL context, as
// the render thread does (begin, one-time set-up on a new context, viewport,
// load and clear, draw, read back, flip), and makes small fixture textures.
// Header-only; used by the scene tests and the scene benchmark.
#include "GLTestContext.h"
#include "engine/RenderRequest.h"
#include "engine/Scene.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

class SceneRenderer {
public:
    SceneRenderer() : m_scene(&LogCapture::Write) {}
    ~SceneRenderer()
    {
        if (m_gl.gl().MakeCurrent())
            m_scene.Release();
    }

    // The picture as BGRA, top row first; empty when no frame could be begun.
    // Anti-aliased requests are drawn at twice the size and halved.
    cv::Mat Render(CRenderRequest request, int width, int height)
    {
        request.outputWidth = width;
        request.outputHeight = height;
        NormalizeRenderRequest(request);
        const int scale = request.antialias ? 2 : 1;
        const int w = width * scale, h = height * scale;
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        const bool created = m_gl.gl().BeginFrame(w, h, pixels.data());
        if (!m_gl.gl().ready)
            return {};
        m_scene.request = request;
        if (created)
            m_scene.Initialize();
        m_scene.SetViewportAndProjection(h, request.viewHeight * scale, request.tileY * scale, request.tileX * scale, w,
                                         request.viewWidth * scale);
        m_scene.LoadAndClear();
        m_scene.Draw();
        glFinish();
        m_gl.gl().EndFrame();
        cv::Mat frame(h, w, CV_8UC4, pixels.data());
        cv::Mat result;
        if (scale == 2)
            cv::resize(frame, result, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        else
            result = frame.clone();
        cv::flip(result, result, 0);
        return result;
    }

    CScene& scene() { return m_scene; }

private:
    GLTestContext m_gl;
    CScene m_scene;
};

// A temporary folder for fixture images, removed with the object.
class FixtureFolder {
public:
    FixtureFolder()
    {
        const char* base = std::getenv("LUMORA_TEST_TMP");
        std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(root);
        std::string pattern = (root / "scene-XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~FixtureFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }

    // Writes an equirectangular BGR image whose pixel colour is
    // colour(longitude, latitude) in degrees (pixel centres), as a PNG.
    std::string Image(const std::string& name, int width, int height,
                      const std::function<cv::Vec3b(double, double)>& colour) const
    {
        cv::Mat image(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            const double latitude = 90.0 - (y + 0.5) * 180.0 / height;
            for (int x = 0; x < width; ++x)
                image.at<cv::Vec3b>(y, x) = colour((x + 0.5) * 360.0 / width - 180.0, latitude);
        }
        const std::string file = m_path + "/" + name;
        cv::imwrite(file, image);
        return file;
    }

    std::string Uniform(const std::string& name, cv::Vec3b bgr) const
    {
        return Image(name, 64, 32, [bgr](double, double) { return bgr; });
    }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Longitude encoded as the share of red in red + green (blue 0): s = 0 at
// -180, 1 at +180. Survives lighting and the driver's compression well.
inline cv::Vec3b LongitudeRampColour(double longitude, double)
{
    const double s = (longitude + 180.0) / 360.0;
    return cv::Vec3b(0, static_cast<unsigned char>(std::lround(255 * (1 - s))),
                     static_cast<unsigned char>(std::lround(255 * s)));
}

// The longitude a pixel of LongitudeRampColour shows, or NAN when it is black.
inline double LongitudeOfPixel(const cv::Vec4b& bgra)
{
    const double red = bgra[2], green = bgra[1];
    if (red + green < 20)
        return NAN;
    return red / (red + green) * 360.0 - 180.0;
}

// A UTC moment as the request holds it.
inline std::tm UtcMoment(int year, int month, int day, int hour, int minute)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    time_t seconds = timegm(&t); // fills weekday and day of year
    gmtime_r(&seconds, &t);
    return t;
}

inline double Brightness(const cv::Vec4b& bgra) { return (bgra[0] + bgra[1] + bgra[2]) / (3.0 * 255.0); }

// Wrapped difference of two longitudes, degrees in [-180, 180).
inline double LongitudeDifference(double a, double b)
{
    double d = std::fmod(a - b + 540.0, 360.0);
    if (d < 0)
        d += 360.0;
    return d - 180.0;
}
