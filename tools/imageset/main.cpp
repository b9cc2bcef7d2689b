// lumora-imageset: builds the installed image set from the cached sources
// that scripts/build-images.sh fetches, or checks a built set.
//
//   lumora-imageset SOURCES IMAGES [--width N] [--quality Q] [--jobs J]
//   lumora-imageset --verify IMAGES [--width N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/imageset/ImageSetBuilder.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: lumora-imageset SOURCES IMAGES [--width N] [--quality Q] [--jobs J]\n"
                         "       lumora-imageset --verify IMAGES [--width N]\n");
}

bool ParseInt(const char* text, int min, int max, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace lumora::imageset;
    BuildOptions options;
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool verify = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--verify") {
            verify = true;
        } else if (a == "--width" && hasValue) {
            // Multiples of 64 keep the quarter-size check exact.
            if (!ParseInt(argv[++i], 256, 16384, options.width) || options.width % 64) {
                std::fprintf(stderr, "lumora-imageset: bad width %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--quality" && hasValue) {
            if (!ParseInt(argv[++i], 1, 100, options.jpegQuality)) {
                std::fprintf(stderr, "lumora-imageset: bad quality %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--jobs" && hasValue) {
            if (!ParseInt(argv[++i], 1, 64, options.jobs)) {
                std::fprintf(stderr, "lumora-imageset: bad job count %s\n", argv[i]);
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            Usage();
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    auto log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (verify) {
        if (positional.size() != 1) {
            Usage();
            return 2;
        }
        return VerifyImageSet(positional[0], options.width, log) ? 0 : 1;
    }
    if (positional.size() != 2) {
        Usage();
        return 2;
    }
    options.sourcesFolder = positional[0];
    options.imagesFolder = positional[1];
    if (!BuildImageSet(options, log))
        return 1;
    return VerifyImageSet(options.imagesFolder, options.width, log) ? 0 : 1;
}
