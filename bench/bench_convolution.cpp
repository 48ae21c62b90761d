// CPU time of the LOFI convolution alone per second of stereo audio at an oversampled rate of a 48 kHz host
// (2X, 4X, 16X), SAMPLER's and TAPE's responses, in the calls a 512-sample host block makes.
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
void convolveOneSecond(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    const bool tape = state.range(1) != 0;
    const double rate = 48000.0 * factor;
    const auto response =
        tape ? kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, rate)
             : kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate);
    const auto kernel = kx::makeConvolutionKernel(response.getReadPointer(0), response.getNumSamples(), 4);
    kx::PartitionedConvolution convolution;
    convolution.prepare({&kernel});
    convolution.setKernel(kernel);

    const int call = 512 * factor;
    const int second = static_cast<int>(rate);
    std::vector<float> input(static_cast<size_t>(second));
    std::uint32_t noise = 1;
    for (auto& x : input)
    {
        noise = noise * 1664525u + 1013904223u;
        x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<float> left(static_cast<size_t>(call)), right(static_cast<size_t>(call));
    for (auto _ : state)
        for (int done = 0; done < second; done += call)
        {
            const int n = std::min(call, second - done);
            std::copy(input.begin() + done, input.begin() + done + n, left.begin());
            std::transform(input.begin() + done, input.begin() + done + n, right.begin(),
                           [](float x) { return -0.5f * x; });
            convolution.process(left.data(), right.data(), n);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    state.SetLabel(std::to_string(factor) + "X, " + (tape ? "TAPE" : "SAMPLER"));
}
} // namespace

BENCHMARK(convolveOneSecond)->ArgsProduct({{2, 4, 16}, {0, 1}})->Unit(benchmark::kMillisecond);
