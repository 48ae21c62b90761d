// The processor's buses, bus rule and simple host-facing answers.
#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// The main input always goes first; the sidechain becomes the second input bus only when one is
// given, so std::nullopt yields a layout with a single input bus.
juce::AudioProcessor::BusesLayout layout(Set in, Set out, std::optional<Set> sidechain)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    if (sidechain)
        l.inputBuses.add(*sidechain);
    l.outputBuses.add(out);
    return l;
}
} // namespace

TEST(Processor, DeclaresThreeStereoBuses)
{
    KX1Processor processor;
    // There are two input buses, main and sidechain, and one output bus. The table below gives
    // each bus's index and name, and each bus has to be stereo and enabled.
    ASSERT_EQ(processor.getBusCount(true), 2);
    ASSERT_EQ(processor.getBusCount(false), 1);
    const struct
    {
        bool isInput;
        int index;
        const char* name;
    } buses[] = {{true, 0, "Input"}, {false, 0, "Output"}, {true, 1, "Sidechain"}};
    for (const auto& b : buses)
    {
        const auto* bus = processor.getBus(b.isInput, b.index);
        ASSERT_NE(bus, nullptr) << b.name;
        EXPECT_EQ(bus->getName(), b.name);
        EXPECT_EQ(bus->getCurrentLayout(), Set::stereo()) << b.name;
        EXPECT_TRUE(bus->isEnabled()) << b.name;
    }
}

TEST(Processor, BusRule)
{
    KX1Processor processor;
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add(Set::stereo());
    // The main input and output must have equal channel sets, mono or stereo, and the sidechain
    // may be mono, stereo, disabled or absent. A three-channel bus on either path, a disabled main
    // input or a missing output bus is refused.
    const Case cases[] = {
        {"stereo, sidechain disabled", layout(Set::stereo(), Set::stereo(), Set::disabled()), true},
        {"mono, sidechain stereo", layout(Set::mono(), Set::mono(), Set::stereo()), true},
        {"stereo, sidechain mono", layout(Set::stereo(), Set::stereo(), Set::mono()), true},
        {"stereo, no sidechain bus", layout(Set::stereo(), Set::stereo(), std::nullopt), true},
        {"stereo out, mono in", layout(Set::mono(), Set::stereo(), Set::stereo()), false},
        {"main input disabled", layout(Set::disabled(), Set::stereo(), Set::stereo()), false},
        {"output disabled", layout(Set::disabled(), Set::disabled(), Set::stereo()), false},
        {"no output bus", noOutput, false},
        {"three channel output", layout(Set::createLCR(), Set::createLCR(), Set::stereo()), false},
        {"three channel sidechain", layout(Set::stereo(), Set::stereo(), Set::createLCR()), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor.isBusesLayoutSupported(c.layout), c.accepted) << c.name;
}

TEST(Processor, ProgramsMidiTailAndName)
{
    KX1Processor processor;
    EXPECT_EQ(processor.getName(), "KX.1");
    EXPECT_EQ(processor.getNumPrograms(), 1);
    // Negative and out-of-range indices are accepted with no effect: the single program stays
    // current and every program name is empty.
    for (const int index : {-5, -1, 0, 1, 3})
    {
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), 0) << index;
        EXPECT_TRUE(processor.getProgramName(index).isEmpty()) << index;
    }
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    // There is no tail, and before preparation there is no latency.
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getLatencySamples(), 0);
}

TEST(Processor, FreshInstanceState)
{
    KX1Processor processor;
    // Before preparation, osIndex −1 and impulseRate 0 show that no factor is chosen and no
    // responses exist yet, and the band buffer is empty.
    EXPECT_EQ(processor.osIndex, -1);
    EXPECT_EQ(processor.impulseRate, 0.0);
    EXPECT_EQ(processor.bandBuffer.getNumSamples(), 0);
    for (size_t k = 0; k < 3; ++k)
    {
        // The oversamplers for all three factors exist from construction, on the main and
        // sidechain paths alike, before any preparation.
        ASSERT_NE(processor.mainOversamplers[k], nullptr);
        ASSERT_NE(processor.sideOversamplers[k], nullptr);
    }
    for (const auto& band : processor.bandDynamics)
        for (const auto& d : band)
        {
            // Every band's dynamics entry starts with both levels at −120 dB and ms12 at zero.
            EXPECT_EQ(d.attackLevelDb, -120.0f);
            EXPECT_EQ(d.releaseLevelDb, -120.0f);
            EXPECT_EQ(d.ms12, 0.0f);
        }
    // k starts at about √2, the value of 1 / 0.70710678, before any preparation.
    EXPECT_EQ(processor.crossoverCoeffs[0].k, 1.4142135f);
}
