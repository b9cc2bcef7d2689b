#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The compressed texture cache file: one record per mipmap level, starting at
// level 0, then a terminator. No header. Every integer is 32-bit signed,
// little-endian:
//   size (bytes of data; 0 = terminator, nothing follows), width, height,
//   internal format (the driver's GL enumeration value), data (size bytes).
// The data is the driver's own compressed image, so a file is only good for
// drivers that accept that format.

struct CTextureCacheLevel {
    int32_t width = 0;
    int32_t height = 0;
    int32_t internalFormat = 0;
    std::vector<uint8_t> data;
};

// "<folder>/<image file name>.cache". The image's file name is the part of its
// path after the last slash or backslash, so "C:\x\day.jpg" and "/x/day.jpg"
// both give "day.jpg.cache".
std::string TextureCachePath(const std::string& cacheFolder, const std::string& imagePath);

// Appends one level record, or the terminator when `level` is null.
void AppendTextureCacheRecord(std::vector<uint8_t>& out, const CTextureCacheLevel* level);
// Appends the fields of a record that come before its `dataSize` bytes.
void AppendTextureCacheRecordHeader(std::vector<uint8_t>& out, size_t dataSize, int32_t width, int32_t height,
                                    int32_t internalFormat);

// Parses a whole cache file. Accepts only a well-formed chain: at least one
// level, every size, width and height positive and inside the file, widths
// and heights no larger than `maxTextureSize` and halving from level to level
// the way GL's mipmap chain does (max(1, size / 2)), one internal format
// throughout, nothing after a 1 x 1 level, and a terminator. Anything else (cut short,
// garbled) returns false and leaves `levels` empty; nothing is allocated
// beyond what the file holds.
bool ParseTextureCache(const std::vector<uint8_t>& file, int maxTextureSize, std::vector<CTextureCacheLevel>& levels);

// The same over bytes in memory.
bool ParseTextureCache(const uint8_t* file, size_t fileSize, int maxTextureSize,
                       std::vector<CTextureCacheLevel>& levels);

// Reads and parses a cache file: mapped, not read into a buffer, so the level
// data is copied once, straight from the page cache. False when it cannot be
// opened, is empty or larger than `maxBytes`, or does not parse. Our writers
// replace cache files by renaming, so a mapped file never shrinks under us.
bool ReadTextureCacheFile(const std::string& path, uint64_t maxBytes, int maxTextureSize,
                          std::vector<CTextureCacheLevel>& levels);

// Reads a whole file into memory; false when it cannot be opened or read, or
// is larger than `maxBytes`.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes);

// Deletes the cache files ("*.cache", regular files only) in `folder` that
// were neither written nor read since `unusedSince` (seconds since the epoch;
// a load marks its file's access time), and the temporary files of writers
// that were killed ("*.cache.XXXXXX") last written before `abandonedBefore`.
// Other files are left alone.
void PruneTextureCache(const std::string& folder, long long unusedSince, long long abandonedBefore);

// Writes a file through a temporary file in the same folder and a rename, so a
// reader (another process drawing the screen saver's preview, say) never sees
// a half-written cache. The temporary is removed unless Commit succeeds.
class CReplacingFile {
public:
    CReplacingFile() = default;
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    // Creates the temporary beside `path`; false when that is impossible.
    bool Open(const std::string& path);
    // Appends bytes; a failure is remembered and reported by Commit.
    void Write(const std::vector<uint8_t>& bytes);
    void Write(const uint8_t* bytes, size_t size);
    // Closes the temporary and renames it over `path`.
    bool Commit();

private:
    void Discard();

    std::string m_path;
    std::string m_temporaryPath;
    int m_fd = -1;
    bool m_failed = false;
};
