// The VST3 module as a host loads it gives the same audio as the processor run directly.
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

namespace
{
struct Setting
{
    const char* id;   // parameter id on the processor
    const char* name; // the same parameter's name as the host sees it
    float value;      // in the parameter's own units (choices: item index)
};

struct Case
{
    const char* name;
    std::vector<Setting> settings;
    kx::OrderSlots order{2, 0, 1, 3, 4}; // the default chain order
};

juce::AudioProcessorParameter* findByName(juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

TEST(ModuleMatchesProcessor, Vst3OutputEqualsTheProcessorRunDirectly)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int blocks = 60;

    // Settings without random sources: dither at 24 bits, LOFI below the amount that adds noise.
    const Case cases[] = {
        {"defaults", {}},
        {"deep STEREO soft-knee compression at 2X, TAPE",
         {{kx::ids::comp, "Comp", 80.0f},
          {kx::ids::stereo, "Stereo", 0.0f},
          {kx::ids::knee, "Knee", 0.0f},
          {kx::ids::oversample, "Oversample", 0.0f},
          {kx::ids::lofimode, "Lofi Mode", 2.0f}}},
        {"M/S at 16X with LOFI before COMP",
         {{kx::ids::stereo, "Stereo", 2.0f}, {kx::ids::oversample, "Oversample", 2.0f}},
         {3, 0, 1, 2, 4}},
    };

    const auto main = kxtest::musicLikeSignal(2, block * blocks, rate, 1);
    const auto key = kxtest::musicLikeSignal(2, block * blocks, rate, 7);

    for (const auto& c : cases)
    {
        juce::String error;
        auto module = kxtest::load(kxtest::Format::VST3, rate, block, error);
        ASSERT_NE(module, nullptr) << error;
        KX1Processor direct;
        // The order is not a host parameter: the module receives it through the state.
        direct.setOrder(c.order);
        juce::MemoryBlock state;
        direct.getStateInformation(state);
        const auto hostState = kxtest::hostStateFor(kxtest::Format::VST3, *module, state);
        module->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));

        for (const auto& s : c.settings)
        {
            auto* own = direct.apvts.getParameter(s.id);
            ASSERT_NE(own, nullptr) << s.id;
            const float normalised = own->convertTo0to1(s.value);
            own->setValueNotifyingHost(normalised);
            auto* hosted = findByName(*module, s.name);
            ASSERT_NE(hosted, nullptr) << s.name;
            hosted->setValueNotifyingHost(normalised);
        }

        module->prepareToPlay(rate, block);
        direct.prepareToPlay(rate, block);
        ASSERT_EQ(module->getTotalNumInputChannels(), 4) << c.name;

        juce::AudioBuffer<float> viaModule(4, block);
        juce::AudioBuffer<float> viaProcessor(4, block);
        juce::MidiBuffer midi;
        int differing = 0;
        float worst = 0.0f;
        for (int k = 0; k < blocks; ++k)
        {
            for (auto* b : {&viaModule, &viaProcessor})
            {
                b->copyFrom(0, 0, main, 0, k * block, block);
                b->copyFrom(1, 0, main, 1, k * block, block);
                // The key is live in the second half only, so both kinds of keying run.
                for (int ch = 0; ch < 2; ++ch)
                    if (k >= blocks / 2)
                        b->copyFrom(2 + ch, 0, key, ch, k * block, block);
                    else
                        b->clear(2 + ch, 0, block);
            }
            module->processBlock(viaModule, midi);
            direct.processBlock(viaProcessor, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float d = std::abs(viaModule.getSample(ch, i) - viaProcessor.getSample(ch, i));
                    differing += d != 0.0f;
                    worst = std::max(worst, d);
                }
        }
        EXPECT_EQ(differing, 0) << c.name << ": largest difference " << worst;
        EXPECT_GT(viaProcessor.getMagnitude(0, 0, block), 0.01f) << c.name << ": output is silent";
    }
}
} // namespace
