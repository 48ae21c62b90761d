// The five-band crossover of both channels with the units that share a split frequency side by side in
// vector lanes: the split and the compensating all-passes at split d depend only on the outputs at split
// d - 1, so four steps of up to eight lanes replace ten of two, and the first two, of two and four
// lanes, share one vector a sample apart. Lane-wise single-precision arithmetic: every band equals, bit for
// bit, that of splitFiveBands on one channel, each unit on the state type of its step, the split states
// rebased before every sample whose index (counted from the preparation) is a multiple of crossoverPiece.
#pragma once

#include "engine/dsp/Crossover.h"

namespace kx
{
// States of the crossover of both channels, [channel][unit x 3 + state] as splitFiveBands lays them out. The
// filters keep their integrators as a base and an offset (SplitSvfState) where crossoverSplitSteps says: the
// low splits at high oversampled rates would otherwise carry rounding noise far above that of the lower
// rates. A unit on plain states keeps its offsets at 0.
using CrossoverStates = std::array<std::array<SplitSvfState, crossoverStatesPerChannel>, 2>;

// The states are rebased every this many samples, at the same samples whatever the lengths of the calls.
constexpr int crossoverPiece = 128;

// The step of each unit (unit numbers as in splitFiveBands): the splits run from the lowest, so the steps'
// lowest designs rise from step to step.
constexpr int crossoverStepOfUnit[crossoverUnits] = {0, 0, 1, 2, 0, 1, 2, 1, 2, 2};

// How many steps, from the first, run on split states; the others run on plain single-precision states, where
// the designs' frequencies are high enough for the rate that their rounding noise stays low.
int crossoverSplitSteps(const SvfCoeffs* coeffs) noexcept;

// inputs: the two channels' crossover inputs; bands: ten channels (band b, channel c at 2b + c); sums: per
// channel the sum of its five bands in the order SUB to AIR. sums may be the inputs. piecePosition: the
// samples run since the last rebasing (0 after a preparation), carried from call to call.
void runCrossoverLanes(const SvfCoeffs* coeffs, CrossoverStates& states, const float* const* inputs,
                       float* const* bands, float* const* sums, int numSamples, int& piecePosition) noexcept;
} // namespace kx
