#include "engine/TextureSet.h"

#include "codec/ImageFile.h"
#include "engine/TextureCache.h"
#include "engine/TextureCompression.h"

#include <GL/glew.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

// What one texture file is to be loaded as.
struct CTextureLoadPlan {
    std::string path;
    std::string cacheFolder;
    bool compress = true;
    bool mipmaps = false;
    // Only the red channel is kept (the water mask, whose shader reads no
    // other): a third of the memory, and the same texels.
    bool redOnly = false;

    bool operator==(const CTextureLoadPlan& other) const
    {
        return path == other.path && cacheFolder == other.cacheFolder && compress == other.compress
               && mipmaps == other.mipmaps && redOnly == other.redOnly;
    }
};

namespace {

// Discards every pending GL error. Bounded, because without a current context
// some drivers report an error forever.
void ClearGlErrors()
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void DeleteTexture(unsigned int& texture)
{
    if (texture != 0) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
}

// True when the cache file exists and was last written strictly after the
// image file (nanosecond resolution). An equal time proves nothing about which
// came first, so it counts as stale.
bool CacheIsNewerThanImage(const std::string& imagePath, const std::string& cachePath)
{
    struct stat image {};
    struct stat cache {};
    if (stat(imagePath.c_str(), &image) != 0 || stat(cachePath.c_str(), &cache) != 0)
        return false;
    if (image.st_mtim.tv_sec != cache.st_mtim.tv_sec)
        return image.st_mtim.tv_sec < cache.st_mtim.tv_sec;
    return image.st_mtim.tv_nsec < cache.st_mtim.tv_nsec;
}

bool HasTextureExtension(const std::string& path)
{
    if (path.size() <= 4)
        return false;
    const std::string extension = path.substr(path.size() - 4);
    return extension == ".jpg" || extension == ".png";
}

// The largest cache file worth reading: every level of a square texture of
// the maximum size at 2 bytes per pixel (more than any compressed RGB format
// needs), plus the records' headers.
uint64_t MaxCacheFileBytes(int maxTextureSize)
{
    const uint64_t side = static_cast<uint64_t>(std::max(maxTextureSize, 1));
    return side * side * 2 * 4 / 3 + 64 * 16 + (1u << 20);
}

// Cache files are read before the context is known; this bounds them
// meanwhile, and the first level is checked against the real limit later.
constexpr int kLargestTextureSide = 32768; // pixels

// A cache file nobody loaded for this long is deleted when the next one is
// written, so the monthly day images do not pile up: the image of a month
// that has passed is not used again for about a year.
constexpr time_t kUnusedCacheLifetime = 45 * 24 * 3600; // seconds
// A temporary cache file not written for this long was left by a killed
// writer (writing one takes seconds).
constexpr time_t kAbandonedTemporaryAge = 3600; // seconds

int MaxTextureSize()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

struct LevelInfo {
    GLint size = 0;
    GLint width = 0;
    GLint height = 0;
    GLint internalFormat = 0;
};

// Reads one level's compressed size, dimensions and format of the bound
// texture; false when GL reports an error (a level that does not exist, or
// a texture that is not compressed).
bool QueryLevel(int level, LevelInfo& info)
{
    ClearGlErrors();
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &info.size);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &info.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &info.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &info.internalFormat);
    return glGetError() == GL_NO_ERROR;
}

// Uploads tightly packed BGR rows whatever the width; restores the caller's
// unpack state afterwards.
class CTightUnpack {
public:
    CTightUnpack()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_rowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    ~CTightUnpack()
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, m_rowLength);
    }
    CTightUnpack(const CTightUnpack&) = delete;
    CTightUnpack& operator=(const CTightUnpack&) = delete;

private:
    GLint m_alignment = 4;
    GLint m_rowLength = 0;
};

// Halves each side independently until the image fits `maxTextureSize`,
// noting the log lines the shrinking is reported with.
void FitImage(cv::Mat& image, int maxTextureSize, std::vector<std::string>& lines)
{
    if (maxTextureSize < 1)
        return; // no usable limit reported: leave the image for GL to judge
    double fx = 1.0;
    while (image.cols * fx > maxTextureSize)
        fx /= 2;
    double fy = 1.0;
    while (image.rows * fy > maxTextureSize)
        fy /= 2;
    if (fx == 1.0 && fy == 1.0)
        return;
    // Truncated like the logged size, so an odd side can never round up
    // past the limit.
    const unsigned width = std::max(static_cast<unsigned>(image.cols * fx), 1u);
    const unsigned height = std::max(static_cast<unsigned>(image.rows * fy), 1u);
    lines.push_back("Resizing texture to " + std::to_string(width) + "x" + std::to_string(height));
    cv::resize(image, image, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0, cv::INTER_AREA);
    lines.push_back("Resized.");
}

// The DXT1 levels of an image: level 0 alone, or with mipmaps the whole chain
// down to 1 x 1, each level the area average of the one above (integer
// halving, as GL's own chain). The image is released as soon as its level is
// compressed.
std::vector<CTextureCacheLevel> CompressLevels(cv::Mat& image, bool mipmaps)
{
    std::vector<CTextureCacheLevel> levels;
    cv::Mat level = image;
    image.release();
    for (;;) {
        CTextureCacheLevel compressed;
        compressed.width = level.cols;
        compressed.height = level.rows;
        compressed.internalFormat = kDxt1InternalFormat;
        compressed.data = CompressDxt1(level);
        levels.push_back(std::move(compressed));
        if (!mipmaps || (level.cols == 1 && level.rows == 1))
            break;
        cv::Mat smaller;
        cv::resize(level, smaller, cv::Size(std::max(level.cols / 2, 1), std::max(level.rows / 2, 1)), 0, 0,
                   cv::INTER_AREA);
        level = smaller;
    }
    return levels;
}

// BGR images, or one channel as luminance.
void UploadLevel(int level, GLenum internalFormat, const cv::Mat& image)
{
    const bool single = image.channels() == 1;
    glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(single ? GL_LUMINANCE8 : internalFormat), image.cols,
                 image.rows, 0, single ? GL_LUMINANCE : GL_BGR, GL_UNSIGNED_BYTE, image.data);
}

} // namespace

// What a worker made of one texture file, for the GL thread to upload. The
// log lines of that work are kept and written by the GL thread, in the order
// a load on that thread would have written them.
struct CPreparedTexture {
    bool cacheTried = false;  // the cache was newer than the image
    bool cacheUsable = false; // and its levels fit this load
    std::vector<std::string> cacheLines;
    std::vector<CTextureCacheLevel> cacheLevels;
    bool decodeTried = false;
    std::string failure;                    // why the image could not be read, in one line
    cv::Mat image;                          // decoded, to be uploaded by UploadImage
    std::vector<CTextureCacheLevel> levels; // or already fitted and compressed here
    std::vector<std::string> uploadLines;
};

// The GL's limits, published by the GL thread once a context is current, for
// workers started before that.
struct CLimitsBoard {
    CTextureSet::Limits Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        published.wait(lock, [this] { return known; });
        return limits;
    }
    void Publish(const CTextureSet::Limits& value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (known)
                return;
            limits = value;
            known = true;
        }
        published.notify_all();
    }

    std::mutex mutex;
    std::condition_variable published;
    bool known = false;
    CTextureSet::Limits limits;
};

// Lets at most one worker per core decode and compress at a time, in the
// order the jobs were started (the order the GL thread uploads them in), so
// that only a few full-size images are in memory at once.
class CWorkGate {
public:
    CWorkGate() : m_slots(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

    int Ticket() { return m_nextTicket++; } // GL thread only

    void Enter(int ticket)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return ticket == m_nextToEnter && m_inside < m_slots; });
        ++m_nextToEnter;
        ++m_inside;
        m_changed.notify_all();
    }

    void Leave()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_inside;
        }
        m_changed.notify_all();
    }

private:
    const int m_slots;
    int m_nextTicket = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nextToEnter = 0;
    int m_inside = 0;
};

struct CTextureSet::Job {
    CTextureLoadPlan plan;
    std::future<std::unique_ptr<CPreparedTexture>> result;
};

namespace {

// A one-channel plan (the mask) is cached as one exact luminance level, every
// other plan as compressed levels; a file of the other kind (an image of the
// same name used in another role) serves neither.
bool CacheFitsPlan(const std::vector<CTextureCacheLevel>& levels, const CTextureLoadPlan& plan)
{
    const CTextureCacheLevel& first = levels[0];
    const bool luminance = first.internalFormat == GL_LUMINANCE8;
    if (!plan.redOnly)
        return !luminance;
    return luminance && levels.size() == 1
           && first.data.size() == static_cast<size_t>(first.width) * static_cast<size_t>(first.height);
}

// The work of a load that needs no GL: the cache file when it is fresh, else
// the image, decoded and, when the GL takes DXT1, fitted and compressed.
// `limits` is asked only once the image is decoded.
std::unique_ptr<CPreparedTexture> PrepareTexture(const CTextureLoadPlan& plan, bool tryCache,
                                                 const std::function<CTextureSet::Limits()>& limits)
{
    auto prepared = std::make_unique<CPreparedTexture>();
    const std::string cachePath = TextureCachePath(plan.cacheFolder, plan.path);
    if (tryCache && !plan.cacheFolder.empty() && CacheIsNewerThanImage(plan.path, cachePath)) {
        prepared->cacheTried = true;
        std::vector<CTextureCacheLevel>& levels = prepared->cacheLevels;
        if (ReadTextureCacheFile(cachePath, MaxCacheFileBytes(kLargestTextureSide), kLargestTextureSide, levels)) {
            const bool chain = levels.size() > 1 || (levels[0].width == 1 && levels[0].height == 1);
            if (!CacheFitsPlan(levels, plan)) {
                levels.clear();
            } else if (plan.mipmaps && !chain) {
                prepared->cacheLines.push_back("Cached texture has no mipmap levels");
                levels.clear();
            } else {
                // A load without mipmaps draws from level 0 only.
                if (!plan.mipmaps)
                    levels.resize(1);
                prepared->cacheUsable = true;
                return prepared;
            }
        }
    }

    prepared->decodeTried = true;
    const bool read = plan.redOnly ? ReadImageFileRed(plan.path, prepared->image, &prepared->failure)
                                   : ReadImageFileBgr(plan.path, prepared->image, &prepared->failure);
    if (!read)
        return prepared;
    if (!plan.compress)
        return prepared;
    const CTextureSet::Limits known = limits();
    if (known.maxTextureSize > 0 && known.dxt1) {
        prepared->uploadLines.push_back("Max texture size: " + std::to_string(known.maxTextureSize));
        FitImage(prepared->image, known.maxTextureSize, prepared->uploadLines);
        prepared->levels = CompressLevels(prepared->image, plan.mipmaps);
    }
    return prepared;
}

// Records that a cache file was just used (its access time; the write time
// keeps telling whether it is fresh), for PruneTextureCache.
void MarkCacheUsed(const std::string& cachePath)
{
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, cachePath.c_str(), times, 0);
}

} // namespace

CTextureSet::CTextureSet(LogFunction log)
    : m_log(log ? log : CurrentLogFunction()), m_limitsBoard(std::make_shared<CLimitsBoard>()),
      m_gate(std::make_shared<CWorkGate>())
{
}

CTextureSet::~CTextureSet() { Release(); }

void CTextureSet::Release()
{
    DropJobs();
    m_limitsBoard = std::make_shared<CLimitsBoard>();
    m_limitsKnown = false;
    DeleteTexture(m_day);
    DeleteTexture(m_night);
    DeleteTexture(m_clouds);
    DeleteTexture(m_mask);
    DeleteTexture(m_moon);
    m_lastRequest = CRenderRequest();
    m_loadedNightPath.clear();
    m_loadedCloudsPath.clear();
    m_loadedMaskPath.clear();
    m_loadedMoonPath.clear();
    m_loadedCloudFactor = 0;
    m_loadedCloudsTime = {};
    m_cloudsFailure.clear();
}

const std::string* CTextureSet::PathToLoad(Slot slot, const CRenderRequest& request) const
{
    switch (slot) {
    case Slot::Day: return request.day != m_lastRequest.day ? &request.day : nullptr;
    case Slot::Night: return !request.simpleShadows && request.night != m_loadedNightPath ? &request.night : nullptr;
    case Slot::Clouds:
        if (request.cloudfactor <= 0)
            return nullptr;
        if (m_loadedCloudFactor != 0 && request.clouds == m_loadedCloudsPath
            && request.cloudsFileTime == m_loadedCloudsTime)
            return nullptr;
        return &request.clouds;
    case Slot::Mask:
        return request.spherical != 0 && !request.mask.empty() && request.mask != m_loadedMaskPath ? &request.mask
                                                                                                   : nullptr;
    case Slot::Moon:
        return !request.moonTexture.empty() && request.moonTexture != m_loadedMoonPath ? &request.moonTexture : nullptr;
    }
    return nullptr;
}

void CTextureSet::StartJobs(const CRenderRequest& request)
{
    for (const Slot slot : {Slot::Day, Slot::Night, Slot::Clouds, Slot::Mask, Slot::Moon}) {
        const std::string* path = PathToLoad(slot, request);
        if (path == nullptr || !HasTextureExtension(*path))
            continue;
        CTextureLoadPlan plan;
        plan.path = *path;
        plan.cacheFolder = request.textureCacheFolder;
        // The water mask stays exact: uncompressed, one level.
        plan.compress = slot != Slot::Mask;
        plan.mipmaps = slot != Slot::Mask && request.mipmaps != 0;
        plan.redOnly = slot == Slot::Mask;
        const bool started = std::any_of(m_jobs.begin(), m_jobs.end(),
                                         [&](const std::unique_ptr<Job>& job) { return job->plan == plan; });
        if (started)
            continue;

        auto job = std::make_unique<Job>();
        job->plan = plan;
        std::function<Limits()> limits;
        if (m_limitsKnown) {
            limits = [known = m_limits] { return known; };
        } else {
            limits = [board = m_limitsBoard] { return board->Wait(); };
        }
        job->result = std::async(std::launch::async, [plan, limits, gate = m_gate, ticket = m_gate->Ticket()] {
            gate->Enter(ticket);
            std::unique_ptr<CPreparedTexture> prepared;
            try {
                prepared = PrepareTexture(plan, true, limits);
            } catch (...) {
                // Out of memory, most likely: the GL thread loads it again
                // itself and reports what goes wrong.
            }
            gate->Leave();
            return prepared;
        });
        m_jobs.push_back(std::move(job));
    }
}

void CTextureSet::Prefetch(const CRenderRequest& request) { StartJobs(request); }

bool CTextureSet::Prepared(const CRenderRequest& request)
{
    CurrentLimits();
    StartJobs(request);
    return std::all_of(m_jobs.begin(), m_jobs.end(), [](const std::unique_ptr<Job>& job) {
        return job->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

std::unique_ptr<CPreparedTexture> CTextureSet::TakeJobResult(const CTextureLoadPlan& wanted)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if ((*it)->plan == wanted) {
            std::unique_ptr<CPreparedTexture> prepared = (*it)->result.get();
            m_jobs.erase(it);
            return prepared;
        }
    }
    return nullptr;
}

void CTextureSet::DropJobs()
{
    // Workers still waiting for the GL's limits get none and end after
    // decoding.
    m_limitsBoard->Publish(Limits{});
    for (const std::unique_ptr<Job>& job : m_jobs)
        job->result.wait();
    m_jobs.clear();
}

const CTextureSet::Limits& CTextureSet::CurrentLimits()
{
    if (m_limitsKnown)
        return m_limits;
    m_limits.maxTextureSize = MaxTextureSize();
    GLint count = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
    std::vector<GLint> formats(static_cast<size_t>(std::max(count, 0)));
    if (!formats.empty())
        glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
    m_limits.dxt1 = std::find(formats.begin(), formats.end(), kDxt1InternalFormat) != formats.end();
    m_limitsKnown = true;
    m_limitsBoard->Publish(m_limits);
    return m_limits;
}

void CTextureSet::ReplayLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        m_log("%s", line.c_str());
}

bool CTextureSet::UpdateTextures(const CRenderRequest& request)
{
    const bool compress = true;
    const bool mipmaps = request.mipmaps != 0;

    // Every load of this frame starts now, on the workers, in the order the
    // uploads below take them; whatever is left when this returns (after a
    // failure) is dropped.
    CurrentLimits();
    StartJobs(request);
    struct DropLeftovers {
        CTextureSet& set;
        ~DropLeftovers() { set.DropJobs(); }
    } dropLeftovers{*this};

    // A texture is deleted before its new file is loaded, so the remembered
    // path is cleared with it: should the load fail, going back to the old
    // file must load that file again rather than keep an empty texture.
    if (PathToLoad(Slot::Day, request) != nullptr) {
        DeleteTexture(m_day);
        m_lastRequest.day.clear(); // holds nothing until the load succeeds
        if (!LoadTexture(request, request.day, m_day, compress, mipmaps))
            return false;
    }

    if (PathToLoad(Slot::Night, request) != nullptr) {
        DeleteTexture(m_night);
        m_loadedNightPath.clear();
        if (!LoadTexture(request, request.night, m_night, compress, mipmaps))
            return false;
        m_loadedNightPath = request.night;
    }

    if (PathToLoad(Slot::Clouds, request) != nullptr) {
        DeleteTexture(m_clouds);
        // A missing or damaged clouds image only costs the clouds; the frame
        // still draws. Not tried again until the file changes.
        m_cloudsFailure.clear();
        if (!LoadTexture(request, request.clouds, m_clouds, compress, mipmaps)) {
            m_cloudsFailure =
                m_lastFailure.empty() ? "could not load the cloud image " + request.clouds : m_lastFailure;
            m_lastFailure.clear();
        }
        m_loadedCloudsPath = request.clouds;
        m_loadedCloudsTime = request.cloudsFileTime;
        m_loadedCloudFactor = request.cloudfactor;
    }

    if (PathToLoad(Slot::Mask, request) != nullptr) {
        DeleteTexture(m_mask);
        m_loadedMaskPath.clear();
        CTextureLoadPlan plan;
        plan.path = request.mask;
        plan.cacheFolder = request.textureCacheFolder;
        plan.compress = false;
        plan.redOnly = true;
        if (!LoadPlanned(plan, m_mask))
            return false;
        m_loadedMaskPath = request.mask;
    }

    if (PathToLoad(Slot::Moon, request) != nullptr) {
        DeleteTexture(m_moon);
        m_loadedMoonPath.clear();
        m_log("Uploading Moon texture...");
        if (!LoadTexture(request, request.moonTexture, m_moon, compress, mipmaps))
            return false;
        m_loadedMoonPath = request.moonTexture;
    }

    m_lastRequest = request;
    return true;
}

bool CTextureSet::LoadTexture(const CRenderRequest& request, const std::string& path, unsigned int& texture,
                              bool compress, bool mipmaps)
{
    m_lastFailure.clear();
    if (!HasTextureExtension(path))
        return true;

    CTextureLoadPlan plan;
    plan.path = path;
    plan.cacheFolder = request.textureCacheFolder;
    plan.compress = compress;
    plan.mipmaps = mipmaps;
    return LoadPlanned(plan, texture);
}

bool CTextureSet::LoadPlanned(const CTextureLoadPlan& plan, unsigned int& texture)
{
    m_lastFailure.clear();
    if (!HasTextureExtension(plan.path))
        return true;
    const std::string& path = plan.path;
    const bool compress = plan.compress;
    const bool mipmaps = plan.mipmaps;
    const std::string cachePath = TextureCachePath(plan.cacheFolder, path);
    const Limits limits = CurrentLimits();
    const auto knownLimits = [&limits] { return limits; };

    std::unique_ptr<CPreparedTexture> prepared = TakeJobResult(plan);
    if (!prepared)
        prepared = PrepareTexture(plan, true, knownLimits);

    if (prepared->cacheTried) {
        m_log("Loading cached texture from %s", cachePath.c_str());
        ReplayLines(prepared->cacheLines);
        const std::vector<CTextureCacheLevel>& levels = prepared->cacheLevels;
        const bool fits = prepared->cacheUsable && levels[0].width <= limits.maxTextureSize
                          && levels[0].height <= limits.maxTextureSize;
        if (fits && UploadLevels(levels, texture)) {
            MarkCacheUsed(cachePath);
            return true;
        }
        m_log("Loading compressed texture failed!");
        if (!prepared->decodeTried)
            prepared = PrepareTexture(plan, false, knownLimits);
    }

    m_log("Loading texture from %s", path.c_str());
    if (prepared->image.empty() && prepared->levels.empty()) {
        m_lastFailure = prepared->failure;
        m_log("Could not load texture from %s!", path.c_str());
        if (!prepared->failure.empty())
            m_log("%s", prepared->failure.c_str());
        return false;
    }
    m_log("Texture loaded from file");

    if (!prepared->levels.empty()) {
        ReplayLines(prepared->uploadLines);
        if (!UploadLevels(prepared->levels, texture))
            return false;
    } else if (!UploadImage(prepared->image, texture, compress, mipmaps)) {
        return false;
    }
    // A mask is kept exact, so its cache is the decoded channel itself: reading
    // it back costs a fraction of decoding the image again on every start.
    if (plan.redOnly && !plan.cacheFolder.empty() && prepared->image.channels() == 1)
        SaveLuminanceTexture(cachePath, prepared->image);

    GLint compressed = GL_FALSE;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (compressed == GL_FALSE) {
        m_log("Texture has not been compressed");
    } else if (!plan.cacheFolder.empty() && !plan.redOnly) {
        // The texture is good either way. Levels compressed here are what the
        // driver holds, so they are written as they are, without reading the
        // texture back.
        if (!prepared->levels.empty())
            SaveCompressedLevels(cachePath, prepared->levels);
        else
            SaveCompressedTexture(cachePath, texture);
    }
    return true;
}

bool CTextureSet::UploadImage(cv::Mat& image, unsigned int& texture, bool compress, bool mipmaps)
{
    if (compress && CurrentLimits().dxt1) {
        FitToMaxTextureSize(image);
        const std::vector<CTextureCacheLevel> levels = CompressLevels(image, mipmaps);
        return UploadLevels(levels, texture);
    }

    const GLenum internalFormat = compress ? GL_COMPRESSED_RGB : GL_RGB;
    if (!image.isContinuous())
        image = image.clone();

    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        m_log("Could not generate a new OpenGL texture object!");
        return false;
    }
    texture = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glHint(GL_TEXTURE_COMPRESSION_HINT, GL_NICEST);

    FitToMaxTextureSize(image);

    CTightUnpack unpack;
    const bool glGeneratesMipmaps = glGenerateMipmap != nullptr || glGenerateMipmapEXT != nullptr;
    if (!mipmaps || glGeneratesMipmaps) {
        UploadLevel(0, internalFormat, image);
        if (mipmaps) {
            ClearGlErrors();
            if (glGenerateMipmap != nullptr)
                glGenerateMipmap(GL_TEXTURE_2D);
            else
                glGenerateMipmapEXT(GL_TEXTURE_2D);
            const GLenum error = glGetError();
            if (error != GL_NO_ERROR)
                m_log("Could not generate mipmap: 0x%04x", error);
        }
    } else {
        for (int level = 0;; ++level) {
            UploadLevel(level, internalFormat, image);
            if (image.cols == 1 && image.rows == 1)
                break;
            cv::resize(image, image, cv::Size(std::max(image.cols / 2, 1), std::max(image.rows / 2, 1)), 0, 0,
                       cv::INTER_AREA);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool CTextureSet::UploadLevels(const std::vector<CTextureCacheLevel>& levels, unsigned int& texture)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        m_log("Could not generate a new OpenGL texture object!");
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    for (size_t i = 0; i < levels.size(); ++i) {
        const CTextureCacheLevel& level = levels[i];
        ClearGlErrors();
        if (level.internalFormat == GL_LUMINANCE8) {
            CTightUnpack unpack;
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_LUMINANCE8, level.width, level.height, 0,
                         GL_LUMINANCE, GL_UNSIGNED_BYTE, level.data.data());
        } else {
            glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), static_cast<GLenum>(level.internalFormat),
                                   level.width, level.height, 0, static_cast<GLsizei>(level.data.size()),
                                   level.data.data());
        }
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            m_log("Error uploading compressed texture level: %d. glError: 0x%04X", static_cast<int>(i), error);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &name);
            return false;
        }
    }
    // Capping the levels keeps a chain that stops before 1 x 1 complete, and
    // so visible; a lone level is sampled as without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels.size() > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size() - 1));
    glBindTexture(GL_TEXTURE_2D, 0);
    texture = name;
    return true;
}

void CTextureSet::FitToMaxTextureSize(cv::Mat& image)
{
    const int maxTextureSize = MaxTextureSize();
    m_log("Max texture size: %d", maxTextureSize);
    FitToTextureSize(image, maxTextureSize);
}

void CTextureSet::FitToTextureSize(cv::Mat& image, int maxTextureSize)
{
    std::vector<std::string> lines;
    FitImage(image, maxTextureSize, lines);
    ReplayLines(lines);
}

bool CTextureSet::SaveCompressedTexture(const std::string& cachePath, unsigned int texture)
{
    CReplacingFile file;
    if (!file.Open(cachePath)) {
        m_log("Error saving compressed texture");
        return false;
    }
    m_log("Saving compressed texture to %s", cachePath.c_str());

    glBindTexture(GL_TEXTURE_2D, texture);
    LevelInfo info;
    if (QueryLevel(0, info)) {
        for (int level = 0; info.size > 0; ++level) {
            m_log("Texture level #%d compressed size: %d, internal format: %04x", level, info.size,
                  info.internalFormat);
            CTextureCacheLevel record;
            try {
                record.data.resize(static_cast<size_t>(info.size));
            } catch (const std::bad_alloc&) {
                break;
            }
            ClearGlErrors();
            glGetCompressedTexImage(GL_TEXTURE_2D, level, record.data.data());
            if (glGetError() != GL_NO_ERROR)
                break;
            record.width = info.width;
            record.height = info.height;
            record.internalFormat = info.internalFormat;
            std::vector<uint8_t> bytes;
            AppendTextureCacheRecord(bytes, &record);
            file.Write(bytes);
            if (!QueryLevel(level + 1, info))
                break;
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return CommitCacheFile(file, cachePath);
}

bool CTextureSet::SaveCompressedLevels(const std::string& cachePath, const std::vector<CTextureCacheLevel>& levels)
{
    CReplacingFile file;
    if (!file.Open(cachePath)) {
        m_log("Error saving compressed texture");
        return false;
    }
    m_log("Saving compressed texture to %s", cachePath.c_str());
    for (size_t i = 0; i < levels.size(); ++i) {
        const CTextureCacheLevel& level = levels[i];
        m_log("Texture level #%d compressed size: %d, internal format: %04x", static_cast<int>(i),
              static_cast<int>(level.data.size()), level.internalFormat);
        std::vector<uint8_t> header;
        AppendTextureCacheRecordHeader(header, level.data.size(), level.width, level.height, level.internalFormat);
        file.Write(header);
        file.Write(level.data.data(), level.data.size());
    }
    return CommitCacheFile(file, cachePath);
}

bool CTextureSet::SaveLuminanceTexture(const std::string& cachePath, const cv::Mat& image)
{
    CReplacingFile file;
    if (!file.Open(cachePath)) {
        m_log("Error saving texture");
        return false;
    }
    m_log("Saving texture to %s", cachePath.c_str());
    std::vector<uint8_t> header;
    AppendTextureCacheRecordHeader(header, image.total(), image.cols, image.rows, GL_LUMINANCE8);
    file.Write(header);
    // Row by row: the image may be a region with gaps between its rows.
    for (int y = 0; y < image.rows; ++y)
        file.Write(image.ptr<uint8_t>(y), static_cast<size_t>(image.cols));
    return CommitCacheFile(file, cachePath);
}

bool CTextureSet::CommitCacheFile(CReplacingFile& file, const std::string& cachePath)
{
    std::vector<uint8_t> terminator;
    AppendTextureCacheRecord(terminator, nullptr);
    file.Write(terminator);
    if (!file.Commit()) {
        m_log("Error saving compressed texture");
        return false;
    }
    // The folder grows only here, so this is where old files go.
    const size_t slash = cachePath.find_last_of('/');
    const long long now = std::time(nullptr);
    PruneTextureCache(slash == std::string::npos ? "." : cachePath.substr(0, slash), now - kUnusedCacheLifetime,
                      now - kAbandonedTemporaryAge);
    return true;
}

bool CTextureSet::LoadCompressedTexture(const std::string& cachePath, unsigned int& texture)
{
    const int maxTextureSize = MaxTextureSize();
    std::vector<CTextureCacheLevel> levels;
    if (!ReadTextureCacheFile(cachePath, MaxCacheFileBytes(maxTextureSize), maxTextureSize, levels))
        return false;
    return UploadLevels(levels, texture);
}
