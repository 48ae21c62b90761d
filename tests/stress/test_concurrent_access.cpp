// The audio thread processing while other threads do what hosts and the editor do at the same time:
// restore and save state, change parameters (the oversampling choice among them) and write the routing
// words. Built under ThreadSanitizer by tools/sanitize.sh, where any data race fails the run; in every
// build the output stays finite and every save stays a state that restores.
#include "tests/support/MusicLikeSignal.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// Seconds of concurrent work: long enough for every kind of call to overlap many blocks.
constexpr double runSeconds = 3.0;

std::uint32_t nextRandom(std::uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

TEST(ConcurrentAccess, ProcessingWhileStateParametersAndRoutingChange)
{
    KX1Processor processor;
    processor.prepareToPlay(rate, block);

    // Two states to restore in turn: the defaults, and one with everything moved and another order.
    std::vector<juce::MemoryBlock> states(2);
    processor.getStateInformation(states[0]);
    {
        KX1Processor other;
        for (auto* p : other.getParameters())
            p->setValueNotifyingHost(0.7f);
        other.routeMask.store(0x1ABCDEFu & kx::routeMaskBits);
        other.moduleOrder.store(0x01234u);
        other.getStateInformation(states[1]);
    }

    std::vector<float> left, right;
    kx::testing::makeMusicLikeSignal(left, right, block * 64, rate, 0x2468u);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, nonFinite{0};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(processor.getTotalNumInputChannels(), block);
            juce::MidiBuffer midi;
            int position = 0;
            while (!stop.load())
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.copyFrom(ch, 0, (ch % 2 == 0 ? left : right).data() + position, block);
                position = (position + block) % static_cast<int>(left.size());
                processor.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        nonFinite += std::isfinite(buffer.getSample(ch, i)) ? 0 : 1;
                ++blocks;
            }
        });

    // A host's state thread: restores and saves.
    std::atomic<int> saves{0}, badSaves{0};
    std::thread stateThread(
        [&]
        {
            for (int k = 0; !stop.load(); ++k)
            {
                const auto& state = states[static_cast<size_t>(k % 2)];
                processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                juce::MemoryBlock saved;
                processor.getStateInformation(saved);
                badSaves += juce::AudioProcessor::getXmlFromBinary(
                                saved.getData(), static_cast<int>(saved.getSize())) == nullptr;
                ++saves;
            }
        });

    // The host's automation and the editor: parameter values, the routing matrix and the order.
    std::thread editor(
        [&]
        {
            std::uint32_t seed = 12345u;
            const auto& parameters = processor.getParameters();
            while (!stop.load())
            {
                auto* p = parameters[static_cast<int>(nextRandom(seed) %
                                                      static_cast<std::uint32_t>(parameters.size()))];
                p->setValueNotifyingHost(static_cast<float>(nextRandom(seed) % 1001u) / 1000.0f);
                processor.routeMask.fetch_xor(1u << (nextRandom(seed) % 25u));
                kx::OrderSlots order{0, 1, 2, 3, 4};
                std::swap(order[nextRandom(seed) % 5u], order[nextRandom(seed) % 5u]);
                processor.setOrder(order);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
    stop = true;
    audio.join();
    stateThread.join();
    editor.join();

    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(saves.load(), 10);
    EXPECT_EQ(badSaves.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
}
} // namespace
