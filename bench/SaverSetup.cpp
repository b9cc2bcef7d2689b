// lumora-bench-saver-setup: stores what the screen saver reads before it
// draws - where the images are (as the wallpaper program would have stored
// it) and whether one picture spans all displays - in the registry store of
// the current $XDG_CONFIG_HOME. Used by the screen saver benchmark.
#include "settings/SaverSettings.h"
#include "text/Utf8Util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string images;
    int stretched = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--images") && i + 1 < argc)
            images = argv[++i];
        else if (!std::strcmp(argv[i], "--stretched") && i + 1 < argc)
            stretched = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: lumora-bench-saver-setup --images DIR [--stretched 0|1]\n");
            return 2;
        }
    }
    if (images.empty()) {
        std::fprintf(stderr, "lumora-bench-saver-setup: --images DIR is required\n");
        return 2;
    }
    CSaverSettings program(CSaverSettings::kWallpaperProgramSubPath);
    program.Images = utf8util::Utf16FromUtf8(images);
    program.Save();
    CSaverSettings saver(CSaverSettings::kScreenSaverSubPath);
    saver.Stretched = stretched;
    saver.Save();
    return 0;
}
