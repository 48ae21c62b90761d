#include "ModuleHost.h"

#include "tests/support/MusicLikeSignal.h"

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
        static const bool scanned = []
        {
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

std::unique_ptr<juce::AudioPluginInstance> load(Format format, double sampleRate, int blockSize,
                                                juce::String& error)
{
    const auto description = describe(format);
    return formatFor(format).createInstanceFromDescription(description, sampleRate, blockSize, error);
}

juce::MemoryBlock hostStateFor(Format format, juce::AudioPluginInstance& instance,
                               const juce::MemoryBlock& pluginState)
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

void restorePluginState(Format format, juce::AudioPluginInstance& instance,
                        const juce::MemoryBlock& pluginState, double sampleRate, int blockSize)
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
    std::vector<float> left, right;
    kx::testing::makeMusicLikeSignal(left, right, samples, sampleRate,
                                     0x12345678u + static_cast<uint32_t>(seed));
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& source = ch == 0 ? left : right;
        // Half level: the sweeps add up to +12 dB of input and output gain on top.
        for (int i = 0; i < samples; ++i)
            buffer.setSample(ch, i, 0.5f * source[static_cast<size_t>(i)]);
    }
    return buffer;
}
} // namespace kxtest
