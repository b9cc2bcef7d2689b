/*
 * Decodes a picture of any supported format from memory. DecodeImage has the header checked
 * against the memory limit, chooses a reduced scale for an oversized JPEG if the options allow it,
 * and passes the job to the decoder for the format. A failure gives an empty image, with the
 * reason in `why` when that is not null.
 */
#include "codec/ImageDecoder.h"

#include "codec/DecodedImage.h"
#include "codec/FormatDecoders.h"

#include <exception>

cv::Mat DecodeImage(const unsigned char* data, std::size_t size, const DecodeOptions& options, std::string* why)
{
    const int channels = TargetChannels(options.target);
    ImageHeaderInfo header;
    ImageVerdict verdict = CheckImageHeader(data, size, options.maxBytes, channels, &header);
    int scale = 1;
    if (verdict == ImageVerdict::TooLarge && options.shrinkJpegToFit && header.format == ImageFormat::Jpeg) {
        // Tries the mildest reduction first and stops at the first that fits. If even 1/8 needs
        // too much, the verdict stays TooLarge and the picture is refused below.
        for (const int reduced : {2, 4, 8}) {
            if (DecodeMemory(header, channels, reduced) <= options.maxBytes) {
                scale = reduced;
                verdict = ImageVerdict::Accepted;
                break;
            }
        }
    }
    if (verdict != ImageVerdict::Accepted) {
        if (why)
            *why = DescribeImageVerdict(verdict, header, channels);
        return {};
    }

    // The job refers to the local `header` rather than copying it, so it must not outlive this
    // call.
    const DecodeJob job{data, size, header, options.maxBytes, scale};
    CDecodedImage out(options.target);
    // Gives the decoders a string to write to even when the caller passed a null `why`.
    std::string problem;
    bool decoded = false;
    try {
        switch (header.format) {
        case ImageFormat::Jpeg: decoded = DecodeJpeg(job, out, &problem); break;
        case ImageFormat::Png: decoded = DecodePng(job, out, &problem); break;
        case ImageFormat::Bmp: decoded = DecodeBmp(job, out, &problem); break;
        case ImageFormat::Pnm:
        case ImageFormat::Pam: decoded = DecodePnm(job, out, &problem); break;
        case ImageFormat::WebP: decoded = DecodeWebP(job, out, &problem); break;
        case ImageFormat::Tiff: decoded = DecodeTiff(job, out, &problem); break;
        default: problem = DescribeImageVerdict(ImageVerdict::Unsupported, header); break;
        }
    } catch (const std::exception&) {
        // A buffer the decoder could not allocate.
        decoded = false;
        problem = "not enough memory to decode it";
    }
    if (!decoded) {
        // Drops whatever rows were filled before the failure, so no partial picture gets out.
        out.Release();
        if (why)
            *why = problem;
        return {};
    }
    return out.Take();
}
