/*
 * Loads an image file into a cv::Mat by chaining the guarded file read and DecodeImage; the two
 * texture readers only preset the options and share that one path.
 */
#include "codec/ImageFile.h"

#include <opencv2/core.hpp>

#include <vector>

bool ReadImageFile(const std::string& path, const DecodeOptions& options, cv::Mat& image, std::string* failure)
{
    // Released first so that a failed file read cannot leave the caller with the previous picture.
    image.release();
    std::vector<unsigned char> bytes;
    if (!ReadImageFileBytes(path, &bytes)) {
        if (failure)
            *failure = "cannot read the image " + path;
        return false;
    }
    std::string why;
    image = DecodeImage(bytes.data(), bytes.size(), options, &why);
    if (image.empty()) {
        if (failure)
            *failure = "could not decode the image " + path + ": " + why;
        return false;
    }
    return true;
}

bool ReadImageFileBgr(const std::string& path, cv::Mat& image, std::string* failure)
{
    // maxBytes keeps its default, kMaxDecodeBytes, so shrinking is for pictures beyond that.
    DecodeOptions options;
    options.target = DecodeTarget::Bgr;
    options.shrinkJpegToFit = true;
    return ReadImageFile(path, options, image, failure);
}

bool ReadImageFileRed(const std::string& path, cv::Mat& image, std::string* failure)
{
    DecodeOptions options;
    options.target = DecodeTarget::Red;
    options.shrinkJpegToFit = true;
    return ReadImageFile(path, options, image, failure);
}
