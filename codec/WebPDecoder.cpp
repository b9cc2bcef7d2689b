/*
 * Decodes a still WebP picture from memory in one libwebp call. DecodeWebP reads the stream's
 * features first, refuses animations and sizes that differ from the parsed header, and only then
 * creates the result. A BGR target is written in place, while other targets go through a temporary
 * RGBA buffer and PutRow.
 */
#include "codec/FormatDecoders.h"

#include <webp/decode.h>

#include <vector>

namespace {

std::string StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the data ends early";
    default: return "status " + std::to_string(static_cast<int>(status));
    }
}

} // namespace

bool DecodeWebP(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        *why = "the WebP library does not match";
        return false;
    }
    // Fills config.input, which the animation and size checks below rely on.
    const VP8StatusCode features = WebPGetFeatures(job.data, job.size, &config.input);
    if (features != VP8_STATUS_OK) {
        *why = DamagedData(StatusText(features));
        return false;
    }
    if (config.input.has_animation) {
        *why = "an animated WebP picture, not read here";
        return false;
    }
    if (static_cast<std::uint32_t>(config.input.width) != job.header.width
        || static_cast<std::uint32_t>(config.input.height) != job.header.height) {
        *why = HeaderMismatch();
        return false;
    }
    const int width = config.input.width;
    const int height = config.input.height;
    if (!out.Create(width, height)) {
        *why = "not enough memory to decode it";
        return false;
    }
    // Straight into the result as BGR; the one-channel targets need alpha,
    // so they go through RGBA (counted by the guard).
    std::vector<unsigned char> rgba;
    WebPRGBABuffer& buffer = config.output.u.RGBA;
    // Makes libwebp write into the memory given below instead of allocating its own.
    config.output.is_external_memory = 1;
    if (out.Target() == DecodeTarget::Bgr) {
        config.output.colorspace = MODE_BGR;
        buffer.rgba = out.Row(0);
        // Needs the result's rows to lie back to back without padding, since libwebp steps from
        // Row(0) by this stride. At 100 x 50 that is 300 bytes a row and a buffer size of 15000.
        buffer.stride = width * 3;
    } else {
        rgba.resize(std::size_t(width) * height * 4);
        config.output.colorspace = MODE_RGBA;
        buffer.rgba = rgba.data();
        buffer.stride = width * 4;
    }
    buffer.size = std::size_t(buffer.stride) * height;
    const VP8StatusCode status = WebPDecode(job.data, job.size, &config);
    // External pixel memory is not freed by this call, so `rgba` can still be read below.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        *why = DamagedData(StatusText(status));
        return false;
    }
    // Empty for a BGR target, whose pixels are already in place.
    if (!rgba.empty())
        for (int y = 0; y < height; ++y)
            out.PutRow(y, rgba.data() + std::size_t(width) * 4 * y, RowLayout::Rgba);
    return true;
}
