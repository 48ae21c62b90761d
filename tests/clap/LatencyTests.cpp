// Latency as a CLAP host learns it: reported on activation, and a change while active (the
// oversampling choice) asks the host for a restart, after which the new latency is reported.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cstdio>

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

    // 16X oversampling, chosen while processing: the processor re-prepares itself on the audio thread.
    InputEvents events;
    events.addValue(0, ids::oversample, 2.0);
    ASSERT_EQ(processOneBlock(kx, &events), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE);
    const auto changed = kx.latency->get(kx.plugin);
    std::printf("latency at 44100 Hz, oversampling 16X: %u samples\n", changed);
    EXPECT_EQ(host.restartRequests, changed != prepared ? 1 : 0) << "one restart request per change";

    // The host restarts the plug-in; activation reports the new latency.
    const int toldBefore = host.latencyChanged;
    kx.deactivate();
    ASSERT_TRUE(kx.activate(44100.0, 256));
    EXPECT_EQ(kx.latency->get(kx.plugin), changed);
    EXPECT_EQ(host.latencyChanged, toldBefore + (changed != prepared ? 1 : 0));
}
