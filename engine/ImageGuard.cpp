#include "engine/ImageGuard.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

namespace {

// A bounded view over the bytes: every read checks the remaining length.
class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Size() const { return m_size; }
    bool Has(std::size_t at, std::size_t length) const { return at <= m_size && length <= m_size - at; }
    bool Matches(std::size_t at, const char* text, std::size_t length) const
    {
        return Has(at, length) && std::memcmp(m_data + at, text, length) == 0;
    }
    unsigned char Byte(std::size_t at) const { return m_data[at]; }

    bool Be16(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 2))
            return false;
        *v = (std::uint32_t(m_data[at]) << 8) | m_data[at + 1];
        return true;
    }
    bool Be32(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 4))
            return false;
        *v = (std::uint32_t(m_data[at]) << 24) | (std::uint32_t(m_data[at + 1]) << 16) |
             (std::uint32_t(m_data[at + 2]) << 8) | m_data[at + 3];
        return true;
    }
    bool Le16(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 2))
            return false;
        *v = m_data[at] | (std::uint32_t(m_data[at + 1]) << 8);
        return true;
    }
    bool Le32(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 4))
            return false;
        *v = m_data[at] | (std::uint32_t(m_data[at + 1]) << 8) | (std::uint32_t(m_data[at + 2]) << 16) |
             (std::uint32_t(m_data[at + 3]) << 24);
        return true;
    }
    bool Le64(std::size_t at, std::uint64_t* v) const
    {
        std::uint32_t low, high;
        if (!Le32(at, &low) || !Le32(at + 4, &high))
            return false;
        *v = (std::uint64_t(high) << 32) | low;
        return true;
    }
    bool Be64(std::size_t at, std::uint64_t* v) const
    {
        std::uint32_t low, high;
        if (!Be32(at, &high) || !Be32(at + 4, &low))
            return false;
        *v = (std::uint64_t(high) << 32) | low;
        return true;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

bool SetSize(std::uint64_t width, std::uint64_t height, ImageHeaderInfo* info)
{
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    info->width = static_cast<std::uint32_t>(width);
    info->height = static_cast<std::uint32_t>(height);
    return true;
}

// ---- JPEG: the marker segments up to the first start-of-frame ---------------

bool ReadJpeg(const ByteReader& b, ImageHeaderInfo* info)
{
    std::size_t pos = 2;
    while (b.Has(pos, 2)) {
        if (b.Byte(pos) != 0xFF)
            return false;
        const unsigned char marker = b.Byte(pos + 1);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image or scan data before any frame
            return false;
        std::uint32_t length;
        if (!b.Be16(pos + 2, &length) || length < 2)
            return false;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                  marker != 0xCC;
        if (startOfFrame) {
            std::uint32_t height, width;
            if (!b.Be16(pos + 5, &height) || !b.Be16(pos + 7, &width))
                return false;
            return SetSize(width, height, info);
        }
        pos += 2 + length;
    }
    return false;
}

// ---- PNG: the IHDR chunk, always first ---------------------------------------

bool ReadPng(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint32_t width, height;
    if (!b.Matches(12, "IHDR", 4) || !b.Be32(16, &width) || !b.Be32(20, &height))
        return false;
    return SetSize(width, height, info);
}

// ---- BMP -------------------------------------------------------------------

bool ReadBmp(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint32_t headerSize;
    if (!b.Le32(14, &headerSize))
        return false;
    if (headerSize == 12) {  // OS/2 core header: 16-bit sizes
        std::uint32_t width, height;
        if (!b.Le16(18, &width) || !b.Le16(20, &height))
            return false;
        return SetSize(width, height, info);
    }
    std::uint32_t width, height;
    if (!b.Le32(18, &width) || !b.Le32(22, &height))
        return false;
    // Signed: a negative height is a top-down bitmap.
    const std::int64_t w = static_cast<std::int32_t>(width);
    const std::int64_t h = static_cast<std::int32_t>(height);
    return SetSize(static_cast<std::uint64_t>(w < 0 ? -w : w), static_cast<std::uint64_t>(h < 0 ? -h : h), info);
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
        if (++digits > 10)  // beyond any 32-bit size
            return false;
    }
    *value = number;
    // A number cut off by the end of the buffer may be missing digits.
    return digits > 0 && b.Has(*pos, 1) && IsPnmSpace(b.Byte(*pos));
}

bool ReadPnm(const ByteReader& b, ImageHeaderInfo* info)
{
    std::size_t pos = 2;
    std::uint64_t width, height;
    if (!NextPnmNumber(b, &pos, &width) || !NextPnmNumber(b, &pos, &height))
        return false;
    return SetSize(width, height, info);
}

// PAM: "KEY value" lines up to ENDHDR; only WIDTH and HEIGHT matter here.
bool ReadPam(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint64_t width = 0, height = 0;
    std::size_t pos = 3;
    while (b.Has(pos, 1)) {
        while (b.Has(pos, 1) && IsPnmSpace(b.Byte(pos)))
            ++pos;
        if (b.Matches(pos, "ENDHDR", 6))
            return SetSize(width, height, info);
        if (b.Matches(pos, "WIDTH", 5) || b.Matches(pos, "HEIGHT", 6)) {
            const bool isWidth = b.Byte(pos) == 'W';
            pos += isWidth ? 5 : 6;
            if (!NextPnmNumber(b, &pos, isWidth ? &width : &height))
                return false;
            continue;
        }
        while (b.Has(pos, 1) && b.Byte(pos) != '\n')  // another key or a comment
            ++pos;
    }
    return false;
}

// ---- WebP: RIFF container with a VP8, VP8L or VP8X first chunk ---------------

bool ReadWebP(const ByteReader& b, ImageHeaderInfo* info)
{
    if (b.Matches(12, "VP8X", 4)) {
        if (!b.Has(24, 6))
            return false;
        const std::uint64_t width = 1 + (b.Byte(24) | (b.Byte(25) << 8) | (std::uint32_t(b.Byte(26)) << 16));
        const std::uint64_t height = 1 + (b.Byte(27) | (b.Byte(28) << 8) | (std::uint32_t(b.Byte(29)) << 16));
        return SetSize(width, height, info);
    }
    if (b.Matches(12, "VP8L", 4)) {
        std::uint32_t bits;
        if (!b.Has(20, 1) || b.Byte(20) != 0x2F || !b.Le32(21, &bits))
            return false;
        return SetSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, info);
    }
    if (b.Matches(12, "VP8 ", 4)) {
        // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit sizes.
        std::uint32_t width, height;
        if (!b.Has(23, 3) || b.Byte(23) != 0x9D || b.Byte(24) != 0x01 || b.Byte(25) != 0x2A ||
            !b.Le16(26, &width) || !b.Le16(28, &height))
            return false;
        return SetSize(width & 0x3FFF, height & 0x3FFF, info);
    }
    return false;
}

// ---- TIFF and BigTIFF: ImageWidth (256) and ImageLength (257) of the first IFD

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
    std::size_t entrySize, valueOffset;
    if (big) {
        std::uint64_t offset;
        if (!u64(8, &offset))
            return false;
        ifd = offset;
        if (ifd > b.Size() || !u64(static_cast<std::size_t>(ifd), &count))
            return false;
        ifd += 8;
        entrySize = 20;
        valueOffset = 12;
    } else {
        std::uint32_t offset, count16;
        if (!u32(4, &offset) || !u16(offset, &count16))
            return false;
        ifd = std::uint64_t(offset) + 2;
        count = count16;
        entrySize = 12;
        valueOffset = 8;
    }
    std::uint64_t width = 0, height = 0;
    bool haveWidth = false, haveHeight = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + i * entrySize;
        if (entry > b.Size() || !b.Has(static_cast<std::size_t>(entry), entrySize))
            return false;
        const std::size_t at = static_cast<std::size_t>(entry);
        std::uint32_t tag = 0, type = 0;
        u16(at, &tag);
        u16(at + 2, &type);
        if (tag != 256 && tag != 257)
            continue;
        std::uint64_t value = 0;
        if (type == 3) {  // SHORT
            std::uint32_t v = 0;
            u16(at + valueOffset, &v);
            value = v;
        } else if (type == 4) {  // LONG
            std::uint32_t v = 0;
            u32(at + valueOffset, &v);
            value = v;
        } else if (type == 16 && big) {  // LONG8
            u64(at + valueOffset, &value);
        } else {
            return false;
        }
        if (tag == 256) {
            width = value;
            haveWidth = true;
        } else {
            height = value;
            haveHeight = true;
        }
        if (haveWidth && haveHeight)
            return SetSize(width, height, info);
    }
    return false;
}

// ---- Sun raster: eight big-endian 32-bit words, width and height first -------

bool ReadSunRaster(const ByteReader& b, ImageHeaderInfo* info)
{
    std::uint32_t width, height;
    if (!b.Be32(4, &width) || !b.Be32(8, &height))
        return false;
    return SetSize(width, height, info);
}

// ---- Radiance HDR: text lines, an empty line, then "-Y H +X W" -----------------

bool ReadRadiance(const ByteReader& b, ImageHeaderInfo* info)
{
    std::size_t pos = 0;
    // Header lines end at the first empty line.
    bool previousNewline = false;
    while (b.Has(pos, 1)) {
        const bool newline = b.Byte(pos) == '\n';
        ++pos;
        if (newline && previousNewline)
            break;
        previousNewline = newline;
    }
    if (!previousNewline || !b.Has(pos, 1))
        return false;
    // Both axes, in either order and either direction: [+-]Y n [+-]X n.
    std::uint64_t first, second;
    auto axis = [&](char* name, std::uint64_t* value) {
        while (b.Has(pos, 1) && b.Byte(pos) == ' ')
            ++pos;
        if (!b.Has(pos, 2) || (b.Byte(pos) != '+' && b.Byte(pos) != '-'))
            return false;
        *name = static_cast<char>(b.Byte(pos + 1));
        pos += 2;
        return NextPnmNumber(b, &pos, value);
    };
    char firstName, secondName;
    if (!axis(&firstName, &first) || !axis(&secondName, &second))
        return false;
    if (firstName == 'Y' && secondName == 'X')
        return SetSize(second, first, info);
    if (firstName == 'X' && secondName == 'Y')
        return SetSize(first, second, info);
    return false;
}

// ---- OpenEXR: the "dataWindow" attribute (box2i) of the first header ---------

bool ReadOpenExr(const ByteReader& b, ImageHeaderInfo* info)
{
    std::size_t pos = 8;  // magic and version
    // Attributes: name\0 type\0 size(int32) value; an empty name ends the header.
    auto readName = [&](std::string* text) {
        text->clear();
        while (b.Has(pos, 1) && b.Byte(pos) != 0) {
            if (text->size() > 255)
                return false;
            text->push_back(static_cast<char>(b.Byte(pos++)));
        }
        if (!b.Has(pos, 1))
            return false;
        ++pos;
        return true;
    };
    std::string name, type;
    while (readName(&name)) {
        if (name.empty())
            return false;
        std::uint32_t length;
        if (!readName(&type) || !b.Le32(pos, &length))
            return false;
        pos += 4;
        if (!b.Has(pos, length))
            return false;
        if (name == "dataWindow" && type == "box2i" && length == 16) {
            std::uint32_t v[4];
            for (int i = 0; i < 4; ++i)
                b.Le32(pos + 4 * i, &v[i]);
            const std::int64_t xMin = static_cast<std::int32_t>(v[0]), yMin = static_cast<std::int32_t>(v[1]);
            const std::int64_t xMax = static_cast<std::int32_t>(v[2]), yMax = static_cast<std::int32_t>(v[3]);
            if (xMax < xMin || yMax < yMin)
                return false;
            return SetSize(static_cast<std::uint64_t>(xMax - xMin + 1), static_cast<std::uint64_t>(yMax - yMin + 1),
                           info);
        }
        pos += length;
    }
    return false;
}

// ---- JPEG 2000: SIZ of a raw codestream, or "ihdr" inside a JP2's "jp2h" -----

bool ReadJ2kCodestream(const ByteReader& b, std::size_t at, ImageHeaderInfo* info)
{
    // FF4F (start of codestream), FF51 (SIZ), Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz.
    std::uint32_t soc, siz, xSize, ySize, xOffset, yOffset;
    if (!b.Be16(at, &soc) || !b.Be16(at + 2, &siz) || soc != 0xFF4F || siz != 0xFF51 ||
        !b.Be32(at + 8, &xSize) || !b.Be32(at + 12, &ySize) || !b.Be32(at + 16, &xOffset) ||
        !b.Be32(at + 20, &yOffset) || xOffset >= xSize || yOffset >= ySize)
        return false;
    return SetSize(xSize - xOffset, ySize - yOffset, info);
}

bool ReadJp2Boxes(const ByteReader& b, std::size_t pos, std::size_t end, int depth, ImageHeaderInfo* info)
{
    while (pos < end && b.Has(pos, 8)) {
        std::uint32_t length32;
        b.Be32(pos, &length32);
        std::uint64_t length = length32;
        std::size_t header = 8;
        if (length == 1) {  // 64-bit length follows the type
            if (!b.Be64(pos + 8, &length))
                return false;
            header = 16;
        } else if (length == 0) {  // runs to the end of the file
            length = end - pos;
        }
        if (length < header || length > end - pos)
            return false;
        const std::size_t boxEnd = pos + static_cast<std::size_t>(length);
        if (b.Matches(pos + 4, "ihdr", 4)) {
            std::uint32_t height, width;
            if (!b.Be32(pos + header, &height) || !b.Be32(pos + header + 4, &width))
                return false;
            return SetSize(width, height, info);
        }
        if (b.Matches(pos + 4, "jp2h", 4) && depth == 0)
            return ReadJp2Boxes(b, pos + header, boxEnd, depth + 1, info);
        if (b.Matches(pos + 4, "jp2c", 4))
            return ReadJ2kCodestream(b, pos + header, info);
        pos = boxEnd;
    }
    return false;
}

ImageFormat Recognise(const ByteReader& b)
{
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    static const char kJp2[] = "\0\0\0\x0cjP  \r\n\x87\n";
    if (b.Matches(0, "\xFF\xD8\xFF", 3))
        return ImageFormat::Jpeg;
    if (b.Matches(0, kPng, 8))
        return ImageFormat::Png;
    if (b.Matches(0, "BM", 2))
        return ImageFormat::Bmp;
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
    if (b.Matches(0, "II\x2a\0", 4) || b.Matches(0, "MM\0\x2a", 4) || b.Matches(0, "II\x2b\0", 4) ||
        b.Matches(0, "MM\0\x2b", 4))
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

bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageHeaderInfo* info)
{
    *info = ImageHeaderInfo{};
    if (!data)
        return false;
    const ByteReader b(data, size);
    info->format = Recognise(b);
    switch (info->format) {
    case ImageFormat::Jpeg: return ReadJpeg(b, info);
    case ImageFormat::Png: return ReadPng(b, info);
    case ImageFormat::Bmp: return ReadBmp(b, info);
    case ImageFormat::Pnm:
    case ImageFormat::Pfm: return ReadPnm(b, info);
    case ImageFormat::Pam: return ReadPam(b, info);
    case ImageFormat::WebP: return ReadWebP(b, info);
    case ImageFormat::Tiff: return ReadTiff(b, info);
    case ImageFormat::SunRaster: return ReadSunRaster(b, info);
    case ImageFormat::Radiance: return ReadRadiance(b, info);
    case ImageFormat::OpenExr: return ReadOpenExr(b, info);
    case ImageFormat::Jpeg2000:
        return b.Byte(0) == 0xFF ? ReadJ2kCodestream(b, 0, info) : ReadJp2Boxes(b, 0, size, 0, info);
    case ImageFormat::Unknown: break;
    }
    return false;
}

ImageVerdict CheckImageHeader(const unsigned char* data, std::size_t size, std::uint64_t maxPixels,
                              ImageHeaderInfo* info)
{
    ImageHeaderInfo local;
    ImageHeaderInfo& header = info ? *info : local;
    if (!ReadImageHeader(data, size, &header))
        return ImageVerdict::NotAnImage;
    if (std::uint64_t(header.width) * header.height > maxPixels)
        return ImageVerdict::TooLarge;
    return ImageVerdict::Accepted;
}

std::string DescribeImageVerdict(ImageVerdict verdict, const ImageHeaderInfo& info)
{
    switch (verdict) {
    case ImageVerdict::Accepted: return "a picture that can be read";
    case ImageVerdict::NotAnImage:
        return info.format == ImageFormat::Unknown ? "not a picture format that can be read"
                                                   : "a damaged picture header";
    case ImageVerdict::TooLarge:
        return "too large (" + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels)";
    }
    return {};
}

bool ReadImageFileBytes(const std::string& path, std::vector<unsigned char>* bytes, std::uint64_t maxBytes)
{
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    try {
        bytes->resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
        if (got <= 0)
            break;  // a file that shrank meanwhile: decode what is there
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes->resize(done);
    return done > 0;
}

namespace {

// OpenCV decodes these only from a file: from memory it writes a temporary
// file of its own, which it leaves behind in /tmp whenever the decoder
// throws (a cut-short PFM, say), one more file each time.
bool NeedsFileToDecode(ImageFormat format)
{
    return format == ImageFormat::Pfm || format == ImageFormat::Radiance || format == ImageFormat::OpenExr;
}

// Decodes through a temporary file of our own, removed whatever happens.
cv::Mat DecodeThroughFile(const std::vector<unsigned char>& bytes, int imreadFlags)
{
    std::error_code error;
    std::string path = (std::filesystem::temp_directory_path(error) / "lumora-image.XXXXXX").string();
    if (error)
        return {};
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    struct Remover {
        const std::string& path;
        ~Remover() { unlink(path.c_str()); }
    } remover{path};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    close(fd);
    if (done != bytes.size())
        return {};
    return cv::imread(path, imreadFlags);
}

// OpenCV's JPEG reader, when the data ends before libjpeg is done with it (a
// file cut short, or a marker segment longer than what is left), stops
// reading without an error and still reports success, handing back rows it
// never wrote: whatever the memory held, different from one decode to the
// next. libjpeg's own readers end such data with end-of-image markers
// instead, so the missing part decodes flat, the same every time. This tail
// does that for OpenCV: end-of-image markers beyond the longest marker
// segment (65535 bytes) that could begin just before the end, so the reader
// always meets one before it runs out. Data after a real end-of-image
// marker is never read, so a whole file decodes as before.
std::vector<unsigned char> WithEndOfImageTail(const std::vector<unsigned char>& jpeg)
{
    static const std::vector<unsigned char> tail = [] {
        std::vector<unsigned char> markers(65536 + 4);
        for (std::size_t i = 0; i < markers.size(); i += 2) {
            markers[i] = 0xFF;
            markers[i + 1] = 0xD9;
        }
        return markers;
    }();
    std::vector<unsigned char> padded;
    padded.reserve(jpeg.size() + tail.size());
    padded.insert(padded.end(), jpeg.begin(), jpeg.end());
    padded.insert(padded.end(), tail.begin(), tail.end());
    return padded;
}

} // namespace

cv::Mat DecodeGuardedImage(const std::vector<unsigned char>& bytes, int imreadFlags, std::uint64_t maxPixels,
                           std::string* why)
{
    ImageHeaderInfo header;
    ReadImageHeader(bytes.data(), bytes.size(), &header);
    // libjpeg scales while it decodes; every other decoder reads the full size
    // and shrinks afterwards.
    std::uint64_t reduction = 1;
    if (header.format == ImageFormat::Jpeg) {
        if (imreadFlags == cv::IMREAD_REDUCED_COLOR_2 || imreadFlags == cv::IMREAD_REDUCED_GRAYSCALE_2)
            reduction = 2;
        else if (imreadFlags == cv::IMREAD_REDUCED_COLOR_4 || imreadFlags == cv::IMREAD_REDUCED_GRAYSCALE_4)
            reduction = 4;
        else if (imreadFlags == cv::IMREAD_REDUCED_COLOR_8 || imreadFlags == cv::IMREAD_REDUCED_GRAYSCALE_8)
            reduction = 8;
    }
    const ImageVerdict verdict =
        CheckImageHeader(bytes.data(), bytes.size(), maxPixels * reduction * reduction, &header);
    if (verdict != ImageVerdict::Accepted) {
        if (why)
            *why = DescribeImageVerdict(verdict, header);
        return {};
    }
    cv::Mat image;
    try {
        if (NeedsFileToDecode(header.format))
            image = DecodeThroughFile(bytes, imreadFlags);
        else if (header.format == ImageFormat::Jpeg)
            image = cv::imdecode(WithEndOfImageTail(bytes), imreadFlags);
        else
            image = cv::imdecode(bytes, imreadFlags);
    } catch (const std::exception&) {
        image.release();  // damaged data, or an allocation the library could not make
    }
    if (image.empty() && why)
        *why = "damaged or unsupported picture data";
    return image;
}
