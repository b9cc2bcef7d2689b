#include "platform/Memory.h"

#include <malloc.h>

void ReleaseFreedMemory()
{
    // glibc keeps freed heap pages in its arenas; this returns them.
    malloc_trim(0);
}
