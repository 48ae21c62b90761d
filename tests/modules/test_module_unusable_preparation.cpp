// A host that prepares the VST3 or LV2 module for a sample rate that is not a finite positive number:
// nothing reaches the host as an exception, the module passes audio through untouched (as before any
// preparation), and a later usable preparation sounds as a fresh instance's.
#include "ModuleHost.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr int block = 512;

// Main input from the test signal's block k, silent sidechain; processed in place.
juce::AudioBuffer<float> process(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& signal,
                                 int k)
{
    juce::AudioBuffer<float> buffer(4, block);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom(ch, 0, signal, ch, k * block, block);
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
    return buffer;
}

bool sameMainChannels(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int bStart = 0)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            if (a.getSample(ch, i) != b.getSample(ch, bStart + i))
                return false;
    return true;
}
} // namespace

TEST(ModuleUnusablePreparation, RatesThatAreNotFinitePositivePassAudioThrough)
{
    constexpr double rate = 48000.0;
    constexpr int blocks = 4;
    const auto signal = kxtest::musicLikeSignal(2, block * blocks, rate, 5);
    const double unusableRates[] = {-48000.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};

    for (auto format : {kxtest::Format::VST3, kxtest::Format::LV2})
    {
        SCOPED_TRACE(kxtest::formatName(format));
        juce::String error;
        auto fresh = kxtest::load(format, rate, block, error);
        ASSERT_NE(fresh, nullptr) << error;
        fresh->prepareToPlay(rate, block);
        std::vector<juce::AudioBuffer<float>> expected;
        for (int k = 0; k < blocks; ++k)
            expected.push_back(process(*fresh, signal, k));
        ASSERT_FALSE(sameMainChannels(expected[1], signal, block)) << "a prepared module processes";

        for (const double unusable : unusableRates)
        {
            SCOPED_TRACE(unusable);
            auto instance = kxtest::load(format, rate, block, error);
            ASSERT_NE(instance, nullptr) << error;
            // Once never prepared for a usable rate, then once after such a preparation.
            for (const bool preparedBefore : {false, true})
            {
                SCOPED_TRACE(preparedBefore ? "prepared before" : "first preparation");
                if (preparedBefore)
                {
                    instance->prepareToPlay(rate, block);
                    process(*instance, signal, 0);
                    instance->releaseResources();
                }
                instance->prepareToPlay(unusable, block);
                for (int k = 0; k < 2; ++k)
                    EXPECT_TRUE(sameMainChannels(process(*instance, signal, k), signal, k * block)) << k;
                instance->releaseResources();

                instance->prepareToPlay(rate, block);
                for (int k = 0; k < blocks; ++k)
                    EXPECT_TRUE(
                        sameMainChannels(process(*instance, signal, k), expected[static_cast<size_t>(k)]))
                        << k;
                instance->releaseResources();
            }
        }
    }
}
