/*
 * Turns a picture into the bytes of a file format and stores them through POSIX calls.
 * WriteImageFile picks the format from the name, has EncodeImage build the whole file in memory,
 * and only then opens the target for WriteAllBytes. A failure at any step comes back as false.
 */
#include "codec/ImageEncoder.h"

#include "text/Ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>

bool ImageFileKindOf(const std::string& path, ImageFileKind* kind)
{
    const std::size_t dot = path.find_last_of('.');
    // A slash after the last dot means the dot belongs to a directory: "maps.v2/earth" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = ascii::Lower(path.substr(dot));
    if (extension == ".bmp")
        *kind = ImageFileKind::Bmp;
    else if (extension == ".png")
        *kind = ImageFileKind::Png;
    else if (extension == ".jpg" || extension == ".jpeg")
        *kind = ImageFileKind::Jpeg;
    else
        return false;
    return true;
}

bool EncodeImage(const cv::Mat& image, ImageFileKind kind, std::vector<unsigned char>* bytes, int jpegQuality)
{
    try {
        switch (kind) {
        case ImageFileKind::Bmp: return EncodeBmp(image, bytes);
        case ImageFileKind::Png: return EncodePng(image, bytes);
        case ImageFileKind::Jpeg: return EncodeJpeg(image, jpegQuality, bytes);
        }
    } catch (const std::exception&) {
        // The encoded bytes could not be allocated.
    }
    return false;
}

bool WriteAllBytes(int fd, const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so each round goes on from `done`.
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool WriteImageFile(const std::string& path, const cv::Mat& image, int jpegQuality)
{
    ImageFileKind kind;
    std::vector<unsigned char> bytes;
    if (!ImageFileKindOf(path, &kind) || !EncodeImage(image, kind, &bytes, jpegQuality))
        return false;
    // O_TRUNC empties an existing file, so opening waits until encoding has succeeded.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAllBytes(fd, bytes);
    // close stands first in the && so that it runs even after a failed write.
    return close(fd) == 0 && written;
}
