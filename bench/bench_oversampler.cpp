// The oversampler beside juce::dsp::Oversampling with the same filters (whose output it reproduces bit for
// bit): one second of 48 kHz stereo up and down again in 512-sample blocks, at each factor.
#include "engine/dsp/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr int rate = 48000;
constexpr int hostBlock = 512;

// One fixed block of stereo noise in [-1, 1), seed 1, reused for every host block of the second.
juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> block(2, hostBlock);
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < hostBlock; ++i)
            block.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
    return block;
}

// Times 94 up/down pairs of 512 samples per iteration; `up` and `down` are the two oversamplers'
// calls, so both sides share this loop exactly.
template <typename Up, typename Down> void runOneSecond(benchmark::State& state, Up up, Down down)
{
    // Denormals are flushed for the whole loop, so decaying filter tails do not slow either side.
    juce::ScopedNoDenormals noDenormals;
    const juce::AudioBuffer<float> input = noiseBlock();
    juce::AudioBuffer<float> output(2, hostBlock);
    for (auto _ : state)
        for (int done = 0; done < rate; done += hostBlock)
        {
            // Downsampling writes back into `output`, so the input is restored before each block
            // to keep every block's input identical.
            output.makeCopyOf(input, true);
            juce::dsp::AudioBlock<float> block(output);
            // The upsampled block is only kept alive for the optimizer; its samples are not read.
            auto upsampled = up(block);
            benchmark::DoNotOptimize(upsampled.getChannelPointer(0));
            down(block);
        }
}

void ownOversampler(benchmark::State& state)
{
    kx::Oversampler oversampler(static_cast<int>(state.range(0)));
    oversampler.prepare(hostBlock);
    runOneSecond(
        state, [&](juce::dsp::AudioBlock<float>& b) { return oversampler.upsample(b); },
        [&](juce::dsp::AudioBlock<float>& b) { oversampler.downsample(b); });
}

void juceOversampling(benchmark::State& state)
{
    using Reference = juce::dsp::Oversampling<float>;
    // JUCE's second argument is the number of 2X stages, so arguments 1, 2 and 4 give 2X, 4X and
    // 16X; maximum quality and integer latency are on.
    Reference oversampler(2, static_cast<size_t>(state.range(0)), Reference::filterHalfBandPolyphaseIIR, true,
                          true);
    oversampler.initProcessing(hostBlock);
    runOneSecond(
        state, [&](juce::dsp::AudioBlock<float>& b) { return oversampler.processSamplesUp(b); },
        [&](juce::dsp::AudioBlock<float>& b) { oversampler.processSamplesDown(b); });
}
} // namespace

// Both benchmarks take the same stage counts, so rows with equal arguments compare equal factors.
BENCHMARK(ownOversampler)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(juceOversampling)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
