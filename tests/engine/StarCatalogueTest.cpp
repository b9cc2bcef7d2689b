/*
 * Checks the embedded star table in four ways: byte for byte against the committed data file, by
 * its numeric rules, against the known places of a few bright stars, and against a fresh run of
 * the generating tool. A row holds x, y and z in scene units, then a grey. The file comparisons go
 * through ReadFile and SameAsEmbedded, with paths built on SourceDir. The landmark search depends
 * on the brightest-first order that another test verifies, so if both fail, look at the order
 * first.
 */
#include "engine/StarCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 30000.0; // scene units

// The repository root: from the test environment, else from this file's own
// (absolute) path, tests/engine/StarCatalogueTest.cpp.
std::string SourceDir()
{
    // The environment variable wins and is returned as it stands, without a check that the folder
    // exists.
    if (const char* dir = std::getenv("LUMORA_SOURCE_DIR"))
        return dir;
    const std::string file = __FILE__;
    const std::string tail = "/tests/engine/StarCatalogueTest.cpp";
    // The tail begins with a slash, so "/a/b/tests/engine/StarCatalogueTest.cpp" yields "/a/b",
    // while a relative path without that slash falls through to the current directory.
    if (file.size() > tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0)
        return file.substr(0, file.size() - tail.size());
    return ".";
}

std::vector<char> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which then fails the size comparison in
    // SameAsEmbedded.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

bool SameAsEmbedded(const std::vector<char>& bytes)
{
    // The size is compared first, so memcmp never reads past the end of either block.
    return bytes.size() == sizeof(StarCatalogue) && std::memcmp(bytes.data(), StarCatalogue, bytes.size()) == 0;
}

float Grey(std::size_t i) { return StarCatalogue[i][3]; }

TEST(StarCatalogueTest, EmbedsTheCommittedDataFileVerbatim)
{
    // At 16 bytes for a row of four floats, this is 119616 rows.
    EXPECT_EQ(sizeof(StarCatalogue), 1913856u);
    EXPECT_TRUE(SameAsEmbedded(ReadFile(SourceDir() + "/data/star_catalogue.bin")));
}

TEST(StarCatalogueTest, EveryEntryLiesOnTheSkySphereWithAGreyInRange)
{
    for (std::size_t i = 0; i < kStarCatalogueCount; ++i) {
        const float* s = StarCatalogue[i];
        // Neighbouring floats near 30000 are about 0.002 apart, so the tolerance of 0.02 leaves
        // room for the rounding of the stored coordinates.
        const double length = std::sqrt(double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]);
        ASSERT_NEAR(length, kRadius, 0.02) << "entry " << i;
        ASSERT_GT(s[3], 0.0f) << "entry " << i;
        ASSERT_LE(s[3], 1.0f) << "entry " << i;
    }
}

TEST(StarCatalogueTest, BrightestFirstAndGreyStatisticsOfTheField)
{
    // Equal neighbours are allowed, since many stars share the full grey of 1.
    for (std::size_t i = 1; i < kStarCatalogueCount; ++i)
        ASSERT_LE(Grey(i), Grey(i - 1)) << "entry " << i << " brighter than the one before";

    std::vector<float> greys(kStarCatalogueCount);
    for (std::size_t i = 0; i < kStarCatalogueCount; ++i)
        greys[i] = Grey(i);
    EXPECT_EQ(std::count(greys.begin(), greys.end(), 1.0f), 86);
    // Ascending order, the reverse of the table, puts the faintest star in front. The percentile
    // index is cut to a whole number, so p has to stay below 1.
    std::sort(greys.begin(), greys.end());
    auto percentile = [&](double p) { return greys[std::size_t(p * greys.size())]; };
    EXPECT_NEAR(percentile(0.10), 0.046, 0.004);
    EXPECT_NEAR(percentile(0.50), 0.125, 0.008);
    EXPECT_NEAR(percentile(0.90), 0.32, 0.015);
    // Even the faintest star stays a visible, nonzero grey.
    EXPECT_GT(greys.front(), 0.0f);
}

// The sign is separate because it applies to degrees, minutes and seconds together: Sirius is -(16
// + 42/60 + 58/3600), about -16.716 degrees.
struct Landmark {
    const char* name;
    double raHours, raMinutes, raSeconds; // J2000
    double decSign, decDegrees, decMinutes, decSeconds;
};

// One bright star in each quarter of right ascension, so a swapped or
// mirrored axis cannot pass, plus the pole star.
const Landmark kLandmarks[] = {
    {"Sirius", 6, 45, 8.92, -1, 16, 42, 58.0},   {"Betelgeuse", 5, 55, 10.31, +1, 7, 24, 25.4},
    {"Polaris", 2, 31, 49.09, +1, 89, 15, 50.8}, {"Vega", 18, 36, 56.34, +1, 38, 47, 1.3},
    {"Acrux", 12, 26, 35.89, -1, 63, 5, 56.7},
};

// atan2 of the cross and dot products: acos near 1 would turn the floats'
// rounding into tens of arcseconds.
double AngleArcseconds(const float* entry, const double unit[3])
{
    // The entry need not be normalised: its length scales sine and cosine alike and cancels in
    // atan2.
    const double x = entry[0], y = entry[1], z = entry[2];
    const double cross[3] = {y * unit[2] - z * unit[1], z * unit[0] - x * unit[2], x * unit[1] - y * unit[0]};
    const double sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const double cosine = x * unit[0] + y * unit[1] + z * unit[2];
    return std::atan2(sine, cosine) * 180 / kPi * 3600;
}

TEST(StarCatalogueTest, LandmarkStarsAreFullWhiteAtTheirTruePlaces)
{
    for (const Landmark& star : kLandmarks) {
        SCOPED_TRACE(star.name);
        // An hour of right ascension is 15 degrees, so Sirius at 6h 45m 8.92s lies at about 101.29
        // degrees.
        const double ra = (star.raHours + star.raMinutes / 60 + star.raSeconds / 3600) * 15 * kPi / 180;
        const double dec = star.decSign * (star.decDegrees + star.decMinutes / 60 + star.decSeconds / 3600) * kPi / 180;
        // +y the celestial north pole, +z RA 0h, +x RA 6h.
        const double want[3] = {std::cos(dec) * std::sin(ra), std::sin(dec), std::cos(dec) * std::cos(ra)};

        double nearest = 1e9; // arcseconds to the nearest full-white entry
        // Full-white entries come first, so the scan can end at the first dimmer one. With none at
        // all, nearest stays at 1e9 and the check fails.
        for (std::size_t i = 0; i < kStarCatalogueCount && Grey(i) == 1.0f; ++i)
            nearest = std::min(nearest, AngleArcseconds(StarCatalogue[i], want));
        EXPECT_LT(nearest, 2.0);
        if (star.name == std::string("Sirius")) {
            EXPECT_LT(AngleArcseconds(StarCatalogue[0], want), 2.0) << "the brightest star opens the table";
        }
    }
}

// The committed table must be exactly what the tool makes from the installed
// catalogue, so the data's stated provenance stays true.
TEST(StarCatalogueTest, ToolRegeneratesTheCommittedTable)
{
    const std::string catalogue = "/usr/share/kstars/stars.dat";
    if (!std::ifstream(catalogue) || std::system("python3 -c '' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3 and kstars-data";
    const char* base = std::getenv("LUMORA_TEST_TMP");
    // mkdtemp replaces the X characters in place, so folder holds the real name afterwards.
    std::string folder = std::string(base && access(base, W_OK) == 0 ? base : "/tmp") + "/stars-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string output = folder + "/star_catalogue.bin";
    const std::string command = "python3 '" + SourceDir() + "/tools/startable/make_star_table.py' --catalogue '"
                                + catalogue + "' --output '" + output + "' >/dev/null";
    const int status = std::system(command.c_str());
    // Reading and removing the output come before the assertion on status, which leaves the test
    // at once on failure and would otherwise leave the folder behind.
    const std::vector<char> regenerated = ReadFile(output);
    std::remove(output.c_str());
    rmdir(folder.c_str());
    ASSERT_EQ(status, 0) << command;
    EXPECT_TRUE(SameAsEmbedded(regenerated));
}

} // namespace
