// The oversampler against juce::dsp::Oversampling with the same settings (polyphase IIR stages, maximum
// quality, integer latency): the same latency and the same bits, upsampled and downsampled, for every
// factor, mono and stereo, odd block lengths, resets, and with denormals flushed or not.
#include "engine/dsp/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Floats are compared by their bit patterns, so a match means identical values: == would count +0
// and -0 as equal and any NaN as unequal to itself.
std::uint32_t bitsOf(float x)
{
    std::uint32_t u = 0;
    // memcpy reads the bits without the aliasing a pointer cast would need.
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Index of the first sample whose bits differ, or -1.
int firstDifference(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return i;
    return -1;
}

// One run's configuration. Block lengths cycle by block index, and both engines are reset just
// before each listed block index.
struct Scenario
{
    const char* name;
    int channels;
    std::vector<int> blockLengths; // used in turn
    std::vector<int> resetBefore;  // block indices
    bool flushDenormals;
};

const Scenario scenarios[] = {
    {"stereo, host-sized blocks", 2, {512}, {}, true},
    {"stereo, odd lengths with resets", 2, {1, 7, 64, 333, 512, 2}, {5, 17}, true},
    {"mono, odd lengths with a reset", 1, {13, 512, 100}, {9}, true},
    {"stereo, denormals kept", 2, {97, 256}, {11}, false},
};

// Full-scale noise, then silence (the filters' tails fall below the snap to zero), then noise near it.
float signalAt(juce::Random& random, int index)
{
    // A value is drawn on every call, even where it is not used, so the generator's sequence does
    // not depend on which stretch a position falls in.
    const float noise = random.nextFloat() * 2.0f - 1.0f;
    if (index < 2500)
        return noise;
    if (index < 9000)
        return 0.0f;
    // Beyond the silence, values stay below 3e-8 in magnitude.
    return 3.0e-8f * noise;
}

// Feeds 40 blocks through both oversamplers with the same input and the same in-place changes,
// checking bit equality after upsampling and after downsampling. Each ASSERT ends the scenario at
// its first mismatch.
void runScenario(const Scenario& scenario, int exponent)
{
    constexpr int maximumBlock = 512;
    constexpr int blocks = 40;
    SCOPED_TRACE(std::string(scenario.name) + ", factor " + std::to_string(1 << exponent));
    // The pointer keeps the ScopedNoDenormals alive for the whole run, so every up and down call
    // in it sees the same flush mode.
    std::unique_ptr<juce::ScopedNoDenormals> flush;
    if (scenario.flushDenormals)
        flush = std::make_unique<juce::ScopedNoDenormals>();

    using Reference = juce::dsp::Oversampling<float>;
    // Built for two channels in every scenario; the mono scenario passes one-channel blocks to it.
    Reference reference(2, static_cast<size_t>(exponent), Reference::filterHalfBandPolyphaseIIR, true, true);
    reference.initProcessing(maximumBlock);
    kx::Oversampler ours(exponent);
    ours.prepare(maximumBlock);
    ASSERT_EQ(ours.factor(), static_cast<int>(reference.getOversamplingFactor()));
    // Latency is compared by bits, so it must equal the reference's float exactly.
    ASSERT_EQ(bitsOf(ours.latencyInSamples()), bitsOf(reference.getLatencyInSamples()));

    // The seed depends only on factor and channel count, so scenarios sharing both also share a
    // signal: the two stereo scenarios that flush denormals both seed 1002 at factor 2.
    juce::Random random(exponent * 1000 + scenario.channels);
    juce::AudioBuffer<float> input(scenario.channels, maximumBlock), referenceOut, oursOut;
    // Advances once per sample, not per channel, so signalAt's thresholds count time.
    int position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (const int r : scenario.resetBefore)
            if (r == b)
            {
                reference.reset();
                ours.reset();
            }
        // With {1, 7, 64, 333, 512, 2}, block 8 takes 8 % 6 = 2, a length of 64.
        const int n = scenario.blockLengths[static_cast<size_t>(b) % scenario.blockLengths.size()];
        for (int i = 0; i < n; ++i, ++position)
            for (int ch = 0; ch < scenario.channels; ++ch)
                input.setSample(ch, i, signalAt(random, position));
        // The input buffer holds 512 samples; the sub-block limits both engines to the first n.
        const auto block = juce::dsp::AudioBlock<float>(input).getSubBlock(0, static_cast<size_t>(n));

        auto referenceUp = reference.processSamplesUp(block);
        auto oursUp = ours.upsample(block);
        // For example, 333 samples at exponent 2 give 1332 oversampled samples.
        const int upLength = n << exponent;
        ASSERT_EQ(static_cast<int>(oursUp.getNumSamples()), upLength);
        const auto channels = static_cast<size_t>(scenario.channels);
        for (size_t ch = 0; ch < channels; ++ch)
            ASSERT_EQ(
                firstDifference(referenceUp.getChannelPointer(ch), oursUp.getChannelPointer(ch), upLength),
                -1)
                << "upsampled, block " << b << ", channel " << ch;

        // What the engine does in between: the oversampled block changed in place, the same way in both.
        for (size_t ch = 0; ch < channels; ++ch)
            for (int i = 0; i < upLength; ++i)
            {
                // Random values are drawn even after position 9000, where they are multiplied by
                // zero. Both buffers receive the same value, so any later mismatch comes from the
                // downsamplers alone.
                const float changed = 0.75f * referenceUp.getSample(static_cast<int>(ch), i) +
                                      0.1f * (random.nextFloat() - 0.5f) * (position < 9000 ? 1.0f : 0.0f);
                referenceUp.setSample(static_cast<int>(ch), i, changed);
                oursUp.setSample(static_cast<int>(ch), i, changed);
            }

        // makeCopyOf sizes each output buffer like the input; downsampling then writes the first n
        // samples of each.
        referenceOut.makeCopyOf(input);
        oursOut.makeCopyOf(input);
        auto referenceBlock =
            juce::dsp::AudioBlock<float>(referenceOut).getSubBlock(0, static_cast<size_t>(n));
        reference.processSamplesDown(referenceBlock);
        ours.downsample(juce::dsp::AudioBlock<float>(oursOut).getSubBlock(0, static_cast<size_t>(n)));
        for (int ch = 0; ch < scenario.channels; ++ch)
            ASSERT_EQ(firstDifference(referenceOut.getReadPointer(ch), oursOut.getReadPointer(ch), n), -1)
                << "downsampled, block " << b << ", channel " << ch;
    }
}

TEST(Oversampler, MatchesJuceOversamplingBitForBit)
{
    // Runs every factor the oversampler supports, from 2 up.
    for (int exponent = 1; exponent <= kx::Oversampler::maximumExponent; ++exponent)
        for (const auto& scenario : scenarios)
            runScenario(scenario, exponent);
}
} // namespace
