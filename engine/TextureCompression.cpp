#include "engine/TextureCompression.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

// The encoder is Debian's stb_dxt (libstb-dev), compiled in here so the
// per-block call can be inlined.
#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

namespace {

constexpr int kBlockSide = 4;   // pixels
constexpr size_t kBlockBytes = 8;

int BlocksAcross(int pixels)
{
    return (pixels + kBlockSide - 1) / kBlockSide;
}

// One row of blocks: gathers each 4 x 4 block as RGBA (what the encoder
// reads), repeating the last column or row where the image ends.
void CompressBlockRow(const cv::Mat& bgr, int blockRow, uint8_t* out)
{
    uint8_t block[kBlockSide * kBlockSide * 4];
    const int blocksAcross = BlocksAcross(bgr.cols);
    for (int blockColumn = 0; blockColumn < blocksAcross; ++blockColumn) {
        for (int y = 0; y < kBlockSide; ++y) {
            const int row = std::min(blockRow * kBlockSide + y, bgr.rows - 1);
            const uint8_t* source = bgr.ptr<uint8_t>(row);
            uint8_t* target = block + y * kBlockSide * 4;
            for (int x = 0; x < kBlockSide; ++x) {
                const int column = std::min(blockColumn * kBlockSide + x, bgr.cols - 1);
                const uint8_t* pixel = source + column * 3;
                target[x * 4 + 0] = pixel[2];
                target[x * 4 + 1] = pixel[1];
                target[x * 4 + 2] = pixel[0];
                target[x * 4 + 3] = 255;
            }
        }
        stb_compress_dxt_block(out + blockColumn * kBlockBytes, block, 0, STB_DXT_NORMAL);
    }
}

} // namespace

size_t Dxt1LevelBytes(int width, int height)
{
    return static_cast<size_t>(BlocksAcross(width)) * static_cast<size_t>(BlocksAcross(height)) * kBlockBytes;
}

std::vector<uint8_t> CompressDxt1(const cv::Mat& bgr)
{
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
    std::vector<uint8_t> blocks(Dxt1LevelBytes(bgr.cols, bgr.rows));
    const size_t rowBytes = static_cast<size_t>(BlocksAcross(bgr.cols)) * kBlockBytes;
    ParallelSlices(BlocksAcross(bgr.rows), [&](int begin, int end) {
        for (int blockRow = begin; blockRow < end; ++blockRow)
            CompressBlockRow(bgr, blockRow, blocks.data() + static_cast<size_t>(blockRow) * rowBytes);
    });
    return blocks;
}

void ParallelSlices(int count, const std::function<void(int begin, int end)>& body)
{
    if (count <= 0)
        return;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int slices = std::min(cores, count);
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(slices - 1));
    // Slice 0 runs on the calling thread.
    for (int slice = 1; slice < slices; ++slice)
        helpers.emplace_back(body, count * slice / slices, count * (slice + 1) / slices);
    body(0, count / slices);
    for (std::thread& helper : helpers)
        helper.join();
}
