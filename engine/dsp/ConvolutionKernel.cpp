// Zero-latency convolution in levels of uniformly partitioned overlap-add, with the head applied directly.
// A level with partitions of S samples works on input blocks of S samples that begin at multiples of S
// counted from the last reset. When block m is complete its spectrum joins the level's history, and the
// products of the last P blocks with the P partitions are summed and transformed back: the first half is
// the level's output for the block that partition 0 of block m reaches (m + 1 for a level starting S into
// the response, at once; m + 2 for one starting 2S in, summed a share at each step of block m + 1 and
// transformed at its last step), the second half overlaps the block after it. No work depends on where a
// call begins or ends.
#include "engine/dsp/ConvolutionKernel.h"
#include "engine/dsp/PowerOfTwo.h"

#include "engine/Parallel.h"
#include "engine/dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace kx
{
namespace
{
constexpr int headHistory = convolutionHeadLength - 1;

// Partitions of level l for a response of `length` samples: up to the next level's start, the last level
// to the end.
int partitionsOf(int level, int length)
{
    const int size = convolutionLevelShapes[level].size;
    const int start = convolutionLevelShapes[level].start;
    const int end = level + 1 < convolutionLevelCount ? convolutionLevelShapes[level + 1].start : length;
    const int covered = std::min(end, length) - start;
    return covered > 0 ? (covered + size - 1) / size : 0;
}

// Samples whose head sums (both channels) stay in vector registers while the taps pass.
constexpr int headChunk = 32;

// out[i] = the sum over t of taps[t] x in[i - t], two channels, tap after tap (in reaches back tapCount - 1
// samples). AVX2 where the CPU has it, without contracting multiplies and adds: every CPU gets the same
// sums, and every sample the same sum whichever way its stretch is cut.
KX_DISPATCHED_EXACT void applyHead(const float* taps, int tapCount, const float* inRe, const float* inIm,
                                   float* __restrict outRe, float* __restrict outIm, int count) noexcept
{
    int i = 0;
    for (; i + headChunk <= count; i += headChunk)
    {
        float sumRe[headChunk] = {}, sumIm[headChunk] = {};
        for (int t = 0; t < tapCount; ++t)
        {
            const float h = taps[t];
            for (int k = 0; k < headChunk; ++k)
            {
                sumRe[k] += h * inRe[i + k - t];
                sumIm[k] += h * inIm[i + k - t];
            }
        }
        std::copy(sumRe, sumRe + headChunk, outRe + i);
        std::copy(sumIm, sumIm + headChunk, outIm + i);
    }
    std::fill(outRe + i, outRe + count, 0.0f);
    std::fill(outIm + i, outIm + count, 0.0f);
    for (int t = 0; t < tapCount; ++t)
    {
        const float h = taps[t];
        for (int k = i; k < count; ++k)
        {
            outRe[k] += h * inRe[k - t];
            outIm[k] += h * inIm[k - t];
        }
    }
}
} // namespace

ConvolutionKernel makeConvolutionKernel(const float* response, int length, int threads)
{
    length = std::max(1, length);
    ConvolutionKernel k;
    k.head.assign(response, response + std::min(length, convolutionHeadLength));

    struct Job
    {
        int level, partition;
    };
    std::vector<Job> jobs;
    std::array<SharedSplitComplexFft, convolutionLevelCount> ffts; // the process's tables of each size
    for (int l = 0; l < convolutionLevelCount; ++l)
    {
        auto& level = k.levels[static_cast<size_t>(l)];
        level.partitions = partitionsOf(l, length);
        if (level.partitions == 0)
            break;
        const int points = 2 * convolutionLevelShapes[l].size;
        const auto kept = static_cast<size_t>(realSpectrumLength(points));
        level.spectraRe.assign(kept * static_cast<size_t>(level.partitions), 0.0f);
        level.spectraIm.assign(kept * static_cast<size_t>(level.partitions), 0.0f);
        ffts[static_cast<size_t>(l)].prepare(ceilLog2(points));
        for (int p = 0; p < level.partitions; ++p)
            jobs.push_back({l, p});
    }

    // Each thread transforms a run of partitions. The inverse transform is unscaled: the partitions carry
    // the 1 / (2S).
    const int parts = std::clamp(threads, 1, std::max(1, static_cast<int>(jobs.size())));
    std::vector<std::function<void()>> tasks;
    for (int part = 0; part < parts; ++part)
    {
        const size_t first = jobs.size() * static_cast<size_t>(part) / static_cast<size_t>(parts);
        const size_t last = jobs.size() * static_cast<size_t>(part + 1) / static_cast<size_t>(parts);
        tasks.push_back(
            [&k, &ffts, &jobs, response, length, first, last]
            {
                // The scaled partition (the transform pads it with as many zeros), its imaginary part, and
                // its whole spectrum, of which the kernel keeps the bins that give the rest.
                const auto largest =
                    static_cast<size_t>(convolutionLevelShapes[convolutionLevelCount - 1].size);
                std::vector<float> samples(largest);
                const std::vector<float> zeros(largest, 0.0f);
                std::vector<float> spectrumRe(2 * largest), spectrumIm(2 * largest);
                for (size_t j = first; j < last; ++j)
                {
                    const auto& shape = convolutionLevelShapes[jobs[j].level];
                    const int size = shape.size;
                    const int points = 2 * size;
                    const auto kept = static_cast<size_t>(realSpectrumLength(points));
                    auto& level = k.levels[static_cast<size_t>(jobs[j].level)];
                    const int start = shape.start + jobs[j].partition * size;
                    const int count = std::min(size, length - start);
                    const float scale = 1.0f / static_cast<float>(points);
                    for (int i = 0; i < count; ++i)
                        samples[static_cast<size_t>(i)] = response[start + i] * scale;
                    std::fill(samples.begin() + count, samples.begin() + size, 0.0f);
                    ffts[static_cast<size_t>(jobs[j].level)].forward(samples.data(), zeros.data(),
                                                                     spectrumRe.data(), spectrumIm.data());
                    keepRealSpectrum(spectrumRe.data(), spectrumIm.data(),
                                     level.spectraRe.data() + kept * static_cast<size_t>(jobs[j].partition),
                                     level.spectraIm.data() + kept * static_cast<size_t>(jobs[j].partition),
                                     points);
                }
            });
    }
    runInParallel(tasks);
    return k;
}

void PartitionedConvolution::prepare(const std::vector<const ConvolutionKernel*>& kernels)
{
    std::array<int, convolutionLevelCount> partitions{};
    ringLength = convolutionStep;
    for (const auto* k : kernels)
        for (int l = 0; l < convolutionLevelCount; ++l)
        {
            const int p = k->levels[static_cast<size_t>(l)].partitions;
            partitions[static_cast<size_t>(l)] = std::max(partitions[static_cast<size_t>(l)], p);
            if (p > 0)
                ringLength = std::max(ringLength, convolutionLevelShapes[l].size);
        }

    for (int l = 0; l < convolutionLevelCount; ++l)
    {
        const auto p = static_cast<size_t>(partitions[static_cast<size_t>(l)]);
        const auto size = static_cast<size_t>(convolutionLevelShapes[l].size);
        auto& s = levels[static_cast<size_t>(l)];
        for (auto* v : {&s.historyRe, &s.historyIm})
            v->assign(p * 2 * size, 0.0f);
        for (auto* v : {&s.sumRe, &s.sumIm})
            v->assign(p > 0 ? 2 * size : 0, 0.0f);
        for (auto* v : {&s.currentRe, &s.currentIm, &s.overlapRe, &s.overlapIm})
            v->assign(p > 0 ? size : 0, 0.0f);
        const bool spread = convolutionLevelShapes[l].start >= 2 * convolutionLevelShapes[l].size;
        for (auto* v : {&s.nextRe, &s.nextIm})
            v->assign(p > 0 && spread ? size : 0, 0.0f);
        if (p > 0 && ffts[static_cast<size_t>(l)].size() != static_cast<int>(2 * size))
            ffts[static_cast<size_t>(l)].prepare(ceilLog2(static_cast<int>(2 * size)));
    }
    for (auto* v : {&ringRe, &ringIm})
        v->assign(static_cast<size_t>(ringLength), 0.0f);
    for (auto* v : {&headInputRe, &headInputIm})
        v->assign(static_cast<size_t>(headHistory + convolutionStep), 0.0f);
    kernel = nullptr;
    activeLevels = 0;
    reset();
}

void PartitionedConvolution::setKernel(const ConvolutionKernel& newKernel) noexcept
{
    kernel = &newKernel;
    activeLevels = 0;
    while (activeLevels < convolutionLevelCount &&
           newKernel.levels[static_cast<size_t>(activeLevels)].partitions > 0)
        ++activeLevels;
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    // Only the head's input history is cleared (a few dozen samples). The ring needs nothing: a level reads
    // a block of it only once the block has been written since the reset. The levels' stored spectra and
    // outputs are silence until remade: products with blocks from before the reset are left out (they
    // would add zeros after the terms that count), a level adds nothing to the output until it has made
    // output since the reset, and its first inverse transform overlaps silence.
    for (auto& s : levels)
    {
        s.blocksHeard = -1;
        s.currentHeard = s.nextHeard = s.overlapHeard = false;
    }
    for (auto* v : {&headInputRe, &headInputIm})
        std::fill(v->begin(), v->end(), 0.0f);
    position = 0;
}

void PartitionedConvolution::process(float* left, float* right, int numSamples) noexcept
{
    if (kernel == nullptr)
        return; // no kernel yet: the signal passes unchanged
    for (int done = 0; done < numSamples;)
    {
        if (position % convolutionStep == 0)
            runScheduledWork();
        const int count = std::min(numSamples - done, convolutionStep - position % convolutionStep);
        processStretch(left + done, right + done, count);
        done += count;
    }
}

void PartitionedConvolution::runScheduledWork() noexcept
{
    for (int l = 0; l < activeLevels; ++l)
    {
        const auto& partitionsOfLevel = kernel->levels[static_cast<size_t>(l)];
        auto& s = levels[static_cast<size_t>(l)];
        const int size = convolutionLevelShapes[l].size;
        const bool spread = convolutionLevelShapes[l].start >= 2 * size;
        const int points = 2 * size;
        const auto spectrum = static_cast<size_t>(points);
        const auto kept = static_cast<size_t>(realSpectrumLength(points));
        const int partitions = partitionsOfLevel.partitions;
        const int steps = spread ? size / convolutionStep : 1;
        const int step = (position % size) / convolutionStep;
        if (step >= steps)
            continue; // a level that does not spread works only when its block is complete

        if (step == 0)
        {
            // Block m is complete (contiguous in the ring, which holds whole blocks): its spectrum joins
            // the history; where block m + 1's output was made during block m, it takes over. The block
            // ending at the reset itself is silence and is not transformed.
            if (spread)
            {
                std::swap(s.currentRe, s.nextRe);
                std::swap(s.currentIm, s.nextIm);
                std::swap(s.currentHeard, s.nextHeard);
            }
            s.blocksHeard = std::min(s.blocksHeard + 1, partitions);
            if (s.blocksHeard > 0)
            {
                s.newest = (s.newest + 1) % partitions;
                const auto at = spectrum * static_cast<size_t>(s.newest);
                const auto start = static_cast<size_t>((position - size + ringLength) % ringLength);
                ffts[static_cast<size_t>(l)].forward(ringRe.data() + start, ringIm.data() + start,
                                                     s.historyRe.data() + at, s.historyIm.data() + at);
            }
        }
        if (s.blocksHeard <= 0)
            continue; // nothing heard since the reset: the level's output stays silent

        // This step's share of the products: block m - p meets partition p, in order of p; partition 0's
        // product starts the sum. A few terms per pass over the sum; blocks from before the reset are
        // silence and add nothing.
        const int first = partitions * step / steps;
        const int last = std::min(partitions * (step + 1) / steps, s.blocksHeard);
        for (int p = first; p < last;)
        {
            constexpr int maxTerms = 8;
            const float *xRe[maxTerms], *xIm[maxTerms], *hRe[maxTerms], *hIm[maxTerms];
            const int count = std::min(maxTerms, last - p);
            for (int j = 0; j < count; ++j)
            {
                const auto slot = static_cast<size_t>((s.newest - (p + j) + partitions) % partitions);
                const size_t h = kept * static_cast<size_t>(p + j);
                xRe[j] = s.historyRe.data() + spectrum * slot;
                xIm[j] = s.historyIm.data() + spectrum * slot;
                hRe[j] = partitionsOfLevel.spectraRe.data() + h;
                hIm[j] = partitionsOfLevel.spectraIm.data() + h;
            }
            sumProducts(s.sumRe.data(), s.sumIm.data(), {xRe, xIm, hRe, hIm, count}, p == 0, points);
            p += count;
        }

        if (step == steps - 1)
        {
            if (!s.overlapHeard)
            {
                // The first transform since the reset overlaps silence.
                std::fill(s.overlapRe.begin(), s.overlapRe.end(), 0.0f);
                std::fill(s.overlapIm.begin(), s.overlapIm.end(), 0.0f);
                s.overlapHeard = true;
            }
            ffts[static_cast<size_t>(l)].inverseOverlapAdd(
                s.sumRe.data(), s.sumIm.data(), spread ? s.nextRe.data() : s.currentRe.data(),
                spread ? s.nextIm.data() : s.currentIm.data(), s.overlapRe.data(), s.overlapIm.data());
            (spread ? s.nextHeard : s.currentHeard) = true;
        }
    }
}

void PartitionedConvolution::processStretch(float* left, float* right, int count) noexcept
{
    std::copy(left, left + count, ringRe.begin() + position);
    std::copy(right, right + count, ringIm.begin() + position);
    std::copy(left, left + count, headInputRe.begin() + headHistory);
    std::copy(right, right + count, headInputIm.begin() + headHistory);

    // The head, tap after tap; then each level's output, level after level: the same sums in the same order
    // for every sample.
    float outRe[convolutionStep], outIm[convolutionStep];
    applyHead(kernel->head.data(), static_cast<int>(kernel->head.size()), headInputRe.data() + headHistory,
              headInputIm.data() + headHistory, outRe, outIm, count);
    for (int l = 0; l < activeLevels; ++l)
    {
        const auto& s = levels[static_cast<size_t>(l)];
        if (!s.currentHeard)
            continue; // silence
        const auto base = static_cast<size_t>(position % convolutionLevelShapes[l].size);
        for (int i = 0; i < count; ++i)
        {
            outRe[i] += s.currentRe[base + static_cast<size_t>(i)];
            outIm[i] += s.currentIm[base + static_cast<size_t>(i)];
        }
    }
    std::copy(outRe, outRe + count, left);
    std::copy(outIm, outIm + count, right);

    std::copy(headInputRe.begin() + count, headInputRe.begin() + count + headHistory, headInputRe.begin());
    std::copy(headInputIm.begin() + count, headInputIm.begin() + count + headHistory, headInputIm.begin());
    position = (position + count) % ringLength;
}

} // namespace kx
