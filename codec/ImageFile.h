#pragma once

#include "codec/ImageDecoder.h"

#include <string>

namespace cv {
class Mat;
}

// Reads an image file through the image guard and DecodeImage. False when
// the file cannot be read or the picture is refused (too large, damaged, a
// format not read here); `image` is then empty and `failure` (optional)
// says why in one line: "cannot read the image PATH" or "could not decode
// the image PATH: REASON".
bool ReadImageFile(const std::string& path, const DecodeOptions& options, cv::Mat& image,
                   std::string* failure = nullptr);

// Texture images: 8-bit BGR. A JPEG larger than the decode limit is read at
// 1/2, 1/4 or 1/8 of its size (the texture is shrunk to the GL's limit
// anyway); any other format that large is refused.
bool ReadImageFileBgr(const std::string& path, cv::Mat& image, std::string* failure = nullptr);

// The red channel of an image file as one 8-bit channel (a mask, say),
// decoded row by row without a three-channel copy of the picture.
bool ReadImageFileRed(const std::string& path, cv::Mat& image, std::string* failure = nullptr);
