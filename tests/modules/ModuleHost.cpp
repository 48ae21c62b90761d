#include "ModuleHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kxtest
{
namespace
{
juce::AudioPluginFormat& formatFor(Format format)
{
    static juce::VST3PluginFormat vst3;
    static juce::LV2PluginFormat lv2;
    return format == Format::VST3 ? static_cast<juce::AudioPluginFormat&>(vst3) : lv2;
}

juce::String identifierFor(Format format)
{
    if (format == Format::VST3)
        return KX1_VST3_PATH;
    return KX1_LV2_URI;
}
} // namespace

const char* formatName(Format format)
{
    return format == Format::VST3 ? "VST3" : "LV2";
}

juce::PluginDescription describe(Format format)
{
    if (format == Format::LV2)
    {
        static const bool scanned = [] {
            formatFor(Format::LV2).searchPathsForPlugins(juce::FileSearchPath(KX1_LV2_PATH), false, false);
            return true;
        }();
        juce::ignoreUnused(scanned);
    }
    juce::OwnedArray<juce::PluginDescription> found;
    formatFor(format).findAllTypesForFile(found, identifierFor(format));
    EXPECT_EQ(found.size(), 1) << formatName(format);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load(Format format, double sampleRate, int blockSize, juce::String& error)
{
    const auto description = describe(format);
    return formatFor(format).createInstanceFromDescription(description, sampleRate, blockSize, error);
}

juce::AudioBuffer<float> musicLikeSignal(int channels, int samples, double sampleRate, int seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    const double partials[] = {55.0, 110.0, 220.0, 440.0, 1320.0, 3960.0, 9000.0};
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = buffer.getWritePointer(ch);
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / sampleRate;
            double v = 0.0;
            for (size_t p = 0; p < std::size(partials); ++p)
            {
                const double swell = 0.6 + 0.4 * std::sin(2.0 * juce::MathConstants<double>::pi * (0.5 + p * 0.3) * t);
                v += swell / (1.0 + p) * std::sin(2.0 * juce::MathConstants<double>::pi * partials[p] * t + ch * 0.3);
            }
            // A percussive burst four times a second.
            const double beat = std::fmod(t, 0.25);
            v += 0.8 * std::exp(-beat * 40.0) * (random.nextFloat() * 2.0f - 1.0f);
            out[i] = static_cast<float>(0.25 * v);
        }
    }
    return buffer;
}
} // namespace kxtest
