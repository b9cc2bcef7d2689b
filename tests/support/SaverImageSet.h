#pragma once

// A tiny installed image set (WriteTinyImageSet) and the "Images" value the
// wallpaper program would have stored, so the screen saver finds everything
// it checks for.

#include "settings/SaverSettings.h"
#include "text/Utf8Util.h"
#include "support/FixtureProgram.h"
#include "support/TempFolder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>

namespace lumora_test {

class CSaverImageSet {
public:
    explicit CSaverImageSet(HKEY hive = HKEY_CURRENT_USER) : folder("saver-images")
    {
        WriteTinyImageSet(folder.Path());
        CSaverSettings settings(CSaverSettings::kWallpaperProgramSubPath, hive);
        settings.Images = utf8util::Utf16FromUtf8(folder.Path());
        settings.Save();
    }

    const std::string& Path() const { return folder.Path(); }

private:
    CTempFolder folder;
};

} // namespace lumora_test
