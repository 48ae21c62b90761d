// State-variable filter design: g = tan(pi f / fs), k = 1/Q, a1 = 1/((g + k) g + 1), a2 = a1 g, a3 = a2 g.
#include "engine/dsp/Svf.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace kx
{

SvfCoeffs makeSvfCoeffs(float frequencyHz, double q, double sampleRate) noexcept
{
    double f = static_cast<double>(frequencyHz);
    if (frequencyHz < 10.0f)
        f = 10.0;
    else if (f > 0.45 * sampleRate)
        f = 0.45 * sampleRate;

    const double g = std::tan(juce::MathConstants<double>::pi * f / sampleRate);
    const double k = 1.0 / q;

    SvfCoeffs c;
    c.a1 = static_cast<float>(1.0 / ((g + k) * g + 1.0));
    c.a2 = static_cast<float>(static_cast<double>(c.a1) * g);
    c.a3 = static_cast<float>(static_cast<double>(c.a2) * g);
    c.k = static_cast<float>(k);
    return c;
}

} // namespace kx
