#include "ui/PreviewBitmap.h"

#include <QSysInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

void ReleaseMat(void* mat) { delete static_cast<cv::Mat*>(mat); }

} // namespace

QImage MakePreviewBitmap(const cv::Mat& picture)
{
    if (picture.empty() || picture.depth() != CV_8U || picture.dims != 2)
        return QImage();
    cv::Mat bgra;
    if (picture.channels() == 4)
        bgra = picture;
    else if (picture.channels() == 3)
        cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    else if (picture.channels() == 1)
        cv::cvtColor(picture, bgra, cv::COLOR_GRAY2BGRA);
    else
        return QImage();

    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (littleEndian && bgra.step[0] % 4 == 0) {
        auto* keep = new cv::Mat(bgra); // shares the buffer, holds a reference
        return QImage(keep->data, keep->cols, keep->rows, static_cast<qsizetype>(keep->step[0]), QImage::Format_RGB32,
                      ReleaseMat, keep);
    }
    QImage image(bgra.cols, bgra.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgra.rows; ++y) {
        const unsigned char* in = bgra.ptr<unsigned char>(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bgra.cols; ++x, in += 4)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
    return image;
}
