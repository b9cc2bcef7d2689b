#pragma once

// What the decode produces; every target is 8 bits per channel, rows top to
// bottom. A 16-bit picture is rounded to 8 bits, a palette expanded.
enum class DecodeTarget {
    Bgr,     // three channels, blue, green, red; an alpha channel is dropped
    Red,     // one channel: the red channel (a grey picture's grey)
    Density, // one channel: brightness times alpha (the density of a cloud map)
};

// Channels of a target's result.
inline int TargetChannels(DecodeTarget target) { return target == DecodeTarget::Bgr ? 3 : 1; }
