#pragma once

// A tiny installed image set (64 x 32 pictures under the catalogue's names)
// and the "Images" value the wallpaper program would have stored, so the
// screen saver finds everything it checks for.

#include "settings/ImageCatalogue.h"
#include "settings/SaverSettings.h"
#include "settings/Utf8Util.h"
#include "support/TempFolder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>

namespace lumora_test {

class CSaverImageSet {
public:
    explicit CSaverImageSet(HKEY hive = HKEY_CURRENT_USER)
        : folder("saver-images")
    {
        CImageCatalogue catalogue;
        // Day: a blue-green gradient; night: dark orange; water mask: left
        // half water; Moon: grey.
        cv::Mat day(32, 64, CV_8UC3);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                day.at<cv::Vec3b>(y, x) = cv::Vec3b(200 - 2 * x, 80 + 4 * y, 40);
        for (const auto& names : {catalogue.topoImages, catalogue.topoBathyImages})
            for (const std::u16string& name : names)
                Write(name, day);
        for (const std::u16string& name : catalogue.nightImages)
            Write(name, cv::Mat(32, 64, CV_8UC3, cv::Scalar(0, 60, 120)));
        cv::Mat mask(32, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        mask.colRange(0, 32).setTo(cv::Scalar(255, 255, 255));
        Write(u"bathy_mask_8192.jpg", mask);
        Write(u"moon_8192.jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(128, 128, 128)));

        CSaverSettings settings(CSaverSettings::kWallpaperProgramSubPath, hive);
        settings.Images = utf8util::Utf16FromUtf8(folder.Path());
        settings.Save();
    }

    const std::string& Path() const { return folder.Path(); }

private:
    void Write(const std::u16string& name, const cv::Mat& image)
    {
        cv::imwrite(folder.Path() + "/" + utf8util::Utf8FromUtf16(name), image);
    }

    CTempFolder folder;
};

} // namespace lumora_test
