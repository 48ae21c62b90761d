// Keeps NaN and ±Inf out of the engine: incoming samples are cleaned before anything holds them, and a state
// that still turns non-finite (values that overflow, a host's non-finite parameter) goes back to its initial
// value after the chunk, with the output samples it spoiled set to 0. Audio thread only; nothing allocates.
#include "engine/KX1Processor.h"
#include "engine/dsp/NonFinite.h"

namespace
{
bool resetNonFiniteSmoother(kx::LinearSmoother& smoother) noexcept
{
    if (kx::isFiniteValue(smoother.getCurrentValue()) && kx::isFiniteValue(smoother.getTargetValue()))
        return false;
    smoother.setCurrentAndTargetValue(0.0f);
    return true;
}

bool resetNonFiniteSection(kx::BiquadSection& section) noexcept
{
    if (kx::holdsOnlyFinite<float>(section.state) && kx::holdsOnlyFinite<double>(section.wideState))
        return false;
    section.clearState();
    return true;
}
} // namespace

void KX1Processor::cleanIncomingSamples(const juce::dsp::AudioBlock<float>& mainChunk,
                                        int numSamples) noexcept
{
    for (size_t ch = 0; ch < mainChunk.getNumChannels(); ++ch)
        kx::zeroNonFinite(mainChunk.getChannelPointer(ch), numSamples);
    for (int ch = 0; ch < sidechainBuffer.getNumChannels(); ++ch)
        kx::zeroNonFinite(sidechainBuffer.getWritePointer(ch), numSamples);
}

void KX1Processor::recoverFromNonFiniteValues(const juce::dsp::AudioBlock<float>& mainChunk) noexcept
{
    bool spoiled = false;
    for (size_t ch = 0; ch < mainChunk.getNumChannels(); ++ch)
        spoiled |=
            kx::zeroNonFinite(mainChunk.getChannelPointer(ch), static_cast<int>(mainChunk.getNumSamples()));

    spoiled |= kx::resetNonFinite(crossoverState);
    spoiled |= kx::resetNonFinite<double>(sidechainFilterState);
    spoiled |= kx::resetNonFinite<double>(sidechainPower);
    spoiled |= kx::resetNonFinite<double>(bandDynamics);
    spoiled |= kx::resetNonFinite<double>(bandAnalysis);
    spoiled |= kx::resetNonFinite<double>(loudSubState);
    for (auto* equaliser : {&presenceEq, &lowShelfEq})
        for (auto& section : *equaliser)
            spoiled |= resetNonFiniteSection(section);
    for (auto& channel : phaseSections)
        for (auto& section : channel)
            spoiled |= resetNonFiniteSection(section);
    spoiled |= kx::resetNonFinite(lofiState);
    spoiled |= kx::resetNonFinite(lofiFilterState);
    spoiled |= kx::resetNonFinite<double>(dcBlocker);
    spoiled |= kx::resetNonFinite<double>(lowCutState);
    for (auto* smoother : {&mixSmoother, &inputGainSmoother, &outputGainSmoother, &makeupSmoother})
        spoiled |= resetNonFiniteSmoother(*smoother);

    // The oversamplers' and convolutions' own states cannot be read: they restart whenever anything was
    // spoiled.
    if (spoiled)
    {
        mainOversamplers[static_cast<size_t>(osIndex)]->reset();
        sideOversamplers[static_cast<size_t>(osIndex)]->reset();
        samplerConvolution.reset();
        tapeConvolution.reset();
    }
}
