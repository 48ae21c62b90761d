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

juce::MemoryBlock hostStateFor(Format format, juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState;
    if (format == Format::VST3)
    {
        juce::XmlElement xml("VST3PluginState");
        xml.createNewChildElement("IComponent")->addTextElement(pluginState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    }
    else
    {
        // Keep the host's own preset text and replace the string that carries the plug-in's state.
        juce::MemoryBlock current;
        instance.getStateInformation(current);
        const auto text = current.toString();
        const juce::String key = "StateString> \"";
        const auto start = text.indexOf(key);
        EXPECT_GE(start, 0) << text;
        const auto valueStart = start + key.length();
        const auto valueEnd = text.indexOfChar(valueStart, '"');
        const auto replaced =
            text.substring(0, valueStart) + pluginState.toBase64Encoding() + text.substring(valueEnd);
        hostState.replaceAll(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    }
    return hostState;
}

void restorePluginState(Format format, juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState,
                        double sampleRate, int blockSize)
{
    const auto hostState = hostStateFor(format, instance, pluginState);
    instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));

    // JUCE's VST3 host skips a preparation that repeats the current one; releasing first makes it a
    // new one. JUCE's LV2 host instead creates a new plug-in instance on every preparation, which
    // prepares the processor at its defaults and only then restores the state.
    instance.releaseResources();
    instance.prepareToPlay(sampleRate, blockSize);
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
