// Level conversions shared by the stages.
#pragma once

#include <cmath>

namespace kx
{
// Linear gain of the input and output levels in dB: their lowest value, -60 dB, means silence
// (exactly 0 at -59.9 dB or less).
inline float gainFromDbWithSilence(float db) noexcept
{
    return db <= -59.9f ? 0.0f : std::pow(10.0f, db / 20.0f);
}
} // namespace kx
