// Uniformly partitioned overlap-add convolution. Each call transforms the current input block so far
// (zero-padded to 2B points), multiplies it by the first partition, adds the earlier blocks' products with
// the later partitions (summed once per block), transforms back and adds the previous block's overlap.
#include "engine/PartitionedConvolution.h"

#include <algorithm>
#include <cmath>

namespace kx
{
namespace
{
// Partition size (a power of two) with the least estimated work per sample for calls of typicalBlock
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
        const double cost = (callsPerBlock * perCall + 8.0 * points * std::max(0.0, partitionCount - 1.0)) / b;
        if (cost < bestCost)
        {
            bestCost = cost;
            best = b;
        }
    }
    return best;
}
} // namespace

void PartitionedConvolution::prepare(const float* response, int responseLength, int typicalBlock)
{
    responseLength = std::max(1, responseLength);
    blockLength = choosePartitionSize(responseLength, typicalBlock);
    partitions = (responseLength + blockLength - 1) / blockLength;
    const int points = 2 * blockLength;
    fft.prepare(static_cast<int>(std::log2(points) + 0.5));

    const auto spectrumSize = static_cast<size_t>(points);
    responseRe.assign(spectrumSize * static_cast<size_t>(partitions), 0.0f);
    responseIm.assign(spectrumSize * static_cast<size_t>(partitions), 0.0f);
    // The inverse transform is unscaled: the response carries the 1 / (2B).
    const float scale = 1.0f / static_cast<float>(points);
    for (int p = 0; p < partitions; ++p)
    {
        float* re = responseRe.data() + spectrumSize * static_cast<size_t>(p);
        float* im = responseIm.data() + spectrumSize * static_cast<size_t>(p);
        const int start = p * blockLength;
        const int count = std::min(blockLength, responseLength - start);
        for (int i = 0; i < count; ++i)
            re[i] = response[start + i] * scale;
        fft.forward(re, im);
    }

    const auto ring = static_cast<size_t>(std::max(1, partitions - 1));
    historyRe.assign(spectrumSize * ring, 0.0f);
    historyIm.assign(spectrumSize * ring, 0.0f);
    tailRe.assign(spectrumSize, 0.0f);
    tailIm.assign(spectrumSize, 0.0f);
    workRe.assign(spectrumSize, 0.0f);
    workIm.assign(spectrumSize, 0.0f);
    sumRe.assign(spectrumSize, 0.0f);
    sumIm.assign(spectrumSize, 0.0f);
    inputRe.assign(static_cast<size_t>(blockLength), 0.0f);
    inputIm.assign(static_cast<size_t>(blockLength), 0.0f);
    overlapRe.assign(static_cast<size_t>(blockLength), 0.0f);
    overlapIm.assign(static_cast<size_t>(blockLength), 0.0f);
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    std::fill(historyRe.begin(), historyRe.end(), 0.0f);
    std::fill(historyIm.begin(), historyIm.end(), 0.0f);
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
    if (blockLength == 0)
        return; // never prepared: pass the signal through
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, blockLength - inputPos);
        processPiece(left + done, right + done, count);
        done += count;
    }
}

void PartitionedConvolution::processPiece(float* left, float* right, int count) noexcept
{
    const int points = 2 * blockLength;
    const auto spectrumSize = static_cast<size_t>(points);
    const int ring = std::max(1, partitions - 1);

    // Earlier blocks times the later partitions, once per block: block j - k meets partition k.
    if (!tailReady)
    {
        std::fill(tailRe.begin(), tailRe.end(), 0.0f);
        std::fill(tailIm.begin(), tailIm.end(), 0.0f);
        for (int k = 1; k < partitions; ++k)
        {
            const auto slot = static_cast<size_t>((newest - (k - 1) + ring * partitions) % ring);
            const size_t h = spectrumSize * static_cast<size_t>(k);
            multiplyAccumulate(tailRe.data(), tailIm.data(), historyRe.data() + spectrumSize * slot,
                               historyIm.data() + spectrumSize * slot, responseRe.data() + h,
                               responseIm.data() + h, points);
        }
        tailReady = true;
    }

    std::copy(left, left + count, inputRe.begin() + inputPos);
    std::copy(right, right + count, inputIm.begin() + inputPos);

    std::copy(inputRe.begin(), inputRe.end(), workRe.begin());
    std::copy(inputIm.begin(), inputIm.end(), workIm.begin());
    std::fill(workRe.begin() + blockLength, workRe.end(), 0.0f);
    std::fill(workIm.begin() + blockLength, workIm.end(), 0.0f);
    fft.forward(workRe.data(), workIm.data());

    std::copy(tailRe.begin(), tailRe.end(), sumRe.begin());
    std::copy(tailIm.begin(), tailIm.end(), sumIm.begin());
    multiplyAccumulate(sumRe.data(), sumIm.data(), workRe.data(), workIm.data(), responseRe.data(),
                       responseIm.data(), points);
    fft.inverse(sumRe.data(), sumIm.data());

    for (int i = 0; i < count; ++i)
    {
        left[i] = sumRe[static_cast<size_t>(inputPos + i)] + overlapRe[static_cast<size_t>(inputPos + i)];
        right[i] = sumIm[static_cast<size_t>(inputPos + i)] + overlapIm[static_cast<size_t>(inputPos + i)];
    }

    inputPos += count;
    if (inputPos == blockLength)
    {
        // The block is complete: its spectrum joins the history, its output's second half overlaps the next.
        std::copy(sumRe.begin() + blockLength, sumRe.end(), overlapRe.begin());
        std::copy(sumIm.begin() + blockLength, sumIm.end(), overlapIm.begin());
        if (partitions > 1)
        {
            newest = (newest + 1) % ring;
            const size_t at = spectrumSize * static_cast<size_t>(newest);
            std::copy(workRe.begin(), workRe.end(), historyRe.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(workIm.begin(), workIm.end(), historyIm.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::fill(inputRe.begin(), inputRe.end(), 0.0f);
        std::fill(inputIm.begin(), inputIm.end(), 0.0f);
        inputPos = 0;
        tailReady = false;
    }
}
} // namespace kx
