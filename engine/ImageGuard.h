#pragma once

// The one gate every image file passes before it is decoded: the format is
// recognised by its signature and the declared width and height are read from
// the header alone, so a file that claims a gigantic size is refused before a
// decoder allocates for it. Covers every format the image library here
// decodes (JPEG, PNG, BMP, the PNM family with PAM and PFM, WebP, TIFF and
// BigTIFF, Sun raster, Radiance HDR, OpenEXR, JPEG 2000); a format the guard
// does not know is not decoded at all.
//
// The header readers work on a byte buffer only and never read past `size`,
// whatever the bytes say.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ImageFormat {
    Unknown,
    Jpeg,
    Png,
    Bmp,
    Pnm,       // P1..P6
    Pam,       // P7
    Pfm,       // PF / Pf
    WebP,
    Tiff,      // also BigTIFF
    SunRaster,
    Radiance,
    OpenExr,
    Jpeg2000,  // JP2 file or raw codestream
};

struct ImageHeaderInfo {
    ImageFormat format = ImageFormat::Unknown;
    std::uint32_t width = 0;   // pixels, as the header declares them
    std::uint32_t height = 0;
};

// Reads the format and the declared size. False when the signature is not one
// of the formats above, or the header is cut short, inconsistent or declares
// a zero size; `info->format` still names a recognised signature then.
bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageHeaderInfo* info);

// Largest image decoded at full size, in pixels: 16384 x 16384 (768 MiB as
// 8-bit BGR). Large enough for the biggest published monthly Earth mosaics
// (21600 x 10800).
constexpr std::uint64_t kMaxImagePixels = 16384ull * 16384ull;

enum class ImageVerdict {
    Accepted,
    NotAnImage,  // unknown signature or damaged header
    TooLarge,    // declared width x height above the limit
};

// ReadImageHeader plus the size limit.
ImageVerdict CheckImageHeader(const unsigned char* data, std::size_t size, std::uint64_t maxPixels,
                              ImageHeaderInfo* info = nullptr);

// Words for a log line or a message: "not a picture format that can be read",
// "too large (W x H pixels)".
std::string DescribeImageVerdict(ImageVerdict verdict, const ImageHeaderInfo& info);

// Largest image file read into memory.
constexpr std::uint64_t kMaxImageFileBytes = 512ull << 20;

// Reads a whole regular file (at most `maxBytes`). False when it cannot be
// opened, is not a regular file, is empty or too large. Opened without
// blocking, so a named pipe in place of a picture cannot hang the caller.
bool ReadImageFileBytes(const std::string& path, std::vector<unsigned char>* bytes,
                        std::uint64_t maxBytes = kMaxImageFileBytes);

// Checks the header, then decodes with cv::imdecode and `imreadFlags`. An
// empty image when the guard refuses the bytes or the decoder fails; `why`
// (optional) then says which. A JPEG cut short decodes as libjpeg reads it
// from a file: the part that is missing comes out flat.
cv::Mat DecodeGuardedImage(const std::vector<unsigned char>& bytes, int imreadFlags,
                           std::uint64_t maxPixels = kMaxImagePixels, std::string* why = nullptr);
