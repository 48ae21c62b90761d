// Second-order section in transposed direct form II and the sections built from it.
#pragma once

namespace kx
{
// Normalised so that a0 = 1; the default is the identity. Stored in single precision (BiquadCoeffs), or in
// double (BiquadDesign: a design before rounding).
template <typename Value> struct BiquadCoeffsOf
{
    Value b0 = 1;
    Value b1 = 0;
    Value b2 = 0;
    Value a1 = 0;
    Value a2 = 0;
};

using BiquadCoeffs = BiquadCoeffsOf<float>;
using BiquadDesign = BiquadCoeffsOf<double>;

// The two transposed-direct-form-II states of one channel, in single precision (BiquadState) or, for designs
// that single precision cannot hold stable, in double (WideBiquadState).
template <typename Sample> struct BiquadStateOf
{
    Sample s1{};
    Sample s2{};

    // One sample; every step in the state's precision.
    template <typename Coeffs> Sample process(const Coeffs& c, Sample x) noexcept
    {
        const Sample y = c.b0 * x + s1;
        s1 = (c.b1 * x - c.a1 * y) + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

using BiquadState = BiquadStateOf<float>;
using WideBiquadState = BiquadStateOf<double>;

// Each coefficient of the design rounded to float.
BiquadCoeffs toSinglePrecision(const BiquadDesign& design) noexcept;

// True when both poles of the coefficients lie strictly inside the unit circle (|a2| < 1, |a1| < 1 + a2).
bool hasStablePoles(const BiquadCoeffs& c) noexcept;

// How much a rounding error made inside the recursion grows on its way to the output: the root of the summed
// squares of the impulse response of 1 / (1 + a1 z^-1 + a2 z^-2); infinite where that is not stable. It is
// large for poles close to z = 1, a pole frequency small against the sample rate.
double recursionNoiseGain(const BiquadDesign& design) noexcept;

// Above this noise gain a single-precision section's own rounding errors reach about -125 dBFS on a
// full-scale signal, and the float-rounded coefficients move its poles audibly; such a design runs in double.
inline constexpr double singlePrecisionNoiseGainLimit = 4.0;

// One section as the engine runs it: its single-precision coefficients and state where single precision is
// accurate, else its design and state in double precision: where rounding the design to float puts a pole on
// or outside the unit circle, or where the poles sit so close to z = 1 that the recursion's noise gain
// exceeds singlePrecisionNoiseGainLimit. At oversampled rates that is every low-frequency section: at 96 kHz
// x 16 a single-precision 80 Hz all-pass adds its own rounding noise at about -32 dBFS and its float
// coefficients move its poles from 57 Hz to 19 Hz; the 90 Hz low shelf's float coefficients give +3.5 dB at
// 10 Hz in place of +1.5 dB.
struct BiquadSection
{
    BiquadCoeffs coeffs;
    BiquadState state;
    bool wide = false; // runs design and wideState
    BiquadDesign design;
    WideBiquadState wideState;

    // Takes a new design; the signal state carries over, also when the precision changes.
    void setDesign(const BiquadDesign& newDesign) noexcept;

    void clearState() noexcept
    {
        state = {};
        wideState = {};
    }

    float process(float x) noexcept
    {
        return wide ? static_cast<float>(wideState.process(design, static_cast<double>(x)))
                    : state.process(coeffs, x);
    }
};

// One stage of the analog-phase all-pass.
using AllpassSection = BiquadSection;

// One channel of an equaliser.
using EqSection = BiquadSection;

// Every design works in double; the make functions round each coefficient, divided by a0, to float.

// Peaking equaliser (cookbook): gain gainDb at f0, bandwidth set by q.
BiquadDesign designPeaking(double f0, double gainDb, double q, double sampleRate) noexcept;
BiquadCoeffs makePeakingCoeffs(double f0, double gainDb, double q, double sampleRate) noexcept;

// Low shelf (cookbook): gain gainDb below the corner f0, shelf slope s.
BiquadDesign designLowShelf(double f0, double gainDb, double s, double sampleRate) noexcept;
BiquadCoeffs makeLowShelfCoeffs(double f0, double gainDb, double s, double sampleRate) noexcept;

// Second-order all-pass (cookbook), -180 degrees at the frequency, which is clamped to [5 Hz, 0.45 x
// sampleRate]; b2 is exactly 1, b0 equals a2 and b1 equals a1.
BiquadDesign designAllpass2(float frequencyHz, double q, double sampleRate) noexcept;
BiquadCoeffs makeAllpass2Coeffs(float frequencyHz, double q, double sampleRate) noexcept;

// First-order all-pass (c + z^-1) / (1 + c z^-1), -90 degrees at the frequency, clamped as above.
BiquadDesign designAllpass1(float frequencyHz, double sampleRate) noexcept;
BiquadCoeffs makeAllpass1Coeffs(float frequencyHz, double sampleRate) noexcept;
} // namespace kx
