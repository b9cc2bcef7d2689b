/*
 * Decodes a TIFF picture held in memory by giving libtiff a set of file callbacks over the job's
 * bytes. TiffSource is the shared state: the callbacks move its position, and OnError stores the
 * message that DecodeTiff reports. DecodeTiff opens the file, checks its size against the parsed
 * header, has libtiff convert everything to one RGBA raster, and then passes that on row by row.
 */
#include "codec/FormatDecoders.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// libtiff's RGBA reader: every photometric interpretation, sample depth,
// strip and tile layout libtiff knows, as 8-bit RGBA, top row first.

namespace {

// The picture's bytes as a read-only file for libtiff, mapped in place.
struct TiffSource {
    // Borrowed from the job, which must outlive the open TIFF handle.
    const unsigned char* data;
    toff_t size;
    toff_t position = 0;
    std::string error;
};

tmsize_t Read(thandle_t handle, void* into, tmsize_t length)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    // A position at or past the end reads as end of file. Testing it here also keeps the
    // subtraction below from wrapping: with size 100, position 90 and length 20, count becomes 10.
    if (length < 0 || source->position >= source->size)
        return 0;
    const toff_t count = std::min<toff_t>(static_cast<toff_t>(length), source->size - source->position);
    std::memcpy(into, source->data + source->position, count);
    source->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t handle, toff_t offset, int whence)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    // toff_t is unsigned, so the sum is tested for overflow before it is made.
    if (offset > ~toff_t(0) - base)
        return static_cast<toff_t>(-1);
    // The result may lie beyond the end; Read then returns 0 bytes.
    source->position = base + offset;
    return source->position;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

// Hands libtiff the job's own bytes, so it can read them without going through Read. Unmap has
// nothing to release, as the memory is not libtiff's.
int Map(thandle_t handle, void** base, toff_t* size)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    *base = const_cast<unsigned char*>(source->data);
    *size = source->size;
    return 1;
}

void Unmap(thandle_t, void*, toff_t) {}

// The first error is kept for the message; nothing is printed. Warnings
// (tags libtiff does not know, say) do not touch the pixels.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    TiffSource* source = static_cast<TiffSource*>(user);
    if (source->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    // Nonzero tells libtiff the message is handled, so its global handler, which could print, is
    // not called.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

bool DecodeTiff(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    // Declared before `tiff` so that it is destroyed after it: TIFFClose still uses the callbacks
    // and this handle.
    TiffSource source{job.data, static_cast<toff_t>(job.size), 0, {}};
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        *why = "not enough memory to decode it";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &source);
    // No single allocation of libtiff's beyond what the guard allowed.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(job.maxBytes));
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("picture", "r", &source, Read, Write, Seek, Close, Size, Map, Unmap, options.get()));
    if (!tiff) {
        *why = DamagedData(source.error.empty() ? "not a TIFF file" : source.error);
        return false;
    }
    // A tag that is missing leaves its zero, which then fails the comparison with a nonzero header
    // size.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width != job.header.width || height != job.header.height) {
        *why = HeaderMismatch();
        return false;
    }
    char message[1024] = {};
    // Asks whether the RGBA reader supports this layout before any pixel memory is taken;
    // `message` receives the reason if not.
    if (!TIFFRGBAImageOK(tiff.get(), message)) {
        *why = std::string("a TIFF picture libtiff cannot convert (") + message + ")";
        return false;
    }
    if (!out.Create(static_cast<int>(width), static_cast<int>(height))) {
        *why = "not enough memory to decode it";
        return false;
    }
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    // The final 1 makes libtiff stop at the first error. The stored error is tested as well, so a
    // picture that reported one is refused even when the call claims success.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)
        || !source.error.empty()) {
        *why = DamagedData(source.error.empty() ? "the pixel data cannot be read" : source.error);
        return false;
    }
    // Each pixel a 32-bit word (alpha in the high byte): unpacked in place to
    // R, G, B, A bytes, whatever the machine's byte order.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t* row = raster.data() + std::size_t(width) * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            // The word is copied first because `q` points at the same four bytes. For example,
            // 0xFF332211 becomes the bytes 11, 22, 33, FF in hex.
            const std::uint32_t p = row[x];
            unsigned char* q = reinterpret_cast<unsigned char*>(row + x);
            q[0] = static_cast<unsigned char>(TIFFGetR(p)), q[1] = static_cast<unsigned char>(TIFFGetG(p));
            q[2] = static_cast<unsigned char>(TIFFGetB(p)), q[3] = static_cast<unsigned char>(TIFFGetA(p));
        }
        out.PutRow(static_cast<int>(y), reinterpret_cast<const unsigned char*>(row), RowLayout::Rgba);
    }
    return true;
}
