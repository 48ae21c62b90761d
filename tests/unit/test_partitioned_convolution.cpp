// The split-array FFT against a direct DFT, and the partitioned convolution against direct convolution in
// double precision, over response lengths, partition sizes and call lengths (shorter than a partition,
// across partition edges, longer than several partitions).
#include "engine/Fft.h"
#include "engine/PartitionedConvolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
struct Noise
{
    std::uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

int bitReverse(int k, int order)
{
    int r = 0;
    for (int b = 0; b < order; ++b)
        r |= ((k >> b) & 1) << (order - 1 - b);
    return r;
}

TEST(SplitComplexFft, ForwardIsTheDftInBitReversedOrderAndInverseUndoesIt)
{
    for (const int order : {2, 3, 4, 7, 10})
    {
        const int n = 1 << order;
        Noise noise{static_cast<std::uint32_t>(order)};
        std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            re[static_cast<size_t>(i)] = noise.next();
            im[static_cast<size_t>(i)] = noise.next();
        }
        const auto originalRe = re;
        const auto originalIm = im;

        kx::SplitComplexFft fft;
        fft.prepare(order);
        fft.forward(re.data(), im.data());

        double worst = 0.0;
        for (int k = 0; k < n; ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < n; ++i)
                sum += std::complex<double>(originalRe[static_cast<size_t>(i)], originalIm[static_cast<size_t>(i)])
                       * std::polar(1.0, -2.0 * M_PI * i * k / n);
            const auto at = static_cast<size_t>(bitReverse(k, order));
            worst = std::max(worst, std::abs(sum - std::complex<double>(re[at], im[at])));
        }
        EXPECT_LT(worst, 1e-5 * n) << "points " << n;

        fft.inverse(re.data(), im.data());
        double roundTrip = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto at = static_cast<size_t>(i);
            roundTrip = std::max({roundTrip, static_cast<double>(std::abs(re[at] / n - originalRe[at])),
                                  static_cast<double>(std::abs(im[at] / n - originalIm[at]))});
        }
        EXPECT_LT(roundTrip, 1e-5) << "points " << n;
    }
}

TEST(PartitionedConvolution, EqualsDirectConvolutionForAnyCallLengths)
{
    struct Case
    {
        int responseLength;
        int typicalBlock;
        std::vector<int> calls; // repeated until the signal is used up
    };
    const Case cases[] = {
        {1, 64, {64}},
        {300, 64, {64}},
        {5000, 128, {128}},
        {5000, 128, {1, 7, 128, 300, 5}},
        {9000, 1024, {1024}},
        {9000, 1024, {1000, 24, 3000, 1}},
        {40000, 8192, {8192}},
        {40000, 8192, {5000, 8192, 100}},
    };
    const int length = 60000;

    for (const auto& c : cases)
    {
        Noise noise{static_cast<std::uint32_t>(c.responseLength * 31 + c.typicalBlock)};
        std::vector<float> response(static_cast<size_t>(c.responseLength));
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = noise.next() * std::exp(-6.0f * static_cast<float>(i) / c.responseLength);
        std::vector<float> left(length), right(length);
        for (int i = 0; i < length; ++i)
        {
            left[static_cast<size_t>(i)] = noise.next();
            right[static_cast<size_t>(i)] = 0.5f * noise.next();
        }

        kx::PartitionedConvolution convolution;
        convolution.prepare(response.data(), c.responseLength, c.typicalBlock);
        std::vector<float> outL = left, outR = right;
        size_t call = 0;
        for (int pos = 0; pos < length;)
        {
            const int n = std::min(c.calls[call++ % c.calls.size()], length - pos);
            convolution.process(outL.data() + pos, outR.data() + pos, n);
            pos += n;
        }

        double bound = 0.0; // largest possible output: sum of |h| for a full-scale input
        for (const float h : response)
            bound += std::abs(h);
        double worst = 0.0;
        for (int i = 0; i < length; i += 7)
        {
            double l = 0.0, r = 0.0;
            for (int k = 0; k < c.responseLength && k <= i; ++k)
            {
                l += static_cast<double>(response[static_cast<size_t>(k)]) * left[static_cast<size_t>(i - k)];
                r += static_cast<double>(response[static_cast<size_t>(k)]) * right[static_cast<size_t>(i - k)];
            }
            worst = std::max({worst, std::abs(l - outL[static_cast<size_t>(i)]), std::abs(r - outR[static_cast<size_t>(i)])});
        }
        const std::string name = "response " + std::to_string(c.responseLength) + ", partition "
                                 + std::to_string(convolution.partitionSize()) + ", first call "
                                 + std::to_string(c.calls.front());
        // Single-precision transforms: errors far below the output's own rounding at full scale.
        EXPECT_LT(worst, 2e-6 * bound) << name << ": worst " << worst << " of " << bound;
    }
}

TEST(PartitionedConvolution, ResetClearsTheTail)
{
    std::vector<float> response(3000, 0.001f);
    kx::PartitionedConvolution convolution;
    convolution.prepare(response.data(), 3000, 256);
    std::vector<float> l(256, 1.0f), r(256, 1.0f);
    convolution.process(l.data(), r.data(), 256);
    convolution.reset();
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    convolution.process(l.data(), r.data(), 256);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f);
    EXPECT_EQ(*std::max_element(r.begin(), r.end()), 0.0f);
}
} // namespace
