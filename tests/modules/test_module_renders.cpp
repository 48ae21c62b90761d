// A render through the built modules is the same the first time and every time: a state that a host
// restores after preparing (as LV2 hosts do when they open a session) takes effect on the first block,
// exactly as a state set before the preparation; and renders agree across formats and host block sizes.
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include "../support/EverythingOn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using kxtest::Format;

namespace
{
constexpr double rate = 48000.0;

struct StateCase
{
    const char* name;
    std::function<void(KX1Processor&)> configure; // in the parameters' own units; no random sources
};

void set(KX1Processor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// States whose smoothed gains (input, output, mix) and oversampling factor differ from the defaults.
// Dither at 24 bits and LOFI in TAPE: nothing random, so every comparison is bit for bit.
const StateCase stateCases[] = {
    {"input, output and mix away from their defaults",
     [](KX1Processor& p)
     {
         set(p, kx::ids::input, 6.0f);
         set(p, kx::ids::output, -4.5f);
         set(p, kx::ids::mix, 60.0f);
     }},
    {"the same at 16X",
     [](KX1Processor& p)
     {
         set(p, kx::ids::input, 6.0f);
         set(p, kx::ids::output, -4.5f);
         set(p, kx::ids::mix, 60.0f);
         set(p, kx::ids::oversample, 2.0f);
     }},
    {"everything on in TAPE at 2X, another order",
     [](KX1Processor& p)
     {
         kx::testing::switchEverythingOn(p, 2.0f, 70.0f);
         set(p, kx::ids::input, -9.0f);
         set(p, kx::ids::output, 3.0f);
         set(p, kx::ids::oversample, 0.0f);
         p.moduleOrder.store(0x42103u);
     }},
};

juce::MemoryBlock stateOf(const StateCase& c)
{
    KX1Processor p;
    c.configure(p);
    juce::MemoryBlock state;
    p.getStateInformation(state);
    return state;
}

void restore(Format format, juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    const auto hostState = kxtest::hostStateFor(format, instance, state);
    instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
}

// The processor's stereo output for `input`, in host blocks of `block` samples (sidechain silent).
juce::AudioBuffer<float> render(juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                int block)
{
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output(2, total);
    juce::AudioBuffer<float> buffer(processor.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min(block, total - pos);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        view.clear();
        for (int ch = 0; ch < 2; ++ch)
            view.copyFrom(ch, 0, input, ch, pos, n);
        processor.processBlock(view, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom(ch, pos, view, ch, 0, n);
    }
    return output;
}

// Largest difference of two renders in dB below the reference's peak (-inf: identical).
double differenceDb(const juce::AudioBuffer<float>& render, const juce::AudioBuffer<float>& reference)
{
    float worst = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const float d = std::abs(render.getSample(ch, i) - reference.getSample(ch, i));
            worst = std::isfinite(d) ? std::max(worst, d) : 1e30f;
            peak = std::max(peak, std::abs(reference.getSample(ch, i)));
        }
    if (worst == 0.0f)
        return -INFINITY;
    return 20.0 * std::log10(static_cast<double>(worst) / static_cast<double>(peak));
}

// The processor run directly, with the state set before the preparation.
juce::AudioBuffer<float> directRender(const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input,
                                      int block)
{
    KX1Processor direct;
    direct.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    direct.prepareToPlay(rate, block);
    return render(direct, input, block);
}

class ModuleRenders : public ::testing::TestWithParam<Format>
{
  protected:
    std::unique_ptr<juce::AudioPluginInstance> load(int block)
    {
        juce::String error;
        auto instance = kxtest::load(GetParam(), rate, block, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
};
} // namespace

// The first blocks after a restore that follows the preparation equal those of a run whose state was
// set before preparing: no ramp from the values the preparation saw.
TEST_P(ModuleRenders, StateRestoredAfterPreparingActsOnTheFirstBlock)
{
    constexpr int block = 512;
    const auto input = kxtest::musicLikeSignal(2, block * 8, rate, 3); // 85 ms: past every 30 ms ramp
    for (const auto& c : stateCases)
    {
        SCOPED_TRACE(c.name);
        const auto state = stateOf(c);

        auto before = load(block);
        auto after = load(block);
        ASSERT_TRUE(before != nullptr && after != nullptr);
        restore(GetParam(), *before, state);
        before->prepareToPlay(rate, block);
        after->prepareToPlay(rate, block);
        restore(GetParam(), *after, state);

        const auto stateFirst = render(*before, input, block);
        const auto restoredAfter = render(*after, input, block);
        EXPECT_EQ(differenceDb(restoredAfter, stateFirst), -INFINITY);
        EXPECT_EQ(differenceDb(stateFirst, directRender(state, input, block)), -INFINITY);
    }
}

// Host block sizes from 64 to 1024 samples, odd ones too, at every oversampling factor: both formats give
// exactly what the processor gives at that size, and every size stays within -125 dBFS of the processor's
// render at 512. LOFI on every band puts the whole signal through the LOFI convolution and the output
// stage's low-frequency filters, which turn any difference of rounding upstream into an audible one; the
// SAMPLER case quantises, where a rounding difference would move samples across steps.
TEST_P(ModuleRenders, RendersAgreeAcrossHostBlockSizes)
{
    const StateCase sizeCases[] = {
        {"defaults", [](KX1Processor&) {}},
        stateCases[0],
        {"everything on, LOFI SAMPLER on every band",
         [](KX1Processor& p) { kx::testing::switchEverythingOn(p, 1.0f, 70.0f); }},
        {"everything on, LOFI TAPE on every band",
         [](KX1Processor& p) { kx::testing::switchEverythingOn(p, 2.0f, 70.0f); }},
    };
    const auto input = kxtest::musicLikeSignal(2, 12000, rate, 5); // 0.25 s
    // One instance and one processor throughout, prepared afresh for every size, as hosts do.
    auto instance = load(512);
    ASSERT_NE(instance, nullptr);
    KX1Processor direct;
    const auto renderDirect = [&](const juce::MemoryBlock& state, int block)
    {
        direct.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        direct.prepareToPlay(rate, block);
        return render(direct, input, block);
    };
    for (const auto& c : sizeCases)
        for (const float factor : {0.0f, 1.0f, 2.0f})
        {
            SCOPED_TRACE(std::string(c.name) + ", oversampling choice " +
                         std::to_string(static_cast<int>(factor)));
            const auto state = stateOf({c.name, [&](KX1Processor& p)
                                        {
                                            c.configure(p);
                                            set(p, kx::ids::oversample, factor);
                                        }});
            const auto reference = renderDirect(state, 512);
            const double referencePeakDb =
                20.0 * std::log10(reference.getMagnitude(0, reference.getNumSamples()));
            for (const int block : {64, 128, 256, 500, 512, 1024})
            {
                restore(GetParam(), *instance, state);
                instance->releaseResources();
                instance->prepareToPlay(rate, block);
                const auto viaModule = render(*instance, input, block);
                EXPECT_EQ(differenceDb(viaModule, renderDirect(state, block)), -INFINITY)
                    << "block " << block;
                EXPECT_LE(differenceDb(viaModule, reference) + referencePeakDb, -125.0) << "block " << block;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleRenders, ::testing::Values(Format::VST3, Format::LV2),
                         [](const auto& info) { return std::string(kxtest::formatName(info.param)); });
