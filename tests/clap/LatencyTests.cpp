// Latency as a CLAP host learns it: reported on activation, and a change while active (the
// oversampling choice) asks the host for a restart from the plug-in's message thread, after which the
// new latency is reported.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace kxtest;

namespace
{

clap_process_status processOneBlock(PluginInstance& kx, const InputEvents* events = nullptr)
{
    AudioBlock block(256);
    const auto p = block.process(events);
    kx.host.inAudioThread = true;
    const auto status = kx.plugin->process(kx.plugin, &p);
    kx.host.inAudioThread = false;
    return status;
}

} // namespace

TEST(ClapLatency, IsReportedWhenActivatedAndRestartIsRequestedWhenItChanges)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_NE(kx.latency, nullptr);
    EXPECT_EQ(kx.latency->get(kx.plugin), 0u) << "nothing is prepared yet";

    ASSERT_TRUE(kx.activate(44100.0, 256));
    const auto prepared = kx.latency->get(kx.plugin);
    std::printf("latency at 44100 Hz, oversampling 4X: %u samples\n", prepared);
    EXPECT_EQ(host.latencyChanged, prepared != 0 ? 1 : 0) << "the host is told during activation";

    // Activating again with the same settings tells the host nothing new.
    kx.deactivate();
    ASSERT_TRUE(kx.activate(44100.0, 256));
    EXPECT_EQ(kx.latency->get(kx.plugin), prepared);
    EXPECT_EQ(host.latencyChanged, prepared != 0 ? 1 : 0);
    EXPECT_EQ(host.restartRequests, 0);

    // 2X oversampling (another latency than 4X), chosen while processing: the processor switches on the
    // audio thread.
    InputEvents events;
    events.addValue(0, ids::oversample, 0.0);
    ASSERT_EQ(processOneBlock(kx, &events), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE);
    // The plug-in's message thread reports the new latency soon after, and the host is asked to restart.
    for (int k = 0; k < 400 && host.restartRequests.load() == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto changed = kx.latency->get(kx.plugin);
    std::printf("latency at 44100 Hz, oversampling 2X: %u samples\n", changed);
    EXPECT_NE(changed, prepared);
    EXPECT_EQ(host.restartRequests, 1) << "one restart request per change";

    // The host restarts the plug-in; activation reports the new latency.
    const int toldBefore = host.latencyChanged;
    kx.deactivate();
    ASSERT_TRUE(kx.activate(44100.0, 256));
    EXPECT_EQ(kx.latency->get(kx.plugin), changed);
    EXPECT_EQ(host.latencyChanged, toldBefore + (changed != prepared ? 1 : 0));
}
