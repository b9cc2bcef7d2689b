#pragma once

// The result of a decode, filled row by row: a format decoder hands over
// each row of 8-bit samples in whatever layout its library gives, and the
// row is converted into the target at once, so no decoder needs a copy of
// the whole picture in its own layout.

#include "codec/DecodeTarget.h"

#include <opencv2/core.hpp>

// Sample order of a row handed over.
enum class RowLayout {
    Gray,
    GrayAlpha,
    Rgb,
    Rgba,
    Bgr,
    Bgra,
    Bgrx, // the fourth byte unused
    Cmyk, // as Adobe writes it in JPEG: inverted
};

class CDecodedImage {
public:
    explicit CDecodedImage(DecodeTarget target) : m_target(target) {}

    DecodeTarget Target() const { return m_target; }
    // The layout whose rows are the result's own rows (Bgr, or Gray for the
    // one-channel targets): a decoder that can produce it writes into Row().
    RowLayout DirectLayout() const { return m_target == DecodeTarget::Bgr ? RowLayout::Bgr : RowLayout::Gray; }

    // Allocates the result; false when the memory is not there.
    bool Create(int width, int height);
    int Width() const { return m_image.cols; }
    int Height() const { return m_image.rows; }
    unsigned char* Row(int y) { return m_image.ptr<unsigned char>(y); }

    // Converts `Width()` pixels of `samples` into row `y`.
    void PutRow(int y, const unsigned char* samples, RowLayout layout);

    cv::Mat Take();
    void Release() { m_image.release(); }

private:
    DecodeTarget m_target;
    cv::Mat m_image;
};

// Samples per pixel of a layout.
int RowLayoutChannels(RowLayout layout);
