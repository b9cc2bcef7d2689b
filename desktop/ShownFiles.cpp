/*
 * Gives a picture, or the parts cut from it, time-stamped file names and removes such files again.
 * The constructor fixes one stamp that all names of the object share; Fresh and Write make the
 * files and record them in `made`. Commit then deletes the files of this name pattern that are not
 * in `made`, while Discard deletes those that are. WriteScreenParts cuts a canvas by screen and
 * stores each part through Write.
 */
#include "desktop/ShownFiles.h"

#include "codec/ImageEncoder.h"
#include "codec/ImageFile.h"
#include "desktop/DesktopBackEnd.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace desktop_backend {

CShownFiles::CShownFiles(const std::string& picture)
{
    const std::filesystem::path path(picture);
    folder = path.parent_path();
    stem = path.stem().string();
    extension = path.extension().string();
    char hex[17];
    // Padded to 16 digits because IsShownName expects that many before any suffix: a count of 255
    // gives 00000000000000ff.
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()));
    stamp = hex;
}

std::string CShownFiles::Fresh(const std::string& picture)
{
    const std::filesystem::path fresh = Name("");
    std::error_code error;
    std::filesystem::create_hard_link(picture, fresh, error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(picture, fresh, error);
    }
    if (error) {
        LogLine("Could not give the wallpaper a fresh name " + fresh.string() + ": " + error.message());
        // Not recorded in `made`, so Discard can't delete the original picture.
        return picture;
    }
    made.push_back(fresh);
    return fresh.string();
}

std::string CShownFiles::Write(const cv::Mat& part, int index)
{
    const std::filesystem::path file = Name("-" + std::to_string(index));
    if (!WriteImageFile(file.string(), part))
        return {};
    made.push_back(file);
    return file.string();
}

void CShownFiles::Commit()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& file = entry.path();
        if (IsShownName(file.filename().string()) && std::find(made.begin(), made.end(), file) == made.end())
            std::filesystem::remove(file, error);
    }
}

void CShownFiles::Discard()
{
    std::error_code error;
    for (const std::filesystem::path& file : made)
        std::filesystem::remove(file, error);
    made.clear();
}

std::filesystem::path CShownFiles::Name(const std::string& suffix) const
{
    return folder / (stem + "-" + stamp + suffix + extension);
}

bool CShownFiles::IsShownName(const std::string& name) const
{
    const std::string prefix = stem + "-";
    if (name.size() < prefix.size() + 16 + extension.size() || name.rfind(prefix, 0) != 0
        || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    // With stem current and extension .bmp, current-00000000000000ff-2.bmp leaves
    // 00000000000000ff-2: 16 lowercase hex digits, a dash and a number. A middle of 17 characters
    // ends at the dash and is refused below.
    for (std::size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        if (i < 16 ? !std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))
                   : !(i == 16 ? c == '-' : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    }
    return middle.size() == 16 || middle.size() > 17;
}

std::vector<ScreenPicture> WriteScreenParts(const std::string& picture, const std::vector<ScreenArea>& screens,
                                            CShownFiles& shown)
{
    cv::Mat canvas;
    std::vector<ScreenPicture> parts;
    if (!ReadImageFile(picture, DecodeOptions{}, canvas))
        return parts;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const ScreenArea& area = screens[i];
        const cv::Rect rect(area.x, area.y, area.width, area.height);
        // The part must lie wholly in the canvas, or taking it from the cv::Mat would throw: on a
        // canvas 3840 wide, an area 1920 wide at x 2000 is clipped to 1840 and so differs from
        // `rect`.
        if (area.width <= 0 || area.height <= 0 || (rect & cv::Rect(0, 0, canvas.cols, canvas.rows)) != rect)
            return {};
        const std::string path = shown.Write(canvas(rect), static_cast<int>(i));
        // Parts written so far stay in `made`, where Discard finds them.
        if (path.empty())
            return {};
        parts.push_back({area, path});
    }
    return parts;
}

} // namespace desktop_backend
