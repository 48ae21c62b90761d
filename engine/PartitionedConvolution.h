// Zero-latency stereo convolution with one impulse response, uniformly partitioned in the frequency
// domain. Left and right travel together as the real and imaginary parts of one complex signal: the
// response is real, so one complex transform convolves both channels.
//
// prepare allocates (preparing thread); reset, process and the queries allocate nothing, take no lock and
// may run on the audio thread.
#pragma once

#include "engine/Fft.h"

#include <vector>

namespace kx
{
class PartitionedConvolution
{
public:
    // Takes the response (copied) and the longest block process will be handed at once (a hint for the
    // partition size: any length works). Clears the state.
    void prepare(const float* response, int responseLength, int typicalBlock);

    // Clears the signal state; the response stays.
    void reset() noexcept;

    // Replaces left and right (numSamples each) by their convolution with the response, continuing from
    // the previous call. Output sample i depends on input samples up to i: no latency.
    void process(float* left, float* right, int numSamples) noexcept;

    int partitionSize() const noexcept { return blockLength; }
    int partitionCount() const noexcept { return partitions; }

private:
    void processPiece(float* left, float* right, int count) noexcept;

    SplitComplexFft fft;
    int blockLength = 0; // B: samples per partition; transforms have 2B points
    int partitions = 0;  // P: partitions of the response
    int inputPos = 0;    // samples of the current input block received so far
    int newest = 0;      // ring slot of the newest completed input block's spectrum

    // Spectra (2B bins each, split re/im, bit-reversed order): partitions of the response scaled by 1/(2B);
    // the last P - 1 complete input blocks (ring); the current block's tail sum of earlier blocks times
    // the later partitions.
    std::vector<float> responseRe, responseIm;
    std::vector<float> historyRe, historyIm;
    std::vector<float> tailRe, tailIm;
    std::vector<float> workRe, workIm;   // the current block so far, transformed
    std::vector<float> sumRe, sumIm;     // the spectrum of the output, then the output (2B samples)
    std::vector<float> inputRe, inputIm; // the current input block (B samples, left and right)
    std::vector<float> overlapRe, overlapIm; // second half of the previous complete block's output
    bool tailReady = false;
};
} // namespace kx
