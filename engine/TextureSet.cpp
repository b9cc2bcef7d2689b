#include "engine/TextureSet.h"

#include "engine/ImageGuard.h"
#include "engine/TextureCache.h"

#include <GL/glew.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <sys/stat.h>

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

void UploadLevel(int level, GLenum internalFormat, const cv::Mat& image)
{
    glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(internalFormat), image.cols, image.rows, 0,
                 GL_BGR, GL_UNSIGNED_BYTE, image.data);
}

} // namespace

CTextureSet::CTextureSet(LogFunction log) : m_log(log ? log : CurrentLogFunction()) {}

CTextureSet::~CTextureSet()
{
    Release();
}

void CTextureSet::Release()
{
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
}

bool CTextureSet::UpdateTextures(const CRenderRequest& request)
{
    const bool compress = true;
    const bool mipmaps = request.mipmaps != 0;
    const bool cloudsWanted = request.cloudfactor > 0;
    const bool maskWanted = request.spherical != 0 && !request.mask.empty();

    // A texture is deleted before its new file is loaded, so the remembered
    // path is cleared with it: should the load fail, going back to the old
    // file must load that file again rather than keep an empty texture.
    if (request.day != m_lastRequest.day) {
        DeleteTexture(m_day);
        m_lastRequest.day.clear(); // holds nothing until the load succeeds
        if (!LoadTexture(request, request.day, m_day, compress, mipmaps))
            return false;
    }

    if (!request.simpleShadows && request.night != m_loadedNightPath) {
        DeleteTexture(m_night);
        m_loadedNightPath.clear();
        if (!LoadTexture(request, request.night, m_night, compress, mipmaps))
            return false;
        m_loadedNightPath = request.night;
    }

    if (cloudsWanted && !(m_loadedCloudFactor != 0 && request.clouds == m_loadedCloudsPath &&
                          request.cloudsFileTime == m_loadedCloudsTime)) {
        DeleteTexture(m_clouds);
        // A missing clouds image only costs the clouds; the frame still draws.
        LoadTexture(request, request.clouds, m_clouds, compress, mipmaps);
        m_loadedCloudsPath = request.clouds;
        m_loadedCloudsTime = request.cloudsFileTime;
        m_loadedCloudFactor = request.cloudfactor;
    }

    if (maskWanted && request.mask != m_loadedMaskPath) {
        DeleteTexture(m_mask);
        m_loadedMaskPath.clear();
        if (!LoadTexture(request, request.mask, m_mask, false, false))
            return false;
        m_loadedMaskPath = request.mask;
    }

    if (!request.moonTexture.empty() && request.moonTexture != m_loadedMoonPath) {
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

bool CTextureSet::LoadTexture(const CRenderRequest& request, const std::string& path,
                              unsigned int& texture, bool compress, bool mipmaps)
{
    m_lastFailure.clear();
    if (!HasTextureExtension(path))
        return true;

    const std::string& cacheFolder = request.textureCacheFolder;
    const std::string cachePath = TextureCachePath(cacheFolder, path);
    if (!cacheFolder.empty() && CacheIsNewerThanImage(path, cachePath)) {
        m_log("Loading cached texture from %s", cachePath.c_str());
        if (LoadCompressedTexture(cachePath, texture))
            return true;
        m_log("Loading compressed texture failed!");
    }

    m_log("Loading texture from %s", path.c_str());
    // Through the image guard: a header that declares a giant size is refused
    // before the decoder allocates for it.
    cv::Mat image;
    std::vector<unsigned char> bytes;
    std::string why;
    if (ReadImageFileBytes(path, &bytes))
        image = DecodeGuardedImage(bytes, cv::IMREAD_COLOR, kMaxImagePixels, &why);
    if (image.empty()) {
        m_lastFailure = bytes.empty() ? "cannot read the image " + path
                                      : "could not decode the image " + path + ": " + why;
        m_log("Could not load texture from %s!", path.c_str());
        return false;
    }
    m_log("Texture loaded from file");

    if (!UploadImage(image, texture, compress, mipmaps))
        return false;

    GLint compressed = GL_FALSE;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (compressed == GL_FALSE)
        m_log("Texture has not been compressed");
    else if (!cacheFolder.empty())
        SaveCompressedTexture(cachePath, texture); // the texture is good either way
    return true;
}

bool CTextureSet::UploadImage(cv::Mat& image, unsigned int& texture, bool compress, bool mipmaps)
{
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
            cv::resize(image, image, cv::Size(std::max(image.cols / 2, 1), std::max(image.rows / 2, 1)),
                       0, 0, cv::INTER_AREA);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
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
    m_log("Resizing texture to %ux%u", width, height);
    cv::resize(image, image, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
               cv::INTER_AREA);
    m_log("Resized.");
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
    std::vector<uint8_t> terminator;
    AppendTextureCacheRecord(terminator, nullptr);
    file.Write(terminator);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!file.Commit()) {
        m_log("Error saving compressed texture");
        return false;
    }
    return true;
}

bool CTextureSet::LoadCompressedTexture(const std::string& cachePath, unsigned int& texture)
{
    const int maxTextureSize = MaxTextureSize();
    std::vector<uint8_t> bytes;
    std::vector<CTextureCacheLevel> levels;
    if (!ReadWholeFile(cachePath, bytes, MaxCacheFileBytes(maxTextureSize)) ||
        !ParseTextureCache(bytes, maxTextureSize, levels))
        return false;
    bytes = {};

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
        glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), static_cast<GLenum>(level.internalFormat),
                               level.width, level.height, 0, static_cast<GLsizei>(level.data.size()),
                               level.data.data());
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            m_log("Error uploading compressed texture level: %d. glError: 0x%04X", static_cast<int>(i), error);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &name);
            return false;
        }
    }
    // The parser accepts only files with at least one level, so the mipmap
    // filter always applies. Capping the levels read keeps a chain that stops
    // before 1 x 1 (or a lone level 0) complete, and so visible.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size() - 1));
    glBindTexture(GL_TEXTURE_2D, 0);
    texture = name;
    return true;
}
