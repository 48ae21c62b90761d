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
} // namespace kx
