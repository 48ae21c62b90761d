// Uniformly partitioned, zero-latency convolution of two channels with one impulse response: the kernel
// (the response's partition spectra, read-only and shareable between instances) and the engine (the
// per-instance state). Left and right travel together as the real and imaginary parts of one complex
// signal: the response is real, so one complex transform convolves both channels. The engine is sized for
// the largest of the kernels it may be given, so switching kernels on the audio thread allocates nothing.
#pragma once

#include "engine/dsp/Fft.h"

#include <array>
#include <vector>

namespace kx
{

// Partition spectra of one impulse response, for blocks of about maxBlockSize samples.
struct ConvolutionKernel
{
    int blockSize = 0;  // B: samples per partition (a power of 2); transforms have 2B points
    int partitions = 0; // P: partitions of the response
    // P spectra of 2B bins each (split real and imaginary parts, in the transform's bit-reversed order),
    // the partitions scaled by 1 / (2B) for the unscaled inverse transform.
    std::vector<float> spectraRe, spectraIm;

    int points() const noexcept { return 2 * blockSize; }
};

// The kernel of `length` samples of `response` for blocks of at most maxBlockSize samples (the partition
// length is chosen for the least work per sample at that block length), its partitions transformed on up
// to `threads` threads at once. Allocates.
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

    // Replaces left and right (numSamples each, any count) by their convolution with the response,
    // continuing from the previous call; output sample i depends on input samples up to i. Allocates
    // nothing, takes no lock.
    void process(float* left, float* right, int numSamples) noexcept;

    const ConvolutionKernel* currentKernel() const noexcept { return kernel; }

  private:
    void processPiece(float* left, float* right, int count) noexcept;

    const ConvolutionKernel* kernel = nullptr;
    const SplitComplexFft* fft = nullptr;
    std::array<SplitComplexFft, 16> ffts; // by order, for the prepared kernels

    int inputPos = 0; // samples of the current input block received so far
    int newest = 0;   // ring slot of the newest complete input block's spectrum
    bool tailReady = false;

    // Spectra of the last P - 1 complete input blocks (ring); the current block's sum of the earlier blocks
    // times the later partitions; the current block so far, transformed; the output spectrum, then the
    // output; the current input block (left, right); the second half of the previous block's output.
    std::vector<float> historyRe, historyIm;
    std::vector<float> tailRe, tailIm;
    std::vector<float> workRe, workIm;
    std::vector<float> sumRe, sumIm;
    std::vector<float> inputRe, inputIm;
    std::vector<float> overlapRe, overlapIm;
};

} // namespace kx
