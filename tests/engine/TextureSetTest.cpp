// CTextureSet against a real OpenGL 2.1 context (Mesa llvmpipe, off screen):
// uploads, the compressed cache and when textures are (re)loaded.
#include "engine/TextureSet.h"

#include "engine/TextureCache.h"

#include "GLTestContext.h"
#include "LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

// Lines that begin with `prefix`.
int CountLines(const std::string& prefix)
{
    int count = 0;
    // rfind starting at position 0 can match only at the very beginning of the line, which makes
    // it a prefix test that does not search the rest.
    for (const std::string& line : LogCapture::Snapshot())
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// The whole captured log as one text, for failure messages.
std::string LogText()
{
    std::string text;
    for (const std::string& line : LogCapture::Snapshot())
        text += line + "\n";
    return text;
}

// A picture whose every pixel differs from its neighbours in each channel, so
// swapped channels, shifted rows or a flip all show.
cv::Mat Pattern(int width, int height)
{
    // Blue follows the column, green the row and red both: pixel (10, 2) is (40, 16, 96). Blue
    // repeats after 64 columns and green after 32 rows, so larger pictures are told apart by red
    // as well.
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 8),
                                                  static_cast<uint8_t>((x * 7 + y * 13) & 0xFF));
    return image;
}

// The generator is reset to a fixed state on each call, so the same size gives the same picture
// again. Tests rely on this when they call it a second time for the expected pixels.
cv::Mat Noise(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::theRNG().state = 1234;
    cv::randu(image, 0, 256);
    return image;
}

// Sets access and modification time alike, to the nanosecond. The ASSERT needs a void function and
// leaves only this helper on failure; the calling test goes on.
void SetWriteTime(const std::string& path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; if stat fails, the
// time returned is zero.
timespec WriteTime(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
}

// Leaves no texture bound, whatever was bound before. A test that checks BoundTexture must
// therefore do so before it calls this or the other query helpers.
GLint LevelParameter(GLuint texture, int level, GLenum parameter)
{
    // Stays 0 if the query fails, which LevelCount takes as the end of the chain.
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

GLint TextureParameter(GLuint texture, GLenum parameter)
{
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Number of defined levels, counted from level 0 until one has no width.
int LevelCount(GLuint texture)
{
    // A 64 x 32 texture with a full chain gives 7, for the widths 64, 32, 16, 8, 4, 2 and 1. The
    // bound of 20 ends the loop even if the driver kept reporting a width.
    int levels = 0;
    while (levels < 20 && LevelParameter(texture, levels, GL_TEXTURE_WIDTH) > 0)
        ++levels;
    return levels;
}

// A level's texels as the GL decodes them, BGR, tightly packed.
cv::Mat ReadLevel(GLuint texture, int level)
{
    const int width = LevelParameter(texture, level, GL_TEXTURE_WIDTH);
    const int height = LevelParameter(texture, level, GL_TEXTURE_HEIGHT);
    cv::Mat image(height, width, CV_8UC3);
    // The default alignment of 4 would pad rows: 61 pixels take 183 bytes but would be written 184
    // apart, while the rows of this Mat follow each other without gaps.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, level, GL_BGR, GL_UNSIGNED_BYTE, image.data);
    glBindTexture(GL_TEXTURE_2D, 0);
    return image;
}

GLint BoundTexture()
{
    // Starts at -1 so that a failed query cannot pass for "nothing bound", which is 0.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return bound;
}

// Reads and parses independently of CTextureSet, so tests can judge what it wrote. On failure the
// test is marked failed and the levels come back empty.
std::vector<CTextureCacheLevel> ParseCacheFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::vector<CTextureCacheLevel> levels;
    EXPECT_TRUE(ReadWholeFile(path, bytes, 1u << 30)) << path;
    EXPECT_TRUE(ParseTextureCache(bytes, 16384, levels)) << path;
    return levels;
}

// Fixture that gives each test its own folder, log and texture set, while the GL context is shared
// by the suite. GoogleTest builds a new fixture object per test, so m_set starts empty each time.
class TextureSetTest : public ::testing::Test {
protected:
    // One context for the suite: every test runs inside one frame of it.
    static void SetUpTestSuite()
    {
        // The derived fixture inherits this function, so it runs once more for that suite and
        // makes a new context there.
        s_context = new GLTestContext;
        // The result is kept rather than checked here, so that SetUp can fail each test with the
        // captured log as the reason.
        s_ready = s_context->Begin(4, 4);
    }

    static void TearDownTestSuite()
    {
        s_context->End();
        delete s_context;
        s_context = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << LogText();
        const char* base = std::getenv("LUMORA_TEST_TMP");
        // A variable that is set but empty counts as unset; otherwise the folder would be made
        // relative to the working directory.
        std::filesystem::path root = base != nullptr && *base != '\0' ? base : "/tmp";
        std::filesystem::create_directories(root);
        std::string pattern = (root / "texture-set-XXXXXX").string();
        // mkdtemp replaces the X's inside the string's own buffer, so the pattern cannot be const
        // and holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_cacheFolder = m_folder + "/cache";
        std::filesystem::create_directory(m_cacheFolder);
        // Comes last, so the test sees only the lines it causes itself.
        LogCapture::Clear();
    }

    void TearDown() override
    {
        // Textures are deleted while the context is still there; the member's destructor runs only
        // after this function.
        m_set.Release();
        std::filesystem::remove_all(m_folder);
        // Catches any GL error the test or the release left behind. Reading the flag also clears
        // it, so the next test does not inherit it.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The extension picks the format. PNG gives back the exact pixels; JPEG does not, so tests
    // that compare texels with the original picture use PNG.
    std::string WriteImage(const std::string& name, const cv::Mat& image)
    {
        const std::string path = m_folder + "/" + name;
        EXPECT_TRUE(cv::imwrite(path, image)) << path;
        return path;
    }

    CRenderRequest CachedRequest() const
    {
        CRenderRequest request;
        request.textureCacheFolder = m_cacheFolder;
        return request;
    }

    // Loads through the set with the cache folder, as the screen saver does.
    bool LoadCached(const std::string& path, GLuint& texture, bool mipmaps = true)
    {
        // The fixed true asks for compression, the last argument for mipmaps.
        return m_set.LoadTexture(CachedRequest(), path, texture, true, mipmaps);
    }

    // Resets the name to 0, so a later check for a non-zero name proves that the next load has set
    // it.
    void Delete(GLuint& texture)
    {
        glDeleteTextures(1, &texture);
        texture = 0;
    }

    static GLTestContext* s_context;
    static bool s_ready;
    CTextureSet m_set{&LogCapture::Write};
    std::string m_folder;
    std::string m_cacheFolder;
};

GLTestContext* TextureSetTest::s_context = nullptr;
bool TextureSetTest::s_ready = false;

TEST_F(TextureSetTest, OnlyLowerCaseJpgAndPngLoadAnything)
{
    const std::string png = WriteImage("real.png", Pattern(8, 8));
    const char* names[] = {"upper.JPG", "upper.PNG", "noextension", "picture.jpeg", "picture.bmp"};
    // The empty path and bare extensions have no name in front of the dot, and they are passed
    // over just like an unknown extension.
    std::vector<std::string> paths = {"", ".jpg", ".png"};
    for (const char* name : names) {
        const std::string path = m_folder + "/" + name;
        std::filesystem::copy_file(png, path); // a decodable picture: only the name decides
        paths.push_back(path);
    }
    for (const std::string& path : paths) {
        // An arbitrary non-zero value: a skipped path counts as success and must leave the
        // caller's texture name as it was.
        GLuint texture = 4242;
        EXPECT_TRUE(LoadCached(path, texture)) << path;
        EXPECT_EQ(texture, 4242u) << path;
    }
    EXPECT_TRUE(LogCapture::Snapshot().empty()) << LogText();
    EXPECT_TRUE(std::filesystem::is_empty(m_cacheFolder));
}

TEST_F(TextureSetTest, UncompressedUploadKeepsEveryPixelForAnyRowWidth)
{
    // These widths give rows of 183, 186, 189 and 192 bytes, which leave remainders 3, 2, 1 and 0
    // when divided by 4. Every case of row alignment is covered, and a wrong one would shear the
    // picture.
    for (const int width : {61, 62, 63, 64}) {
        const cv::Mat image = Pattern(width, 31);
        const std::string path = WriteImage("pattern" + std::to_string(width) + ".png", image);
        GLuint texture = 0;
        LogCapture::Clear();
        ASSERT_TRUE(m_set.LoadTexture(CachedRequest(), path, texture, false, false)) << LogText();
        EXPECT_EQ(CountLines("Texture has not been compressed"), 1) << LogText();
        ASSERT_NE(texture, 0u);
        // Must stay ahead of the LevelParameter calls, which unbind the texture themselves.
        EXPECT_EQ(BoundTexture(), 0);
        EXPECT_EQ(LevelParameter(texture, 0, GL_TEXTURE_COMPRESSED), GL_FALSE);
        EXPECT_EQ(TextureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        const cv::Mat uploaded = ReadLevel(texture, 0);
        // The infinity norm is the largest difference in any channel of any pixel, so 0 means the
        // pictures are equal.
        EXPECT_EQ(cv::norm(uploaded, image, cv::NORM_INF), 0.0) << "width " << width;
        Delete(texture);
    }
}

TEST_F(TextureSetTest, UnreadableImageFailsWithItsPathInTheMessage)
{
    std::ofstream(m_folder + "/broken.jpg") << "not a JPEG";
    // One path does not exist and the other exists but cannot be decoded; both have to end in the
    // same message and leave the texture name at 0.
    for (const std::string& path : {m_folder + "/missing.jpg", m_folder + "/broken.jpg"}) {
        LogCapture::Clear();
        GLuint texture = 0;
        EXPECT_FALSE(LoadCached(path, texture));
        EXPECT_EQ(texture, 0u);
        EXPECT_EQ(CountLines("Could not load texture from " + path + "!"), 1) << LogText();
    }
}

// An image 8192 pixels wide has 14 mipmap levels (8192 x 4 down to 1 x 1), as
// many as the 8192 x 4096 images, for a fraction of the upload time.
TEST_F(TextureSetTest, CacheRoundTripKeepsAllFourteenLevels)
{
    const std::string path = WriteImage("wide.png", Noise(8192, 4));
    const std::string cachePath = m_cacheFolder + "/wide.png.cache";
    GLuint fresh = 0;
    ASSERT_TRUE(LoadCached(path, fresh)) << LogText();
    EXPECT_EQ(CountLines("Loading texture from " + path), 1);
    EXPECT_EQ(CountLines("Saving compressed texture to " + cachePath), 1) << LogText();
    EXPECT_EQ(CountLines("Texture level #"), 14) << LogText();
    // DXT1: 8 bytes per 4 x 4 block.
    EXPECT_EQ(CountLines("Texture level #0 compressed size: 16384, internal format: 83f0"), 1) << LogText();
    EXPECT_EQ(CountLines("Texture level #13 compressed size: 8, internal format: 83f0"), 1) << LogText();

    const std::vector<CTextureCacheLevel> records = ParseCacheFile(cachePath);
    ASSERT_EQ(records.size(), 14u);
    // Adds up the terminator, a 16-byte header per level and the data. A file of any other length
    // holds something that the parser did not account for.
    size_t expectedBytes = 4; // terminator
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].width, 8192 >> i);
        // The height reaches 1 at level 2 (4, 2, 1) and stays there while the width goes on
        // halving down to level 13.
        EXPECT_EQ(records[i].height, std::max(4 >> i, 1));
        EXPECT_EQ(records[i].internalFormat, GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
        expectedBytes += 16 + records[i].data.size();
    }
    EXPECT_EQ(std::filesystem::file_size(cachePath), expectedBytes) << "nothing after the terminator";

    // Only an image older than its cache lets the cache be used.
    const timespec cacheTime = WriteTime(cachePath);
    // The image was written just before its cache; ten seconds put the order beyond doubt even
    // where file times are coarse.
    SetWriteTime(path, cacheTime.tv_sec - 10, 0);
    LogCapture::Clear();
    // A second set has loaded nothing yet, so what it shows can come only from the cache file.
    CTextureSet other(&LogCapture::Write);
    GLuint cached = 0;
    ASSERT_TRUE(other.LoadTexture(CachedRequest(), path, cached, true, true));
    // Comparing the whole log also rules out a decoded image and a rewritten cache, since both
    // would add lines.
    EXPECT_EQ(LogCapture::Snapshot(), std::vector<std::string>{"Loading cached texture from " + cachePath});
    EXPECT_EQ(BoundTexture(), 0);
    ASSERT_EQ(LevelCount(cached), 14);
    EXPECT_EQ(TextureParameter(cached, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(LevelParameter(cached, 13, GL_TEXTURE_WIDTH), 1);
    // The driver holds exactly the bytes it first produced, level by level.
    const auto compressedLevel = [](GLuint texture, int level) {
        // The buffer is sized from the driver's own figure for the level, because
        // glGetCompressedTexImage writes that many bytes without knowing the buffer's length.
        std::vector<uint8_t> bytes(
            static_cast<size_t>(LevelParameter(texture, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE)));
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetCompressedTexImage(GL_TEXTURE_2D, level, bytes.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return bytes;
    };
    for (int level = 0; level < 14; ++level) {
        EXPECT_EQ(compressedLevel(cached, level), records[level].data) << level;
        // The texture made from the image must match as well, which ties upload, saved file and
        // reload to the same bytes.
        EXPECT_EQ(compressedLevel(fresh, level), records[level].data) << level;
    }
    // DXT1 keeps the picture recognisable: the mean error stays small.
    EXPECT_LT(cv::norm(ReadLevel(cached, 0), Noise(8192, 4), cv::NORM_L1) / (8192.0 * 4 * 3), 80.0);
    Delete(fresh);
    Delete(cached);
}

TEST_F(TextureSetTest, CacheIsUsedOnlyWhenStrictlyNewerThanTheImage)
{
    const std::string path = WriteImage("day.jpg", Pattern(64, 32));
    const std::string cachePath = m_cacheFolder + "/day.jpg.cache";
    GLuint texture = 0;
    ASSERT_TRUE(LoadCached(path, texture));
    Delete(texture);
    ASSERT_TRUE(std::filesystem::exists(cachePath));

    // Offsets on both sides of equality, down to one nanosecond. Equal times count as stale,
    // because an image may have been replaced within the same tick in which its cache was written.
    const struct {
        const char* what;
        long imageOffsetNs; // image time relative to the cache's
        bool cacheUsed;
    } cases[] = {
        {"image touched after the cache", 1000000000, false},
        {"image newer by one nanosecond", 1, false},
        {"same write time", 0, false},
        {"image older by one nanosecond", -1, true},
    };
    for (const auto& c : cases) {
        // Set anew in every round, since a round that does not use the cache rewrites it with the
        // current time.
        SetWriteTime(cachePath, 1700000000, 500000000);
        // Adding up in nanoseconds lets the offset carry into the seconds: -1 gives 1700000000 s
        // and 499999999 ns, and 1000000000 gives 1700000001 s and 500000000 ns.
        const long long imageNs = 1700000000LL * 1000000000 + 500000000 + c.imageOffsetNs;
        SetWriteTime(path, static_cast<time_t>(imageNs / 1000000000), static_cast<long>(imageNs % 1000000000));
        LogCapture::Clear();
        ASSERT_TRUE(LoadCached(path, texture)) << c.what;
        EXPECT_EQ(CountLines("Loading cached texture from " + cachePath), c.cacheUsed ? 1 : 0) << c.what;
        EXPECT_EQ(CountLines("Loading texture from " + path), c.cacheUsed ? 0 : 1) << c.what;
        EXPECT_EQ(CountLines("Saving compressed texture to " + cachePath), c.cacheUsed ? 0 : 1) << c.what;
        if (!c.cacheUsed) {
            // The cache had been put back to a past second, so a larger value can come only from a
            // new write.
            const timespec rewritten = WriteTime(cachePath);
            EXPECT_GT(rewritten.tv_sec, 1700000000) << c.what << ": the cache is written anew";
        }
        EXPECT_NE(texture, 0u);
        Delete(texture);
    }
}

TEST_F(TextureSetTest, DamagedCacheFallsBackToTheImageAndIsRewritten)
{
    const cv::Mat image = Pattern(64, 32);
    const std::string path = WriteImage("night.jpg", image);
    const std::string cachePath = m_cacheFolder + "/night.jpg.cache";
    GLuint texture = 0;
    ASSERT_TRUE(LoadCached(path, texture));
    Delete(texture);
    std::vector<uint8_t> good;
    ASSERT_TRUE(ReadWholeFile(cachePath, good, 1u << 20));
    // The seven levels take 1384 data bytes, 112 header bytes and the 4 of the terminator, 1500 in
    // all, so the cuts below really remove something.
    ASSERT_GT(good.size(), 100u);

    const auto setInt32 = [](std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // Each case starts from the good bytes and breaks them in one way. extraLine is a further log
    // line that must appear, or null where the general failure message is enough.
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* extraLine;
    } cases[] = {
        {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, nullptr},
        {"cut inside the first header", [](std::vector<uint8_t>& b) { b.resize(6); }, nullptr},
        {"cut in the middle", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, nullptr},
        {"terminator missing", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, nullptr},
        {"only a terminator", [](std::vector<uint8_t>& b) { b.assign(4, 0); }, nullptr},
        {"huge size", [&](std::vector<uint8_t>& b) { setInt32(b, 0, 0x7FFFFFFF); }, nullptr},
        {"negative width", [&](std::vector<uint8_t>& b) { setInt32(b, 4, 0xFFFFFFFF); }, nullptr},
        {"text instead of records", [](std::vector<uint8_t>& b) { b.assign(200, 'x'); }, nullptr},
        {"format the driver rejects",
         [&](std::vector<uint8_t>& b) {
             // Every record's internal format becomes plain GL_RGB.
             for (size_t offset = 0;;) {
                 // Puts the little-endian size together to find the next record. The walk relies
                 // on the bytes being a well-formed file, in which the zero size of the terminator
                 // ends it.
                 const uint32_t size = b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | b[offset + 3] << 24;
                 if (size == 0)
                     break;
                 // The format is the fourth header field, at offset 12. Changing it in every
                 // record keeps the chain consistent, so the file gets as far as the driver, which
                 // refuses GL_RGB as a compressed format with GL_INVALID_ENUM (0x0500).
                 setInt32(b, offset + 12, GL_RGB);
                 offset += 16 + size;
             }
         },
         "Error uploading compressed texture level: 0. glError: 0x0500"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> damaged = good;
        c.damage(damaged);
        {
            // The scope closes the stream, so the damaged file is complete before its write time
            // is read below.
            std::ofstream out(cachePath, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        }
        // Keeps the image older than the damaged file. Otherwise the cache would be passed over as
        // stale and its contents never looked at.
        SetWriteTime(path, WriteTime(cachePath).tv_sec - 10, 0);
        LogCapture::Clear();
        ASSERT_TRUE(LoadCached(path, texture)) << c.what;
        EXPECT_EQ(CountLines("Loading cached texture from " + cachePath), 1) << c.what;
        EXPECT_EQ(CountLines("Loading compressed texture failed!"), 1) << c.what << "\n" << LogText();
        if (c.extraLine != nullptr) {
            EXPECT_EQ(CountLines(c.extraLine), 1) << c.what << "\n" << LogText();
        }
        EXPECT_EQ(CountLines("Loading texture from " + path), 1) << c.what;
        EXPECT_EQ(CountLines("Saving compressed texture to " + cachePath), 1) << c.what;
        // A failed upload must not leave its texture bound; this is checked before LevelParameter
        // unbinds it.
        EXPECT_EQ(BoundTexture(), 0) << c.what;
        ASSERT_NE(texture, 0u) << c.what;
        EXPECT_EQ(LevelParameter(texture, 0, GL_TEXTURE_WIDTH), 64) << c.what;
        // The rewritten file holds the full chain again, from 64 x 32 down to 1 x 1.
        EXPECT_EQ(ParseCacheFile(cachePath).size(), 7u) << c.what;
        // The rejected upload raised a GL error, and the set has to have taken it off the flag
        // before returning.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
        Delete(texture);
    }
}

// DXT1 compressed here: partial blocks at the right and bottom edges repeat
// the last column and row, so every size decodes close to the image.
TEST_F(TextureSetTest, CompressedUploadKeepsTheImageForAnySize)
{
    // 64 x 32 divides into whole blocks, 61 x 31 leaves one column and three rows over, and the
    // last two sizes fit inside a single block.
    for (const cv::Size size : {cv::Size(64, 32), cv::Size(61, 31), cv::Size(3, 2), cv::Size(1, 1)}) {
        cv::Mat image(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                image.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(static_cast<uint8_t>(40 + x * 2), static_cast<uint8_t>(200 - y * 3), 90);
        // UploadImage gets a copy, so that the original stays the reference whatever happens to
        // the argument.
        cv::Mat copy = image.clone();
        GLuint texture = 0;
        ASSERT_TRUE(m_set.UploadImage(copy, texture, true, false)) << size;
        EXPECT_EQ(LevelParameter(texture, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB_S3TC_DXT1_EXT) << size;
        EXPECT_EQ(TextureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR) << size;
        const cv::Mat decoded = ReadLevel(texture, 0);
        // An ASSERT, because cv::norm throws on pictures of different sizes.
        ASSERT_EQ(decoded.size(), size);
        // A smooth gradient: RGB565 end points and 2-bit steps stay within a few levels.
        EXPECT_LE(cv::norm(decoded, image, cv::NORM_INF), 12.0) << size;
        Delete(texture);
    }
}

// The wallpaper writes caches without mipmaps, the screen saver wants them:
// a cache serves a load only when it has the levels the load needs.
TEST_F(TextureSetTest, CacheWithoutMipmapsDoesNotServeALoadThatWantsThem)
{
    const std::string path = WriteImage("day.jpg", Pattern(64, 32));
    const std::string cachePath = m_cacheFolder + "/day.jpg.cache";
    GLuint texture = 0;
    ASSERT_TRUE(LoadCached(path, texture, false));
    Delete(texture);
    // Without mipmaps the file holds level 0 alone, the state the next load has to recognise as
    // insufficient.
    ASSERT_EQ(ParseCacheFile(cachePath).size(), 1u);

    // Makes the cache count as fresh, so that the missing levels are the only reason left to turn
    // it down.
    SetWriteTime(path, WriteTime(cachePath).tv_sec - 10, 0);
    LogCapture::Clear();
    ASSERT_TRUE(LoadCached(path, texture, true));
    // The cache is tried first and found short of levels, and then the image is loaded; hence both
    // lines in one load.
    EXPECT_EQ(CountLines("Loading cached texture from " + cachePath), 1) << LogText();
    EXPECT_EQ(CountLines("Cached texture has no mipmap levels"), 1) << LogText();
    EXPECT_EQ(CountLines("Loading texture from " + path), 1) << LogText();
    EXPECT_EQ(LevelCount(texture), 7);
    EXPECT_EQ(ParseCacheFile(cachePath).size(), 7u) << "the cache is written anew with its mipmaps";
    Delete(texture);

    // The chain serves a load without mipmaps from its first level.
    SetWriteTime(path, WriteTime(cachePath).tv_sec - 10, 0);
    LogCapture::Clear();
    ASSERT_TRUE(LoadCached(path, texture, false));
    EXPECT_EQ(LogCapture::Snapshot(), std::vector<std::string>{"Loading cached texture from " + cachePath});
    // Only the first of the seven stored levels is uploaded, and the filter below must not ask for
    // mipmaps that the texture lacks.
    EXPECT_EQ(LevelCount(texture), 1);
    EXPECT_EQ(TextureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(ParseCacheFile(cachePath).size(), 7u) << "a cache that served is left as it is";
    Delete(texture);
}

TEST_F(TextureSetTest, CacheFolderThatCannotBeWrittenLeavesTheTextureFine)
{
    const std::string path = WriteImage("moon.jpg", Pattern(64, 32));
    CRenderRequest request;
    request.textureCacheFolder = m_folder + "/no-such-folder";
    GLuint texture = 0;
    // Saving is a side task: its failure is logged, but the load still succeeds and the texture is
    // compressed as usual.
    ASSERT_TRUE(m_set.LoadTexture(request, path, texture, true, false));
    EXPECT_EQ(CountLines("Error saving compressed texture"), 1) << LogText();
    EXPECT_NE(LevelParameter(texture, 0, GL_TEXTURE_COMPRESSED), GL_FALSE);
    Delete(texture);
}

TEST_F(TextureSetTest, MipmapsComeFromTheGlOrFromTheCpuChain)
{
    // Left half one colour, right half another: every level down to 1 x 1
    // must average to their mean.
    cv::Mat image(32, 64, CV_8UC3, cv::Scalar(200, 100, 50));
    image.colRange(32, 64).setTo(cv::Scalar(0, 50, 100));
    // GLEW keeps the GL entry points in global pointers. Clearing both makes the generator look
    // absent, which sends the upload to the chain computed on the CPU.
    auto* const generate = __glewGenerateMipmap;
    auto* const generateExt = __glewGenerateMipmapEXT;
    for (const bool glGenerator : {true, false}) {
        if (!glGenerator) {
            __glewGenerateMipmap = nullptr;
            __glewGenerateMipmapEXT = nullptr;
        } else {
            ASSERT_TRUE(generate != nullptr || generateExt != nullptr) << "the GL offers no generator";
        }
        cv::Mat copy = image.clone();
        GLuint texture = 0;
        LogCapture::Clear();
        const bool uploaded = m_set.UploadImage(copy, texture, false, true);
        // Restored before any ASSERT can leave the test, since the pointers are shared with the
        // tests that run later.
        __glewGenerateMipmap = generate;
        __glewGenerateMipmapEXT = generateExt;
        ASSERT_TRUE(uploaded);
        EXPECT_EQ(CountLines("Could not generate mipmap"), 0) << LogText();
        EXPECT_EQ(TextureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        ASSERT_EQ(LevelCount(texture), 7) << "GL generator: " << glGenerator;
        EXPECT_EQ(LevelParameter(texture, 6, GL_TEXTURE_WIDTH), 1);
        EXPECT_EQ(LevelParameter(texture, 6, GL_TEXTURE_HEIGHT), 1);
        EXPECT_EQ(LevelParameter(texture, 5, GL_TEXTURE_WIDTH), 2);
        const cv::Vec3b mean = ReadLevel(texture, 6).at<cv::Vec3b>(0, 0);
        // The halves average to (200 + 0) / 2 = 100, (100 + 50) / 2 = 75 and (50 + 100) / 2 = 75.
        // The tolerance of 2 allows for rounding at each level.
        EXPECT_NEAR(mean[0], 100, 2) << "GL generator: " << glGenerator;
        EXPECT_NEAR(mean[1], 75, 2);
        EXPECT_NEAR(mean[2], 75, 2);
        Delete(texture);
    }
}

// Works on a cv::Mat alone and uses no fixture, so no GL context is set up for it.
TEST(TextureSetFit, EachSideIsHalvedUntilItFits)
{
    // The sides are treated separately, so proportions may change: 8192 x 4096 under 4096 becomes
    // square. For 65 x 33 under 16 the exact quotient counts: 65 / 4 = 16.25 is still too large,
    // so 65 / 8 gives 8, and 33 / 2 = 16.5 leads to 33 / 4, also 8. Halving whole numbers (65, 32,
    // 16) would stop at 16.
    const struct {
        int width, height, maxSize, expectedWidth, expectedHeight;
    } cases[] = {
        {8192, 4096, 4096, 4096, 4096},
        {8192, 4096, 16384, 8192, 4096},
        {8192, 4096, 8192, 8192, 4096},
        {64, 32, 16, 16, 16},
        {65, 33, 16, 8, 8},
        {100, 10, 64, 50, 10},
    };
    for (const auto& c : cases) {
        LogCapture::Clear();
        CTextureSet set(&LogCapture::Write);
        cv::Mat image(c.height, c.width, CV_8UC3, cv::Scalar(10, 20, 30));
        set.FitToTextureSize(image, c.maxSize);
        EXPECT_EQ(image.cols, c.expectedWidth) << c.width << "x" << c.height << " under " << c.maxSize;
        EXPECT_EQ(image.rows, c.expectedHeight) << c.width << "x" << c.height << " under " << c.maxSize;
        // In a picture of one colour the last pixel must keep that colour, which shows that the
        // resized picture is filled right to its corner.
        EXPECT_EQ(image.at<cv::Vec3b>(image.rows - 1, image.cols - 1), cv::Vec3b(10, 20, 30));
        // An image that already fits is left without a word in the log.
        if (c.expectedWidth == c.width && c.expectedHeight == c.height) {
            EXPECT_TRUE(LogCapture::Snapshot().empty()) << LogText();
        } else {
            const std::vector<std::string> expected = {"Resizing texture to " + std::to_string(c.expectedWidth) + "x"
                                                           + std::to_string(c.expectedHeight),
                                                       "Resized."};
            EXPECT_EQ(LogCapture::Snapshot(), expected);
        }
    }
}

// Adds a request that wants all five textures. Tests change single fields of it and call Update,
// as successive frames would.
class TextureSetUpdateTest : public TextureSetTest {
protected:
    void SetUp() override
    {
        // Has to run first: it creates the folder that WriteImage writes into.
        TextureSetTest::SetUp();
        m_request.day = WriteImage("day.jpg", Pattern(64, 32));
        m_request.night = WriteImage("night.jpg", Pattern(64, 32));
        m_request.clouds = WriteImage("clouds.jpg", Pattern(64, 32));
        m_request.mask = WriteImage("mask.png", Pattern(64, 32));
        m_request.moonTexture = WriteImage("moon.jpg", Pattern(64, 32));
        m_request.spherical = 1;
        m_request.cloudfactor = 90;
        // The value itself means nothing here; tests change it to signal that the clouds file has
        // been replaced.
        m_request.cloudsFileTime = 100;
        LogCapture::Clear();
    }

    // Clears the log first, so line counts after a call cover that call alone.
    bool Update()
    {
        LogCapture::Clear();
        return m_set.UpdateTextures(m_request);
    }

    CRenderRequest m_request;
};

TEST_F(TextureSetUpdateTest, LoadsTheFiveTexturesOnceAndOnlyWhatChanges)
{
    // Kept to bring back the full request after the test has switched most of it off.
    const CRenderRequest everything = m_request;
    ASSERT_TRUE(Update()) << LogText();
    EXPECT_EQ(CountLines("Loading texture from "), 5) << LogText();
    EXPECT_EQ(CountLines("Uploading Moon texture..."), 1);
    const GLuint names[] = {m_set.Day(), m_set.Night(), m_set.Clouds(), m_set.Mask(), m_set.Moon()};
    for (GLuint name : names)
        EXPECT_NE(name, 0u);
    // A set drops duplicates, so five entries mean that no two textures share a name.
    EXPECT_EQ(std::set<GLuint>(std::begin(names), std::end(names)).size(), 5u);
    EXPECT_NE(LevelParameter(m_set.Day(), 0, GL_TEXTURE_COMPRESSED), GL_FALSE);
    EXPECT_EQ(LevelParameter(m_set.Mask(), 0, GL_TEXTURE_COMPRESSED), GL_FALSE) << "the mask stays exact";
    // Only its red channel is read by the surface shader, and only that is kept.
    EXPECT_EQ(LevelParameter(m_set.Mask(), 0, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE8);
    // Channel 2 is red in OpenCV's BGR order. A luminance texture is read back with its value in
    // red and zero in the other two channels, so only red can be compared.
    cv::Mat maskRed;
    cv::extractChannel(cv::imread(m_request.mask), maskRed, 2);
    cv::Mat maskTexels;
    cv::extractChannel(ReadLevel(m_set.Mask(), 0), maskTexels, 2);
    EXPECT_EQ(cv::norm(maskTexels, maskRed, cv::NORM_INF), 0.0);

    ASSERT_TRUE(Update());
    EXPECT_TRUE(LogCapture::Snapshot().empty()) << "an unchanged request loads nothing:\n" << LogText();

    // A replaced clouds file shows as a new file time under the same name.
    m_request.cloudsFileTime = 200;
    ASSERT_TRUE(Update());
    EXPECT_EQ(CountLines("Loading texture from "), 1);
    EXPECT_EQ(CountLines("Loading texture from " + m_request.clouds), 1) << LogText();

    // Textures that are not wanted are neither loaded nor deleted.
    const GLuint clouds = m_set.Clouds();
    const GLuint night = m_set.Night();
    const GLuint mask = m_set.Mask();
    // Each texture is switched off while its file or file time changes too: clouds by a zero
    // factor, night by simple shadows, the mask by the flat view. The two new files do not exist,
    // so an attempt to load them would show as a failure.
    m_request.cloudfactor = 0;
    m_request.cloudsFileTime = 300;
    m_request.simpleShadows = true;
    m_request.night = m_folder + "/other-night.jpg";
    m_request.spherical = 0;
    m_request.mask = m_folder + "/other-mask.png";
    ASSERT_TRUE(Update());
    EXPECT_TRUE(LogCapture::Snapshot().empty()) << LogText();
    EXPECT_EQ(m_set.Clouds(), clouds);
    EXPECT_EQ(m_set.Night(), night);
    EXPECT_EQ(m_set.Mask(), mask);
    EXPECT_TRUE(glIsTexture(clouds) && glIsTexture(night) && glIsTexture(mask));

    // Releasing forgets everything, so the same request loads all again.
    m_set.Release();
    EXPECT_EQ(m_set.Day(), 0u);
    // Checks that the GL object itself is gone and not merely the number the set had stored.
    EXPECT_FALSE(glIsTexture(clouds));
    m_request = everything;
    ASSERT_TRUE(Update());
    EXPECT_EQ(CountLines("Loading texture from "), 5) << LogText();
}

// Prefetching only moves the work to other threads: the same textures, the
// same log lines in the same order, and a prefetch for a request that then
// changes costs nothing but the work.
TEST_F(TextureSetUpdateTest, PrefetchedLoadsMatchLoadsOnTheGlThread)
{
    m_request.textureCacheFolder = m_cacheFolder;
    m_request.day = WriteImage("day.jpg", Noise(64, 32));
    // Loads without a prefetch to record the expected log and texels, and fills the cache folder
    // along the way.
    ASSERT_TRUE(Update()) << LogText();
    const std::vector<std::string> direct = LogCapture::Snapshot();
    const cv::Mat day = ReadLevel(m_set.Day(), 0);

    // The order matters: the first pass starts from an emptied cache folder and fills it, and the
    // second then finds all five files there.
    for (const bool cached : {false, true}) {
        if (!cached) {
            std::filesystem::remove_all(m_cacheFolder);
            std::filesystem::create_directory(m_cacheFolder);
        }
        CTextureSet other(&LogCapture::Write);
        LogCapture::Clear();
        // Differs from the real request in the night image only, so one prefetched picture turns
        // out not to be wanted.
        CRenderRequest stale = m_request;
        stale.night = WriteImage("other-night.jpg", Pattern(64, 32));
        other.Prefetch(stale);
        other.Prefetch(m_request);
        // The lines appear only once UpdateTextures takes over the results on the calling thread,
        // which is what keeps their order the same as without a prefetch.
        EXPECT_TRUE(LogCapture::Snapshot().empty()) << "workers do not log:\n" << LogText();
        ASSERT_TRUE(other.UpdateTextures(m_request)) << LogText();
        if (!cached) {
            // The complete log must match, including its order, and the unwanted night image must
            // leave no line in it.
            EXPECT_EQ(LogCapture::Snapshot(), direct);
        } else {
            EXPECT_EQ(CountLines("Loading cached texture from "), 5) << LogText();
            EXPECT_EQ(CountLines("Loading texture from "), 0) << LogText();
        }
        EXPECT_EQ(cv::norm(ReadLevel(other.Day(), 0), day, cv::NORM_INF), 0.0) << "cached: " << cached;
        other.Release();
    }
}

// The mask is cached as its exact channel, not compressed: a grayscale JPEG
// (as shipped) decodes straight to that channel, the cache gives back the same
// texels, and a cache file of the other kind under the same name (compressed
// for a mask, or the other way round) serves neither.
TEST_F(TextureSetUpdateTest, TheWaterMaskIsCachedExactly)
{
    cv::Mat gray;
    cv::cvtColor(Noise(64, 32), gray, cv::COLOR_BGR2GRAY);
    m_request.mask = WriteImage("mask.jpg", gray);
    m_request.textureCacheFolder = m_cacheFolder;
    cv::Mat expected;
    // Taken from the written file and not from gray, because JPEG changes the values slightly.
    cv::extractChannel(cv::imread(m_request.mask, cv::IMREAD_COLOR), expected, 2);
    const std::string maskCache = m_cacheFolder + "/mask.jpg.cache";
    const std::string dayCache = m_cacheFolder + "/day.jpg.cache";
    const auto maskTexels = [](GLuint texture) {
        cv::Mat red;
        cv::extractChannel(ReadLevel(texture, 0), red, 2);
        return red;
    };

    ASSERT_TRUE(Update()) << LogText();
    EXPECT_EQ(cv::norm(maskTexels(m_set.Mask()), expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(CountLines("Saving texture to " + maskCache), 1) << LogText();
    ASSERT_TRUE(std::filesystem::exists(maskCache));
    // Without the release the unchanged request would load nothing, and the cache would go
    // untested.
    m_set.Release();

    ASSERT_TRUE(Update()) << LogText();
    EXPECT_EQ(CountLines("Loading cached texture from " + maskCache), 1) << LogText();
    EXPECT_EQ(CountLines("Loading texture from "), 0) << LogText();
    EXPECT_EQ(LevelParameter(m_set.Mask(), 0, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE8);
    EXPECT_EQ(cv::norm(maskTexels(m_set.Mask()), expected, cv::NORM_INF), 0.0);
    // Texels of the day texture as the cache gives them, to compare with after the swap.
    const cv::Mat day = ReadLevel(m_set.Day(), 0);
    m_set.Release();

    // Swap the two files: each is newer than its image, and neither fits.
    const std::string swap = m_cacheFolder + "/swap";
    // Renaming keeps the write times, so both files still count as fresh and only their contents
    // can rule them out.
    std::filesystem::rename(maskCache, swap);
    std::filesystem::rename(dayCache, maskCache);
    std::filesystem::rename(swap, dayCache);
    ASSERT_TRUE(Update()) << LogText();
    EXPECT_EQ(CountLines("Loading texture from " + m_request.mask), 1) << LogText();
    EXPECT_EQ(CountLines("Loading texture from " + m_request.day), 1) << LogText();
    EXPECT_EQ(cv::norm(maskTexels(m_set.Mask()), expected, cv::NORM_INF), 0.0);
    // Compressing the same image again must give the same texels as before.
    EXPECT_EQ(cv::norm(ReadLevel(m_set.Day(), 0), day, cv::NORM_INF), 0.0);
}

TEST_F(TextureSetUpdateTest, MissingImagesFailTheFrameExceptForClouds)
{
    const std::string day = m_request.day;
    m_request.clouds = m_folder + "/missing-clouds.jpg";
    ASSERT_TRUE(Update()) << "missing clouds only cost the clouds";
    EXPECT_EQ(CountLines("Could not load texture from " + m_request.clouds + "!"), 1);
    // The failed clouds load is remembered together with its file time, so a missing file does not
    // cost an attempt in every frame.
    ASSERT_TRUE(Update());
    EXPECT_TRUE(LogCapture::Snapshot().empty()) << "no retry until the clouds file changes:\n" << LogText();

    m_request.day = m_folder + "/missing-day.jpg";
    EXPECT_FALSE(Update());
    EXPECT_EQ(m_set.Day(), 0u);
    // Since Update clears the log, the one message counted below comes from this second attempt.
    EXPECT_FALSE(Update());
    EXPECT_EQ(CountLines("Could not load texture from " + m_request.day + "!"), 1) << "a later frame retries";

    // Going back to the file that failed to be replaced loads it again.
    m_request.day = day;
    // The day name is the one that loaded before the failure. It must not be taken for unchanged,
    // because its texture is gone.
    ASSERT_TRUE(Update());
    EXPECT_NE(m_set.Day(), 0u);
    const std::string night = m_request.night;
    m_request.night = m_folder + "/missing-night.jpg";
    // The same for the night image, this time after a single failed frame.
    EXPECT_FALSE(Update());
    m_request.night = night;
    ASSERT_TRUE(Update());
    EXPECT_NE(m_set.Night(), 0u);
}

} // namespace
