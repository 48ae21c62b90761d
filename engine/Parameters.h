// The host parameters' identity, and the crossover frequency tables behind the four split choices.
#pragma once

#include "engine/dsp/Crossover.h"

#include <juce_core/juce_core.h>

namespace kx
{
// One row of crossover frequencies (Hz, rising) behind a split choice parameter.
struct CrossoverChoiceRow
{
    const float* values;
    int count;
};

// Rows for xo1 (SUB/LOW) to xo4 (HIGH/AIR).
extern const CrossoverChoiceRow crossoverChoices[crossoverSplits];

// "180", "1.5K", "2K", "10K": the item text of a crossover frequency.
juce::String crossoverItemText(float hz);

// The crossover split frequencies from the four choice values (item indices, as the host stores them):
// each clamped to its row and kept at least 1.2 times the split below. Split is clamped to 0..3.
float spacedCrossoverFrequency(const float choiceValues[crossoverSplits], int split) noexcept;
} // namespace kx
