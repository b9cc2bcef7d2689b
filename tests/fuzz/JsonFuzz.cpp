// The image-set tool reads JSON and TopoJSON from npm packages; a damaged
// or unexpected download must give an error message, never a crash or a
// runaway allocation. The first byte picks the reader.

#include "FuzzCheck.h"
#include "text/Json.h"
#include "tools/imageset/TopoJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace lumora::imageset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    if (data[0] & 1) {
        JsonValue value;
        if (!ParseJson(text, value, error))
            FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::vector<GeoPolygon> polygons;
    if (!ReadTopoJsonPolygons(text, "land", polygons, error))
        FUZZ_CHECK(!error.empty());
    return 0;
}
