#pragma once

#include <juce_graphics/juce_graphics.h>

// An editor that takes only some sizes, snapping any other size it is given to one of them. A host
// window around it asks first which size a request would give, so that it can offer that size
// instead of imposing one the editor would not keep.
class SizeSnappingEditor
{
public:
    virtual ~SizeSnappingEditor() = default;

    // The size the editor takes when given width x height; changes nothing.
    virtual juce::Point<int> getSnappedSize (int width, int height) const = 0;

    // The host window has just given the editor its current size: an editor that remembers its
    // size for the next time it opens remembers this one, as it would one of its own choosing.
    virtual void sizeChosenByHost() {}
};
