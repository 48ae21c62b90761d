// A long release through the built VST3 module at the lowest and the highest oversampling factor: after a
// loud sine falls to a quiet one, the gain recovers alike at 2X and 16X (a release follower kept in single
// precision stalls short of its target at 16X and leaves the quiet part about a decibel too low).
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr int block = 512;

void setPlain(KX1Processor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// RMS level in dB of the module's left output from 11.0 to 11.2 s after a 1 kHz sine falls from -1 to
// -26 dBFS, with COMP at 100, RELEASE at 2000 ms, LOFI and the automatic band gains off.
double levelAfterTheDrop(double rate, int oversampleChoice)
{
    KX1Processor settings;
    setPlain(settings, kx::ids::comp, 100.0f);
    setPlain(settings, kx::ids::release, 2000.0f);
    setPlain(settings, kx::ids::lofimode, 0.0f);
    setPlain(settings, kx::ids::autosub, 0.0f);
    setPlain(settings, kx::ids::mask, 0.0f);
    setPlain(settings, kx::ids::upward, 0.0f);
    setPlain(settings, kx::ids::oversample, static_cast<float>(oversampleChoice));
    juce::MemoryBlock state;
    settings.getStateInformation(state);

    juce::String error;
    auto instance = kxtest::load(kxtest::Format::VST3, rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    if (instance == nullptr)
        return 0.0;
    kxtest::restorePluginState(kxtest::Format::VST3, *instance, state, rate, block);

    const int drop = static_cast<int>(rate);
    const int from = drop + static_cast<int>(11.0 * rate);
    const int to = drop + static_cast<int>(11.2 * rate);
    const int channels =
        std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    const double step = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
    double sum = 0.0;
    for (int start = 0; start < to; start += block)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const int n = start + i;
            const double amplitude = std::pow(10.0, (n < drop ? -1.0 : -26.0) / 20.0);
            const auto x = static_cast<float>(amplitude * std::sin(step * n));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        instance->processBlock(buffer, midi);
        for (int i = 0; i < block; ++i)
            if (start + i >= from && start + i < to)
                sum += double(buffer.getSample(0, i)) * buffer.getSample(0, i);
    }
    instance->releaseResources();
    return 10.0 * std::log10(sum / (to - from));
}

TEST(ModuleLongRelease, QuietPartAfterALoudOneAgreesAtTwoAndSixteenTimes)
{
    for (const double rate : {44100.0, 48000.0})
    {
        const double at2 = levelAfterTheDrop(rate, 0);
        const double at16 = levelAfterTheDrop(rate, 2);
        std::printf("%.0f Hz, 11 s after the drop: %.3f dB at 2X, %.3f dB at 16X\n", rate, at2, at16);
        EXPECT_NEAR(at16, at2, 0.05) << rate << " Hz: " << at2 << " dB at 2X, " << at16 << " dB at 16X";
    }
}
} // namespace
