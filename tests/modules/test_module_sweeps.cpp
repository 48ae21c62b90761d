// Every parameter across its range, and a sample of routing words and module orders, through the
// built VST3 and LV2 modules on a music-like signal: finite output, no sample above a sane bound, and
// the module's output equal to that of the processor run directly with the same state.
//
// Each case is set up on a processor of our own and handed to the module and to a second processor as
// saved state; both then start from the same reset state (see kxtest::restorePluginState for how each
// format prepares). Two stages draw
// from randomly seeded generators: the LOFI noise floor (SAMPLER above an amount of 80) and the dither
// (12 and 16 bits). Wherever neither contributes the comparison is bit for bit; the dither cases allow
// the two dither streams' bound (each sample within 1.5 steps of the undithered value, so 3 steps
// between the two), and the SAMPLER cases above 80 compare within a bound on the noise (see below).
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include "../support/EverythingOn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kxtest::Format;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocks = 12;

// No sample of a module's output may exceed this (+18 dBFS): the music-like input peaks near 1, and
// the loudest single settings (input and output +12 dB, upward, makeup) stay well below it.
constexpr float saneBound = 8.0f;

struct Case
{
    std::string name;
    std::function<void(KX1Processor&)> configure;
    float tolerance = 0.0f; // 0: bit for bit
};

void setParameter(KX1Processor& p, const juce::String& id, float normalised)
{
    p.apvts.getParameter(id)->setValueNotifyingHost(normalised);
}

float plainValue(KX1Processor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

// The normalised values each parameter is swept over: every item of a choice or switch, five points
// across a continuous range.
std::vector<float> sweepPoints(juce::RangedAudioParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    const bool discrete = parameter.isDiscrete() || parameter.isBoolean();
    std::vector<float> points;
    if (discrete && steps >= 2 && steps <= 16)
    {
        for (int k = 0; k < steps; ++k)
            points.push_back(static_cast<float>(k) / static_cast<float>(steps - 1));
    }
    else
    {
        points = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    }
    return points;
}

// Noise floor of SAMPLER above an amount of 80: per band and sample at most 0.5 x 0.004 x
// (4 x envelope + 0.2), under 0.01 for this input, before the band's gain, the low-pass, the
// convolution and the downsampling. Two independent streams differ by at most twice that per band;
// the differences seen are about 0.002. A fault in anything deterministic shows far above 0.05.
constexpr float lofiNoiseTolerance = 0.05f;

float toleranceFor(KX1Processor& p)
{
    float tolerance = 0.0f;
    const auto dither = kx::ditherDepthFrom(plainValue(p, kx::ids::dither));
    if (dither == kx::DitherDepth::bits12)
        tolerance = 3.0f / 2048.0f;
    else if (dither == kx::DitherDepth::bits16)
        tolerance = 3.0f / 32768.0f;
    if (kx::lofiModeFrom(plainValue(p, kx::ids::lofimode)) == kx::LofiMode::sampler &&
        plainValue(p, kx::ids::lofiamt) > 80.0f)
        tolerance += lofiNoiseTolerance;
    return tolerance;
}

std::vector<Case> parameterCases()
{
    std::vector<Case> cases;
    KX1Processor reference;
    for (auto* parameter : reference.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        const juce::String id = ranged->getParameterID();
        for (const float v : sweepPoints(*ranged))
        {
            const std::string name = (id + " " + ranged->getText(v, 20)).toStdString();
            cases.push_back({name, [id, v](KX1Processor& p) { setParameter(p, id, v); }});
            // The LOFI amount also in TAPE, where no noise is drawn.
            if (id == kx::ids::lofiamt)
                cases.push_back({name + " TAPE", [id, v](KX1Processor& p)
                                 {
                                     setParameter(p, kx::ids::lofimode, 1.0f);
                                     setParameter(p, id, v);
                                 }});
        }
    }
    return cases;
}

std::vector<Case> routingCases()
{
    std::vector<Case> cases;
    const std::uint32_t orders[] = {kx::defaultModuleOrder,
                                    kx::identityModuleOrder,
                                    0x01234u /* reversed */,
                                    0x42103u /* LOFI first */,
                                    0x34021u,
                                    0x20413u,
                                    0x13240u};
    std::uint32_t seed = 0x2468ACEu;
    auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    const std::uint32_t fixedMasks[] = {0u, kx::routeMaskBits, kx::defaultRouteMask,
                                        0x1F << 15 /* LOFI alone everywhere */};
    int k = 0;
    for (const std::uint32_t mask : fixedMasks)
        for (const std::uint32_t order : {orders[0], orders[3]})
            cases.push_back({"mask " + std::to_string(mask) + " order " + std::to_string(order) + " #" +
                                 std::to_string(k++),
                             [mask, order](KX1Processor& p)
                             {
                                 p.routeMask.store(mask);
                                 p.moduleOrder.store(order);
                             }});
    for (int i = 0; i < 10; ++i)
    {
        const std::uint32_t mask = next() & kx::routeMaskBits;
        const std::uint32_t order = orders[next() % std::size(orders)];
        const bool tape = (i % 2) == 1;
        cases.push_back({"random mask " + std::to_string(mask) + " order " + std::to_string(order) +
                             (tape ? " TAPE" : " SAMPLER"),
                         [mask, order, tape](KX1Processor& p)
                         {
                             p.routeMask.store(mask);
                             p.moduleOrder.store(order);
                             setParameter(p, kx::ids::lofimode, tape ? 1.0f : 0.5f);
                             setParameter(p, kx::ids::stereo, static_cast<float>(mask % 3) * 0.5f);
                         }});
    }
    for (const float lofi : {1.0f, 2.0f})
        for (const float os : {0.0f, 0.5f, 1.0f})
            cases.push_back({std::string("everything on, ") + (lofi < 1.5f ? "SAMPLER" : "TAPE") +
                                 ", oversample " + std::to_string(os),
                             [lofi, os](KX1Processor& p)
                             {
                                 kx::testing::switchEverythingOn(p, lofi, 63.0f);
                                 setParameter(p, kx::ids::oversample, os);
                             }});
    return cases;
}

struct Outcome
{
    float peak = 0.0f;
    bool finite = true;
    float largestDifference = 0.0f;
    int firstDifference = -1;
};

// Runs the case through the instance and a processor of our own, both restored from the same state
// and prepared afresh.
Outcome runCase(Format format, juce::AudioPluginInstance& instance, KX1Processor& direct, const Case& c,
                const juce::AudioBuffer<float>& input, float& tolerance)
{
    KX1Processor setup;
    c.configure(setup);
    tolerance = c.tolerance + toleranceFor(setup);
    juce::MemoryBlock state;
    setup.getStateInformation(state);

    kxtest::restorePluginState(format, instance, state, rate, block);
    if (format == Format::LV2)
    {
        // As the LV2 module: prepared at the defaults, then restored.
        juce::MemoryBlock defaults;
        KX1Processor().getStateInformation(defaults);
        direct.setStateInformation(defaults.getData(), static_cast<int>(defaults.getSize()));
        direct.prepareToPlay(rate, block);
        direct.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    else
    {
        direct.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        direct.prepareToPlay(rate, block);
    }

    Outcome outcome;
    const int channels = instance.getTotalNumInputChannels();
    juce::AudioBuffer<float> viaModule(channels, block), viaProcessor(channels, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (auto* buffer : {&viaModule, &viaProcessor})
        {
            buffer->clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer->copyFrom(ch, 0, input, ch, b * block, block);
        }
        instance.processBlock(viaModule, midi);
        direct.processBlock(viaProcessor, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float a = viaModule.getSample(ch, i);
                const float d = viaProcessor.getSample(ch, i);
                outcome.finite = outcome.finite && std::isfinite(a);
                outcome.peak = std::max(outcome.peak, std::abs(a));
                const float difference = std::abs(a - d);
                if (!(difference <= outcome.largestDifference))
                {
                    outcome.largestDifference = std::isfinite(difference) ? difference : 1e30f;
                    if (outcome.firstDifference < 0 && difference > tolerance)
                        outcome.firstDifference = b * block + i;
                }
            }
    }
    return outcome;
}

class ModuleSweep : public ::testing::TestWithParam<Format>
{
  protected:
    void runAll(const std::vector<Case>& cases)
    {
        juce::String error;
        auto instance = kxtest::load(GetParam(), rate, block, error);
        ASSERT_NE(instance, nullptr) << error;
        KX1Processor direct;
        const auto input = kxtest::musicLikeSignal(2, block * blocks, rate, 7);
        for (const auto& c : cases)
        {
            float tolerance = 0.0f;
            const Outcome o = runCase(GetParam(), *instance, direct, c, input, tolerance);
            EXPECT_TRUE(o.finite) << c.name;
            EXPECT_LE(o.peak, saneBound) << c.name;
            EXPECT_LE(o.largestDifference, tolerance)
                << c.name << ": module and processor differ first at sample " << o.firstDifference;
        }
    }
};
} // namespace

TEST_P(ModuleSweep, EveryParameterAcrossItsRange)
{
    runAll(parameterCases());
}

TEST_P(ModuleSweep, RoutingWordsAndOrders)
{
    runAll(routingCases());
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleSweep, ::testing::Values(Format::VST3, Format::LV2),
                         [](const auto& info) { return std::string(kxtest::formatName(info.param)); });
