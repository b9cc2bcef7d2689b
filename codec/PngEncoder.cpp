/*
 * Compresses an 8-bit matrix of one, three or four channels into PNG bytes appended to the
 * caller's vector. EncodePng checks the input and creates libpng's two structures, then Run sets
 * the options, header and rows while Append collects the output. PngWrite owns the structures, so
 * they are released on success, on early return and after an error jump.
 */
#include "codec/ImageEncoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

// Tuned for speed as OpenCV's writer was: the "sub" filter, zlib's fastest
// level and run-length matching; a 3840 x 2160 picture takes a fraction of
// a second.

namespace {

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void Flush(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

bool Run(PngWrite& w, const cv::Mat& image, std::vector<unsigned char>* bytes)
{
    // Errors raised by the libpng calls below return here a second time. `w` belongs to the
    // caller, so its destructor still runs normally.
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, bytes, Append, Flush);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(w.png, Z_BEST_SPEED);
    png_set_compression_strategy(w.png, Z_RLE);
    const int channels = image.channels();
    const int colourType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : channels == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(w.png, w.info);
    // The matrix holds blue first while PNG stores red first; libpng swaps them as rows are
    // written. Grey rows are unaffected.
    png_set_bgr(w.png);
    for (int y = 0; y < image.rows; ++y)
        png_write_row(w.png, image.ptr<unsigned char>(y));
    png_write_end(w.png, w.info);
    return true;
}

} // namespace

bool EncodePng(const cv::Mat& image, std::vector<unsigned char>* bytes)
{
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4))
        return false;
    // Append only adds at the end, so old content must go first. A failure later in Run can leave
    // a partial stream here.
    bytes->clear();
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (w.png)
        w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info)
        return false;
    return Run(w, image, bytes);
}
