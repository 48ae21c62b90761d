// The state extension of the plug-in object: the processor's state blob through CLAP's streams.
#include "Plugin.h"

#include "engine/KX1Processor.h"
#include "engine/StateText.h"

#include <cstring>

namespace kx::clap
{

namespace
{

bool writeAll(const clap_ostream_t& stream, const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*>(block.getData());
    uint64_t remaining = block.getSize();
    while (remaining > 0)
    {
        // A stream may take fewer bytes than offered; anything else than progress is a failure.
        const auto written = stream.write(&stream, data, remaining);
        if (written <= 0 || static_cast<uint64_t>(written) > remaining)
            return false;
        data += written;
        remaining -= static_cast<uint64_t>(written);
    }
    return true;
}

bool readAll(const clap_istream_t& stream, juce::MemoryBlock& block)
{
    char chunk[4096];
    for (;;)
    {
        // A stream may deliver fewer bytes than asked (down to one at a time); 0 is the end.
        const auto got = stream.read(&stream, chunk, sizeof(chunk));
        if (got == 0)
            return true;
        if (got < 0 || static_cast<uint64_t>(got) > sizeof(chunk))
            return false;
        block.append(chunk, static_cast<size_t>(got));
    }
}

// JUCE's binary XML state ("VC2!", 32-bit little-endian text length, the text, a zero byte) has to
// arrive whole, with text that passes the processor's own check (no parser has seen it yet); other data
// is the processor's to judge.
bool isComplete(const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    if (size == 0)
        return false;
    if (size < 4 || std::memcmp(block.getData(), "VC2!", 4) != 0)
        return true;
    if (size < 8)
        return false;
    const auto textLength = juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + 4);
    return textLength > 0 && 8 + static_cast<uint64_t>(textLength) <= size &&
           kx::stateTextFromBinary(block.getData(), size).has_value();
}

// Hands the blob to the processor; false when it is not a state of this plug-in (nothing changed then).
bool restore(juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    const auto size = static_cast<int>(block.getSize());
    if (auto* kx1 = dynamic_cast<KX1Processor*>(&processor))
        return kx1->restoreState(block.getData(), size);
    processor.setStateInformation(block.getData(), size);
    return true;
}

} // namespace

bool Plugin::saveState(const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;
    try
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return writeAll(*stream, block);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool Plugin::loadState(const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->read == nullptr)
        return false;
    try
    {
        juce::MemoryBlock block;
        if (!readAll(*stream, block) || !isComplete(block) ||
            block.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
            return false;

        // The host asked for these values: they are not sent back as parameter events.
        loadingState = true;
        const bool accepted = restore(*processor, block);
        loadingState = false;
        if (!accepted)
            return false;
    }
    catch (const std::exception&)
    {
        loadingState = false;
        return false;
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

} // namespace kx::clap
