/*
 * Compresses an 8-bit matrix of one, three or four channels into JPEG bytes in memory. EncodeJpeg
 * checks the input and installs the error handlers, Run feeds libjpeg one row at a time, and
 * JpegWrite holds the state they share. Its destructor cleans up whether Run finishes or an error
 * jumps out of libjpeg.
 */
#include "codec/ImageEncoder.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

// libjpeg's defaults with the quality set, as OpenCV's writer made them:
// JFIF, baseline Huffman coding, 4:2:0 chroma. The same library and settings
// give the same bytes.

namespace {

struct JpegErrors {
    jpeg_error_mgr manager; // first: libjpeg hands us a pointer to it
    jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

struct JpegWrite {
    jpeg_compress_struct info;
    JpegErrors errors;
    unsigned char* buffer = nullptr; // libjpeg's, grown as it writes
    unsigned long size = 0;
    bool created = false;

    ~JpegWrite()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

bool Run(JpegWrite& w, const cv::Mat& image, int quality)
{
    // An error in a later libjpeg call comes back here with a nonzero value. What must survive the
    // jump lives in `w`, outside this frame.
    if (setjmp(w.errors.jump))
        return false;
    jpeg_create_compress(&w.info);
    w.created = true;
    jpeg_mem_dest(&w.info, &w.buffer, &w.size);
    w.info.image_width = static_cast<JDIMENSION>(image.cols);
    w.info.image_height = static_cast<JDIMENSION>(image.rows);
    const int channels = image.channels();
    w.info.input_components = channels;
    // With four channels the last byte of each pixel is skipped as padding, so alpha is not
    // stored.
    w.info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    // The defaults depend on in_color_space, so it is set first; quality follows because this call
    // resets the tables.
    jpeg_set_defaults(&w.info);
    jpeg_set_quality(&w.info, quality, TRUE);
    jpeg_start_compress(&w.info, TRUE);
    while (w.info.next_scanline < w.info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.ptr<unsigned char>(static_cast<int>(w.info.next_scanline)));
        jpeg_write_scanlines(&w.info, &row, 1);
    }
    jpeg_finish_compress(&w.info);
    return true;
}

} // namespace

bool EncodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>* bytes)
{
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4) || quality < 1
        || quality > 100)
        return false;
    JpegWrite w{};
    w.info.err = jpeg_std_error(&w.errors.manager);
    w.errors.manager.error_exit = OnError;
    w.errors.manager.emit_message = OnMessage;
    if (!Run(w, image, quality))
        return false;
    // Reached only after jpeg_finish_compress has settled buffer and size; on failure `bytes`
    // keeps its old content.
    bytes->assign(w.buffer, w.buffer + w.size);
    return true;
}
