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

// A deterministic, music-like stereo test signal: a few partials with slow amplitude movement and
// short percussive bursts.
juce::AudioBuffer<float> musicLikeSignal(int channels, int samples, double sampleRate, int seed = 1);
} // namespace kxtest
