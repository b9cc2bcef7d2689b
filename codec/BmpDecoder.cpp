/*
 * Decodes a bitmap into rows of the target picture. DecodeBmp reads the header fields, then the
 * palette or the bit masks, and checks that the pixel rows lie inside the data before it creates
 * the picture. Rows of 24 bits and of 32 bits without masks go to PutRow straight from the file's
 * bytes. The others are first expanded to B, G, R, A in one row buffer that is reused for each
 * row.
 */
#include "codec/FormatDecoders.h"

#include "codec/ByteReader.h"

#include <vector>

// Windows bitmaps as Windows and its programs write them: 1, 4 and 8 bits
// through a palette, 16 bits as 5-5-5 or with bit masks, 24 bits, 32 bits
// with or without masks; bottom-up or top-down. Run-length compressed
// bitmaps (RLE4, RLE8) and embedded JPEG or PNG are refused: no program of
// the kind that makes Earth imagery writes them.

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// One colour channel under a bit mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        if (!mask)
            return;
        // Ends because a zero mask has already returned. For 0x7C00 it stops at shift 10, which
        // leaves a maximum of 31.
        while (!((mask >> shift) & 1))
            ++shift;
        maximum = mask >> shift;
    }
    unsigned char Of(std::uint32_t pixel) const
    {
        // A channel without a mask reads as 255, so pixels with no alpha mask come out opaque.
        if (!mask)
            return 255;
        // Held in 64 bits because a wide mask's value times 255 can overflow 32. Adding half the
        // maximum rounds the result: 16 of 31 gives (4080 + 15) / 31 = 132.
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<unsigned char>((value * 255 + maximum / 2) / maximum);
    }
};

} // namespace

bool DecodeBmp(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    const ByteReader b(job.data, job.size);
    std::uint32_t dataOffset = 0, headerSize = 0, bitCount = 0, compression = kRgb, coloursUsed = 0;
    b.Le32(10, &dataOffset);
    b.Le32(14, &headerSize);
    const bool core = headerSize == 12;
    bool topDown = false;
    // The 12-byte header is read for its bit count only: compression and colour count keep their
    // starting values, and the rows count as bottom-up.
    if (core) {
        b.Le16(24, &bitCount);
    } else {
        std::uint32_t height = 0;
        b.Le32(22, &height);
        topDown = static_cast<std::int32_t>(height) < 0;
        b.Le16(28, &bitCount);
        // The read at 46 reaches further than the unchecked ones before it, so its success shows
        // that those succeeded too.
        if (!b.Le32(30, &compression) || !b.Le32(46, &coloursUsed)) {
            *why = DamagedData("the bitmap header ends early");
            return false;
        }
    }
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
        *why = "a compressed BMP picture (RLE, JPEG or PNG inside), not read here";
        return false;
    }
    const int width = static_cast<int>(job.header.width);
    const int height = static_cast<int>(job.header.height);

    // Palette: after the header, 3 bytes an entry in the core format, else 4.
    std::vector<unsigned char> palette; // B, G, R per entry
    if (bitCount <= 8) {
        // A count of zero, or one too big for the bit depth, means a full palette: at 4 bits, 10
        // gives 10 entries, while 0 or 300 gives 16.
        const std::uint32_t entries = coloursUsed && coloursUsed < (1u << bitCount) ? coloursUsed : 1u << bitCount;
        const std::size_t entryBytes = core ? 3 : 4;
        const std::size_t at = 14 + std::size_t(headerSize);
        if (!b.Has(at, entries * entryBytes)) {
            *why = DamagedData("the palette ends early");
            return false;
        }
        // Sized for 256 entries whatever the count, so a pixel index beyond the stored entries
        // finds black instead of reading past the vector.
        palette.assign(3 * 256, 0);
        for (std::uint32_t i = 0; i < entries; ++i)
            for (int c = 0; c < 3; ++c)
                palette[3 * i + c] = b.Byte(at + i * entryBytes + c);
    }

    // Bit masks of 16- and 32-bit pixels; without them 5-5-5, or B, G, R, unused.
    Channel red, green, blue, alpha;
    if (compression == kBitFields || compression == kAlphaBitFields) {
        std::uint32_t r = 0, g = 0, bl = 0, a = 0;
        // The masks start at byte 54, right behind a 14-byte file header and 40 bytes of info
        // header. A colour mask of zero is refused, since Channel would turn it into a constant
        // 255.
        if ((bitCount != 16 && bitCount != 32) || !b.Le32(54, &r) || !b.Le32(58, &g) || !b.Le32(62, &bl) || r == 0
            || g == 0 || bl == 0) {
            *why = DamagedData("bad bit masks");
            return false;
        }
        // Alpha is optional: if this read fails, the mask stays 0 and the picture is opaque.
        if (compression == kAlphaBitFields || headerSize >= 56)
            b.Le32(66, &a);
        red = Channel(r), green = Channel(g), blue = Channel(bl), alpha = Channel(a);
    } else if (bitCount == 16) {
        red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    }

    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes.
    const std::uint64_t stride = (std::uint64_t(width) * bitCount + 31) / 32 * 4;
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (dataOffset > b.Size() || stride * height > b.Size() - dataOffset) {
        *why = DamagedData("the pixel rows end early");
        return false;
    }
    if (!out.Create(width, height)) {
        *why = "not enough memory to decode it";
        return false;
    }
    std::vector<unsigned char> row;
    const bool plain24 = bitCount == 24;
    const bool plain32 = bitCount == 32 && compression == kRgb;
    if (!plain24 && !plain32)
        row.resize(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        // Output rows run top to bottom, so a bottom-up file is read from its last row: with
        // height 3, row 0 comes from stored row 2.
        const unsigned char* p =
            job.data + dataOffset + stride * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
        if (plain24) {
            out.PutRow(y, p, RowLayout::Bgr);
            continue;
        }
        if (plain32) {
            out.PutRow(y, p, RowLayout::Bgrx);
            continue;
        }
        unsigned char* q = row.data();
        for (int x = 0; x < width; ++x, q += 4) {
            if (bitCount <= 8) {
                const int perByte = 8 / bitCount;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 takes byte 1 with
                // shift 4, and x = 3 the same byte with shift 0.
                const int shift = 8 - bitCount * (1 + x % perByte);
                const unsigned index = (p[x / perByte] >> shift) & ((1u << bitCount) - 1);
                q[0] = palette[3 * index], q[1] = palette[3 * index + 1], q[2] = palette[3 * index + 2], q[3] = 255;
            } else {
                const std::uint32_t pixel = bitCount == 16 ? std::uint32_t(p[2 * x]) | std::uint32_t(p[2 * x + 1]) << 8
                                                           : std::uint32_t(p[4 * x]) | std::uint32_t(p[4 * x + 1]) << 8
                                                                 | std::uint32_t(p[4 * x + 2]) << 16
                                                                 | std::uint32_t(p[4 * x + 3]) << 24;
                q[0] = blue.Of(pixel), q[1] = green.Of(pixel), q[2] = red.Of(pixel), q[3] = alpha.Of(pixel);
            }
        }
        out.PutRow(y, row.data(), RowLayout::Bgra);
    }
    return true;
}
