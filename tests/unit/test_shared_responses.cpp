// The LOFI responses and kernels built once per process and shared: the cache under concurrent requests,
// and instances preparing at once on different threads (a plain test, also meant for ThreadSanitizer).
#include "../support/EverythingOn.h"
#include "../support/MusicLikeSignal.h"
#include "ProcessorHarness.h"

#include "engine/LofiResponses.h"
#include "engine/SharedBuilds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace
{
using namespace kx::testing;

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp must not see the null data of an empty vector (a level without partitions).
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool sameKernel(const kx::ConvolutionKernel& a, const kx::ConvolutionKernel& b)
{
    if (!sameBits(a.head, b.head))
        return false;
    for (size_t l = 0; l < a.levels.size(); ++l)
        if (a.levels[l].partitions != b.levels[l].partitions ||
            !sameBits(a.levels[l].spectraRe, b.levels[l].spectraRe) ||
            !sameBits(a.levels[l].spectraIm, b.levels[l].spectraIm))
            return false;
    return true;
}

// Runs `work` on `count` threads released together.
template <typename Work> void atOnce(int count, Work work)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(
            [&, t]
            {
                while (!go.load())
                    std::this_thread::yield();
                work(t);
            });
    go = true;
    for (auto& t : threads)
        t.join();
}
} // namespace

TEST(SharedBuilds, ConcurrentRequestsForOneKeyBuildOnce)
{
    kx::SharedBuilds<int, std::vector<int>> builds;
    std::atomic<int> buildCount{0};
    std::vector<std::shared_ptr<const std::vector<int>>> results(6);
    atOnce(6,
           [&](int t)
           {
               results[size_t(t)] = builds.get(t % 2,
                                               [&, t]
                                               {
                                                   ++buildCount;
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                                   return std::vector<int>(100, t % 2);
                                               });
           });
    EXPECT_EQ(buildCount.load(), 2) << "one build per key";
    for (int t = 0; t < 6; ++t)
    {
        EXPECT_EQ(results[size_t(t)], results[size_t(t % 2)]) << "thread " << t;
        EXPECT_EQ(results[size_t(t)]->front(), t % 2);
    }

    // Held results are found; released ones are built again.
    EXPECT_EQ(builds.get(0,
                         [&]
                         {
                             ++buildCount;
                             return std::vector<int>{};
                         }),
              results[0]);
    const std::weak_ptr<const std::vector<int>> released = results[1];
    for (auto& r : results)
        r.reset();
    EXPECT_TRUE(released.expired()) << "the cache must not keep a result alive";
    builds.get(1,
               [&]
               {
                   ++buildCount;
                   return std::vector<int>{};
               });
    EXPECT_EQ(buildCount.load(), 3);
}

TEST(SharedBuilds, AFailedBuildReachesEveryWaiterAndIsTriedAgain)
{
    kx::SharedBuilds<int, int> builds;
    std::atomic<int> failures{0};
    atOnce(4,
           [&](int)
           {
               try
               {
                   builds.get(7,
                              []
                              {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                  throw std::runtime_error("no memory");
                                  return 0;
                              });
               }
               catch (const std::runtime_error&)
               {
                   ++failures;
               }
           });
    EXPECT_GE(failures.load(), 1);
    EXPECT_EQ(*builds.get(7, [] { return 42; }), 42);
}

TEST(SharedResponses, InstancesPreparingAtOnceShareOneBuild)
{
    // Two and then four instances prepare at the same rate on threads of their own, as hosts opening a
    // session do: they end up holding the same kernels, equal to a build of their own, and convolve with
    // them rather than with copies.
    for (int instances : {2, 4})
    {
        std::vector<std::unique_ptr<KX1Processor>> processors;
        for (int i = 0; i < instances; ++i)
            processors.push_back(std::make_unique<KX1Processor>());
        atOnce(instances, [&](int t) { processors[size_t(t)]->prepareToPlay(44100.0, 256); });

        auto shared = processors[0]->lofiKernels;
        ASSERT_NE(shared, nullptr);
        for (const auto& p : processors)
        {
            EXPECT_EQ(p->lofiKernels, shared);
            EXPECT_EQ(p->impulseRate, 44100.0);
            const auto slot = static_cast<size_t>(p->osIndex);
            EXPECT_EQ(p->samplerConvolution.currentKernel(), &shared->sampler[slot]);
            EXPECT_EQ(p->tapeConvolution.currentKernel(), &shared->tape[slot]);
        }

        const auto own = kx::makeLofiKernels(kx::buildLofiResponses(44100.0));
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_TRUE(sameKernel(own.sampler[k], shared->sampler[k])) << "sampler " << k;
            EXPECT_TRUE(sameKernel(own.tape[k], shared->tape[k])) << "tape " << k;
            EXPECT_EQ(own.samplerLengths[k], shared->samplerLengths[k]);
            EXPECT_EQ(own.tapeLengths[k], shared->tapeLengths[k]);
        }

        // The shared set lives as long as an instance holds it.
        const std::weak_ptr<const kx::LofiKernels> held = shared;
        shared.reset();
        processors.pop_back();
        EXPECT_FALSE(held.expired()) << "still held by the other instances";
        processors.clear();
        EXPECT_TRUE(held.expired()) << "released with the last instance";
    }
}

TEST(SharedResponses, OtherRatesGetTheirOwnEveryBlockSizeTheSame)
{
    auto a = makeProcessor(2, 2, 48000.0, 512);
    auto b = makeProcessor(2, 2, 48000.0, 512);
    auto c = makeProcessor(2, 2, 48000.0, 64);
    auto d = makeProcessor(2, 2, 96000.0, 512);
    EXPECT_EQ(a->lofiKernels, b->lofiKernels);
    EXPECT_EQ(a->lofiKernels, c->lofiKernels) << "the kernels serve every block size";
    EXPECT_NE(a->lofiKernels, d->lofiKernels);
    EXPECT_EQ(d->lofiKernels->samplerLengths[0], 17833); // ceil(4096 x 192000 / 44100)

    // Processing with shared kernels gives what an instance of its own gives.
    setParameter(*a, kx::ids::lofimode, 2.0f);
    const std::weak_ptr<const kx::LofiKernels> shared = a->lofiKernels;
    b.reset();
    auto alone = makeProcessor(2, 2, 48000.0, 512);
    EXPECT_EQ(alone->lofiKernels, a->lofiKernels);
    setParameter(*alone, kx::ids::lofimode, 2.0f);
    Signal in;
    in.main = {sine(220.0, 0.5f, 8192, 48000.0), sine(330.0, 0.5f, 8192, 48000.0)};
    in.side = {std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f)};
    EXPECT_EQ(run(*a, in, {512}), run(*alone, in, {512}));
    a.reset();
    alone.reset();
    c.reset();
    EXPECT_TRUE(shared.expired()) << "released with the last instance";
}

TEST(SharedResponses, InstancesProcessingAtOnceRenderAsOneAlone)
{
    // The shared kernels and transform tables are read by every instance's audio thread at once: this holds
    // only while processing writes nothing into them. Instances at 16X (every level of the largest kernels
    // in use), TAPE and SAMPLER, render on threads of their own at once what one of each renders alone.
    Signal in;
    in.main.resize(2);
    kx::testing::makeMusicLikeSignal(in.main[0], in.main[1], 24000, 48000.0);
    in.side = {std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.0f)};
    const auto make = [](float flavour)
    {
        auto p = makeProcessor(2, 2, 48000.0, 512, 2);
        kx::testing::switchEverythingOn(*p, flavour,
                                        63.0f); // below the noise floor's amount: no random draws
        return p;
    };
    const float flavours[] = {1.0f, 2.0f}; // SAMPLER, TAPE
    std::vector<std::vector<std::vector<float>>> alone;
    for (float flavour : flavours)
        alone.push_back(run(*make(flavour), in, {512}));

    constexpr int instances = 4;
    std::vector<std::unique_ptr<KX1Processor>> processors;
    for (int i = 0; i < instances; ++i)
        processors.push_back(make(flavours[i % 2]));
    std::vector<std::vector<std::vector<float>>> rendered(instances);
    atOnce(instances, [&](int t) { rendered[size_t(t)] = run(*processors[size_t(t)], in, {512}); });
    for (int i = 0; i < instances; ++i)
        EXPECT_EQ(rendered[size_t(i)], alone[size_t(i % 2)]) << "instance " << i;
}
