// The patch page's printed texts, axis ticks and knob steps.
#include "PatchTestSupport.h"

namespace kx::test
{
namespace
{
// The range texts are built from the processor's effective splits, which are already raised by the
// spacing rule, not from the raw choices.
juce::StringArray rangeTexts(const KX1Processor& processor)
{
    // Four splits bound five columns; the outer ends are fixed at 0 and 20K.
    float splits[4];
    for (int k = 0; k < 4; ++k)
        splits[k] = processor.crossoverFrequency(k);
    juce::StringArray texts;
    for (int column = 0; column < numBands; ++column)
        texts.add(ui::bandRangeText(column, splits));
    return texts;
}
} // namespace

// Below 1000 Hz the value is printed as a whole number. From 1000 Hz it is printed in K, with one
// decimal only when that decimal is nonzero: 1500 gives 1.5K and 6000 gives 6K.
TEST(PatchTexts, FrequenciesInTheColumnRanges)
{
    const std::pair<float, const char*> cases[] = {
        {50, "50"},   {216, "216"},   {999, "999"},   {1000, "1K"},   {1500, "1.5K"}, {2500, "2.5K"},
        {6000, "6K"}, {10000, "10K"}, {12000, "12K"}, {14000, "14K"}, {20000, "20K"}, {12500, "12.5K"},
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ(ui::formatFrequency(hz), text) << hz;
}

// Times under a second print in MS, and by 1200 ms RELEASE switches to S, dropping a zero decimal
// (2000 gives "2 S").
TEST(PatchTexts, ModuleValues)
{
    const struct
    {
        ModuleId module;
        float value;
        const char* text;
    } cases[] = {
        {ModuleId::ATTACK, 0.1f, "0.1 MS"},     {ModuleId::ATTACK, 15.0f, "15 MS"},
        {ModuleId::RELEASE, 270.0f, "270 MS"},  {ModuleId::RELEASE, 1200.0f, "1.2 S"},
        {ModuleId::RELEASE, 2000.0f, "2 S"},    {ModuleId::COMP, 29.0f, "29 %"},
        {ModuleId::SIDECHAIN, 100.0f, "100 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::moduleValueText(static_cast<int>(c.module), c.value), c.text) << c.text;
}

// Each column's tick count covers the choices of the splits on both of its edges.
TEST(PatchTexts, TicksShowTheChoicesOfBothEdgeSplits)
{
    const int counts[numBands] = {11, 19, 15, 14, 7};
    for (int column = 0; column < numBands; ++column)
        EXPECT_EQ(ui::patch::tickFrequencies(column).size(), static_cast<size_t>(counts[column])) << column;
    // Both range bounds are inclusive: LOW's 30 Hz tick sits at the very start of its axis.
    EXPECT_EQ(ui::patch::axisX(1, 30.0f), ui::patch::columnLeft(1) + 12.0f);
}

// Time modules snap on a log scale and the others linearly, and a tie keeps the lower step.
TEST(PatchTexts, KnobStepNearestOnEachScale)
{
    const struct
    {
        ModuleId module;
        float value;
        int step;
    } cases[] = {
        {ModuleId::ATTACK, 15.0f, 6}, // 20 ms: nearer than 10 ms on a log scale
        {ModuleId::ATTACK, 0.1f, 0},    {ModuleId::ATTACK, 100.0f, 9},
        {ModuleId::RELEASE, 270.0f, 4}, // 300 ms
        {ModuleId::COMP, 27.5f, 5},     // a tie keeps the lower step (25)
        {ModuleId::COMP, 29.0f, 6},     {ModuleId::SIDECHAIN, 100.0f, 10},
        {ModuleId::LOFI, 63.0f, 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::nearestStep(static_cast<int>(c.module), c.value), c.step) << c.value;
}

using PatchRanges = PatchPage;

TEST_F(PatchRanges, DefaultSplitsAndTheSpacingRule)
{
    // These are the default splits of 50, 300, 2500 and 14000 Hz, between the fixed ends.
    EXPECT_EQ(rangeTexts(processor), juce::StringArray({"0 - 50 HZ", "50 - 300 HZ", "300 - 2.5K HZ",
                                                        "2.5K - 14K HZ", "14K - 20K HZ"}));

    hostSets(kx::ids::xo1, 10); // 180 Hz
    hostSets(kx::ids::xo2, 0);  // 150 Hz, raised to 1.2 x 180 = 216 Hz
    hostSets(kx::ids::xo3, 0);  // 1000 Hz
    hostSets(kx::ids::xo4, 4);  // 10000 Hz
    EXPECT_EQ(rangeTexts(processor), juce::StringArray({"0 - 180 HZ", "180 - 216 HZ", "216 - 1K HZ",
                                                        "1K - 10K HZ", "10K - 20K HZ"}));
}
} // namespace kx::test
