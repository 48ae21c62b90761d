// The built VST3 and LV2 modules as a host sees them: identity, buses, parameters, state and audio.
#include "ModuleHost.h"

#include <gtest/gtest.h>

using kxtest::Format;

namespace
{
struct ParameterRow
{
    const char* name;
    const char* defaultText;
};

// Host order, names and default texts.
const ParameterRow parameterRows[] = {
    {"Comp", "29.0"},
    {"In", "0.0"},
    {"Out", "0.0"},
    {"Release", "270.0"},
    {"Attack", "15.0"},
    {"Sidechain Freq", "32.0"},
    {"Dynamic", "21"},
    {"Sidechain", "100"},
    {"Crossover 1", "50"},
    {"Crossover 2", "300"},
    {"Crossover 3", "2.5K"},
    {"Crossover 4", "14K"},
    {"Lofi Mode", "SAMPLER"},
    {"Lofi", "63.0"},
    {"Dither", "24"},
    {"Gain Auto", "On"},
    {"Analog Phase", "Off"},
    {"Phase Freq", "80.0"},
    {"Phase Shift", "180\xc2\xb0"},
    {"Low Cut", "OFF"},
    {"Mix", "100"},
    {"Stereo", "DUAL"},
    {"Oversample", "4X"},
    {"Upward", "31"},
    {"Automatic Sub", "On"},
    {"Loud", "Off"},
    {"Mask", "Off"},
    {"Knee", "HARD"},
};

// Item texts of the choice parameters, by host index.
const std::pair<int, std::vector<const char*>> choiceItems[] = {
    {8, {"30", "40", "50", "60", "70", "80", "90", "100", "120", "150", "180"}},
    {9, {"150", "200", "250", "300", "400", "500", "600", "700"}},
    {10, {"1K", "1.5K", "2K", "2.5K", "3K", "4K", "5K"}},
    {11, {"5K", "6K", "7K", "8K", "10K", "12K", "14K"}},
    {12, {"OFF", "SAMPLER", "TAPE"}},
    {14, {"12", "16", "24"}},
    {18, {"90\xc2\xb0", "180\xc2\xb0", "360\xc2\xb0"}},
    {19, {"OFF", "10", "20", "30"}},
    {21, {"STEREO", "DUAL", "M/S"}},
    {22, {"2X", "4X", "16X"}},
    {27, {"SOFT", "HARD"}},
};

// A host shows a skewed default as the framework rounds it; compare numbers, not digits.
bool sameText(const juce::String& actual, const juce::String& expected)
{
    if (actual == expected)
        return true;
    const bool numeric = expected.containsOnly("0123456789.-");
    return numeric && std::abs(actual.getDoubleValue() - expected.getDoubleValue()) < 1e-3;
}

bool isChoice(int index)
{
    for (const auto& entry : choiceItems)
        if (entry.first == index)
            return true;
    return false;
}

// LV2 hosts see choices as enumerations in the plug-in's own units (the item index), each item a scale
// point labelled with its text. JUCE's host maps its normalised value onto that range.
void checkLv2Choices(juce::AudioPluginInstance& instance)
{
    const auto ttl =
        juce::File(KX1_LV2_PATH).getChildFile("KX.1.lv2").getChildFile("dsp.ttl").loadFileAsString();
    for (const auto& [index, items] : choiceItems)
    {
        const juce::String name = juce::String::fromUTF8(parameterRows[index].name);
        const auto block = ttl.fromFirstOccurrenceOf("rdfs:label \"" + name + "\"", false, false)
                               .upToFirstOccurrenceOf(" .\n", false, false);
        ASSERT_TRUE(block.isNotEmpty()) << name;
        EXPECT_TRUE(block.contains("lv2:maximum " + juce::String(items.size() - 1) + ".0")) << name;
        for (size_t k = 0; k < items.size(); ++k)
        {
            const auto point = "rdfs:label \"" + juce::String::fromUTF8(items[k]) + "\" ;\n\t\trdf:value " +
                               juce::String(static_cast<int>(k)) + ".0 ;";
            EXPECT_TRUE(block.contains(point)) << name << " item " << k << " in\n" << block;
        }
    }
    juce::ignoreUnused(instance);
}

// The plug-in's 28 parameters in host order, found by name: a wrapper may add controls of its own
// (bypass) and may list them in another order (LV2 sorts them).
std::vector<juce::AudioProcessorParameter*> ourParameters(juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (const auto& row : parameterRows)
    {
        juce::AudioProcessorParameter* match = nullptr;
        for (auto* p : instance.getParameters())
            if (p->getName(100) == row.name)
                match = p;
        result.push_back(match);
    }
    return result;
}

void runBlocks(juce::AudioPluginInstance& instance, int count = 2)
{
    constexpr int block = 256;
    instance.prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> buffer(
        juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        instance.processBlock(buffer, midi);
    }
}

class ModuleTest : public ::testing::TestWithParam<Format>
{
  protected:
    std::unique_ptr<juce::AudioPluginInstance> loadOrFail(double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = kxtest::load(GetParam(), sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
};
} // namespace

TEST_P(ModuleTest, DescriptionNamesThePlugin)
{
    const auto d = kxtest::describe(GetParam());
    EXPECT_EQ(d.name, "KX.1");
    EXPECT_EQ(d.manufacturerName, "Marek Tollan");
    EXPECT_FALSE(d.isInstrument);
    if (GetParam() == Format::VST3)
    {
        EXPECT_EQ(d.version, KX1_VERSION);
        EXPECT_EQ(d.category, "Fx|Dynamics");
    }
    else
    {
        // JUCE's LV2 host reports no version; the bundle's description carries it.
        const auto ttl =
            juce::File(KX1_LV2_PATH).getChildFile("KX.1.lv2").getChildFile("dsp.ttl").loadFileAsString();
        EXPECT_TRUE(ttl.contains("doap:revision \"" KX1_VERSION "\"")) << ttl.substring(0, 400);
        EXPECT_TRUE(ttl.contains("doap:name \"KX.1\""));
    }
}

TEST_P(ModuleTest, BusesAndLayouts)
{
    auto instance = loadOrFail();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), "KX.1");
    ASSERT_EQ(instance->getBusCount(true), 2);
    ASSERT_EQ(instance->getBusCount(false), 1);
    EXPECT_EQ(instance->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance->getBus(true, 1)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    if (GetParam() == Format::VST3)
    {
        EXPECT_EQ(instance->getBus(true, 0)->getName(), "Input");
        EXPECT_EQ(instance->getBus(false, 0)->getName(), "Output");
        EXPECT_EQ(instance->getBus(true, 1)->getName(), "Sidechain");
    }
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_EQ(instance->getTailLengthSeconds(), 0.0);

    if (GetParam() == Format::LV2)
        return; // LV2 ports are fixed: the layout cannot be renegotiated.

    // Mono main with the sidechain off is offered; stereo out with mono in is refused.
    auto mono = instance->getBusesLayout();
    mono.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
    mono.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    mono.inputBuses.getReference(1) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE(instance->checkBusesLayoutSupported(mono));
    auto mixed = instance->getBusesLayout();
    mixed.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(instance->checkBusesLayoutSupported(mixed));
}

TEST_P(ModuleTest, ParametersNamesDefaultsAndItems)
{
    if (GetParam() == Format::VST3)
    {
        // VST3 hosts see our order; the wrapper's bypass comes after it.
        auto instance = loadOrFail();
        ASSERT_NE(instance, nullptr);
        for (int i = 0; i < 28; ++i)
            EXPECT_EQ(instance->getParameters()[i]->getName(100), parameterRows[i].name) << "index " << i;
    }
    auto instance = loadOrFail();
    ASSERT_NE(instance, nullptr);
    const auto params = ourParameters(*instance);
    ASSERT_EQ(params.size(), 28);
    for (int i = 0; i < 28; ++i)
    {
        auto* p = params[i];
        ASSERT_NE(p, nullptr) << parameterRows[i].name << " is missing";
        if (GetParam() == Format::LV2 && isChoice(i))
            continue; // checked below
        const auto text = p->getText(p->getDefaultValue(), 100);
        EXPECT_TRUE(sameText(text, juce::String::fromUTF8(parameterRows[i].defaultText)))
            << parameterRows[i].name << ": default text " << text;
        EXPECT_TRUE(p->isAutomatable()) << parameterRows[i].name;
    }
    if (GetParam() == Format::LV2)
    {
        checkLv2Choices(*instance);
        return;
    }
    for (const auto& [index, items] : choiceItems)
    {
        auto* p = params[static_cast<size_t>(index)];
        const int count = static_cast<int>(items.size());
        for (int k = 0; k < count; ++k)
        {
            const float normalised = static_cast<float>(k) / static_cast<float>(count - 1);
            EXPECT_EQ(p->getText(normalised, 100), juce::String::fromUTF8(items[static_cast<size_t>(k)]))
                << parameterRows[index].name << " item " << k;
        }
    }
}

TEST_P(ModuleTest, StateRoundTripThroughTheFormat)
{
    auto first = loadOrFail();
    auto second = loadOrFail();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto params = ourParameters(*first);
    for (int i = 0; i < 28; ++i)
    {
        // Legal values: a choice or switch lands on one of its items.
        float v = std::fmod(0.37f + 0.23f * static_cast<float>(i), 1.0f);
        const int steps = params[i]->getNumSteps();
        if (steps >= 2 && steps <= 100)
            v = std::round(v * static_cast<float>(steps - 1)) / static_cast<float>(steps - 1);
        params[i]->setValueNotifyingHost(v);
    }

    // LV2 delivers parameter changes to the plug-in, and reports them back, while it processes.
    runBlocks(*first);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    runBlocks(*second);

    const auto restored = ourParameters(*second);
    for (int i = 0; i < 28; ++i)
        // Within a step: LV2's host side does not snap values to the parameter's step, the plug-in does.
        EXPECT_NEAR(restored[i]->getValue(), params[i]->getValue(), 1e-3f) << parameterRows[i].name;
}

TEST_P(ModuleTest, ProcessesABlock)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto instance = loadOrFail(rate, block);
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(rate, block);

    const auto input = kxtest::musicLikeSignal(2, block, rate);
    juce::AudioBuffer<float> buffer(instance->getTotalNumInputChannels(), block);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom(ch, 0, input, ch, 0, block);
    juce::MidiBuffer midi;
    for (int round = 0; round < 8; ++round)
        instance->processBlock(buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i))) << "channel " << ch << " sample " << i;
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleTest, ::testing::Values(Format::VST3, Format::LV2),
                         [](const auto& info) { return std::string(kxtest::formatName(info.param)); });
