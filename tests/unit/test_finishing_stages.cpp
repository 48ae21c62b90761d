// LOFI, automatic band gains, output stage and dither as heard at the processor's output.
#include "ProcessorHarness.h"

#include "../support/MusicLikeSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using namespace kx::testing;
constexpr double rate = 48000.0;
constexpr std::uint32_t lofiRow = 0x1Fu << 15;

Signal music(int numSamples)
{
    Signal s;
    s.main.resize(2);
    makeMusicLikeSignal(s.main[0], s.main[1], numSamples, rate);
    s.side.assign(2, std::vector<float>(static_cast<size_t>(numSamples), 0.0f));
    return s;
}

using Setup = std::function<void(KX1Processor&)>;

std::vector<std::vector<float>> process(const Setup& setup, int numSamples = 8192)
{
    auto p = makeProcessor(2, 2, rate, 512, 1);
    setup(*p);
    p->prepareToPlay(rate, 512); // smoothers start at the values just set
    return run(*p, music(numSamples), {512});
}

int countDifferences(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    int n = 0;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            n += a[ch][i] != b[ch][i];
    return n;
}

float largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float d = 0.0f;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            d = std::max(d, std::abs(a[ch][i] - b[ch][i]));
    return d;
}

} // namespace

TEST(FinishingStages, LofiOffOrAtZeroTouchesNothing)
{
    // The reference has LOFI routed nowhere; OFF or an amount of 0 must sound exactly like it.
    const auto unrouted = process(
        [](KX1Processor& p)
        {
            p.routeMask.store(kx::routeMaskBits);
            p.routeMask.fetch_and(~lofiRow);
        });
    struct Case
    {
        const char* name;
        float mode, amount;
    };
    for (const Case c :
         {Case{"OFF", 0.0f, 63.0f}, Case{"SAMPLER at 0", 1.0f, 0.0f}, Case{"TAPE at 0", 2.0f, 0.0f}})
    {
        const auto routed = process(
            [&](KX1Processor& p)
            {
                p.routeMask.store(kx::routeMaskBits);
                setParameter(p, kx::ids::lofimode, c.mode);
                setParameter(p, kx::ids::lofiamt, c.amount);
            });
        EXPECT_EQ(countDifferences(routed, unrouted), 0) << c.name;
    }
    const auto active = process([](KX1Processor& p) { p.routeMask.store(kx::routeMaskBits); });
    EXPECT_GT(countDifferences(active, unrouted), 0) << "SAMPLER at 63 is heard";
}

TEST(FinishingStages, AutomaticControlsOffKeepTheAnalysisAtZero)
{
    auto p = makeProcessor(2, 2, rate, 512, 1);
    setParameter(*p, kx::ids::autosub, 0.0f);
    setParameter(*p, kx::ids::mask, 0.0f);
    setParameter(*p, kx::ids::upward, 0.0f);
    run(*p, music(4096), {512});
    for (int b = 0; b < 5; ++b)
    {
        const auto& a = p->bandAnalysis[static_cast<size_t>(b)];
        EXPECT_EQ(a.ms20, 0.0f) << "band " << b;
        EXPECT_EQ(a.ms2s, 0.0f) << "band " << b;
        EXPECT_EQ(a.autosubGainDb + a.maskGainDb + a.upwardGainDb, 0.0f) << "band " << b;
    }

    // The defaults (automatic sub on, upward 31) do run.
    auto q = makeProcessor(2, 2, rate, 512, 1);
    run(*q, music(4096), {512});
    EXPECT_GT(q->bandAnalysis[0].ms20, 0.0f);
}

TEST(FinishingStages, MixZeroIsTheDrySignalWhateverTheBandsDo)
{
    const auto dryOnly = [](float comp, float lofi)
    {
        return process(
            [=](KX1Processor& p)
            {
                setParameter(p, kx::ids::mix, 0.0f);
                setParameter(p, kx::ids::comp, comp);
                setParameter(p, kx::ids::lofiamt, lofi);
                setParameter(p, kx::ids::upward, 100.0f);
                p.routeMask.store(kx::routeMaskBits);
            });
    };
    EXPECT_EQ(countDifferences(dryOnly(0.0f, 0.0f), dryOnly(100.0f, 100.0f)), 0);

    // mix 100 with nothing routed and nothing automatic: the bands sum to the dry signal exactly.
    const auto neutral = [](float mix)
    {
        return process(
            [=](KX1Processor& p)
            {
                setParameter(p, kx::ids::mix, mix);
                setParameter(p, kx::ids::autosub, 0.0f);
                setParameter(p, kx::ids::upward, 0.0f);
                p.routeMask.store(0);
            });
    };
    EXPECT_EQ(countDifferences(neutral(100.0f), neutral(0.0f)), 0);
}

TEST(FinishingStages, MidSideIsDecodedBackToLeftAndRight)
{
    // With nothing routed and nothing automatic, M/S must give the same output as DUAL up to the
    // rounding of the encode and decode; LOUD takes its SUB input from the decoded band. The LOUD
    // equalisers (single-precision sections far below the oversampled rate) turn that rounding into
    // differences of a few 1e-4, while a missing or wrong decode would differ by the signal itself.
    const auto neutral = [](float stereo, float loud)
    {
        return process(
            [=](KX1Processor& p)
            {
                setParameter(p, kx::ids::stereo, stereo);
                setParameter(p, kx::ids::autosub, 0.0f);
                setParameter(p, kx::ids::upward, 0.0f);
                setParameter(p, kx::ids::loud, loud);
                p.routeMask.store(0);
            });
    };
    for (const float loud : {0.0f, 1.0f})
    {
        const auto dual = neutral(1.0f, loud);
        const auto midSide = neutral(2.0f, loud);
        EXPECT_LT(largestDifference(dual, midSide), loud > 0.5f ? 1e-3f : 1e-5f) << "LOUD " << loud;
        const std::vector<std::vector<float>> silence(2, std::vector<float>(dual[0].size()));
        EXPECT_GT(largestDifference(dual, silence), 0.1f);
    }
}

TEST(FinishingStages, DitherPutsTheHostBlockOnTheGrid)
{
    struct Case
    {
        const char* name;
        float choice, steps;
    };
    for (const Case c : {Case{"12", 0.0f, 2048.0f}, Case{"16", 1.0f, 32768.0f}})
    {
        const auto out = process([&](KX1Processor& p) { setParameter(p, kx::ids::dither, c.choice); }, 4096);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ(out[ch][i] * c.steps, std::round(out[ch][i] * c.steps))
                    << c.name << " sample " << i;
    }

    // "24" leaves the host block as downsampled: the same as a processor that never dithers would give,
    // and off the 16-bit grid.
    const auto plain = process([](KX1Processor&) {}, 4096);
    int offGrid = 0;
    for (float x : plain[0])
        offGrid += x * 32768.0f != std::round(x * 32768.0f);
    EXPECT_GT(offGrid, 1000);
    const auto sixteen = process([](KX1Processor& p) { setParameter(p, kx::ids::dither, 1.0f); }, 4096);
    EXPECT_LE(largestDifference(plain, sixteen), 1.5f / 32768.0f + 1e-7f);
}
