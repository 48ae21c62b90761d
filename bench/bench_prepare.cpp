// Time of a first prepareToPlay (impulse responses and convolution kernels built), of a second instance's at
// the same rate (which finds them built), the memory each leaves held, and a block with an oversampling
// change.
#include "engine/tables/ImpulseTables.h"
#include "engine/KX1Processor.h"
#include "engine/dsp/MinimumPhase.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>

namespace
{
// Bytes the allocator has handed out and not taken back (heap and mapped blocks).
double heldBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void setOversampling(KX1Processor& processor, int choice)
{
    auto* parameter = processor.apvts.getParameter(kx::ids::oversample);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(choice)));
}

// Times prepareToPlay of new processors at `rate` with the oversampling choice given, and reports the memory
// the last one held after it.
void timePreparations(benchmark::State& state, double rate, int choice)
{
    double held = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<KX1Processor>();
        setOversampling(*processor, choice);
        const double before = heldBytes();
        state.ResumeTiming();

        processor->prepareToPlay(rate, 512);

        state.PauseTiming();
        held = heldBytes() - before;
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["held_MB"] = held / (1024.0 * 1024.0);
}

// Arguments: host rate, oversampling choice (0 = 2X, 1 = 4X, the default, 2 = 16X).
void firstPrepare(benchmark::State& state)
{
    timePreparations(state, static_cast<double>(state.range(0)), static_cast<int>(state.range(1)));
}

// Another instance at the same rate while the first one lives (a session with several inserts).
void secondInstancePrepare(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    KX1Processor first;
    first.prepareToPlay(rate, 512);
    timePreparations(state, rate, 1);
}

// A repeated preparation at the same rate reuses the impulse responses.
void repeatedPrepare(benchmark::State& state)
{
    KX1Processor processor;
    processor.prepareToPlay(48000.0, 512);
    for (auto _ : state)
        processor.prepareToPlay(48000.0, 512);
}
} // namespace

BENCHMARK(firstPrepare)
    ->ArgsProduct({{44100, 48000, 96000}, {1}})
    ->Args({48000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(secondInstancePrepare)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(repeatedPrepare)->Unit(benchmark::kMillisecond);

namespace
{
// One impulse-response build: table 0 = SAMPLER, 1 = TAPE, at the oversampled rate given.
void minimumPhaseResponse(benchmark::State& state)
{
    const bool tape = state.range(0) == 1;
    const double rate = static_cast<double>(state.range(1));
    for (auto _ : state)
    {
        auto response =
            tape ? kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, rate)
                 : kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate);
        benchmark::DoNotOptimize(response.getReadPointer(0));
    }
}
} // namespace

BENCHMARK(minimumPhaseResponse)
    ->ArgsProduct({{0, 1}, {96000, 192000, 768000}})
    ->Unit(benchmark::kMillisecond);

namespace
{
// One block of 512 samples at 48 kHz with the oversampling choice changed before it (2X and 16X in turn), as
// a host automating the choice on every block causes: the switch plus the block's processing.
void oversamplingSwitchBlock(benchmark::State& state)
{
    KX1Processor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(4, 512);
    juce::MidiBuffer midi;
    int choice = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        choice = 2 - choice;
        setOversampling(processor, choice);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.25f * std::sin(0.05f * static_cast<float>(i + ch)));
        state.ResumeTiming();
        processor.processBlock(buffer, midi);
    }
}
} // namespace

BENCHMARK(oversamplingSwitchBlock)->Unit(benchmark::kMillisecond);
