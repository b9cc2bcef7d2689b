#pragma once

// Hands memory that the process has freed back to the system. A resident
// program that frees hundreds of megabytes after each wallpaper (textures,
// the render context) would otherwise keep them mapped until the next one.
void ReleaseFreedMemory();

// From now on every block of 1 MiB or more is a mapping of its own, returned
// to the system the moment it is freed. By default glibc raises that limit
// to the largest block freed so far (up to 32 MiB), after which such blocks
// come from its per-thread arenas, and the free space at the top of each
// arena stays resident: tens of megabytes per arena between refreshes for a
// program whose worker threads decode and compress large images. Call it at
// start-up, before other threads allocate.
void ReturnLargeBlocksWhenFreed();
