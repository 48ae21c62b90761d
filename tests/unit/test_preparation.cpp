// Preparation: rates, impulse-response rebuilds, fixed designs, smoothers, cleared states and the reported
// latency.
#include "ProcessorHarness.h"
#include "engine/KX1Processor.h"
#include "engine/dsp/MinimumPhase.h"
#include "tests/support/EverythingOn.h"
#include "tests/support/MusicLikeSignal.h"
#include "tests/support/SameBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Sets a parameter by its plain value and converts it to the host's 0 to 1 range first, so callers
// pass decibels, percent or a choice index directly. A failed ASSERT here returns only from this
// helper, so the calling test carries on and fails on its later checks.
void setParameter(KX1Processor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Counts the latency changes the processor reports to its listeners (as a host's wrapper would hear them).
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    // Only notifications flagged as latency changes are counted; parameter changes and other
    // processor changes leave the count alone.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

// Steps a smoother takes from a new target to reaching it.
int rampSteps(juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother)
{
    // Moving the target one unit past the current target makes it differ from the present value,
    // so a ramp starts. The number of getNextValue calls until isSmoothing turns false is then the
    // ramp length in samples; for example, 30 ms at 176400 Hz gives 5292.
    smoother.setTargetValue(smoother.getTargetValue() + 1.0f);
    int steps = 0;
    while (smoother.isSmoothing())
    {
        smoother.getNextValue();
        ++steps;
    }
    return steps;
}

using kx::testing::sameBits;
using kx::testing::Signal;

// Music on the main input, a silent sidechain.
Signal musicWithSilentSidechain(int numSamples)
{
    Signal s;
    s.main.resize(2);
    // The music is made for 48000 Hz whatever rate the processor under test runs at. The sidechain
    // gets two zeroed channels of the same length, so only the main input drives the output.
    kx::testing::makeMusicLikeSignal(s.main[0], s.main[1], numSamples, 48000.0);
    s.side.assign(2, std::vector<float>(static_cast<size_t>(numSamples), 0.0f));
    return s;
}
} // namespace

TEST(Preparation, FirstPreparationAt44100With4X)
{
    KX1Processor processor;
    setParameter(processor, kx::ids::oversample, 1.0f); // "4X"
    setParameter(processor, kx::ids::mix, 40.0f);
    setParameter(processor, kx::ids::input, -6.0f);
    setParameter(processor, kx::ids::output, 3.0f);
    // Parameters are set before preparation, so preparation itself has to pick them up. Choice
    // index 1 is 4X, which gives 4 × 44100 = 176400 Hz oversampled, while the impulse responses
    // stay at the host rate.
    processor.prepareToPlay(44100.0, 512);

    EXPECT_EQ(processor.sampleRate, 44100.0);
    EXPECT_EQ(processor.blockSize, 512);
    EXPECT_EQ(processor.osIndex, 1);
    EXPECT_EQ(processor.osRate, 176400.0);
    EXPECT_EQ(processor.impulseRate, 44100.0);

    // Six responses, one pair per factor, each as long as its table at that rate.
    const int samplerLengths[] = {8192, 16384, 65536}, tapeLengths[] = {32768, 65536, 262144};
    // All three factors get responses, not just the chosen one, and each length scales with that
    // factor's oversampled rate. For the sampler, 2X gives 4096 × 88200 / 44100 = 8192 and 16X
    // gives 4096 × 16 = 65536; the tape lengths scale from 16384 the same way.
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(processor.lofiKernels->samplerLengths[k], samplerLengths[k]) << "factor index " << k;
        EXPECT_EQ(processor.lofiKernels->tapeLengths[k], tapeLengths[k]) << "factor index " << k;
    }

    // Smoothers at the parameter values with no ramp pending; ramps of 30 ms and 100 ms at 176400 Hz.
    EXPECT_FALSE(processor.mixSmoother.isSmoothing());
    EXPECT_FALSE(processor.inputGainSmoother.isSmoothing());
    EXPECT_FALSE(processor.outputGainSmoother.isSmoothing());
    EXPECT_FALSE(processor.makeupSmoother.isSmoothing());
    // Each smoother starts at its target with no ramp pending: mix 40 % as 0.4, input −6 dB as
    // about 0.501 linear and output +3 dB as about 1.413 linear.
    EXPECT_EQ(processor.mixSmoother.getCurrentValue(), 40.0f * 0.01f);
    EXPECT_EQ(processor.inputGainSmoother.getCurrentValue(), std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_EQ(processor.outputGainSmoother.getCurrentValue(), std::pow(10.0f, 3.0f / 20.0f));
    EXPECT_EQ(processor.makeupSmoother.getCurrentValue(), 0.0f);
    // Ramp lengths follow the oversampled rate: 0.030 × 176400 = 5292 steps for mix and output
    // gain, and 0.100 × 176400 = 17640 for makeup. The input gain ramp is not measured.
    EXPECT_EQ(rampSteps(processor.mixSmoother), 5292);
    EXPECT_EQ(rampSteps(processor.outputGainSmoother), 5292);
    EXPECT_EQ(rampSteps(processor.makeupSmoother), 17640);

    // Fixed designs at the oversampled rate.
    EXPECT_TRUE(sameBits(processor.presenceEq[1].coeffs, kx::makePeakingCoeffs(3000.0, 2.5, 0.9, 176400.0)));
    // Each design must match, bit for bit, a fresh design at 176400 Hz. A design left at the host
    // rate, or one rounded differently, fails.
    EXPECT_TRUE(sameBits(processor.lowShelfEq[0].coeffs, kx::makeLowShelfCoeffs(90.0, 1.5, 1.0, 176400.0)));
    EXPECT_TRUE(sameBits(processor.loudSubCoeffs, kx::makeSvfCoeffs(160.0f, 0.9, 176400.0)));
    for (int s = 0; s < 4; ++s)
    {
        // Each of the four splits stores the frequency its parameter gives, and a makeSvfCoeffs
        // design at that frequency with Q 0.70710678.
        EXPECT_EQ(processor.crossoverHz[size_t(s)], processor.crossoverFrequency(s)) << "split " << s;
        EXPECT_TRUE(sameBits(processor.crossoverCoeffs[size_t(s)],
                             kx::makeSvfCoeffs(processor.crossoverFrequency(s), 0.70710678, 176400.0)))
            << "split " << s;
    }

    // The reported latency is that of the chosen factor's main oversampler, rounded to whole
    // samples; at 4X it has to be above zero.
    EXPECT_EQ(processor.getLatencySamples(),
              juce::roundToInt(processor.mainOversamplers[1]->latencyInSamples()));
    EXPECT_GT(processor.getLatencySamples(), 0);
}

TEST(Preparation, AUsedInstanceThenSoundsAsAFreshOne)
{
    // A host's new preparation, or a change of the oversampling choice between blocks, clears every filter,
    // follower and LOFI state and redoes every cached design at the new rate: the used instance then renders
    // exactly what a fresh one prepared that way renders. Everything is on; with LOFI off the bands also
    // reach LOUD's sub filter. No automatic makeup: its ramp runs on across a change of choice.
    const struct
    {
        const char* name;
        double firstRate;
        int firstChoice;
        // A rate of 0 means no prepareToPlay call: only the oversample parameter changes, and the
        // next processed block has to make the switch.
        double rate; // 0: no new preparation, the choice changes between blocks
        int choice;
        // Passed to switchEverythingOn; the case names give 0 as LOFI off, 1 as SAMPLER and 2 as
        // TAPE.
        float lofimode;
    } cases[] = {
        {"prepared again at 48 kHz 16X after 44.1 kHz 4X, TAPE", 44100.0, 1, 48000.0, 2, 2.0f},
        {"prepared again at 48 kHz 16X, SAMPLER", 48000.0, 2, 48000.0, 2, 1.0f},
        {"prepared again at 44.1 kHz 4X after 96 kHz 2X, SAMPLER", 96000.0, 0, 44100.0, 1, 1.0f},
        {"prepared again at 44.1 kHz 4X after 48 kHz 4X, LOFI off", 48000.0, 1, 44100.0, 1, 0.0f},
        {"choice 4X to 2X between blocks, TAPE", 48000.0, 1, 0.0, 0, 2.0f},
        {"choice 16X to 4X between blocks, LOFI off", 48000.0, 2, 0.0, 1, 0.0f},
    };
    const int n = 4096;
    const Signal in = musicWithSilentSidechain(n);

    for (const auto& c : cases)
    {
        // For a change of choice without preparation the used instance keeps its first rate, so
        // the fresh instance is built at that rate too.
        const double rate = c.rate > 0.0 ? c.rate : c.firstRate;
        auto used = kx::testing::makeProcessor(2, 2, c.firstRate, 512, c.firstChoice);
        auto fresh = kx::testing::makeProcessor(2, 2, rate, 512, c.choice);
        for (auto* p : {used.get(), fresh.get()})
        {
            kx::testing::switchEverythingOn(*p, c.lofimode, 70.0f);
            setParameter(*p, kx::ids::autogain, 0.0f);
        }
        // One pass through the signal fills every state of the used instance before the switch, so
        // any state the switch fails to clear would show up later.
        kx::testing::run(*used, in, {512});
        setParameter(*used, kx::ids::oversample, static_cast<float>(c.choice));
        if (c.rate > 0.0)
            used->prepareToPlay(c.rate, 512);

        // Both instances now receive the same input. Because the sample-by-sample != comparison
        // also counts a NaN as a difference, a NaN in either output fails the test.
        const auto a = kx::testing::run(*used, in, {512});
        const auto b = kx::testing::run(*fresh, in, {512});
        for (size_t ch = 0; ch < 2; ++ch)
        {
            int differences = 0;
            for (size_t i = 0; i < a[ch].size(); ++i)
                differences += a[ch][i] != b[ch][i];
            EXPECT_EQ(differences, 0) << c.name << ", channel " << ch;
        }
        // Two silent outputs would also compare equal, so the fresh output must carry real level
        // for the equality to mean anything.
        EXPECT_GT(kx::testing::rms(b[0], 0), 0.01) << c.name;
    }
}

TEST(Preparation, ReportsTheLatencyOfEachFactorOnce)
{
    KX1Processor processor;
    LatencyListener listener;
    processor.addListener(&listener);
    EXPECT_EQ(processor.getLatencySamples(), 0);

    int previous = 0, expectedChanges = 0;
    // Returning to choice 0 at the end checks that a move back to an earlier factor is reported
    // again.
    for (int choice : {0, 1, 2, 0})
    {
        setParameter(processor, kx::ids::oversample, float(choice));
        processor.prepareToPlay(48000.0, 512);
        const int latency = juce::roundToInt(processor.mainOversamplers[size_t(choice)]->latencyInSamples());
        EXPECT_EQ(processor.getLatencySamples(), latency) << "choice " << choice;
        // A change is expected only when the latency differs from the last one reported, starting
        // from 0. If the three factors have distinct, nonzero latencies, the four preparations
        // give four changes.
        if (latency != previous)
            ++expectedChanges;
        previous = latency;
        EXPECT_EQ(listener.latencyChanges, expectedChanges) << "choice " << choice;

        // A second preparation for the same factor tells nobody.
        processor.prepareToPlay(48000.0, 512);
        EXPECT_EQ(listener.latencyChanges, expectedChanges) << "repeated, choice " << choice;
    }
    EXPECT_GT(expectedChanges, 2) << "the three factors should have three different latencies";

    // The switch to a factor (what the audio thread runs on an oversampling change) reports nothing itself.
    processor.prepareOversampling(2);
    // prepareOversampling moves osIndex to 2, yet the reported latency stays at choice 0's value
    // and the listener hears nothing. Here only prepareToPlay reports latency.
    EXPECT_EQ(processor.osIndex, 2);
    EXPECT_EQ(processor.getLatencySamples(), previous);
    EXPECT_EQ(listener.latencyChanges, expectedChanges);
    processor.removeListener(&listener);
}

TEST(Preparation, RebuildsResponsesOnlyWhenTheRateMovesMoreThanHalfAHertz)
{
    KX1Processor processor;
    processor.prepareToPlay(44100.0, 512);
    // The kernel object itself is kept, so the later checks can compare identity rather than
    // content.
    const auto before = processor.lofiKernels;

    // 44100.4 is within half a hertz of 44100, so the kernels are kept and impulseRate also keeps
    // the old 44100 rather than taking the new rate.
    processor.prepareToPlay(44100.4, 512);
    EXPECT_EQ(processor.impulseRate, 44100.0);
    EXPECT_EQ(processor.lofiKernels, before) << "0.4 Hz: responses kept";
    EXPECT_EQ(processor.lofiKernels->samplerLengths[0], 8192);

    // At 1 Hz apart the responses are rebuilt: sampler index 0 becomes ceil(8192 × 44101 / 44100)
    // = ceil(8192.19) = 8193.
    processor.prepareToPlay(44101.0, 512);
    EXPECT_EQ(processor.impulseRate, 44101.0);
    EXPECT_NE(processor.lofiKernels, before);
    EXPECT_EQ(processor.lofiKernels->hostRate, 44101.0);
    EXPECT_EQ(processor.lofiKernels->samplerLengths[0], 8193) << "1 Hz: responses rebuilt";
    EXPECT_EQ(processor.lofiKernels->tapeLengths[2], 262150); // ceil(16384 x 16 x 44101 / 44100)
}

TEST(Preparation, BlockSizeBelowOneIsOne)
{
    KX1Processor processor;
    setParameter(processor, kx::ids::oversample, 2.0f); // "16X"
    // A block size of 0 is raised to 1. The sidechain buffer then holds one host-rate sample, and
    // the band and detector buffers hold 16, one block at 16X.
    processor.prepareToPlay(44100.0, 0);
    EXPECT_EQ(processor.blockSize, 1);
    EXPECT_EQ(processor.sidechainBuffer.getNumSamples(), 1);
    EXPECT_EQ(processor.bandBuffer.getNumSamples(), 16);
    EXPECT_EQ(processor.detectorBuffer.getNumSamples(), 16);
}

TEST(Preparation, LowestInputAndOutputMeanSilence)
{
    const struct
    {
        float db;
        float gain;
    } cases[] = {{-60.0f, 0.0f},
                 {-59.9f, 0.0f},
                 {-59.8f, std::pow(10.0f, -59.8f / 20.0f)},
                 {12.0f, std::pow(10.0f, 0.6f)}};
    // Input and output share one mapping: −60 and −59.9 dB give an exact zero gain, −59.8 dB gives
    // the plain 10^(dB/20), and +12 dB gives 10^0.6 ≈ 3.98. After the parameter's conversion, the
    // silence floor lies between −59.9 and −59.8 dB.
    for (const auto& c : cases)
    {
        KX1Processor processor;
        setParameter(processor, kx::ids::input, c.db);
        setParameter(processor, kx::ids::output, c.db);
        // The values are read right after preparation, with no ramp pending, so exact float
        // equality holds.
        processor.prepareToPlay(44100.0, 64);
        EXPECT_EQ(processor.inputGainSmoother.getCurrentValue(), c.gain) << c.db << " dB";
        EXPECT_EQ(processor.outputGainSmoother.getCurrentValue(), c.gain) << c.db << " dB";
    }
}

TEST(Preparation, LowHostRateClampsDesignsButKeepsTheSplit)
{
    KX1Processor processor;
    setParameter(processor, kx::ids::oversample, 0.0f); // "2X"
    setParameter(processor, kx::ids::xo4, 6.0f);        // 14 kHz
    processor.prepareToPlay(8000.0, 128);
    EXPECT_EQ(processor.osRate, 16000.0);
    // The split keeps its 14 kHz setting, even though that is above the 8000 Hz Nyquist of the
    // 16000 Hz oversampled rate; only its design is made at 7200 Hz.
    EXPECT_EQ(processor.crossoverHz[3], 14000.0f);
    EXPECT_TRUE(sameBits(processor.crossoverCoeffs[3], kx::makeSvfCoeffs(7200.0f, 0.70710678, 16000.0)));
    // LOUD's sub design stays at 160 Hz at this low rate.
    EXPECT_TRUE(sameBits(processor.loudSubCoeffs, kx::makeSvfCoeffs(160.0f, 0.9, 16000.0)));
    EXPECT_EQ(processor.lofiKernels->samplerLengths[0], 1487); // ceil(4096 x 16000 / 44100)
}

TEST(Preparation, UnusableRateOrBlockSizePreparesNothingAndPassesAudioThrough)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The rates cover negative, zero and non-finite values. Among the block sizes, max / 16 + 1 is
    // the smallest block whose 16X length leaves the int range, while max / 16 still fits in an
    // int but not in memory.
    const struct
    {
        const char* name;
        double rate;
        int block;
    } cases[] = {
        {"negative rate", -48000.0, 512},
        {"zero rate", 0.0, 512},
        {"NaN rate", std::numeric_limits<double>::quiet_NaN(), 512},
        {"infinite rate", inf, 512},
        {"negative infinite rate", -inf, 512},
        {"block whose oversampled length is no int", 48000.0, std::numeric_limits<int>::max() / 16 + 1},
        {"largest int block", 48000.0, std::numeric_limits<int>::max()},
        // Its work buffers alone would take about 300 GB.
        {"block beyond the machine's memory", 48000.0, std::numeric_limits<int>::max() / 16},
    };
    const int n = 1024;
    // Four channels, so the sidechain bus is fed as well; each channel gets its own phase.
    juce::AudioBuffer<float> in(4, n);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < n; ++i)
            in.setSample(ch, i, 0.5f * std::sin(0.01f * static_cast<float>(i) + static_cast<float>(ch)));

    for (const auto& c : cases)
        for (const bool preparedBefore : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (preparedBefore ? ", prepared before" : ""));
            KX1Processor processor;
            // The prepared-before pass checks that a failed preparation also undoes an earlier
            // good one, including its reported latency.
            if (preparedBefore)
            {
                processor.prepareToPlay(48000.0, 512);
                ASSERT_TRUE(processor.isPrepared());
                ASSERT_GT(processor.getLatencySamples(), 0);
            }
            // No exception and no partial preparation is allowed, and the reported latency falls
            // back to 0.
            EXPECT_NO_THROW(processor.prepareToPlay(c.rate, c.block));
            EXPECT_FALSE(processor.isPrepared());
            EXPECT_EQ(processor.getLatencySamples(), 0);

            auto out = in;
            juce::MidiBuffer midi;
            processor.processBlock(out, midi);
            // memcmp compares raw bytes, so the main pair has to come out of the unprepared
            // processor bit-identical to its input.
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(std::memcmp(out.getReadPointer(ch), in.getReadPointer(ch), sizeof(float) * n), 0)
                    << ch;

            // A good preparation afterwards must still succeed, so a failed one leaves the
            // instance usable.
            processor.prepareToPlay(48000.0, 512);
            EXPECT_TRUE(processor.isPrepared());
        }
}
