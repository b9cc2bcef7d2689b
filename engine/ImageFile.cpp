#include "engine/ImageFile.h"

#include "engine/ImageGuard.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

struct TurboJpegCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Decodes into BGR, or into one channel when `grayOnly` and the file is a
// grayscale JPEG (then every BGR channel would hold that same value). False
// for a colour file when `grayOnly`, so the caller can take the long way.
bool DecodeJpeg(const std::vector<uint8_t>& bytes, cv::Mat& image, bool grayOnly = false)
{
    std::unique_ptr<void, TurboJpegCloser> decoder(tjInitDecompress());
    if (!decoder)
        return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    const auto* data = bytes.data();
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(decoder.get(), data, size, &width, &height, &subsampling, &colourspace) != 0
        || width < 1 || height < 1)
        return false;
    const bool gray = colourspace == TJCS_GRAY;
    if (grayOnly && !gray)
        return false;
    try {
        image.create(height, width, grayOnly ? CV_8UC1 : CV_8UC3);
    } catch (const cv::Exception&) {
        return false;
    }
    // Flags 0: the accurate integer DCT and smooth chroma upsampling, as
    // OpenCV's reader decodes, so the pixels are the same.
    if (tjDecompress2(decoder.get(), data, size, image.data, width, static_cast<int>(image.step[0]), height,
                      grayOnly ? TJPF_GRAY : TJPF_BGR, 0)
        != 0) {
        image.release();
        return false;
    }
    return true;
}

// OpenCV's reader turns a damaged CMYK or YCCK JPEG into rows of
// uninitialised memory and still reports success, so such a file is first
// decoded here, where damage is reported. True when it is CMYK or YCCK and
// cannot be decoded without a warning.
bool IsDamagedCmykJpeg(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<void, TurboJpegCloser> decoder(tjInitDecompress());
    if (!decoder)
        return true;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    const auto* data = bytes.data();
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(decoder.get(), data, size, &width, &height, &subsampling, &colourspace) != 0
        || (colourspace != TJCS_CMYK && colourspace != TJCS_YCCK))
        return false;
    if (width < 1 || height < 1)
        return true;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        return true;
    }
    return tjDecompress2(decoder.get(), data, size, pixels.data(), width, width * 4, height, TJPF_CMYK, 0) != 0;
}

// Keeps only the red channel of a BGR image when asked; always true.
bool ExtractRed(cv::Mat& image, bool redOnly)
{
    if (redOnly) {
        cv::Mat red;
        cv::extractChannel(image, red, 2);
        image = red;
    }
    return true;
}

bool ReadImageFile(const std::string& path, cv::Mat& image, std::string* failure, bool redOnly)
{
    image.release();
    std::vector<uint8_t> bytes;
    if (!ReadImageFileBytes(path, &bytes)) {
        if (failure)
            *failure = "cannot read the image " + path;
        return false;
    }
    // The guard first: a header that declares a giant size is refused before
    // any decoder allocates for it.
    ImageHeaderInfo header;
    const ImageVerdict verdict = CheckImageHeader(bytes.data(), bytes.size(), kMaxImagePixels, &header);
    std::string why;
    if (verdict != ImageVerdict::Accepted) {
        why = DescribeImageVerdict(verdict, header);
    } else if (redOnly && header.format == ImageFormat::Jpeg && DecodeJpeg(bytes, image, true)) {
        return true;
    } else if (header.format == ImageFormat::Jpeg && DecodeJpeg(bytes, image)) {
        return ExtractRed(image, redOnly);
    } else if (header.format == ImageFormat::Jpeg && IsDamagedCmykJpeg(bytes)) {
        why = "damaged picture data";
    } else {
        // Other formats, and JPEG variants libjpeg-turbo's API cannot turn
        // into BGR directly (CMYK, say).
        image = DecodeGuardedImage(bytes, cv::IMREAD_COLOR, kMaxImagePixels, &why);
        if (!image.empty())
            return ExtractRed(image, redOnly);
    }
    if (failure)
        *failure = "could not decode the image " + path + ": " + why;
    return false;
}

} // namespace

bool ReadImageFileBgr(const std::string& path, cv::Mat& image, std::string* failure)
{
    return ReadImageFile(path, image, failure, false);
}

bool ReadImageFileRed(const std::string& path, cv::Mat& image, std::string* failure)
{
    return ReadImageFile(path, image, failure, true);
}
