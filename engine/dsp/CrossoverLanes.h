// The five-band crossover of both channels with the units that share a split frequency side by side in
// vector lanes: the split and the compensating all-passes at split d depend only on the outputs at split
// d - 1, so four steps of up to eight lanes replace ten of two, and the first two, of two and four
// lanes, share one vector a sample apart. Lane-wise single-precision arithmetic:
// every band equals, bit for bit, that of splitFiveBands on one channel.
#pragma once

#include "engine/dsp/Crossover.h"

namespace kx
{
// States of the crossover of both channels, [channel][unit x 3 + state] as splitFiveBands lays them out.
using CrossoverStates = std::array<std::array<SvfState, crossoverStatesPerChannel>, 2>;

// inputs: the two channels' crossover inputs; bands: ten channels (band b, channel c at 2b + c); sums: per
// channel the sum of its five bands in the order SUB to AIR. sums may be the inputs.
void runCrossoverLanes(const SvfCoeffs* coeffs, CrossoverStates& states, const float* const* inputs,
                       float* const* bands, float* const* sums, int numSamples) noexcept;
} // namespace kx
