// Helpers to run KX1Processor as a host would: bus layout, parameters, block-wise processing.
#pragma once

#include "engine/KX1Processor.h"

#include <memory>
#include <vector>

namespace kx::testing
{
// Stereo or mono main bus; sidechain with 2, 1 or 0 (disabled) channels.
inline std::unique_ptr<KX1Processor> makeProcessor(int mainChannels, int sideChannels, double rate = 48000.0,
                                                   int block = 512, int oversampleChoice = 1)
{
    auto p = std::make_unique<KX1Processor>();
    auto layout = p->getBusesLayout();
    const auto set = [](int n)
    {
        return n == 2   ? juce::AudioChannelSet::stereo()
               : n == 1 ? juce::AudioChannelSet::mono()
                        : juce::AudioChannelSet::disabled();
    };
    // The main input and output get the same channel set, and the sidechain is input bus 1; a
    // count other than 1 or 2 disables that bus.
    layout.inputBuses.getReference(0) = set(mainChannels);
    layout.outputBuses.getReference(0) = set(mainChannels);
    layout.inputBuses.getReference(1) = set(sideChannels);
    // A layout the processor refuses gives nullptr, so callers must check the result before using
    // it.
    if (!p->setBusesLayout(layout))
        return nullptr;
    // The oversampling choice is given in the parameter's own units, converted to 0..1, and is set
    // before prepareToPlay runs.
    auto* os = p->apvts.getParameter(kx::ids::oversample);
    os->setValueNotifyingHost(os->convertTo0to1(static_cast<float>(oversampleChoice)));
    p->prepareToPlay(rate, block);
    return p;
}

inline void setParameter(KX1Processor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Main and sidechain signals, one vector per channel.
struct Signal
{
    std::vector<std::vector<float>> main;
    std::vector<std::vector<float>> side;
};

// Processes the signal in blocks of the given lengths (repeated until the signal ends) and
// returns the main output, one vector per channel.
inline std::vector<std::vector<float>> run(KX1Processor& p, const Signal& in, const std::vector<int>& blocks)
{
    const int mainChannels = p.getMainBusNumOutputChannels();
    // With only one input bus the sidechain count is 0; sidechain channels follow the main ones in
    // the buffer.
    const int sideChannels = p.getBusCount(true) > 1 ? p.getChannelCountOfBus(true, 1) : 0;
    // The length comes from the first main channel, so every main and sidechain vector must hold
    // at least this many samples.
    const int total = static_cast<int>(in.main[0].size());
    std::vector<std::vector<float>> out(static_cast<size_t>(mainChannels), std::vector<float>(size_t(total)));

    juce::AudioBuffer<float> buffer(mainChannels + sideChannels, total);
    juce::MidiBuffer midi;
    int pos = 0;
    for (size_t k = 0; pos < total; ++k)
    {
        // Block lengths cycle and the last block is cut to what remains: 1000 samples with blocks
        // {300, 500} run as 300, 500 and 200.
        const int n = std::min(blocks[k % blocks.size()], total - pos);
        // Resizing with avoidReallocating keeps the buffer within the allocation made for the full
        // length.
        buffer.setSize(mainChannels + sideChannels, n, false, false, true);
        for (int ch = 0; ch < mainChannels; ++ch)
            buffer.copyFrom(ch, 0, in.main[size_t(ch)].data() + pos, n);
        for (int ch = 0; ch < sideChannels; ++ch)
            buffer.copyFrom(mainChannels + ch, 0, in.side[size_t(ch)].data() + pos, n);
        // processBlock works in place, so the first mainChannels channels hold the output
        // afterwards.
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < mainChannels; ++ch)
            std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n,
                      out[size_t(ch)].begin() + pos);
        pos += n;
    }
    return out;
}

inline std::vector<float> sine(double hz, float amplitude, int numSamples, double rate)
{
    std::vector<float> v(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
        v[size_t(i)] = amplitude * static_cast<float>(std::sin(6.283185307179586 * hz * i / rate));
    return v;
}

inline double rms(const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    // Only samples from `from` on count, so a settling start can be left out.
    return std::sqrt(sum / double(v.size() - from));
}
} // namespace kx::testing
