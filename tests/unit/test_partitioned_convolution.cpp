// The LOFI convolution engine: the output of JUCE's zero-latency convolution for the block lengths the
// engine meets, and a kernel switch that equals a fresh engine; the split-array FFT against a direct DFT;
// the engine against direct convolution in double precision for any call lengths, and the same output to
// the bit however the signal is cut into calls.
//
// The two engines round differently (other transforms, and this engine applies the first taps directly):
// on full-scale noise they agree within convolutionTolerance, 2e-6 (-114 dBFS); the differences seen reach
// 1.2e-6 (-118 dBFS).
#include "engine/dsp/ConvolutionKernel.h"
#include "engine/dsp/Fft.h"
#include "engine/tables/ImpulseTables.h"
#include "engine/dsp/MinimumPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::vector<float> noise(int numSamples, int seed)
{
    juce::Random random(seed);
    std::vector<float> v(static_cast<size_t>(numSamples));
    for (auto& x : v)
        x = random.nextFloat() * 2.0f - 1.0f;
    return v;
}

// JUCE's convolution loaded as the engine used to be: one channel applied to both, not trimmed or normalised,
// at the response's own rate.
struct JuceConvolution
{
    juce::dsp::ConvolutionMessageQueue queue;
    juce::dsp::Convolution convolution{juce::dsp::Convolution::Latency{0}, queue};

    JuceConvolution(const juce::AudioBuffer<float>& response, int maxBlock)
    {
        convolution.loadImpulseResponse(juce::AudioBuffer<float>(response), 96000.0,
                                        juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                        juce::dsp::Convolution::Normalise::no);
        convolution.prepare({96000.0, static_cast<juce::uint32>(maxBlock), 2});
    }

    void process(juce::AudioBuffer<float>& block)
    {
        juce::dsp::AudioBlock<float> b(block);
        convolution.process(juce::dsp::ProcessContextReplacing<float>(b));
    }
};

constexpr float convolutionTolerance = 2e-6f;

// Runs both engines over the same two-channel signal in pieces of the given lengths (each at most maxBlock);
// counts the samples on which they differ by more than convolutionTolerance.
int differences(JuceConvolution& reference, kx::PartitionedConvolution& engine,
                const std::vector<int>& pieces, int total, int seed)
{
    const auto left = noise(total, seed), right = noise(total, seed + 1);
    int count = 0;
    for (int pos = 0, k = 0; pos < total; ++k)
    {
        const int n = std::min(pieces[size_t(k) % pieces.size()], total - pos);
        juce::AudioBuffer<float> a(2, n), b(2, n);
        for (auto* buffer : {&a, &b})
        {
            buffer->copyFrom(0, 0, left.data() + pos, n);
            buffer->copyFrom(1, 0, right.data() + pos, n);
        }
        reference.process(a);
        engine.process(b.getWritePointer(0), b.getWritePointer(1), n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                count += std::abs(a.getSample(ch, i) - b.getSample(ch, i)) > convolutionTolerance;
        pos += n;
    }
    return count;
}
} // namespace

TEST(PartitionedConvolution, EqualsJucesZeroLatencyConvolution)
{
    const auto tape = kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, 96000.0);
    const auto sampler =
        kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, 96000.0);
    const struct
    {
        const char* name;
        const juce::AudioBuffer<float>& response;
        int maxBlock;
        std::vector<int> pieces;
    } cases[] = {
        {"tape, blocks of 1024", tape, 1024, {1024}},
        {"tape, blocks of 8192 in uneven pieces", tape, 8192, {8192, 300, 4096, 1, 7000}},
        {"sampler, blocks of 2048 and shorter", sampler, 2048, {2048, 2048, 1000, 64}},
        {"sampler, blocks of 64", sampler, 64, {64, 17, 64, 3}},
        {"sampler, blocks of 100 (rounded up)", sampler, 100, {100, 28}},
    };
    for (const auto& c : cases)
    {
        JuceConvolution reference(c.response, c.maxBlock);
        const auto kernel =
            kx::makeConvolutionKernel(c.response.getReadPointer(0), c.response.getNumSamples());
        kx::PartitionedConvolution engine;
        engine.prepare({&kernel});
        engine.setKernel(kernel);
        EXPECT_EQ(differences(reference, engine, c.pieces, 60000, 3), 0) << c.name;
    }
}

TEST(PartitionedConvolution, KernelSwitchStartsAfresh)
{
    // Sized for three kernels of different partitions, switched among them: after each switch the engine
    // equals JUCE's convolution freshly prepared with that response.
    const auto tape = kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, 96000.0);
    const auto sampler =
        kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, 96000.0);
    const auto shortTape = kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, 22050.0);
    const auto k1 = kx::makeConvolutionKernel(tape.getReadPointer(0), tape.getNumSamples());
    const auto k2 = kx::makeConvolutionKernel(sampler.getReadPointer(0), sampler.getNumSamples());
    const auto k3 = kx::makeConvolutionKernel(shortTape.getReadPointer(0), shortTape.getNumSamples());

    kx::PartitionedConvolution engine;
    engine.prepare({&k1, &k2, &k3});
    const struct
    {
        const kx::ConvolutionKernel& kernel;
        const juce::AudioBuffer<float>& response;
        int maxBlock;
    } steps[] = {{k1, tape, 1024}, {k2, sampler, 8192}, {k3, shortTape, 64}, {k1, tape, 1024}};
    int seed = 10;
    for (const auto& s : steps)
    {
        engine.setKernel(s.kernel);
        JuceConvolution reference(s.response, s.maxBlock);
        EXPECT_EQ(differences(reference, engine, {s.maxBlock}, 20000, seed += 2), 0)
            << "block " << s.maxBlock;
    }
}

namespace
{
struct LcgNoise
{
    std::uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Orders of both parities (a radix-2 or a radix-4 first stage), from one block of the transposed last stages
// to several.
TEST(SplitComplexFft, ForwardIsTheDftOfThePaddedBlockAndInverseOverlapAddUndoesIt)
{
    for (const int order : {7, 8, 9, 10, 11})
    {
        const int n = 1 << order, half = n / 2;
        LcgNoise noise{static_cast<std::uint32_t>(order)};
        std::vector<float> inRe(static_cast<size_t>(half)), inIm(static_cast<size_t>(half));
        for (int i = 0; i < half; ++i)
        {
            inRe[static_cast<size_t>(i)] = noise.next();
            inIm[static_cast<size_t>(i)] = noise.next();
        }

        kx::SplitComplexFft fft;
        fft.prepare(order);
        std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
        fft.forward(inRe.data(), inIm.data(), re.data(), im.data());

        double worst = 0.0;
        std::vector<int> written(static_cast<size_t>(n), 0);
        for (int position = 0; position < n; ++position)
        {
            const int k = fft.binAt(position);
            ASSERT_TRUE(k >= 0 && k < n) << "points " << n;
            ++written[static_cast<size_t>(k)];
            std::complex<double> sum;
            for (int i = 0; i < half; ++i)
                sum += std::complex<double>(inRe[static_cast<size_t>(i)], inIm[static_cast<size_t>(i)]) *
                       std::polar(1.0, -2.0 * M_PI * i * k / n);
            const auto at = static_cast<size_t>(position);
            worst = std::max(worst, std::abs(sum - std::complex<double>(re[at], im[at])));
        }
        EXPECT_LT(worst, 1e-5 * n) << "points " << n;
        EXPECT_EQ(std::count(written.begin(), written.end(), 1), n) << "every bin once, points " << n;

        // The inverse returns N times the block plus the previous overlap, and leaves the zero half (N x 0)
        // as the next overlap.
        std::vector<float> outRe(static_cast<size_t>(half)), outIm(static_cast<size_t>(half));
        std::vector<float> overlapRe(static_cast<size_t>(half), 0.25f),
            overlapIm(static_cast<size_t>(half), -0.5f);
        fft.inverseOverlapAdd(re.data(), im.data(), outRe.data(), outIm.data(), overlapRe.data(),
                              overlapIm.data());
        double roundTrip = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(half); ++i)
            roundTrip = std::max({roundTrip, std::abs((outRe[i] - 0.25) / n - inRe[i]),
                                  std::abs((outIm[i] + 0.5) / n - inIm[i]),
                                  std::abs(overlapRe[i] / double(n)), std::abs(overlapIm[i] / double(n))});
        EXPECT_LT(roundTrip, 1e-5) << "points " << n;
    }
}

// The kernels keep about half of each real partition's spectrum and the products read the rest as its
// mirror: for every size from one block of the transposed last stages up to the largest level's, the sum of
// the products of three terms equals the one computed from the whole spectra. The terms share the sum
// unevenly between passes, and the first starts it.
TEST(SplitComplexFft, ProductsWithTheKeptSpectraOfRealBlocksEqualThoseWithTheWholeSpectra)
{
    for (int order = 7; order <= 15; ++order)
    {
        const int n = 1 << order, half = n / 2;
        kx::SplitComplexFft fft;
        fft.prepare(order);
        LcgNoise noise{static_cast<std::uint32_t>(100 + order)};
        const std::vector<float> zeros(static_cast<size_t>(half), 0.0f);
        constexpr int terms = 3;
        std::vector<std::vector<float>> xRe(terms), xIm(terms), hRe(terms), hIm(terms), keptRe(terms),
            keptIm(terms);
        for (int j = 0; j < terms; ++j)
        {
            std::vector<float> blockRe(static_cast<size_t>(half)), blockIm(static_cast<size_t>(half)),
                real(static_cast<size_t>(half));
            for (size_t i = 0; i < static_cast<size_t>(half); ++i)
            {
                blockRe[i] = noise.next();
                blockIm[i] = noise.next();
                real[i] = noise.next();
            }
            for (auto* v : {&xRe[j], &xIm[j], &hRe[j], &hIm[j]})
                v->resize(static_cast<size_t>(n));
            fft.forward(blockRe.data(), blockIm.data(), xRe[j].data(), xIm[j].data());
            fft.forward(real.data(), zeros.data(), hRe[j].data(), hIm[j].data());
            keptRe[j].resize(static_cast<size_t>(kx::realSpectrumLength(n)));
            keptIm[j].resize(keptRe[j].size());
            kx::keepRealSpectrum(hRe[j].data(), hIm[j].data(), keptRe[j].data(), keptIm[j].data(), n);
        }
        EXPECT_EQ(kx::realSpectrumLength(n), n == 128 ? 128 : n / 2 + 64) << "points " << n;

        const float *xr[terms], *xi[terms], *hr[terms], *hi[terms];
        for (int j = 0; j < terms; ++j)
        {
            xr[j] = xRe[j].data();
            xi[j] = xIm[j].data();
            hr[j] = keptRe[j].data();
            hi[j] = keptIm[j].data();
        }
        std::vector<float> yRe(static_cast<size_t>(n), 7.0f), yIm(static_cast<size_t>(n), 7.0f);
        kx::sumProducts(yRe.data(), yIm.data(), {xr, xi, hr, hi, terms}, true, n);

        double worst = 0.0, largest = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(n); ++k)
        {
            std::complex<double> sum;
            for (int j = 0; j < terms; ++j)
                sum +=
                    std::complex<double>(xRe[j][k], xIm[j][k]) * std::complex<double>(hRe[j][k], hIm[j][k]);
            worst = std::max(worst, std::abs(sum - std::complex<double>(yRe[k], yIm[k])));
            largest = std::max(largest, std::abs(sum));
        }
        // The mirrored bins of a real block's spectrum differ from the conjugates only by rounding.
        EXPECT_LT(worst, 1e-5 * largest) << "points " << n << ": worst " << worst << " of " << largest;
    }
}

TEST(PartitionedConvolution, EqualsDirectConvolutionForAnyCallLengths)
{
    struct Case
    {
        int responseLength;     // from the head alone to every level of partitions
        std::vector<int> calls; // repeated until the signal is used up
    };
    const Case cases[] = {
        {1, {64}},       {64, {64}},
        {65, {3}},       {300, {64}},
        {5000, {128}},   {5000, {1, 7, 128, 300, 5}},
        {9000, {1024}},  {9000, {1000, 24, 3000, 1}},
        {40000, {8192}}, {40000, {5000, 8192, 100}},
    };
    const int length = 60000;

    for (const auto& c : cases)
    {
        LcgNoise noise{static_cast<std::uint32_t>(c.responseLength * 31 + c.calls.front())};
        std::vector<float> response(static_cast<size_t>(c.responseLength));
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = noise.next() * std::exp(-6.0f * static_cast<float>(i) / c.responseLength);
        std::vector<float> left(length), right(length);
        for (int i = 0; i < length; ++i)
        {
            left[static_cast<size_t>(i)] = noise.next();
            right[static_cast<size_t>(i)] = 0.5f * noise.next();
        }

        const auto kernel = kx::makeConvolutionKernel(response.data(), c.responseLength);
        kx::PartitionedConvolution convolution;
        convolution.prepare({&kernel});
        convolution.setKernel(kernel);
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
                r +=
                    static_cast<double>(response[static_cast<size_t>(k)]) * right[static_cast<size_t>(i - k)];
            }
            worst = std::max({worst, std::abs(l - outL[static_cast<size_t>(i)]),
                              std::abs(r - outR[static_cast<size_t>(i)])});
        }
        const std::string name = "response " + std::to_string(c.responseLength) + ", first call " +
                                 std::to_string(c.calls.front());
        // Single-precision transforms: errors far below the output's own rounding at full scale.
        EXPECT_LT(worst, 2e-6 * bound) << name << ": worst " << worst << " of " << bound;
    }
}

TEST(PartitionedConvolution, ResetClearsTheTail)
{
    std::vector<float> response(3000, 0.001f);
    const auto kernel = kx::makeConvolutionKernel(response.data(), 3000);
    kx::PartitionedConvolution convolution;
    convolution.prepare({&kernel});
    convolution.setKernel(kernel);
    std::vector<float> l(256, 1.0f), r(256, 1.0f);
    convolution.process(l.data(), r.data(), 256);
    convolution.reset();
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    convolution.process(l.data(), r.data(), 256);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f);
    EXPECT_EQ(*std::max_element(r.begin(), r.end()), 0.0f);
}

// A reset leaves what the engine stored before in place and only marks it stale: after a long run (every
// level's history full, the ring wrapped, the reset at an odd position) the engine must give, to the bit,
// what a freshly prepared engine gives, for responses that end in each level, the last one spread over its
// blocks, and for calls of any length.
TEST(PartitionedConvolution, ResetEqualsAFreshEngineToTheBit)
{
    const struct
    {
        int responseLength;
        std::vector<int> callsBefore, callsAfter;
    } cases[] = {
        {40, {333}, {512}},
        {3000, {1000, 7}, {64, 1, 700}},
        {20000, {4096, 3}, {512}},
        {150000, {8192, 5000, 17}, {1, 31, 8192, 4097}},
    };
    for (const auto& c : cases)
    {
        LcgNoise noise{static_cast<std::uint32_t>(c.responseLength) * 7u + 1u};
        std::vector<float> response(static_cast<size_t>(c.responseLength));
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = noise.next() * std::exp(-4.0f * static_cast<float>(i) / c.responseLength);
        const auto kernel = kx::makeConvolutionKernel(response.data(), c.responseLength);
        const auto run = [&](kx::PartitionedConvolution& engine, int length, const std::vector<int>& calls)
        {
            std::vector<float> l(static_cast<size_t>(length)), r(static_cast<size_t>(length));
            for (int i = 0; i < length; ++i)
            {
                l[static_cast<size_t>(i)] = noise.next();
                r[static_cast<size_t>(i)] = i % 3000 < 1000 ? 0.0f : noise.next(); // stretches of silence
            }
            size_t call = 0;
            for (int pos = 0; pos < length;)
            {
                const int n = std::min(calls[call++ % calls.size()], length - pos);
                engine.process(l.data() + pos, r.data() + pos, n);
                pos += n;
            }
            return std::make_pair(l, r);
        };

        kx::PartitionedConvolution used, fresh;
        for (auto* engine : {&used, &fresh})
        {
            engine->prepare({&kernel});
            engine->setKernel(kernel);
        }
        run(used, 2 * c.responseLength + 40000 + 13, c.callsBefore);
        used.reset();
        const LcgNoise start = noise;
        const auto afterReset = run(used, c.responseLength + 70000, c.callsAfter);
        noise = start;
        const auto afresh = run(fresh, c.responseLength + 70000, {512});

        const auto bytes = afterReset.first.size() * sizeof(float);
        EXPECT_EQ(std::memcmp(afterReset.first.data(), afresh.first.data(), bytes), 0)
            << "left, response " << c.responseLength;
        EXPECT_EQ(std::memcmp(afterReset.second.data(), afresh.second.data(), bytes), 0)
            << "right, response " << c.responseLength;
    }
}
} // namespace

// The output does not depend on how the signal is cut into calls: every call pattern gives, to the bit, what
// calls of 512 samples give, for a response that reaches every level of partitions and one that the head
// holds alone; the host's block size decides the call lengths, so renders then agree across block sizes.
TEST(PartitionedConvolution, SameOutputToTheBitForAnyCallLengths)
{
    const std::vector<std::vector<int>> patterns = {
        {1}, {31}, {32}, {64}, {500}, {1024}, {8192}, {16384}, {1000, 24, 3000, 1}, {33, 8191, 7, 4097},
    };
    for (const int responseLength : {40, 70000})
    {
        LcgNoise noise{static_cast<std::uint32_t>(responseLength)};
        std::vector<float> response(static_cast<size_t>(responseLength));
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = noise.next() * std::exp(-6.0f * static_cast<float>(i) / responseLength);
        const int length = 90000;
        std::vector<float> left(length), right(length);
        for (int i = 0; i < length; ++i)
        {
            left[static_cast<size_t>(i)] = noise.next();
            right[static_cast<size_t>(i)] = 0.5f * noise.next();
        }
        const auto kernel = kx::makeConvolutionKernel(response.data(), responseLength);
        kx::PartitionedConvolution convolution;
        convolution.prepare({&kernel});
        const auto run = [&](const std::vector<int>& calls)
        {
            convolution.setKernel(kernel);
            std::vector<float> l = left, r = right;
            size_t call = 0;
            for (int pos = 0; pos < length;)
            {
                const int n = std::min(calls[call++ % calls.size()], length - pos);
                convolution.process(l.data() + pos, r.data() + pos, n);
                pos += n;
            }
            return std::make_pair(l, r);
        };
        const auto reference = run({512});
        for (const auto& calls : patterns)
        {
            const auto output = run(calls);
            int differing = 0;
            for (size_t i = 0; i < static_cast<size_t>(length); ++i)
                differing +=
                    (output.first[i] != reference.first[i]) + (output.second[i] != reference.second[i]);
            EXPECT_EQ(differing, 0) << "response " << responseLength << ", first call " << calls.front();
        }
    }
}
