#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cv {
class Mat;
}

// DXT1 (S3TC, GL_COMPRESSED_RGB_S3TC_DXT1_EXT): 4 x 4 pixel blocks of 8 bytes,
// two RGB565 end colours and sixteen 2-bit indices. Compressing ourselves, on
// every core, is several times faster than handing the driver plain pixels
// and letting it compress on one thread.

constexpr int kDxt1InternalFormat = 0x83F0; // GL_COMPRESSED_RGB_S3TC_DXT1_EXT

// Bytes of one DXT1 level of the given size in pixels (partial blocks count
// as whole ones).
size_t Dxt1LevelBytes(int width, int height);

// Compresses an 8-bit BGR image (any width and height, rows may have gaps)
// into DXT1 blocks, left to right, top to bottom. Edge blocks of a size that
// is not a multiple of 4 repeat the last column and row. Work is spread over
// all cores.
std::vector<uint8_t> CompressDxt1(const cv::Mat& bgr);

// Runs body(begin, end) over [0, count) in contiguous slices, one per core,
// and returns when every slice is done. A count of 0 calls nothing.
void ParallelSlices(int count, const std::function<void(int begin, int end)>& body);
