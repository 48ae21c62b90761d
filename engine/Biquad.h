// Second-order section in transposed direct form II and the sections built from it.
#pragma once

namespace kx
{
// Normalised so that a0 = 1; the default is the identity.
struct BiquadCoeffs
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

struct BiquadState
{
    float s1 = 0.0f;
    float s2 = 0.0f;

    // One sample, single precision.
    float process(const BiquadCoeffs& c, float x) noexcept
    {
        const float y = c.b0 * x + s1;
        s1 = (c.b1 * x - c.a1 * y) + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

// One stage of the analog-phase all-pass.
struct AllpassSection
{
    BiquadCoeffs coeffs;
    BiquadState state;
};

// One channel of an equaliser: its coefficients followed by its state.
struct EqSection
{
    BiquadCoeffs coeffs;
    BiquadState state;
};

// Every design works in double and rounds each coefficient, divided by a0, to float.

// Peaking equaliser (cookbook): gain gainDb at f0, bandwidth set by q.
BiquadCoeffs makePeakingCoeffs(double f0, double gainDb, double q, double sampleRate) noexcept;

// Low shelf (cookbook): gain gainDb below the corner f0, shelf slope s.
BiquadCoeffs makeLowShelfCoeffs(double f0, double gainDb, double s, double sampleRate) noexcept;

// Second-order all-pass (cookbook), -180 degrees at the frequency, which is clamped to [5 Hz, 0.45 x sampleRate];
// b2 is exactly 1, b0 equals a2 and b1 equals a1.
BiquadCoeffs makeAllpass2Coeffs(float frequencyHz, double q, double sampleRate) noexcept;

// First-order all-pass (c + z^-1) / (1 + c z^-1), -90 degrees at the frequency, clamped as above.
BiquadCoeffs makeAllpass1Coeffs(float frequencyHz, double sampleRate) noexcept;
} // namespace kx
