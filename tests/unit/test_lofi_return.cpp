// LOFI coming back after a pause, each way a user or host brings it back: the mode automated to OFF and
// back, the amount moved through 0, the LOFI cables unplugged and plugged again, and a flavour switched
// away from and back to. Music with LOFI on, then LOFI off (or the other flavour) over half a second of
// silence, then LOFI back over silence: the wet path must start from silence, not play what its low-pass
// and convolution held from the music.
#include "ProcessorHarness.h"

#include "../support/MusicLikeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr std::uint32_t lofiCables = 0x1Fu << (5 * static_cast<int>(kx::ModuleId::LOFI));

using Change = std::function<void(KX1Processor&)>;

struct Return
{
    std::string name;
    float flavour; // "Lofi Mode" while the music plays: 1 SAMPLER, 2 TAPE
    Change pause;  // takes LOFI away (or switches to the other flavour)
    Change resume; // brings it back
};

Change setTo(const char* id, float value)
{
    return [id, value](KX1Processor& p) { kx::testing::setParameter(p, id, value); };
}

Change routeMask(std::uint32_t mask)
{
    return [mask](KX1Processor& p) { p.routeMask.store(mask); };
}

// Peak of both channels of a run's output.
float peak(const std::vector<std::vector<float>>& out)
{
    float m = 0.0f;
    for (const auto& channel : out)
        for (float x : channel)
            m = std::max(m, std::abs(x));
    return m;
}

float dbfs(float level)
{
    return 20.0f * std::log10(std::max(level, 1e-30f));
}
} // namespace

TEST(LofiReturn, StartsFromSilenceWhicheverWayItComesBack)
{
    const Return returns[] = {
        {"mode OFF and back, SAMPLER", 1.0f, setTo(kx::ids::lofimode, 0.0f), setTo(kx::ids::lofimode, 1.0f)},
        {"mode OFF and back, TAPE", 2.0f, setTo(kx::ids::lofimode, 0.0f), setTo(kx::ids::lofimode, 2.0f)},
        {"amount through 0, SAMPLER", 1.0f, setTo(kx::ids::lofiamt, 0.0f), setTo(kx::ids::lofiamt, 70.0f)},
        {"amount through 0, TAPE", 2.0f, setTo(kx::ids::lofiamt, 0.0f), setTo(kx::ids::lofiamt, 70.0f)},
        {"cables out and in, SAMPLER", 1.0f, routeMask(kx::defaultRouteMask & ~lofiCables),
         routeMask(kx::defaultRouteMask)},
        {"cables out and in, TAPE", 2.0f, routeMask(kx::defaultRouteMask & ~lofiCables),
         routeMask(kx::defaultRouteMask)},
        {"TAPE, SAMPLER, TAPE", 2.0f, setTo(kx::ids::lofimode, 1.0f), setTo(kx::ids::lofimode, 2.0f)},
        {"SAMPLER, TAPE, SAMPLER", 1.0f, setTo(kx::ids::lofimode, 2.0f), setTo(kx::ids::lofimode, 1.0f)},
    };

    // A quarter of a second each: the music, twice the pause before its peak is taken, the pause measured,
    // and LOFI back (the replay began at once).
    const int quarter = static_cast<int>(rate / 4);
    kx::testing::Signal music, silence;
    music.main.resize(2);
    kx::testing::makeMusicLikeSignal(music.main[0], music.main[1], quarter, rate);
    silence.main.assign(2, std::vector<float>(static_cast<size_t>(quarter), 0.0f));

    // One processor prepared afresh for each case (its impulse responses are made once).
    auto p = kx::testing::makeProcessor(2, 0, rate, block, 1);
    ASSERT_NE(p, nullptr);
    for (const auto& r : returns)
    {
        SCOPED_TRACE(r.name);
        // LOFI on HIGH and AIR (the default cables) at 70: wet share 1, no noise floor, so that silence in
        // gives silence out of a wet path that starts from silence.
        p->routeMask.store(kx::defaultRouteMask);
        kx::testing::setParameter(*p, kx::ids::lofimode, r.flavour);
        kx::testing::setParameter(*p, kx::ids::lofiamt, 70.0f);
        p->prepareToPlay(rate, block);
        const float musicPeak = peak(kx::testing::run(*p, music, {block}));
        ASSERT_GT(musicPeak, 0.1f);

        r.pause(*p);
        for (int k = 0; k < 2; ++k)
            kx::testing::run(*p, silence, {block});
        const float pausedPeak = peak(kx::testing::run(*p, silence, {block}));
        r.resume(*p);
        const float returnedPeak = peak(kx::testing::run(*p, silence, {block}));

        // Before LOFI comes back the output is silent (-100 dBFS); afterwards it must stay so.
        EXPECT_LT(pausedPeak, 1e-5f) << dbfs(pausedPeak) << " dBFS before LOFI comes back";
        EXPECT_LT(returnedPeak, 1e-5f)
            << dbfs(returnedPeak) << " dBFS in the quarter second after it comes back";
    }
}
