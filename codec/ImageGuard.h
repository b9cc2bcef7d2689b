#pragma once

// The one gate every image file passes before it is decoded: the format is
// recognised by its signature, and the declared size, channels and sample
// depth are read from the header alone, so a file whose decode would need
// more memory than allowed is refused before a decoder allocates anything.
// Decoded here: JPEG, PNG, BMP, the PNM family with PAM, WebP and TIFF
// (BigTIFF included). PFM, Radiance HDR, OpenEXR, JPEG 2000 and Sun raster
// are recognised only to be refused by name (high-dynamic-range and
// scientific formats that no Earth imagery here comes in; each would cost
// every process a library of its own); any other format is not decoded at all.
//
// The header readers work on a byte buffer only and never read past `size`,
// whatever the bytes say.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ImageFormat {
    Unknown,
    Jpeg,
    Png,
    Bmp,
    Pnm, // P1..P6
    Pam, // P7
    WebP,
    Tiff, // also BigTIFF
    // Recognised, not decoded:
    Pfm, // PF / Pf
    SunRaster,
    Radiance,
    OpenExr,
    Jpeg2000, // JP2 file or raw codestream
};

// True for the formats above that are decoded here.
bool IsDecodedFormat(ImageFormat format);
// "JPEG", "PNG", ..., "OpenEXR".
const char* ImageFormatName(ImageFormat format);

struct ImageHeaderInfo {
    ImageFormat format = ImageFormat::Unknown;
    std::uint32_t width = 0; // pixels, as the header declares them
    std::uint32_t height = 0;
    std::uint32_t channels = 0;       // samples per pixel, a palette counted as the colours it expands to
    std::uint32_t bitsPerChannel = 0; // as stored: 1 .. 16 (32 for floating point)
    // Memory the format's decoder needs on top of the pixels, for the whole
    // picture at once, in bytes: the coefficients of a progressive or
    // multi-scan JPEG. Zero for a decoder that reads row by row.
    std::uint64_t wholeImageBuffer = 0;
    // The formats whose header is all text (PNM, PAM): where the pixel data
    // begins, and the largest sample value.
    std::size_t pixelOffset = 0;
    std::uint32_t maxSampleValue = 0;
};

// Reads the format and the declared size. False when the signature is not one
// of the formats above, or the header is cut short, inconsistent or declares
// a zero size; `info->format` still names a recognised signature then.
bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageHeaderInfo* info);

// The picture's decoded bytes: width x height x channels x bytes per channel.
std::uint64_t DecodedBytes(const ImageHeaderInfo& info);

// What decoding the picture may allocate, in bytes: its decoded bytes, or
// the result when that is larger (`outputChannels` 8-bit channels), plus the
// decoder's whole-picture buffer. Beyond that a decoder holds only a few rows
// and its library's own state. `scale` is the reduction a JPEG is decoded at
// (1, 2, 4 or 8; other formats only 1).
std::uint64_t DecodeMemory(const ImageHeaderInfo& info, int outputChannels, int scale = 1);

// Most a single picture's decode may allocate: an 8192 x 4096 picture with
// four 8-bit channels (the image set and real cloud maps are 8192 x 4096 at
// most, three channels or one). A composition decodes at most two pictures
// at once, so a picture at this bound keeps any composition within about 1.5
// times the memory of a normal one.
constexpr std::uint64_t kMaxDecodeBytes = 8192ull * 4096ull * 4ull;

enum class ImageVerdict {
    Accepted,
    NotAnImage,  // unknown signature or damaged header
    Unsupported, // a recognised format that is not decoded here
    TooLarge,    // its decode needs more than the limit
};

// ReadImageHeader plus the memory limit for a decode into `outputChannels`
// 8-bit channels.
ImageVerdict CheckImageHeader(const unsigned char* data, std::size_t size, std::uint64_t maxBytes,
                              int outputChannels = 3, ImageHeaderInfo* info = nullptr);

// Words for a log line or a message: "not a picture format that can be read",
// "a damaged picture header", "an OpenEXR picture, a format not read here",
// "too large (W x H pixels, N MB to decode)".
std::string DescribeImageVerdict(ImageVerdict verdict, const ImageHeaderInfo& info, int outputChannels = 3);

// ReadImageHeader of a picture file: its first megabyte is read, enough for
// every header (a JPEG's may follow long metadata segments). False as
// ReadImageHeader, and when the file cannot be read.
bool ReadImageFileHeader(const std::string& path, ImageHeaderInfo* info);

// Largest image file read into memory: a file larger than the most a picture
// may decode to holds no picture that could be decoded.
constexpr std::uint64_t kMaxImageFileBytes = kMaxDecodeBytes;

// Reads a whole regular file (at most `maxBytes`). False when it cannot be
// opened, is not a regular file, is empty or too large. Opened without
// blocking, so a named pipe in place of a picture cannot hang the caller.
bool ReadImageFileBytes(const std::string& path, std::vector<unsigned char>* bytes,
                        std::uint64_t maxBytes = kMaxImageFileBytes);
