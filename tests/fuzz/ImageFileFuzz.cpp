// Every texture is read by ReadImageFileBgr or ReadImageFileRed, which
// decode JPEG with libjpeg-turbo row by row, straight into the result or
// through a one-row conversion, sized by libjpeg's own reading of the
// header. So whatever the bytes: a picture is never larger than the header
// the guard read (else a crafted file gets past the size limit), it has the
// promised type, a failure leaves no picture and says why, and the
// one-channel path gives exactly the red channel of the full decode.

#include "FuzzCheck.h"
#include "codec/ImageFile.h"
#include "codec/ImageGuard.h"

#include <opencv2/core.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Declared sizes above this are left out: decoding them is slow, and the
// guard's limit is what the image_header target tests.
constexpr std::uint64_t kFuzzMaxBytes = 512 * 512 * 3;

// The readers take a path; an in-memory file keeps the disk out of it.
const std::string& InputPath(const std::uint8_t* data, std::size_t size)
{
    static const int fd = memfd_create("image", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // JPEG only, by its signature, so the fuzzer spends no effort on the
    // other formats' headers: the image_header target decodes them.
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return 0;
    ImageHeaderInfo info;
    const ImageVerdict verdict = CheckImageHeader(data, size, kFuzzMaxBytes, 3, &info);
    if (verdict == ImageVerdict::TooLarge)
        return 0;
    const std::string& path = InputPath(data, size);

    cv::Mat bgr;
    std::string bgrFailure;
    const bool bgrRead = ReadImageFileBgr(path, bgr, &bgrFailure);
    cv::Mat red;
    std::string redFailure;
    const bool redRead = ReadImageFileRed(path, red, &redFailure);

    FUZZ_CHECK(bgrRead == redRead);
    if (!bgrRead) {
        FUZZ_CHECK(bgr.empty() && red.empty());
        FUZZ_CHECK(!bgrFailure.empty() && !redFailure.empty());
        return 0;
    }
    FUZZ_CHECK(verdict == ImageVerdict::Accepted);
    FUZZ_CHECK(!bgr.empty() && bgr.type() == CV_8UC3);
    FUZZ_CHECK(bgr.total() <= std::uint64_t(info.width) * info.height);
    FUZZ_CHECK(red.type() == CV_8UC1 && red.size() == bgr.size());
    cv::Mat expected;
    cv::extractChannel(bgr, expected, 2);
    FUZZ_CHECK(cv::countNonZero(expected != red) == 0);
    return 0;
}
