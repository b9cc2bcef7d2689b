#pragma once

// Hands memory that the process has freed back to the system. A resident
// program that frees hundreds of megabytes after each wallpaper (textures,
// the render context) would otherwise keep them mapped until the next one.
void ReleaseFreedMemory();
