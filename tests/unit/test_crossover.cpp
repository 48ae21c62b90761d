// The five-band crossover: flat all-pass sum and exact band-sum identity.
#include "engine/dsp/Crossover.h"
#include "engine/dsp/CrossoverLanes.h"
#include "engine/Routing.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace
{
// One crossover configuration: four ascending split frequencies in hertz and the sample rate they
// are designed at.
struct SplitSet
{
    const char* name;
    float hz[4];
    double rate;
};

// In the 16 kHz set, 14000 Hz lies above half the rate; the SVF clamp test shows the design
// pulling it down to 0.45 × 16000 = 7200 Hz.
const SplitSet splitSets[] = {
    {"defaults at 4X of 48 kHz", {50.0f, 300.0f, 2500.0f, 14000.0f}, 192000.0},
    {"lowest at 2X of 44.1 kHz", {30.0f, 150.0f, 1000.0f, 5000.0f}, 88200.0},
    {"highest at 16X of 48 kHz", {180.0f, 700.0f, 5000.0f, 14000.0f}, 768000.0},
    {"top split clamped at 2X of 8 kHz", {50.0f, 300.0f, 2500.0f, 14000.0f}, 16000.0},
    {"defaults at 16X of 48 kHz", {50.0f, 300.0f, 2500.0f, 14000.0f}, 768000.0},
    {"defaults at 16X of 192 kHz", {50.0f, 300.0f, 2500.0f, 14000.0f}, 3072000.0},
};

// One state-variable design per split at Q 1/√2; design s serves split s and is reused by the
// all-pass units that align the lower bands' phase.
std::array<kx::SvfCoeffs, 4> design(const SplitSet& set)
{
    std::array<kx::SvfCoeffs, 4> c{};
    for (int s = 0; s < 4; ++s)
        c[static_cast<size_t>(s)] = kx::makeSvfCoeffs(set.hz[s], 0.70710678, set.rate);
    return c;
}

TEST(Crossover, DrySumOfAnImpulseHasAFlatMagnitude)
{
    constexpr int order = 17;
    // 2^17 = 131072 samples.
    constexpr int size = 1 << order;
    juce::dsp::FFT fft(order);

    for (const auto& set : splitSets)
    {
        const auto coeffs = design(set);
        std::array<kx::SvfState, kx::crossoverStatesPerChannel> states{};
        // Twice the FFT size, the room JUCE's frequency-only transform needs for its complex work.
        std::vector<float> data(2 * size, 0.0f);
        float bands[kx::numBands];
        // Feeds a unit impulse at sample 0 and keeps only the dry sum; the band outputs are
        // discarded.
        for (int i = 0; i < size; ++i)
            data[static_cast<size_t>(i)] =
                kx::splitFiveBands(coeffs.data(), states.data(), i == 0 ? 1.0f : 0.0f, bands);

        fft.performFrequencyOnlyForwardTransform(data.data(), true);
        float worstDb = 0.0f;
        // Every bin from 0 Hz to half the rate must be within 0.01 dB of unity in either
        // direction; a zero bin would give an infinite value and fail.
        for (int bin = 0; bin <= size / 2; ++bin)
            worstDb = std::max(worstDb, std::abs(20.0f * std::log10(data[static_cast<size_t>(bin)])));
        EXPECT_LT(worstDb, 0.01f) << set.name;
    }
}

TEST(Crossover, BandsSumExactlyToTheDrySignal)
{
    for (const auto& set : splitSets)
    {
        const auto coeffs = design(set);
        std::array<kx::SvfState, kx::crossoverStatesPerChannel> states{};
        uint32_t noise = 1;
        int mismatches = 0;
        for (int i = 0; i < 20000; ++i)
        {
            // A 32-bit linear congruential step that wraps modulo 2^32, giving the same sequence
            // on every run.
            noise = noise * 1664525u + 1013904223u;
            // Takes the top 24 bits and scales by 2^23, giving values in [−1, 1).
            const float x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            float b[kx::numBands];
            const float dry = kx::splitFiveBands(coeffs.data(), states.data(), x, b);
            // The sum is formed in this exact left-to-right order and compared with plain float
            // !=, so splitFiveBands must return the dry output as the same chain of additions.
            mismatches += dry != (((b[0] + b[1]) + b[2]) + b[3]) + b[4];
        }
        EXPECT_EQ(mismatches, 0) << set.name;
    }
}

TEST(Crossover, EachBandIsolatesItsRange)
{
    // A sine in the middle of one band leaves the bands two splits away far below it.
    const SplitSet& set = splitSets[0];
    const auto coeffs = design(set);
    // Each probe lies near the geometric middle of its band for the default splits, e.g. 870 Hz
    // against √(300 × 2500) ≈ 866 Hz; 20 Hz and 40000 Hz sit inside the outer bands.
    const double probes[kx::numBands] = {20.0, 120.0, 870.0, 6000.0, 40000.0};
    for (int target = 0; target < kx::numBands; ++target)
    {
        std::array<kx::SvfState, kx::crossoverStatesPerChannel> states{};
        double energy[kx::numBands] = {};
        // One second of samples at the set's rate, 192000 here.
        const int n = static_cast<int>(set.rate);
        for (int i = 0; i < n; ++i)
        {
            float b[kx::numBands];
            kx::splitFiveBands(
                coeffs.data(), states.data(),
                static_cast<float>(std::sin(6.283185307179586 * probes[target] * i / set.rate)), b);
            // Energy is summed only over the second half, so the filters' start-up transient does
            // not count.
            if (i >= n / 2)
                for (int k = 0; k < kx::numBands; ++k)
                    energy[k] += double(b[k]) * b[k];
        }
        for (int k = 0; k < kx::numBands; ++k)
        {
            // Neighbouring bands are skipped because their slopes overlap at the probe; only bands
            // two or more splits away must be 40 dB down.
            if (std::abs(k - target) >= 2)
            {
                // 1e-30 keeps the logarithm finite if a band's energy is exactly zero.
                EXPECT_LT(10.0 * std::log10(energy[k] / energy[target] + 1e-30), -40.0)
                    << "band " << k << " with a sine in band " << target;
            }
        }
    }
}
// splitFiveBands on one channel with each unit on the states its step takes in the lanes: split or plain.
float splitFiveBandsAsLanes(const kx::SvfCoeffs* c, kx::SplitSvfState* split, kx::SvfState* plain,
                            int splitSteps, float x, float* bands)
{
    // Each unit owns three consecutive states; a unit whose step in crossoverStepOfUnit is below
    // splitSteps runs on split states, and any other unit runs on plain ones.
    const auto unit = [&](int u, int design, float in)
    {
        return kx::crossoverStepOfUnit[u] < splitSteps ? kx::crossoverUnit(c[design], split + 3 * u, in)
                                                       : kx::crossoverUnit(c[design], plain + 3 * u, in);
    };
    // A unit's low plus high serves as an all-pass: it passes every frequency at unit level while
    // taking on the phase of the split it copies.
    const auto allpass = [&](int u, int design, float in)
    {
        const auto o = unit(u, design, in);
        return o.low + o.high;
    };
    // Units 0 to 3 form the cascade, each split taking the previous split's high output.
    const auto s0 = unit(0, 0, x);
    const auto s1 = unit(1, 1, s0.high);
    const auto s2 = unit(2, 2, s1.high);
    const auto s3 = unit(3, 3, s2.high);
    // Band 0 passes through all-pass copies of designs 1, 2 and 3 (units 4 to 6), band 1 through
    // designs 2 and 3 (units 7 and 8), and band 2 through design 3 (unit 9), so each lower band
    // carries the phase of every split above it.
    const float sub = allpass(6, 3, allpass(5, 2, allpass(4, 1, s0.low)));
    const float low = allpass(8, 3, allpass(7, 2, s1.low));
    const float mid = allpass(9, 3, s2.low);
    const float out[kx::numBands] = {sub, low, mid, s3.low, s3.high};
    std::copy(out, out + kx::numBands, bands);
    // The same association order as the exact-sum test, so the sum can match bit for bit.
    return (((sub + low) + mid) + s3.low) + s3.high;
}

TEST(Crossover, LanesMatchTheOneChannelCrossoverBitForBit)
{
    // Both channels through the lanes, in blocks short and long (shorter than the lanes' skew too), the
    // states carried across blocks; and each channel alone through the same units one by one, the split
    // states rebased every crossoverPiece samples. The sets run from every step on plain states to every
    // step on split states.
    const int blockLengths[] = {1, 2, 3, 4, 5, 64, 333, 512, 7};
    std::set<int> stepsSeen;
    for (const auto& set : splitSets)
    {
        const auto coeffs = design(set);
        // How many of the crossover's steps run on split states for these coefficients; the
        // reference unit lambda uses the same count.
        const int splitSteps = kx::crossoverSplitSteps(coeffs.data());
        kx::CrossoverStates laneStates{};
        // One-channel reference states, kept separately per channel: split layout for units on
        // split steps and plain layout for the rest.
        std::array<std::array<kx::SplitSvfState, kx::crossoverStatesPerChannel>, 2> scalarStates{};
        std::array<std::array<kx::SvfState, kx::crossoverStatesPerChannel>, 2> plainStates{};
        // bands holds both channels interleaved: band k of channel c sits at index 2k + c, the
        // layout runCrossoverLanes writes.
        std::vector<float> input[2], bands[2 * kx::numBands], sums[2];
        uint32_t noise = 7;
        int piecePosition = 0;
        // Samples processed so far, so the reference rebases its split states at the same absolute
        // positions however the blocks fall.
        size_t done = 0;
        // Three passes over the nine lengths: 27 blocks of 931 samples per pass, 2793 in all.
        for (int round = 0; round < 3; ++round)
            for (const int n : blockLengths)
            {
                for (auto* v : {&input[0], &input[1], &sums[0], &sums[1]})
                    v->assign(static_cast<size_t>(n), 0.0f);
                for (auto& b : bands)
                    b.assign(static_cast<size_t>(n), 0.0f);
                // Channel 0 draws its block first and channel 1 second, from the same generator,
                // so the two channels differ.
                for (int c = 0; c < 2; ++c)
                    for (auto& x : input[c])
                    {
                        noise = noise * 1664525u + 1013904223u;
                        x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
                    }
                const float* in[2] = {input[0].data(), input[1].data()};
                float* out[2 * kx::numBands];
                for (size_t k = 0; k < 2 * kx::numBands; ++k)
                    out[k] = bands[k].data();
                float* sum[2] = {sums[0].data(), sums[1].data()};
                kx::runCrossoverLanes(coeffs.data(), laneStates, in, out, sum, n, piecePosition);

                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
                    {
                        // Rebasing happens before the sample at every multiple of crossoverPiece,
                        // including the very first sample.
                        if ((done + i) % kx::crossoverPiece == 0)
                            for (auto& state : scalarStates[c])
                                state.rebase();
                        float b[kx::numBands];
                        const float dry =
                            splitFiveBandsAsLanes(coeffs.data(), scalarStates[c].data(),
                                                  plainStates[c].data(), splitSteps, input[c][i], b);
                        // ASSERT ends the test at the first mismatch, so one difference does not
                        // flood the output for the rest of the block.
                        ASSERT_EQ(std::memcmp(&dry, &sums[c][i], sizeof dry), 0)
                            << set.name << ", block of " << n << ", channel " << c << ", sample " << i;
                        for (size_t k = 0; k < kx::numBands; ++k)
                            ASSERT_EQ(std::memcmp(&b[k], &bands[2 * k + c][i], sizeof(float)), 0)
                                << set.name << ", block of " << n << ", band " << k << ", channel " << c
                                << ", sample " << i;
                    }
                done += static_cast<size_t>(n);
            }
        for (size_t c = 0; c < 2; ++c)
            for (size_t k = 0; k < kx::crossoverStatesPerChannel; ++k)
            {
                // Three states per unit, so k / 3 is the unit index.
                const bool split = kx::crossoverStepOfUnit[k / 3] < splitSteps;
                // A plain state is expected in the lane arrays as a split state whose two extra
                // fields are zero.
                const kx::SplitSvfState expected =
                    split ? scalarStates[c][k]
                          : kx::SplitSvfState{plainStates[c][k].ic1eq, 0.0f, plainStates[c][k].ic2eq, 0.0f};
                EXPECT_EQ(std::memcmp(&laneStates[c][k], &expected, sizeof expected), 0)
                    << set.name << ", channel " << c << ", state " << k;
            }
        stepsSeen.insert(splitSteps);
    }
    // Across the six sets the crossover must take exactly these three step counts, so every path
    // of the lanes is run.
    EXPECT_EQ(stepsSeen, (std::set<int>{0, 2, 3})) << "the sets run on plain, mixed and split steps";
}
} // namespace
