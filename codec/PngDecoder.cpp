#include "codec/FormatDecoders.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// Everything the decode touches after setjmp lives here, outside the frame
// that longjmp returns to.
struct PngDecode {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;
    std::vector<unsigned char> rows; // one row, or the whole picture when interlaced
    bool jumped = false;             // libpng gave up

    ~PngDecode() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    PngDecode* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    d->message = message ? message : "libpng error";
    png_longjmp(png, 1);
}

// Warnings are about ancillary chunks (a colour profile, text), never the
// pixels: libpng turns every pixel problem into an error. Not printed.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep into, png_size_t length)
{
    PngDecode* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    if (length > d->size - d->position)
        png_error(png, "the file ends early");
    std::memcpy(into, d->data + d->position, length);
    d->position += length;
}

// The decode proper, which libpng's error jump leaves for Run's frame. It
// holds no object with a destructor while libpng runs. It is never inlined
// into Run, and Run makes no text: the locals of string work must not be in
// the frame that setjmp returns to twice, where the compiler cannot keep
// them safe (GCC's -Wclobbered at -O1).
[[gnu::noinline]] bool Decode(PngDecode& d, const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    png_set_read_fn(d.png, &d, ReadBytes);
    png_read_info(d.png, d.info);
    if (png_get_image_width(d.png, d.info) != job.header.width
        || png_get_image_height(d.png, d.info) != job.header.height) {
        *why = HeaderMismatch();
        return false;
    }
    // 8-bit samples whatever the file holds: palettes and small grey depths
    // expanded, transparency as alpha, 16 bits rounded.
    png_set_expand(d.png);
    png_set_scale_16(d.png);
    if (out.Target() == DecodeTarget::Bgr) {
        png_set_strip_alpha(d.png);
        png_set_gray_to_rgb(d.png);
        png_set_bgr(d.png);
    }
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);

    const int channels = png_get_channels(d.png, d.info);
    RowLayout layout;
    switch (channels) {
    case 1: layout = RowLayout::Gray; break;
    case 2: layout = RowLayout::GrayAlpha; break;
    case 3: layout = out.Target() == DecodeTarget::Bgr ? RowLayout::Bgr : RowLayout::Rgb; break;
    case 4: layout = RowLayout::Rgba; break;
    default: *why = HeaderMismatch(); return false;
    }
    const int width = static_cast<int>(job.header.width);
    const int height = static_cast<int>(job.header.height);
    const std::size_t rowBytes = png_get_rowbytes(d.png, d.info);
    if (rowBytes != static_cast<std::size_t>(width) * channels) {
        *why = HeaderMismatch();
        return false;
    }
    if (!out.Create(width, height)) {
        *why = "not enough memory to decode it";
        return false;
    }
    const bool direct = layout == out.DirectLayout();
    if (passes == 1) {
        if (!direct)
            d.rows.resize(rowBytes);
        for (int y = 0; y < height; ++y) {
            unsigned char* row = direct ? out.Row(y) : d.rows.data();
            png_read_row(d.png, row, nullptr);
            if (!direct)
                out.PutRow(y, row, layout);
        }
    } else {
        // Each pass adds pixels all over the picture: collect them first
        // (counted by the guard as the picture's whole-image buffer).
        if (!direct)
            d.rows.resize(rowBytes * height);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y)
                png_read_row(d.png, direct ? out.Row(y) : d.rows.data() + rowBytes * y, nullptr);
        if (!direct)
            for (int y = 0; y < height; ++y)
                out.PutRow(y, d.rows.data() + rowBytes * y, layout);
    }
    // The rest of the file: a damaged checksum or a missing end is damage.
    png_read_end(d.png, nullptr);
    return true;
}

// Decodes under libpng's error jump; `d.jumped` tells that libpng gave up,
// with its message in `d.message`.
bool Run(PngDecode& d, const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    if (setjmp(png_jmpbuf(d.png))) {
        d.jumped = true;
        return false;
    }
    return Decode(d, job, out, why);
}

} // namespace

bool DecodePng(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    PngDecode d;
    d.data = job.data;
    d.size = job.size;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, OnError, OnWarning);
    if (d.png)
        d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) {
        *why = "not enough memory to decode it";
        return false;
    }
    if (Run(d, job, out, why))
        return true;
    if (d.jumped)
        *why = DamagedData(d.message);
    return false;
}
