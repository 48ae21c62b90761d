// Loads the built VST3 and LV2 modules from the build tree, as a host does.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kxtest
{
enum class Format
{
    VST3,
    LV2
};

const char* formatName(Format format);

// The description the format's scanner reports for the built module (fails the test when absent).
juce::PluginDescription describe(Format format);

// A new instance of the built module, or nullptr with the error in `error`.
std::unique_ptr<juce::AudioPluginInstance> load(Format format, double sampleRate, int blockSize,
                                                juce::String& error);

// The plug-in's own state (as KX1Processor::getStateInformation writes it) in the form the format's host
// expects in setStateInformation.
juce::MemoryBlock hostStateFor(Format format, juce::AudioPluginInstance& instance,
                               const juce::MemoryBlock& pluginState);

// Hands the plug-in's own state (as KX1Processor::getStateInformation writes it) to a loaded module in
// the form its format's host expects: a VST3 host's state wraps the component's state in base64, an LV2
// host's state is a preset holding it as a base64 string. Afterwards the module is prepared afresh: a
// VST3 module prepares with the restored values; an LV2 module is a new instance that prepares with
// the defaults and then restores the state (which takes effect at once on the first block).
void restorePluginState(Format format, juce::AudioPluginInstance& instance,
                        const juce::MemoryBlock& pluginState, double sampleRate, int blockSize);

// The deterministic music-like test signal of the unit tests, at half level, as an audio buffer;
// the seed picks the noise of its hats.
juce::AudioBuffer<float> musicLikeSignal(int channels, int samples, double sampleRate, int seed = 1);
} // namespace kxtest
