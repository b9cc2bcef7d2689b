#include "platform/Memory.h"

#include <malloc.h>

namespace {

constexpr int kLargeBlockBytes = 1 << 20;

} // namespace

void ReleaseFreedMemory()
{
    // glibc keeps freed heap pages in its arenas; this returns them.
    malloc_trim(0);
}

void ReturnLargeBlocksWhenFreed()
{
    // Setting the limit also fixes it (and the trim limit) for good.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}
