// Uniformly partitioned overlap-add convolution without latency: kernel building and the engine's steps.
#include "engine/ConvolutionKernel.h"

#include "engine/Parallel.h"

#include <algorithm>
#include <cstring>

namespace kx
{
namespace
{
// Gives the smallest order whose power of two reaches size: 256 gives 8, 300 gives 9, and sizes of
// 1 or less give 0.
int orderOf(int size)
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}

// After a forward real transform (interleaved complex bins): the real parts of bins 0 to n/2 - 1, then
// their imaginary parts, then the real part of bin n/2 at index n, so that a complex product of two
// spectra takes four vector operations.
void packSpectrum(float* samples, size_t n) noexcept
{
    // Works in place. Bin i's real part sits at 2i ≥ i, so it is read before it is overwritten.
    // The imaginary parts come from the untouched mirrored bins n − i, negated by conjugate
    // symmetry. Index n already holds the Nyquist real part and stays where it is.
    const size_t half = n / 2;
    for (size_t i = 0; i < half; ++i)
        samples[i] = samples[i << 1];
    // Bin 0 of a real signal has no imaginary part.
    samples[half] = 0;
    for (size_t i = 1; i < half; ++i)
        samples[i + half] = -samples[((n - i) << 1) + 1];
}

// output += input x impulse, bin by bin, in the packed layout.
void multiplyAccumulate(const float* input, const float* impulse, float* output, size_t n) noexcept
{
    const auto half = static_cast<int>(n / 2);
    // (a + ib)(c + id) = (ac − bd) + i(ad + bc): the four calls add these four products. Bin 0's
    // imaginary slot holds zeros, so it stays zero.
    juce::FloatVectorOperations::addWithMultiply(output, input, impulse, half);
    juce::FloatVectorOperations::subtractWithMultiply(output, input + half, impulse + half, half);
    juce::FloatVectorOperations::addWithMultiply(output + half, input, impulse + half, half);
    juce::FloatVectorOperations::addWithMultiply(output + half, input + half, impulse, half);
    // The Nyquist bin is real and lies outside both halves, so it is multiplied alone.
    output[n] += input[n] * impulse[n];
}

// Undoes the packing into a full conjugate-symmetric spectrum, ready for the inverse real transform.
void unpackSpectrum(float* samples, size_t n) noexcept
{
    const size_t half = n / 2;
    for (size_t i = 1; i < half; ++i)
    {
        // The upper bins n − i are written first. Their indices run from 2n − 2 down to n + 2,
        // past all packed data, so nothing is lost before the lower bins are rebuilt from them as
        // conjugates.
        samples[(n - i) << 1] = samples[i];
        samples[((n - i) << 1) + 1] = -samples[half + i];
    }
    samples[1] = 0.0f;
    for (size_t i = 1; i < half; ++i)
    {
        samples[i << 1] = samples[(n - i) << 1];
        samples[(i << 1) + 1] = -samples[((n - i) << 1) + 1];
    }
}
} // namespace

ConvolutionKernel makeConvolutionKernel(const float* response, int length, int maxBlockSize, int threads)
{
    ConvolutionKernel k;
    // Example: maxBlockSize 512 gives blockSize 512, fftSize 1024 and hop 512. Block 64 gives
    // fftSize 256 and hop 192.
    k.blockSize = juce::nextPowerOfTwo(std::max(1, maxBlockSize));
    k.fftSize = k.blockSize > 128 ? 2 * k.blockSize : 4 * k.blockSize;
    const int hop = k.fftSize - k.blockSize;
    // Each partition holds hop samples, and hop + blockSize = fftSize, so a partition convolved
    // with one block never wraps. Length 48000 at hop 512 gives 93 + 1 = 94 partitions. A length
    // that is an exact multiple of hop leaves the last one all zeros.
    k.numSegments = length / hop + 1;
    // Below 129 samples a partition spans three blocks, so three times as many one-block input
    // spectra are kept.
    k.numInputSegments = k.blockSize > 128 ? k.numSegments : 3 * k.numSegments;
    k.spectra.resize(static_cast<size_t>(k.numSegments) * static_cast<size_t>(k.fftSize + 1));

    // Each thread transforms a run of partitions with an FFT object and a buffer of its own.
    const int parts = std::clamp(threads, 1, k.numSegments);
    std::vector<std::function<void()>> tasks;
    for (int part = 0; part < parts; ++part)
    {
        // Integer division spreads the partitions evenly. For 94 over 4 threads: 0–23, 23–47,
        // 47–70, 70–94. Each task writes a disjoint range of k.spectra.
        const int first = k.numSegments * part / parts, last = k.numSegments * (part + 1) / parts;
        tasks.push_back(
            [&k, response, length, hop, first, last]
            {
                const juce::dsp::FFT fft(orderOf(k.fftSize));
                // Twice fftSize because JUCE's real-only forward transform writes the full
                // interleaved spectrum. The zeros past hop are the padding.
                std::vector<float> segment(2 * static_cast<size_t>(k.fftSize));
                for (int s = first; s < last; ++s)
                {
                    const int start = s * hop;
                    std::fill(segment.begin(), segment.end(), 0.0f);
                    std::copy(response + start, response + start + std::min(hop, length - start),
                              segment.begin());
                    fft.performRealOnlyForwardTransform(segment.data());
                    packSpectrum(segment.data(), static_cast<size_t>(k.fftSize));
                    std::copy(segment.begin(), segment.begin() + k.fftSize + 1,
                              k.spectra.begin() + static_cast<std::ptrdiff_t>(s) * (k.fftSize + 1));
                }
            });
    }
    // The tasks hold k by reference, so they must all have finished before k is returned.
    runInParallel(tasks);
    return k;
}

void PartitionedConvolution::prepare(const std::vector<const ConvolutionKernel*>& kernels)
{
    // The buffers take the largest size among the kernels, and one FFT object is made per distinct
    // order. setKernel then only looks them up.
    size_t largestFft = 0, largestSegments = 0;
    for (const auto* k : kernels)
    {
        const auto fftSize = static_cast<size_t>(k->fftSize);
        largestFft = std::max(largestFft, fftSize);
        largestSegments = std::max(largestSegments, static_cast<size_t>(k->numInputSegments) * (fftSize + 1));
        const int order = orderOf(k->fftSize);
        if (ffts[static_cast<size_t>(order)] == nullptr)
            ffts[static_cast<size_t>(order)] = std::make_unique<juce::dsp::FFT>(order);
    }

    for (auto& c : channels)
    {
        c.input.assign(largestFft, 0.0f);
        c.overlap.assign(largestFft, 0.0f);
        c.tempOutput.assign(largestFft + 1, 0.0f);
        c.segments.assign(largestSegments, 0.0f);
    }
    // Room for the full interleaved spectrum of the largest transform.
    work.assign(2 * largestFft, 0.0f);
    // Until setKernel, process does nothing.
    kernel = nullptr;
    fft = nullptr;
}

void PartitionedConvolution::setKernel(const ConvolutionKernel& newKernel) noexcept
{
    kernel = &newKernel;
    // The kernel must have been among those given to prepare, or no FFT object is found for its
    // order.
    fft = ffts[static_cast<size_t>(orderOf(newKernel.fftSize))].get();
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    if (kernel == nullptr)
        return;
    const auto fftSize = static_cast<size_t>(kernel->fftSize);
    // Only the part the current kernel uses is cleared, so a smaller kernel clears less.
    const auto used = static_cast<size_t>(kernel->numInputSegments) * (fftSize + 1);
    for (auto& c : channels)
    {
        std::memset(c.input.data(), 0, fftSize * sizeof(float));
        std::memset(c.overlap.data(), 0, fftSize * sizeof(float));
        std::memset(c.tempOutput.data(), 0, (fftSize + 1) * sizeof(float));
        c.nyquistImaginary = 0.0f;
        std::memset(c.segments.data(), 0, used * sizeof(float));
        c.currentSegment = 0;
        c.inputDataPos = 0;
    }
}

void PartitionedConvolution::process(float* left, float* right, int numSamples) noexcept
{
    if (kernel == nullptr || numSamples <= 0)
        return;
    // The two channels run one after the other because they share the work buffer.
    processChannel(channels[0], left, static_cast<size_t>(numSamples));
    processChannel(channels[1], right, static_cast<size_t>(numSamples));
}

void PartitionedConvolution::processChannel(Channel& c, float* samples, size_t numSamples) noexcept
{
    const auto blockSize = static_cast<size_t>(kernel->blockSize);
    const auto fftSize = static_cast<size_t>(kernel->fftSize);
    const auto numSegments = static_cast<size_t>(kernel->numSegments);
    const auto numInputSegments = static_cast<size_t>(kernel->numInputSegments);
    // One input spectrum per block, and partition i lags i × hop samples. At 128 samples and
    // below, hop is three blocks, so the spectra are read three slots apart; otherwise they are
    // read one apart.
    const size_t indexStep = numInputSegments / numSegments;
    const size_t stride = fftSize + 1;

    float* inputData = c.input.data();
    float* outputTempData = c.tempOutput.data();
    float* const outputData = work.data();
    float* overlapData = c.overlap.data();
    float* const segments = c.segments.data();

    size_t processed = 0;
    while (processed < numSamples)
    {
        // The older blocks' sum depends only on finished blocks. It is computed on the first call
        // of each block and reused by later calls that fill the same block.
        const bool inputDataWasEmpty = c.inputDataPos == 0;
        // Takes no more than the current block still has room for. Zero latency comes from
        // transforming the partial block again on every call.
        const size_t count = std::min(numSamples - processed, blockSize - c.inputDataPos);

        std::memcpy(inputData + c.inputDataPos, samples + processed, count * sizeof(float));

        // The spectrum of the block gathered so far, kept in the input spectra.
        std::memcpy(work.data(), inputData, fftSize * sizeof(float));
        fft->performRealOnlyForwardTransform(work.data());
        packSpectrum(work.data(), fftSize);
        // The current slot is overwritten on every call, so it ends up holding the spectrum of the
        // whole block.
        float* inputSegmentData = segments + c.currentSegment * stride;
        std::memcpy(inputSegmentData, work.data(), stride * sizeof(float));

        // The older blocks' share, summed once per block.
        if (inputDataWasEmpty)
        {
            std::memset(outputTempData, 0, (fftSize + 1) * sizeof(float));
            size_t index = c.currentSegment;
            for (size_t i = 1; i < numSegments; ++i)
            {
                // The ring index moves backward as blocks complete, so stepping forward reaches
                // older blocks. It wraps at numInputSegments.
                index += indexStep;
                if (index >= numInputSegments)
                    index -= numInputSegments;
                multiplyAccumulate(segments + index * stride, kernel->segment(static_cast<int>(i)),
                                   outputTempData, fftSize);
            }
        }

        std::memcpy(outputData, outputTempData, (fftSize + 1) * sizeof(float));
        multiplyAccumulate(inputSegmentData, kernel->segment(0), outputData, fftSize);
        unpackSpectrum(outputData, fftSize);
        // The inverse transform reads this slot, which no step above writes. Each channel keeps
        // its own value because the work buffer is shared.
        outputData[fftSize + 1] = c.nyquistImaginary;
        fft->performRealOnlyInverseTransform(outputData);
        c.nyquistImaginary = outputData[fftSize + 1];

        // Only the samples that arrived in this call are written: the transformed result at their
        // positions plus what earlier blocks left in the overlap.
        juce::FloatVectorOperations::add(samples + processed, outputData + c.inputDataPos,
                                         overlapData + c.inputDataPos, static_cast<int>(count));

        c.inputDataPos += count;
        if (c.inputDataPos == blockSize)
        {
            std::memset(inputData, 0, fftSize * sizeof(float));
            c.inputDataPos = 0;
            // Partitions longer than the block (blocks of 128 samples and below) carry a longer overlap.
            juce::FloatVectorOperations::add(outputData + blockSize, overlapData + blockSize,
                                             static_cast<int>(fftSize - 2 * blockSize));
            std::memcpy(overlapData, outputData + blockSize, (fftSize - blockSize) * sizeof(float));
            // Backward, so the new block's slot sits just before the older ones.
            c.currentSegment = c.currentSegment > 0 ? c.currentSegment - 1 : numInputSegments - 1;
        }
        processed += count;
    }
}

} // namespace kx
