/*
 * Builds a typeface from the TrueType data held in the binary resources.
 */
#include "ui/EmbeddedTypeface.h"

#include <UiBinaryData.h>

juce::Typeface::Ptr createEmbeddedTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (UiBinaryData::LatoRegular_ttf, (size_t) UiBinaryData::LatoRegular_ttfSize);
}
