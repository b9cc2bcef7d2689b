#include <cstdio>

// Stand-in until the resident program exists: the settings, astronomy and
// engine libraries build, but nothing renders a wallpaper yet.
int main()
{
    std::puts("Lumora: the libraries are built; the wallpaper program itself is not there yet.");
    return 0;
}
