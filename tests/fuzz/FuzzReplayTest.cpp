// Runs one fuzz target's entry point over its committed seeds and over the
// inputs of crashes found earlier (tests/fuzz/regressions/<target>/), so a
// fixed crash stays fixed in the ordinary suite, without clang.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, SeedsAndEarlierCrashesPass)
{
    const fs::path base = fs::path(LUMORA_SOURCE_DIR) / "tests/fuzz";
    int inputs = 0;
    for (const char* folder : {"seeds", "regressions"}) {
        const fs::path dir = base / folder / LUMORA_FUZZ_TARGET;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            // A broken invariant aborts the process, which fails this test.
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no seeds for " << LUMORA_FUZZ_TARGET;
}

} // namespace
