#pragma once

// Fresh file names for desktops that load a picture only when its name
// changes, and each screen's part of a canvas under such names.

#include "desktop/Desktop.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace desktop_backend {

// "<stem>-<16 hex digits>[-<screen>]<extension>" beside the picture: the names
// a call shows. Those of earlier calls are deleted once a call succeeds.
class CShownFiles {
public:
    explicit CShownFiles(const std::string& picture);

    // The picture under a fresh name: a hard link (the composer replaces
    // "current.bmp" by renaming, so the link keeps the picture shown), else a
    // copy; the picture's own path when neither can be made (a read-only
    // folder), which the desktop may then not reload.
    std::string Fresh(const std::string& picture);

    // Writes `part` under a fresh name for screen `index`; "" on failure.
    std::string Write(const cv::Mat& part, int index);

    // The desktop took the new names: the earlier ones go.
    void Commit();

    // The desktop refused: the new names go, the earlier ones stay shown.
    void Discard();

private:
    std::filesystem::path Name(const std::string& suffix) const;
    bool IsShownName(const std::string& name) const;

    std::filesystem::path folder;
    std::string stem;
    std::string extension;
    std::string stamp;
    std::vector<std::filesystem::path> made;
};

// Each screen's part of a canvas that covers the virtual screen, written under
// fresh names; empty when the picture cannot be read or a part not written.
struct ScreenPicture {
    ScreenArea area;
    std::string path;
};
std::vector<ScreenPicture> WriteScreenParts(const std::string& picture, const std::vector<ScreenArea>& screens,
                                            CShownFiles& shown);

} // namespace desktop_backend
