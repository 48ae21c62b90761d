// The audio thread's calls into the module (process with parameter events, flush) allocate no memory
// once the plug-in is active. The test binary puts its own malloc family in front of the C library's
// (the module's calls bind to it too) and counts the calls made on the test's own thread while
// counting is on; JUCE's background threads are left out.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* pointer);
}

namespace
{

std::atomic<bool> counting{false};
pthread_t countedThread;
std::atomic<int> allocations{0};

void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), countedThread))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocations of one scope on the calling thread.
class AllocationCounter
{
  public:
    AllocationCounter()
    {
        countedThread = pthread_self();
        allocations = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    int count() const { return allocations.load(); }
};

} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free(void* pointer)
    {
        __libc_free(pointer);
    }
}

using namespace kxtest;

TEST(ClapAudioThread, ProcessAndFlushAllocateNothingOnceActive)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(48000.0, 512));

    // Every kind of parameter, set inside blocks, "oversample" too: the engine switches factor mid-block.
    InputEvents events;
    events.addValue(10, ids::comp, 55.5);
    events.addValue(100, ids::output, -6.0);
    events.addValue(200, ids::lofimode, 2.0);
    events.addValue(250, ids::oversample, 2.0);
    events.addValue(300, ids::loud, 1.0);
    events.addValue(400, 0x12345678, 1.0); // refused on the way
    InputEvents back;
    back.addValue(0, ids::comp, 29.0);
    back.addValue(5, ids::loud, 0.0);
    back.addValue(300, ids::oversample, 0.0);
    OutputEvents out;

    AudioBlock block(512), small(37);
    const auto warmUp = block.process();
    host.inAudioThread = true;
    ASSERT_EQ(kx.plugin->process(kx.plugin, &warmUp), CLAP_PROCESS_CONTINUE);

    int counted = 0;
    {
        const AllocationCounter counter;
        for (int round = 0; round < 20; ++round)
        {
            const auto p = block.process(round % 2 == 0 ? &events : &back, &out);
            kx.plugin->process(kx.plugin, &p);
            const auto q = small.process(nullptr, &out);
            kx.plugin->process(kx.plugin, &q);
        }
        kx.plugin->stop_processing(kx.plugin);
        kx.params->flush(kx.plugin, events.list(), out.list());
        kx.plugin->start_processing(kx.plugin);
        counted = counter.count();
    }
    host.inAudioThread = false;

    EXPECT_EQ(counted, 0) << "allocations on the audio thread";
    EXPECT_NEAR(kx.value(ids::comp), 55.5, 1e-4) << "the events were applied";
}
