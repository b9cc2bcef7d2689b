#pragma once

// Writes pictures: BMP by a writer of ours, PNG through libpng, JPEG through
// libjpeg-turbo. Every encoder takes 8-bit images of one channel (grey),
// three (blue, green, red) or four (blue, green, red, alpha; JPEG drops the
// alpha), rows top to bottom.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

enum class ImageFileKind { Bmp, Png, Jpeg };

// JPEG quality when none is given, as OpenCV's encoder had it.
constexpr int kDefaultJpegQuality = 95;

// The kind a file name asks for by its extension (".bmp", ".png", ".jpg",
// ".jpeg", in any letter case); false for any other name.
bool ImageFileKindOf(const std::string& path, ImageFileKind* kind);

// Uncompressed BMP, bottom-up: 8 bits through a grey palette, 24 or 32 bits
// a pixel (a four-channel image keeps its alpha byte).
bool EncodeBmp(const cv::Mat& image, std::vector<unsigned char>* bytes);
bool EncodePng(const cv::Mat& image, std::vector<unsigned char>* bytes);
// Baseline JPEG with libjpeg's standard tables at `quality` (1..100), 4:2:0.
bool EncodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>* bytes);

bool EncodeImage(const cv::Mat& image, ImageFileKind kind, std::vector<unsigned char>* bytes,
                 int jpegQuality = kDefaultJpegQuality);

// Writes all of `bytes` to the open file `fd`; false when it cannot (a
// full disk, say).
bool WriteAllBytes(int fd, const std::vector<unsigned char>& bytes);

// Encodes by the file name's extension and writes the file in place (not
// atomically: for files nobody reads while they are written). False when
// the extension is none of the three, the image cannot be encoded or the
// file not written whole.
bool WriteImageFile(const std::string& path, const cv::Mat& image, int jpegQuality = kDefaultJpegQuality);
