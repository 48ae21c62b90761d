// Fuzz target (Clang's libFuzzer) for restoring a state: whatever the bytes, the restore must not crash,
// every parameter must be finite and inside its range afterwards, and a block processed then must come out
// finite. Seeds: tests/fuzz/corpus (states the plug-in wrote, older forms, values that are not finite).
#include "engine/KX1Processor.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// One processor for the whole run: building one takes longer than thousands of inputs.
struct Fixture
{
    KX1Processor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> buffer{4, 256}; // main and sidechain, stereo
    juce::MidiBuffer midi;

    Fixture()
    {
        processor.getStateInformation(defaultState);
        processor.prepareToPlay(44100.0, buffer.getNumSamples());
    }
};

void require(bool condition, const char* what, const juce::String& detail = {})
{
    if (condition)
        return;
    std::fprintf(stderr, "%s %s\n", what, detail.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;
    if (size > static_cast<size_t>(INT_MAX))
        return 0;

    // Every input starts from the default state.
    processor.setStateInformation(fixture.defaultState.getData(),
                                  static_cast<int>(fixture.defaultState.getSize()));
    processor.setStateInformation(data, static_cast<int>(size));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        require(ranged != nullptr, "a parameter without a range");
        const auto id = ranged->getParameterID();
        const float normalised = ranged->getValue();
        require(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f, "normalised value",
                id);
        const auto& range = ranged->getNormalisableRange();
        const float plain = processor.apvts.getRawParameterValue(id)->load();
        require(std::isfinite(plain) && plain >= range.start && plain <= range.end, "value outside its range",
                id);
    }

    for (int ch = 0; ch < fixture.buffer.getNumChannels(); ++ch)
        for (int i = 0; i < fixture.buffer.getNumSamples(); ++i)
            fixture.buffer.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i + 17 * ch)));
    processor.processBlock(fixture.buffer, fixture.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < fixture.buffer.getNumSamples(); ++i)
            require(std::isfinite(fixture.buffer.getSample(ch, i)), "non-finite output after the restore");
    return 0;
}
