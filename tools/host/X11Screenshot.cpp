/*
 * Captures a viewable window through XGetImage and converts each pixel to 8-bit RGB. Every colour
 * is taken from the image's own channel masks, so any visual layout maps the same way. The
 * requested size is clipped to the window's, and the X image is freed once copied.
 */
#include "X11Screenshot.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace velmarin::host
{

namespace
{
// A colour channel of a pixel, scaled to 8 bits from wherever its mask puts it.
uint8_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask yields 0 for that colour; it also keeps the shift loop below from running
    // forever.
    if (mask == 0)
        return 0;

    int shift = 0;

    while (((mask >> shift) & 1) == 0)
        ++shift;

    const auto maximum = mask >> shift;
    const auto value = (pixel & mask) >> shift;
    // Rounds to the nearest 8-bit value. For the 5-bit mask 0xF800, shift is 11 and maximum is 31,
    // so a value of 16 gives (16 * 255 + 15) / 31 = 132.
    return static_cast<uint8_t> ((value * 255 + maximum / 2) / maximum);
}
} // namespace

std::optional<RgbImage> captureWindow (Display* display, ::Window window, int width, int height, std::string& error)
{
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0)
    {
        error = "the window is gone";
        return std::nullopt;
    }

    if (attributes.map_state != IsViewable)
    {
        error = "the window is not on screen";
        return std::nullopt;
    }

    // A request larger than the window is cut down to the window's size.
    width = std::min (width, attributes.width);
    height = std::min (height, attributes.height);

    if (width <= 0 || height <= 0)
    {
        error = "the window has no area";
        return std::nullopt;
    }

    auto* image = XGetImage (display, window, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height), AllPlanes, ZPixmap);

    if (image == nullptr)
    {
        error = "the X server gave no image of the window";
        return std::nullopt;
    }

    RgbImage result;
    result.width = width;
    result.height = height;
    result.rgb.resize (static_cast<size_t> (width) * static_cast<size_t> (height) * 3);
    auto* out = result.rgb.data();

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // XGetPixel follows the image's own format and depth, at the cost of one call per
            // pixel.
            const auto pixel = XGetPixel (image, x, y);
            *out++ = channel (pixel, image->red_mask);
            *out++ = channel (pixel, image->green_mask);
            *out++ = channel (pixel, image->blue_mask);
        }
    }

    // The RGB copy holds everything needed, so the X image is released before returning.
    XDestroyImage (image);
    return result;
}

} // namespace velmarin::host
