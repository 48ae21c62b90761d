// The LV2 module's life cycle as hosts drive it: instances made, run, restored and freed on threads of the
// host's own while the module's message thread keeps running the timers of the instances still alive
// (the parameter tree's synchronisation, the latency report). A timer callback that runs while or after its
// processor is destroyed crashes the host, or shows as a use after free or a data race under the sanitizers.
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace
{
using kx::lv2test::Lv2Bundle;
using kx::lv2test::Lv2Instance;
using kx::lv2test::SavedState;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int block = 256;

// Parameters whose changes the parameter tree's timer copies into the tree, with a range to pick from
// (own units). Not the oversampling choice: JUCE's LV2 wrapper reads the latency without synchronisation
// on the audio thread in every run, so a latency change races there whatever the plug-in does.
struct Changed
{
    const char* symbol;
    float low;
    float high;
};
constexpr Changed changes[] = {
    {"comp", 0.0f, 100.0f},   {"input", -12.0f, 12.0f},  {"output", -12.0f, 12.0f},  {"mix", 0.0f, 100.0f},
    {"attack", 0.0f, 100.0f}, {"release", 0.0f, 100.0f}, {"scfreq", 20.0f, 2000.0f},
};

void changeSomeParameters(Lv2Instance& instance, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const auto& change : changes)
        if (unit(random) < 0.5f)
        {
            instance.setParameter(change.symbol, change.low + unit(random) * (change.high - change.low));
        }
}

bool outputIsFinite(const Lv2Instance& instance, int numSamples)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(instance.output(c, i)))
                return false;
    return true;
}

// Several host threads, each keeping a few instances alive and replacing the oldest one again and again:
// a new instance and a running one restore a saved state, every live instance runs blocks with parameter
// changes (so the
// timers of all of them have work), and the oldest is freed after a random pause, so that its destruction
// falls at every phase of the timers. Freed on the thread that made it, as hosts do.
TEST(Lv2Lifecycle, InstancesMadeAndFreedOnHostThreadsWhileTimersRun)
{
    Lv2Bundle bundle(KX1_LV2_BUNDLE, KX1_LV2_URI);
    ASSERT_NE(bundle.plugin(), nullptr) << "no plug-in " << KX1_LV2_URI << " in " << KX1_LV2_BUNDLE;

    // The first instance stays for the whole test: the costly responses it prepares are shared by every
    // instance prepared while it lives, so the others come and go quickly.
    Lv2Instance first(bundle, rate);
    ASSERT_TRUE(first.valid());
    for (const auto& [symbol, value] : {std::pair{"comp", 71.0f}, {"mix", 64.0f}, {"knee", 1.0f}})
        first.setParameter(symbol, value);
    first.run(block, 0.5f);
    const SavedState saved = first.save();
    ASSERT_FALSE(saved.properties.empty());

    constexpr int hostThreads = 3;
    constexpr int liveInstances = 4;
    const auto end = Clock::now() + std::chrono::milliseconds(2500);
    std::atomic<int> notMade{0};
    std::atomic<int> notRestored{0};
    std::atomic<int> nonFinite{0};
    std::atomic<int> freed{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < hostThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 random(1234u + static_cast<unsigned>(t));
                std::uniform_int_distribution<int> pauseUs(0, 30000);
                std::deque<std::unique_ptr<Lv2Instance>> live;
                while (Clock::now() < end)
                {
                    auto made = std::make_unique<Lv2Instance>(bundle, rate);
                    if (!made->valid())
                    {
                        ++notMade;
                        break;
                    }
                    if (!made->restore(saved))
                        ++notRestored;
                    live.push_back(std::move(made));

                    // A state restored into a running instance too, as a host loading a preset does.
                    if (!live[live.size() / 2]->restore(saved))
                        ++notRestored;

                    for (auto& instance : live)
                    {
                        changeSomeParameters(*instance, random);
                        instance->run(block, 0.5f);
                        if (!outputIsFinite(*instance, block))
                            ++nonFinite;
                    }

                    if (static_cast<int>(live.size()) > liveInstances)
                    {
                        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
                        live.pop_front();
                        ++freed;
                    }
                }
                live.clear();
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(notMade.load(), 0);
    EXPECT_EQ(notRestored.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GT(freed.load(), 0);
}

} // namespace
