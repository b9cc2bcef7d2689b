/*
 * Checks the texture cache in three parts: how a cache path is formed, how mipmap levels are
 * packed into bytes and parsed back, and how cache files are replaced, read and pruned on disk. A
 * cache file is a run of records, each a 16-byte header (size, width, height, internal format)
 * followed by as many data bytes as the size says, and it ends with a zero size. The parsing tests
 * build one good file in memory and damage copies of it, so a rejection comes down to a single
 * change. The disk tests each work in a temporary folder of their own.
 */
#include "engine/TextureCache.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

namespace {

// The byte count is given on its own rather than derived from the dimensions, so a test can build
// a record whose data does not match them, such as 3 bytes for 258 x 772.
CTextureCacheLevel Level(int width, int height, int format, size_t bytes, uint8_t fill)
{
    CTextureCacheLevel level;
    level.width = width;
    level.height = height;
    level.internalFormat = format;
    level.data.assign(bytes, fill);
    return level;
}

// A well-formed three-level chain 8 x 4, 4 x 2, 2 x 1 (DXT1 block sizes).
std::vector<uint8_t> ThreeLevelFile()
{
    std::vector<uint8_t> file;
    // Partial blocks count whole at 8 bytes each: 8 x 4 is two blocks, 4 x 2 and 2 x 1 are one.
    // The fill bytes differ so that data taken from the wrong record shows.
    const CTextureCacheLevel levels[] = {Level(8, 4, 0x83F0, 16, 0xA1), Level(4, 2, 0x83F0, 8, 0xB2),
                                         Level(2, 1, 0x83F0, 8, 0xC3)};
    for (const CTextureCacheLevel& level : levels)
        AppendTextureCacheRecord(file, &level);
    // A null level writes the four-byte terminator, which brings the file to 32 + 24 + 24 + 4 = 84
    // bytes.
    AppendTextureCacheRecord(file, nullptr);
    return file;
}

// Overwrites four bytes in place, lowest first; they must already exist, as the vector is not
// grown. The cast to unsigned makes a negative value shift as its bit pattern: -16 is stored as F0
// FF FF FF.
void PutInt32(std::vector<uint8_t>& file, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

} // namespace

TEST(TextureCachePath, TakesTheFileNameAfterTheLastSlashOrBackslash)
{
    // Both separators count on every platform and the later one wins. The image's own extension
    // stays in the name, so day.jpg and day.png would not share a cache, and a folder ending in a
    // slash gets no second one.
    const struct {
        const char* folder;
        const char* image;
        const char* expected;
    } cases[] = {
        {"/data", "/opt/lumora/images/day_01.jpg", "/data/day_01.jpg.cache"},
        {"/data/", "/opt/images/moon.png", "/data/moon.png.cache"},
        {"/data", "C:\\Program Files\\Lumora\\images\\night.jpg", "/data/night.jpg.cache"},
        {"/data", "mixed/dir\\x.jpg", "/data/x.jpg.cache"},
        {"/data", "bare.jpg", "/data/bare.jpg.cache"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextureCachePath(c.folder, c.image), c.expected) << c.image;
}

TEST(TextureCacheFormat, RecordsAreLittleEndianWithAZeroTerminator)
{
    std::vector<uint8_t> file;
    // Width and height have two different non-zero bytes each, so a swapped byte order cannot
    // pass: 0x0102 must appear as 02 01 00 00.
    const CTextureCacheLevel level = Level(0x0102, 0x0304, 0x83F0, 3, 0x7E);
    AppendTextureCacheRecord(file, &level);
    AppendTextureCacheRecord(file, nullptr);
    const std::vector<uint8_t> expected = {3,    0,    0, 0, 0x02, 0x01, 0,    0, 0x04, 0x03, 0, 0,
                                           0xF0, 0x83, 0, 0, 0x7E, 0x7E, 0x7E, 0, 0,    0,    0};
    EXPECT_EQ(file, expected);
}

TEST(TextureCacheFormat, ParsesAWellFormedChain)
{
    std::vector<CTextureCacheLevel> levels;
    // 16384 is the largest side accepted, far above the 8 used here, so the limit plays no part in
    // this test.
    ASSERT_TRUE(ParseTextureCache(ThreeLevelFile(), 16384, levels));
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].width, 8);
    EXPECT_EQ(levels[0].height, 4);
    EXPECT_EQ(levels[2].width, 2);
    EXPECT_EQ(levels[2].height, 1);
    EXPECT_EQ(levels[1].internalFormat, 0x83F0);
    EXPECT_EQ(levels[1].data, std::vector<uint8_t>(8, 0xB2));
}

TEST(TextureCacheFormat, EveryTruncationIsRejected)
{
    const std::vector<uint8_t> file = ThreeLevelFile();
    // Tries lengths 0 to 83 of the 84 bytes. Cuts at 32, 56 and 80 fall exactly between records,
    // where only the missing terminator gives the file away.
    for (size_t length = 0; length < file.size(); ++length) {
        std::vector<CTextureCacheLevel> levels;
        EXPECT_FALSE(ParseTextureCache({file.begin(), file.begin() + length}, 16384, levels)) << length;
        EXPECT_TRUE(levels.empty());
    }
}

TEST(TextureCacheFormat, GarbledRecordsAreRejected)
{
    // Offsets into ThreeLevelFile: record 0 at 0 (data 16), record 1 at 32
    // (data 8), record 2 at 56 (data 8), terminator at 80.
    const struct {
        const char* what;
        size_t offset;
        int32_t value;
    } cases[] = {
        {"negative size", 0, -16},
        {"size past the end of the file", 0, 0x7FFFFFFF},
        {"size running into the next record", 32, 9},
        {"zero width", 4, 0},
        {"negative height", 8, -4},
        {"wider than the texture limit", 4, 1 << 20},
        {"level that does not halve", 36, 8},
        {"format changing between levels", 44, 0x83F1},
        {"no terminator, garbage instead", 80, 12345},
    };
    // Each case changes one field of a fresh copy. With size 9 at offset 32, for example, the next
    // header would start at 57 instead of 56, and its size would read as 0x02000000.
    for (const auto& c : cases) {
        std::vector<uint8_t> file = ThreeLevelFile();
        PutInt32(file, c.offset, c.value);
        std::vector<CTextureCacheLevel> levels;
        EXPECT_FALSE(ParseTextureCache(file, 16384, levels)) << c.what;
        EXPECT_TRUE(levels.empty()) << c.what;
    }

    std::vector<CTextureCacheLevel> levels;
    EXPECT_FALSE(ParseTextureCache({0, 0, 0, 0}, 16384, levels)) << "terminator without any level";

    // Halving stops at 1, so a second 1 x 1 level would pass a check of the dimensions alone; the
    // chain has to end at the first one.
    std::vector<uint8_t> pastOneByOne;
    const CTextureCacheLevel one = Level(1, 1, 0x83F0, 8, 1);
    AppendTextureCacheRecord(pastOneByOne, &one);
    AppendTextureCacheRecord(pastOneByOne, &one);
    AppendTextureCacheRecord(pastOneByOne, nullptr);
    EXPECT_FALSE(ParseTextureCache(pastOneByOne, 16384, levels)) << "a level after 1 x 1";
}

TEST(TextureCacheFile, ReplacesTheFileWholeAndLeavesNoTemporaryBehind)
{
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumora-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "day.jpg.cache").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // replacement starts. Being longer than three bytes, it would leave a tail if it were
    // overwritten in place.
    std::ofstream(path) << "old contents that are longer than the new ones";

    CReplacingFile file;
    ASSERT_TRUE(file.Open(path));
    file.Write({1, 2, 3});
    ASSERT_TRUE(file.Commit());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, 1024));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

    {
        // The inner scope destroys the writer without a Commit, which has to drop its data and its
        // temporary file.
        CReplacingFile abandoned;
        ASSERT_TRUE(abandoned.Open(path));
        abandoned.Write({9, 9});
    }
    ASSERT_TRUE(ReadWholeFile(path, bytes, 1024));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3})) << "an abandoned write must not touch the file";
    EXPECT_FALSE(ReadWholeFile(path, bytes, 2)) << "larger than the limit";
    // Counts the folder's entries: only day.jpg.cache may remain after one committed and one
    // abandoned write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    CReplacingFile unwritable;
    EXPECT_FALSE(unwritable.Open((folder / "missing" / "x.cache").string()));
    std::filesystem::remove_all(folder);
}

TEST(TextureCacheFile, ReadingAFileGivesWhatParsingItsBytesGives)
{
    char pattern[] = "/tmp/lumora-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "day.jpg.cache").string();
    const std::vector<uint8_t> file = ThreeLevelFile();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::vector<CTextureCacheLevel> expected;
    ASSERT_TRUE(ParseTextureCache(file, 16384, expected));
    std::vector<CTextureCacheLevel> levels;
    // The limit is inclusive: a file of exactly 84 bytes passes under 84, and the same file fails
    // under 83 below.
    ASSERT_TRUE(ReadTextureCacheFile(path, file.size(), 16384, levels));
    ASSERT_EQ(levels.size(), expected.size());
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(levels[i].data, expected[i].data) << i;

    EXPECT_FALSE(ReadTextureCacheFile(path, file.size() - 1, 16384, levels)) << "larger than the limit";
    // The vector still held three levels from the successful read, so this shows that a failure
    // empties it.
    EXPECT_TRUE(levels.empty());
    EXPECT_FALSE(ReadTextureCacheFile((folder / "missing.cache").string(), 1024, 16384, levels));
    std::ofstream(folder / "empty.cache");
    EXPECT_FALSE(ReadTextureCacheFile((folder / "empty.cache").string(), 1024, 16384, levels));
    EXPECT_FALSE(ReadTextureCacheFile(folder.string(), 1024, 16384, levels)) << "a folder";
    // A FIFO in the place of a cache file is passed by, not waited on.
    const std::string fifo = (folder / "fifo.jpg.cache").string();
    // Nobody opens the other end, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadTextureCacheFile(fifo, 1024, 16384, levels));
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(ReadWholeFile(fifo, bytes, 1024));
    std::filesystem::remove_all(folder);
}

TEST(TextureCacheFile, PruningDeletesOnlyCacheFilesUnusedSinceTheGivenTime)
{
    lumora_test::CTempFolder temp("texture-cache-prune");
    const std::filesystem::path folder = temp.Path();
    constexpr time_t kCutoff = 1700000000; // seconds since the epoch
    // Two limits apply: cache files go by kCutoff, temporaries by this one, which lies 40 days
    // later.
    constexpr time_t kAbandoned = kCutoff + 40 * 24 * 3600;
    // A cache file goes only when both its times are before the cutoff; either one being later
    // keeps it. For a temporary the read time does not count, and a suffix of two characters, as
    // in old.cache.XY, does not make a file one.
    const struct {
        const char* name;
        time_t readAt, writtenAt;
        bool kept;
    } cases[] = {
        {"old.jpg.cache", kCutoff - 100, kCutoff - 200, false},
        {"read-recently.jpg.cache", kCutoff + 100, kCutoff - 200, true},
        {"written-recently.jpg.cache", kCutoff - 100, kCutoff + 100, true},
        {"old-but-no-cache.jpg", kCutoff - 100, kCutoff - 200, true},
        // Temporaries of killed writers go by their last write.
        {"abandoned.jpg.cache.XYZ123", kCutoff + 100, kAbandoned - 10, false},
        {"being-written.jpg.cache.XYZ123", kCutoff - 100, kAbandoned + 10, true},
        {"old.cache.XY", kCutoff - 100, kCutoff - 200, true},
    };
    for (const auto& c : cases) {
        const std::string path = (folder / c.name).string();
        std::ofstream(path) << "x";
        // The first entry is the access time, the second the modification time. They are set after
        // the stream has closed, since writing would move them again.
        const timespec times[2] = {{c.readAt, 0}, {c.writtenAt, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // A link is never followed nor deleted, however old its target.
    std::filesystem::create_directory(folder / "elsewhere");
    // The target lies in a subfolder and is old enough to be pruned, so its survival also shows
    // that pruning does not descend into folders.
    const std::string target = (folder / "elsewhere" / "kept.jpg.cache").string();
    std::ofstream(target) << "x";
    const timespec old[2] = {{kCutoff - 100, 0}, {kCutoff - 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
    std::filesystem::create_symlink(target, folder / "link.jpg.cache");

    PruneTextureCache(folder.string(), kCutoff, kAbandoned);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder / c.name), c.kept) << c.name;
    // is_symlink looks at the link itself, whereas exists would follow it and answer for the
    // target.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.jpg.cache"));
    EXPECT_TRUE(std::filesystem::exists(target));
    PruneTextureCache((folder / "missing").string(), kCutoff, kAbandoned); // no folder: nothing to do
}
