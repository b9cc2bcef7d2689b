/*
 * Writes an 8-bit image of one, three or four channels as an uncompressed bitmap in memory.
 * EncodeBmp works out the full file size first, then appends headers, palette and rows in file
 * order through the little-endian helpers. The refusals come before the output is touched, so a
 * false return leaves the caller's bytes as they were.
 */
#include "codec/ImageEncoder.h"

#include <cstdint>

// The layout OpenCV's writer used for the wallpaper, so the files stay the
// same: BITMAPINFOHEADER, no compression, rows bottom-up padded to 4 bytes,
// a grey palette for one channel.

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

void PutLe16(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    // Low half first: 0x01020304 is stored as 04 03 02 01.
    PutLe16(bytes, value & 0xFFFF);
    PutLe16(bytes, value >> 16);
}

} // namespace

bool EncodeBmp(const cv::Mat& image, std::vector<unsigned char>* bytes)
{
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4))
        return false;
    const std::uint64_t rowBytes = std::uint64_t(image.cols) * channels;
    // Rounds up to a multiple of 4: 5 pixels of 3 channels are 15 bytes, and (15 + 3) with the low
    // two bits cleared is 16.
    const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t(3);
    const std::uint32_t paletteBytes = channels == 1 ? 256 * 4 : 0;
    // Also the offset of the first pixel row: 54 bytes, or 1078 with the grey palette.
    const std::uint32_t headerBytes = kFileHeaderBytes + kInfoHeaderBytes + paletteBytes;
    const std::uint64_t fileBytes = stride * image.rows + headerBytes;
    // Keeps the size within a signed 32-bit number, so the casts below lose nothing.
    if (fileBytes > 0x7FFFFFFF)
        return false;

    bytes->clear();
    bytes->reserve(static_cast<std::size_t>(fileBytes));
    bytes->push_back('B');
    bytes->push_back('M');
    PutLe32(*bytes, static_cast<std::uint32_t>(fileBytes));
    PutLe32(*bytes, 0);
    PutLe32(*bytes, headerBytes);
    PutLe32(*bytes, kInfoHeaderBytes);
    PutLe32(*bytes, static_cast<std::uint32_t>(image.cols));
    PutLe32(*bytes, static_cast<std::uint32_t>(image.rows));   // positive: bottom-up
    PutLe16(*bytes, 1);                                        // planes
    PutLe16(*bytes, static_cast<std::uint32_t>(channels * 8)); // bits a pixel
    for (int i = 0; i < 6; ++i)                                // no compression, image size, resolution, colours
        PutLe32(*bytes, 0);
    // Each entry repeats its index in blue, green and red with a zero fourth byte: 200 becomes C8
    // C8 C8 00.
    for (std::uint32_t i = 0; paletteBytes && i < 256; ++i)
        PutLe32(*bytes, i * 0x010101u);
    for (int y = image.rows - 1; y >= 0; --y) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        bytes->insert(bytes->end(), row, row + rowBytes);
        // Adds 0 to 3 zero bytes, so the next row starts on the stride computed above.
        bytes->insert(bytes->end(), static_cast<std::size_t>(stride - rowBytes), 0);
    }
    return true;
}
