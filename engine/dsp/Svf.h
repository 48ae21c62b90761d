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

// SvfCoeffs with every field a vector, the same design in every lane.
template <typename Lanes> struct SvfCoeffsOf
{
    Lanes k, a1, a2, a3;
};

template <typename Lanes> inline SvfCoeffsOf<Lanes> toLanes(const SvfCoeffs& c) noexcept
{
    const Lanes zero{};
    return {zero + c.k, zero + c.a1, zero + c.a2, zero + c.a3};
}

// The three responses of one step; returned, never stored. low + band + high reconstructs the input.
template <typename Sample> struct SvfOutputsOf
{
    Sample low;
    Sample band;
    Sample high;
};

// The two integrator states of one channel (Sample float or double), or of one filter per lane (Sample a GCC
// vector of floats, whose lane-wise arithmetic is IEEE single precision: each lane gets exactly the float
// result).
template <typename Sample> struct SvfStateOf
{
    Sample ic1eq{};
    Sample ic2eq{};

    // One sample through the filter, in the precision of Sample; band has unity gain at the design frequency.
    template <typename Coeffs> SvfOutputsOf<Sample> process(const Coeffs& c, Sample x) noexcept
    {
        const Sample t3 = x - ic2eq;
        const Sample t1 = c.a1 * ic1eq + c.a2 * t3;
        const Sample t2 = (ic2eq + c.a2 * ic1eq) + c.a3 * t3;
        ic1eq = 2.0f * t1 - ic1eq;
        ic2eq = 2.0f * t2 - ic2eq;
        const Sample low = t2;
        const Sample high = (x - c.k * t1) - t2;
        const Sample band = (x - low) - high;
        return {low, band, high};
    }
};

using SvfOutputs = SvfOutputsOf<float>;
using SvfState = SvfStateOf<float>;

// The same step in double precision on the float coefficients, for a low-frequency filter at a high
// oversampled rate, where the single-precision integrators' rounding would reach the output at about -85
// dBFS.
using WideSvfState = SvfStateOf<double>;

// Designs at sampleRate (the oversampled rate) in double and stores in float. The frequency is clamped to
// [10 Hz, 0.45 x sampleRate]; a1 uses the double 1/q while the stored k is 1/q rounded to float.
SvfCoeffs makeSvfCoeffs(float frequencyHz, double q, double sampleRate) noexcept;
} // namespace kx
