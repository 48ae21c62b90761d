// Stand-in for the output stage: the five bands summed back into the upsampled main block,
// mid/side decoded when the bands hold mid and side, and the output gain applied.
#include "engine/KX1Processor.h"

#include <cmath>

void KX1Processor::sumBandsIntoMain(juce::dsp::AudioBlock<float>& mainBlock,
                                    const kx::ChunkSettings& settings) noexcept
{
    const auto numSamples = static_cast<int>(mainBlock.getNumSamples());
    const bool midSide = settings.stereoMode == 2;
    float* const out[2] = { mainBlock.getChannelPointer(0),
                            mainBlock.getNumChannels() > 1 ? mainBlock.getChannelPointer(1) : nullptr };
    const float* bands[10];
    for (int ch = 0; ch < 10; ++ch)
        bands[ch] = bandBuffer.getReadPointer(ch);

    // The output gain of d dB: silence at -59.9 dB or less.
    const float outputDb = outputParam->load();
    outputGainSmoother.setTargetValue(outputDb <= -59.9f ? 0.0f : std::pow(10.0f, outputDb / 20.0f));

    for (int i = 0; i < numSamples; ++i)
    {
        const float og = outputGainSmoother.getNextValue();
        float sum[2];
        for (int c = 0; c < 2; ++c)
            sum[c] = (((bands[c][i] + bands[2 + c][i]) + bands[4 + c][i]) + bands[6 + c][i]) + bands[8 + c][i];
        if (midSide)
        {
            const float mid = sum[0];
            sum[0] = mid + sum[1];
            sum[1] = mid - sum[1];
        }
        out[0][i] = og * sum[0];
        if (out[1] != nullptr)
            out[1][i] = og * sum[1];
    }
}
