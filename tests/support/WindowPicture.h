#pragma once

// A window's pixels read back from the X server as an 8-bit BGR picture: the
// root window gives the whole screen as it is seen, every window on it
// included. Header-only; needs Xlib and OpenCV core.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <opencv2/core.hpp>

namespace lumora_test {

// Empty when the window is gone or cannot be read.
inline cv::Mat ReadWindowPicture(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    cv::Mat pixels(attributes.height, attributes.width, CV_8UC3);
    for (int y = 0; y < pixels.rows; ++y)
        for (int x = 0; x < pixels.cols; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
        }
    XDestroyImage(image);
    return pixels;
}

} // namespace lumora_test
