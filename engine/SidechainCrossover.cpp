// Pass 1 of a chunk: input gain, makeup ramp, sidechain detector, mid/side encoding and the
// five-band crossover; plus the per-chunk refresh of the crossover and sidechain filter designs.
#include "engine/KX1Processor.h"

#include "engine/dsp/CrossoverLanes.h"
#include "engine/dsp/GainCurve.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The two channels of the key filter side by side, its states in double precision: in single precision a
// low key frequency at a high oversampled rate leaves rounding noise in the detector.
using KeyLanes = double __attribute__((vector_size(16)));
} // namespace

void KX1Processor::refreshCrossover() noexcept
{
    for (int s = 0; s < kx::crossoverSplits; ++s)
    {
        const float f = crossoverFrequency(s);
        // Small moves keep the old design; a redesign leaves the filter states running.
        if (std::abs(f - crossoverHz[s]) > 0.5f)
        {
            crossoverHz[s] = f;
            crossoverCoeffs[s] = kx::makeSvfCoeffs(f, 0.70710678, osRate);
        }
    }
}

void KX1Processor::refreshSidechainFilter() noexcept
{
    const float hz = scfreqParam->load();
    if (std::abs(hz - sidechainFilterHz) > 0.05f)
    {
        sidechainFilterHz = hz;
        sidechainFilterCoeffs = kx::makeSvfCoeffs(hz, 1.0, osRate);
    }
}

bool KX1Processor::runPassOne(const juce::dsp::AudioBlock<float>& mainBlock,
                              const juce::dsp::AudioBlock<float>& sideBlock,
                              const kx::ChunkSettings& settings) noexcept
{
    const auto numSamples = static_cast<int>(mainBlock.getNumSamples());
    const bool stereoMain = mainBlock.getNumChannels() > 1;
    const float* inL = mainBlock.getChannelPointer(0);
    const float* inR = stereoMain ? mainBlock.getChannelPointer(1) : inL;
    // No sidechain block: the sidechain is silence (never read).
    const bool haveSide = sideBlock.getNumChannels() >= 2;
    const float* sideL = haveSide ? sideBlock.getChannelPointer(0) : inL;
    const float* sideR = haveSide ? sideBlock.getChannelPointer(1) : inR;

    // The external key is used for the whole chunk as soon as one sample of it is audible.
    bool useExternal = false;
    for (const float* side : {sideL, sideR})
    {
        for (int i = 0; haveSide && i < numSamples && !useExternal; ++i)
            useExternal = std::abs(side[i]) > 0.00001f;
        if (useExternal)
            break;
    }

    float* const detPower = detectorBuffer.getWritePointer(0);
    float* const detGain = detectorBuffer.getWritePointer(1);
    float* const detMakeup = detectorBuffer.getWritePointer(2);
    float* const dry[2] = {dryBuffer.getWritePointer(0), dryBuffer.getWritePointer(1)};

    const float levelCoef = settings.levelCoef;
    const float thresholdDb = settings.thresholdDb;
    const float kneeDb = settings.kneeDb;
    const float slope = settings.slope;
    const bool midSide = settings.stereoMode == kx::StereoMode::midSide;
    const auto keyCoeffs = kx::toLanes<KeyLanes>(sidechainFilterCoeffs);
    kx::SvfStateOf<KeyLanes> keyState;
    keyState.ic1eq = KeyLanes{sidechainFilterState[0].ic1eq, sidechainFilterState[1].ic1eq};
    keyState.ic2eq = KeyLanes{sidechainFilterState[0].ic2eq, sidechainFilterState[1].ic2eq};
    double power = sidechainPower;

    // Gains, detector and mid/side encoding; the crossover input is parked in dryBuffer.
    for (int i = 0; i < numSamples; ++i)
    {
        const float gIn = inputGainSmoother.getNextValue();
        detMakeup[i] = makeupSmoother.getNextValue();

        const float xL = inL[i] * gIn;
        const float xR = inR[i] * gIn;

        // The external key is not scaled by the input gain.
        const float kL = useExternal ? sideL[i] : xL;
        const float kR = useExternal ? sideR[i] : xR;
        const KeyLanes bp = keyState.process(keyCoeffs, KeyLanes{kL, kR}).band;
        const auto bpL = static_cast<float>(bp[0]);
        const auto bpR = static_cast<float>(bp[1]);

        // One detector linked across both channels, whatever the stereo mode.
        const float e = std::max(std::abs(bpL), std::abs(bpR));
        power = kx::meanSquareStepWide(power, e, levelCoef);
        detPower[i] = static_cast<float>(2.0 * power);
        detGain[i] = kx::meanSquareToDbArgument(power); // parked: its gain is set below

        dry[0][i] = midSide ? (xL + xR) * 0.5f : xL;
        dry[1][i] = midSide ? (xL - xR) * 0.5f : xR;
    }
    // The detector's gain in passes of its own, so that the logarithms of many samples run as vectors.
    kx::log10Array(detGain, detGain, numSamples);
    int g = 0;
    for (; g + 4 <= numSamples; g += 4)
    {
        kx::GainCurveLanes level;
        std::memcpy(&level, detGain + g, sizeof level);
        level = kx::staticGainDb(10.0f * level - thresholdDb, kneeDb, slope);
        std::memcpy(detGain + g, &level, sizeof level);
    }
    for (; g < numSamples; ++g)
        detGain[g] = kx::staticGainDb(10.0f * detGain[g] - thresholdDb, kneeDb, slope);

    sidechainFilterState[0] = {keyState.ic1eq[0], keyState.ic2eq[0]};
    sidechainFilterState[1] = {keyState.ic1eq[1], keyState.ic2eq[1]};
    sidechainPower = power;

    // The crossover replaces each parked input sample by the sum of its five bands.
    float* const band[2 * kx::numBands] = {bandBuffer.getWritePointer(0), bandBuffer.getWritePointer(1),
                                           bandBuffer.getWritePointer(2), bandBuffer.getWritePointer(3),
                                           bandBuffer.getWritePointer(4), bandBuffer.getWritePointer(5),
                                           bandBuffer.getWritePointer(6), bandBuffer.getWritePointer(7),
                                           bandBuffer.getWritePointer(8), bandBuffer.getWritePointer(9)};
    kx::runCrossoverLanes(crossoverCoeffs.data(), crossoverState, dry, band, dry, numSamples,
                          crossoverPiecePosition);
    return useExternal;
}
