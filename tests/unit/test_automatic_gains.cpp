// Automatic band gains: switched off, automatic sub settling, masking and upward targets, and the
// LOFI wet gains following their bands exactly.
#include "engine/AutomaticGains.h"
#include "engine/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{

constexpr float fs = 176400.0f; // "4X" on a 44100 Hz host

// Ten band channels and ten LOFI gain channels of one chunk.
struct Bands
{
    std::array<std::vector<float>, 10> band, gain;
    std::array<float*, 10> bandPtr{}, gainPtr{};

    explicit Bands(int n)
    {
        for (int c = 0; c < 10; ++c)
        {
            band[(size_t)c].assign((size_t)n, 0.0f);
            gain[(size_t)c].assign((size_t)n, 1.0f);
            bandPtr[(size_t)c] = band[(size_t)c].data();
            gainPtr[(size_t)c] = gain[(size_t)c].data();
        }
    }

    // Both channels of band b at a steady level: a DC value whose level reads exactly `db`.
    void setLevelDb(int b, float db)
    {
        const float a = db <= -120.0f ? 0.0f : std::sqrt(std::pow(10.0f, db / 10.0f) / 2.0f);
        band[(size_t)(2 * b)].assign(band[0].size(), a);
        band[(size_t)(2 * b + 1)].assign(band[0].size(), -a);
    }
};

// Runs `seconds` of steady bands in chunks of 2048 and returns the band signals of the last chunk.
Bands runSteady(const kx::AutoGainSettings& s, std::array<kx::BandAnalysis, 5>& analysis,
                const std::array<float, 5>& levelsDb, float seconds)
{
    const int n = 2048;
    Bands chunk(n);
    const bool active[5] = {};
    for (int done = 0; done < (int)(seconds * fs); done += n)
    {
        for (int b = 0; b < 5; ++b)
            chunk.setLevelDb(b, levelsDb[(size_t)b]);
        kx::applyAutomaticGains(s, analysis.data(), chunk.bandPtr.data(), chunk.gainPtr.data(), active, n);
    }
    return chunk;
}

float appliedGainDb(const Bands& out, int b, float inputDb)
{
    const float in = std::sqrt(std::pow(10.0f, inputDb / 10.0f) / 2.0f);
    return 20.0f * std::log10(out.band[(size_t)(2 * b)].back() / in);
}

} // namespace

TEST(AutomaticGains, AllOffLeavesBandsAndZeroesAnalysis)
{
    const auto s = kx::makeAutoGainSettings(0.0f, 0.0f, 0.0f, fs);
    EXPECT_FALSE(s.enabled);

    std::array<kx::BandAnalysis, 5> analysis;
    for (auto& a : analysis)
        a = {0.1f, 0.2f, -1.0f, 0.5f, 2.0f};
    Bands bands(256);
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < 256; ++i)
            bands.band[(size_t)c][(size_t)i] = std::sin(0.01f * (float)(i * (c + 1)));
    const auto before = bands.band;
    const bool active[5] = {true, true, true, true, true};

    kx::applyAutomaticGains(s, analysis.data(), bands.bandPtr.data(), bands.gainPtr.data(), active, 256);
    for (int c = 0; c < 10; ++c)
    {
        EXPECT_EQ(bands.band[(size_t)c], before[(size_t)c]) << "channel " << c;
        for (float g : bands.gain[(size_t)c])
            ASSERT_EQ(g, 1.0f) << "channel " << c;
    }
    for (int b = 0; b < 5; ++b)
    {
        const auto& a = analysis[(size_t)b];
        EXPECT_EQ(a.ms20, 0.0f) << "band " << b;
        EXPECT_EQ(a.ms2s, 0.0f) << "band " << b;
        EXPECT_EQ(a.autosubGainDb, 0.0f) << "band " << b;
        EXPECT_EQ(a.maskGainDb, 0.0f) << "band " << b;
        EXPECT_EQ(a.upwardGainDb, 0.0f) << "band " << b;
    }
}

TEST(AutomaticGains, AutomaticSubSettlesWhenOnlyTheLowEndSounds)
{
    // Energy in SUB and LOW only: excess = 4 dB, so -2.4 dB on SUB and -0.84 dB on LOW, whatever
    // the level above -106 dB.
    const auto s = kx::makeAutoGainSettings(1.0f, 0.0f, 0.0f, fs);
    for (const float subDb : {0.0f, -30.0f, -90.0f})
    {
        std::array<kx::BandAnalysis, 5> analysis{};
        const std::array<float, 5> levels{subDb, subDb - 6.0f, -200.0f, -200.0f, -200.0f};
        const Bands out = runSteady(s, analysis, levels, 1.0f);
        EXPECT_NEAR(analysis[0].autosubGainDb, -2.4f, 1e-3f) << "SUB at " << subDb << " dB";
        EXPECT_NEAR(appliedGainDb(out, 0, levels[0]), -2.4f, 1e-3f) << "SUB at " << subDb << " dB";
        EXPECT_NEAR(appliedGainDb(out, 1, levels[1]), -0.84f, 1e-3f) << "SUB at " << subDb << " dB";
        EXPECT_EQ(out.band[4].back(), 0.0f);
    }

    // MID plus HIGH no more than 10 dB below SUB plus LOW: no cut.
    std::array<kx::BandAnalysis, 5> analysis{};
    const std::array<float, 5> levels{-20.0f, -200.0f, -30.0f, -200.0f, -200.0f};
    runSteady(s, analysis, levels, 1.0f);
    EXPECT_NEAR(analysis[0].autosubGainDb, 0.0f, 1e-4f);
}

TEST(AutomaticGains, MaskingTargets)
{
    const auto s = kx::makeAutoGainSettings(0.0f, 1.0f, 0.0f, fs);

    // SUB at -20 dB, LOW at -45 dB: ex = 10, SUB -1.5 dB and LOW +1 dB.
    std::array<kx::BandAnalysis, 5> analysis{};
    Bands out = runSteady(s, analysis, {-20.0f, -45.0f, -200.0f, -200.0f, -200.0f}, 1.0f);
    EXPECT_NEAR(analysis[0].maskGainDb, -1.5f, 1e-3f);
    EXPECT_NEAR(analysis[1].maskGainDb, 1.0f, 1e-3f);
    EXPECT_NEAR(appliedGainDb(out, 0, -20.0f), -1.5f, 1e-3f);
    EXPECT_NEAR(appliedGainDb(out, 1, -45.0f), 1.0f, 1e-3f);
    EXPECT_EQ(analysis[2].maskGainDb, 0.0f) << "MID's upper neighbour is silent, its lower one quieter";

    // LOW at -75 dB is below the -70 dB gate: nothing on this pair's account.
    analysis = {};
    runSteady(s, analysis, {-20.0f, -75.0f, -200.0f, -200.0f, -200.0f}, 0.5f);
    EXPECT_EQ(analysis[0].maskGainDb, 0.0f);
    EXPECT_EQ(analysis[1].maskGainDb, 0.0f);

    // Limits per pair, and a middle band taking a rise from below and a cut from above.
    analysis = {};
    runSteady(s, analysis, {0.0f, -60.0f, -69.0f, -200.0f, -200.0f}, 1.0f);
    EXPECT_NEAR(analysis[0].maskGainDb, -2.0f, 1e-3f) << "cut limited to 2 dB";
    EXPECT_NEAR(analysis[1].maskGainDb, 1.5f + 0.0f, 1e-3f) << "ex on (LOW, MID) is -6: no cut";
    EXPECT_NEAR(analysis[2].maskGainDb, 0.0f, 1e-3f);

    analysis = {};
    runSteady(s, analysis, {0.0f, -20.0f, -40.0f, -200.0f, -200.0f}, 1.0f);
    EXPECT_NEAR(analysis[1].maskGainDb, 0.5f - 0.75f, 1e-3f)
        << "rise 0.1 x 5 from below, cut 0.15 x 5 from above";
}

TEST(AutomaticGains, UpwardTargetsAndLimit)
{
    // One sample from a prepared state: the gain moves by (1 - c) of its target.
    struct Case
    {
        float upward, fastDb, slowDb, target;
        const char* name;
    };
    const Case cases[] = {
        {100.0f, -30.0f, -20.0f, 2.4f, "up 100, d = 4"},
        {50.0f, -30.0f, -20.0f, 1.2f, "up 50, d = 4"},
        {100.0f, -60.0f, -20.0f, 12.0f, "up 100 limited to 12 dB"},
        {50.0f, -60.0f, -20.0f, 6.0f, "up 50 limited to 6 dB"},
        {100.0f, -25.0f, -20.0f, 0.0f, "d below 0"},
        {100.0f, -73.0f, -20.0f, 0.0f, "fast level below the -72 dB gate"},
    };
    for (const Case& c : cases)
    {
        const auto s = kx::makeAutoGainSettings(0.0f, 0.0f, c.upward, fs);
        std::array<kx::BandAnalysis, 5> analysis{};
        analysis[2].ms20 = std::pow(10.0f, c.fastDb / 10.0f) / 2.0f;
        analysis[2].ms2s = std::pow(10.0f, c.slowDb / 10.0f) / 2.0f;
        Bands bands(1);
        bands.setLevelDb(2, c.fastDb);
        const bool active[5] = {};
        kx::applyAutomaticGains(s, analysis.data(), bands.bandPtr.data(), bands.gainPtr.data(), active, 1);
        const float target = analysis[2].upwardGainDb / (1.0f - s.upRiseCoef);
        EXPECT_NEAR(target, c.target, 2e-3f) << c.name;
    }
}

TEST(AutomaticGains, SwitchedOffControlsFreeze)
{
    // autosub on, upward 0: the upward gains keep their values and are not added.
    const auto s = kx::makeAutoGainSettings(1.0f, 0.0f, 0.0f, fs);
    std::array<kx::BandAnalysis, 5> analysis{};
    analysis[3].upwardGainDb = 3.0f;
    analysis[3].maskGainDb = -1.0f;
    Bands bands(512);
    bands.setLevelDb(3, -20.0f);
    const auto before = bands.band[6];
    const bool active[5] = {};
    kx::applyAutomaticGains(s, analysis.data(), bands.bandPtr.data(), bands.gainPtr.data(), active, 512);
    EXPECT_EQ(analysis[3].upwardGainDb, 3.0f);
    EXPECT_EQ(analysis[3].maskGainDb, -1.0f);
    EXPECT_EQ(bands.band[6], before) << "HIGH gets no automatic-sub gain and nothing frozen is added";
    EXPECT_GT(analysis[3].ms20, 0.0f) << "the followers still run";
}

TEST(AutomaticGains, LofiWetFollowsItsBandExactly)
{
    const auto s = kx::makeAutoGainSettings(1.0f, 1.0f, 100.0f, fs);
    std::array<kx::BandAnalysis, 5> analysis{};
    const int n = 4096;
    Bands bands(n);
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < n; ++i)
            bands.band[(size_t)c][(size_t)i] =
                (c < 4 ? 0.5f : 0.001f) * std::sin(0.003f * (float)i * (float)(c / 2 + 1));
    // LOW's wet part already carries a compressor gain of 0.5 (LOFI before COMP).
    for (int c = 2; c < 4; ++c)
        bands.gain[(size_t)c].assign((size_t)n, 0.5f);
    const auto before = bands.band;
    const bool active[5] = {true, true, false, true, false};

    for (int chunk = 0; chunk < 20; ++chunk)
    {
        bands.band = before;
        for (int c = 0; c < 10; ++c)
            bands.gain[(size_t)c].assign((size_t)n, c / 2 == 1 ? 0.5f : 1.0f);
        kx::applyAutomaticGains(s, analysis.data(), bands.bandPtr.data(), bands.gainPtr.data(), active, n);
    }
    ASSERT_LT(analysis[0].autosubGainDb, -0.1f) << "the test needs a gain on SUB";

    for (int c = 0; c < 10; ++c)
    {
        const int b = c / 2;
        const float initial = b == 1 ? 0.5f : 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float x = before[(size_t)c][(size_t)i];
            const float y = bands.band[(size_t)c][(size_t)i];
            const float g = bands.gain[(size_t)c][(size_t)i];
            if (active[b])
            {
                ASSERT_EQ(y, x * (g / initial)) << "band " << b << " channel " << c % 2 << " sample " << i;
            }
            else
            {
                ASSERT_EQ(g, 1.0f) << "band " << b << " did not run LOFI";
            }
        }
    }
}
