// Zero-latency convolution of two channels with one impulse response, partitioned the same way whatever the
// lengths of the calls: the kernel (the response's head taps and partition spectra, read-only and
// shareable between instances) and the engine (the per-instance state). The first taps are applied
// directly, sample by sample; the rest of the response is cut into partitions that grow with their distance
// from the start, each transformed block spanning a fixed stretch of samples counted from the last reset.
// Every output sample therefore comes from the same operations in the same order however the signal is cut
// into calls: the output is the same to the bit for any call lengths.
// Left and right travel together as the real and imaginary parts of one complex signal: the response is
// real, so one complex transform convolves both channels. The engine is sized for the largest of the
// kernels it may be given, so switching kernels on the audio thread allocates nothing.
#pragma once

#include "engine/dsp/Fft.h"
#include "engine/dsp/SharedFft.h"

#include <array>
#include <vector>

namespace kx
{

// Taps applied directly at the start of every response.
constexpr int convolutionHeadLength = 64;
// Work is scheduled at every multiple of this many samples since the last reset.
constexpr int convolutionStep = 64;

// Levels of partitions: level l has partitions of `size` samples from `start` samples into the response up
// to the next level's start (the last level to the end). A level that starts one partition in transforms a
// block as soon as it is complete and hears the result at once; one that starts two partitions in has a
// whole block for that, and spreads its products over the block's steps.
struct ConvolutionLevelShape
{
    int size, start;
};
constexpr int convolutionLevelCount = 4;
constexpr ConvolutionLevelShape convolutionLevelShapes[convolutionLevelCount] = {
    {64, 64}, {512, 512}, {4096, 4096}, {16384, 32768}};
static_assert(convolutionLevelShapes[0].start == convolutionHeadLength, "the head reaches the first level");

// One level's partitions: partition p holds response samples start + p size to start + (p + 1) size - 1.
struct ConvolutionLevel
{
    int partitions = 0;
    // Spectra of the partitions scaled by 1 / (2 size) for the unscaled inverse transform: of their 2 size
    // bins (split real and imaginary parts, in the transform's own order), the realSpectrumLength that give
    // the rest, each partition being real.
    std::vector<float> spectraRe, spectraIm;
};

struct ConvolutionKernel
{
    std::vector<float> head; // the first taps (at most convolutionHeadLength)
    std::array<ConvolutionLevel, convolutionLevelCount> levels;
};

// The kernel of `length` samples of `response`, its partitions transformed on up to `threads` threads at
// once. Allocates.
ConvolutionKernel makeConvolutionKernel(const float* response, int length, int threads = 1);

class PartitionedConvolution
{
  public:
    // Sizes the state for every kernel given (all must outlive their use here). Allocates.
    void prepare(const std::vector<const ConvolutionKernel*>& kernels);

    // Convolves with `kernel` (one of those prepared for) from a cleared state. Allocates nothing.
    void setKernel(const ConvolutionKernel& kernel) noexcept;

    // Restarts from silence: the next sample is convolved as if nothing came before. Clears next to nothing:
    // the stored input and spectra from before are marked stale and never read again, so a restart costs
    // the same whatever the response's length.
    void reset() noexcept;

    // Replaces left and right (numSamples each, any count) by their convolution with the response,
    // continuing from the previous call; output sample i depends on input samples up to i. Allocates
    // nothing, takes no lock.
    void process(float* left, float* right, int numSamples) noexcept;

    const ConvolutionKernel* currentKernel() const noexcept { return kernel; }

  private:
    // Per level: the spectra of its last P input blocks (ring, newest at `newest`); the sum of their
    // products with the partitions; the output of the current block, and of the next one where it is made
    // during the current one; the second half of the last inverse transform, which overlaps the next block.
    // After a reset nothing of this is cleared: what was stored before counts as silence until it is
    // overwritten, which the counts and flags below follow.
    struct LevelState
    {
        int newest = 0;
        // Input blocks completed since the reset whose spectra are in the history, at most P; -1 until the
        // block boundary at the reset itself has passed (the block ending there is from before).
        int blocksHeard = -1;
        bool currentHeard = false; // current holds output made since the reset (else it is silence)
        bool nextHeard = false;    // the same for next
        bool overlapHeard = false; // overlap holds the tail of a transform made since the reset
        std::vector<float> historyRe, historyIm;
        std::vector<float> sumRe, sumIm;
        std::vector<float> currentRe, currentIm;
        std::vector<float> nextRe, nextIm;
        std::vector<float> overlapRe, overlapIm;
    };

    void runScheduledWork() noexcept;
    void processStretch(float* left, float* right, int count) noexcept;

    const ConvolutionKernel* kernel = nullptr;
    std::array<SharedSplitComplexFft, convolutionLevelCount> ffts; // 2 size points per level
    std::array<LevelState, convolutionLevelCount> levels;
    int activeLevels = 0; // levels the current kernel uses

    // The last `ringLength` input samples (a multiple of every level's size); the write position, which is
    // also the count of samples since the last reset modulo ringLength.
    std::vector<float> ringRe, ringIm;
    int ringLength = 0;
    int position = 0;

    // The input that the head taps still reach, then the current stretch (left, right).
    std::vector<float> headInputRe, headInputIm;
};

} // namespace kx
