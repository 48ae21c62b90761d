// The text of a state saved in the framework's binary XML form: the magic number "VC2!", the text's length
// as a 32-bit little-endian number, then the text.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace kx
{
// The text of such a state (as far as the bytes hold it, up to its stated length), or nothing when the bytes
// are not such a state or the text is not valid UTF-8: the framework's XML reader can read past the end of
// such text. Every state a host hands over passes this before any XML parser sees it.
std::optional<juce::String> stateTextFromBinary(const void* data, std::size_t sizeInBytes);
} // namespace kx
