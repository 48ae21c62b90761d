// NaN and ±Inf samples from the host, and values that overflow: the output stays finite, no state keeps a
// non-finite value after a block, and the run comes back to what a clean run gives.
#include "ProcessorHarness.h"

#include "../support/EverythingOn.h"
#include "../support/MusicLikeSignal.h"
#include "engine/dsp/NonFinite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using namespace kx::testing;
constexpr double rate = 48000.0;
constexpr int block = 512;

// Every member of a record made of Values only (floats unless said) is finite.
template <typename Value = float, typename Record> bool finiteMembers(const Record& record)
{
    Value values[sizeof(Record) / sizeof(Value)];
    std::memcpy(values, &record, sizeof record);
    for (const Value v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool finiteSection(const kx::BiquadSection& s)
{
    return finiteMembers(s.state) && std::isfinite(s.wideState.s1) && std::isfinite(s.wideState.s2);
}

// Every filter, follower and smoother state of the processor.
std::string firstNonFiniteState(const KX1Processor& p)
{
    const std::pair<const char*, bool> states[] = {
        {"crossover", finiteMembers(p.crossoverState)},
        {"sidechain filter", finiteMembers<double>(p.sidechainFilterState)},
        {"sidechain power", std::isfinite(p.sidechainPower)},
        {"band dynamics", finiteMembers<double>(p.bandDynamics)},
        {"band analysis", finiteMembers<double>(p.bandAnalysis)},
        {"LOUD band-pass", finiteMembers<double>(p.loudSubState)},
        {"presence", finiteSection(p.presenceEq[0]) && finiteSection(p.presenceEq[1])},
        {"low shelf", finiteSection(p.lowShelfEq[0]) && finiteSection(p.lowShelfEq[1])},
        {"phase", finiteSection(p.phaseSections[0][0]) && finiteSection(p.phaseSections[0][1]) &&
                      finiteSection(p.phaseSections[1][0]) && finiteSection(p.phaseSections[1][1])},
        {"LOFI", finiteMembers(p.lofiState)},
        {"LOFI low-pass", finiteMembers(p.lofiFilterState)},
        {"DC blocker", finiteMembers<double>(p.dcBlocker)},
        {"low cut", finiteMembers<double>(p.lowCutState)},
        {"mix", std::isfinite(p.mixSmoother.getCurrentValue())},
        {"input gain", std::isfinite(p.inputGainSmoother.getCurrentValue())},
        {"output gain", std::isfinite(p.outputGainSmoother.getCurrentValue())},
        {"makeup", std::isfinite(p.makeupSmoother.getCurrentValue())},
    };
    for (const auto& [name, finite] : states)
        if (!finite)
            return name;
    return {};
}

// Runs the signal block by block; fails the test at the first block that leaves a non-finite output sample or
// state behind.
std::vector<std::vector<float>> runChecked(KX1Processor& p, const Signal& in, const std::string& name)
{
    std::vector<std::vector<float>> out(2);
    const int total = static_cast<int>(in.main[0].size());
    for (int pos = 0; pos < total; pos += block)
    {
        Signal part;
        for (const auto* channels : {&in.main, &in.side})
            for (const auto& channel : *channels)
                (channels == &in.main ? part.main : part.side)
                    .emplace_back(channel.begin() + pos, channel.begin() + std::min(pos + block, total));
        const auto result = run(p, part, {block});
        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (const float x : result[ch])
                if (!std::isfinite(x))
                {
                    ADD_FAILURE() << name << ": non-finite output in the block at " << pos;
                    return out;
                }
            out[ch].insert(out[ch].end(), result[ch].begin(), result[ch].end());
        }
        const auto state = firstNonFiniteState(p);
        if (!state.empty())
        {
            ADD_FAILURE() << name << ": the " << state << " state is not finite after the block at " << pos;
            return out;
        }
    }
    return out;
}

Signal musicWithSidechain(int numSamples)
{
    Signal s;
    s.main.resize(2);
    makeMusicLikeSignal(s.main[0], s.main[1], numSamples, rate);
    // A key near the sidechain filter's frequency, loud enough to drive the detector.
    const auto key = sine(40.0, 0.8f, numSamples, rate);
    s.side = {key, key};
    return s;
}

std::unique_ptr<KX1Processor> makeSetUp(bool everythingOn)
{
    auto p = makeProcessor(2, 2, rate, block);
    if (everythingOn)
    {
        // LOFI below the amount that adds random noise, so that two runs can be compared.
        switchEverythingOn(*p, 1.0f, 70.0f);
        setParameter(*p, kx::ids::stereo, 2.0f);
    }
    return p;
}

// Prepares again for the oversampling choice, so that every run starts from the same state.
std::vector<std::vector<float>> runFromStart(KX1Processor& p, int oversampleChoice, const Signal& in,
                                             const std::string& name)
{
    setParameter(p, kx::ids::oversample, static_cast<float>(oversampleChoice));
    p.prepareToPlay(rate, block);
    return runChecked(p, in, name);
}
} // namespace

TEST(NonFiniteSamples, CleaningReplacesOnlyNaNAndInfinities)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> samples = {0.0f, -0.0f, tiny, -tiny, 1e-38f, max, -max, 0.5f, nan, -nan, inf, -inf};
    const std::vector<float> expected = {0.0f, -0.0f, tiny, -tiny, 1e-38f, max,
                                         -max, 0.5f,  0.0f, 0.0f,  0.0f,   0.0f};
    // Prefixes of every length: the bad samples fall in vector lanes and in the loop's remainder.
    for (size_t length = 1; length <= samples.size(); ++length)
    {
        auto copy = std::vector<float>(samples.begin(), samples.begin() + long(length));
        const bool hadBad = length > 8;
        EXPECT_EQ(kx::allFinite(copy.data(), int(length)), !hadBad) << length;
        EXPECT_EQ(kx::zeroNonFinite(copy.data(), int(length)), hadBad) << length;
        EXPECT_EQ(std::memcmp(copy.data(), expected.data(), length * sizeof(float)), 0) << length;
    }
}

TEST(NonFiniteSamples, OneBadSampleLeavesTheOutputFiniteAndTheRunComesBack)
{
    constexpr int total = 48000 * 3 / 10;
    constexpr int badAt = 1500;               // inside the third block
    constexpr int settledFrom = badAt + 7200; // 150 ms later
    const Signal clean = musicWithSidechain(total);
    const float badValues[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};

    for (const bool everythingOn : {false, true})
    {
        auto p = makeSetUp(everythingOn);
        for (int oversample = 0; oversample < 3; ++oversample)
        {
            const std::string setting = std::string(everythingOn ? "everything on" : "defaults") +
                                        " at choice " + std::to_string(oversample);
            const auto expected = runFromStart(*p, oversample, clean, setting + ", clean");

            for (const bool inSidechain : {false, true})
            {
                const std::string place = setting + (inSidechain ? ", sidechain" : ", input");
                Signal silenced = clean;
                (inSidechain ? silenced.side : silenced.main)[0][badAt] = 0.0f;
                const auto silentSample = runFromStart(*p, oversample, silenced, place + " sample silenced");

                for (const float bad : badValues)
                {
                    const std::string name = place + " sample " + std::to_string(bad);
                    Signal spoiled = clean;
                    (inSidechain ? spoiled.side : spoiled.main)[0][badAt] = bad;
                    const auto out = runFromStart(*p, oversample, spoiled, name);
                    if (out[0].size() != static_cast<size_t>(total))
                        continue; // the failing block is reported
                    EXPECT_EQ(out, silentSample) << name << ": heard as one silent sample";

                    // Without the stages whose followers take seconds or whose steps round (LOFI, automatic
                    // gains), the run is back to the clean one within the crossover's and compressor's
                    // settling.
                    if (!everythingOn)
                        for (size_t ch = 0; ch < 2; ++ch)
                        {
                            float largest = 0.0f;
                            for (size_t i = settledFrom; i < out[ch].size(); ++i)
                                largest = std::max(largest, std::abs(out[ch][i] - expected[ch][i]));
                            EXPECT_LT(largest, 1e-4f) << name << ", channel " << ch;
                        }
                }
            }
        }
    }
}

TEST(NonFiniteSamples, StatesThatOverflowAreRestartedAfterTheBlock)
{
    constexpr int total = 24000;
    Signal in = musicWithSidechain(total);
    // One block of the largest finite values, alternating in sign, in every channel.
    for (auto* channels : {&in.main, &in.side})
        for (auto& channel : *channels)
            for (int i = block; i < 2 * block; ++i)
                channel[static_cast<size_t>(i)] =
                    (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();

    auto p = makeSetUp(true);
    for (int oversample = 0; oversample < 3; ++oversample)
    {
        const std::string name = "choice " + std::to_string(oversample);
        const auto out = runFromStart(*p, oversample, in, name);
        if (out[0].size() != static_cast<size_t>(total))
            continue; // the failing block is reported
        for (const auto& channel : out)
            EXPECT_GT(rms(channel, total / 2), 0.05) << name << ": the music comes back";
    }
}
