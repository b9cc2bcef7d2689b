#include "clouds/CloudImage.h"

#include "engine/ImageGuard.h"
#include "platform/FileLock.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// JPEG quality of a re-encoded cloud map: the map is soft greyscale, so this
// is visually lossless at a fraction of PNG's size.
constexpr int kReencodeQuality = 92;
// Bytes after the end-of-image marker that some encoders pad a JPEG with.
constexpr std::size_t kJpegTrailerSlack = 1024;

// The decoder fills a cut-off JPEG with grey and reports success, so a JPEG
// must carry its end-of-image marker near its end.
bool JpegIsComplete(const std::vector<unsigned char>& bytes)
{
    const std::size_t from = bytes.size() > kJpegTrailerSlack + 2 ? bytes.size() - kJpegTrailerSlack - 2 : 0;
    for (std::size_t i = bytes.size() - 1; i > from; --i) {
        if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9)
            return true;
    }
    return false;
}

// Cloud density as one 8-bit channel: brightness, times the alpha channel
// when there is one.
cv::Mat DensityOf(const cv::Mat& decoded)
{
    cv::Mat image = decoded;
    if (image.depth() == CV_16U)
        image.convertTo(image, CV_8U, 1.0 / 257.0);
    else if (image.depth() != CV_8U)
        image.convertTo(image, CV_8U, 255.0);
    if (image.channels() == 1)
        return image;
    cv::Mat grey;
    if (image.channels() == 4) {
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        cv::multiply(grey, planes[3], grey, 1.0 / 255.0);
    } else {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    }
    return grey;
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

    ImageHeaderInfo header;
    const ImageVerdict verdict = CheckImageHeader(bytes.data(), bytes.size(), kMaxImagePixels, &header);
    if (verdict != ImageVerdict::Accepted)
        return refuse("the download is " + DescribeImageVerdict(verdict, header));
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    if (width != 2 * height || width < kMinCloudImageWidth)
        return refuse("the image is " + std::to_string(width) + " x " + std::to_string(height)
                      + ", not an equirectangular 2:1 map at least " + std::to_string(kMinCloudImageWidth)
                      + " wide");
    const bool jpeg = header.format == ImageFormat::Jpeg;
    if (jpeg && !JpegIsComplete(bytes))
        return refuse("the JPEG image is cut off");
    std::string why;
    const cv::Mat decoded = DecodeGuardedImage(bytes, cv::IMREAD_UNCHANGED, kMaxImagePixels, &why);
    if (decoded.empty())
        return refuse("the image cannot be decoded: " + why);
    if (decoded.cols != width || decoded.rows != height)
        return refuse("the image decodes to another size than its header declares");

    if (jpeg && decoded.channels() != 4)
        return ReplaceFileDurably(downloaded, target, error);

    std::vector<unsigned char> encoded;
    if (!cv::imencode(".jpg", DensityOf(decoded), encoded, {cv::IMWRITE_JPEG_QUALITY, kReencodeQuality}))
        return refuse("the image cannot be re-encoded as JPEG");
    {
        std::ofstream out(downloaded, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
        if (!out.flush())
            return refuse("the re-encoded image cannot be written");
    }
    return ReplaceFileDurably(downloaded, target, error);
}
