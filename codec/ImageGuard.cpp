/*
 * Judges a picture from its first bytes before a decoder sees it, and reads picture files into
 * memory under a size limit. ReadImageHeader lets Recognise pick the format by signature and hands
 * the buffer to that format's reader, which fills an ImageHeaderInfo. DecodeMemory turns that
 * record into a byte count, which CheckImageHeader holds against the limit; DescribeImageVerdict
 * repeats the sum for its message. No state is kept between calls.
 */
#include "codec/ImageGuard.h"

#include "codec/ByteReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Both sides must lie in 1..2^31-1. The bound keeps width x height below 2^62, so four bytes a
// pixel still fit in 64 bits, and the casts to 32 bits lose nothing.
bool SetSize(std::uint64_t width, std::uint64_t height, ImageHeaderInfo* info)
{
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    info->width = static_cast<std::uint32_t>(width);
    info->height = static_cast<std::uint32_t>(height);
    return true;
}

// Division rounded up: CeilDiv(17, 8) is 3. `b` must not be zero.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// ---- JPEG: the marker segments up to the first scan -------------------------

// The coefficient buffer libjpeg keeps for a picture it cannot decode in one
// pass: per component, its blocks of 8 x 8 samples (rounded up to whole
// sampling units), 64 coefficients of 2 bytes each.
std::uint64_t JpegCoefficientBytes(std::uint64_t width, std::uint64_t height, const unsigned char* sampling,
                                   int components)
{
    // Each sampling byte holds the horizontal factor in its high four bits and the vertical one in
    // the low four. ReadJpeg refuses factors outside 1..4, so the divisions by h and v below never
    // meet zero.
    int maxH = 1, maxV = 1;
    for (int c = 0; c < components; ++c) {
        maxH = std::max(maxH, sampling[c] >> 4);
        maxV = std::max(maxV, sampling[c] & 15);
    }
    std::uint64_t bytes = 0;
    for (int c = 0; c < components; ++c) {
        const std::uint64_t h = sampling[c] >> 4, v = sampling[c] & 15;
        // Example: 17 x 17 pixels with factors 2x2, 1x1, 1x1. The first component is 17 samples
        // wide, so 3 blocks, rounded up to 4 as a multiple of h; 4 x 4 gives 16 blocks. The others
        // are 9 samples wide, so 2 blocks each way, 4 in all. Together 24 blocks of 128 bytes make
        // 3072.
        const std::uint64_t blocksWide = CeilDiv(CeilDiv(CeilDiv(width * h, maxH), 8), h) * h;
        const std::uint64_t blocksHigh = CeilDiv(CeilDiv(CeilDiv(height * v, maxV), 8), v) * v;
        bytes += blocksWide * blocksHigh * 64 * 2;
    }
    return bytes;
}

// Walks the marker segments up to the first scan, since only the scan header tells whether one
// pass is enough. Without a frame header the result is false. With one, an early stop (a stray
// byte, the end of the image, a broken length) still returns true but counts the coefficient
// buffer, so the estimate errs upward.
bool ReadJpeg(const ByteReader& b, ImageHeaderInfo* info)
{
    std::size_t pos = 2;
    bool haveFrame = false;
    bool progressive = false;
    unsigned char sampling[4] = {};
    // Needs the size, channels and sampling factors, so it may run only after a frame header; the
    // `haveFrame &&` in the returns sees to that.
    auto frameRead = [&](bool wholeImage) {
        if (wholeImage)
            info->wholeImageBuffer =
                JpegCoefficientBytes(info->width, info->height, sampling, static_cast<int>(info->channels));
        return true;
    };
    while (b.Has(pos, 2)) {
        if (b.Byte(pos) != 0xFF)
            return haveFrame && frameRead(true);
        const unsigned char marker = b.Byte(pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            pos += 2;
            continue;
        }
        if (marker == 0xD9) // end of image
            return haveFrame && frameRead(true);
        std::uint32_t length;
        // The length counts its own two bytes, so a value below 2 is malformed.
        if (!b.Be16(pos + 2, &length) || length < 2)
            return haveFrame && frameRead(true);
        if (marker == 0xDA) { // the first scan: one pass when it holds every component
            if (!haveFrame || !b.Has(pos + 4, 1))
                return haveFrame && frameRead(true);
            // The byte at pos + 4 is the scan's component count. A three-component baseline
            // picture whose first scan holds all 3 adds no buffer; one whose first scan holds 1
            // needs the coefficients of the whole picture.
            return frameRead(progressive || b.Byte(pos + 4) < info->channels);
        }
        // C4, C8 and CC lie in the same range but are not frame headers (C4 carries Huffman
        // tables), so their bytes must not be taken for sizes.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Only the first frame header counts. From pos: precision at +4, height at +5, width at
        // +7, component count at +9, then three bytes per component with the sampling byte in the
        // middle, hence pos + 11 + 3 * c below.
        if (startOfFrame && !haveFrame) {
            std::uint32_t height, width;
            if (!b.Be16(pos + 5, &height) || !b.Be16(pos + 7, &width) || !b.Has(pos + 9, 1))
                return false;
            const unsigned components = b.Byte(pos + 9);
            // Four components is also the room in `sampling`.
            if (components < 1 || components > 4 || !b.Has(pos + 10, 3 * components) || !SetSize(width, height, info))
                return false;
            for (unsigned c = 0; c < components; ++c) {
                sampling[c] = b.Byte(pos + 11 + 3 * c);
                const int h = sampling[c] >> 4, v = sampling[c] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return false;
            }
            // Sample precision: 8 or 12 bits for DCT pictures, 2 to 16 lossless.
            const unsigned precision = b.Byte(pos + 4);
            if (precision < 2 || precision > 16)
                return false;
            info->channels = components;
            info->bitsPerChannel = precision;
            // SOF2, SOF6, SOF10, SOF14: progressive.
            progressive = (marker & 0x03) == 0x02;
            haveFrame = true;
        }
        pos += 2 + length;
    }
    // Cut before the first scan: count the larger decoder.
    return haveFrame && frameRead(true);
}

// ---- PNG: the IHDR chunk, always first ---------------------------------------

bool ReadPng(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint32_t width, height;
    // The 8-byte signature and the chunk's 4-byte length come first, which puts the type at 12,
    // the width at 16, the height at 20 and the depth at 24.
    if (!b.Matches(12, "IHDR", 4) || !b.Be32(16, &width) || !b.Be32(20, &height) || !b.Has(24, 5))
        return false;
    const unsigned depth = b.Byte(24), colourType = b.Byte(25), interlace = b.Byte(28);
    // Channels per colour type; a palette counts as the RGBA it may expand to.
    static const unsigned kChannels[7] = {1, 0, 3, 4, 2, 0, 4};
    // PNG has no colour types 1 and 5, hence their zeros in the table. The range test must come
    // first, as it guards the index.
    if (colourType > 6 || kChannels[colourType] == 0 || interlace > 1)
        return false;
    const bool depthValid = colourType == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                            : colourType == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                                              : (depth == 8 || depth == 16);
    if (!depthValid || !SetSize(width, height, info))
        return false;
    info->channels = kChannels[colourType];
    // A palette picture's depth is that of the index, while its colours are 8-bit: with 2-bit
    // indices it still counts as 4 bytes a pixel.
    info->bitsPerChannel = colourType == 3 ? 8 : depth;
    // An interlaced picture arrives in seven passes over the whole of it: the
    // decoder collects them in 8-bit samples before converting.
    if (interlace == 1)
        info->wholeImageBuffer = std::uint64_t(width) * height * info->channels;
    return true;
}

// ---- BMP -------------------------------------------------------------------

bool ReadBmp(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint32_t headerSize, bitCount;
    if (!b.Le32(14, &headerSize))
        return false;
    std::uint64_t width, height;
    if (headerSize == 12) { // OS/2 core header: 16-bit sizes
        std::uint32_t w, h;
        if (!b.Le16(18, &w) || !b.Le16(20, &h) || !b.Le16(24, &bitCount))
            return false;
        width = w;
        height = h;
    } else {
        std::uint32_t w, h;
        if (headerSize < 40 || !b.Le32(18, &w) || !b.Le32(22, &h) || !b.Le16(28, &bitCount))
            return false;
        // Signed: a negative height is a top-down bitmap.
        const std::int64_t sw = static_cast<std::int32_t>(w);
        const std::int64_t sh = static_cast<std::int32_t>(h);
        // Negated in 64 bits because -2^31 has no positive 32-bit counterpart; it becomes
        // 2147483648, which SetSize refuses.
        width = static_cast<std::uint64_t>(sw < 0 ? -sw : sw);
        height = static_cast<std::uint64_t>(sh < 0 ? -sh : sh);
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    // Lower depths count as the three colours they expand to: a 1-bit bitmap of 800 x 600 counts
    // as 1440000 bytes.
    info->channels = bitCount == 32 ? 4 : 3;
    info->bitsPerChannel = 8;
    return SetSize(width, height, info);
}

// ---- PNM family: ASCII headers -----------------------------------------------

bool IsPnmSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next decimal number after white space and '#' comments.
bool NextPnmNumber(const ByteReader& b, std::size_t* pos, std::uint64_t* value)
{
    while (b.Has(*pos, 1)) {
        const unsigned char c = b.Byte(*pos);
        if (c == '#') {
            while (b.Has(*pos, 1) && b.Byte(*pos) != '\n' && b.Byte(*pos) != '\r')
                ++*pos;
        } else if (IsPnmSpace(c)) {
            ++*pos;
        } else {
            break;
        }
    }
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (b.Has(*pos, 1) && b.Byte(*pos) >= '0' && b.Byte(*pos) <= '9') {
        number = number * 10 + (b.Byte(*pos) - '0');
        ++*pos;
        // Ten digits pass, so the value may still exceed 32 bits (up to 9999999999) but never 64.
        // SetSize and SetPnmDepth do the exact range checks.
        if (++digits > 10) // beyond any 32-bit size
            return false;
    }
    *value = number;
    // A number cut off by the end of the buffer may be missing digits.
    return digits > 0 && b.Has(*pos, 1) && IsPnmSpace(b.Byte(*pos));
}

// A largest value of 1 gives 1 bit, 255 gives 8 and 256 gives 16. DecodedBytes rounds up to whole
// bytes, so a 1-bit sample still counts as one byte.
bool SetPnmDepth(std::uint64_t channels, std::uint64_t maxValue, ImageHeaderInfo* info)
{
    if (channels < 1 || channels > 4 || maxValue < 1 || maxValue > 65535)
        return false;
    info->channels = static_cast<std::uint32_t>(channels);
    info->bitsPerChannel = maxValue == 1 ? 1 : maxValue < 256 ? 8 : 16;
    info->maxSampleValue = static_cast<std::uint32_t>(maxValue);
    return true;
}

bool ReadPnm(const ByteReader& b, ImageHeaderInfo* info)
{
    const unsigned char kind = b.Byte(1);
    std::size_t pos = 2;
    std::uint64_t width, height, maxValue = 1;
    if (!NextPnmNumber(b, &pos, &width) || !NextPnmNumber(b, &pos, &height))
        return false;
    const bool bitmap = kind == '1' || kind == '4';
    // P1 and P4 carry no largest value, so looking for one would read into their pixels; maxValue
    // stays 1.
    if (!bitmap && !NextPnmNumber(b, &pos, &maxValue))
        return false;
    const bool colour = kind == '3' || kind == '6';
    // NextPnmNumber stops on the white space after the last digit. For "P5 2 2 255" and a line
    // end, pos is 10 and the pixels begin at 11.
    info->pixelOffset = pos + 1; // one white-space character ends the header
    return SetPnmDepth(colour ? 3 : 1, maxValue, info) && SetSize(width, height, info);
}

// PAM: "KEY value" lines up to ENDHDR.
bool ReadPam(const ByteReader& b, ImageHeaderInfo* info)
{
    static const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    // Indexed in the order of kKeys. A key that never appears leaves 0, which SetPnmDepth or
    // SetSize refuses at ENDHDR.
    std::uint64_t values[4] = {};
    std::size_t pos = 3;
    while (b.Has(pos, 1)) {
        while (b.Has(pos, 1) && IsPnmSpace(b.Byte(pos)))
            ++pos;
        if (b.Matches(pos, "ENDHDR", 6)) {
            info->pixelOffset = pos + 7; // and its line end
            return SetPnmDepth(values[2], values[3], info) && SetSize(values[0], values[1], info);
        }
        bool known = false;
        for (int k = 0; k < 4 && !known; ++k) {
            const std::size_t length = std::strlen(kKeys[k]);
            // White space must follow the key, so a longer word that merely starts with WIDTH
            // falls through to the line skip below.
            if (b.Matches(pos, kKeys[k], length) && b.Has(pos + length, 1) && IsPnmSpace(b.Byte(pos + length))) {
                pos += length;
                if (!NextPnmNumber(b, &pos, &values[k]))
                    return false;
                known = true;
            }
        }
        if (known)
            continue;
        while (b.Has(pos, 1) && b.Byte(pos) != '\n') // another key or a comment
            ++pos;
    }
    return false;
}

// ---- WebP: RIFF container with a VP8, VP8L or VP8X first chunk ---------------

bool ReadWebP(const ByteReader& b, ImageHeaderInfo* info)
{
    // The values for a picture without alpha; the VP8X and VP8L branches raise the channels to 4
    // when the header announces it.
    info->channels = 3;
    info->bitsPerChannel = 8;
    if (b.Matches(12, "VP8X", 4)) {
        if (!b.Has(20, 1) || !b.Has(24, 6))
            return false;
        // VP8X stores each side minus one in 24 bits, lowest byte first: 1F 03 00 is 799, so 800
        // pixels.
        const std::uint64_t width = 1 + (b.Byte(24) | (b.Byte(25) << 8) | (std::uint32_t(b.Byte(26)) << 16));
        const std::uint64_t height = 1 + (b.Byte(27) | (b.Byte(28) << 8) | (std::uint32_t(b.Byte(29)) << 16));
        if (b.Byte(20) & 0x10) { // alpha: a lossy picture decodes it into a plane of its own
            info->channels = 4;
            info->wholeImageBuffer = width * height;
        }
        return SetSize(width, height, info);
    }
    if (b.Matches(12, "VP8L", 4)) {
        std::uint32_t bits;
        // After the 0x2F signature byte come 14 bits of width minus one, 14 of height minus one
        // and the alpha bit, so sides run from 1 to 16384.
        if (!b.Has(20, 1) || b.Byte(20) != 0x2F || !b.Le32(21, &bits))
            return false;
        if (bits & (1u << 28)) // alpha used
            info->channels = 4;
        return SetSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, info);
    }
    if (b.Matches(12, "VP8 ", 4)) {
        // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit sizes.
        std::uint32_t width, height;
        if (!b.Has(23, 3) || b.Byte(23) != 0x9D || b.Byte(24) != 0x01 || b.Byte(25) != 0x2A || !b.Le16(26, &width)
            || !b.Le16(28, &height))
            return false;
        // The top two bits of each field are a scaling hint, not size. These sides are not stored
        // minus one, so a zero is possible and SetSize refuses it.
        return SetSize(width & 0x3FFF, height & 0x3FFF, info);
    }
    return false;
}

// ---- TIFF and BigTIFF: the first IFD's size, samples and bits ----------------

bool ReadTiff(const ByteReader& b, ImageHeaderInfo* info)
{
    const bool little = b.Byte(0) == 'I';
    auto u16 = [&](std::size_t at, std::uint32_t* v) { return little ? b.Le16(at, v) : b.Be16(at, v); };
    auto u32 = [&](std::size_t at, std::uint32_t* v) { return little ? b.Le32(at, v) : b.Be32(at, v); };
    auto u64 = [&](std::size_t at, std::uint64_t* v) { return little ? b.Le64(at, v) : b.Be64(at, v); };
    std::uint32_t version;
    if (!u16(2, &version))
        return false;
    const bool big = version == 43;
    std::uint64_t ifd, count;
    std::size_t entrySize, valueOffset, inlineBytes;
    if (big) {
        std::uint64_t offset;
        if (!u64(8, &offset))
            return false;
        ifd = offset;
        // Testing the 64-bit offset against the buffer size first keeps the cast from cutting it
        // and the addition of 8 from wrapping.
        if (ifd > b.Size() || !u64(static_cast<std::size_t>(ifd), &count))
            return false;
        ifd += 8;
        // A BigTIFF entry has 2 bytes of tag, 2 of type, 8 of count and 8 of value or offset. A
        // classic entry has 4 for each of the last two, 12 in all.
        entrySize = 20;
        valueOffset = 12;
        inlineBytes = 8;
    } else {
        std::uint32_t offset, count16;
        if (!u32(4, &offset) || !u16(offset, &count16))
            return false;
        ifd = std::uint64_t(offset) + 2;
        count = count16;
        entrySize = 12;
        valueOffset = 8;
        inlineBytes = 4;
    }
    // What a TIFF means when it leaves these tags out.
    std::uint64_t width = 0, height = 0, samples = 1, bits = 1;
    bool haveWidth = false, haveHeight = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `count` comes from the file and may be huge, but the first entry that does not fit in
        // the buffer ends the walk, so the buffer's size bounds the rounds.
        const std::uint64_t entry = ifd + i * entrySize;
        if (entry > b.Size() || !b.Has(static_cast<std::size_t>(entry), entrySize))
            return false;
        const std::size_t at = static_cast<std::size_t>(entry);
        std::uint32_t tag = 0, type = 0;
        u16(at, &tag);
        u16(at + 2, &type);
        // ImageWidth, ImageLength, BitsPerSample and SamplesPerPixel. The two reads above go
        // unchecked because the whole entry is known to lie in the buffer. Should a tag repeat,
        // its last entry wins.
        if (tag != 256 && tag != 257 && tag != 258 && tag != 277)
            continue;
        std::uint64_t valueCount = 0;
        if (big) {
            u64(at + 4, &valueCount);
        } else {
            std::uint32_t v = 0;
            u32(at + 4, &v);
            valueCount = v;
        }
        // The first value; BitsPerSample holds one per sample, stored apart
        // from the entry when they do not fit into it.
        std::size_t valueAt = at + valueOffset;
        const std::uint64_t typeBytes = type == 3 ? 2 : type == 4 ? 4 : 8;
        // The three SHORT depths of an RGB picture take 6 bytes. A classic entry has room for 4,
        // so its field is an offset; a BigTIFF entry has room for 8 and holds them itself.
        if (valueCount > 1 && valueCount * typeBytes > inlineBytes) {
            std::uint64_t offset = 0;
            if (big) {
                u64(at + valueOffset, &offset);
            } else {
                std::uint32_t v = 0;
                u32(at + valueOffset, &v);
                offset = v;
            }
            if (offset > b.Size())
                return false;
            valueAt = static_cast<std::size_t>(offset);
        }
        std::uint64_t value = 0;
        if (type == 3) { // SHORT
            std::uint32_t v = 0;
            if (!u16(valueAt, &v))
                return false;
            value = v;
        } else if (type == 4) { // LONG
            std::uint32_t v = 0;
            if (!u32(valueAt, &v))
                return false;
            value = v;
        } else if (type == 16 && big) { // LONG8
            if (!u64(valueAt, &value))
                return false;
        } else {
            return false;
        }
        switch (tag) {
        case 256: width = value, haveWidth = true; break;
        case 257: height = value, haveHeight = true; break;
        case 258: bits = value; break;
        default: samples = value; break;
        }
    }
    // Checked in 64 bits before the casts below, which would cut a LONG8 value such as 2^32 + 1
    // down to 1.
    if (!haveWidth || !haveHeight || samples < 1 || samples > 16 || bits < 1 || bits > 64)
        return false;
    // Channels, bits and size must all be set before DecodedBytes is called below. For 1000 x 1000
    // pixels of three 8-bit samples the buffer is 4000000 + 3000000 bytes, and DecodeMemory adds
    // 3000000 more for a three-channel result.
    info->channels = static_cast<std::uint32_t>(samples);
    info->bitsPerChannel = static_cast<std::uint32_t>(bits);
    if (!SetSize(width, height, info))
        return false;
    // libtiff's RGBA reader: the whole picture as 32-bit pixels, and a strip
    // that may hold the whole picture as stored.
    info->wholeImageBuffer = width * height * 4 + DecodedBytes(*info);
    return true;
}

ImageFormat Recognise(const ByteReader& b)
{
    // Some signatures contain zero bytes, so every match passes its length instead of relying on
    // the string's end.
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    static const char kJp2[] = "\0\0\0\x0cjP  \r\n\x87\n";
    if (b.Matches(0, "\xFF\xD8\xFF", 3))
        return ImageFormat::Jpeg;
    if (b.Matches(0, kPng, 8))
        return ImageFormat::Png;
    if (b.Matches(0, "BM", 2))
        return ImageFormat::Bmp;
    // The white space in third place sets these files apart from other data that happens to begin
    // with P and a digit.
    if (b.Has(0, 3) && b.Byte(0) == 'P' && IsPnmSpace(b.Byte(2))) {
        const unsigned char kind = b.Byte(1);
        if (kind >= '1' && kind <= '6')
            return ImageFormat::Pnm;
        if (kind == '7')
            return ImageFormat::Pam;
        if (kind == 'F' || kind == 'f')
            return ImageFormat::Pfm;
    }
    if (b.Matches(0, "RIFF", 4) && b.Matches(8, "WEBP", 4))
        return ImageFormat::WebP;
    if (b.Matches(0, "II\x2a\0", 4) || b.Matches(0, "MM\0\x2a", 4) || b.Matches(0, "II\x2b\0", 4)
        || b.Matches(0, "MM\0\x2b", 4))
        return ImageFormat::Tiff;
    if (b.Matches(0, "\x59\xA6\x6A\x95", 4))
        return ImageFormat::SunRaster;
    if (b.Matches(0, "#?RGBE", 6) || b.Matches(0, "#?RADIANCE", 10))
        return ImageFormat::Radiance;
    if (b.Matches(0, "\x76\x2F\x31\x01", 4))
        return ImageFormat::OpenExr;
    if (b.Matches(0, kJp2, 12) || b.Matches(0, "\xFF\x4F\xFF\x51", 4))
        return ImageFormat::Jpeg2000;
    return ImageFormat::Unknown;
}

} // namespace

// Must agree with the switch in ReadImageHeader: a format listed here without a reader there would
// be reported as a damaged header.
bool IsDecodedFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
    case ImageFormat::Png:
    case ImageFormat::Bmp:
    case ImageFormat::Pnm:
    case ImageFormat::Pam:
    case ImageFormat::WebP:
    case ImageFormat::Tiff: return true;
    default: return false;
    }
}

// There is no default, so a compiler that checks switches can point out an enumerator without a
// name.
const char* ImageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Unknown: break;
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Pnm: return "PNM";
    case ImageFormat::Pam: return "PAM";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Pfm: return "PFM";
    case ImageFormat::SunRaster: return "Sun raster";
    case ImageFormat::Radiance: return "Radiance HDR";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Jpeg2000: return "JPEG 2000";
    }
    return "unknown";
}

bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageHeaderInfo* info)
{
    *info = ImageHeaderInfo{};
    if (!data)
        return false;
    const ByteReader b(data, size);
    info->format = Recognise(b);
    bool read = false;
    switch (info->format) {
    case ImageFormat::Jpeg: read = ReadJpeg(b, info); break;
    case ImageFormat::Png: read = ReadPng(b, info); break;
    case ImageFormat::Bmp: read = ReadBmp(b, info); break;
    case ImageFormat::Pnm: read = ReadPnm(b, info); break;
    case ImageFormat::Pam: read = ReadPam(b, info); break;
    case ImageFormat::WebP: read = ReadWebP(b, info); break;
    case ImageFormat::Tiff: read = ReadTiff(b, info); break;
    default: break;
    }
    // A reader may fail after setting some fields, as ReadWebP does with channels. The record is
    // emptied so that no half-read size gets used, but the format stays, because CheckImageHeader
    // and DescribeImageVerdict tell their cases apart by it.
    if (!read) {
        const ImageFormat format = info->format;
        *info = ImageHeaderInfo{};
        info->format = format;
    }
    return read;
}

// Bits round up to whole bytes: 8 count as 1 byte, 10 and 16 as 2. A 4096 x 2048 picture of three
// 16-bit channels gives 50331648.
std::uint64_t DecodedBytes(const ImageHeaderInfo& info)
{
    return std::uint64_t(info.width) * info.height * info.channels * ((info.bitsPerChannel + 7) / 8);
}

// Example: a one-pass 8192 x 8192 JPEG of three 8-bit channels needs 201326592 bytes at full size,
// over kMaxDecodeBytes (134217728). At scale 2 only the 4096 x 4096 output counts, 50331648 bytes.
std::uint64_t DecodeMemory(const ImageHeaderInfo& info, int outputChannels, int scale)
{
    const std::uint64_t s = scale > 1 ? static_cast<std::uint64_t>(scale) : 1;
    const std::uint64_t output =
        CeilDiv(info.width, s) * CeilDiv(info.height, s) * static_cast<std::uint64_t>(std::max(outputChannels, 1));
    // A JPEG decoded at a reduced scale never holds its full-size samples.
    const std::uint64_t decoded = s > 1 ? 0 : DecodedBytes(info);
    // wholeImageBuffer is added in full at every scale, so a progressive JPEG gains less from
    // shrinking.
    std::uint64_t memory = std::max(decoded, output) + info.wholeImageBuffer;
    // WebP decodes into three channels only; anything else goes through RGBA.
    if (info.format == ImageFormat::WebP && outputChannels != 3)
        memory += std::uint64_t(info.width) * info.height * 4;
    return memory;
}

ImageVerdict CheckImageHeader(const unsigned char* data, std::size_t size, std::uint64_t maxBytes, int outputChannels,
                              ImageHeaderInfo* info)
{
    ImageHeaderInfo local;
    ImageHeaderInfo& header = info ? *info : local;
    const bool read = ReadImageHeader(data, size, &header);
    // Tested before `read`, because formats that are only recognised have no reader and would
    // otherwise come out as NotAnImage.
    if (header.format != ImageFormat::Unknown && !IsDecodedFormat(header.format))
        return ImageVerdict::Unsupported;
    if (!read)
        return ImageVerdict::NotAnImage;
    // Full size is assumed here, with no JPEG reduction. A need exactly equal to the limit is
    // accepted.
    if (DecodeMemory(header, outputChannels) > maxBytes)
        return ImageVerdict::TooLarge;
    return ImageVerdict::Accepted;
}

// `outputChannels` should be the value given to CheckImageHeader, or the megabytes shown will not
// be those that were judged.
std::string DescribeImageVerdict(ImageVerdict verdict, const ImageHeaderInfo& info, int outputChannels)
{
    switch (verdict) {
    case ImageVerdict::Accepted: return "a picture that can be read";
    case ImageVerdict::NotAnImage:
        return info.format == ImageFormat::Unknown ? "not a picture format that can be read"
                                                   : "a damaged picture header";
    case ImageVerdict::Unsupported:
        return std::string("a picture in ") + ImageFormatName(info.format) + ", a format not read here";
    case ImageVerdict::TooLarge: {
        // Rounded up, so a picture one byte over a 128 MB limit shows as 129 MB and not as the
        // limit itself.
        const std::uint64_t megabytes = (DecodeMemory(info, outputChannels) + (1u << 20) - 1) >> 20;
        return "too large (" + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, "
               + std::to_string(megabytes) + " MB to decode)";
    }
    }
    return {};
}

bool ReadImageFileHeader(const std::string& path, ImageHeaderInfo* info)
{
    constexpr std::size_t kHeaderBytes = 1 << 20;
    *info = ImageHeaderInfo{};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> start(kHeaderBytes);
    std::size_t done = 0;
    struct stat status {};
    // Anything but a regular file leaves `done` at 0, and the empty buffer then fails in
    // ReadImageHeader.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        while (done < start.size()) {
            const ssize_t got = read(fd, start.data() + done, start.size() - done);
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    // Only `done` bytes are passed on, so the zeros behind them in `start` are not taken for file
    // content.
    return ReadImageHeader(start.data(), done, info);
}

bool ReadImageFileBytes(const std::string& path, std::vector<unsigned char>* bytes, std::uint64_t maxBytes)
{
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    try {
        // The file decides this size, so a lack of memory is treated as a refusal, and the
        // descriptor is closed on that path too.
        bytes->resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
        if (got <= 0)
            break; // a file that shrank meanwhile: decode what is there
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    // Cuts off the zeros that resize left behind a short read, so the decoder gets only bytes from
    // the file.
    bytes->resize(done);
    return done > 0;
}
