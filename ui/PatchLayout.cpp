// The patch page's tables, axis geometry and printed texts.
#include "ui/PatchLayout.h"

#include "engine/ParameterIds.h"
#include "engine/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kx::ui
{
namespace
{
// Twenty-one steps of 5 %, shared by COMP and LOFI.
const float percentSteps[] = {0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                              55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
const float attackSteps[] = {0.1f, 0.3f, 1, 3, 5, 10, 20, 30, 50, 100};      // ms
const float releaseSteps[] = {20, 50, 100, 200, 300, 500, 800, 1200, 2000};  // ms
const float sidechainSteps[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}; // %

bool isTimeModule(int module) noexcept
{
    return module == static_cast<int>(ModuleId::ATTACK) || module == static_cast<int>(ModuleId::RELEASE);
}

// value with one decimal, trailing zeros and a trailing point removed: 1.0 -> "1", 2.5 -> "2.5".
juce::String oneDecimalTrimmed(float value)
{
    auto text = juce::String(static_cast<double>(value), 1);
    // Zeros are trimmed first, then the point: "10.0" becomes "10." and then "10", because the
    // zero trim stops at the point.
    text = text.trimCharactersAtEnd("0");
    return text.trimCharactersAtEnd(".");
}
} // namespace

const ModuleRow moduleRows[numModules] = {
    {"COMP", kx::ids::comp, 0xfff2b8c6},          {"ATTACK", kx::ids::attack, 0xfff6d2a8},
    {"RELEASE", kx::ids::release, 0xffb9e4c9},    {"LOFI", kx::ids::lofiamt, 0xffcdbdf0},
    {"SIDECHAIN", kx::ids::scamount, 0xffacd6f2},
};

// Each count is the length of its array: 21, 10, 9, 21 and 11.
const StepTable moduleStepTables[numModules] = {
    {percentSteps, 21}, {attackSteps, 10}, {releaseSteps, 9}, {percentSteps, 21}, {sidechainSteps, 11},
};

const char* const bandNames[numBands] = {"SUB", "LOW", "MID", "HIGH", "AIR"};

// Neighbouring ranges overlap, so a split between two bands can lie on both of their axes.
const AxisRange bandAxisRanges[numBands] = {
    {20.0f, 250.0f}, {30.0f, 900.0f}, {150.0f, 6000.0f}, {1000.0f, 16000.0f}, {4000.0f, 20000.0f},
};

namespace patch
{
float axisX(int column, float hz) noexcept
{
    const auto range = bandAxisRanges[column];
    // t is the log position within the range. Column 0 spans 20 to 250 Hz, so about 70.7 Hz, their
    // geometric mean, gives t = 0.5 and x = 190 + 12 + 39 = 241.
    const float t = std::clamp(std::log(hz / range.lo) / std::log(range.hi / range.lo), 0.0f, 1.0f);
    return columnLeft(column) + axisInset + axisLength * t;
}

float axisFrequency(int column, float x) noexcept
{
    const auto range = bandAxisRanges[column];
    // Outside the axis ends, t clamps to 0 or 1, so an x left of the axis gives range.lo.
    const float t = std::clamp((x - (columnLeft(column) + axisInset)) / axisLength, 0.0f, 1.0f);
    return range.lo * std::pow(range.hi / range.lo, t);
}

std::vector<float> tickFrequencies(int column)
{
    std::vector<float> ticks;
    const auto range = bandAxisRanges[column];
    for (int split = column - 1; split <= column; ++split)
    {
        // Column 0 has no split below it, and column 4 has none above.
        if (split < 0 || split > 3)
            continue;
        const auto& row = crossoverChoices[split];
        for (int i = 0; i < row.count; ++i)
            if (row.values[i] >= range.lo && row.values[i] <= range.hi)
                ticks.push_back(row.values[i]);
    }
    return ticks;
}
} // namespace patch

juce::String formatFrequency(float hz)
{
    // Under 1000 Hz the text is a rounded whole number; under 10 kHz it is thousands with one
    // trimmed decimal; from 10 kHz %g prints thousands without trailing zeros, as in 14K or 12.5K.
    if (hz < 1000.0f)
        return juce::String(juce::roundToInt(hz));
    const float thousands = hz / 1000.0f;
    if (hz < 10000.0f)
        return oneDecimalTrimmed(thousands) + "K";
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(thousands));
    return juce::String(text) + "K";
}

juce::String bandRangeText(int column, const float splits[4])
{
    // The outer edges print a fixed 0 and 20K, since no split bounds them.
    const auto lower = column == 0 ? juce::String("0") : formatFrequency(splits[column - 1]);
    const auto upper = column == numBands - 1 ? juce::String("20K") : formatFrequency(splits[column]);
    return lower + " - " + upper + " HZ";
}

juce::String moduleValueText(int module, float value)
{
    // Non-time modules print a rounded percent. Times of 1000 ms or more print in seconds (1200
    // gives "1.2 S"), times under 1 ms keep one decimal (0.3 gives "0.3 MS"), and the rest are
    // rounded milliseconds.
    if (!isTimeModule(module))
        return juce::String(juce::roundToInt(value)) + " %";
    if (value >= 1000.0f)
        return oneDecimalTrimmed(value / 1000.0f) + " S";
    if (value < 1.0f)
        return juce::String(static_cast<double>(value), 1) + " MS";
    return juce::String(juce::roundToInt(value)) + " MS";
}

int nearestStep(int module, float value) noexcept
{
    const auto& table = moduleStepTables[module];
    const bool logarithmic = isTimeModule(module);
    int best = 0;
    float bestDistance = 1.0e9f;
    for (int i = 0; i < table.count; ++i)
    {
        // On RELEASE, a value of 400 is 0.29 from 300 and 0.22 from 500 in log distance, so it
        // takes step 500; a linear distance would tie at 100 and keep 300. A value of 0 makes
        // every log distance infinite, so step 0 stays.
        const float distance =
            logarithmic ? std::abs(std::log(value / table.values[i])) : std::abs(value - table.values[i]);
        if (distance < bestDistance) // strictly closer: a tie keeps the lower step
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace kx::ui
