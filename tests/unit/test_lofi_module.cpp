// LOFI module: per-chunk values, the band step of both flavours and the low-pass cache rule.
#include "engine/LofiModule.h"
#include "engine/dsp/RandomDraws.h"
#include "engine/dsp/SplitState.h"
#include "engine/dsp/VectorMath.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace
{

constexpr float fs4x = 176400.0f; // "4X" on a 44100 Hz host

// The band step's tanh is the vector routine, within 3 units in the last place of the exact value
// (test_vector_math.cpp), std::tanh within 2: two tanh terms of at most 1 differ by at most 6e-7 between
// them, before the division by sqrt(drive) >= 1 and the wet share <= 1.
constexpr float vectorTanhTolerance = 1e-6f;

// A deterministic band signal with the spread of levels of music: a few partials and a decay.
std::vector<float> musicLike(int n, float level)
{
    std::vector<float> x((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        const float t = (float)i / fs4x;
        x[(size_t)i] = level * (0.6f * std::sin(2.0f * 3.14159265f * 220.0f * t) +
                                0.3f * std::sin(2.0f * 3.14159265f * 1375.0f * t) * std::exp(-3.0f * t) +
                                0.1f * std::sin(2.0f * 3.14159265f * 4410.0f * t));
    }
    return x;
}

struct Channel
{
    std::vector<float> band, wet, gain;
    explicit Channel(std::vector<float> x)
        : band(std::move(x)), wet(band.size(), -9.0f), gain(band.size(), -9.0f)
    {
    }
    int size() const { return (int)band.size(); }
};

} // namespace

TEST(LofiSettings, DefaultSamplerAt4xOf44100)
{
    const auto s = kx::makeLofiChunkSettings(1.0f, 63.0f, fs4x);
    EXPECT_EQ(s.mode, kx::LofiMode::sampler);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.wet, 1.0f);
    EXPECT_NEAR(s.drive, 2.0654f, 1e-4f);
    EXPECT_NEAR(s.bias, 0.0315f, 1e-6f);
    EXPECT_NEAR(s.envelopeDrive, 1.89f, 1e-6f);
    EXPECT_NEAR(s.crush, 0.17778f, 1e-5f);
    EXPECT_FLOAT_EQ(s.quantScale, std::exp2(15.0f - 4.0f * s.crush));
    EXPECT_NE(s.quantScale, std::round(s.quantScale)) << "L is not a whole number at the default amount";
    EXPECT_NEAR(s.holdRatio, 0.2248f, 1e-4f);
    EXPECT_EQ(s.noise, 0.0f);
    EXPECT_NEAR(s.cutoffHz, 7175.0f, 1.0f);
    EXPECT_NEAR(s.q, 0.939f, 1e-6f);
    EXPECT_FLOAT_EQ(s.attackCoef, std::exp(-1.0f / (0.002f * fs4x)));
    EXPECT_FLOAT_EQ(s.releaseCoef, std::exp(-1.0f / (0.08f * fs4x)));
}

TEST(LofiSettings, TapeAtFifty)
{
    const auto s = kx::makeLofiChunkSettings(2.0f, 50.0f, fs4x);
    EXPECT_EQ(s.mode, kx::LofiMode::tape);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.wet, 1.0f);
    EXPECT_NEAR(s.drive, 2.8184f, 1e-4f);
    EXPECT_NEAR(s.bias, 0.075f, 1e-6f);
    EXPECT_EQ(s.crush, 0.0f);
    EXPECT_EQ(s.noise, 0.0f);
    EXPECT_NEAR(s.cutoffHz, 10000.0f, 0.01f);
    EXPECT_EQ(s.q, 0.70710677f);
}

TEST(LofiSettings, SamplerExtremesAndHoldRatio)
{
    const auto full = kx::makeLofiChunkSettings(1.0f, 100.0f, 88200.0f);
    EXPECT_EQ(full.crush, 1.0f);
    EXPECT_EQ(full.quantScale, 2048.0f);
    EXPECT_NEAR(full.holdRatio, 0.275f, 1e-6f) << "0.55 x 44100 / 88200";
    EXPECT_NEAR(full.noise, 0.004f, 1e-9f);

    const auto quarter = kx::makeLofiChunkSettings(1.0f, 25.0f, fs4x);
    EXPECT_EQ(quarter.wet, 1.0f);
    EXPECT_NEAR(kx::makeLofiChunkSettings(1.0f, 10.0f, fs4x).wet, 0.4f, 1e-6f);

    // 0.55^u x 44100 not below fs: a new value every sample.
    EXPECT_EQ(kx::makeLofiChunkSettings(1.0f, 60.0f, 22050.0f).holdRatio, 1.0f);
    EXPECT_EQ(kx::makeLofiChunkSettings(1.0f, 55.0f, fs4x).crush, 0.0f);
}

TEST(LofiSettings, OffOrAmountZeroIsInactive)
{
    struct Case
    {
        float mode, amount;
        const char* name;
    };
    for (const Case c :
         {Case{0.0f, 63.0f, "OFF"}, Case{1.0f, 0.0f, "SAMPLER at 0"}, Case{2.0f, 0.0f, "TAPE at 0"}})
    {
        const auto s = kx::makeLofiChunkSettings(c.mode, c.amount, fs4x);
        EXPECT_FALSE(s.active) << c.name;
        EXPECT_EQ(s.wet, 0.0f) << c.name;
    }
    const auto off = kx::makeLofiChunkSettings(0.0f, 63.0f, fs4x);
    EXPECT_EQ(off.cutoffHz, 20000.0f);
    EXPECT_EQ(off.q, 0.70710677f);
}

TEST(LofiFilter, CacheRule)
{
    kx::SvfCoeffs coeffs{};
    float hz = -1.0f;
    std::optional<kx::LofiMode> mode;
    const double osRate = fs4x;

    auto s = kx::makeLofiChunkSettings(1.0f, 63.0f, fs4x);
    ASSERT_TRUE(kx::refreshLofiFilter(s, osRate, coeffs, hz, mode)) << "first chunk after preparation";
    EXPECT_EQ(mode, kx::LofiMode::sampler);
    EXPECT_EQ(hz, s.cutoffHz);
    const kx::SvfCoeffs expected = kx::makeSvfCoeffs(s.cutoffHz, (double)s.q, osRate);
    EXPECT_EQ(coeffs.k, expected.k);
    EXPECT_EQ(coeffs.a1, expected.a1);

    // A cutoff move of 1 Hz or less with a new Q keeps the old design, Q included.
    s.cutoffHz += 1.0f;
    s.q = 0.5f;
    EXPECT_FALSE(kx::refreshLofiFilter(s, osRate, coeffs, hz, mode));
    EXPECT_EQ(coeffs.k, expected.k);
    EXPECT_EQ(hz, s.cutoffHz - 1.0f);

    s = kx::makeLofiChunkSettings(1.0f, 64.0f, fs4x);
    EXPECT_TRUE(kx::refreshLofiFilter(s, osRate, coeffs, hz, mode)) << "cutoff moved by more than 1 Hz";

    // OFF keeps the keys moving too; a flavour change always redesigns.
    s = kx::makeLofiChunkSettings(0.0f, 64.0f, fs4x);
    EXPECT_TRUE(kx::refreshLofiFilter(s, osRate, coeffs, hz, mode));
    EXPECT_EQ(mode, kx::LofiMode::off);
    EXPECT_EQ(hz, 20000.0f);
    s = kx::makeLofiChunkSettings(2.0f, 0.0f, fs4x); // TAPE at 0: also 20000 Hz
    EXPECT_TRUE(kx::refreshLofiFilter(s, osRate, coeffs, hz, mode)) << "mode change alone";
}

TEST(LofiBandStep, SilenceGivesSilence)
{
    juce::Random random(1);
    struct Case
    {
        float mode, amount;
        const char* name;
    };
    for (const Case c : {Case{1.0f, 63.0f, "SAMPLER 63"}, Case{1.0f, 80.0f, "SAMPLER 80"},
                         Case{2.0f, 50.0f, "TAPE 50"}, Case{2.0f, 100.0f, "TAPE 100"}})
    {
        const auto s = kx::makeLofiChunkSettings(c.mode, c.amount, fs4x);
        kx::LofiState state{};
        Channel ch(std::vector<float>(512, 0.0f));
        kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);
        for (int i = 0; i < ch.size(); ++i)
        {
            ASSERT_EQ(ch.wet[(size_t)i], 0.0f) << c.name << " sample " << i;
            ASSERT_EQ(ch.band[(size_t)i], 0.0f) << c.name;
            ASSERT_EQ(ch.gain[(size_t)i], 1.0f) << c.name;
        }
    }

    // Above a = 0.8 the noise floor still sounds on silence, at most 0.5 x 0.004 x 0.2.
    const auto s = kx::makeLofiChunkSettings(1.0f, 100.0f, fs4x);
    kx::LofiState state{};
    Channel ch(std::vector<float>(4096, 0.0f));
    kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);
    float peak = 0.0f;
    for (float w : ch.wet)
        peak = std::max(peak, std::abs(w));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 0.0004f);
}

TEST(LofiBandStep, TapeSplitsIntoRemainderAndSaturatedWet)
{
    juce::Random random(2);
    const auto s = kx::makeLofiChunkSettings(2.0f, 10.0f, fs4x); // w = 0.4
    const auto x = musicLike(1024, 0.8f);
    Channel ch(x);
    kx::LofiState state{};
    kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);

    const float tb = std::tanh(s.bias);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float y = (std::tanh(s.drive * x[i] + s.bias) - tb) / std::sqrt(s.drive);
        ASSERT_NEAR(ch.wet[i], s.wet * y, vectorTanhTolerance) << "sample " << i;
        ASSERT_EQ(ch.band[i], (1.0f - s.wet) * x[i]) << "sample " << i;
        ASSERT_EQ(ch.gain[i], 1.0f);
    }
    EXPECT_EQ(state.envelope, 0.0f) << "TAPE leaves the SAMPLER state alone";
}

TEST(LofiBandStep, SamplerBelowCrushKeepsHoldState)
{
    juce::Random random(3);
    const auto s = kx::makeLofiChunkSettings(1.0f, 40.0f, fs4x);
    kx::LofiState state{0.37f, 0.25f, 0.0f, 0.0f};
    Channel ch(musicLike(2048, 0.5f));
    kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);
    EXPECT_EQ(state.holdPhase, 0.37f);
    EXPECT_EQ(state.heldSample, 0.25f);
    EXPECT_GT(state.envelope, 0.0f);

    // Without crush and noise, the wet part is the envelope-driven saturation alone.
    float env = 0.0f;
    const float tb = std::tanh(s.bias);
    const auto x = musicLike(2048, 0.5f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float ax = std::abs(x[i]);
        env = ax > env ? s.attackCoef * env + (1.0f - s.attackCoef) * ax
                       : s.releaseCoef * env + (1.0f - s.releaseCoef) * ax;
        const float e = (1.0f + 0.1f * s.envelopeDrive) / (1.0f + s.envelopeDrive * env);
        const float y = (std::tanh(e * x[i] * s.drive + s.bias) - tb) / std::sqrt(s.drive);
        ASSERT_NEAR(ch.wet[i], s.wet * y, vectorTanhTolerance) << "sample " << i;
    }
}

TEST(LofiBandStep, SamplerAtFullAmountHoldsQuantisedValues)
{
    // a = 1 at fs = 88200: quantised to 1/2048, held for 1 / 0.275 samples, noise on top.
    juce::Random random(4);
    auto s = kx::makeLofiChunkSettings(1.0f, 100.0f, 88200.0f);
    s.noise = 0.0f; // look at the hold without the noise floor
    kx::LofiState state{};
    Channel ch(musicLike(4000, 0.7f));
    kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);

    int changes = 0;
    for (size_t i = 0; i < ch.wet.size(); ++i)
    {
        ASSERT_EQ(ch.wet[i] * 2048.0f, std::round(ch.wet[i] * 2048.0f)) << "sample " << i;
        if (i > 0 && ch.wet[i] != ch.wet[i - 1])
            ++changes;
        ASSERT_EQ(ch.band[i], 0.0f) << "w = 1 leaves no remainder";
    }
    EXPECT_LE(changes, (int)std::ceil(4000 * 0.275) + 1);
    EXPECT_GT(changes, 4000 * 0.275 / 2);
    EXPECT_GE(state.holdPhase, 0.0f);
    EXPECT_LT(state.holdPhase, 1.0f);
}

TEST(LofiBandStep, SamplerWithCrushFollowsTheSteps)
{
    // Quantised to 1/L with L = 2^(15 - 4u), held at the hold ratio and blended by 1 - u; a reference written
    // from the steps, with std::round for the quantiser. At a = 1 nothing is blended: the held value alone,
    // and a sample that is not a number still comes out as one, where the hold takes it or not.
    struct Case
    {
        float amount;
        int notANumberAt; // -1: none
    };
    for (const Case c : {Case{70.0f, -1}, Case{100.0f, -1}, Case{100.0f, 2001}, Case{100.0f, 2002}})
    {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << ", NaN at " << c.notANumberAt);
        juce::Random random(6);
        auto s = kx::makeLofiChunkSettings(1.0f, c.amount, fs4x);
        s.noise = 0.0f; // the crush without the noise floor
        ASSERT_GT(s.crush, 0.0f);
        auto x = musicLike(6000, 0.9f);
        if (c.notANumberAt >= 0)
            x[(size_t)c.notANumberAt] = std::numeric_limits<float>::quiet_NaN();
        Channel ch(x);
        kx::LofiState state{0.5f, 0.125f, 0.0f, 0.0f};
        // tanh as the reference takes it: a vector tanh a unit in the last place away can carry a value
        // across a step of the quantiser.
        kx::useScalarMaths(true);
        kx::processLofiChannel(s, state, ch.band.data(), ch.wet.data(), ch.gain.data(), ch.size(), random);
        kx::useScalarMaths(false);

        float env = 0.0f, envOffset = 0.0f, phase = 0.5f, held = 0.125f;
        kx::FollowerRunOf<float> envelope{};
        const float tb = std::tanh(s.bias);
        for (size_t i = 0; i < x.size(); ++i)
        {
            // The envelope as a float whose rounding goes back into an offset every 8 samples.
            if (i % 8 == 0)
                envelope = kx::runFrom(kx::SplitStateOf<float>{env, envOffset});
            const float coef = std::abs(x[i]) > envelope.base ? s.attackCoef : s.releaseCoef;
            envelope = kx::stepped(envelope, std::abs(x[i]), coef);
            const float e = (1.0f + 0.1f * s.envelopeDrive) / (1.0f + s.envelopeDrive * envelope.base);
            if (i % 8 == 7)
            {
                const auto settledEnvelope = kx::ended(envelope);
                env = settledEnvelope.base;
                envOffset = settledEnvelope.offset;
            }
            float y = (std::tanh(e * x[i] * s.drive + s.bias) - tb) / std::sqrt(s.drive);
            const float q = std::round(y * s.quantScale) / s.quantScale;
            phase += s.holdRatio;
            if (phase >= 1.0f)
            {
                phase -= 1.0f;
                held = q;
            }
            y = held + (1.0f - s.crush) * (q - held);
            if (std::isnan(y))
                ASSERT_TRUE(std::isnan(ch.wet[i])) << "sample " << i;
            else
                ASSERT_EQ(ch.wet[i], s.wet * y) << "sample " << i;
        }
        EXPECT_EQ(state.holdPhase, phase);
        if (std::isnan(held))
            EXPECT_TRUE(std::isnan(state.heldSample));
        else
            EXPECT_EQ(state.heldSample, held);
    }
}

TEST(LofiBandStep, ManyChannelsAtOnceEqualOneAfterAnother)
{
    // The bands of a chunk run side by side: every channel must come out exactly as from its own call, the
    // noise drawn channel after channel, and the generator left where the calls one by one leave it. Channel
    // counts across one and two vectors of lanes, lengths with and without a partial last tile.
    struct Case
    {
        float mode, amount;
        int channels, samples;
    };
    for (const Case c : {Case{1.0f, 100.0f, 10, 203}, Case{1.0f, 100.0f, 3, 1}, Case{1.0f, 90.0f, 9, 64},
                         Case{1.0f, 70.0f, 10, 13}, Case{1.0f, 40.0f, 4, 100}, Case{2.0f, 50.0f, 10, 37}})
    {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", amount " << c.amount << ", "
                                          << c.channels << " channels, " << c.samples << " samples");
        const auto s = kx::makeLofiChunkSettings(c.mode, c.amount, fs4x);
        std::vector<Channel> together, alone;
        std::vector<kx::LofiState> togetherStates, aloneStates;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            auto x = musicLike(c.samples + 17 * ch, 0.2f + 0.07f * (float)ch);
            x.erase(x.begin(), x.begin() + 17 * ch); // each channel at another point of the signal
            together.emplace_back(x);
            alone.emplace_back(x);
            const kx::LofiState state{0.1f * (float)ch, 0.01f * (float)ch, 0.05f * (float)(ch % 3),
                                      1e-9f * (float)ch};
            togetherStates.push_back(state);
            aloneStates.push_back(state);
        }

        juce::Random togetherRandom(77), aloneRandom(77);
        std::vector<kx::LofiState*> states;
        std::vector<float*> band, wet, gain;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            states.push_back(&togetherStates[(size_t)ch]);
            band.push_back(together[(size_t)ch].band.data());
            wet.push_back(together[(size_t)ch].wet.data());
            gain.push_back(together[(size_t)ch].gain.data());
        }
        kx::processLofiChannels(s, states.data(), band.data(), wet.data(), gain.data(), c.channels, c.samples,
                                togetherRandom);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            Channel& a = alone[(size_t)ch];
            kx::processLofiChannel(s, aloneStates[(size_t)ch], a.band.data(), a.wet.data(), a.gain.data(),
                                   a.size(), aloneRandom);
        }

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const Channel& t = together[(size_t)ch];
            const Channel& a = alone[(size_t)ch];
            for (int i = 0; i < c.samples; ++i)
            {
                ASSERT_EQ(t.wet[(size_t)i], a.wet[(size_t)i]) << "channel " << ch << " sample " << i;
                ASSERT_EQ(t.band[(size_t)i], a.band[(size_t)i]) << "channel " << ch << " sample " << i;
                ASSERT_EQ(t.gain[(size_t)i], a.gain[(size_t)i]) << "channel " << ch << " sample " << i;
            }
            EXPECT_EQ(togetherStates[(size_t)ch].envelope, aloneStates[(size_t)ch].envelope)
                << "channel " << ch;
            EXPECT_EQ(togetherStates[(size_t)ch].envelopeOffset, aloneStates[(size_t)ch].envelopeOffset)
                << "channel " << ch;
            EXPECT_EQ(togetherStates[(size_t)ch].holdPhase, aloneStates[(size_t)ch].holdPhase)
                << "channel " << ch;
            EXPECT_EQ(togetherStates[(size_t)ch].heldSample, aloneStates[(size_t)ch].heldSample)
                << "channel " << ch;
        }
        EXPECT_EQ(togetherRandom.nextInt(), aloneRandom.nextInt());
    }
}

TEST(LofiBandStep, NoiseIsTheGeneratorsOwnDraws)
{
    // The noise floor's draws are computed ahead of the generator: they must be its nextFloat values, from
    // any seed (a fresh generator's seed has bits above the 48 it keeps after a step), at any distance.
    for (const juce::int64 seed : {juce::int64{1}, juce::int64{-7}, juce::int64{0x7edcba9876543210}})
    {
        juce::Random random(seed);
        std::uint64_t drawn = 0;
        for (const std::uint64_t steps : {1u, 2u, 3u, 9u, 1000u, 65537u})
        {
            while (drawn + 1 < steps)
            {
                random.nextFloat();
                ++drawn;
            }
            const float expected = random.nextFloat();
            ++drawn;
            const auto state = kx::RandomJump::ofSteps(steps).apply(static_cast<std::uint64_t>(seed));
            EXPECT_EQ(kx::randomFloatOfState(state), expected) << "seed " << seed << ", step " << steps;
            EXPECT_EQ(state, static_cast<std::uint64_t>(random.getSeed())) << "seed " << seed;
        }
    }

    // The largest state's draw rounds to 1 as a float: nextFloat gives just below 1 for it.
    EXPECT_EQ(kx::randomFloatOfState(0xffffffffffffULL), 1.0f - std::numeric_limits<float>::epsilon());

    // On silence a SAMPLER band at full amount is the noise alone, w (r - 0.5) n 0.2 with the generator's
    // draws one after another: channel 0's samples, then channel 1's. The lengths leave every kind of
    // remainder after the draws taken eight at a time.
    const auto s = kx::makeLofiChunkSettings(1.0f, 100.0f, fs4x);
    constexpr int channels = 3;
    for (const int samples : {203, 13, 12, 1})
    {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        std::vector<Channel> silent(channels, Channel(std::vector<float>((size_t)samples, 0.0f)));
        kx::LofiState states[channels]{};
        kx::LofiState* statePointers[channels];
        float *band[channels], *wet[channels], *gain[channels];
        for (int ch = 0; ch < channels; ++ch)
        {
            statePointers[ch] = &states[ch];
            band[ch] = silent[(size_t)ch].band.data();
            wet[ch] = silent[(size_t)ch].wet.data();
            gain[ch] = silent[(size_t)ch].gain.data();
        }
        juce::Random random(5), reference(5);
        kx::processLofiChannels(s, statePointers, band, wet, gain, channels, samples, random);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const float expected = s.wet * (0.0f + (reference.nextFloat() - 0.5f) * s.noise * 0.2f);
                ASSERT_EQ(silent[(size_t)ch].wet[(size_t)i], expected) << "channel " << ch << " sample " << i;
            }
        EXPECT_EQ(random.nextInt(), reference.nextInt());
    }
}
