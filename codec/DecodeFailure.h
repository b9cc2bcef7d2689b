#pragma once

// The reasons the format decoders give for a picture they cannot decode.

#include <string>

// "damaged picture data (TEXT)", with the library's text kept to printable
// ASCII and a sensible length.
std::string DamagedData(const std::string& text);
// The guard and the library read different sizes (or channels) from the
// same header.
std::string HeaderMismatch();
