// The image guard: declared sizes read from real encoders' headers for every
// format the image library writes, forged giant headers refused before any
// decoder runs, and cut or garbled headers never read past their end.
#include "engine/ImageGuard.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The copy takes every byte the string holds, zeros included. A bare literal turns into a
// std::string only up to its first zero byte, so a binary header such as the WebP one below is
// built with its length spelled out.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The encoder's own success flag is dropped here, so the format test first asserts that the
// returned bytes are not empty.
std::vector<unsigned char> Encode(const std::string& extension, const cv::Mat& image)
{
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return bytes;
}

// A little-endian 32-bit value written into `bytes` at `at`.
void PutLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    // The lowest byte goes first: 30000 is 0x7530 and is stored as 30 75 00 00. The caller must
    // make sure that four bytes exist from `at` on.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// One row of the format table: the extension picks the encoder, `format` is what the guard must
// recognise in its output, and `type` is the OpenCV pixel type handed to that encoder.
struct Encoded {
    const char* extension;
    ImageFormat format;
    int type;
};

// PPM, PGM and PBM share one format value, while PAM and PFM have their own. PFM, Radiance and
// OpenEXR are given float pixels, the others 8-bit ones.
const Encoded kEncoders[] = {
    {".jpg", ImageFormat::Jpeg, CV_8UC3},  {".png", ImageFormat::Png, CV_8UC3},
    {".bmp", ImageFormat::Bmp, CV_8UC3},   {".ppm", ImageFormat::Pnm, CV_8UC3},
    {".pgm", ImageFormat::Pnm, CV_8UC1},   {".pbm", ImageFormat::Pnm, CV_8UC1},
    {".pam", ImageFormat::Pam, CV_8UC3},   {".pfm", ImageFormat::Pfm, CV_32FC3},
    {".webp", ImageFormat::WebP, CV_8UC3}, {".tiff", ImageFormat::Tiff, CV_8UC3},
    {".ras", ImageFormat::SunRaster, CV_8UC3}, {".hdr", ImageFormat::Radiance, CV_32FC3},
    {".exr", ImageFormat::OpenExr, CV_32FC3}, {".jp2", ImageFormat::Jpeg2000, CV_8UC3},
};

TEST(ImageGuard, ReadsTheDeclaredSizeOfEveryFormatTheLibraryWrites)
{
    for (const Encoded& e : kEncoders) {
        // cv::Mat takes rows before columns, so this picture is 237 wide and 123 high. The two
        // differ so that a reader which swaps them fails.
        cv::Mat image(123, 237, e.type, cv::Scalar::all(e.type == CV_32FC3 ? 0.5 : 128));
        const std::vector<unsigned char> bytes = Encode(e.extension, image);
        ASSERT_FALSE(bytes.empty()) << e.extension;
        ImageHeaderInfo info;
        EXPECT_TRUE(ReadImageHeader(bytes.data(), bytes.size(), &info)) << e.extension;
        EXPECT_EQ(info.format, e.format) << e.extension;
        EXPECT_EQ(info.width, 237u) << e.extension;
        EXPECT_EQ(info.height, 123u) << e.extension;
        // The pixel limit is inclusive: 237 x 123 is 29151 pixels, which passes a limit of 29151
        // and is too large for 29150.
        EXPECT_EQ(CheckImageHeader(bytes.data(), bytes.size(), 237 * 123), ImageVerdict::Accepted) << e.extension;
        EXPECT_EQ(CheckImageHeader(bytes.data(), bytes.size(), 237 * 123 - 1), ImageVerdict::TooLarge) << e.extension;

        // The guard lets through exactly what decodes.
        const cv::Mat decoded = DecodeGuardedImage(bytes, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(decoded.size(), cv::Size(237, 123)) << e.extension;

        // Every cut of the file reads within its bounds; a prefix that still
        // yields a size yields the true one.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            // A fresh result for each length, so a size found in a longer or shorter prefix cannot
            // carry over. The lengths run from 0 to one byte less than the whole file.
            ImageHeaderInfo partial;
            if (ReadImageHeader(bytes.data(), cut, &partial)) {
                EXPECT_EQ(partial.width, 237u) << e.extension << " cut at " << cut;
                EXPECT_EQ(partial.height, 123u) << e.extension << " cut at " << cut;
            }
        }
    }
}

TEST(ImageGuard, GiantDeclaredSizesAreRefusedBeforeDecoding)
{
    // In a PNG the width starts at byte 16, after the 8-byte signature, the chunk length and the
    // IHDR tag; the height follows at byte 20. Only these bytes change, so the chunk checksum no
    // longer fits, and the verdict expected below is still TooLarge.
    std::vector<unsigned char> png = Encode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    png[16] = 0x00, png[17] = 0x00, png[18] = 0x75, png[19] = 0x30;  // width 30000, big-endian
    png[20] = 0x00, png[21] = 0x00, png[22] = 0x75, png[23] = 0x30;

    std::vector<unsigned char> bmp = Encode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    // A BMP keeps its width at byte 18 and its height at byte 22. The height is signed: -30000 is
    // stored as D0 8A FF FF and must count as 30000 rows, not as a huge unsigned number or as less
    // than one.
    PutLe32(bmp, 18, 30000);
    PutLe32(bmp, 22, static_cast<std::uint32_t>(-30000));  // top-down

    // WebP extended header: 24-bit canvas sizes minus one.
    std::vector<unsigned char> webp = Bytes(std::string("RIFF\x20\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24));
    for (int i = 0; i < 6; ++i)
        webp.push_back(0xFF);  // 16777216 x 16777216

    std::vector<unsigned char> tiff = Bytes(std::string("II*\0\x08\0\0\0", 8));
    // The directory at offset 8 holds two entries of 12 bytes: tag 0x0100 (width) and tag 0x0101
    // (height), each of type 4 (32-bit) with one value, 0x7530 = 30000.
    const unsigned char ifd[] = {2, 0,  0x00, 0x01, 4, 0, 1, 0, 0, 0, 0x30, 0x75, 0, 0,
                                 0x01, 0x01, 4, 0, 1, 0, 0, 0, 0x30, 0x75, 0, 0};
    tiff.insert(tiff.end(), ifd, ifd + sizeof ifd);

    // Most rows declare 30000 x 30000, or 900 million pixels. The WebP row declares 2^24 x 2^24 =
    // 2^48, which would wrap to 0 in a 32-bit product and slip under the limit, so the count needs
    // a wider type.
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
        {"Radiance", Bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n"), 30000},
    };
    for (const auto& c : cases) {
        ImageHeaderInfo info;
        EXPECT_EQ(CheckImageHeader(c.bytes.data(), c.bytes.size(), kMaxImagePixels, &info), ImageVerdict::TooLarge)
            << c.what;
        // The size is reported even when the verdict is a refusal.
        EXPECT_EQ(info.width, c.width) << c.what;
        std::string why;
        EXPECT_TRUE(DecodeGuardedImage(c.bytes, cv::IMREAD_COLOR, kMaxImagePixels, &why).empty()) << c.what;
        // rfind with position 0 tests only the start of the message, which leaves the wording
        // after the bracket free.
        EXPECT_EQ(why.rfind("too large (", 0), 0u) << c.what << ": " << why;
    }
}

TEST(ImageGuard, UnknownOrDamagedHeadersAreNotDecoded)
{
    // `recognised` separates two kinds of refusal with the same verdict: an unknown signature, or
    // a known one whose header gives no usable size. The JPEG goes from an APP0 segment straight
    // to its end marker, the PNM width 99999999999 does not fit 32 bits, and the big-endian TIFF
    // points to a directory at 0x7F000000 in a file of 8 bytes.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool recognised;
    } cases[] = {
        {"text", Bytes("plain text, not a picture"), false},
        {"empty", {}, false},
        {"GIF (no decoder here)", Bytes("GIF89a\x10\0\x10\0"), false},
        {"JPEG without a frame", Bytes(std::string("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xD9", 10)), true},
        {"PNG zero width", Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x01", 24)), true},
        {"PNM without height", Bytes("P5\n640\n"), true},
        {"PNM absurd number", Bytes("P6 99999999999 1 255\n"), true},
        {"TIFF IFD past the end", Bytes(std::string("MM\0*\x7f\0\0\0", 8)), true},
        {"EXR without dataWindow", Bytes(std::string("\x76\x2f\x31\x01\x02\0\0\0\0", 9)), true},
    };
    for (const auto& c : cases) {
        ImageHeaderInfo info;
        EXPECT_EQ(CheckImageHeader(c.bytes.data(), c.bytes.size(), kMaxImagePixels, &info), ImageVerdict::NotAnImage)
            << c.what;
        EXPECT_EQ(info.format != ImageFormat::Unknown, c.recognised) << c.what;
        std::string why;
        EXPECT_TRUE(DecodeGuardedImage(c.bytes, cv::IMREAD_COLOR, kMaxImagePixels, &why).empty()) << c.what;
        EXPECT_EQ(why, c.recognised ? "a damaged picture header" : "not a picture format that can be read") << c.what;
    }
}

// OpenCV reads PFM, Radiance and OpenEXR only from a file, and left its own
// temporary copy behind whenever the decoder failed.
TEST(ImageGuard, FailedDecodeFromAFileLeavesNoTemporaryFile)
{
    lumora_test::CTempFolder temp("image-guard");
    // Both variables point to the empty test folder while the decodes run, so a temporary file
    // placed by either one would be found there at the end.
    const char* variables[] = {"TMPDIR", "OPENCV_TEMP_PATH"};
    std::string saved[2];
    for (int i = 0; i < 2; ++i) {
        const char* value = std::getenv(variables[i]);
        saved[i] = value ? value : "";
        setenv(variables[i], temp.Path().c_str(), 1);
    }
    // The header says 2 x 3; the pixels are missing.
    const std::vector<unsigned char> cut = Bytes("PF\n2              3\n");
    ASSERT_EQ(CheckImageHeader(cut.data(), cut.size(), kMaxImagePixels), ImageVerdict::Accepted);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DecodeGuardedImage(cut, cv::IMREAD_UNCHANGED).empty());
    // A whole file must still decode under the same settings. The picture has 3 rows and 2
    // columns, hence the size 2 x 3.
    const cv::Mat good = DecodeGuardedImage(Encode(".pfm", cv::Mat(3, 2, CV_32FC3, cv::Scalar::all(0.5))),
                                            cv::IMREAD_UNCHANGED);
    EXPECT_EQ(good.size(), cv::Size(2, 3));
    for (int i = 0; i < 2; ++i) {
        // A variable that was unset or empty before is unset again, as both were saved as an empty
        // string.
        if (saved[i].empty())
            unsetenv(variables[i]);
        else
            setenv(variables[i], saved[i].c_str(), 1);
    }
    // This runs after the failed decodes and the good one, so neither kind may leave a file.
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
}

// OpenCV's JPEG reader, given a file cut short, handed back the rows it never
// reached as a success, whatever the memory held. Every cut must decode as
// libjpeg decodes it from a file on disk: the missing part flat, or nothing
// when the header itself is cut.
TEST(ImageGuard, CutShortJpegDecodesAsFromAFile)
{
    lumora_test::CTempFolder temp("image-guard");
    cv::Mat picture(48, 64, CV_8UC3);
    // Noise makes neighbouring blocks differ, so rows that were never decoded stand out. No fixed
    // values are needed, as the expected picture comes from the same bytes.
    cv::randu(picture, 0, 256);
    const std::vector<unsigned char> jpeg = Encode(".jpg", picture);
    const unsigned char startOfScan[] = {0xFF, 0xDA};
    // The search gives the offset of the first start-of-scan marker, or the file's size if there
    // is none, which the assertion below rules out.
    const std::size_t scan = static_cast<std::size_t>(
        std::search(jpeg.begin(), jpeg.end(), startOfScan, startOfScan + 2) - jpeg.begin());
    ASSERT_LT(scan, jpeg.size());
    // With three colour components the scan header takes 14 bytes: 2 marker, 2 length, 1 component
    // count, 6 component entries and 3 parameters. So scan + 5 stops after the count, and scan +
    // 14 keeps the header but no picture data. The last cut drops just the two-byte end marker.
    const struct {
        const char* where;
        std::size_t length;
    } cuts[] = {
        {"inside a table before the scan", scan / 2},
        {"inside the scan header", scan + 5},
        {"at the start of the scan data", scan + 14},
        {"in the middle of the scan data", (scan + jpeg.size()) / 2},
        {"just before the end-of-image marker", jpeg.size() - 2},
    };
    for (const auto& cut : cuts) {
        const std::vector<unsigned char> bytes(jpeg.begin(), jpeg.begin() + cut.length);
        const std::string path = temp / "cut.jpg";
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before imread opens it. Each round overwrites the same path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), cut.length);
        const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
        // The second decode must match as well, which a result that depended on leftover memory
        // might not.
        for (int i = 0; i < 2; ++i) {
            const cv::Mat decoded = DecodeGuardedImage(bytes, cv::IMREAD_COLOR);
            ASSERT_EQ(decoded.size(), expected.size()) << cut.where;
            // When the reference is empty, the equal sizes above already prove that nothing was
            // decoded.
            if (!expected.empty()) {
                EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0) << cut.where;
            }
        }
    }
}

TEST(ImageGuard, ReducedJpegDecodingCountsTheReducedSize)
{
    const std::vector<unsigned char> jpeg = Encode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(90)));
    // At full size the picture has 4096 pixels, over the limit of 1024. Halved in both directions
    // it has exactly 1024, which the next call accepts.
    EXPECT_TRUE(DecodeGuardedImage(jpeg, cv::IMREAD_COLOR, 32 * 32).empty());
    const cv::Mat half = DecodeGuardedImage(jpeg, cv::IMREAD_REDUCED_COLOR_2, 32 * 32);
    EXPECT_EQ(half.size(), cv::Size(32, 32));

    // Other decoders read the full size before shrinking: no allowance.
    const std::vector<unsigned char> png = Encode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(90)));
    EXPECT_TRUE(DecodeGuardedImage(png, cv::IMREAD_REDUCED_COLOR_2, 32 * 32).empty());
}

} // namespace
