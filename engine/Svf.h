// State-variable filter: one trapezoidal-integrated structure giving low, band and high outputs.
#pragma once

namespace kx
{
// k = 1/Q (damping); a1, a2, a3 the integration gains. The default passes everything to the high output.
struct SvfCoeffs
{
    float k = 1.4142135f;
    float a1 = 1.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
};

// The three responses of one step; returned, never stored. low + band + high reconstructs the input.
struct SvfOutputs
{
    float low;
    float band;
    float high;
};

// The two integrator states of one channel.
struct SvfState
{
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // One sample through the filter, single precision; band has unity gain at the design frequency.
    SvfOutputs process(const SvfCoeffs& c, float x) noexcept
    {
        const float t3 = x - ic2eq;
        const float t1 = c.a1 * ic1eq + c.a2 * t3;
        const float t2 = (ic2eq + c.a2 * ic1eq) + c.a3 * t3;
        ic1eq = 2.0f * t1 - ic1eq;
        ic2eq = 2.0f * t2 - ic2eq;
        const float low = t2;
        const float high = (x - c.k * t1) - t2;
        const float band = (x - low) - high;
        return {low, band, high};
    }
};

// Designs at sampleRate (the oversampled rate) in double and stores in float. The frequency is clamped to
// [10 Hz, 0.45 x sampleRate]; a1 uses the double 1/q while the stored k is 1/q rounded to float.
SvfCoeffs makeSvfCoeffs(float frequencyHz, double q, double sampleRate) noexcept;
} // namespace kx
