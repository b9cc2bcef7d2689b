// Every picture the program reads passes the header guard first: it must
// never read outside the buffer, and a header it accepts must describe what
// the decoder then makes of the bytes. A decoder that produced more pixels
// than the guard read from the header would let a crafted file past the
// size limit.

#include "FuzzCheck.h"
#include "engine/ImageGuard.h"

#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Small enough that decoding stays fast; the guard's limit is what is tested.
constexpr std::uint64_t kFuzzMaxPixels = 512 * 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageHeaderInfo info;
    const bool read = ReadImageHeader(data, size, &info);
    if (read)
        FUZZ_CHECK(info.format != ImageFormat::Unknown && info.width > 0 && info.height > 0);

    ImageHeaderInfo checked;
    const ImageVerdict verdict = CheckImageHeader(data, size, kFuzzMaxPixels, &checked);
    FUZZ_CHECK((verdict == ImageVerdict::NotAnImage) == !read);
    if (verdict != ImageVerdict::Accepted)
        return 0;
    const std::uint64_t declared = std::uint64_t(checked.width) * checked.height;
    FUZZ_CHECK(declared <= kFuzzMaxPixels);

    const std::vector<unsigned char> bytes(data, data + size);
    const cv::Mat image = DecodeGuardedImage(bytes, cv::IMREAD_UNCHANGED, kFuzzMaxPixels);
    if (!image.empty())
        FUZZ_CHECK(image.total() <= declared);
    return 0;
}
