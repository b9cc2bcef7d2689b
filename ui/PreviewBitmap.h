#pragma once

// Turns a rendered picture (8-bit BGRA rows top to bottom, the render
// engine's output) into an image a preview can show.

#include <QImage>

namespace cv {
class Mat;
}

// A BGRA picture is wrapped without copying its pixels: QImage's RGB32 has
// the same byte order on little-endian machines and ignores the alpha byte.
// The image keeps the picture's buffer alive (cv::Mat reference counting), so
// the caller may drop or re-create its Mat. Any other layout (three channels,
// big-endian hosts) is converted. An empty or unsupported picture gives a
// null image.
QImage MakePreviewBitmap(const cv::Mat& picture);
