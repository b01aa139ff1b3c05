#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarin::host
{

// 8-bit RGB pixels, row by row from the top.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;   // width x height x 3

    const uint8_t* pixel (int x, int y) const { return rgb.data() + 3 * (static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x)); }
};

// Writes the image as a PNG file (8-bit RGB, not interlaced); false and a reason on failure.
bool writePng (const std::string& path, const RgbImage& image, std::string& error);

} // namespace velmarin::host
