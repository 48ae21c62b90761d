// The patch page's constant tables, its fixed geometry (page pixels of the 760 x 420 page) and the texts
// it prints. Pure functions of their arguments: the page, its tests and its tools share them.
#pragma once

#include "engine/Routing.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace kx::ui
{
// One module row: its label, the id of the parameter its knob drives, and its cable colour (ARGB).
struct ModuleRow
{
    const char* label;
    const char* paramId;
    std::uint32_t colour;
};

// The values a module's knob can take, in the parameter's own units, rising.
struct StepTable
{
    const float* values;
    int count;
};

// The frequency range (Hz) of a band column's logarithmic axis.
struct AxisRange
{
    float lo;
    float hi;
};

extern const ModuleRow moduleRows[numModules];       // by ModuleId
extern const StepTable moduleStepTables[numModules]; // by ModuleId
extern const char* const bandNames[numBands];        // by Band
extern const AxisRange bandAxisRanges[numBands];     // by Band

// Geometry, page pixels.
namespace patch
{
constexpr float columnPitch = 110.0f;
constexpr float columnWidth = 102.0f;
constexpr float axisInset = 12.0f; // axis start from a column's left edge
constexpr float axisLength = 78.0f;
constexpr float handleCentreY = 132.0f;
constexpr float firstRowCentreY = 180.0f;
constexpr float rowPitch = 48.0f;
constexpr float rowLeft = 28.0f;
constexpr float rowWidth = 154.0f;
constexpr float gripX = 37.0f;
constexpr float textX = 52.0f;
constexpr float knobX = 128.0f;
constexpr float outputJackX = 162.0f;

constexpr float columnLeft(int column) noexcept
{
    return 190.0f + columnPitch * static_cast<float>(column);
}
constexpr float bandJackX(int band) noexcept
{
    return 241.0f + columnPitch * static_cast<float>(band);
}
constexpr float slotCentreY(float slot) noexcept
{
    return firstRowCentreY + rowPitch * slot;
}

// x of frequency hz on the axis of a band column, clamped to the axis ends.
float axisX(int column, float hz) noexcept;
// Inverse of axisX on one column: the frequency under page x, clamped to the column's range.
float axisFrequency(int column, float x) noexcept;

// Frequencies of the crossover choices marked on a column's axis: those of the splits at its lower
// and upper edge that fall inside its range (both bounds inclusive), lower split first.
std::vector<float> tickFrequencies(int column);
} // namespace patch

// "50", "216", "1K", "2.5K", "14K": a split frequency as the page prints it.
juce::String formatFrequency(float hz);

// "300 - 2.5K HZ": the range of band column `column` from the four split frequencies.
juce::String bandRangeText(int column, const float splits[4]);

// "15 MS", "1.2 S", "29 %": a module's knob value in its own units.
juce::String moduleValueText(int module, float value);

// Index of the table step nearest value: on a logarithmic distance for ATTACK and RELEASE, linear for
// the others; a tie keeps the lower step.
int nearestStep(int module, float value) noexcept;
} // namespace kx::ui
