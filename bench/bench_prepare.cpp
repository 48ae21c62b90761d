// Time of a first prepareToPlay (impulse responses built, convolutions loaded) and the memory it leaves held.
#include "engine/ImpulseTables.h"
#include "engine/KX1Processor.h"
#include "engine/MinimumPhase.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace
{
// Bytes the allocator has handed out and not taken back (heap and mapped blocks).
double heldBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void firstPrepare(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    double held = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<KX1Processor>();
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

// A repeated preparation at the same rate reuses the impulse responses.
void repeatedPrepare(benchmark::State& state)
{
    KX1Processor processor;
    processor.prepareToPlay(48000.0, 512);
    for (auto _ : state)
        processor.prepareToPlay(48000.0, 512);
}
} // namespace

BENCHMARK(firstPrepare)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(5);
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
