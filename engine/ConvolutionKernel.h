// Uniformly partitioned, zero-latency convolution of two channels with one impulse response: the kernel
// (the response's partition spectra, read-only and shareable between instances) and the engine (the
// per-instance state), the same overlap-add steps and transforms as juce::dsp::Convolution's zero-latency
// engine, so the output equals it sample for sample. The engine is sized for the largest of the kernels it
// may be given, so switching kernels on the audio thread allocates nothing.
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace kx
{

// Partition spectra of one impulse response for one longest block.
struct ConvolutionKernel
{
    int blockSize = 0;          // partition length: the longest block, rounded up to a power of 2
    int fftSize = 0;            // 2 x blockSize, 4 x at 128 samples and below
    int numSegments = 0;        // partitions of the response
    int numInputSegments = 0;   // input spectra kept: numSegments, 3 x at 128 samples and below
    std::vector<float> spectra; // numSegments x (fftSize + 1) values in the engine's packed layout

    const float* segment(int i) const noexcept
    {
        return spectra.data() + static_cast<size_t>(i) * static_cast<size_t>(fftSize + 1);
    }
};

// The kernel of `length` samples of `response` for blocks of at most maxBlockSize samples, its partitions
// transformed on up to `threads` threads at once. Allocates.
ConvolutionKernel makeConvolutionKernel(const float* response, int length, int maxBlockSize, int threads = 1);

class PartitionedConvolution
{
  public:
    // Sizes the state for every kernel given (all must outlive their use here). Allocates.
    void prepare(const std::vector<const ConvolutionKernel*>& kernels);

    // Convolves with `kernel` (one of those prepared for) from a cleared state. Allocates nothing.
    void setKernel(const ConvolutionKernel& kernel) noexcept;

    // Clears the state: the next sample is convolved as if nothing came before.
    void reset() noexcept;

    // Convolves both channels in place (numSamples at most the kernel's blockSize is cheapest; any count
    // works). Allocates nothing while the kernel's transforms keep their scratch space on the stack.
    void process(float* left, float* right, int numSamples) noexcept;

    const ConvolutionKernel* currentKernel() const noexcept { return kernel; }

  private:
    struct Channel
    {
        std::vector<float> input, overlap, tempOutput, segments;
        // The one value of the output spectrum that no step writes before the inverse transform reads it
        // (the imaginary part of the Nyquist bin): kept per channel, as a buffer of its own would keep it.
        float nyquistImaginary = 0.0f;
        size_t currentSegment = 0, inputDataPos = 0;
    };

    void processChannel(Channel& c, float* samples, size_t numSamples) noexcept;

    const ConvolutionKernel* kernel = nullptr;
    const juce::dsp::FFT* fft = nullptr;
    std::array<std::unique_ptr<juce::dsp::FFT>, 16> ffts; // by order, for the prepared kernels
    std::array<Channel, 2> channels;
    std::vector<float> work; // transform space of both channels: an input segment, then the output
};

} // namespace kx
