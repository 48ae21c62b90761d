// Lanes of each step, L and R of one unit side by side (unit numbers as in splitFiveBands):
//   split 0: unit 0 on the input
//   split 1: unit 1 on split 0's high, unit 4 (SUB) on split 0's low
//   split 2: unit 2 on split 1's high, unit 7 (LOW) on split 1's low, unit 5 (SUB) on unit 4's all-pass
//   split 3: unit 3 on split 2's high, unit 9 (MID) on split 2's low, unit 8 (LOW) on unit 7's all-pass,
//            unit 6 (SUB) on unit 5's all-pass
#include "engine/dsp/CrossoverLanes.h"

#include "engine/dsp/CpuDispatch.h"

#include <cstddef>

namespace kx
{
namespace
{
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

constexpr int unitsOfStep[4][4] = {{0, -1, -1, -1}, {1, 4, -1, -1}, {2, 7, 5, -1}, {3, 9, 8, 6}};

template <typename V> void loadStates(const CrossoverStates& states, int step, SvfStateOf<V>* out) noexcept
{
    constexpr int lanes = sizeof(V) / sizeof(float);
    for (int s = 0; s < 3; ++s)
    {
        out[s] = {};
        for (int lane = 0; lane < lanes; ++lane)
        {
            const int unit = unitsOfStep[step][lane / 2];
            if (unit < 0)
                continue;
            const SvfState& state =
                states[static_cast<std::size_t>(lane % 2)][static_cast<std::size_t>(3 * unit + s)];
            out[s].ic1eq[lane] = state.ic1eq;
            out[s].ic2eq[lane] = state.ic2eq;
        }
    }
}

template <typename V> void storeStates(const SvfStateOf<V>* in, int step, CrossoverStates& states) noexcept
{
    constexpr int lanes = sizeof(V) / sizeof(float);
    for (int s = 0; s < 3; ++s)
        for (int lane = 0; lane < lanes; ++lane)
        {
            const int unit = unitsOfStep[step][lane / 2];
            if (unit >= 0)
                states[static_cast<std::size_t>(lane % 2)][static_cast<std::size_t>(3 * unit + s)] = {
                    in[s].ic1eq[lane], in[s].ic2eq[lane]};
        }
}

KX_DISPATCHED_EXACT void runLanes(const SvfCoeffs* coeffs, CrossoverStates& states,
                                  const float* const* inputs, float* const* bands, float* const* sums,
                                  int numSamples) noexcept
{
    const SvfCoeffsOf<Lanes4> c0 = toLanes<Lanes4>(coeffs[0]);
    const SvfCoeffsOf<Lanes4> c1 = toLanes<Lanes4>(coeffs[1]);
    const SvfCoeffsOf<Lanes8> c2 = toLanes<Lanes8>(coeffs[2]);
    const SvfCoeffsOf<Lanes8> c3 = toLanes<Lanes8>(coeffs[3]);
    SvfStateOf<Lanes4> s0[3], s1[3];
    SvfStateOf<Lanes8> s2[3], s3[3];
    loadStates(states, 0, s0);
    loadStates(states, 1, s1);
    loadStates(states, 2, s2);
    loadStates(states, 3, s3);

    // Skewed by one sample per split: in one turn split 3 runs on sample i - 3, split 2 on i - 2, split 1 on
    // i - 1 and split 0 on i. The four are independent, so the processor overlaps them; each sample still
    // takes exactly its own steps. x1, x2 and x3 carry each split's input to the next turn.
    Lanes4 x1{};
    Lanes8 x2{}, x3{};
    for (int i = 0; i < numSamples + 3; ++i)
    {
        if (i >= 3)
        {
            const CrossoverOutputsOf<Lanes8> o3 = crossoverUnit(c3, s3, x3);
            const Lanes8 ap3 = o3.low + o3.high;
            const int at = i - 3;
            for (int c = 0; c < 2; ++c)
            {
                const float sub = ap3[6 + c];
                const float low = ap3[4 + c];
                const float mid = ap3[2 + c];
                const float high = o3.low[c];
                const float air = o3.high[c];
                bands[0 + c][at] = sub;
                bands[2 + c][at] = low;
                bands[4 + c][at] = mid;
                bands[6 + c][at] = high;
                bands[8 + c][at] = air;
                sums[c][at] = (((sub + low) + mid) + high) + air;
            }
        }
        if (i >= 2 && i - 2 < numSamples)
        {
            const CrossoverOutputsOf<Lanes8> o2 = crossoverUnit(c2, s2, x2);
            const Lanes8 ap2 = o2.low + o2.high;
            // split 2 high | split 2 low | LOW's all-pass at split 2 | SUB's all-pass at split 2
            x3 = __builtin_shufflevector(__builtin_shufflevector(o2.high, o2.low, 0, 1, 8, 9),
                                         __builtin_shufflevector(ap2, ap2, 2, 3, 4, 5), 0, 1, 2, 3, 4, 5, 6,
                                         7);
        }
        if (i >= 1 && i - 1 < numSamples)
        {
            const CrossoverOutputsOf<Lanes4> o1 = crossoverUnit(c1, s1, x1);
            const Lanes4 ap1 = o1.low + o1.high;
            // split 1 high | split 1 low | SUB's all-pass at split 1 | a copy of it (never stored)
            x2 = __builtin_shufflevector(__builtin_shufflevector(o1.high, o1.low, 0, 1, 4, 5),
                                         __builtin_shufflevector(ap1, ap1, 2, 3, 2, 3), 0, 1, 2, 3, 4, 5, 6,
                                         7);
        }
        if (i < numSamples)
        {
            const Lanes4 x = {inputs[0][i], inputs[1][i], 0.0f, 0.0f};
            const CrossoverOutputsOf<Lanes4> o0 = crossoverUnit(c0, s0, x);
            // split 0 high | split 0 low
            x1 = __builtin_shufflevector(o0.high, o0.low, 0, 1, 4, 5);
        }
    }

    storeStates(s0, 0, states);
    storeStates(s1, 1, states);
    storeStates(s2, 2, states);
    storeStates(s3, 3, states);
}
} // namespace

void runCrossoverLanes(const SvfCoeffs* coeffs, CrossoverStates& states, const float* const* inputs,
                       float* const* bands, float* const* sums, int numSamples) noexcept
{
    runLanes(coeffs, states, inputs, bands, sums, numSamples);
}
} // namespace kx
