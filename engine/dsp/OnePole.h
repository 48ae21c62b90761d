// One-pole follower, mean-square follower and the engine's level convention; all single precision.
#pragma once

#include <cmath>

namespace kx
{

// c = exp(-1 / (t * fs)) for a time constant t in seconds and the oversampled rate fs rounded to float.
inline float onePoleCoeff(float seconds, float sampleRate) noexcept
{
    return std::exp(-1.0f / (seconds * sampleRate));
}

// y follows x: y = c y + (1 - c) x.
inline float onePoleStep(float y, float x, float c) noexcept
{
    return c * y + (1.0f - c) * x;
}

// m follows e^2: m = c m + (1 - c) e^2, rounded as c m + e ((1 - c) e).
inline float meanSquareStep(float m, float e, float c) noexcept
{
    return c * m + e * ((1.0f - c) * e);
}

// The argument of the logarithm in meanSquareToDb, for callers that take the logarithms of many at once.
inline float meanSquareToDbArgument(float m) noexcept
{
    return 2.0f * m + 1e-12f;
}

// Level in dB of a mean square: a sine of peak amplitude a reads 20 log10(a), silence reads -120 dB.
inline float meanSquareToDb(float m) noexcept
{
    return 10.0f * std::log10(meanSquareToDbArgument(m));
}

} // namespace kx
