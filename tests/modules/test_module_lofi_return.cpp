// LOFI brought back while the VST3 and LV2 modules play, each way a host or user does it: "Lofi Mode"
// automated to OFF and back, "Lofi" moved through 0, the LOFI cables unplugged and plugged again (a
// state holding the routing, loaded while playing), a flavour switched away from and back to. After music
// with LOFI on and a pause over silence, LOFI comes back over silence and the output must stay silent: the
// wet path starts afresh instead of playing what it held from the music.
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr std::uint32_t lofiCables = 0x1Fu << (5 * static_cast<int>(kx::ModuleId::LOFI));

juce::AudioProcessorParameter* findByName(juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

using Change = std::function<void(kxtest::Format, juce::AudioPluginInstance&)>;

Change setNormalised(const char* name, float value)
{
    return [name, value](kxtest::Format, juce::AudioPluginInstance& instance)
    {
        auto* parameter = findByName(instance, name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->setValueNotifyingHost(value);
    };
}

// Loads, while playing, the state of the settings below with the given routing, as a host loads a preset.
Change loadRouting(float flavour, std::uint32_t mask)
{
    return [flavour, mask](kxtest::Format format, juce::AudioPluginInstance& instance)
    {
        KX1Processor settings;
        for (const auto& [id, value] :
             {std::pair{kx::ids::lofimode, flavour}, std::pair{kx::ids::lofiamt, 70.0f}})
        {
            auto* parameter = settings.apvts.getParameter(id);
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        }
        settings.routeMask.store(mask);
        juce::MemoryBlock state;
        settings.getStateInformation(state);
        const auto hostState = kxtest::hostStateFor(format, instance, state);
        instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    };
}

struct Return
{
    std::string name;
    float flavour; // "Lofi Mode", normalised: 0.5 SAMPLER, 1 TAPE
    Change pause, resume;
};

float peakOfBlocks(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>* signal, int blocks,
                   int first = 0)
{
    juce::AudioBuffer<float> buffer(4, block);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int k = 0; k < blocks; ++k)
    {
        buffer.clear();
        if (signal != nullptr)
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, *signal, ch, (first + k) * block, block);
        instance.processBlock(buffer, midi);
        peak = std::max({peak, buffer.getMagnitude(0, 0, block), buffer.getMagnitude(1, 0, block)});
    }
    return peak;
}
} // namespace

TEST(ModuleLofiReturn, StartsFromSilenceWhicheverWayItComesBack)
{
    const Return returns[] = {
        {"mode OFF and back, SAMPLER", 0.5f, setNormalised("Lofi Mode", 0.0f),
         setNormalised("Lofi Mode", 0.5f)},
        {"mode OFF and back, TAPE", 1.0f, setNormalised("Lofi Mode", 0.0f), setNormalised("Lofi Mode", 1.0f)},
        {"amount through 0, TAPE", 1.0f, setNormalised("Lofi", 0.0f), setNormalised("Lofi", 0.7f)},
        {"cables out and in, SAMPLER", 0.5f, loadRouting(1.0f, kx::defaultRouteMask & ~lofiCables),
         loadRouting(1.0f, kx::defaultRouteMask)},
        {"TAPE, SAMPLER, TAPE", 1.0f, setNormalised("Lofi Mode", 0.5f), setNormalised("Lofi Mode", 1.0f)},
    };
    // About a quarter of a second each: the music, the pause twice before its peak is taken, the pause
    // measured, and LOFI back (the replay began at once).
    const int quarter = static_cast<int>(rate / 4) / block;
    const int musicBlocks = quarter;
    const auto music = kxtest::musicLikeSignal(2, musicBlocks * block, rate, 5);

    for (auto format : {kxtest::Format::VST3, kxtest::Format::LV2})
        for (const auto& r : returns)
        {
            SCOPED_TRACE(std::string(kxtest::formatName(format)) + ", " + r.name);
            juce::String error;
            auto instance = kxtest::load(format, rate, block, error);
            ASSERT_NE(instance, nullptr) << error;
            // LOFI on HIGH and AIR (the default cables) at 70: wet share 1 and no noise floor, so that a wet
            // path starting from silence gives silence for silence.
            setNormalised("Lofi Mode", r.flavour)(format, *instance);
            setNormalised("Lofi", 0.7f)(format, *instance);
            instance->prepareToPlay(rate, block);

            ASSERT_GT(peakOfBlocks(*instance, &music, musicBlocks), 0.05f);
            r.pause(format, *instance);
            peakOfBlocks(*instance, nullptr, 2 * quarter);
            const float paused = peakOfBlocks(*instance, nullptr, quarter);
            r.resume(format, *instance);
            const float returned = peakOfBlocks(*instance, nullptr, quarter);

            // Silent (-100 dBFS) before LOFI comes back, and afterwards.
            EXPECT_LT(paused, 1e-5f) << "before LOFI comes back";
            EXPECT_LT(returned, 1e-5f) << 20.0f * std::log10(std::max(returned, 1e-30f))
                                       << " dBFS in the quarter second after LOFI comes back";
        }
}
