// The 28 host parameters in host order, and the crossover split frequencies.
#include "engine/Parameters.h"
#include "engine/KX1Processor.h"
#include "engine/ParameterChoices.h"
#include "engine/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace kx
{
namespace
{
// Each row lists one split's choice frequencies in ascending order, and the item index of the
// choice picks from it. Its length must match the count given for it in crossoverChoices (11, 8,
// 7, 7).
const float xo1Values[] = {30, 40, 50, 60, 70, 80, 90, 100, 120, 150, 180};
const float xo2Values[] = {150, 200, 250, 300, 400, 500, 600, 700};
const float xo3Values[] = {1000, 1500, 2000, 2500, 3000, 4000, 5000};
const float xo4Values[] = {5000, 6000, 7000, 8000, 10000, 12000, 14000};

// Skews as the framework's setSkewForCentre computes them in single precision.
constexpr float releaseSkew = 0.295098692f; // centre 200 ms
constexpr float attackSkew = 0.299851477f;  // centre 10 ms
constexpr float scfreqSkew = 0.198851392f;  // centre 632 Hz
constexpr float afreqSkew = 0.331369996f;   // centre 141 Hz
// The 0.1 step used by the float parameters that move in tenths; a step of 0 elsewhere leaves the
// range continuous.
constexpr float tenth = 0.1f;

// The fields follow the order of juce::NormalisableRange's arguments (start, end, step, skew).
// versionHint becomes the ParameterID's version hint.
struct FloatEntry
{
    const char* id;
    const char* name;
    float start, end, step, skew, defaultValue;
    int versionHint;
};

struct ChoiceEntry
{
    const char* id;
    const char* name;
    // The item labels are UTF-8 text, and defaultIndex counts from 0 into them.
    std::initializer_list<const char*> items;
    int defaultIndex;
    int versionHint;
};

struct BoolEntry
{
    const char* id;
    const char* name;
    bool defaultValue;
    int versionHint;
};

// There is one add overload per entry type, chosen by the type of the braced entry at each call.
void add(juce::AudioProcessorValueTreeState::ParameterLayout& layout, const FloatEntry& p)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{p.id, p.versionHint}, p.name,
        juce::NormalisableRange<float>(p.start, p.end, p.step, p.skew), p.defaultValue));
}

void add(juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ChoiceEntry& p)
{
    juce::StringArray items;
    for (const auto* item : p.items)
        items.add(juce::CharPointer_UTF8(item));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{p.id, p.versionHint}, p.name,
                                                            items, p.defaultIndex));
}

void add(juce::AudioProcessorValueTreeState::ParameterLayout& layout, const BoolEntry& p)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{p.id, p.versionHint}, p.name,
                                                          p.defaultValue));
}
} // namespace

// Each count here must equal the element count of its array, because choiceIndex clamps a raw
// value to count - 1 and anything larger would read past the row.
const CrossoverChoiceRow crossoverChoices[crossoverSplits] = {
    {xo1Values, 11},
    {xo2Values, 8},
    {xo3Values, 7},
    {xo4Values, 7},
};

// Worked examples: 150 gives "150"; 1500 gives "1.5K", since the remainder is 500; 2000 gives
// "2K"; 12000 gives "12K", because values of 10000 and above never get a decimal.
juce::String crossoverItemText(float hz)
{
    if (hz < 1000.0f)
        return juce::String(juce::roundToInt(hz));
    const float thousands = hz / 1000.0f;
    if (hz < 10000.0f && std::fmod(hz, 1000.0f) > 0.0f)
        return juce::String(thousands, 1) + "K";
    return juce::String(juce::roundToInt(thousands)) + "K";
}

float spacedCrossoverFrequency(const float choiceValues[crossoverSplits], int split) noexcept
{
    float f[crossoverSplits];
    for (int s = 0; s < crossoverSplits; ++s)
    {
        const auto& row = crossoverChoices[s];
        const int i = choiceIndex(choiceValues[s], row.count);
        f[s] = row.values[i];
    }
    // This runs upward from split 1, so a raised frequency feeds the next comparison. For example,
    // xo1 at 180 and xo2 at 150 give 216, and xo3 and xo4 both at 5000 give 6000, because each
    // split ends up at least 1.2 times the one below it.
    for (int s = 1; s < crossoverSplits; ++s)
        f[s] = std::max(f[s], 1.2f * f[s - 1]);
    // An out-of-range split is clamped to the nearest valid split, never rejected.
    return f[std::clamp(split, 0, crossoverSplits - 1)];
}
} // namespace kx

juce::AudioProcessorValueTreeState::ParameterLayout KX1Processor::createParameterLayout()
{
    using namespace kx;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The order of these add calls is the host order of the parameters.
    add(layout, FloatEntry{ids::comp, "Comp", 0.0f, 100.0f, tenth, 1.0f, 29.0f, 6});
    add(layout, FloatEntry{ids::input, "In", -60.0f, 12.0f, tenth, 1.0f, 0.0f, 3});
    add(layout, FloatEntry{ids::output, "Out", -60.0f, 12.0f, tenth, 1.0f, 0.0f, 3});
    add(layout, FloatEntry{ids::release, "Release", 10.0f, 2000.0f, 0.0f, releaseSkew, 270.0f, 3});
    add(layout, FloatEntry{ids::attack, "Attack", 0.1f, 100.0f, 0.0f, attackSkew, 15.0f, 3});
    add(layout, FloatEntry{ids::scfreq, "Sidechain Freq", 20.0f, 20000.0f, 0.0f, scfreqSkew, 32.0f, 5});
    add(layout, FloatEntry{ids::dynamic, "Dynamic", 0.0f, 100.0f, 1.0f, 1.0f, 21.0f, 5});
    add(layout, FloatEntry{ids::scamount, "Sidechain", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, 3});

    // These are item indexes, giving defaults of 50, 300, 2500 and 14000 Hz.
    const int crossoverDefaults[crossoverSplits] = {2, 3, 3, 6};
    for (int s = 0; s < crossoverSplits; ++s)
    {
        juce::StringArray items;
        const auto& row = crossoverChoices[s];
        for (int i = 0; i < row.count; ++i)
            items.add(crossoverItemText(row.values[i]));
        // The crossover ids come from ids::crossovers in split order. All four share version hint
        // 3 and get the names "Crossover 1" to "Crossover 4".
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{ids::crossovers[s], 3},
                                                                "Crossover " + juce::String(s + 1), items,
                                                                crossoverDefaults[s]));
    }

    add(layout, ChoiceEntry{ids::lofimode, "Lofi Mode", {"OFF", "SAMPLER", "TAPE"}, 1, 3});
    add(layout, FloatEntry{ids::lofiamt, "Lofi", 0.0f, 100.0f, tenth, 1.0f, 63.0f, 4});
    add(layout, ChoiceEntry{ids::dither, "Dither", {"12", "16", "24"}, 2, 3});
    add(layout, BoolEntry{ids::autogain, "Gain Auto", true, 3});
    add(layout, BoolEntry{ids::aphase, "Analog Phase", false, 4});
    add(layout, FloatEntry{ids::afreq, "Phase Freq", 20.0f, 1000.0f, 0.0f, afreqSkew, 80.0f, 4});
    add(layout, ChoiceEntry{ids::ashift, "Phase Shift", {"90\xc2\xb0", "180\xc2\xb0", "360\xc2\xb0"}, 1, 4});
    add(layout, ChoiceEntry{ids::lowcut, "Low Cut", {"OFF", "10", "20", "30"}, 0, 4});
    add(layout, FloatEntry{ids::mix, "Mix", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, 3});
    add(layout, ChoiceEntry{ids::stereo, "Stereo", {"STEREO", "DUAL", "M/S"}, 1, 6});
    add(layout, ChoiceEntry{ids::oversample, "Oversample", {"2X", "4X", "16X"}, 1, 7});
    add(layout, FloatEntry{ids::upward, "Upward", 0.0f, 100.0f, 1.0f, 1.0f, 31.0f, 7});
    add(layout, BoolEntry{ids::autosub, "Automatic Sub", true, 7});
    add(layout, BoolEntry{ids::loud, "Loud", false, 7});
    add(layout, BoolEntry{ids::mask, "Mask", false, 7});
    add(layout, ChoiceEntry{ids::knee, "Knee", {"SOFT", "HARD"}, 1, 6});

    return layout;
}

float KX1Processor::crossoverFrequency(int split) const noexcept
{
    // These are the raw choice values, read fresh on each call. The lookup and spacing happen in
    // spacedCrossoverFrequency, so the result agrees with the same values passed there directly.
    const float choices[kx::crossoverSplits] = {xo1Param->load(), xo2Param->load(), xo3Param->load(),
                                                xo4Param->load()};
    return kx::spacedCrossoverFrequency(choices, split);
}
