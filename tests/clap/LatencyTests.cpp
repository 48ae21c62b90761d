// Latency as a CLAP host learns it: latency.get answers the current oversampling choice's latency
// before activation as after it, and the host hears of a change only when the latency differs from
// what it knows: through latency changed inside activate (a change made while inactive), or a restart
// request while active (a change on the audio thread), after which latency.get gives the new value.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace kxtest;

namespace
{

constexpr double choice2X = 0.0, choice4X = 1.0, choice16X = 2.0;

clap_process_status processOneBlock(PluginInstance& kx, const InputEvents* events = nullptr)
{
    AudioBlock block(256);
    const auto p = block.process(events);
    kx.host.inAudioThread = true;
    const auto status = kx.plugin->process(kx.plugin, &p);
    kx.host.inAudioThread = false;
    return status;
}

// Sets the oversampling choice while the plug-in is inactive, as a host does through params flush.
void chooseOversampling(PluginInstance& kx, double choice)
{
    InputEvents in;
    in.addValue(0, ids::oversample, choice);
    OutputEvents out;
    kx.params->flush(kx.plugin, in.list(), out.list());
}

} // namespace

TEST(ClapLatency, IsKnownBeforeActivationSoAFirstActivationTellsTheHostNothing)
{
    struct Case
    {
        double choice;
        uint32_t latency; // host samples, the same at every host rate
    };
    const Case cases[] = {{choice2X, 4}, {choice4X, 6}, {choice16X, 6}};
    struct Instance
    {
        TestHost host;
        PluginInstance kx{host};
    };
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        // A fresh instance per choice; all of a rate's instances live together, so that they share the
        // kernels built for that rate.
        std::vector<std::unique_ptr<Instance>> instances;
        for (const auto& c : cases)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", choice " + std::to_string(c.choice));
            auto& [host, kx] = *instances.emplace_back(std::make_unique<Instance>());
            ASSERT_TRUE(kx.initialised);
            if (c.choice != choice4X)
                chooseOversampling(kx, c.choice);
            EXPECT_EQ(kx.latency->get(kx.plugin), c.latency) << "before activation";

            ASSERT_TRUE(kx.activate(rate, 512));
            EXPECT_EQ(kx.latency->get(kx.plugin), c.latency) << "once active";
            EXPECT_EQ(host.latencyChanged.load(), 0) << "the host already knows the latency";
            EXPECT_EQ(host.restartRequests.load(), 0);
        }
    }
}

TEST(ClapLatency, AChangeWhileInactiveIsToldOnceInsideActivate)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);

    // Activations in turn, each after an optional change of choice and read of the latency while
    // inactive; the host reads the latency once active each time.
    struct Step
    {
        const char* what;
        std::optional<double> choice;
        bool readBefore;
        uint32_t latency;
        int toldSoFar; // latency changed calls in all
    };
    const Step steps[] = {
        {"first activation, nothing read before", {}, false, 6, 0},
        {"again, same settings", {}, false, 6, 0},
        {"2X chosen while inactive", choice2X, false, 4, 1},
        {"again, same settings", {}, false, 4, 1},
        {"16X chosen and read while inactive", choice16X, true, 6, 1},
        {"4X, the latency of 16X", choice4X, false, 6, 1},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.choice.has_value())
            chooseOversampling(kx, *step.choice);
        if (step.readBefore)
        {
            EXPECT_EQ(kx.latency->get(kx.plugin), step.latency);
        }
        ASSERT_TRUE(kx.activate(48000.0, 512));
        EXPECT_EQ(host.latencyChanged.load(), step.toldSoFar);
        EXPECT_EQ(kx.latency->get(kx.plugin), step.latency);
        kx.deactivate();
    }
    EXPECT_EQ(host.restartRequests.load(), 0);
}

TEST(ClapLatency, AHostThatRestartsThePlugInFromInsideChangedGetsOneRestart)
{
    // Some hosts answer latency changed by deactivating and activating the plug-in at once, inside
    // the call: the inner activation must find nothing more to tell.
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(48000.0, 512));
    EXPECT_EQ(kx.latency->get(kx.plugin), 6u);
    kx.deactivate();

    int restarts = 0;
    bool restartActivated = false;
    host.onLatencyChanged = [&]
    {
        ++restarts;
        kx.plugin->deactivate(kx.plugin);
        restartActivated = kx.plugin->activate(kx.plugin, 48000.0, 1, 512);
    };
    chooseOversampling(kx, choice2X);
    ASSERT_TRUE(kx.activate(48000.0, 512));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(restartActivated);
    EXPECT_EQ(kx.latency->get(kx.plugin), 4u);
    EXPECT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE) << "active and processing after the restart";
    const auto logged = host.logged();
    for (const auto& message : logged)
        ADD_FAILURE() << "plug-in log: " << message;
}

TEST(ClapLatency, AChangeWhileActiveRequestsARestartThatTellsTheHostAll)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(44100.0, 256));
    const auto prepared = kx.latency->get(kx.plugin);
    std::printf("latency at 44100 Hz, oversampling 4X: %u samples\n", prepared);

    // Another oversampling choice while processing: the processor switches on the audio thread, its
    // message thread reports the new latency soon after, and the host is asked to restart; the
    // activation that follows has nothing more to tell, whether or not the host read the new latency.
    struct Step
    {
        const char* what;
        double choice;
        bool readBefore;
    };
    const Step steps[] = {{"2X, read before the restart", choice2X, true},
                          {"4X, not read before the restart", choice4X, false}};
    int requests = 0;
    uint32_t latency = prepared;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        InputEvents events;
        events.addValue(0, ids::oversample, step.choice);
        ASSERT_EQ(processOneBlock(kx, &events), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE);
        for (int k = 0; k < 400 && host.restartRequests.load() == requests; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(host.restartRequests, ++requests) << "one restart request per change";
        if (step.readBefore)
        {
            const auto changed = kx.latency->get(kx.plugin);
            std::printf("latency at 44100 Hz, oversampling 2X: %u samples\n", changed);
            EXPECT_NE(changed, latency);
        }

        kx.deactivate();
        ASSERT_TRUE(kx.activate(44100.0, 256));
        EXPECT_EQ(host.latencyChanged, 0);
        EXPECT_NE(kx.latency->get(kx.plugin), latency);
        latency = kx.latency->get(kx.plugin);
    }
}
