#pragma once

#include "platform/Log.h"
#include "engine/RenderRequest.h"
#include "engine/TextureCache.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

struct CPreparedTexture;
struct CTextureLoadPlan;
struct CLimitsBoard;
class CWorkGate;

// The five textures the scene draws with: day, night, clouds, water mask and
// Moon. Each is loaded from its image file (through the compressed cache when
// the request names a cache folder) and reloaded only when the request names
// another file, or, for the clouds, when the clouds file was replaced.
//
// Every call that touches GL must come from the thread whose context is
// current; the set can be constructed before any context exists. Release (or
// the destructor, when nothing was released yet) deletes the textures on that
// thread. A texture name of 0 means "no texture".
class CTextureSet {
public:
    explicit CTextureSet(LogFunction log = CurrentLogFunction());
    ~CTextureSet();
    CTextureSet(const CTextureSet&) = delete;
    CTextureSet& operator=(const CTextureSet&) = delete;

    void SetLogFunction(LogFunction log) { m_log = log ? log : CurrentLogFunction(); }

    // Brings the five textures in line with the request; called at the start
    // of every frame. False when the day, night, mask or Moon image cannot be
    // loaded (a missing clouds image only leaves the clouds texture empty).
    // A texture that is not wanted is neither loaded nor deleted.
    bool UpdateTextures(const CRenderRequest& request);
    // Why the last image that could not be loaded failed, in one line
    // ("cannot read the image PATH", "could not decode the image PATH: ...").
    const std::string& LastFailure() const { return m_lastFailure; }
    // Why the clouds texture now loaded could not be read, in one line (the
    // frames draw without clouds); empty when it was read.
    const std::string& CloudsFailure() const { return m_cloudsFailure; }

    // Starts reading, decoding and compressing, on worker threads, the files
    // that UpdateTextures with this request will load, so the work overlaps
    // whatever the caller does before it (creating the context, building the
    // shaders). Touches no GL; UpdateTextures itself starts whatever was not
    // prefetched, so calling this is optional.
    void Prefetch(const CRenderRequest& request);
    // Whether every load UpdateTextures with this request will do has been
    // prepared on the workers (starting those not started yet), so that it
    // only uploads. Never waits; context current, since workers that fit
    // and compress need the GL's limits.
    bool Prepared(const CRenderRequest& request);

    // One ".jpg" or ".png" file into one texture, through the cache in the
    // request's `textureCacheFolder` when it is fresh. Any other path (other
    // extension, capitals, empty) loads nothing, leaves `texture` untouched and
    // returns true. On success `texture` holds a new texture object; the caller
    // deletes the one it held before. A cache without mipmap levels does not
    // serve a load that wants them (the image is loaded and the cache written
    // anew); a cache with them serves a load without, from its first level.
    bool LoadTexture(const CRenderRequest& request, const std::string& path, unsigned int& texture, bool compress,
                     bool mipmaps);

    // Creates a texture object from an 8-bit BGR image (shrunk in place to the
    // GL limit; with mipmaps but no GL generator the image ends as the 1 x 1
    // level of the CPU-built chain). Compressed textures are compressed to
    // DXT1 here, on all cores, when the driver lists that format; otherwise
    // the driver compresses them.
    bool UploadImage(cv::Mat& image, unsigned int& texture, bool compress, bool mipmaps);

    // Shrinks the image in place when it exceeds the GL maximum texture size.
    void FitToMaxTextureSize(cv::Mat& image);
    // The same with a given maximum: each side is halved independently until
    // it fits, so 8192 x 4096 under 4096 becomes 4096 x 4096.
    void FitToTextureSize(cv::Mat& image, int maxTextureSize);

    // Writes the texture's compressed levels to the cache file; false when the
    // file cannot be written.
    bool SaveCompressedTexture(const std::string& cachePath, unsigned int texture);
    // Writes levels compressed here (what the driver holds of them) as the
    // cache file, as SaveCompressedTexture would read them back.
    bool SaveCompressedLevels(const std::string& cachePath, const std::vector<CTextureCacheLevel>& levels);
    // Writes a one-channel image as the cache file's single, uncompressed
    // luminance level (the water mask, which stays exact).
    bool SaveLuminanceTexture(const std::string& cachePath, const cv::Mat& image);
    // Creates a texture from a cache file. False when the file is missing, cut
    // short, garbled or in a format the driver rejects; `texture` is then left
    // as it was, the half-made texture object is deleted and nothing is left
    // bound.
    bool LoadCompressedTexture(const std::string& cachePath, unsigned int& texture);

    // Deletes every texture and forgets what was loaded, so the next
    // UpdateTextures (in a new context, say) loads everything again. Waits
    // for prefetches still running and drops them.
    void Release();

    unsigned int Day() const { return m_day; }
    unsigned int Night() const { return m_night; }
    unsigned int Clouds() const { return m_clouds; }
    unsigned int Mask() const { return m_mask; }
    unsigned int Moon() const { return m_moon; }

    // What the GL of the current context offers for textures.
    struct Limits {
        int maxTextureSize = 0; // pixels; 0 = not known
        bool dxt1 = false;      // lists GL_COMPRESSED_RGB_S3TC_DXT1_EXT
    };

private:
    struct Job;
    enum class Slot { Day, Night, Clouds, Mask, Moon };

    // The file a texture must be loaded from for this request, or null when
    // the texture stays as it is.
    const std::string* PathToLoad(Slot slot, const CRenderRequest& request) const;
    // Starts a worker for each texture the request will load that has none.
    void StartJobs(const CRenderRequest& request);
    std::unique_ptr<CPreparedTexture> TakeJobResult(const CTextureLoadPlan& plan);
    bool LoadPlanned(const CTextureLoadPlan& plan, unsigned int& texture);
    void DropJobs();
    // Queries the GL's limits (context current) and hands them to workers
    // that wait for them.
    const Limits& CurrentLimits();
    void PublishLimits(const Limits& limits);
    bool UploadLevels(const std::vector<CTextureCacheLevel>& levels, unsigned int& texture);
    // Ends a cache file with its terminator, puts it in place and prunes the
    // folder; false (logged) when it cannot be written.
    bool CommitCacheFile(CReplacingFile& file, const std::string& cachePath);
    void ReplayLines(const std::vector<std::string>& lines);

    LogFunction m_log;
    unsigned int m_day = 0;
    unsigned int m_night = 0;
    unsigned int m_clouds = 0;
    unsigned int m_mask = 0;
    unsigned int m_moon = 0;
    // The request of the last successful UpdateTextures; its `day` is the file
    // the day texture holds.
    CRenderRequest m_lastRequest;
    std::string m_loadedNightPath;
    std::string m_loadedCloudsPath;
    std::string m_loadedMaskPath;
    std::string m_loadedMoonPath;
    int m_loadedCloudFactor = 0; // 0 = no clouds texture loaded
    decltype(CRenderRequest::cloudsFileTime) m_loadedCloudsTime{};
    std::string m_lastFailure;
    std::string m_cloudsFailure;

    // Prefetching. Workers that need the GL's limits (to fit and compress)
    // before any context was current wait for them here.
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::shared_ptr<CLimitsBoard> m_limitsBoard;
    std::shared_ptr<CWorkGate> m_gate;
    Limits m_limits;
    bool m_limitsKnown = false;
};
