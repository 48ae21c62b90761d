// The LOFI convolutions' impulse responses for one host rate (SAMPLER and TAPE at each oversampling
// factor) and their convolution kernels, which serve every host block size. The responses are built on the
// preparing thread, the six at once, then turned into kernels; only the kernels are kept, shared read-only
// between all instances of the process that prepare at the same rate: a second instance finds them built.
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
    double hostRate = 0.0;
    std::array<ConvolutionKernel, oversamplingChoices> sampler; // per oversampling choice
    std::array<ConvolutionKernel, oversamplingChoices> tape;
    // Samples of the responses the kernels were made of.
    std::array<int, oversamplingChoices> samplerLengths{}, tapeLengths{};
};

// The six responses for hostRate: rate x 2, x 4 and x 16 (makeMinimumPhaseResponse), built in parallel.
LofiResponses buildLofiResponses(double hostRate);

// The kernels of the six responses, made in parallel.
LofiKernels makeLofiKernels(const LofiResponses& responses);

// The kernels for hostRate, shared with every instance holding them; built (responses, then kernels) when
// none does. The responses are freed once their kernels exist: nothing reads them afterwards.
std::shared_ptr<const LofiKernels> sharedLofiKernels(double hostRate);

} // namespace kx
