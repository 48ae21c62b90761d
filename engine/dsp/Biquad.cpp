// Biquad designs after the Audio EQ Cookbook; double-precision arithmetic, coefficients stored in float.
#include "engine/dsp/Biquad.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

namespace kx
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Divides every term by a0, so the stored form has a0 = 1; a0 itself is dropped.
BiquadDesign normalise(double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The all-pass designs keep their frequency in [5 Hz, 0.45 * sampleRate].
double clampAllpassFrequency(float frequencyHz, double sampleRate) noexcept
{
    // Anything below 5 Hz, negative values included, becomes 5 Hz.
    if (frequencyHz < 5.0f)
        return 5.0;
    const double f = static_cast<double>(frequencyHz);
    // The upper bound scales with the rate: at 48 kHz a request of 30 kHz becomes 21.6 kHz.
    return f > 0.45 * sampleRate ? 0.45 * sampleRate : f;
}
} // namespace

BiquadCoeffs toSinglePrecision(const BiquadDesign& d) noexcept
{
    return {static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2),
            static_cast<float>(d.a1), static_cast<float>(d.a2)};
}

bool hasStablePoles(const BiquadCoeffs& c) noexcept
{
    // Exact in double: the coefficients are floats.
    const double a1 = c.a1;
    const double a2 = c.a2;
    // Stable example: a1 = -1.99, a2 = 0.995 gives |a1| = 1.99 < 1.995; rounding to float can push
    // such a pair over the bound.
    return std::abs(a2) < 1.0 && std::abs(a1) < 1.0 + a2;
}

double recursionNoiseGain(const BiquadDesign& d) noexcept
{
    // A design whose own double poles are unstable returns infinity, which always exceeds the
    // limit and so selects double precision in setDesign.
    if (!(std::abs(d.a2) < 1.0 && std::abs(d.a1) < 1.0 + d.a2))
        return std::numeric_limits<double>::infinity();
    // The sum of h[n]^2 for 1 / (1 + a1 z^-1 + a2 z^-2), in closed form.
    return std::sqrt((1.0 + d.a2) / ((1.0 - d.a2) * ((1.0 + d.a2) * (1.0 + d.a2) - d.a1 * d.a1)));
}

void BiquadSection::setDesign(const BiquadDesign& newDesign) noexcept
{
    design = newDesign;
    coeffs = toSinglePrecision(newDesign);
    const bool nowWide =
        !hasStablePoles(coeffs) || recursionNoiseGain(newDesign) > singlePrecisionNoiseGainLimit;
    // The state is converted only when the precision changes, so the filter's memory moves to the
    // path that will run; the other state is left as it was.
    if (nowWide && !wide)
        wideState = {static_cast<double>(state.s1), static_cast<double>(state.s2)};
    else if (!nowWide && wide)
        state = {static_cast<float>(wideState.s1), static_cast<float>(wideState.s2)};
    wide = nowWide;
}

BiquadDesign designPeaking(double f0, double gainDb, double q, double sampleRate) noexcept
{
    // A is the square root of the linear gain: 6 dB gives A of about 1.413.
    const double a = std::pow(10.0, gainDb / 40.0);
    // For example, f0 = 1000 Hz at 48 kHz gives w0 of about 0.1309 rad.
    const double w0 = 2.0 * pi * f0 / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosTerm = -2.0 * std::cos(w0);
    return normalise(1.0 + alpha * a, cosTerm, 1.0 - alpha * a, 1.0 + alpha / a, cosTerm, 1.0 - alpha / a);
}

BiquadCoeffs makePeakingCoeffs(double f0, double gainDb, double q, double sampleRate) noexcept
{
    return toSinglePrecision(designPeaking(f0, gainDb, q, sampleRate));
}

BiquadDesign designLowShelf(double f0, double gainDb, double s, double sampleRate) noexcept
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / sampleRate;
    // With slope s = 1 the root reduces to the square root of 2 for any gain.
    const double alpha = (std::sin(w0) / 2.0) * std::sqrt((a + 1.0 / a) * (1.0 / s - 1.0) + 2.0);
    const double beta = 2.0 * std::sqrt(a) * alpha;
    const double c = std::cos(w0);
    const double b0 = a * ((a + 1.0) - (a - 1.0) * c + beta);
    const double b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
    const double b2 = a * ((a + 1.0) - (a - 1.0) * c - beta);
    const double a0 = (a + 1.0) + (a - 1.0) * c + beta;
    const double a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
    const double a2 = (a + 1.0) + (a - 1.0) * c - beta;
    return normalise(b0, b1, b2, a0, a1, a2);
}

BiquadCoeffs makeLowShelfCoeffs(double f0, double gainDb, double s, double sampleRate) noexcept
{
    return toSinglePrecision(designLowShelf(f0, gainDb, s, sampleRate));
}

BiquadDesign designAllpass2(float frequencyHz, double q, double sampleRate) noexcept
{
    const double f = clampAllpassFrequency(frequencyHz, sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // Both values are already divided by a0; b2 = a0 / a0 is written as exactly 1, and b0 and b1
    // reuse a2 and a1, so the equalities also hold after rounding to float.
    const double outer = (1.0 - alpha) / a0;
    const double middle = -2.0 * std::cos(w0) / a0;
    return {outer, middle, 1.0, middle, outer};
}

BiquadCoeffs makeAllpass2Coeffs(float frequencyHz, double q, double sampleRate) noexcept
{
    return toSinglePrecision(designAllpass2(frequencyHz, q, sampleRate));
}

BiquadDesign designAllpass1(float frequencyHz, double sampleRate) noexcept
{
    const double f = clampAllpassFrequency(frequencyHz, sampleRate);
    // At a quarter of the rate g = 1, so c = 0 and the section becomes a plain one-sample delay;
    // as the frequency nears 0, c nears -1.
    const double g = std::tan(pi * f / sampleRate);
    const double c = (g - 1.0) / (g + 1.0);
    // b2 and a2 are zero, so the second-order section code runs this first-order filter unchanged.
    return {c, 1.0, 0.0, c, 0.0};
}

BiquadCoeffs makeAllpass1Coeffs(float frequencyHz, double sampleRate) noexcept
{
    return toSinglePrecision(designAllpass1(frequencyHz, sampleRate));
}

} // namespace kx
