// The LOFI convolutions' impulse responses for one host rate (SAMPLER and TAPE at each oversampling
// factor) and their convolution kernels for one host block size. Both are built on the preparing thread,
// the six of each set at once, and shared read-only between all instances of the process that prepare
// at the same rate (and block size): a second instance finds them built.
#pragma once

#include "engine/OversamplingFactors.h"
#include "engine/dsp/ConvolutionKernel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

namespace kx
{

struct LofiResponses
{
    double hostRate = 0.0;
    std::array<juce::AudioBuffer<float>, oversamplingChoices> sampler; // per oversampling choice
    std::array<juce::AudioBuffer<float>, oversamplingChoices> tape;
};

struct LofiKernels
{
    std::shared_ptr<const LofiResponses> responses;
    std::array<int, oversamplingChoices> blockSizes{}; // partition length per oversampling choice
    std::array<ConvolutionKernel, oversamplingChoices> sampler;
    std::array<ConvolutionKernel, oversamplingChoices> tape;
};

// The six responses for hostRate: rate x 2, x 4 and x 16 (makeMinimumPhaseResponse), built in parallel.
LofiResponses buildLofiResponses(double hostRate);

// The responses for hostRate, shared with every instance holding them, built when none does.
std::shared_ptr<const LofiResponses> sharedLofiResponses(double hostRate);

// The kernels of `responses` for convolution blocks of at most maxBlockSizes[k] samples at oversampling
// choice k, shared like the responses.
std::shared_ptr<const LofiKernels>
sharedLofiKernels(std::shared_ptr<const LofiResponses> responses,
                  const std::array<int, oversamplingChoices>& maxBlockSizes);

} // namespace kx
