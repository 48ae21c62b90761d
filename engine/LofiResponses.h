// The LOFI convolutions' impulse responses for one host rate (SAMPLER and TAPE at each oversampling
// factor) and their convolution kernels, which serve every host block size. Both are built on the
// preparing thread, the six of each set at once, and shared read-only between all instances of the
// process that prepare at the same rate: a second instance finds them built.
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
    std::array<ConvolutionKernel, oversamplingChoices> sampler;
    std::array<ConvolutionKernel, oversamplingChoices> tape;
};

// The six responses for hostRate: rate x 2, x 4 and x 16 (makeMinimumPhaseResponse), built in parallel.
LofiResponses buildLofiResponses(double hostRate);

// The responses for hostRate, shared with every instance holding them, built when none does.
std::shared_ptr<const LofiResponses> sharedLofiResponses(double hostRate);

// The kernels of `responses`, shared like the responses.
std::shared_ptr<const LofiKernels> sharedLofiKernels(std::shared_ptr<const LofiResponses> responses);

} // namespace kx
