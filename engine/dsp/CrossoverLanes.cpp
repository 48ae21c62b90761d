// Lanes of each step, L and R of one unit side by side (unit numbers as in splitFiveBands):
//   step 0: unit 1 on split 0's high, unit 4 (SUB) on split 0's low, and unit 0 (split 0) on the input
//   step 1: unit 2 on split 1's high, unit 7 (LOW) on split 1's low, unit 5 (SUB) on unit 4's all-pass
//   step 2: unit 3 on split 2's high, unit 9 (MID) on split 2's low, unit 8 (LOW) on unit 7's all-pass,
//           unit 6 (SUB) on unit 5's all-pass
#include "engine/dsp/CrossoverLanes.h"

#include "engine/dsp/CpuDispatch.h"

#include <algorithm>
#include <cstddef>
#include <immintrin.h>
#include <type_traits>

namespace kx
{
namespace
{
using Lanes8 = float __attribute__((vector_size(32)));
using Lanes4 = float __attribute__((vector_size(16)));
using Mask8 = int __attribute__((vector_size(32)));

constexpr int unitsOfStep[3][4] = {{1, 4, 0, -1}, {2, 7, 5, -1}, {3, 9, 8, 6}};

constexpr bool stepsAgree()
{
    for (int step = 0; step < 3; ++step)
        for (const int unit : unitsOfStep[step])
            if (unit >= 0 && crossoverStepOfUnit[unit] != step)
                return false;
    return true;
}
static_assert(stepsAgree(), "crossoverStepOfUnit lists each unit's step");

// The units' designs in their lanes (an idle lane takes split 0's).
SvfCoeffsOf<Lanes8> coeffsOfStep(const SvfCoeffs* coeffs, int step) noexcept
{
    SvfCoeffsOf<Lanes8> c{};
    for (int lane = 0; lane < 8; ++lane)
    {
        const int unit = unitsOfStep[step][lane / 2];
        // Units 0-3 are the splits; an all-pass unit u >= 4 runs at split 1 (4), 2 (5, 7) or 3 (6, 8, 9).
        const int split =
            unit < 4 ? (unit < 0 ? 0 : unit) : (unit == 4 ? 1 : (unit == 5 || unit == 7 ? 2 : 3));
        c.k[lane] = coeffs[split].k;
        c.a1[lane] = coeffs[split].a1;
        c.a2[lane] = coeffs[split].a2;
        c.a3[lane] = coeffs[split].a3;
    }
    return c;
}

// The stored state behind each used lane of a step's state s (of the three of each unit).
template <typename States, typename Visit>
inline __attribute__((always_inline)) void forEachLane(States& states, int step, int s, Visit visit) noexcept
{
    for (int lane = 0; lane < 8; ++lane)
    {
        const int unit = unitsOfStep[step][lane / 2];
        if (unit >= 0)
            visit(lane, states[static_cast<std::size_t>(lane % 2)][static_cast<std::size_t>(3 * unit + s)]);
    }
}

// The states of a step's lanes.
void loadStates(const CrossoverStates& states, int step, SplitSvfStateOf<Lanes8>* out) noexcept
{
    for (int s = 0; s < 3; ++s)
    {
        out[s] = {};
        forEachLane(states, step, s,
                    [&](int lane, const SplitSvfState& state)
                    {
                        out[s].base1[lane] = state.base1;
                        out[s].offset1[lane] = state.offset1;
                        out[s].base2[lane] = state.base2;
                        out[s].offset2[lane] = state.offset2;
                    });
    }
}

void storeStates(const SplitSvfStateOf<Lanes8>* in, int step, CrossoverStates& states) noexcept
{
    for (int s = 0; s < 3; ++s)
        forEachLane(
            states, step, s,
            [&](int lane, SplitSvfState& state) {
                state = {in[s].base1[lane], in[s].offset1[lane], in[s].base2[lane], in[s].offset2[lane]};
            });
}

// A step whose designs are all high enough in frequency for single precision runs on plain states: the
// split states folded into floats (a change of half a float step at most), and stored back with no offsets.
void loadStates(const CrossoverStates& states, int step, SvfStateOf<Lanes8>* out) noexcept
{
    for (int s = 0; s < 3; ++s)
    {
        out[s] = {};
        forEachLane(states, step, s,
                    [&](int lane, const SplitSvfState& state)
                    {
                        out[s].ic1eq[lane] = state.base1 + state.offset1;
                        out[s].ic2eq[lane] = state.base2 + state.offset2;
                    });
    }
}

void storeStates(const SvfStateOf<Lanes8>* in, int step, CrossoverStates& states) noexcept
{
    for (int s = 0; s < 3; ++s)
        forEachLane(states, step, s,
                    [&](int lane, SplitSvfState& state) {
                        state = {in[s].ic1eq[lane], 0.0f, in[s].ic2eq[lane], 0.0f};
                    });
}

// Where keep is set, `state` takes the lanes of `kept`. (Always inlined, vectors by reference: a function
// compiled for the baseline would take and return vectors in another way than the AVX2 versions of its
// callers expect.)
inline __attribute__((always_inline)) void keepLanes(const Mask8& keep, const Lanes8& kept,
                                                     Lanes8& state) noexcept
{
    state = reinterpret_cast<Lanes8>((reinterpret_cast<Mask8>(kept) & keep) |
                                     (reinterpret_cast<Mask8>(state) & ~keep));
}

inline __attribute__((always_inline)) void keepLanes(const Mask8& keep, const SvfStateOf<Lanes8>& kept,
                                                     SvfStateOf<Lanes8>& state) noexcept
{
    keepLanes(keep, kept.ic1eq, state.ic1eq);
    keepLanes(keep, kept.ic2eq, state.ic2eq);
}

inline __attribute__((always_inline)) void keepLanes(const Mask8& keep, const SplitSvfStateOf<Lanes8>& kept,
                                                     SplitSvfStateOf<Lanes8>& state) noexcept
{
    keepLanes(keep, kept.base1, state.base1);
    keepLanes(keep, kept.offset1, state.offset1);
    keepLanes(keep, kept.base2, state.base2);
    keepLanes(keep, kept.offset2, state.offset2);
}

// Rebases the lanes of a step's split states where `lanes` is set (plain states have nothing to rebase).
template <typename State>
inline __attribute__((always_inline)) void rebaseLanes(State* s, const Mask8& lanes) noexcept
{
    if constexpr (std::is_same_v<State, SplitSvfStateOf<Lanes8>>)
        for (int k = 0; k < 3; ++k)
        {
            State rebased = s[k];
            rebased.rebase();
            keepLanes(lanes, rebased, s[k]);
        }
}

// State0, State1, State2: the state types of the steps, SplitSvfStateOf<Lanes8> or SvfStateOf<Lanes8>.
// piecePosition: the samples run since the last rebasing when the call starts.
template <typename State0, typename State1, typename State2>
inline __attribute__((always_inline)) void
runLanesOn(const SvfCoeffs* coeffs, CrossoverStates& states, const float* const* inputs, float* const* bands,
           float* const* sums, int numSamples, int piecePosition) noexcept
{
    const SvfCoeffsOf<Lanes8> c0 = coeffsOfStep(coeffs, 0);
    const SvfCoeffsOf<Lanes8> c1 = coeffsOfStep(coeffs, 1);
    const SvfCoeffsOf<Lanes8> c2 = coeffsOfStep(coeffs, 2);
    State0 s0[3];
    State1 s1[3];
    State2 s2[3];
    loadStates(states, 0, s0);
    loadStates(states, 1, s1);
    loadStates(states, 2, s2);

    // Each unit's states are rebased before a sample that starts a piece; in turn i (below) unit 0 runs on
    // sample i, units 1 and 4 on i - 1, step 1 on i - 2 and step 2 on i - 3.
    const auto rebaseDue = [&](int i) __attribute__((always_inline))
    {
        const int r = (piecePosition + i) % crossoverPiece;
        if (r > 3 || i - r < 0 || i - r >= numSamples)
            return;
        const int all = -1;
        if (r == 0)
            rebaseLanes(s0, Mask8{0, 0, 0, 0, all, all, all, all});
        else if (r == 1)
            rebaseLanes(s0, Mask8{all, all, all, all, 0, 0, 0, 0});
        else if (r == 2)
            rebaseLanes(s1, Mask8{} + all);
        else
            rebaseLanes(s2, Mask8{} + all);
    };

    // Skewed by one sample per split: in one turn split 3 runs on sample i - 3, split 2 on i - 2, split 1 on
    // i - 1 and split 0 on i. The four are independent, so the processor overlaps them; each sample still
    // takes exactly its own steps. x0, x1 and x2 carry each step's input to the next turn. In the first and
    // the last turns of a block a step runs only where it has a sample; the lanes of step 0 that have none
    // keep their states.
    Lanes8 x0{}, x1{}, x2{};
    const auto turn = [&](int i, auto edge) __attribute__((always_inline))
    {
        rebaseDue(i);
        if (!edge || i >= 3)
        {
            const CrossoverOutputsOf<Lanes8> o = crossoverUnit(c2, s2, x2);
            const Lanes8 ap = o.low + o.high;
            const int at = i - 3;
            for (int c = 0; c < 2; ++c)
            {
                const float sub = ap[6 + c];
                const float low = ap[4 + c];
                const float mid = ap[2 + c];
                const float high = o.low[c];
                const float air = o.high[c];
                bands[0 + c][at] = sub;
                bands[2 + c][at] = low;
                bands[4 + c][at] = mid;
                bands[6 + c][at] = high;
                bands[8 + c][at] = air;
                sums[c][at] = (((sub + low) + mid) + high) + air;
            }
        }
        if (!edge || (i >= 2 && i - 2 < numSamples))
        {
            const CrossoverOutputsOf<Lanes8> o = crossoverUnit(c1, s1, x1);
            const Lanes8 ap = o.low + o.high;
            // split 2 high | split 2 low | LOW's all-pass at split 2 | SUB's all-pass at split 2
            x2 = __builtin_shufflevector(__builtin_shufflevector(o.high, o.low, 0, 1, 8, 9, 0, 1, 8, 9), ap,
                                         0, 1, 2, 3, 10, 11, 12, 13);
        }
        const bool splitOne = !edge || (i >= 1 && i - 1 < numSamples);
        const bool splitZero = !edge || i < numSamples;
        if (splitOne || splitZero)
        {
            const State0 before[3] = {s0[0], s0[1], s0[2]};
            // The two inputs into lanes 4 and 5 by shuffles: written into the vector one by one, they would
            // be stored apart and read back whole, which waits on the stores.
            const Lanes4 pair =
                splitZero ? Lanes4(_mm_unpacklo_ps(_mm_load_ss(inputs[0] + i), _mm_load_ss(inputs[1] + i)))
                          : Lanes4{};
            x0 = __builtin_shufflevector(x0, __builtin_shufflevector(pair, pair, 0, 1, 2, 3, 0, 1, 2, 3), 0,
                                         1, 2, 3, 8, 9, 6, 7);
            const CrossoverOutputsOf<Lanes8> o = crossoverUnit(c0, s0, x0);
            if (edge && !(splitOne && splitZero))
            {
                const int z = splitZero ? -1 : 0, u = splitOne ? -1 : 0;
                const Mask8 keep = {~u, ~u, ~u, ~u, ~z, ~z, ~z, ~z};
                for (int k = 0; k < 3; ++k)
                    keepLanes(keep, before[k], s0[k]);
            }
            const Lanes8 ap = o.low + o.high;
            // split 1 high | split 1 low | SUB's all-pass at split 1 | a copy of it (never stored)
            x1 = __builtin_shufflevector(__builtin_shufflevector(o.high, o.low, 0, 1, 8, 9, 0, 1, 8, 9), ap,
                                         0, 1, 2, 3, 10, 11, 10, 11);
            // split 0 high | split 0 low, the next turn's input of split 1
            x0 = __builtin_shufflevector(o.high, o.low, 4, 5, 12, 13, 6, 7, 6, 7);
        }
    };

    const int firstFull = numSamples < 3 ? numSamples + 3 : 3;
    int i = 0;
    for (; i < firstFull; ++i)
        turn(i, std::true_type{});
    for (; i < numSamples; ++i)
        turn(i, std::false_type{});
    for (; i < numSamples + 3; ++i)
        turn(i, std::true_type{});

    storeStates(s0, 0, states);
    storeStates(s1, 1, states);
    storeStates(s2, 2, states);
}

using Split = SplitSvfStateOf<Lanes8>;
using Plain = SvfStateOf<Lanes8>;

// splitSteps: how many steps, from the first, run on split states.
KX_DISPATCHED_EXACT void runLanes(const SvfCoeffs* coeffs, CrossoverStates& states,
                                  const float* const* inputs, float* const* bands, float* const* sums,
                                  int numSamples, int piecePosition, int splitSteps) noexcept
{
    switch (splitSteps)
    {
    case 0:
        runLanesOn<Plain, Plain, Plain>(coeffs, states, inputs, bands, sums, numSamples, piecePosition);
        break;
    case 1:
        runLanesOn<Split, Plain, Plain>(coeffs, states, inputs, bands, sums, numSamples, piecePosition);
        break;
    case 2:
        runLanesOn<Split, Split, Plain>(coeffs, states, inputs, bands, sums, numSamples, piecePosition);
        break;
    default:
        runLanesOn<Split, Split, Split>(coeffs, states, inputs, bands, sums, numSamples, piecePosition);
        break;
    }
}

// Every design's g = tan(pi f / rate) at least this (the lowest split at 4X of 96 kHz and below): the float
// filters' rounding noise stays below about -125 dBFS, and every step runs on plain states.
constexpr float plainFromG = 4e-4f;
// Otherwise each step whose lowest design has g below this runs on split states; above it the noise of a
// float filter is already that of rounding its float outputs.
constexpr float splitBelowG = 0.05f;

float lowestG(const SvfCoeffs* coeffs, int step) noexcept
{
    const SvfCoeffsOf<Lanes8> c = coeffsOfStep(coeffs, step);
    float g = 1.0f;
    for (int lane = 0; lane < 8; ++lane)
        if (unitsOfStep[step][lane / 2] >= 0)
            g = std::min(g, c.a2[lane] / c.a1[lane]);
    return g;
}
} // namespace

int crossoverSplitSteps(const SvfCoeffs* coeffs) noexcept
{
    const float g[3] = {lowestG(coeffs, 0), lowestG(coeffs, 1), lowestG(coeffs, 2)};
    if (std::min({g[0], g[1], g[2]}) >= plainFromG)
        return 0;
    int steps = 0;
    for (int step = 0; step < 3; ++step)
        if (g[step] < splitBelowG)
            steps = step + 1;
    return steps;
}

void runCrossoverLanes(const SvfCoeffs* coeffs, CrossoverStates& states, const float* const* inputs,
                       float* const* bands, float* const* sums, int numSamples, int& piecePosition) noexcept
{
    runLanes(coeffs, states, inputs, bands, sums, numSamples, piecePosition, crossoverSplitSteps(coeffs));
    piecePosition = (piecePosition + numSamples) % crossoverPiece;
}
} // namespace kx
