#pragma once

// The decoders of the single formats behind DecodeImage. Each is called
// only after the image guard accepted the header; each checks its library's
// own reading of the header against the guard's before it allocates, then
// fills `out` row by row. False with `why` set when the picture cannot be
// decoded whole and undamaged; `out` may then hold a partial picture, which
// the caller drops.

#include "codec/DecodeFailure.h"
#include "codec/DecodedImage.h"
#include "codec/ImageGuard.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct DecodeJob {
    const unsigned char* data;
    std::size_t size;
    const ImageHeaderInfo& header;
    std::uint64_t maxBytes; // what the whole decode may allocate
    int scale;              // JPEG only: decoded at 1/scale of its size
};

bool DecodeJpeg(const DecodeJob& job, CDecodedImage& out, std::string* why);
bool DecodePng(const DecodeJob& job, CDecodedImage& out, std::string* why);
bool DecodeBmp(const DecodeJob& job, CDecodedImage& out, std::string* why);
bool DecodePnm(const DecodeJob& job, CDecodedImage& out, std::string* why);
bool DecodeWebP(const DecodeJob& job, CDecodedImage& out, std::string* why);
bool DecodeTiff(const DecodeJob& job, CDecodedImage& out, std::string* why);
