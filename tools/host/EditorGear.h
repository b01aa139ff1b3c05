#pragma once

#include <algorithm>
#include <cmath>

namespace velmarin::host
{

// Where Velmarin's editor keeps its settings gear: a 36-pixel square in the top-right corner
// of its 768 x 580 layout, which the editor scales as a whole to the size of its window.
struct EditorGear
{
    static constexpr int layoutWidth = 768;
    static constexpr int layoutHeight = 580;
    static constexpr int size = 36;

    // The gear's centre in the pixels of an editor window of this size.
    static void centreIn (int windowWidth, int windowHeight, int& x, int& y)
    {
        const auto scale = std::min (static_cast<double> (windowWidth) / layoutWidth,
                                     static_cast<double> (windowHeight) / layoutHeight);
        x = static_cast<int> (std::lround ((layoutWidth - size / 2.0) * scale));
        y = static_cast<int> (std::lround (size / 2.0 * scale));
    }
};

} // namespace velmarin::host
