// Preparation for a sample rate, block size and oversampling factor: oversamplers, impulse responses, fixed
// filter designs, state resets, smoother ramps, work buffers, both convolutions and the reported latency.
#include "engine/ImpulseTables.h"
#include "engine/KX1Processor.h"
#include "engine/Gain.h"
#include "engine/MinimumPhase.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double crossoverQ = 0.70710678;
} // namespace

void KX1Processor::prepareToPlay(double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    blockSize = juce::jmax(1, maximumExpectedSamplesPerBlock);

    // All six oversamplers, so that a later change of the choice needs no initialisation.
    for (size_t k = 0; k < mainOversamplers.size(); ++k)
    {
        mainOversamplers[k]->initProcessing(static_cast<size_t>(blockSize));
        sideOversamplers[k]->initProcessing(static_cast<size_t>(blockSize));
    }

    if (sidechainBuffer.getNumChannels() != 2 || sidechainBuffer.getNumSamples() != blockSize)
        sidechainBuffer.setSize(2, blockSize, false, true, false);

    // The impulse responses depend only on the host rate: rebuilt when it moves by more than 0.5 Hz.
    if (std::abs(impulseRate - newSampleRate) > 0.5)
    {
        for (size_t k = 0; k < samplerImpulses.size(); ++k)
        {
            const double rate = newSampleRate * static_cast<double>(1 << kx::oversamplingExponents[k]);
            samplerImpulses[k] =
                kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate);
            tapeImpulses[k] = kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, rate);
        }
        impulseRate = newSampleRate;
    }

    prepareOversampling(juce::jlimit(0, 2, static_cast<int>(oversampleParam->load())));

    // The first block after a preparation starts without ramps, also from values restored after it.
    snapGainSmoothers();
    firstBlockAfterPreparation = true;

    // JUCE's LV2 wrapper prepares at instantiation.
    reportParameterValuesToHost();
}

void KX1Processor::snapGainSmoothers() noexcept
{
    mixSmoother.setCurrentAndTargetValue(mixParam->load() * 0.01f);
    inputGainSmoother.setCurrentAndTargetValue(kx::gainFromDbWithSilence(inputParam->load()));
    outputGainSmoother.setCurrentAndTargetValue(kx::gainFromDbWithSilence(outputParam->load()));
    makeupSmoother.setCurrentAndTargetValue(0.0f);
}

void KX1Processor::prepareOversampling(int index)
{
    const int factor = 1 << kx::oversamplingExponents[index];
    osIndex = index;
    osRate = static_cast<double>(factor) * sampleRate;

    for (size_t k = 0; k < mainOversamplers.size(); ++k)
    {
        mainOversamplers[k]->reset();
        sideOversamplers[k]->reset();
    }

    bandAnalysis.fill(kx::BandAnalysis{});

    // LOUD equalisers and band-pass.
    const kx::BiquadCoeffs presence = kx::makePeakingCoeffs(3000.0, 2.5, 0.9, osRate);
    const kx::BiquadCoeffs shelf = kx::makeLowShelfCoeffs(90.0, 1.5, 1.0, osRate);
    for (size_t c = 0; c < 2; ++c)
    {
        presenceEq[c] = {presence, {}};
        lowShelfEq[c] = {shelf, {}};
    }
    loudSubState.fill(kx::SvfState{});
    loudSubCoeffs = kx::makeSvfCoeffs(160.0f, 0.9, osRate);

    // Crossover: crossoverHz keeps the unclamped frequency that the per-chunk refresh compares against.
    for (int s = 0; s < 4; ++s)
    {
        crossoverHz[static_cast<size_t>(s)] = crossoverFrequency(s);
        crossoverCoeffs[static_cast<size_t>(s)] =
            kx::makeSvfCoeffs(crossoverHz[static_cast<size_t>(s)], crossoverQ, osRate);
    }

    for (auto& channel : crossoverState)
        channel.fill(kx::SvfState{});
    sidechainFilterState.fill(kx::SvfState{});
    sidechainFilterHz = -1.0f;

    for (auto& band : bandDynamics)
        band.fill(kx::BandDynamics{});
    sidechainPower = 0.0f;

    for (auto& band : lofiState)
        band.fill(kx::LofiState{});

    // Output stage: states cleared, coefficients of the phase sections kept; the cache keys force redesigns.
    dcBlocker = {};
    for (auto& channel : phaseSections)
        for (auto& section : channel)
            section.state = {};
    lowCutState.fill(LowCutState{});
    lofiFilterHz = -1.0f;
    lofiFilterMode = -1;
    phaseHz = -1.0f;

    mixSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    inputGainSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    outputGainSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    makeupSmoother.reset(static_cast<int>(std::floor(0.1 * osRate)));

    // Work buffers for the largest chunk at the oversampled rate; every stage writes before it reads.
    const int chunkLength = blockSize * factor;
    bandBuffer.setSize(10, chunkLength, false, false, true);
    dryBuffer.setSize(2, chunkLength, false, false, true);
    lofiSumBuffer.setSize(2, chunkLength, false, false, true);
    lofiWetBuffer.setSize(10, chunkLength, false, false, true);
    lofiGainBuffer.setSize(10, chunkLength, false, false, true);
    lofiFilterState.fill(kx::SvfState{});
    detectorBuffer.setSize(3, chunkLength, false, false, true);

    // Both convolutions take the responses at the oversampled rate: no resampling, trimming or normalising.
    // The wet sum reaches them in blocks of at most lofiConvolutionBlock samples.
    const juce::dsp::ProcessSpec spec{osRate, static_cast<juce::uint32>(std::min(chunkLength, kx::lofiConvolutionBlock)),
                                      2};
    const auto slot = static_cast<size_t>(index);
    samplerConvolution.loadImpulseResponse(
        juce::AudioBuffer<float>(samplerImpulses[slot]), osRate, juce::dsp::Convolution::Stereo::no,
        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    samplerConvolution.prepare(spec);
    tapeConvolution.loadImpulseResponse(juce::AudioBuffer<float>(tapeImpulses[slot]), osRate,
                                        juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                        juce::dsp::Convolution::Normalise::no);
    tapeConvolution.prepare(spec);

    // The host hears of a latency only when it changes.
    setLatencySamples(juce::roundToInt(mainOversamplers[slot]->getLatencyInSamples()));
}
