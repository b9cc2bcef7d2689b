#include "codec/FormatDecoders.h"

// libjpeg's own API (libjpeg-turbo): it decodes row by row, reports damage
// as warnings we can catch, and bounds its whole-picture buffer.
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <vector>

namespace {

// More scans than any encoder writes; a crafted progressive file with
// thousands of tiny scans would otherwise cost minutes of CPU.
constexpr int kMaxScans = 500;

struct JpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands us a pointer to it
    jmp_buf jump;
    std::string message;
};

std::string MessageOf(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    return text;
}

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->message = MessageOf(info);
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning: libjpeg met damaged data and goes on with grey or
// repeated blocks, which is exactly what must not reach a texture. Only a
// JFIF version number it does not know is harmless. Trace messages (level
// 0 and up) are dropped; nothing is printed.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0 || info->err->msg_code == JWRN_JFIF_MAJOR)
        return;
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->message = MessageOf(info);
    std::longjmp(errors->jump, 1);
}

void OnProgress(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
        errors->message = "more than " + std::to_string(kMaxScans) + " scans";
        std::longjmp(errors->jump, 1);
    }
}

// Everything the decode touches after setjmp lives here, outside the frame
// that longjmp returns to.
struct JpegDecode {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::vector<unsigned char> row;
    bool created = false;
    bool jumped = false; // libjpeg gave up

    ~JpegDecode()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// The decode proper, which libjpeg's error jump leaves for Run's frame. It
// holds no object with a destructor while libjpeg runs. It is never inlined
// into Run, and Run makes no text: the locals of string work must not be in
// the frame that setjmp returns to twice, where the compiler cannot keep
// them safe (GCC's -Wclobbered at -O1).
[[gnu::noinline]] bool Decode(JpegDecode& d, const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.progress.progress_monitor = OnProgress;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, job.data, static_cast<unsigned long>(job.size));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) {
        *why = DamagedData("no picture in the JPEG stream");
        return false;
    }
    const ImageHeaderInfo& header = job.header;
    if (d.info.image_width != header.width || d.info.image_height != header.height
        || static_cast<unsigned>(d.info.num_components) != header.channels) {
        *why = HeaderMismatch();
        return false;
    }
    // The whole-picture buffer of a progressive or multi-scan file comes out
    // of what is left once the result is counted; beyond that libjpeg fails
    // instead of allocating.
    const std::uint64_t result =
        DecodeMemory(header, TargetChannels(out.Target()), job.scale) - header.wholeImageBuffer;
    const std::uint64_t left = job.maxBytes > result ? job.maxBytes - result : 0;
    d.info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(left + (1u << 20), LONG_MAX));

    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE;
    RowLayout layout = RowLayout::Bgr;
    if (cmyk) {
        d.info.out_color_space = JCS_CMYK;
        layout = RowLayout::Cmyk;
    } else if (grey && out.Target() != DecodeTarget::Bgr) {
        d.info.out_color_space = JCS_GRAYSCALE;
        layout = RowLayout::Gray;
    } else {
        d.info.out_color_space = JCS_EXT_BGR;
    }
    // The accurate integer DCT and smooth chroma upsampling are libjpeg's
    // defaults, as OpenCV's reader used them: the pixels stay the same.
    d.info.scale_num = 1;
    d.info.scale_denom = static_cast<unsigned>(job.scale);
    jpeg_start_decompress(&d.info);
    if (!out.Create(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height))) {
        *why = "not enough memory to decode it";
        return false;
    }
    const bool direct = layout == out.DirectLayout();
    if (!direct)
        d.row.resize(static_cast<size_t>(d.info.output_width) * RowLayoutChannels(layout));
    while (d.info.output_scanline < d.info.output_height) {
        const int y = static_cast<int>(d.info.output_scanline);
        JSAMPROW row = direct ? out.Row(y) : d.row.data();
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
            *why = DamagedData("the scan ends early");
            return false;
        }
        if (!direct)
            out.PutRow(y, row, layout);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

// Decodes under libjpeg's error jump; `d.jumped` tells that libjpeg gave up,
// with its message in `d.errors`.
bool Run(JpegDecode& d, const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    if (setjmp(d.errors.jump)) {
        d.jumped = true;
        return false;
    }
    return Decode(d, job, out, why);
}

} // namespace

bool DecodeJpeg(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    JpegDecode d{};
    d.info.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = OnError;
    d.errors.manager.emit_message = OnMessage;
    if (Run(d, job, out, why))
        return true;
    if (d.jumped)
        *why = DamagedData(d.errors.message);
    return false;
}
