// Decoding pictures: each format's own library (and our BMP and PNM readers)
// must give exactly the pixels OpenCV's codecs gave (textures and wallpapers
// must not change), for every kind of file and target; files too large are
// refused or shrunk, damaged ones refused.
#include "codec/ImageDecoder.h"
#include "codec/ImageFile.h"

#include "support/DamagedPictures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Colour that changes from pixel to pixel in every channel, odd-sized so the
// chroma subsampling has partial blocks at the edges.
cv::Mat Picture(int type = CV_8UC3)
{
    cv::Mat image(37, 61, CV_8UC4);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec4b>(y, x) =
                cv::Vec4b(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 7),
                          static_cast<uint8_t>((x * y) & 0xFF), static_cast<uint8_t>(255 - x * 3));
    cv::Mat result;
    switch (type) {
    case CV_8UC1: cv::extractChannel(image, result, 1); break;
    case CV_8UC3: cv::cvtColor(image, result, cv::COLOR_BGRA2BGR); break;
    case CV_16UC3:
        cv::cvtColor(image, result, cv::COLOR_BGRA2BGR);
        result.convertTo(result, CV_16U, 257.0);
        break;
    default: result = image; break;
    }
    return result;
}

std::vector<unsigned char> Encode(const std::string& extension, const cv::Mat& image,
                                  const std::vector<int>& parameters = {})
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, parameters)) << extension;
    return bytes;
}

cv::Mat Decode(const std::vector<unsigned char>& bytes, DecodeTarget target, std::string* why = nullptr)
{
    DecodeOptions options;
    options.target = target;
    return DecodeImage(bytes.data(), bytes.size(), options, why);
}

double Difference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

TEST(ImageDecoder, DecodesEveryFormatAsOpenCvsCodecsDid)
{
    const struct {
        const char* what;
        const char* extension;
        int type;
        std::vector<int> parameters;
    } cases[] = {
        {"baseline JPEG", ".jpg", CV_8UC3, {cv::IMWRITE_JPEG_QUALITY, 90}},
        {"progressive JPEG", ".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {"optimised JPEG", ".jpg", CV_8UC3, {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_QUALITY, 100}},
        {"grey JPEG", ".jpg", CV_8UC1, {}},
        {"PNG", ".png", CV_8UC3, {}},
        {"grey PNG", ".png", CV_8UC1, {}},
        {"PNG with alpha", ".png", CV_8UC4, {}},
        {"BMP", ".bmp", CV_8UC3, {}},
        {"32-bit BMP", ".bmp", CV_8UC4, {}},
        {"8-bit BMP", ".bmp", CV_8UC1, {}},
        {"PPM", ".ppm", CV_8UC3, {}},
        {"ASCII PPM", ".ppm", CV_8UC3, {cv::IMWRITE_PXM_BINARY, 0}},
        {"PGM", ".pgm", CV_8UC1, {}},
        {"WebP, lossless", ".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}},
        {"WebP, lossy", ".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}},
        {"WebP with alpha", ".webp", CV_8UC4, {cv::IMWRITE_WEBP_QUALITY, 101}},
        {"TIFF", ".tiff", CV_8UC3, {}},
        {"grey TIFF", ".tiff", CV_8UC1, {}},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = Encode(c.extension, Picture(c.type), c.parameters);
        const cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
        std::string why;
        const cv::Mat bgr = Decode(bytes, DecodeTarget::Bgr, &why);
        EXPECT_EQ(Difference(bgr, expected), 0.0) << c.what << ": " << why;

        // The red channel, straight from the rows.
        cv::Mat expectedRed;
        cv::extractChannel(expected, expectedRed, 2);
        EXPECT_EQ(Difference(Decode(bytes, DecodeTarget::Red), expectedRed), 0.0) << c.what;
    }
}

// Sixteen bits are rounded to eight; a bitmap is black and white.
TEST(ImageDecoder, DeepAndShallowSamplesBecomeEightBits)
{
    const cv::Mat deep = Picture(CV_16UC3);
    cv::Mat expected;
    deep.convertTo(expected, CV_8U, 1.0 / 257.0);
    for (const char* extension : {".png", ".ppm", ".tiff"}) {
        std::string why;
        EXPECT_EQ(Difference(Decode(Encode(extension, deep), DecodeTarget::Bgr, &why), expected), 0.0)
            << extension << ": " << why;
    }

    // PAM as its format defines it: RGB order (OpenCV's writer left it BGR),
    // alpha, a maximum that is not a power of two.
    const std::string pam = std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 1000\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
                            + std::string("\x03\xe8\x00\x00\x01\xf4\x03\xe8"
                                          "\x00\x00\x00\x00\x03\xe8\x00\x00",
                                          16);
    const std::vector<unsigned char> pamBytes(pam.begin(), pam.end());
    const cv::Mat pamBgr = Decode(pamBytes, DecodeTarget::Bgr);
    ASSERT_EQ(pamBgr.size(), cv::Size(2, 1));
    EXPECT_EQ(pamBgr.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 0, 255)); // red 1000, blue 500 of 1000
    EXPECT_EQ(pamBgr.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 0, 0));
    const cv::Mat pamDensity = Decode(pamBytes, DecodeTarget::Density);
    EXPECT_EQ(pamDensity.at<unsigned char>(0, 0), 91); // brightness 91, opaque
    EXPECT_EQ(pamDensity.at<unsigned char>(0, 1), 0);  // transparent

    cv::Mat bits(9, 11, CV_8UC1, cv::Scalar(0));
    bits(cv::Rect(2, 3, 5, 4)).setTo(255);
    for (const int binary : {0, 1}) {
        const std::vector<unsigned char> pbm = Encode(".pbm", bits, {cv::IMWRITE_PXM_BINARY, binary});
        EXPECT_EQ(Difference(Decode(pbm, DecodeTarget::Red), bits), 0.0) << "binary " << binary;
    }
}

// A cloud map's density: brightness times alpha, as the cloud updater stored
// it before (OpenCV's grey conversion and multiply), one channel throughout.
TEST(ImageDecoder, DensityIsBrightnessTimesAlpha)
{
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        const cv::Mat picture = Picture(type);
        cv::Mat expected;
        if (type == CV_8UC1) {
            expected = picture;
        } else {
            cv::cvtColor(picture, expected, type == CV_8UC4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
            if (type == CV_8UC4) {
                cv::Mat alpha;
                cv::extractChannel(picture, alpha, 3);
                cv::multiply(expected, alpha, expected, 1.0 / 255.0);
            }
        }
        std::string why;
        EXPECT_EQ(Difference(Decode(Encode(".png", picture), DecodeTarget::Density, &why), expected), 0.0)
            << "channels " << picture.channels() << ": " << why;
    }
}

TEST(ImageDecoder, ALargeJpegIsShrunkWhileDecodingOnlyWhenAsked)
{
    const std::vector<unsigned char> jpeg = Encode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(90)));
    DecodeOptions options;
    options.maxBytes = 32 * 32 * 3;
    std::string why;
    EXPECT_TRUE(DecodeImage(jpeg.data(), jpeg.size(), options, &why).empty());
    EXPECT_EQ(why.rfind("too large (64 x 64 pixels", 0), 0u) << why;
    options.shrinkJpegToFit = true;
    EXPECT_EQ(DecodeImage(jpeg.data(), jpeg.size(), options).size(), cv::Size(32, 32));
    EXPECT_EQ(cv::norm(DecodeImage(jpeg.data(), jpeg.size(), options), cv::imdecode(jpeg, cv::IMREAD_REDUCED_COLOR_2),
                       cv::NORM_INF),
              0.0);

    // Other decoders read the full size: no allowance.
    const std::vector<unsigned char> png = Encode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(90)));
    EXPECT_TRUE(DecodeImage(png.data(), png.size(), options).empty());
}

// Bytes of address space the process holds now (VmSize).
std::uint64_t AddressSpace()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %llu kB", &kilobytes) == 1)
            break;
    if (status)
        std::fclose(status);
    return kilobytes * 1024;
}

// Decodes `bytes` in a fresh process (this executable, running
// ImageDecoderChild.DecodeWithinBound) whose address space may grow by
// `bound` bytes, and the little the libraries keep for themselves, beyond
// what it holds once the picture is read: a decode that takes more fails for
// want of memory. A fresh process, because a forked one could reuse heap
// its parent freed without growing. Returns "W x H" for a picture, else the
// reason it was refused.
std::string DecodeWithinBound(const std::vector<unsigned char>& bytes, DecodeTarget target, std::uint64_t bound)
{
    lumora_test::CTempFolder temp("image-decoder-child");
    const std::string picture = temp / "picture", result = temp / "result";
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "no executable";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LUMORA_DECODE_PICTURE", picture.c_str(), 1);
        setenv("LUMORA_DECODE_RESULT", result.c_str(), 1);
        setenv("LUMORA_DECODE_TARGET", target == DecodeTarget::Bgr ? "bgr" : "density", 1);
        setenv("LUMORA_DECODE_BOUND", std::to_string(bound).c_str(), 1);
        execl(self, self, "--gtest_filter=ImageDecoderChild.DecodeWithinBound", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream in(result);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed: " + text;
}

TEST(ImageDecoderChild, DecodeWithinBound)
{
    const char* picture = std::getenv("LUMORA_DECODE_PICTURE");
    if (!picture)
        GTEST_SKIP() << "runs as a child of DamagedPicturesAndBombsAreRefusedWithinTheBound";
    constexpr std::uint64_t kLibraryState = 16u << 20;
    std::ifstream in(picture, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint64_t bound = std::stoull(std::getenv("LUMORA_DECODE_BOUND"));
    // Large blocks come as fresh mappings, so every one of them counts.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const rlim_t limit = AddressSpace() + bound + kLibraryState;
    const rlimit addressSpace{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &addressSpace), 0);
    DecodeOptions options;
    options.target =
        std::string(std::getenv("LUMORA_DECODE_TARGET")) == "bgr" ? DecodeTarget::Bgr : DecodeTarget::Density;
    std::string result;
    const cv::Mat image = DecodeImage(bytes.data(), bytes.size(), options, &result);
    if (!image.empty())
        result = std::to_string(image.cols) + " x " + std::to_string(image.rows);
    std::ofstream(std::getenv("LUMORA_DECODE_RESULT")) << result;
}

// A smooth grey cloud map of `width` x `width / 2`, as the cloud servers
// send them.
std::vector<unsigned char> CloudMap(int width)
{
    cv::Mat coarse(8, 16, CV_8UC1);
    cv::randu(coarse, 0, 256);
    cv::Mat map;
    cv::resize(coarse, map, cv::Size(width, width / 2), 0, 0, cv::INTER_CUBIC);
    cv::Mat detail(width / 2, width, CV_8UC1);
    cv::randu(detail, 0, 24);
    map += detail;
    return Encode(".jpg", map);
}

// The pictures a cloud server or a user's image folder may hold that must
// not get through: damaged ones are refused for what their decoder reports,
// bombs before anything is allocated for them. Each decode runs with its
// address space limited to the bound the guard computes (at most the decode
// limit), while real cloud maps pass within theirs.
TEST(ImageDecoder, DamagedPicturesAndBombsAreRefusedWithinTheBound)
{
    const std::vector<unsigned char> map = CloudMap(4096);
    const std::vector<unsigned char> png = Encode(".png", Picture(CV_8UC4));
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string expected; // "W x H", or how the reason begins
    } cases[] = {
        {"a cloud map of 4096 x 2048", map, "4096 x 2048"},
        {"a cloud map of 8192 x 4096", CloudMap(8192), "8192 x 4096"},
        {"4 KB zeroed in the middle", lumora_test::ZeroedInTheMiddle(map), "damaged picture data (Corrupt JPEG data"},
        {"cut short, with an end marker", lumora_test::CutWithEndMarker(map),
         "damaged picture data (Corrupt JPEG data"},
        {"a truncated PNG", lumora_test::CutShort(png), "damaged picture data (the file ends early)"},
        {"16-bit RGBA bomb", lumora_test::PngBomb(16384, 8192, 16),
         "too large (16384 x 8192 pixels, 1024 MB to decode)"},
        {"8-bit RGBA bomb", lumora_test::PngBomb(16384, 8192, 8), "too large (16384 x 8192 pixels, 512 MB to decode)"},
    };
    for (const auto& c : cases) {
        for (const DecodeTarget target : {DecodeTarget::Density, DecodeTarget::Bgr}) {
            ImageHeaderInfo header;
            ASSERT_TRUE(ReadImageHeader(c.bytes.data(), c.bytes.size(), &header)) << c.what;
            const std::uint64_t bound = std::min(DecodeMemory(header, TargetChannels(target)), kMaxDecodeBytes);
            const std::string result = DecodeWithinBound(c.bytes, target, bound);
            EXPECT_EQ(result.substr(0, c.expected.size()), c.expected)
                << c.what << (target == DecodeTarget::Bgr ? " as BGR" : " as density") << ": " << result;
        }
    }
    // Without the guard's bound the bombs are real: they decode whole.
    const std::vector<unsigned char> small = lumora_test::PngBomb(64, 32, 16);
    DecodeOptions options;
    const cv::Mat decoded = DecodeImage(small.data(), small.size(), options);
    ASSERT_EQ(decoded.size(), cv::Size(64, 32));
    EXPECT_EQ(cv::countNonZero(decoded.reshape(1)), 0);
}

// A JPEG cut anywhere is refused, the same way every time: never rows the
// decoder did not reach (OpenCV's reader handed back whatever the memory
// held), never a flat grey rest.
TEST(ImageDecoder, EveryCutOfAJpegIsRefused)
{
    cv::Mat picture(48, 64, CV_8UC3);
    cv::randu(picture, 0, 256);
    const std::vector<unsigned char> jpeg = Encode(".jpg", picture);
    const unsigned char startOfScan[] = {0xFF, 0xDA};
    const std::size_t scan =
        static_cast<std::size_t>(std::search(jpeg.begin(), jpeg.end(), startOfScan, startOfScan + 2) - jpeg.begin());
    ASSERT_LT(scan, jpeg.size());
    const struct {
        const char* where;
        std::size_t length;
        const char* reason;
    } cuts[] = {
        {"inside a table before the scan", scan / 2, "damaged picture data (Premature end of JPEG file)"},
        {"inside the scan header", scan + 5, "damaged picture data (Premature end of JPEG file)"},
        {"at the start of the scan data", scan + 14, "damaged picture data (Premature end of JPEG file)"},
        {"in the middle of the scan data", (scan + jpeg.size()) / 2,
         "damaged picture data (Premature end of JPEG file)"},
        {"just before the end-of-image marker", jpeg.size() - 2, "damaged picture data (Premature end of JPEG file)"},
    };
    for (const auto& cut : cuts) {
        const std::vector<unsigned char> bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut.length));
        for (const DecodeTarget target : {DecodeTarget::Bgr, DecodeTarget::Red, DecodeTarget::Bgr}) {
            std::string why;
            EXPECT_TRUE(Decode(bytes, target, &why).empty()) << cut.where;
            EXPECT_EQ(why, cut.reason) << cut.where;
        }
    }
    EXPECT_EQ(Decode(jpeg, DecodeTarget::Bgr).size(), cv::Size(64, 48));
}

TEST(ImageFile, ReadsTheContentsWhateverTheName)
{
    lumora_test::CTempFolder temp("image-file");
    const std::string path = temp / "jpeg-named.png";
    const std::vector<unsigned char> jpeg = Encode(".jpg", Picture());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    cv::Mat read;
    ASSERT_TRUE(ReadImageFileBgr(path, read));
    EXPECT_EQ(Difference(read, cv::imdecode(jpeg, cv::IMREAD_COLOR)), 0.0);
}

TEST(ImageFile, UnreadableFilesGiveNoImage)
{
    lumora_test::CTempFolder temp("image-file");
    const std::vector<uint8_t> jpeg = Encode(".jpg", Picture());
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"text.jpg", "not a picture"},
        {"empty.jpg", ""},
        {"cut.jpg", std::string(jpeg.begin(), jpeg.begin() + 40)},
    };
    for (const auto& c : cases) {
        const std::string path = temp / c.name;
        std::ofstream(path, std::ios::binary) << c.contents;
        cv::Mat read(2, 2, CV_8UC3);
        std::string failure;
        EXPECT_FALSE(ReadImageFileBgr(path, read, &failure)) << c.name;
        EXPECT_TRUE(read.empty()) << c.name;
        EXPECT_NE(failure.find(path), std::string::npos) << failure;
    }
    cv::Mat read;
    std::string failure;
    EXPECT_FALSE(ReadImageFileBgr(temp / "missing.jpg", read, &failure));
    EXPECT_EQ(failure, "cannot read the image " + (temp / "missing.jpg"));
    EXPECT_FALSE(ReadImageFileBgr(temp.Path(), read)) << "a folder";
}

// CMYK and YCCK JPEG come out as OpenCV's reader converted them; a damaged
// one, which OpenCV read as rows of whatever memory held, is refused.
TEST(ImageFile, CmykJpegReadsAsOpenCvReadsItAndADamagedOneIsRefused)
{
    const std::string folder = std::string(LUMORA_SOURCE_DIR) + "/tests/fuzz/";
    const std::string good = folder + "seeds/image_file/cmyk.jpg"; // YCCK, as libjpeg-turbo writes CMYK
    cv::Mat read;
    ASSERT_TRUE(ReadImageFileBgr(good, read));
    EXPECT_EQ(Difference(read, cv::imread(good, cv::IMREAD_COLOR)), 0.0);

    const std::string damaged = folder + "regressions/image_file/damaged-cmyk.jpg";
    for (const bool redOnly : {false, true}) {
        cv::Mat image(2, 2, CV_8UC3);
        std::string failure;
        EXPECT_FALSE(redOnly ? ReadImageFileRed(damaged, image, &failure) : ReadImageFileBgr(damaged, image, &failure));
        EXPECT_TRUE(image.empty());
        EXPECT_NE(failure.find("damaged picture data"), std::string::npos) << failure;
    }
}

} // namespace
