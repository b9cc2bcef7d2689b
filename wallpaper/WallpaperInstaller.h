#pragma once

// Making "current.bmp" the desktop wallpaper, putting a black picture in
// place while the displays are rearranged, and taking the wallpaper away at
// uninstall. Each writes the placement values "TileWallpaper" and
// "WallpaperStyle" (REG_SZ, one digit) into our registry's
// "Control Panel\Desktop" and then asks the desktop layer to show the picture.

#include "desktop/Desktop.h"
#include "settings/ImageCatalogue.h"

// Tiles the data folder's "current.bmp" ("TileWallpaper" "1", "WallpaperStyle"
// "0"). `persist` also stores it as the user's wallpaper. False when the
// placement could not be stored (the desktop settings key could not be
// opened); the picture is installed all the same. The desktop's own answer does not change the result (the resident
// program simply tries again next time); a caller that reports to a person can learn it through `shown`, false when the
// desktop refused the picture.
bool InstallWallpaper(const CImageCatalogue& catalogue, bool persist, bool* shown = nullptr);
bool InstallWallpaper(const CImageCatalogue& catalogue, bool persist, const DesktopContext& desktop,
                      bool* shown = nullptr);

// Stretches the images folder's "black.bmp" over the displays ("TileWallpaper"
// "0", "WallpaperStyle" "2") without storing it. On desktops that store every
// change (StoresEveryChange) only the values are written and the desktop
// keeps its picture: an interrupted composition must not leave the black
// picture there across log-ins.
void ShowBlackWallpaper(const CImageCatalogue& catalogue);
void ShowBlackWallpaper(const CImageCatalogue& catalogue, const DesktopContext& desktop);

// Removes the wallpaper and stores that ("TileWallpaper" "0"; the style is
// left as it is). False when the desktop settings key could not be opened.
bool RemoveWallpaper();
bool RemoveWallpaper(const DesktopContext& desktop);
