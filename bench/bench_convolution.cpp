// CPU time of the LOFI convolution alone per second of stereo audio at an oversampled rate of a 48 kHz host
// (2X, 4X, 16X), SAMPLER's and TAPE's responses, in the calls a 512-sample host block makes; and of the
// block in which it restarts from silence.
#include "engine/dsp/ConvolutionKernel.h"
#include "engine/dsp/MinimumPhase.h"
#include "engine/tables/ImpulseTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The benchmark's arguments: the oversampling factor of a 48 kHz host, and TAPE's response (else SAMPLER's);
// the convolution prepared for that response, the calls of a 512-sample host block, and a second of noise.
struct Setup
{
    int factor;
    bool tape;
    int call;
    std::vector<float> input;
    kx::ConvolutionKernel kernel;
    kx::PartitionedConvolution convolution;

    explicit Setup(const benchmark::State& state)
        : factor(static_cast<int>(state.range(0))), tape(state.range(1) != 0), call(512 * factor),
          input(static_cast<size_t>(48000 * factor))
    {
        const double rate = 48000.0 * factor;
        const auto response =
            tape ? kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, rate)
                 : kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate);
        kernel = kx::makeConvolutionKernel(response.getReadPointer(0), response.getNumSamples(), 4);
        convolution.prepare({&kernel});
        convolution.setKernel(kernel);
        std::uint32_t noise = 1;
        for (auto& x : input)
        {
            noise = noise * 1664525u + 1013904223u;
            x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        }
    }

    // The input from `done` on into left and right (right at -0.5 times left): n samples.
    int load(int done, std::vector<float>& left, std::vector<float>& right) const
    {
        const int n = std::min(call, static_cast<int>(input.size()) - done);
        std::copy(input.begin() + done, input.begin() + done + n, left.begin());
        std::transform(input.begin() + done, input.begin() + done + n, right.begin(),
                       [](float x) { return -0.5f * x; });
        return n;
    }

    std::string label() const { return std::to_string(factor) + "X, " + (tape ? "TAPE" : "SAMPLER"); }
};

void convolveOneSecond(benchmark::State& state)
{
    Setup s(state);
    const int second = static_cast<int>(s.input.size());
    std::vector<float> left(static_cast<size_t>(s.call)), right(static_cast<size_t>(s.call));
    for (auto _ : state)
        for (int done = 0; done < second; done += s.call)
        {
            const int n = s.load(done, left, right);
            s.convolution.process(left.data(), right.data(), n);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    state.SetLabel(s.label());
}

// CPU time of the call in which the convolution restarts from silence (LOFI coming back): a reset and the
// call of one 512-sample host block, after a second of running has filled its state.
void restartBlock(benchmark::State& state)
{
    Setup s(state);
    const int second = static_cast<int>(s.input.size());
    std::vector<float> left(static_cast<size_t>(s.call)), right(static_cast<size_t>(s.call));
    for (int done = 0; done < second; done += s.call)
    {
        const int n = s.load(done, left, right);
        s.convolution.process(left.data(), right.data(), n);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        s.load(0, left, right);
        state.ResumeTiming();
        s.convolution.reset();
        s.convolution.process(left.data(), right.data(), s.call);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetLabel(s.label());
}
} // namespace

BENCHMARK(convolveOneSecond)->ArgsProduct({{2, 4, 16}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(restartBlock)->ArgsProduct({{2, 4, 16}, {0, 1}})->Unit(benchmark::kMicrosecond);
