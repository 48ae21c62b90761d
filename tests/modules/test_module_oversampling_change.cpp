// An oversampling change while the modules play, as hosts automate it: from the next block the VST3 and
// LV2 modules sound as if freshly prepared at the new factor, and the host learns the new latency (VST3
// through a component restart, LV2 through the latency port), delivered from the plug-in's message thread.
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

namespace juce
{
// JUCE's own dispatch of one message (juce_events), as the host's message loop runs it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
juce::AudioProcessorParameter* findByName(juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

// Runs the host's message loop for a moment: messages from the plug-in's own message thread arrive here.
void dispatchMessages()
{
    for (int k = 0; k < 4; ++k)
        juce::dispatchNextMessageOnSystemQueue(true);
    juce::Thread::sleep(2);
}

void setOversampling(juce::AudioPluginInstance& instance, float choice)
{
    auto* parameter = findByName(instance, "Oversample");
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(choice / 2.0f); // three choices: 0, 0.5, 1
}

TEST(ModuleOversamplingChange, SoundsAsAFreshPreparationAndReportsTheNewLatency)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int blocks = 24;
    const auto signal = kxtest::musicLikeSignal(2, block * blocks * 2, rate, 3);
    KX1Processor direct;
    direct.prepareToPlay(rate, block);
    const int latency4x = direct.oversamplingLatencies[1];
    const int latency2x = direct.oversamplingLatencies[0];
    ASSERT_NE(latency4x, latency2x);

    for (auto format : {kxtest::Format::VST3, kxtest::Format::LV2})
    {
        SCOPED_TRACE(kxtest::formatName(format));
        juce::String error;
        auto changed = kxtest::load(format, rate, block, error);
        ASSERT_NE(changed, nullptr) << error;
        auto fresh = kxtest::load(format, rate, block, error);
        ASSERT_NE(fresh, nullptr) << error;

        // "4X" (the default) to "2X", which has another latency; "TAPE" so that the convolution switches too;
        // no automatic makeup, whose ramp a fresh preparation starts from 0 dB.
        for (auto* instance : {changed.get(), fresh.get()})
        {
            auto* lofimode = findByName(*instance, "Lofi Mode");
            auto* autogain = findByName(*instance, "Gain Auto");
            ASSERT_TRUE(lofimode != nullptr && autogain != nullptr);
            lofimode->setValueNotifyingHost(1.0f);
            autogain->setValueNotifyingHost(0.0f);
        }
        setOversampling(*fresh, 0.0f);
        changed->prepareToPlay(rate, block);
        fresh->prepareToPlay(rate, block);

        juce::AudioBuffer<float> a(4, block), b(4, block);
        juce::MidiBuffer midi;
        const auto feed = [&](juce::AudioBuffer<float>& buffer, int k)
        {
            buffer.clear();
            buffer.copyFrom(0, 0, signal, 0, k * block, block);
            buffer.copyFrom(1, 0, signal, 1, k * block, block);
        };
        for (int k = 0; k < blocks; ++k)
        {
            feed(a, k);
            changed->processBlock(a, midi);
            dispatchMessages();
        }
        EXPECT_EQ(changed->getLatencySamples(), latency4x) << "the latency of the preparation";

        setOversampling(*changed, 0.0f);
        int differing = 0;
        for (int k = blocks; k < 2 * blocks; ++k)
        {
            feed(a, k);
            feed(b, k);
            changed->processBlock(a, midi);
            fresh->processBlock(b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    differing += a.getSample(ch, i) != b.getSample(ch, i);
        }
        EXPECT_EQ(differing, 0) << "after the change the module must run as one prepared at 2X";
        EXPECT_GT(b.getMagnitude(0, 0, block), 0.01f);

        // The host's message loop runs while blocks keep coming (an LV2 host reads the port after each run).
        for (int k = 0; k < 500 && changed->getLatencySamples() != latency2x; ++k)
        {
            dispatchMessages();
            a.clear();
            changed->processBlock(a, midi);
        }
        EXPECT_EQ(changed->getLatencySamples(), latency2x) << "the host never learned the new latency";
    }
}
} // namespace
