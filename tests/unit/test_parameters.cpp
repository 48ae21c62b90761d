// The host parameter set and the crossover split frequencies.
#include "engine/KX1Processor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Exact comparisons of interval and skew go through the bits, since these values need not be round
// decimals.
std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Expected shape of one float parameter, looked up by id. A step of 0 means a continuous range.
struct FloatRow
{
    const char* id;
    const char* name;
    float start, end, step;
    std::uint32_t skewBits; // 0: linear (skew 1)
    float defaultValue;
    int versionHint;
    const char* defaultText; // linear ranges only: a skewed default comes back through the normalised value
};

struct ChoiceRow
{
    const char* id;
    const char* name;
    std::vector<std::string> items;
    int defaultIndex;
    int versionHint;
};

struct BoolRow
{
    const char* id;
    const char* name;
    bool defaultValue;
    int versionHint;
};

// The rows are looked up by id, so their order here is free; hostOrder checks the order.
const FloatRow floatRows[] = {
    {"comp", "Comp", 0, 100, 0.1f, 0, 29, 6, "29.0"},
    {"input", "In", -60, 12, 0.1f, 0, 0, 3, "0.0"},
    {"output", "Out", -60, 12, 0.1f, 0, 0, 3, "0.0"},
    {"release", "Release", 10, 2000, 0, 0x3E97172D, 270, 3, nullptr},
    {"attack", "Attack", 0.1f, 100, 0, 0x3E998622, 15, 3, nullptr},
    {"scfreq", "Sidechain Freq", 20, 20000, 0, 0x3E4B9FB3, 32, 5, nullptr},
    {"dynamic", "Dynamic", 0, 100, 1, 0, 21, 5, "21"},
    {"scamount", "Sidechain", 0, 100, 1, 0, 100, 3, "100"},
    {"lofiamt", "Lofi", 0, 100, 0.1f, 0, 63, 4, "63.0"},
    {"afreq", "Phase Freq", 20, 1000, 0, 0x3EA9A954, 80, 4, nullptr},
    {"mix", "Mix", 0, 100, 1, 0, 100, 3, "100"},
    {"upward", "Upward", 0, 100, 1, 0, 31, 7, "31"},
};

// defaultIndex points into items. With xo1 at 2 ("50"), xo2 at 3 ("300"), xo3 at 3 ("2.5K") and
// xo4 at 6 ("14K"), the default splits are 50, 300, 2500 and 14000 Hz, which the crossover tests
// below expect.
const ChoiceRow choiceRows[] = {
    {"xo1", "Crossover 1", {"30", "40", "50", "60", "70", "80", "90", "100", "120", "150", "180"}, 2, 3},
    {"xo2", "Crossover 2", {"150", "200", "250", "300", "400", "500", "600", "700"}, 3, 3},
    {"xo3", "Crossover 3", {"1K", "1.5K", "2K", "2.5K", "3K", "4K", "5K"}, 3, 3},
    {"xo4", "Crossover 4", {"5K", "6K", "7K", "8K", "10K", "12K", "14K"}, 6, 3},
    {"lofimode", "Lofi Mode", {"OFF", "SAMPLER", "TAPE"}, 1, 3},
    {"dither", "Dither", {"12", "16", "24"}, 2, 3},
    {"ashift", "Phase Shift", {"90\xc2\xb0", "180\xc2\xb0", "360\xc2\xb0"}, 1, 4},
    {"lowcut", "Low Cut", {"OFF", "10", "20", "30"}, 0, 4},
    {"stereo", "Stereo", {"STEREO", "DUAL", "M/S"}, 1, 6},
    {"oversample", "Oversample", {"2X", "4X", "16X"}, 1, 7},
    {"knee", "Knee", {"SOFT", "HARD"}, 1, 6},
};

const BoolRow boolRows[] = {
    {"autogain", "Gain Auto", true, 3},
    {"aphase", "Analog Phase", false, 4},
    {"autosub", "Automatic Sub", true, 7},
    {"loud", "Loud", false, 7},
    {"mask", "Mask", false, 7},
};

// The 12 float, 11 choice and 5 bool rows give the 28 ids, in the order the processor must expose
// them.
const char* hostOrder[] = {"comp",     "input",      "output", "release", "attack", "scfreq",   "dynamic",
                           "scamount", "xo1",        "xo2",    "xo3",     "xo4",    "lofimode", "lofiamt",
                           "dither",   "autogain",   "aphase", "afreq",   "ashift", "lowcut",   "mix",
                           "stereo",   "oversample", "upward", "autosub", "loud",   "mask",     "knee"};
} // namespace

TEST(Parameters, HostOrderAndVersionHints)
{
    KX1Processor processor;
    const auto& params = processor.getParameters();
    // An ASSERT, so that indexing params and hostOrder below stays in bounds.
    ASSERT_EQ(params.size(), 28);
    for (int i = 0; i < 28; ++i)
    {
        // The cast yields null for a parameter that is not ranged, and the next ASSERT stops
        // there.
        const auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), hostOrder[i]) << "position " << i;
        EXPECT_TRUE(p->isAutomatable()) << hostOrder[i];
        EXPECT_FALSE(p->isMetaParameter()) << hostOrder[i];
        EXPECT_TRUE(p->getLabel().isEmpty()) << hostOrder[i];
    }
}

TEST(Parameters, FloatRangesSkewsDefaultsAndTexts)
{
    KX1Processor processor;
    for (const auto& row : floatRows)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(processor.apvts.getParameter(row.id));
        ASSERT_NE(p, nullptr) << row.id;
        // A maximum length of 100 leaves the whole name untruncated for the comparison.
        EXPECT_EQ(p->getName(100), row.name) << row.id;
        EXPECT_EQ(p->getVersionHint(), row.versionHint) << row.id;
        const auto& r = p->getNormalisableRange();
        EXPECT_EQ(r.start, row.start) << row.id;
        EXPECT_EQ(r.end, row.end) << row.id;
        EXPECT_EQ(bitsOf(r.interval), bitsOf(row.step)) << row.id;
        EXPECT_EQ(bitsOf(r.skew), row.skewBits == 0 ? bitsOf(1.0f) : row.skewBits) << row.id;
        EXPECT_FALSE(r.symmetricSkew) << row.id;
        EXPECT_EQ(p->get(), row.defaultValue) << row.id;
        // The tolerance is relative to the default, so a default of 0 (input, output) must match
        // exactly.
        EXPECT_NEAR(processor.apvts.getRawParameterValue(row.id)->load(), row.defaultValue,
                    row.defaultValue * 1e-6f)
            << row.id;
        if (row.defaultText != nullptr)
            EXPECT_EQ(p->getCurrentValueAsText(), row.defaultText) << row.id;
        else
            EXPECT_EQ(p->getCurrentValueAsText().length() - p->getCurrentValueAsText().indexOf(".") - 1, 7)
                << row.id;
    }
}

TEST(Parameters, ChoiceItemsAndDefaults)
{
    KX1Processor processor;
    for (const auto& row : choiceRows)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter(row.id));
        ASSERT_NE(p, nullptr) << row.id;
        EXPECT_EQ(p->getName(100), row.name) << row.id;
        EXPECT_EQ(p->getVersionHint(), row.versionHint) << row.id;
        // An ASSERT, so the item comparisons below never index past the choices.
        ASSERT_EQ(p->choices.size(), static_cast<int>(row.items.size())) << row.id;
        for (size_t i = 0; i < row.items.size(); ++i)
            EXPECT_EQ(p->choices[static_cast<int>(i)], juce::String::fromUTF8(row.items[i].c_str()))
                << row.id;
        EXPECT_EQ(p->getIndex(), row.defaultIndex) << row.id;
        // The raw value holds the chosen index as a float.
        EXPECT_EQ(processor.apvts.getRawParameterValue(row.id)->load(), static_cast<float>(row.defaultIndex))
            << row.id;
    }
}

TEST(Parameters, BooleansAndDefaults)
{
    KX1Processor processor;
    for (const auto& row : boolRows)
    {
        auto* p = dynamic_cast<juce::AudioParameterBool*>(processor.apvts.getParameter(row.id));
        ASSERT_NE(p, nullptr) << row.id;
        EXPECT_EQ(p->getName(100), row.name) << row.id;
        EXPECT_EQ(p->getVersionHint(), row.versionHint) << row.id;
        EXPECT_EQ(p->get(), row.defaultValue) << row.id;
        // The raw value of a bool is 1 or 0.
        EXPECT_EQ(processor.apvts.getRawParameterValue(row.id)->load(), row.defaultValue ? 1.0f : 0.0f)
            << row.id;
    }
}

TEST(CrossoverFrequency, SplitsAreClampedAndSpaced)
{
    struct Case
    {
        const char* name;
        float choices[4];
        float expected[4];
    };
    // The cases require each split to be at least 1.2 times the one below it (150 rises to 216
    // above 180, and an xo4 of 5000 rises to 6000 above an xo3 of 5000). Choices outside the item
    // range clamp to the nearest item: -3 gives 30, and 99 gives 700 and 14000.
    const Case cases[] = {
        {"defaults", {2, 3, 3, 6}, {50, 300, 2500, 14000}},
        {"xo1 180 pushes xo2 150", {10, 0, 3, 6}, {180, 1.2f * 180.0f, 2500, 14000}},
        {"xo3 and xo4 both 5000", {2, 3, 6, 0}, {50, 300, 5000, 6000}},
        {"every choice highest", {10, 7, 6, 6}, {180, 700, 5000, 14000}},
        {"negative and too large", {-3, 99, -1, 99}, {30, 700, 1000, 14000}},
        {"cascade", {10, 0, 0, 0}, {180, 216.00002f, 1000, 5000}},
    };
    // EXPECT_EQ on floats, so the spacing must round exactly as 1.2f * 180.0f does.
    for (const auto& c : cases)
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(kx::spacedCrossoverFrequency(c.choices, s), c.expected[s]) << c.name << ", split " << s;
}

TEST(CrossoverFrequency, ReadsTheChoiceParametersAndClampsTheSplitIndex)
{
    KX1Processor processor;
    EXPECT_EQ(processor.crossoverFrequency(0), 50.0f);
    EXPECT_EQ(processor.crossoverFrequency(1), 300.0f);
    EXPECT_EQ(processor.crossoverFrequency(2), 2500.0f);
    EXPECT_EQ(processor.crossoverFrequency(3), 14000.0f);
    // Split indices outside 0 to 3 clamp to the nearest end.
    EXPECT_EQ(processor.crossoverFrequency(-1), 50.0f);
    EXPECT_EQ(processor.crossoverFrequency(7), 14000.0f);

    auto* xo1 = processor.apvts.getParameter("xo1");
    auto* xo2 = processor.apvts.getParameter("xo2");
    // setValueNotifyingHost takes a normalised value, so the index is converted first. Index 10
    // (180 Hz) for xo1 and 0 (150 Hz) for xo2 repeat the pushed case through the live parameters.
    xo1->setValueNotifyingHost(xo1->convertTo0to1(10.0f));
    xo2->setValueNotifyingHost(xo2->convertTo0to1(0.0f));
    EXPECT_EQ(processor.crossoverFrequency(1), 216.00002f);
}
