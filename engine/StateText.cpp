/*
 * Checks the framework's binary XML header and returns the text it frames, cut to the bytes
 * actually present, so the XML parser only ever receives bounded, valid UTF-8; any failed check
 * yields nothing.
 */
#include "engine/StateText.h"

#include <algorithm>

namespace kx
{
std::optional<juce::String> stateTextFromBinary(const void* data, std::size_t sizeInBytes)
{
    constexpr std::size_t headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt(data) != 0x21324356)
        return std::nullopt;
    const auto length =
        static_cast<int>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(data) + 4));
    if (length <= 0)
        return std::nullopt;
    const auto* text = static_cast<const char*>(data) + headerBytes;
    // The text is the smaller of the stated length and the bytes after the header: a stated length
    // of 100 with 40 bytes present gives 40 bytes.
    const auto available =
        static_cast<int>(std::min(sizeInBytes - headerBytes, static_cast<std::size_t>(length)));
    if (!juce::CharPointer_UTF8::isValidString(text, available))
        return std::nullopt;
    return juce::String::fromUTF8(text, available);
}
} // namespace kx
