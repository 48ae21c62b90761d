// Steady-state processBlock allocates nothing: every allocation the calling thread makes while a counter
// lives is counted, through operator new and through the C library's allocation functions (which the FFT
// and other library code call directly).
#include "ProcessorHarness.h"

#include "../support/AllocationCounter.h"
#include "../support/EverythingOn.h"
#include "../support/MusicLikeSignal.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace kx::testing;

// Counts allocations of the calling thread during processBlock calls on prepared buffers.
int allocationsWhileProcessing(KX1Processor& p, juce::AudioBuffer<float>& buffer, int blocks)
{
    juce::MidiBuffer midi;
    int allocations = 0;
    for (int k = 0; k < blocks; ++k)
    {
        const AllocationCounter counter;
        p.processBlock(buffer, midi);
        allocations += counter.count();
    }
    return allocations;
}

TEST(Allocation, ProbeSeesAnAllocation)
{
    int seen = 0;
    std::vector<int>* probe = nullptr;
    {
        const AllocationCounter counter;
        probe = new std::vector<int>(100);
        seen = counter.count();
    }
    delete probe;
    EXPECT_GT(seen, 0) << "the counting operator new is not in use";
}

TEST(Allocation, SteadyStateProcessBlockAllocatesNothing)
{
    struct Case
    {
        const char* name;
        int mainChannels, sideChannels, hostBlock, oversample;
        float stereo;
        float lofimode = 1.0f; // "Lofi Mode" when everything is on
        bool everythingOn = false;
        int preparedBlock = 512;
    };
    const Case cases[] = {
        {"stereo, live sidechain, 4X", 2, 2, 512, 1, 1.0f},
        {"stereo, blocks longer than prepared, 16X, M/S", 2, 2, 1300, 2, 2.0f},
        {"mono, mono sidechain, 2X, STEREO", 1, 1, 256, 0, 0.0f},
        {"stereo, no sidechain, 4X", 2, 0, 512, 1, 1.0f},
        {"everything on, SAMPLER, 4X", 2, 2, 512, 1, 1.0f, 1.0f, true},
        {"everything on, TAPE, 16X, M/S", 2, 2, 512, 2, 2.0f, 2.0f, true},
        {"everything on, TAPE, 16X, host blocks of 2048", 2, 2, 2048, 2, 1.0f, 2.0f, true, 2048},
        {"everything on, SAMPLER, 4X, host blocks of 4096", 2, 2, 4096, 1, 1.0f, 1.0f, true, 4096},
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor(c.mainChannels, c.sideChannels, 48000.0, c.preparedBlock, c.oversample);
        ASSERT_TRUE(p != nullptr) << c.name;
        setParameter(*p, kx::ids::stereo, c.stereo);
        setParameter(*p, kx::ids::comp, 60.0f);
        if (c.everythingOn)
        {
            // LOFI at 100 draws its noise floor; the dither draws too.
            switchEverythingOn(*p, c.lofimode, 100.0f);
            setParameter(*p, kx::ids::dither, 1.0f);
        }

        std::vector<float> left, right;
        makeMusicLikeSignal(left, right, c.hostBlock, 48000.0);
        juce::AudioBuffer<float> buffer(c.mainChannels + c.sideChannels, c.hostBlock);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom(ch, 0, (ch % 2 == 0 ? left : right).data(), c.hostBlock);

        EXPECT_EQ(allocationsWhileProcessing(*p, buffer, 40), 0) << c.name;
    }
}
} // namespace

namespace
{
TEST(Allocation, OversamplingChangeOnEveryBlockAllocatesNothing)
{
    // A host that automates the choice on every block (validators do): each block switches the engine to
    // another factor, with LOFI convolving, and the switch itself must allocate nothing.
    const struct
    {
        const char* name;
        float lofimode;
        int hostBlock, preparedBlock;
    } cases[] = {
        {"SAMPLER, blocks of 512", 1.0f, 512, 512},
        {"TAPE, blocks of 1300 prepared for 512", 2.0f, 1300, 512},
        {"TAPE, blocks of 64", 2.0f, 64, 64},
    };
    const int choices[] = {0, 2, 1, 0, 1, 2, 2, 0};

    for (const auto& c : cases)
    {
        auto p = makeProcessor(2, 2, 48000.0, c.preparedBlock, 1);
        ASSERT_TRUE(p != nullptr) << c.name;
        switchEverythingOn(*p, c.lofimode, 70.0f);

        std::vector<float> left, right;
        makeMusicLikeSignal(left, right, c.hostBlock, 48000.0);
        juce::AudioBuffer<float> buffer(4, c.hostBlock);
        juce::MidiBuffer midi;
        int allocations = 0;
        for (int round = 0; round < 3; ++round)
            for (int choice : choices)
            {
                for (int ch = 0; ch < 4; ++ch)
                    buffer.copyFrom(ch, 0, (ch % 2 == 0 ? left : right).data(), c.hostBlock);
                setParameter(*p, kx::ids::oversample, static_cast<float>(choice));
                allocations += allocationsWhileProcessing(*p, buffer, 1);
                EXPECT_EQ(p->osIndex, choice) << c.name;
            }
        EXPECT_EQ(allocations, 0) << c.name;
        EXPECT_GT(buffer.getMagnitude(0, 0, c.hostBlock), 0.0f) << c.name;
    }
}
} // namespace

namespace
{
TEST(Allocation, LofiComingBackAllocatesNothing)
{
    // LOFI taken away and brought back on every block, each way (mode, amount, cables, flavour): every
    // return restarts the wet path, and the restart must allocate nothing.
    constexpr std::uint32_t lofiCables = 0x1Fu << (5 * static_cast<int>(kx::ModuleId::LOFI));
    const struct
    {
        float lofimode, lofiamt;
        std::uint32_t mask;
    } blocks[] = {
        {1.0f, 70.0f, kx::routeMaskBits}, {0.0f, 70.0f, kx::routeMaskBits},
        {1.0f, 70.0f, kx::routeMaskBits}, {1.0f, 0.0f, kx::routeMaskBits},
        {2.0f, 70.0f, kx::routeMaskBits}, {2.0f, 70.0f, kx::routeMaskBits & ~lofiCables},
        {2.0f, 70.0f, kx::routeMaskBits}, {1.0f, 100.0f, kx::routeMaskBits},
    };
    for (const int oversample : {1, 2})
    {
        auto p = makeProcessor(2, 2, 48000.0, 512, oversample);
        ASSERT_TRUE(p != nullptr);
        switchEverythingOn(*p, 1.0f, 70.0f);
        std::vector<float> left, right;
        makeMusicLikeSignal(left, right, 512, 48000.0);
        juce::AudioBuffer<float> buffer(4, 512);
        int allocations = 0;
        for (int round = 0; round < 3; ++round)
            for (const auto& b : blocks)
            {
                for (int ch = 0; ch < 4; ++ch)
                    buffer.copyFrom(ch, 0, (ch % 2 == 0 ? left : right).data(), 512);
                setParameter(*p, kx::ids::lofimode, b.lofimode);
                setParameter(*p, kx::ids::lofiamt, b.lofiamt);
                p->routeMask.store(b.mask);
                allocations += allocationsWhileProcessing(*p, buffer, 1);
            }
        EXPECT_EQ(allocations, 0) << "oversample choice " << oversample;
    }
}
} // namespace
