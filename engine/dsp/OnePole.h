// One-pole follower, mean-square follower and the engine's level convention.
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

// The same two steps with the state in double precision (coefficient and input as the single-precision
// steps take them). A float state stops moving where (1 - c) times its distance from the target is below half
// a float step of the state: at high oversampled rates and long times that leaves it decibels short of its
// target, or a mean square biased low. A double state reaches the target as the exact recursion does.
inline double onePoleStepWide(double y, double x, float c) noexcept
{
    const double cw = c;
    return cw * y + (1.0 - cw) * x;
}

inline double meanSquareStepWide(double m, double e, float c) noexcept
{
    const double cw = c;
    return cw * m + e * ((1.0 - cw) * e);
}

// The argument of the logarithm in meanSquareToDb, for callers that take the logarithms of many at once.
inline float meanSquareToDbArgument(float m) noexcept
{
    return 2.0f * m + 1e-12f;
}

inline float meanSquareToDbArgument(double m) noexcept
{
    return static_cast<float>(2.0 * m + 1e-12);
}

// Level in dB of a mean square: a sine of peak amplitude a reads 20 log10(a), silence reads -120 dB.
inline float meanSquareToDb(float m) noexcept
{
    return 10.0f * std::log10(meanSquareToDbArgument(m));
}

} // namespace kx
