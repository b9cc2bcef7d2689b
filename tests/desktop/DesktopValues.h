#pragma once

// Stores the wallpaper placement the desktop layer reads ("TileWallpaper" and
// "WallpaperStyle" under the desktop settings key of the current user's
// registry), as the settings dialog would.

#include "desktop/Desktop.h"
#include "store/Registry.h"

#include <gtest/gtest.h>

#include <string>

inline void WriteDesktopValues(const std::string& tile, const std::string& style)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kDesktopSettingsKey, REG_OPTION_NON_VOLATILE, KEY_WRITE, &key, nullptr),
              ERROR_SUCCESS);
    UniqueHKEY closer(key);
    RegSetString(key, "TileWallpaper", tile);
    RegSetString(key, "WallpaperStyle", style);
}
