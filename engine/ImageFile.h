#pragma once

#include <string>

namespace cv {
class Mat;
}

// Reads an image file as 8-bit BGR, as texture loading needs it. JPEG files
// are decoded by libjpeg-turbo's own API straight into the result (the
// pixels are those of OpenCV's reader, which uses the same library, without
// its intermediate copies); any other format OpenCV reads goes through
// OpenCV. Every file passes the image guard first. False when the file
// cannot be read, is refused by the guard or cannot be decoded; `image` is
// then empty.
// `failure` (optional) then says why in one line: "cannot read the image
// PATH" or "could not decode the image PATH: REASON".
bool ReadImageFileBgr(const std::string& path, cv::Mat& image, std::string* failure = nullptr);

// Reads the red channel of an image file as one 8-bit channel (a mask, say).
// A grayscale JPEG is decoded straight into it, without the colour
// conversion and the two channels thrown away; the result is the same.
bool ReadImageFileRed(const std::string& path, cv::Mat& image, std::string* failure = nullptr);
