// Triangular dither: the difference of two uniform draws spans one quantiser step either way.
#include "engine/Dither.h"

#include "engine/KX1Processor.h"
#include "engine/ParameterChoices.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace kx
{

// Over −1..1, 12 bits give 2^11 steps per unit and 16 bits give 2^15.
float ditherSteps(float ditherValue) noexcept
{
    switch (ditherDepthFrom(ditherValue))
    {
    case DitherDepth::bits12:
        return 2048.0f;
    case DitherDepth::bits16:
        return 32768.0f;
    case DitherDepth::bits24:
        break;
    }
    return 0.0f;
}

void ditherChannel(float* samples, int numSamples, float steps, juce::Random& random) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // The difference of two draws in [0, 1) has a triangular shape within ±1 step.
        const float r1 = random.nextFloat();
        const float r2 = random.nextFloat();
        // Example: steps 2048, x = 0.3, r1 − r2 = 0.25. That gives 614.4 + 0.25 = 614.65, which
        // rounds to 615, so x ≈ 0.30029.
        samples[i] = std::round((samples[i] + (r1 - r2) / steps) * steps) / steps;
    }
}

} // namespace kx

void KX1Processor::ditherBlock(juce::AudioBuffer<float>& mainView, int mainChannels) noexcept
{
    const float steps = kx::ditherSteps(ditherParam->load());
    // At 24 bits there is no rounding and no random draws.
    if (steps <= 0.0f)
        return;
    for (int c = 0; c < mainChannels; ++c)
        kx::ditherChannel(mainView.getWritePointer(c), mainView.getNumSamples(), steps, ditherRandom);
}
