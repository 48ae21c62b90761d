// The LOFI convolution engine: the same output as JUCE's zero-latency convolution, sample for sample, for
// the block lengths the engine meets, and a kernel switch that equals a fresh engine.
#include "engine/ConvolutionKernel.h"
#include "engine/ImpulseTables.h"
#include "engine/MinimumPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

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

// Runs both engines over the same two-channel signal in pieces of the given lengths (each at most maxBlock).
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
                count += a.getSample(ch, i) != b.getSample(ch, i);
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
        {"sampler, blocks of 64 (longer partitions)", sampler, 64, {64, 17, 64, 3}},
        {"sampler, blocks of 100 (rounded up)", sampler, 100, {100, 28}},
    };
    for (const auto& c : cases)
    {
        JuceConvolution reference(c.response, c.maxBlock);
        const auto kernel =
            kx::makeConvolutionKernel(c.response.getReadPointer(0), c.response.getNumSamples(), c.maxBlock);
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
    const auto k1 = kx::makeConvolutionKernel(tape.getReadPointer(0), tape.getNumSamples(), 1024);
    const auto k2 = kx::makeConvolutionKernel(sampler.getReadPointer(0), sampler.getNumSamples(), 8192);
    const auto k3 = kx::makeConvolutionKernel(tape.getReadPointer(0), tape.getNumSamples(), 64);

    kx::PartitionedConvolution engine;
    engine.prepare({&k1, &k2, &k3});
    const struct
    {
        const kx::ConvolutionKernel& kernel;
        const juce::AudioBuffer<float>& response;
        int maxBlock;
    } steps[] = {{k1, tape, 1024}, {k2, sampler, 8192}, {k3, tape, 64}, {k1, tape, 1024}};
    int seed = 10;
    for (const auto& s : steps)
    {
        engine.setKernel(s.kernel);
        JuceConvolution reference(s.response, s.maxBlock);
        EXPECT_EQ(differences(reference, engine, {s.maxBlock}, 20000, seed += 2), 0)
            << "block " << s.maxBlock;
    }
}
