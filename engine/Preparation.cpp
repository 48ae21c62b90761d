// Preparation for a sample rate, block size and oversampling factor: oversamplers, impulse responses and
// convolution kernels, work buffers, and the reported latency; then the switch to one factor: fixed filter
// designs, state resets, smoother ramps, buffer lengths and the convolutions' kernels.
#include "engine/KX1Processor.h"
#include "engine/ParameterChoices.h"
#include "engine/dsp/Gain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr double crossoverQ = 0.70710678;

constexpr int largestFactor = 1 << kx::oversamplingExponents[2];

// Bytes the work buffers alone take per sample of the host's largest block.
constexpr std::uint64_t workBufferBytesPerSample =
    static_cast<std::uint64_t>(largestFactor) *
    (3 * kx::bandChannels + 2 * 2 + KX1Processor::detectorChannels) * sizeof(float);

// Whether a preparation for this rate and block size can be tried: a finite positive rate, and a block
// whose oversampled length is an int and whose work buffers alone fit in the machine's memory.
bool canPrepare(double rate, int maximumBlock)
{
    if (!std::isfinite(rate) || rate <= 0.0 || maximumBlock > std::numeric_limits<int>::max() / largestFactor)
        return false;
    const auto memoryBytes = static_cast<std::uint64_t>(juce::SystemStats::getMemorySizeInMegabytes()) << 20;
    return memoryBytes == 0 ||
           static_cast<std::uint64_t>(std::max(1, maximumBlock)) * workBufferBytesPerSample <= memoryBytes;
}
} // namespace

void KX1Processor::prepareToPlay(double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate or block size the engine cannot be prepared for, or memory running out on the way, leaves the
    // processor as before its first preparation: it passes audio through and reports no latency. No
    // exception reaches the host.
    osIndex = -1;
    try
    {
        if (canPrepare(newSampleRate, maximumExpectedSamplesPerBlock))
        {
            prepareEngine(newSampleRate, maximumExpectedSamplesPerBlock);
            return;
        }
    }
    catch (...)
    {
    }
    osIndex = -1;
    firstBlockAfterPreparation = false;
    latencyReporter.reportPrepared(0);
}

void KX1Processor::prepareEngine(double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    blockSize = juce::jmax(1, maximumExpectedSamplesPerBlock);

    // All six oversamplers, so that a later change of the choice needs no initialisation.
    for (size_t k = 0; k < mainOversamplers.size(); ++k)
    {
        mainOversamplers[k]->prepare(blockSize);
        sideOversamplers[k]->prepare(blockSize);
        oversamplingLatencies[k] = juce::roundToInt(mainOversamplers[k]->latencyInSamples());
    }

    if (sidechainBuffer.getNumChannels() != 2 || sidechainBuffer.getNumSamples() != blockSize)
        sidechainBuffer.setSize(2, blockSize, false, true, false);

    // The impulse responses depend only on the host rate: their kernels, which serve every block size, are
    // rebuilt (or found built by another instance) when it moves by more than 0.5 Hz.
    if (lofiKernels == nullptr || std::abs(impulseRate - newSampleRate) > 0.5)
    {
        lofiKernels = kx::sharedLofiKernels(newSampleRate);
        impulseRate = newSampleRate;
    }
    samplerConvolution.prepare(
        {&lofiKernels->sampler[0], &lofiKernels->sampler[1], &lofiKernels->sampler[2]});
    tapeConvolution.prepare({&lofiKernels->tape[0], &lofiKernels->tape[1], &lofiKernels->tape[2]});

    // Work buffers for the largest chunk at the highest factor: a change of factor only shortens them.
    const int longestChunk = blockSize * largestFactor;
    bandBuffer.setSize(kx::bandChannels, longestChunk, false, false, true);
    dryBuffer.setSize(2, longestChunk, false, false, true);
    lofiSumBuffer.setSize(2, longestChunk, false, false, true);
    lofiWetBuffer.setSize(kx::bandChannels, longestChunk, false, false, true);
    lofiGainBuffer.setSize(kx::bandChannels, longestChunk, false, false, true);
    detectorBuffer.setSize(detectorChannels, longestChunk, false, false, true);

    const int choice = kx::choiceIndex(oversampleParam->load(), kx::oversamplingChoices);
    prepareOversampling(choice);

    // Reported here, on the preparing thread; a value the audio thread posted earlier is stale now.
    latencyReporter.reportPrepared(oversamplingLatencies[static_cast<size_t>(choice)]);

    // The first block after a preparation starts without ramps, also from values restored after it.
    snapGainSmoothers();
    firstBlockAfterPreparation = true;

    // JUCE's LV2 wrapper prepares at instantiation.
    reportParameterValuesToHost();
}

int KX1Processor::latencyOfCurrentChoice() const noexcept
{
    const int choice = kx::choiceIndex(oversampleParam->load(), kx::oversamplingChoices);
    return juce::roundToInt(mainOversamplers[static_cast<size_t>(choice)]->latencyInSamples());
}

void KX1Processor::snapGainSmoothers() noexcept
{
    mixSmoother.setCurrentAndTargetValue(mixParam->load() * 0.01f);
    inputGainSmoother.setCurrentAndTargetValue(kx::gainFromDbWithSilence(inputParam->load()));
    outputGainSmoother.setCurrentAndTargetValue(kx::gainFromDbWithSilence(outputParam->load()));
    makeupSmoother.setCurrentAndTargetValue(0.0f);
}

void KX1Processor::prepareOversampling(int index) noexcept
{
    const int factor = 1 << kx::oversamplingExponents[index];
    osIndex = index;
    osRate = static_cast<double>(factor) * sampleRate;

    for (size_t k = 0; k < mainOversamplers.size(); ++k)
    {
        mainOversamplers[k]->reset();
        sideOversamplers[k]->reset();
    }
    sidechainOversamplerSilent = true;

    bandAnalysis.fill(kx::BandAnalysis{});

    // LOUD equalisers and band-pass.
    const kx::BiquadDesign presence = kx::designPeaking(3000.0, 2.5, 0.9, osRate);
    const kx::BiquadDesign shelf = kx::designLowShelf(90.0, 1.5, 1.0, osRate);
    for (size_t c = 0; c < 2; ++c)
    {
        presenceEq[c].setDesign(presence);
        presenceEq[c].clearState();
        lowShelfEq[c].setDesign(shelf);
        lowShelfEq[c].clearState();
    }
    loudSubState.fill(kx::WideSvfState{});
    loudSubCoeffs = kx::makeSvfCoeffs(160.0f, 0.9, osRate);

    // Crossover: crossoverHz keeps the unclamped frequency that the per-chunk refresh compares against.
    for (int s = 0; s < kx::crossoverSplits; ++s)
    {
        crossoverHz[static_cast<size_t>(s)] = crossoverFrequency(s);
        crossoverCoeffs[static_cast<size_t>(s)] =
            kx::makeSvfCoeffs(crossoverHz[static_cast<size_t>(s)], crossoverQ, osRate);
    }

    crossoverPiecePosition = 0;
    for (auto& channel : crossoverState)
        channel.fill(kx::SplitSvfState{});
    sidechainFilterState.fill(kx::WideSvfState{});
    sidechainFilterHz = -1.0f;

    for (auto& band : bandDynamics)
        band.fill(kx::BandDynamics{});
    sidechainPower = 0.0;

    for (auto& band : lofiState)
        band.fill(kx::LofiState{});

    // Output stage: states cleared, coefficients of the phase sections kept; the cache keys force redesigns.
    dcBlocker = {};
    for (auto& channel : phaseSections)
        for (auto& section : channel)
            section.clearState();
    lowCutState.fill(LowCutState{});
    lofiFilterHz = -1.0f;
    lofiFilterMode.reset();
    phaseHz = -1.0f;

    mixSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    inputGainSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    outputGainSmoother.reset(static_cast<int>(std::floor(0.03 * osRate)));
    makeupSmoother.reset(static_cast<int>(std::floor(0.1 * osRate)));

    // The work buffers' lengths for this factor, within the memory prepareToPlay sized for the highest one
    // (avoid-reallocating on: no allocation); every stage writes before it reads.
    const int chunkLength = blockSize * factor;
    bandBuffer.setSize(kx::bandChannels, chunkLength, false, false, true);
    dryBuffer.setSize(2, chunkLength, false, false, true);
    lofiSumBuffer.setSize(2, chunkLength, false, false, true);
    lofiWetBuffer.setSize(kx::bandChannels, chunkLength, false, false, true);
    lofiGainBuffer.setSize(kx::bandChannels, chunkLength, false, false, true);
    lofiFilterState.fill(kx::SvfState{});
    detectorBuffer.setSize(detectorChannels, chunkLength, false, false, true);

    // Both convolutions switch to this factor's kernels, made from the responses at the oversampled rate
    // (not resampled, trimmed or normalised), and start from silence.
    if (lofiKernels != nullptr) // made by prepareToPlay
    {
        const auto slot = static_cast<size_t>(index);
        samplerConvolution.setKernel(lofiKernels->sampler[slot]);
        tapeConvolution.setKernel(lofiKernels->tape[slot]);
    }
}
