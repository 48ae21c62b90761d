// The LV2 module's life cycle as hosts drive it: instances made, run, restored and freed on threads of the
// host's own while the module's message thread keeps running the timers of the instances still alive
// (the parameter tree's synchronisation, the latency report). A timer callback that runs while or after its
// processor is destroyed crashes the host, or shows as a use after free or a data race under the sanitizers.
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <utility>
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

// Both output channels of `blocks` runs at one input level.
std::vector<float> runBlocks(Lv2Instance& instance, int blocks, float inputLevel)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        instance.run(block, inputLevel);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                out.push_back(instance.output(c, i));
    }
    return out;
}

// After deactivate and activate an instance starts clean, as hosts expect before an export: a loud passage
// played before leaves nothing in what follows, which equals a fresh instance's output with the same
// state, bit for bit. Settings that give each part of the chain state of its own to carry over.
TEST(Lv2Lifecycle, RunAfterDeactivateAndActivateEqualsFreshInstance)
{
    Lv2Bundle bundle(KX1_LV2_BUNDLE, KX1_LV2_URI);
    ASSERT_NE(bundle.plugin(), nullptr) << "no plug-in " << KX1_LV2_URI << " in " << KX1_LV2_BUNDLE;

    using Settings = std::vector<std::pair<const char*, float>>;
    const std::pair<const char*, Settings> cases[] = {
        {"comp 60, lofi off", {{"comp", 60.0f}, {"lofimode", 0.0f}}},
        {"sampler at 16X, automatic gains, loud",
         {{"comp", 80.0f},
          {"lofimode", 1.0f},
          {"lofiamt", 70.0f},
          {"oversample", 2.0f},
          {"upward", 60.0f},
          {"mask", 1.0f},
          {"loud", 1.0f}}},
        {"tape at 2X, analog phase, low cut, M/S, long release",
         {{"comp", 100.0f},
          {"lofimode", 2.0f},
          {"aphase", 1.0f},
          {"lowcut", 2.0f},
          {"stereo", 2.0f},
          {"oversample", 0.0f},
          {"release", 2000.0f},
          {"dynamic", 80.0f}}},
    };
    constexpr int loudBlocks = 100; // about 0.5 s
    constexpr int compared = 40;

    for (const auto& [name, settings] : cases)
    {
        SCOPED_TRACE(name);
        Lv2Instance used(bundle, rate);
        ASSERT_TRUE(used.valid());
        for (const auto& [symbol, value] : settings)
            used.setParameter(symbol, value);
        used.run(block, 0.0f);
        const SavedState saved = used.save();
        runBlocks(used, loudBlocks, 0.9f);
        used.restart();
        const std::vector<float> afterRestart = runBlocks(used, compared, 0.2f);

        Lv2Instance fresh(bundle, rate);
        ASSERT_TRUE(fresh.valid());
        ASSERT_TRUE(fresh.restore(saved));
        const std::vector<float> fromFresh = runBlocks(fresh, compared, 0.2f);

        int differing = 0;
        float largest = 0.0f;
        for (size_t i = 0; i < fromFresh.size(); ++i)
            if (std::memcmp(&afterRestart[i], &fromFresh[i], sizeof(float)) != 0)
            {
                ++differing;
                largest = std::max(largest, std::abs(afterRestart[i] - fromFresh[i]));
            }
        EXPECT_EQ(differing, 0) << "largest difference " << 20.0f * std::log10(largest) << " dBFS";
    }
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
                // Until the time is up, and at least until one instance was freed (a slow machine or a
                // sanitizer build makes few in the time).
                for (int round = 0; Clock::now() < end || round <= liveInstances; ++round)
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
                    // And one deactivated and activated again, as around an export.
                    live[random() % live.size()]->restart();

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
