/*
 * Stores texture levels in a flat binary file and reads them back, checking the layout before a
 * level is accepted. A file is a run of records, largest level first, each a 16-byte header and
 * its data, closed by a zero size. The Append functions build those bytes, CReplacingFile writes
 * bytes under a temporary name and renames the result, and ReadTextureCacheFile maps a file for
 * ParseTextureCache. PruneTextureCache deletes files by age, recognising them by the suffix that
 * TextureCachePath adds.
 */
#include "engine/TextureCache.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRecordHeaderBytes = 16; // size, width, height, internal format

// Writes the low byte first whatever the host's byte order: 258 becomes 02 01 00 00. ReadInt32 is
// the inverse.
void AppendInt32(std::vector<uint8_t>& out, int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(bits >> shift));
}

int32_t ReadInt32(const uint8_t* bytes)
{
    const uint32_t bits =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return static_cast<int32_t>(bits);
}

} // namespace

std::string TextureCachePath(const std::string& cacheFolder, const std::string& imagePath)
{
    // Only the part after the last slash or backslash counts: "maps/earth.jpg" with folder
    // "/tmp/c" gives "/tmp/c/earth.jpg.cache". Same-named images from different folders therefore
    // share a path.
    const size_t slash = imagePath.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    std::string path = cacheFolder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + fileName + ".cache";
}

void AppendTextureCacheRecord(std::vector<uint8_t>& out, const CTextureCacheLevel* level)
{
    // Null writes the closing mark, a lone zero size with no other header fields.
    if (level == nullptr) {
        AppendInt32(out, 0);
        return;
    }
    AppendTextureCacheRecordHeader(out, level->data.size(), level->width, level->height, level->internalFormat);
    out.insert(out.end(), level->data.begin(), level->data.end());
}

void AppendTextureCacheRecordHeader(std::vector<uint8_t>& out, size_t dataSize, int32_t width, int32_t height,
                                    int32_t internalFormat)
{
    // The size has to be 1 to 2147483647: the parser takes 0 as the end of the records and rejects
    // a negative value.
    AppendInt32(out, static_cast<int32_t>(dataSize));
    AppendInt32(out, width);
    AppendInt32(out, height);
    AppendInt32(out, internalFormat);
}

bool ParseTextureCache(const std::vector<uint8_t>& file, int maxTextureSize, std::vector<CTextureCacheLevel>& levels)
{
    return ParseTextureCache(file.data(), file.size(), maxTextureSize, levels);
}

bool ParseTextureCache(const uint8_t* file, size_t fileSize, int maxTextureSize,
                       std::vector<CTextureCacheLevel>& levels)
{
    levels.clear();
    size_t offset = 0;
    const auto fail = [&levels] {
        levels.clear();
        return false;
    };
    try {
        for (;;) {
            // offset never passes fileSize, so the unsigned subtraction cannot wrap.
            if (fileSize - offset < 4)
                return fail();
            const int32_t size = ReadInt32(&file[offset]);
            offset += 4;
            // The end mark counts only after at least one level; bytes behind it are not looked
            // at.
            if (size == 0)
                return !levels.empty() || fail();

            if (size < 0 || fileSize - offset < kRecordHeaderBytes - 4)
                return fail();
            CTextureCacheLevel level;
            level.width = ReadInt32(&file[offset]);
            level.height = ReadInt32(&file[offset + 4]);
            level.internalFormat = ReadInt32(&file[offset + 8]);
            offset += kRecordHeaderBytes - 4;
            // size is positive here, so the cast keeps its value; comparing with the bytes left
            // avoids a sum that could overflow.
            if (static_cast<size_t>(size) > fileSize - offset)
                return fail();

            if (levels.empty()) {
                if (level.width < 1 || level.height < 1 || level.width > maxTextureSize
                    || level.height > maxTextureSize)
                    return fail();
            } else {
                // Each side halves, rounding down, but not below 1: 5 x 3 is followed by 2 x 1,
                // then 1 x 1, after which no level may follow. A chain may stop earlier.
                const CTextureCacheLevel& previous = levels.back();
                if (previous.width == 1 && previous.height == 1)
                    return fail();
                if (level.width != std::max(previous.width / 2, 1) || level.height != std::max(previous.height / 2, 1)
                    || level.internalFormat != previous.internalFormat)
                    return fail();
            }
            level.data.assign(file + offset, file + offset + size);
            offset += size;
            levels.push_back(std::move(level));
        }
    } catch (const std::bad_alloc&) {
        return fail();
    }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes)
{
    bytes.clear();
    const int fd = OpenRegularFile(path, O_RDONLY);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr) {
        // fdopen takes over the descriptor only on success; from then on fclose closes it.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    struct stat status {};
    bool ok = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)
              && static_cast<uint64_t>(status.st_size) <= maxBytes;
    if (ok) {
        try {
            bytes.resize(static_cast<size_t>(status.st_size));
            // A file that shrank since fstat gives a short read and fails; an empty file succeeds
            // with no bytes.
            ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::fclose(file);
    if (!ok)
        bytes.clear();
    return ok;
}

bool ReadTextureCacheFile(const std::string& path, uint64_t maxBytes, int maxTextureSize,
                          std::vector<CTextureCacheLevel>& levels)
{
    levels.clear();
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat status {};
    // mmap refuses a length of 0, so an empty file is turned away first.
    const bool fits = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0
                      && static_cast<uint64_t>(status.st_size) <= maxBytes;
    void* mapping = MAP_FAILED;
    if (fits)
        mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return false;
    const bool parsed = ParseTextureCache(static_cast<const uint8_t*>(mapping), static_cast<size_t>(status.st_size),
                                          maxTextureSize, levels);
    // ParseTextureCache copied the data into levels, so nothing points into the mapping any more.
    munmap(mapping, static_cast<size_t>(status.st_size));
    return parsed;
}

void PruneTextureCache(const std::string& folder, long long unusedSince, long long abandonedBefore)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return;
    static const std::string kSuffix = ".cache";
    // A file being written: "<name>.cache." and mkstemp's six characters.
    static const std::size_t kTemporaryTail = kSuffix.size() + 7;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        const bool cache =
            name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
        // For "a.jpg.cache.Ab12Cd" (18 characters) the tail is 13, so the 7 characters from index
        // 5 must be ".cache.".
        const bool temporary = !cache && name.size() > kTemporaryTail
                               && name.compare(name.size() - kTemporaryTail, kSuffix.size() + 1, kSuffix + ".") == 0;
        if (!cache && !temporary)
            continue;
        struct stat status {};
        // Not following links: a link is never ours to delete, nor its target.
        if (fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        // Access times can lag or stay fixed under some mount options, so the newer of the two
        // counts.
        const long long lastUse = std::max<long long>(status.st_atim.tv_sec, status.st_mtim.tv_sec);
        // A temporary is left only by a writer that was killed: one that
        // has not been written for long is nobody's.
        if (cache ? lastUse < unusedSince : status.st_mtim.tv_sec < abandonedBefore)
            unlinkat(dirfd(directory), entry->d_name, 0);
    }
    closedir(directory);
}

CReplacingFile::~CReplacingFile() { Discard(); }

bool CReplacingFile::Open(const std::string& path)
{
    Discard();
    m_path = path;
    // The temporary lies in the target's own folder, so the rename in Commit normally stays within
    // one file system and replaces the old file in a single step.
    std::string pattern = path + ".XXXXXX";
    m_fd = mkstemp(pattern.data());
    if (m_fd < 0)
        return false;
    m_temporaryPath = pattern;
    m_failed = false;
    return true;
}

void CReplacingFile::Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }

void CReplacingFile::Write(const uint8_t* bytes, size_t size)
{
    size_t written = 0;
    while (!m_failed && written < size) {
        const ssize_t n = ::write(m_fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 counts as failure, which keeps the loop from spinning. The flag makes later
        // writes do nothing and Commit fail.
        if (n <= 0)
            m_failed = true;
        else
            written += static_cast<size_t>(n);
    }
}

bool CReplacingFile::Commit()
{
    if (m_fd < 0)
        return false;
    // close can report a delayed write error, so its result is checked before the rename. m_fd is
    // reset at once so that Discard does not close it twice.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (m_failed || !closed || std::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0) {
        Discard();
        return false;
    }
    m_temporaryPath.clear();
    return true;
}

void CReplacingFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryPath.empty()) {
        std::remove(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}
