#pragma once

// Pictures that must not get through: a JPEG with 4 KB zeroed in the middle
// or cut short but still ending in an end marker, a PNG cut short, and the
// memory bombs, one-colour PNGs whose few megabytes decode to half a
// gigabyte and more. The bombs are valid files: their deflate stream is
// written by hand (a literal zero, then copies of 258 zeros), so making one
// takes milliseconds instead of compressing a gigabyte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora_test {

// 4 KB of zeros over the middle of `bytes`.
inline std::vector<unsigned char> ZeroedInTheMiddle(std::vector<unsigned char> bytes, std::size_t length = 4096)
{
    const std::size_t from = bytes.size() / 2 - length / 2;
    for (std::size_t i = 0; i < length && from + i < bytes.size(); ++i)
        bytes[from + i] = 0;
    return bytes;
}

// The first 60 % of a JPEG, then its end-of-image marker.
inline std::vector<unsigned char> CutWithEndMarker(const std::vector<unsigned char>& jpeg)
{
    std::vector<unsigned char> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 6 / 10));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    return cut;
}

// The first 60 % of a file.
inline std::vector<unsigned char> CutShort(const std::vector<unsigned char>& bytes)
{
    return std::vector<unsigned char>(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10));
}

namespace detail {

inline std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void PutBe32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

inline void Chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data)
{
    PutBe32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBe32(png, Crc32(png.data() + start, png.size() - start));
}

// Deflate's bits go out least significant first; Huffman codes most
// significant bit first.
class BitWriter {
public:
    void Bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1);
    }
    void Code(std::uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1);
    }
    std::vector<unsigned char> Take()
    {
        if (m_count)
            m_bytes.push_back(m_current);
        return std::move(m_bytes);
    }

private:
    void Bit(std::uint32_t bit)
    {
        m_current |= static_cast<unsigned char>(bit << m_count);
        if (++m_count == 8) {
            m_bytes.push_back(m_current);
            m_current = 0;
            m_count = 0;
        }
    }
    std::vector<unsigned char> m_bytes;
    unsigned char m_current = 0;
    int m_count = 0;
};

// A zlib stream of `count` zero bytes in one fixed-Huffman block.
inline std::vector<unsigned char> ZlibZeros(std::uint64_t count)
{
    BitWriter bits;
    bits.Bits(1, 1); // last block
    bits.Bits(1, 2); // fixed Huffman codes
    const auto literalZero = [&] { bits.Code(0x30, 8); };
    literalZero();
    std::uint64_t left = count - 1;
    for (; left >= 258; left -= 258) {
        bits.Code(0xC5, 8); // length 258 (symbol 285)
        bits.Code(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        literalZero();
    bits.Code(0, 7); // end of block
    std::vector<unsigned char> stream = {0x78, 0x01};
    const std::vector<unsigned char> deflated = bits.Take();
    stream.insert(stream.end(), deflated.begin(), deflated.end());
    // Adler-32 of zeros: the sum stays 1, the sum of sums counts the bytes.
    PutBe32(stream, static_cast<std::uint32_t>((count % 65521) << 16 | 1));
    return stream;
}

} // namespace detail

// A transparent black RGBA PNG of `width` x `height` with `bitDepth` 8 or 16.
inline std::vector<unsigned char> PngBomb(std::uint32_t width, std::uint32_t height, int bitDepth)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    detail::PutBe32(header, width);
    detail::PutBe32(header, height);
    header.insert(header.end(), {static_cast<unsigned char>(bitDepth), 6, 0, 0, 0}); // RGBA, no interlace
    detail::Chunk(png, "IHDR", header);
    // Each row: filter type 0, then zero samples.
    const std::uint64_t row = 1 + std::uint64_t(width) * 4 * (bitDepth / 8);
    detail::Chunk(png, "IDAT", detail::ZlibZeros(row * height));
    detail::Chunk(png, "IEND", {});
    return png;
}

} // namespace lumora_test
