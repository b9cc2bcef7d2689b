#include "clouds/CloudImage.h"

#include "codec/ImageDecoder.h"
#include "codec/ImageEncoder.h"
#include "codec/ImageGuard.h"
#include "platform/FileLock.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// JPEG quality of a re-encoded cloud map: the map is soft greyscale, so this
// is visually lossless at a fraction of PNG's size.
constexpr int kReencodeQuality = 92;
// Bytes after the end-of-image marker that some encoders pad a JPEG with.
constexpr std::size_t kJpegTrailerSlack = 1024;

// A JPEG cut short is decoded to its end with grey filling the rest, so a
// JPEG must carry its end-of-image marker near its end (the decoder then
// reports any rows the data was missing).
bool JpegIsComplete(const std::vector<unsigned char>& bytes)
{
    const std::size_t from = bytes.size() > kJpegTrailerSlack + 2 ? bytes.size() - kJpegTrailerSlack - 2 : 0;
    for (std::size_t i = bytes.size() - 1; i > from; --i) {
        if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9)
            return true;
    }
    return false;
}

} // namespace

bool InstallCloudImage(const std::string& downloaded, const std::string& target, std::string* error)
{
    auto refuse = [&](const std::string& why) {
        *error = why;
        std::remove(downloaded.c_str());
        return false;
    };
    std::vector<unsigned char> bytes;
    if (!ReadImageFileBytes(downloaded, &bytes, kMaxCloudImageBytes) || bytes.size() < kMinCloudImageBytes)
        return refuse("the download is not a file of " + std::to_string(kMinCloudImageBytes) + " bytes to "
                      + std::to_string(kMaxCloudImageBytes >> 20) + " MB");

    // Only the density is kept: one channel, decoded row by row, so the
    // decode's bound is the picture's own size.
    constexpr int kDensityChannels = 1;
    ImageHeaderInfo header;
    const ImageVerdict verdict =
        CheckImageHeader(bytes.data(), bytes.size(), kMaxDecodeBytes, kDensityChannels, &header);
    if (verdict != ImageVerdict::Accepted)
        return refuse("the download is " + DescribeImageVerdict(verdict, header, kDensityChannels));
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    if (width != 2 * height || width < kMinCloudImageWidth)
        return refuse("the image is " + std::to_string(width) + " x " + std::to_string(height)
                      + ", not an equirectangular 2:1 map at least " + std::to_string(kMinCloudImageWidth) + " wide");
    const bool jpeg = header.format == ImageFormat::Jpeg;
    if (jpeg && !JpegIsComplete(bytes))
        return refuse("the JPEG image is cut off");
    DecodeOptions options;
    options.target = DecodeTarget::Density;
    std::string why;
    cv::Mat density = DecodeImage(bytes.data(), bytes.size(), options, &why);
    if (density.empty())
        return refuse("the image cannot be decoded: " + why);

    // A JPEG goes in as it came, but for CMYK, which the renderer's colour
    // reading would turn into another picture than its density.
    if (jpeg && header.channels != 4)
        return ReplaceFileDurably(downloaded, target, error);

    std::vector<unsigned char> encoded;
    if (!EncodeJpeg(density, kReencodeQuality, &encoded))
        return refuse("the image cannot be re-encoded as JPEG");
    density.release();
    bytes.clear();
    bytes.shrink_to_fit();
    {
        std::ofstream out(downloaded, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
        if (!out.flush())
            return refuse("the re-encoded image cannot be written");
    }
    return ReplaceFileDurably(downloaded, target, error);
}
