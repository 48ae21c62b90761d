// Bus layout negotiation and audio-port descriptions.
#include "AudioPorts.h"

#include <cstring>
#include <vector>

namespace kx::clap
{

namespace
{

// Finds the enabledIndex-th enabled bus of one direction, skipping null and disabled buses; with
// bus 0 enabled, bus 1 disabled and bus 2 enabled, index 1 gives bus 2. Returns null past the last
// enabled bus.
const juce::AudioProcessor::Bus* enabledBus(const juce::AudioProcessor& processor, bool isInput,
                                            uint32_t enabledIndex)
{
    uint32_t seen = 0;
    for (int i = 0; i < processor.getBusCount(isInput); ++i)
    {
        const auto* bus = processor.getBus(isInput, i);
        if (bus == nullptr || !bus->isEnabled())
            continue;
        // The post-increment compares the count before this bus, so the first enabled bus answers
        // index 0.
        if (seen++ == enabledIndex)
            return bus;
    }
    return nullptr;
}

} // namespace

bool negotiateBusLayout(juce::AudioProcessor& processor)
{
    using Set = juce::AudioChannelSet;
    const auto current = processor.getBusesLayout();

    // The current layout is tried first so it stays whenever accepted. Then come six variants:
    // stereo main with a stereo, mono or disabled second input, then mono main likewise.
    std::vector<juce::AudioProcessor::BusesLayout> candidates{current};
    for (const auto& main : {Set::stereo(), Set::mono()})
    {
        for (const auto& side : {Set::stereo(), Set::mono(), Set::disabled()})
        {
            auto layout = current;
            if (!layout.inputBuses.isEmpty())
                layout.inputBuses.getReference(0) = main;
            if (!layout.outputBuses.isEmpty())
                layout.outputBuses.getReference(0) = main;
            // Only a second input bus is changed; with a single input, the three side choices
            // repeat the same candidate.
            if (layout.inputBuses.size() > 1)
                layout.inputBuses.getReference(1) = side;
            candidates.push_back(layout);
        }
    }

    // The first candidate the processor both reports as supported and accepts wins. False if none
    // does.
    for (const auto& layout : candidates)
        if (processor.checkBusesLayoutSupported(layout) && processor.setBusesLayout(layout))
            return true;
    return false;
}

uint32_t audioPortCount(const juce::AudioProcessor& processor, bool isInput)
{
    uint32_t count = 0;
    // Probes successive enabled indexes until one finds no bus.
    while (enabledBus(processor, isInput, count) != nullptr)
        ++count;
    return count;
}

int enabledBusChannels(const juce::AudioProcessor& processor, bool isInput, int enabledIndex)
{
    const auto* bus = enabledBus(processor, isInput, static_cast<uint32_t>(enabledIndex));
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

bool audioPortInfo(const juce::AudioProcessor& processor, uint32_t index, bool isInput,
                   clap_audio_port_info_t& info)
{
    const auto* bus = enabledBus(processor, isInput, index);
    if (bus == nullptr)
        return false;

    const auto busIndex = bus->getBusIndex();
    const auto channels = bus->getNumberOfChannels();
    const auto* partner = processor.getBus(!isInput, 0);
    // Only bus 0 pairs in place, with the opposite direction's bus 0, when that bus is enabled and
    // has the same channel count; the pair's id is then 0.
    const bool pairsInPlace = busIndex == 0 && partner != nullptr && partner->isEnabled() &&
                              partner->getNumberOfChannels() == channels;

    std::memset(&info, 0, sizeof(info));
    info.id = static_cast<clap_id>(busIndex);
    bus->getName().copyToUTF8(info.name, sizeof(info.name));
    info.flags = busIndex == 0 ? static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    info.channel_count = static_cast<uint32_t>(channels);
    // Channel counts other than 1 or 2 get no port type.
    info.port_type = channels == 1 ? CLAP_PORT_MONO : channels == 2 ? CLAP_PORT_STEREO : nullptr;
    info.in_place_pair = pairsInPlace ? 0u : CLAP_INVALID_ID;
    return true;
}

} // namespace kx::clap
