// CPU time of processBlock per second of 48 kHz stereo audio at each oversampling factor,
// default settings, music-like input.
#include "engine/KX1Processor.h"

#include "../tests/support/MusicLikeSignal.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

// One iteration processes one second of audio (94 blocks of 512 samples, the last shorter).
void processOneSecond(benchmark::State& state)
{
    const int choice = static_cast<int>(state.range(0));
    KX1Processor processor;
    auto* os = processor.apvts.getParameter("oversample");
    os->setValueNotifyingHost(os->convertTo0to1(static_cast<float>(choice)));
    processor.prepareToPlay(rate, hostBlock);

    const int seconds = 4; // input cycles through four seconds so levels keep moving
    std::vector<float> left, right;
    kx::testing::makeMusicLikeSignal(left, right, seconds * static_cast<int>(rate), rate);

    juce::AudioBuffer<float> buffer(4, hostBlock);
    juce::MidiBuffer midi;
    int pos = 0;
    const int total = static_cast<int>(left.size());
    for (auto _ : state)
    {
        for (int done = 0; done < static_cast<int>(rate);)
        {
            const int n = std::min({ hostBlock, static_cast<int>(rate) - done, total - pos });
            buffer.setSize(4, n, false, false, true);
            buffer.copyFrom(0, 0, left.data() + pos, n);
            buffer.copyFrom(1, 0, right.data() + pos, n);
            buffer.clear(2, 0, n); // sidechain connected but silent: the detector keys on the input
            buffer.clear(3, 0, n);
            processor.processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            done += n;
            pos = (pos + n) % total;
        }
    }
    state.SetLabel(choice == 0 ? "2X" : choice == 1 ? "4X" : "16X");

}
} // namespace

BENCHMARK(processOneSecond)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
