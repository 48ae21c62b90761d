// The patch page's cable moves and row drags on the message thread while a host thread restores states
// again and again: every restored routing word and order stays what was restored, apart from the
// page's own edits applied to it (an edit made on a word read before the restore would put back the
// cables or order from before). Built under ThreadSanitizer by tools/sanitize.sh as well.
#include "tests/ui/PatchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using kx::Band;
using kx::ModuleId;
using Access = kx::ui::PatchViewTestAccess;

constexpr int restores = 400;

std::uint32_t bit(ModuleId m, Band b)
{
    return 1u << kx::routeBit(m, b);
}

// The SIDECHAIN row's cables: the page's edits below never touch them.
std::uint32_t sidechainCables(std::uint32_t mask)
{
    std::uint32_t row = 0;
    for (int b = 0; b < kx::numBands; ++b)
        row |= bit(ModuleId::SIDECHAIN, static_cast<Band>(b));
    return mask & row;
}

// The order of every module but RELEASE, the one the page drags.
std::vector<int> othersInOrder(std::uint32_t word)
{
    std::vector<int> others;
    for (const auto m : kx::decodeOrder(word))
        if (m != static_cast<int>(ModuleId::RELEASE))
            others.push_back(m);
    return others;
}

TEST(PatchEditsUnderRestore, NeitherTheEditsNorTheRestoredStatesAreLost)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KX1Processor processor;
    kx::ui::PatchView view(processor);
    view.setBounds(0, 0, 760, 420);

    // 24 states: each order of the four other modules (RELEASE first), each with its own SIDECHAIN
    // cables, and a LOFI cable on HIGH for the page to move.
    struct Restored
    {
        juce::MemoryBlock state;
        std::uint32_t sidechain;
        std::vector<int> others;
    };
    std::vector<Restored> states;
    std::array<std::uint8_t, 4> others{0, 1, 3, 4};
    do
    {
        KX1Processor other;
        const auto k = static_cast<std::uint32_t>(states.size());
        other.routeMask =
            bit(ModuleId::LOFI, Band::HIGH) | ((k + 1u) << kx::routeBit(ModuleId::SIDECHAIN, Band::SUB));
        other.setOrder(
            {static_cast<std::uint8_t>(ModuleId::RELEASE), others[0], others[1], others[2], others[3]});
        Restored r;
        other.getStateInformation(r.state);
        r.sidechain = sidechainCables(other.routeMask.load());
        r.others = othersInOrder(other.moduleOrder.load());
        states.push_back(std::move(r));
    } while (std::next_permutation(others.begin(), others.end()));

    std::atomic<bool> done{false};
    std::atomic<int> lostRoutes{0}, lostOrders{0};
    std::thread host(
        [&]
        {
            for (int i = 0; i < restores; ++i)
            {
                const auto& r = states[static_cast<size_t>(i) % states.size()];
                processor.setStateInformation(r.state.getData(), static_cast<int>(r.state.getSize()));
                // Until the next restore only the page writes, and never these parts of the words.
                const auto lookUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
                while (std::chrono::steady_clock::now() < lookUntil)
                {
                    lostRoutes += sidechainCables(processor.routeMask.load()) != r.sidechain ? 1 : 0;
                    lostOrders += othersInOrder(processor.moduleOrder.load()) != r.others ? 1 : 0;
                }
            }
            done = true;
        });

    const auto row = [&](ModuleId m) { return Access::rowCentreY(view, static_cast<int>(m)); };
    const float highJack = kx::ui::patch::bandJackX(static_cast<int>(Band::HIGH));
    const float midJack = kx::ui::patch::bandJackX(static_cast<int>(Band::MID));
    for (int i = 0; !done.load(); ++i)
    {
        view.timerCallback(); // the page in step with the words
        const bool down = i % 2 == 0;
        kx::testing::pressDragRelease(view, {down ? highJack : midJack, row(ModuleId::LOFI)},
                                      {{down ? midJack : highJack, row(ModuleId::LOFI)}});
        view.timerCallback();
        const auto grip = juce::Point<float>{40.0f, row(ModuleId::RELEASE)};
        kx::testing::pressDragRelease(view, grip, {grip + juce::Point<float>{0.0f, down ? 96.0f : -96.0f}});
    }
    host.join();

    EXPECT_EQ(lostRoutes.load(), 0) << "cable edits put back routing from before a restore";
    EXPECT_EQ(lostOrders.load(), 0) << "row drags put back an order from before a restore";
}
} // namespace
