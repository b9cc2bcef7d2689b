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

// A libjpeg-turbo decoder with the file's header read once, for the decodes
// below to share.
struct JpegFile {
    explicit JpegFile(const std::vector<uint8_t>& bytes)
        : decoder(tjInitDecompress()), data(bytes.data()), size(static_cast<unsigned long>(bytes.size()))
    {
        headerRead = decoder
            && tjDecompressHeader3(decoder.get(), data, size, &width, &height, &subsampling, &colourspace) == 0;
    }

    std::unique_ptr<void, TurboJpegCloser> decoder;
    const unsigned char* data;
    unsigned long size;
    bool headerRead = false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
};

// Decodes into BGR, or into one channel when `grayOnly` and the file is a
// grayscale JPEG (then every BGR channel would hold that same value). False
// for a colour file when `grayOnly`, so the caller can take the long way.
bool DecodeJpeg(const JpegFile& jpeg, cv::Mat& image, bool grayOnly = false)
{
    if (!jpeg.headerRead || jpeg.width < 1 || jpeg.height < 1)
        return false;
    if (grayOnly && jpeg.colourspace != TJCS_GRAY)
        return false;
    try {
        image.create(jpeg.height, jpeg.width, grayOnly ? CV_8UC1 : CV_8UC3);
    } catch (const cv::Exception&) {
        return false;
    }
    // Flags 0: the accurate integer DCT and smooth chroma upsampling, as
    // OpenCV's reader decodes, so the pixels are the same.
    if (tjDecompress2(jpeg.decoder.get(), jpeg.data, jpeg.size, image.data, jpeg.width,
                      static_cast<int>(image.step[0]), jpeg.height, grayOnly ? TJPF_GRAY : TJPF_BGR, 0)
        != 0) {
        image.release();
        return false;
    }
    return true;
}

// CMYK and YCCK JPEG are decoded by OpenCV's reader, which never reports
// damage, so such a file is first decoded here, where damage is reported,
// and a damaged one is refused. True when it is CMYK or YCCK and cannot be
// decoded without a warning.
bool IsDamagedCmykJpeg(const JpegFile& jpeg)
{
    if (!jpeg.decoder)
        return true;
    if (!jpeg.headerRead || (jpeg.colourspace != TJCS_CMYK && jpeg.colourspace != TJCS_YCCK))
        return false;
    if (jpeg.width < 1 || jpeg.height < 1)
        return true;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(static_cast<size_t>(jpeg.width) * static_cast<size_t>(jpeg.height) * 4);
    } catch (const std::bad_alloc&) {
        return true;
    }
    return tjDecompress2(jpeg.decoder.get(), jpeg.data, jpeg.size, pixels.data(), jpeg.width, jpeg.width * 4,
                         jpeg.height, TJPF_CMYK, 0)
        != 0;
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
    std::unique_ptr<JpegFile> jpeg;
    if (verdict == ImageVerdict::Accepted && header.format == ImageFormat::Jpeg)
        jpeg = std::make_unique<JpegFile>(bytes);
    if (verdict != ImageVerdict::Accepted) {
        why = DescribeImageVerdict(verdict, header);
    } else if (jpeg && redOnly && DecodeJpeg(*jpeg, image, true)) {
        return true;
    } else if (jpeg && DecodeJpeg(*jpeg, image)) {
        return ExtractRed(image, redOnly);
    } else if (jpeg && IsDamagedCmykJpeg(*jpeg)) {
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
