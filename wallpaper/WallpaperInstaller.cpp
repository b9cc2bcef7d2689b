#include "wallpaper/WallpaperInstaller.h"

#include "store/Registry.h"
#include "text/Utf8Util.h"

#include <string>

namespace {

// Writes the placement values; a value that is null is left alone.
bool WritePlacement(const char* tileWallpaper, const char* wallpaperStyle)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, REG_OPTION_NON_VOLATILE, KEY_WRITE, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    if (tileWallpaper)
        RegSetString(key, "TileWallpaper", tileWallpaper);
    if (wallpaperStyle)
        RegSetString(key, "WallpaperStyle", wallpaperStyle);
    RegCloseKey(key);
    return true;
}

// Folder + "/" + name in UTF-8; empty when the folder is not valid text.
std::string JoinPath(const std::u16string& folder, const char* name)
{
    try {
        return utf8util::Utf8FromUtf16(folder) + "/" + name;
    } catch (const utf8util::utf8_conversion_error&) {
        return {};
    }
}

} // namespace

bool InstallWallpaper(const CImageCatalogue& catalogue, bool persist, bool* shown)
{
    return InstallWallpaper(catalogue, persist, CurrentDesktop(), shown);
}

bool InstallWallpaper(const CImageCatalogue& catalogue, bool persist, const DesktopContext& desktop, bool* shown)
{
    if (shown)
        *shown = false;
    const std::string path = JoinPath(catalogue.dataFolder, "current.bmp");
    // A placement that cannot be remembered (settings on a full or read-only
    // disk) does not keep the new picture off the screen.
    const bool placed = WritePlacement("1", "0");
    // An empty path would remove the wallpaper: never do that by accident.
    if (!path.empty()) {
        const bool applied = SetDesktopWallpaper(path, persist, desktop);
        if (shown)
            *shown = applied;
    }
    return placed;
}

void ShowBlackWallpaper(const CImageCatalogue& catalogue) { ShowBlackWallpaper(catalogue, CurrentDesktop()); }

void ShowBlackWallpaper(const CImageCatalogue& catalogue, const DesktopContext& desktop)
{
    const std::string path = JoinPath(catalogue.imagesFolder, "black.bmp");
    if (!WritePlacement("0", "2"))
        return;
    // The black picture is an interim one that must not outlive the session.
    // Desktops that store every change would keep it across log-ins if the
    // composition that follows never finished; there the previous picture
    // stays up until the new one is ready.
    if (StoresEveryChange(desktop.kind))
        return;
    if (!path.empty())
        SetDesktopWallpaper(path, false, desktop);
}

bool RemoveWallpaper() { return RemoveWallpaper(CurrentDesktop()); }

bool RemoveWallpaper(const DesktopContext& desktop)
{
    if (!WritePlacement("0", nullptr))
        return false;
    SetDesktopWallpaper("", true, desktop);
    return true;
}
