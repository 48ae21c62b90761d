// The audio thread's calls into the module (process with parameter events, flush) allocate no memory
// once the plug-in is active. The test binary puts its own malloc family in front of the C library's
// (the module's calls bind to it too) and counts the calls made on the test's own thread while a
// counter lives; JUCE's background threads are left out.
#include "ClapHost.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace kxtest;
using kx::testing::AllocationCounter;

TEST(ClapAudioThread, CounterSeesTheModulesOwnAllocations)
{
    // The module's calls bind to the counting functions: creating a plug-in allocates inside the module.
    const auto& module = ClapModule::get();
    ASSERT_NE(module.factory, nullptr) << module.openError;
    TestHost host;
    const clap_plugin_t* plugin = nullptr;
    int counted = 0;
    {
        const AllocationCounter counter;
        plugin = module.factory->create_plugin(module.factory, host.clapHost(), "example.marektollan.kx1");
        counted = counter.count();
    }
    ASSERT_NE(plugin, nullptr);
    plugin->destroy(plugin);
    EXPECT_GT(counted, 0) << "the module's allocations are not counted";
}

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
