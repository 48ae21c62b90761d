// Rounding at high oversampled rates: the level and gain followers follow the exact one-pole recursion (the
// same design run in double precision) at every host rate, factor and time, and the crossover's rounding
// noise at 16X is no worse than at 4X.
#include "ProcessorHarness.h"

#include "../support/MusicLikeSignal.h"
#include "engine/AutomaticGains.h"
#include "engine/LofiModule.h"
#include "engine/dsp/Crossover.h"
#include "engine/dsp/CrossoverLanes.h"
#include "engine/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace kx::testing;

const double hostRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
const int factors[] = {2, 4, 16};

int choiceOf(int factor)
{
    return factor == 2 ? 0 : factor == 4 ? 1 : 2;
}

// y after n steps of y = c y + (1 - c) x from y0 toward a steady x, c as the engine designs it.
double exactFollower(double y0, double x, float seconds, double osRate, double n)
{
    const double c = kx::onePoleCoeff(seconds, static_cast<float>(osRate));
    return x + (y0 - x) * std::pow(c, n);
}

double meanSquareDb(double m)
{
    return 10.0 * std::log10(2.0 * m + 1e-12);
}

// Silence after followers set off their targets: the levels' target is the -120 dB of silence, the gains'
// target 0 dB. The default order has RELEASE before COMP (its level follower), the other COMP, ATTACK,
// RELEASE (RELEASE's gain follower). After a tenth of a second every follower must agree with the exact
// recursion within 0.01 dB; a single-precision state stalls where (1 - c) times its distance to the target is
// below half a float step.
TEST(HighRatePrecision, BandFollowersFollowTheExactRecursion)
{
    const float silenceDb = 10.0f * std::log10(1e-12f);
    for (const double rate : hostRates)
        for (const int factor : factors)
            for (const float releaseMs : {10.0f, 270.0f, 2000.0f})
                for (const bool releaseBeforeComp : {true, false})
                {
                    const std::string where = std::to_string(static_cast<int>(rate)) + " Hz x " +
                                              std::to_string(factor) + ", release " +
                                              std::to_string(static_cast<int>(releaseMs)) + " ms" +
                                              (releaseBeforeComp ? ", before COMP" : ", after COMP");
                    auto p = makeProcessor(2, 0, rate, 512, choiceOf(factor));
                    ASSERT_NE(p, nullptr);
                    setParameter(*p, kx::ids::release, releaseMs);
                    setParameter(*p, kx::ids::lofimode, 0.0f);
                    if (!releaseBeforeComp)
                        p->moduleOrder.store(kx::identityModuleOrder);

                    const int block = 512;
                    Signal silence;
                    silence.main.assign(2, std::vector<float>(static_cast<size_t>(block), 0.0f));
                    run(*p, silence, {block});

                    const double start = releaseBeforeComp ? -100.0 : -30.0;
                    for (auto& band : p->bandDynamics)
                        for (auto& d : band)
                        {
                            d.ms2s = 0.01;
                            (releaseBeforeComp ? d.releaseLevelDb : d.releaseGainDb) = start;
                        }

                    const int hostSamples = static_cast<int>(rate / 10.0);
                    silence.main.assign(2, std::vector<float>(static_cast<size_t>(hostSamples), 0.0f));
                    run(*p, silence, {block});

                    const double osRate = rate * factor;
                    const double steps = static_cast<double>(hostSamples) * factor;
                    const double follower = exactFollower(start, releaseBeforeComp ? silenceDb : 0.0,
                                                          releaseMs * 0.001f, osRate, steps);
                    const double longTerm = meanSquareDb(exactFollower(0.01, 0.0, 2.0f, osRate, steps));
                    for (size_t b = 0; b < kx::numBands; ++b)
                        for (size_t c = 0; c < 2; ++c)
                        {
                            const auto& d = p->bandDynamics[b][c];
                            EXPECT_NEAR(releaseBeforeComp ? d.releaseLevelDb : d.releaseGainDb, follower,
                                        0.01)
                                << where << ", band " << b << ", channel " << c;
                            EXPECT_NEAR(meanSquareDb(d.ms2s), longTerm, 0.01)
                                << where << ", band " << b << ", channel " << c;
                        }
                }
}

// The automatic gains' 20 ms and 2 s mean squares on bands of steady power (constant samples), each set
// twice that power: after two of the slow follower's time constants both agree with the exact recursion.
TEST(HighRatePrecision, AutomaticGainMeanSquaresFollowTheExactRecursion)
{
    for (const double rate : hostRates)
        for (const int factor : factors)
        {
            const double osRate = rate * factor;
            const auto s = kx::makeAutoGainSettings(0.0f, 0.0f, 100.0f, static_cast<float>(osRate));
            const int total = static_cast<int>(4.0 * osRate);
            const int block = 4096;
            std::vector<std::vector<float>> band(kx::bandChannels, std::vector<float>(block));
            std::vector<std::vector<float>> gain(kx::bandChannels, std::vector<float>(block, 1.0f));
            std::vector<float*> bandPointers, gainPointers;
            for (size_t ch = 0; ch < kx::bandChannels; ++ch)
            {
                bandPointers.push_back(band[ch].data());
                gainPointers.push_back(gain[ch].data());
            }
            const float amplitude[kx::numBands] = {0.5f, 0.1f, 0.03f, 0.01f, 0.002f};
            std::array<kx::BandAnalysis, kx::numBands> analysis{};
            for (size_t b = 0; b < kx::numBands; ++b)
            {
                const double power = double(amplitude[b]) * amplitude[b];
                analysis[b].ms20 = 2.0 * power;
                analysis[b].ms2s = 2.0 * power;
            }
            const bool lofiActive[kx::numBands] = {};
            for (int done = 0; done < total; done += block)
            {
                const int n = std::min(block, total - done);
                for (size_t ch = 0; ch < kx::bandChannels; ++ch)
                    std::fill(band[ch].begin(), band[ch].end(), amplitude[ch / 2]);
                kx::applyAutomaticGains(s, analysis.data(), bandPointers.data(), gainPointers.data(),
                                        lofiActive, n);
            }
            for (size_t b = 0; b < kx::numBands; ++b)
            {
                const double power = double(amplitude[b]) * amplitude[b];
                const std::string where = std::to_string(static_cast<int>(rate)) + " Hz x " +
                                          std::to_string(factor) + ", band " + std::to_string(b);
                EXPECT_NEAR(meanSquareDb(analysis[b].ms20),
                            meanSquareDb(exactFollower(2.0 * power, power, 0.02f, osRate, total)), 0.01)
                    << where;
                EXPECT_NEAR(meanSquareDb(analysis[b].ms2s),
                            meanSquareDb(exactFollower(2.0 * power, power, 2.0f, osRate, total)), 0.01)
                    << where;
            }
        }
}

// The SAMPLER's amplitude envelope on channels of steady level (constant samples), each set off its level:
// from above (the 80 ms release, down to a loud and to a quiet level) and from below (the 2 ms attack). At
// the end of every block of a second the envelope agrees with the exact recursion within 0.01 dB; on a
// single-precision state the release stalls where (1 - c) times its distance to the level is below half a
// float step.
TEST(HighRatePrecision, SamplerEnvelopeFollowsTheExactRecursion)
{
    struct Case
    {
        float start, level;
        const char* what;
    };
    const Case cases[] = {{1.0f, 0.5f, "drop to 0.5"},
                          {0.3f, 0.031f, "drop to 0.031"},
                          {0.05f, 0.5f, "rise to 0.5"},
                          {0.002f, 0.9f, "rise to 0.9"}};
    constexpr int channels = static_cast<int>(std::size(cases));
    for (const double rate : hostRates)
        for (const int factor : factors)
        {
            const double osRate = rate * factor;
            const auto s = kx::makeLofiChunkSettings(1.0f, 63.0f, static_cast<float>(osRate));
            ASSERT_EQ(s.mode, kx::LofiMode::sampler);
            const double cA = s.attackCoef, cR = s.releaseCoef;
            const int block = 4096;
            std::vector<std::vector<float>> band(channels), wet(channels), gain(channels);
            kx::LofiState states[channels]{};
            kx::LofiState* statePointers[channels];
            float *bandPointers[channels], *wetPointers[channels], *gainPointers[channels];
            double exact[channels], worstDb[channels] = {};
            for (int ch = 0; ch < channels; ++ch)
            {
                band[ch].resize(block);
                wet[ch].resize(block);
                gain[ch].resize(block);
                bandPointers[ch] = band[ch].data();
                wetPointers[ch] = wet[ch].data();
                gainPointers[ch] = gain[ch].data();
                states[ch].envelope = cases[ch].start;
                statePointers[ch] = &states[ch];
                exact[ch] = cases[ch].start;
            }
            juce::Random random(1);
            const int total = static_cast<int>(osRate);
            for (int done = 0; done < total; done += block)
            {
                const int n = std::min(block, total - done);
                for (int ch = 0; ch < channels; ++ch)
                {
                    std::fill(band[ch].begin(), band[ch].end(), cases[ch].level);
                    const double x = cases[ch].level;
                    for (int i = 0; i < n; ++i)
                    {
                        const double c = x > exact[ch] ? cA : cR;
                        exact[ch] = c * exact[ch] + (1.0 - c) * x;
                    }
                }
                kx::processLofiChannels(s, statePointers, bandPointers, wetPointers, gainPointers, channels,
                                        n, random);
                for (int ch = 0; ch < channels; ++ch)
                    worstDb[ch] =
                        std::max(worstDb[ch], std::abs(20.0 * std::log10(states[ch].envelope / exact[ch])));
            }
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_LT(worstDb[ch], 0.01)
                    << static_cast<int>(rate) << " Hz x " << factor << ", " << cases[ch].what;
        }
}

// RMS difference in dBFS between the crossover's bands and those of the same design run in double
// precision, for a second of music at the oversampled rate with the default splits.
double crossoverNoiseDb(double osRate)
{
    const float splits[kx::crossoverSplits] = {50.0f, 300.0f, 2500.0f, 14000.0f};
    std::array<kx::SvfCoeffs, kx::crossoverSplits> coeffs{};
    for (size_t s = 0; s < kx::crossoverSplits; ++s)
        coeffs[s] = kx::makeSvfCoeffs(splits[s], 0.70710678, osRate);

    const int n = static_cast<int>(osRate);
    std::vector<float> input[2];
    makeMusicLikeSignal(input[0], input[1], n, osRate);
    std::vector<float> bands[kx::bandChannels], sums[2];
    for (auto& b : bands)
        b.assign(static_cast<size_t>(n), 0.0f);
    for (auto& s : sums)
        s.assign(static_cast<size_t>(n), 0.0f);
    kx::CrossoverStates states{};
    const float* in[2] = {input[0].data(), input[1].data()};
    float* out[kx::bandChannels];
    for (size_t k = 0; k < kx::bandChannels; ++k)
        out[k] = bands[k].data();
    float* sum[2] = {sums[0].data(), sums[1].data()};
    const int block = 4000;
    int piecePosition = 0;
    for (int start = 0; start < n; start += block)
    {
        const int count = std::min(block, n - start);
        const float* inAt[2] = {in[0] + start, in[1] + start};
        float* outAt[kx::bandChannels];
        for (size_t k = 0; k < kx::bandChannels; ++k)
            outAt[k] = out[k] + start;
        float* sumAt[2] = {sum[0] + start, sum[1] + start};
        kx::runCrossoverLanes(coeffs.data(), states, inAt, outAt, sumAt, count, piecePosition);
    }

    double error = 0.0;
    for (size_t c = 0; c < 2; ++c)
    {
        std::array<kx::SvfStateOf<double>, kx::crossoverStatesPerChannel> exact{};
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        {
            double b[kx::numBands];
            kx::splitFiveBands(coeffs.data(), exact.data(), static_cast<double>(input[c][i]), b);
            for (size_t k = 0; k < kx::numBands; ++k)
            {
                const double d = b[k] - bands[2 * k + c][i];
                error += d * d;
            }
        }
    }
    return 10.0 * std::log10(error / (2.0 * kx::numBands * n) + 1e-300);
}

TEST(HighRatePrecision, CrossoverNoiseAtSixteenTimesIsNoWorseThanAtFourTimes)
{
    for (const double rate : hostRates)
    {
        const double at4 = crossoverNoiseDb(4.0 * rate);
        const double at16 = crossoverNoiseDb(16.0 * rate);
        std::printf("crossover rounding noise at %6.0f Hz: 4X %6.1f dBFS, 16X %6.1f dBFS\n", rate, at4, at16);
        EXPECT_LE(at16, at4) << rate << " Hz: " << at16 << " dBFS at 16X, " << at4 << " dBFS at 4X";
        EXPECT_LT(at4, -120.0) << rate << " Hz";
    }
}
} // namespace
