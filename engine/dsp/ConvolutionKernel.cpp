// Uniformly partitioned overlap-add convolution without latency. Each call transforms the current input
// block so far (zero-padded to 2B points), multiplies it by the first partition, adds the earlier blocks'
// products with the later partitions (summed once per block), transforms back and adds the previous
// block's overlap.
#include "engine/dsp/ConvolutionKernel.h"

#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kx
{
namespace
{
int orderOf(int size)
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}

// Partition length (a power of two) with the least estimated work per sample for calls of typicalBlock
// samples: transforms of 2B points per call, and one multiply-add per bin for each later partition per
// block (about 5 N log2 N operations per transform, 8 per complex multiply-add).
int choosePartitionSize(int responseLength, int typicalBlock)
{
    const double n = std::max(1, typicalBlock);
    int best = 64;
    double bestCost = 1e300;
    for (int b = 64; b <= 16384; b *= 2)
    {
        const double points = 2.0 * b;
        const double partitionCount = std::ceil(static_cast<double>(responseLength) / b);
        const double callsPerBlock = std::max(1.0, std::ceil(b / n));
        const double perCall = 2.0 * 5.0 * points * std::log2(points) + 8.0 * points + 4.0 * points;
        const double cost =
            (callsPerBlock * perCall + 8.0 * points * std::max(0.0, partitionCount - 1.0)) / b;
        if (cost < bestCost)
        {
            bestCost = cost;
            best = b;
        }
    }
    return best;
}
} // namespace

ConvolutionKernel makeConvolutionKernel(const float* response, int length, int maxBlockSize, int threads)
{
    length = std::max(1, length);
    ConvolutionKernel k;
    k.blockSize = choosePartitionSize(length, maxBlockSize);
    k.partitions = (length + k.blockSize - 1) / k.blockSize;
    const auto points = static_cast<size_t>(k.points());
    k.spectraRe.assign(points * static_cast<size_t>(k.partitions), 0.0f);
    k.spectraIm.assign(points * static_cast<size_t>(k.partitions), 0.0f);

    SplitComplexFft fft;
    fft.prepare(orderOf(k.points()));
    // The inverse transform is unscaled: the partitions carry the 1 / (2B).
    const float scale = 1.0f / static_cast<float>(points);

    // Each thread transforms a run of partitions.
    const int parts = std::clamp(threads, 1, k.partitions);
    std::vector<std::function<void()>> tasks;
    for (int part = 0; part < parts; ++part)
    {
        const int first = k.partitions * part / parts, last = k.partitions * (part + 1) / parts;
        tasks.push_back(
            [&k, &fft, response, length, points, scale, first, last]
            {
                for (int p = first; p < last; ++p)
                {
                    float* re = k.spectraRe.data() + points * static_cast<size_t>(p);
                    float* im = k.spectraIm.data() + points * static_cast<size_t>(p);
                    const int start = p * k.blockSize;
                    const int count = std::min(k.blockSize, length - start);
                    for (int i = 0; i < count; ++i)
                        re[i] = response[start + i] * scale;
                    fft.forward(re, im);
                }
            });
    }
    runInParallel(tasks);
    return k;
}

void PartitionedConvolution::prepare(const std::vector<const ConvolutionKernel*>& kernels)
{
    size_t largestPoints = 0, largestHistory = 0;
    for (const auto* k : kernels)
    {
        const auto points = static_cast<size_t>(k->points());
        largestPoints = std::max(largestPoints, points);
        largestHistory =
            std::max(largestHistory, points * static_cast<size_t>(std::max(1, k->partitions - 1)));
        const int order = orderOf(k->points());
        if (ffts[static_cast<size_t>(order)].size() != k->points())
            ffts[static_cast<size_t>(order)].prepare(order);
    }

    historyRe.assign(largestHistory, 0.0f);
    historyIm.assign(largestHistory, 0.0f);
    for (auto* v : {&tailRe, &tailIm, &workRe, &workIm, &sumRe, &sumIm})
        v->assign(largestPoints, 0.0f);
    for (auto* v : {&inputRe, &inputIm, &overlapRe, &overlapIm})
        v->assign(largestPoints / 2, 0.0f);
    kernel = nullptr;
    fft = nullptr;
}

void PartitionedConvolution::setKernel(const ConvolutionKernel& newKernel) noexcept
{
    kernel = &newKernel;
    fft = &ffts[static_cast<size_t>(orderOf(newKernel.points()))];
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    if (kernel == nullptr)
        return;
    const auto points = static_cast<size_t>(kernel->points());
    const size_t history = points * static_cast<size_t>(std::max(1, kernel->partitions - 1));
    std::fill(historyRe.begin(), historyRe.begin() + static_cast<std::ptrdiff_t>(history), 0.0f);
    std::fill(historyIm.begin(), historyIm.begin() + static_cast<std::ptrdiff_t>(history), 0.0f);
    std::fill(inputRe.begin(), inputRe.end(), 0.0f);
    std::fill(inputIm.begin(), inputIm.end(), 0.0f);
    std::fill(overlapRe.begin(), overlapRe.end(), 0.0f);
    std::fill(overlapIm.begin(), overlapIm.end(), 0.0f);
    inputPos = 0;
    newest = 0;
    tailReady = false;
}

void PartitionedConvolution::process(float* left, float* right, int numSamples) noexcept
{
    if (kernel == nullptr)
        return; // no kernel yet: the signal passes unchanged
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, kernel->blockSize - inputPos);
        processPiece(left + done, right + done, count);
        done += count;
    }
}

void PartitionedConvolution::processPiece(float* left, float* right, int count) noexcept
{
    const int blockLength = kernel->blockSize;
    const int partitions = kernel->partitions;
    const int points = kernel->points();
    const auto spectrumSize = static_cast<size_t>(points);
    const auto half = static_cast<std::ptrdiff_t>(blockLength);
    const auto full = static_cast<std::ptrdiff_t>(points);
    const int ring = std::max(1, partitions - 1);
    const float* const hRe = kernel->spectraRe.data();
    const float* const hIm = kernel->spectraIm.data();

    // Earlier blocks times the later partitions, once per block: block j - k meets partition k.
    if (!tailReady)
    {
        std::fill(tailRe.begin(), tailRe.begin() + full, 0.0f);
        std::fill(tailIm.begin(), tailIm.begin() + full, 0.0f);
        for (int k = 1; k < partitions; ++k)
        {
            const auto slot = static_cast<size_t>((newest - (k - 1) + ring * partitions) % ring);
            const size_t h = spectrumSize * static_cast<size_t>(k);
            multiplyAccumulate(tailRe.data(), tailIm.data(), historyRe.data() + spectrumSize * slot,
                               historyIm.data() + spectrumSize * slot, hRe + h, hIm + h, points);
        }
        tailReady = true;
    }

    std::copy(left, left + count, inputRe.begin() + inputPos);
    std::copy(right, right + count, inputIm.begin() + inputPos);

    std::copy(inputRe.begin(), inputRe.begin() + half, workRe.begin());
    std::copy(inputIm.begin(), inputIm.begin() + half, workIm.begin());
    std::fill(workRe.begin() + half, workRe.begin() + full, 0.0f);
    std::fill(workIm.begin() + half, workIm.begin() + full, 0.0f);
    fft->forward(workRe.data(), workIm.data());

    std::copy(tailRe.begin(), tailRe.begin() + full, sumRe.begin());
    std::copy(tailIm.begin(), tailIm.begin() + full, sumIm.begin());
    multiplyAccumulate(sumRe.data(), sumIm.data(), workRe.data(), workIm.data(), hRe, hIm, points);
    fft->inverse(sumRe.data(), sumIm.data());

    for (int i = 0; i < count; ++i)
    {
        const auto at = static_cast<size_t>(inputPos + i);
        left[i] = sumRe[at] + overlapRe[at];
        right[i] = sumIm[at] + overlapIm[at];
    }

    inputPos += count;
    if (inputPos == blockLength)
    {
        // The block is complete: its spectrum joins the history, its output's second half overlaps the next.
        std::copy(sumRe.begin() + half, sumRe.begin() + full, overlapRe.begin());
        std::copy(sumIm.begin() + half, sumIm.begin() + full, overlapIm.begin());
        if (partitions > 1)
        {
            newest = (newest + 1) % ring;
            const auto at = static_cast<std::ptrdiff_t>(spectrumSize) * newest;
            std::copy(workRe.begin(), workRe.begin() + full, historyRe.begin() + at);
            std::copy(workIm.begin(), workIm.begin() + full, historyIm.begin() + at);
        }
        std::fill(inputRe.begin(), inputRe.begin() + half, 0.0f);
        std::fill(inputIm.begin(), inputIm.begin() + half, 0.0f);
        inputPos = 0;
        tailReady = false;
    }
}

} // namespace kx
