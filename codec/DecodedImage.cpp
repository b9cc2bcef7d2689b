/*
 * Collects decoded rows into an OpenCV image of one or three channels, depending on the target.
 * Create must succeed before rows are put in, and Take hands the image over at the end. PutRow
 * copies a row that already has the target's own layout; for others it unpacks each pixel to red,
 * green, blue and alpha and then writes what the target needs.
 */
#include "codec/DecodedImage.h"

#include <cstring>
#include <exception>

namespace {

// Brightness of a colour as OpenCV's BGR-to-grey conversion computes it
// (ITU-R BT.601 weights in 15-bit fixed point, rounded).
inline unsigned char Luma(unsigned r, unsigned g, unsigned b)
{
    // The weights add up to 32768, so white stays 255 and a grey keeps its value; pure red gives
    // 76.
    return static_cast<unsigned char>((r * 9798 + g * 19235 + b * 3735 + (1 << 14)) >> 15);
}

// value x alpha / 255, rounded (never exactly halfway: 255 is odd).
inline unsigned char TimesAlpha(unsigned value, unsigned alpha)
{
    // For example, 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    return static_cast<unsigned char>((value * alpha + 127) / 255);
}

// Adobe's inverted CMYK to red, green and blue, as OpenCV's JPEG reader
// converts it.
inline void CmykToRgb(const unsigned char* p, unsigned* r, unsigned* g, unsigned* b)
{
    // The samples are inverted, so k = 255 means no black ink and k = 0 gives black. The shifted
    // product never exceeds k, so the subtraction cannot go below zero; p[0] = 0 with k = 255
    // gives red 1.
    const unsigned k = p[3];
    *r = k - (((255 - p[0]) * k) >> 8);
    *g = k - (((255 - p[1]) * k) >> 8);
    *b = k - (((255 - p[2]) * k) >> 8);
}

// One pixel of any layout as red, green, blue and alpha.
inline void Unpack(const unsigned char* p, RowLayout layout, unsigned* r, unsigned* g, unsigned* b, unsigned* a)
{
    *a = 255;
    switch (layout) {
    case RowLayout::Gray: *r = *g = *b = p[0]; break;
    case RowLayout::GrayAlpha: *r = *g = *b = p[0], *a = p[1]; break;
    case RowLayout::Rgb: *r = p[0], *g = p[1], *b = p[2]; break;
    case RowLayout::Rgba: *r = p[0], *g = p[1], *b = p[2], *a = p[3]; break;
    case RowLayout::Bgr:
    case RowLayout::Bgrx: *b = p[0], *g = p[1], *r = p[2]; break;
    case RowLayout::Bgra: *b = p[0], *g = p[1], *r = p[2], *a = p[3]; break;
    case RowLayout::Cmyk: CmykToRgb(p, r, g, b); break;
    }
}

} // namespace

int RowLayoutChannels(RowLayout layout)
{
    switch (layout) {
    case RowLayout::Gray: return 1;
    case RowLayout::GrayAlpha: return 2;
    case RowLayout::Rgb:
    case RowLayout::Bgr: return 3;
    case RowLayout::Rgba:
    case RowLayout::Bgra:
    case RowLayout::Bgrx:
    case RowLayout::Cmyk: return 4;
    }
    return 1;
}

bool CDecodedImage::Create(int width, int height)
{
    try {
        // OpenCV reports a failed allocation by throwing, which becomes a false return here. The
        // new pixels are not cleared, so a decoder has to fill each row.
        m_image.create(height, width, TargetChannels(m_target) == 3 ? CV_8UC3 : CV_8UC1);
    } catch (const std::exception&) {
        m_image.release();
        return false;
    }
    return true;
}

void CDecodedImage::PutRow(int y, const unsigned char* samples, RowLayout layout)
{
    unsigned char* out = Row(y);
    const int width = Width();
    if (layout == DirectLayout()) {
        // A decoder may have written straight into Row(y) and pass that same pointer; memcpy must
        // not be given overlapping memory.
        if (out != samples)
            std::memcpy(out, samples, static_cast<size_t>(width) * TargetChannels(m_target));
        return;
    }
    const int step = RowLayoutChannels(layout);
    unsigned r = 0, g = 0, b = 0, a = 255;
    switch (m_target) {
    case DecodeTarget::Bgr:
        for (int x = 0; x < width; ++x, samples += step, out += 3) {
            Unpack(samples, layout, &r, &g, &b, &a);
            out[0] = static_cast<unsigned char>(b);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(r);
        }
        break;
    case DecodeTarget::Red:
        for (int x = 0; x < width; ++x, samples += step) {
            Unpack(samples, layout, &r, &g, &b, &a);
            out[x] = static_cast<unsigned char>(r);
        }
        break;
    case DecodeTarget::Density:
        for (int x = 0; x < width; ++x, samples += step) {
            Unpack(samples, layout, &r, &g, &b, &a);
            // Grey layouts skip Luma, which would return the same value; likewise an alpha of 255
            // needs no multiplication.
            const unsigned grey = layout == RowLayout::Gray || layout == RowLayout::GrayAlpha ? r : Luma(r, g, b);
            out[x] = a == 255 ? static_cast<unsigned char>(grey) : TimesAlpha(grey, a);
        }
        break;
    }
}

cv::Mat CDecodedImage::Take()
{
    // Copies only the image header, which shares the pixels. After the release the returned image
    // holds them and this object is empty.
    cv::Mat image = m_image;
    m_image.release();
    return image;
}
