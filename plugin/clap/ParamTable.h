// The processor's parameters as CLAP sees them: stable ids, plain-value ranges and defaults, stepped
// flags, texts, and the conversion between CLAP's plain values and JUCE's normalised values.
#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kx::clap
{

class ParamTable
{
  public:
    struct Entry
    {
        clap_id id = CLAP_INVALID_ID;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr; // null for parameters without a range
        bool stepped = false;                         // choices and Booleans
        double minValue = 0.0;
        double maxValue = 1.0;
        double defaultValue = 0.0;
    };

    // Reads the processor's parameters (main thread). Returns false, leaving the table empty, when a
    // parameter has no id string or two ids collide.
    bool build(juce::AudioProcessor& processor);

    uint32_t size() const noexcept { return static_cast<uint32_t>(entries.size()); }
    const Entry& operator[](uint32_t index) const noexcept { return entries[index]; }

    // Index of the parameter with this CLAP id, or -1. No allocation, safe on the audio thread.
    int indexOf(clap_id id) const noexcept;

    bool isValidValue(uint32_t index, double plainValue) const noexcept;
    double plainValue(uint32_t index) const noexcept; // current value
    double toPlain(uint32_t index, float normalised) const noexcept;
    float toNormalised(uint32_t index, double plainValue) const noexcept;

    void fillInfo(uint32_t index, clap_param_info_t& info) const noexcept;
    juce::String textFor(uint32_t index, double plainValue) const;
    // The plain value a text stands for, parsed through the parameter's own text conversion.
    bool valueForText(uint32_t index, const juce::String& text, double& plainValue) const;

  private:
    std::vector<Entry> entries;
    std::vector<std::pair<clap_id, int>> byId; // sorted by id
};

} // namespace kx::clap
