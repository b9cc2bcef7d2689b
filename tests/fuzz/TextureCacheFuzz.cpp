// Texture cache files sit in the user's data folder and may be cut short by
// a crash or a full disk, or be left by another driver: the reader must
// refuse anything but a well-formed chain without reading or allocating
// beyond the file, and a chain it accepts must be exactly what the writer
// would have written for those levels.

#include "FuzzCheck.h"
#include "engine/TextureCache.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes pick the driver's texture size limit (1 to 65536).
    const int maxTextureSize = 1 + (data[0] | (data[1] << 8));
    // Parsed in place, as the program parses a mapped file: libFuzzer's buffer
    // ends exactly where the file does, so any read past it is caught.
    const std::uint8_t* file = data + 2;
    const std::size_t fileSize = size - 2;
    std::vector<CTextureCacheLevel> levels;
    if (!ParseTextureCache(file, fileSize, maxTextureSize, levels)) {
        FUZZ_CHECK(levels.empty());
        return 0;
    }
    FUZZ_CHECK(!levels.empty());
    FUZZ_CHECK(levels[0].width <= maxTextureSize && levels[0].height <= maxTextureSize);
    std::vector<std::uint8_t> written;
    for (size_t i = 0; i < levels.size(); ++i) {
        FUZZ_CHECK(!levels[i].data.empty());
        if (i > 0) {
            FUZZ_CHECK(levels[i].width == std::max(levels[i - 1].width / 2, 1));
            FUZZ_CHECK(levels[i].height == std::max(levels[i - 1].height / 2, 1));
        }
        AppendTextureCacheRecord(written, &levels[i]);
    }
    AppendTextureCacheRecord(written, nullptr);
    FUZZ_CHECK(written.size() <= fileSize);
    FUZZ_CHECK(std::equal(written.begin(), written.end(), file));
    return 0;
}
