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

// The same filter with each integrator held as a base and a small offset from it. At a low design frequency
// and a high rate each sample moves an integrator by a small fraction of its value, and rounding the whole
// state in single precision leaves noise in the outputs that grows with the rate; the offsets take each move
// nearly exactly. rebase() moves the offsets into the bases (exactly: the two-sum), and runs often enough to
// keep the offsets small. The outputs are those of process() above, in exact arithmetic.
template <typename Sample> struct SplitSvfStateOf
{
    Sample base1{}, offset1{}; // ic1eq
    Sample base2{}, offset2{}; // ic2eq

    template <typename Coeffs> SvfOutputsOf<Sample> process(const Coeffs& c, Sample x) noexcept
    {
        const Sample ic1eq = base1 + offset1;
        const Sample t3 = (x - base2) - offset2;
        const Sample move1 = (c.a1 - 1.0f) * ic1eq + c.a2 * t3; // t1 - ic1eq
        const Sample move2 = c.a2 * ic1eq + c.a3 * t3;          // t2 - ic2eq
        const Sample t1Offset = offset1 + move1;
        const Sample lowOffset = offset2 + move2;
        offset1 = t1Offset + move1; // each integrator becomes 2 t - ic
        offset2 = lowOffset + move2;
        const Sample t1 = base1 + t1Offset;
        const Sample low = base2 + lowOffset;
        const Sample high = (x - c.k * t1) - low;
        const Sample band = (x - low) - high;
        return {low, band, high};
    }

    void rebase() noexcept
    {
        rebasePair(base1, offset1);
        rebasePair(base2, offset2);
    }

  private:
    static void rebasePair(Sample& base, Sample& offset) noexcept
    {
        const Sample sum = base + offset;
        const Sample fromOffset = sum - base;
        offset = (base - (sum - fromOffset)) + (offset - fromOffset);
        base = sum;
    }
};

using SvfOutputs = SvfOutputsOf<float>;
using SplitSvfState = SplitSvfStateOf<float>;
using SvfState = SvfStateOf<float>;

// The same step in double precision on the float coefficients, for a low-frequency filter at a high
// oversampled rate, where the single-precision integrators' rounding would reach the output at about -85
// dBFS.
using WideSvfState = SvfStateOf<double>;

// Designs at sampleRate (the oversampled rate) in double and stores in float. The frequency is clamped to
// [10 Hz, 0.45 x sampleRate]; a1 uses the double 1/q while the stored k is 1/q rounded to float.
SvfCoeffs makeSvfCoeffs(float frequencyHz, double q, double sampleRate) noexcept;
} // namespace kx
