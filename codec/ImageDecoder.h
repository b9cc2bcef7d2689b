#pragma once

// Decodes a picture held in memory with its format's own library (JPEG:
// libjpeg-turbo, PNG: libpng, WebP: libwebp, TIFF: libtiff; BMP and the PNM
// family by readers of ours), after the image guard: nothing is allocated
// for a picture whose decode would need more than the limit, and a picture
// whose decoder reports any damage (a libjpeg warning, a libpng error, pixel
// data that ends early) is refused rather than returned with grey or
// smeared rows. The libraries' messages never reach the terminal; the reason
// comes back in `why`.

#include "codec/DecodeTarget.h"
#include "codec/ImageGuard.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

struct DecodeOptions {
    DecodeTarget target = DecodeTarget::Bgr;
    // Most the decode may allocate (DecodeMemory of the image guard).
    std::uint64_t maxBytes = kMaxDecodeBytes;
    // A JPEG too large for maxBytes is decoded at 1/2, 1/4 or 1/8 of its size
    // instead (libjpeg scales while it decodes), when one of them fits.
    bool shrinkJpegToFit = false;
};

// The decoded picture, or an empty one when the guard refuses the bytes, the
// format is not decoded here or the data is damaged; `why` (optional) then
// says which in a few words ("damaged picture data (Premature end of JPEG
// file)", "too large (...)").
cv::Mat DecodeImage(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                    std::string* why = nullptr);
