// The image guard: declared sizes, channels and depths read from real
// encoders' headers for every format decoded here, the memory a decode may
// take computed from them, forged giant headers refused before any decoder
// runs, cut or garbled headers never read past their end, and the formats
// not read here refused by name.
#include "codec/ImageDecoder.h"
#include "codec/ImageGuard.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> Encode(const std::string& extension, const cv::Mat& image,
                                  const std::vector<int>& parameters = {})
{
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes, parameters);
    return bytes;
}

// A little-endian 32-bit value written into `bytes` at `at`.
void PutLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutBe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

TEST(ImageGuard, ReadsSizeChannelsAndDepthOfEveryFormatDecodedHere)
{
    const struct {
        const char* extension;
        ImageFormat format;
        int type;
        unsigned channels;
        unsigned bits;
    } cases[] = {
        {".jpg", ImageFormat::Jpeg, CV_8UC3, 3, 8},    {".jpg", ImageFormat::Jpeg, CV_8UC1, 1, 8},
        {".png", ImageFormat::Png, CV_8UC3, 3, 8},     {".png", ImageFormat::Png, CV_16UC4, 4, 16},
        {".png", ImageFormat::Png, CV_8UC1, 1, 8},     {".bmp", ImageFormat::Bmp, CV_8UC3, 3, 8},
        {".bmp", ImageFormat::Bmp, CV_8UC4, 4, 8},     {".ppm", ImageFormat::Pnm, CV_8UC3, 3, 8},
        {".pgm", ImageFormat::Pnm, CV_16UC1, 1, 16},   {".pbm", ImageFormat::Pnm, CV_8UC1, 1, 1},
        {".pam", ImageFormat::Pam, CV_8UC3, 3, 8},     {".webp", ImageFormat::WebP, CV_8UC3, 3, 8},
        {".webp", ImageFormat::WebP, CV_8UC4, 4, 8},   {".tiff", ImageFormat::Tiff, CV_8UC3, 3, 8},
        {".tiff", ImageFormat::Tiff, CV_16UC1, 1, 16},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.extension) + " with " + std::to_string(c.channels) + " channels";
        cv::Mat image(123, 237, c.type, cv::Scalar::all(c.bits == 16 ? 30000 : 128));
        const std::vector<unsigned char> bytes = Encode(c.extension, image);
        ASSERT_FALSE(bytes.empty()) << what;
        ImageHeaderInfo info;
        EXPECT_TRUE(ReadImageHeader(bytes.data(), bytes.size(), &info)) << what;
        EXPECT_EQ(info.format, c.format) << what;
        EXPECT_EQ(info.width, 237u) << what;
        EXPECT_EQ(info.height, 123u) << what;
        EXPECT_EQ(info.channels, c.channels) << what;
        EXPECT_EQ(info.bitsPerChannel, c.bits) << what;
        const std::uint64_t memory = DecodeMemory(info, 3);
        EXPECT_GE(memory, 237u * 123u * 3u) << what;
        EXPECT_EQ(CheckImageHeader(bytes.data(), bytes.size(), memory), ImageVerdict::Accepted) << what;
        EXPECT_EQ(CheckImageHeader(bytes.data(), bytes.size(), memory - 1), ImageVerdict::TooLarge) << what;

        // The guard lets through exactly what decodes.
        std::string why;
        const cv::Mat decoded = DecodeImage(bytes.data(), bytes.size(), DecodeOptions{}, &why);
        EXPECT_EQ(decoded.size(), cv::Size(237, 123)) << what << ": " << why;

        // Every cut of the file reads within its bounds; a prefix that still
        // yields a size yields the true one.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            ImageHeaderInfo partial;
            if (ReadImageHeader(bytes.data(), cut, &partial)) {
                EXPECT_EQ(partial.width, 237u) << what << " cut at " << cut;
                EXPECT_EQ(partial.height, 123u) << what << " cut at " << cut;
            }
        }
    }
}

// What a decode takes is counted in bytes: the same 16384 x 8192 pixels are
// four times the memory as 16-bit RGBA that they are as 8-bit grey.
TEST(ImageGuard, DecodeMemoryCountsChannelsDepthAndWholePictureBuffers)
{
    const struct {
        const char* what;
        int type;
        std::uint64_t bytes; // decoded, 16384 x 8192
        ImageVerdict verdict;
    } pngs[] = {
        {"8-bit grey", CV_8UC1, 128ull << 20, ImageVerdict::Accepted}, // just at the limit
        {"8-bit RGBA", CV_8UC4, 512ull << 20, ImageVerdict::TooLarge},
        {"16-bit RGBA", CV_16UC4, 1024ull << 20, ImageVerdict::TooLarge},
    };
    for (const auto& p : pngs) {
        std::vector<unsigned char> png = Encode(".png", cv::Mat(4, 4, p.type, cv::Scalar::all(0)));
        PutBe32(png, 16, 16384);
        PutBe32(png, 20, 8192);
        ImageHeaderInfo info;
        ASSERT_TRUE(ReadImageHeader(png.data(), png.size(), &info)) << p.what;
        EXPECT_EQ(DecodedBytes(info), p.bytes) << p.what;
        // The result of a one-channel decode is smaller than any of them.
        EXPECT_EQ(DecodeMemory(info, 1), p.bytes) << p.what;
        EXPECT_EQ(CheckImageHeader(png.data(), png.size(), kMaxDecodeBytes, 1), p.verdict) << p.what;
        EXPECT_EQ(CheckImageHeader(png.data(), png.size(), kMaxDecodeBytes, 3), ImageVerdict::TooLarge) << p.what;
    }

    // A progressive JPEG keeps every coefficient (2 bytes a sample) of the
    // whole picture; a baseline one decodes row by row.
    const cv::Mat colour(64, 128, CV_8UC3, cv::Scalar(10, 20, 30));
    const std::vector<unsigned char> baseline = Encode(".jpg", colour);
    const std::vector<unsigned char> progressive = Encode(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    ImageHeaderInfo info;
    ASSERT_TRUE(ReadImageHeader(baseline.data(), baseline.size(), &info));
    EXPECT_EQ(info.wholeImageBuffer, 0u);
    EXPECT_EQ(DecodeMemory(info, 3), 128u * 64u * 3u);
    ASSERT_TRUE(ReadImageHeader(progressive.data(), progressive.size(), &info));
    // 4:2:0: luma at full size, two chroma planes at a quarter.
    EXPECT_EQ(info.wholeImageBuffer, (128u * 64u + 2u * 64u * 32u) * 2u);
    EXPECT_EQ(DecodeMemory(info, 3), 128u * 64u * 3u + info.wholeImageBuffer);
    // At a reduced scale the result shrinks, the coefficients do not.
    EXPECT_EQ(DecodeMemory(info, 3, 2), 64u * 32u * 3u + info.wholeImageBuffer);

    // An interlaced PNG collects its passes for a one-channel result.
    std::vector<unsigned char> interlaced = Encode(".png", cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(0)));
    interlaced[28] = 1;
    ASSERT_TRUE(ReadImageHeader(interlaced.data(), interlaced.size(), &info));
    EXPECT_EQ(DecodeMemory(info, 1), 4u * 4u * 4u + 4u * 4u * 4u);
}

TEST(ImageGuard, GiantDeclaredSizesAreRefusedBeforeDecoding)
{
    std::vector<unsigned char> png = Encode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    PutBe32(png, 16, 30000);
    PutBe32(png, 20, 30000);

    std::vector<unsigned char> bmp = Encode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    PutLe32(bmp, 18, 30000);
    PutLe32(bmp, 22, static_cast<std::uint32_t>(-30000)); // top-down

    // WebP extended header: 24-bit canvas sizes minus one.
    std::vector<unsigned char> webp = Bytes(std::string("RIFF\x20\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24));
    for (int i = 0; i < 6; ++i)
        webp.push_back(0xFF); // 16777216 x 16777216

    std::vector<unsigned char> tiff = Bytes(std::string("II*\0\x08\0\0\0", 8));
    const unsigned char ifd[] = {2, 0,    0x00, 0x01, 4, 0, 1, 0, 0, 0,    0x30, 0x75, 0,
                                 0, 0x01, 0x01, 4,    0, 1, 0, 0, 0, 0x30, 0x75, 0,    0};
    tiff.insert(tiff.end(), ifd, ifd + sizeof ifd);

    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        std::uint32_t width;
    } cases[] = {
        {"PNM", Bytes("P6\n# a comment\n30000 30000\n255\n" + std::string(64, 'x')), 30000},
        {"PAM", Bytes("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"), 30000},
        {"PNG", png, 30000},
        {"BMP", bmp, 30000},
        {"WebP", webp, 16777216},
        {"TIFF", tiff, 30000},
    };
    for (const auto& c : cases) {
        ImageHeaderInfo info;
        EXPECT_EQ(CheckImageHeader(c.bytes.data(), c.bytes.size(), kMaxDecodeBytes, 3, &info), ImageVerdict::TooLarge)
            << c.what;
        EXPECT_EQ(info.width, c.width) << c.what;
        std::string why;
        EXPECT_TRUE(DecodeImage(c.bytes.data(), c.bytes.size(), DecodeOptions{}, &why).empty()) << c.what;
        EXPECT_EQ(why.rfind("too large (" + std::to_string(c.width) + " x ", 0), 0u) << c.what << ": " << why;
        EXPECT_NE(why.find(" MB to decode)"), std::string::npos) << c.what << ": " << why;
    }
}

TEST(ImageGuard, UnknownOrDamagedHeadersAreNotDecoded)
{
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool recognised;
    } cases[] = {
        {"text", Bytes("plain text, not a picture"), false},
        {"empty", {}, false},
        {"GIF (no decoder here)", Bytes("GIF89a\x10\0\x10\0"), false},
        {"JPEG without a frame", Bytes(std::string("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xD9", 10)), true},
        {"PNG zero width", Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x01\x08\x02\0\0\0", 29)),
         true},
        {"PNG colour type 5",
         Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x05\0\0\0", 29)), true},
        {"PNM without height", Bytes("P5\n640\n"), true},
        {"PNM maximum 0", Bytes("P5 4 4 0\n"), true},
        {"PNM absurd number", Bytes("P6 99999999999 1 255\n"), true},
        {"PAM without depth", Bytes("P7\nWIDTH 4\nHEIGHT 4\nMAXVAL 255\nENDHDR\n"), true},
        {"BMP of 7 bits a pixel",
         Bytes(std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0\x04\0\0\0\x04\0\0\0\x01\0\x07\0", 30)), true},
        {"TIFF IFD past the end", Bytes(std::string("MM\0*\x7f\0\0\0", 8)), true},
    };
    for (const auto& c : cases) {
        ImageHeaderInfo info;
        EXPECT_EQ(CheckImageHeader(c.bytes.data(), c.bytes.size(), kMaxDecodeBytes, 3, &info), ImageVerdict::NotAnImage)
            << c.what;
        EXPECT_EQ(info.format != ImageFormat::Unknown, c.recognised) << c.what;
        std::string why;
        EXPECT_TRUE(DecodeImage(c.bytes.data(), c.bytes.size(), DecodeOptions{}, &why).empty()) << c.what;
        EXPECT_EQ(why, c.recognised ? "a damaged picture header" : "not a picture format that can be read") << c.what;
    }
}

// High-dynamic-range and scientific formats are known by their signature
// and refused by name, whatever their header says.
TEST(ImageGuard, FormatsNotReadHereAreRefusedByName)
{
    const struct {
        const char* extension;
        int type;
        const char* name;
    } cases[] = {
        {".pfm", CV_32FC3, "PFM"},      {".hdr", CV_32FC3, "Radiance HDR"}, {".exr", CV_32FC3, "OpenEXR"},
        {".jp2", CV_8UC3, "JPEG 2000"}, {".ras", CV_8UC3, "Sun raster"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = Encode(c.extension, cv::Mat(64, 64, c.type, cv::Scalar::all(0.5)));
        ASSERT_FALSE(bytes.empty()) << c.extension;
        ImageHeaderInfo info;
        EXPECT_EQ(CheckImageHeader(bytes.data(), bytes.size(), kMaxDecodeBytes, 3, &info), ImageVerdict::Unsupported)
            << c.extension;
        std::string why;
        EXPECT_TRUE(DecodeImage(bytes.data(), bytes.size(), DecodeOptions{}, &why).empty()) << c.extension;
        EXPECT_EQ(why, std::string("a picture in ") + c.name + ", a format not read here") << c.extension;
    }
}

} // namespace
