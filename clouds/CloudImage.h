#pragma once

// The last gate between a download and the renderer's "clouds.jpg": only a
// complete, decodable, equirectangular (2:1) image of a sensible size gets
// through, and what lands under that name is always a JPEG.

#include <cstdint>
#include <string>

constexpr std::uint64_t kMinCloudImageBytes = 4096;        // smaller is an error page or a stub
constexpr std::uint64_t kMaxCloudImageBytes = 64ull << 20; // also the download limit
constexpr int kMinCloudImageWidth = 256;                   // pixels; a 1-degree map is no cloud map

// Checks the downloaded file `downloaded` and, when it passes, replaces
// `target` with it in one step: a JPEG as it came, any other format the
// decoder reads re-encoded as a greyscale JPEG (a PNG's alpha channel, where
// such maps keep the cloud density, becomes the brightness). `downloaded` is
// gone afterwards either way; `target` is untouched when the check fails,
// and `error` then says why in a few words.
bool InstallCloudImage(const std::string& downloaded, const std::string& target, std::string* error);
