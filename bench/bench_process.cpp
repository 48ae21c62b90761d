// CPU time of processBlock per second of 48 kHz stereo audio at each oversampling factor, music-like
// input: default settings, and "everything on" with LOFI in SAMPLER or TAPE.
#include "engine/KX1Processor.h"

#include "../tests/support/EverythingOn.h"
#include "LoopedInput.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

// Settings of the benchmark: 0 defaults, 1 everything on with SAMPLER (amount 100: crush and noise
// floor too), 2 everything on with TAPE.
void applySettings(KX1Processor& processor, int settings)
{
    if (settings == 1)
        kx::testing::switchEverythingOn(processor, 1.0f, 100.0f, 50.0f);
    else if (settings == 2)
        kx::testing::switchEverythingOn(processor, 2.0f, 63.0f, 50.0f);
}

// One iteration processes one second of audio (94 blocks of 512 samples, the last shorter).
void processOneSecond(benchmark::State& state)
{
    const int choice = static_cast<int>(state.range(0));
    const int settings = state.range(1) > 0 ? static_cast<int>(state.range(1)) : 0;
    KX1Processor processor;
    auto* os = processor.apvts.getParameter(kx::ids::oversample);
    os->setValueNotifyingHost(os->convertTo0to1(static_cast<float>(choice)));
    applySettings(processor, settings);
    processor.prepareToPlay(rate, hostBlock);

    kx::bench::LoopedInput input(rate, hostBlock); // four seconds, so levels keep moving
    for (auto _ : state)
    {
        input.run(processor, static_cast<int>(rate));
        benchmark::DoNotOptimize(input.output());
    }
    const char* factor = choice == 0 ? "2X" : choice == 1 ? "4X" : "16X";
    const char* names[] = {"defaults", "everything on, SAMPLER", "everything on, TAPE"};
    state.SetLabel(std::string(factor) + ", " + names[settings]);
}
} // namespace

BENCHMARK(processOneSecond)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
