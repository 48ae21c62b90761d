// Five-band phase-compensated crossover built from fourth-order Linkwitz-Riley units.
#pragma once

#include "engine/dsp/Svf.h"

#include <array>

namespace kx
{
constexpr int crossoverSplits = 4;
constexpr int crossoverUnits = 10; // four splits and six compensating all-passes
constexpr int crossoverStatesPerChannel = 3 * crossoverUnits;

// One Linkwitz-Riley unit: three state-variable filters sharing one design. s[0] splits the
// input, s[1] runs on its low output (giving the 24 dB/octave low-pass), s[2] on its high
// output (the high-pass). low + high is a second-order all-pass at the split frequency.
// Sample is float (one channel) or a vector of floats (one unit per lane, Coeffs then with vector fields).
template <typename Sample> struct CrossoverOutputsOf
{
    Sample low;
    Sample high;
};

using CrossoverOutputs = CrossoverOutputsOf<float>;

// State is SvfStateOf<Sample> or SplitSvfStateOf<Sample>. Always inlined: a vector Sample passed by value to
// a function of its own would pass on the stack.
template <typename Coeffs, typename State, typename Sample>
inline __attribute__((always_inline)) CrossoverOutputsOf<Sample> crossoverUnit(const Coeffs& c, State* s,
                                                                               Sample x) noexcept
{
    const SvfOutputsOf<Sample> first = s[0].process(c, x);
    return {s[1].process(c, first.low).low, s[2].process(c, first.high).high};
}

template <typename Coeffs, typename State, typename Sample>
inline Sample crossoverAllpass(const Coeffs& c, State* s, Sample x) noexcept
{
    const CrossoverOutputsOf<Sample> o = crossoverUnit(c, s, x);
    return o.low + o.high;
}

// Splits x into SUB, LOW, MID, HIGH and AIR (bands[0..4]) and returns their sum in that order.
// State layout per channel: units 0-3 the splits, 4-6 SUB's all-passes at splits 1-3,
// 7-8 LOW's at splits 2-3, 9 MID's at split 3; three states per unit. Every band passes
// every split exactly once, so all five share one phase response and the sum is an all-pass.
template <typename Coeffs, typename State, typename Sample>
inline Sample splitFiveBands(const Coeffs* coeffs, State* states, Sample x, Sample* bands) noexcept
{
    const CrossoverOutputsOf<Sample> s0 = crossoverUnit(coeffs[0], states + 0, x);
    const CrossoverOutputsOf<Sample> s1 = crossoverUnit(coeffs[1], states + 3, s0.high);
    const CrossoverOutputsOf<Sample> s2 = crossoverUnit(coeffs[2], states + 6, s1.high);
    const CrossoverOutputsOf<Sample> s3 = crossoverUnit(coeffs[3], states + 9, s2.high);

    Sample sub = crossoverAllpass(coeffs[1], states + 12, s0.low);
    sub = crossoverAllpass(coeffs[2], states + 15, sub);
    sub = crossoverAllpass(coeffs[3], states + 18, sub);

    Sample low = crossoverAllpass(coeffs[2], states + 21, s1.low);
    low = crossoverAllpass(coeffs[3], states + 24, low);

    const Sample mid = crossoverAllpass(coeffs[3], states + 27, s2.low);

    bands[0] = sub;
    bands[1] = low;
    bands[2] = mid;
    bands[3] = s3.low;
    bands[4] = s3.high;
    return (((sub + low) + mid) + s3.low) + s3.high;
}
} // namespace kx
