// Every picture the program reads passes the header guard first: it must
// never read outside the buffer, and what it reads from a header bounds
// what the decode then takes. The memory a decode may allocate is computed
// before decoding (DecodeMemory); the decode must not allocate more than
// that, beyond rows in flight and the libraries' own state, or a crafted
// file gets past the limit. It must also never produce another size than
// the header declared.
//
// Under AddressSanitizer every allocation is counted while the decode runs.

#include "FuzzCheck.h"
#include "codec/ImageDecoder.h"
#include "codec/ImageGuard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_FUZZ_COUNTS_ALLOCATIONS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

// Small enough that decoding stays fast; the bound is what is tested.
constexpr std::uint64_t kFuzzMaxBytes = 1 << 20;

#ifdef LUMORA_FUZZ_COUNTS_ALLOCATIONS
// What a decoder holds beyond DecodeMemory: rows in flight (libjpeg keeps
// a few rows of 8 x 8 blocks for its upsampling, libwebp its row caches)
// and each library's fixed state (tables, zlib's window).
std::uint64_t WorkingAllowance(const ImageHeaderInfo& header)
{
    const std::uint64_t widestRow = std::uint64_t(header.width) * 4 * 2;
    return 128 * widestRow + (4u << 20);
}

bool g_counting = false;
std::int64_t g_current = 0;
std::int64_t g_peak = 0;

void OnMalloc(const volatile void*, std::size_t size)
{
    if (!g_counting)
        return;
    g_current += static_cast<std::int64_t>(size);
    g_peak = std::max(g_peak, g_current);
}

void OnFree(const volatile void* pointer)
{
    if (g_counting && pointer)
        g_current -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif

// Decodes into `target` and checks the result and, where counted, the peak.
void DecodeAndCheck(const std::uint8_t* data, std::size_t size, const ImageHeaderInfo& header, DecodeTarget target)
{
    DecodeOptions options;
    options.target = target;
    options.maxBytes = kFuzzMaxBytes;
#ifdef LUMORA_FUZZ_COUNTS_ALLOCATIONS
    g_current = g_peak = 0;
    g_counting = true;
#endif
    cv::Mat image = DecodeImage(data, size, options);
#ifdef LUMORA_FUZZ_COUNTS_ALLOCATIONS
    g_counting = false;
    const std::uint64_t bound = DecodeMemory(header, TargetChannels(target)) + WorkingAllowance(header);
    if (static_cast<std::uint64_t>(g_peak) > bound)
        std::fprintf(stderr, "decode took %lld bytes, the bound is %llu\n", static_cast<long long>(g_peak),
                     static_cast<unsigned long long>(bound));
    FUZZ_CHECK(static_cast<std::uint64_t>(g_peak) <= bound);
#endif
    if (image.empty())
        return;
    FUZZ_CHECK(image.cols == static_cast<int>(header.width) && image.rows == static_cast<int>(header.height));
    FUZZ_CHECK(image.channels() == TargetChannels(target) && image.depth() == CV_8U);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageHeaderInfo info;
    const bool read = ReadImageHeader(data, size, &info);
    if (read)
        FUZZ_CHECK(IsDecodedFormat(info.format) && info.width > 0 && info.height > 0 && info.channels > 0
                   && info.bitsPerChannel > 0);

    ImageHeaderInfo checked;
    const ImageVerdict verdict = CheckImageHeader(data, size, kFuzzMaxBytes, 3, &checked);
    FUZZ_CHECK((verdict == ImageVerdict::NotAnImage || verdict == ImageVerdict::Unsupported) == !read);
    if (verdict != ImageVerdict::Accepted)
        return 0;
    FUZZ_CHECK(DecodeMemory(checked, 3) <= kFuzzMaxBytes);

    DecodeAndCheck(data, size, checked, DecodeTarget::Bgr);
    if (CheckImageHeader(data, size, kFuzzMaxBytes, 1) == ImageVerdict::Accepted)
        DecodeAndCheck(data, size, checked, DecodeTarget::Density);
    return 0;
}
