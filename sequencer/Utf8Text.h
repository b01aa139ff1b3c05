#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Text from UTF-8 bytes that may be malformed (link data): each byte that does not start a whole,
// well-formed sequence becomes U+FFFD. JUCE takes UTF-8 as valid without checking, and its readers
// (the XML parser among them) can step past the end of a string that ends inside a sequence.
juce::String decodeUtf8Text (const void* data, std::size_t size);
