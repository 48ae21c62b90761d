// A host's misuse of the plug-in: calls on the wrong thread or in the wrong state are refused where
// going ahead could do harm, and each kind is reported once through the host's log extension. A
// host that follows the rules is told nothing.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using namespace kxtest;

namespace
{

// Runs one 64-frame block through process and returns its status. The tests compare that status
// with CLAP_PROCESS_CONTINUE or CLAP_PROCESS_ERROR, for instance ERROR while the plug-in is
// inactive.
clap_process_status processOneBlock(PluginInstance& kx)
{
    AudioBlock block(64);
    const auto p = block.process();
    // Raising inAudioThread only for the process call makes that call count as an audio-thread
    // call. Lowering it afterwards keeps later main-thread calls in the same test from looking
    // like audio-thread calls.
    kx.host.inAudioThread = true;
    const auto status = kx.plugin->process(kx.plugin, &p);
    kx.host.inAudioThread = false;
    return status;
}

// Runs the call on a new std::thread and joins before returning. The references the lambdas
// capture (answered, value, saved) are still alive, and they are read only after the call has
// finished.
template <typename Call> void onOtherThread(Call&& call)
{
    std::thread other(std::forward<Call>(call));
    other.join();
}

} // namespace

// Walks through one lawful lifecycle: save, activate, process, then stop, flush, reset and start
// on the audio thread, then deactivate and flush on the main thread. Every step must leave the log
// empty.
TEST(ClapMisuse, AHostThatFollowsTheRulesIsToldNothing)
{
    TestHost host;
    {
        PluginInstance kx(host);
        ASSERT_TRUE(kx.initialised);
        EXPECT_EQ(kx.value(ids::comp), 29.0);
        MemoryOutStream saved;
        ASSERT_TRUE(kx.state->save(kx.plugin, saved.stream()));
        ASSERT_TRUE(kx.activate(48000.0, 256));
        EXPECT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE);

        InputEvents in;
        in.addValue(0, ids::comp, 40.0);
        OutputEvents out;
        host.inAudioThread = true;
        kx.plugin->stop_processing(kx.plugin);
        kx.params->flush(kx.plugin, in.list(), out.list()); // active: from the audio thread
        kx.plugin->reset(kx.plugin);
        ASSERT_TRUE(kx.plugin->start_processing(kx.plugin));
        host.inAudioThread = false;
        kx.deactivate();
        kx.params->flush(kx.plugin, in.list(), out.list()); // inactive: from the main thread
        // Both flushes carry the same value of 40. This only shows that a flush made in an allowed
        // state was applied, not which of the two did it.
        EXPECT_EQ(kx.value(ids::comp), 40.0);
    }
    // The log is checked after kx has left its scope, so anything the plug-in logs while it is
    // destroyed would fail this too.
    EXPECT_EQ(host.logged(), std::vector<std::string>{});
}

TEST(ClapMisuse, WrongStateOrThreadIsRefusedAndReportedOnce)
{
    // One kind of misuse: how to provoke it, whether the plug-in must be made active first, and
    // the exact log message it must produce.
    struct Case
    {
        const char* name;
        bool activeFirst;                            // activated and processing before the misuse
        std::function<bool(PluginInstance&)> misuse; // true when the call was refused
        const char* report;                          // what the host's log receives, once
    };
    const std::vector<Case> cases = {
        {"process before activate", false,
         [](PluginInstance& kx) { return processOneBlock(kx) == CLAP_PROCESS_ERROR; },
         "clap_plugin.process: called while inactive"},
        {"process before start_processing", false,
         [](PluginInstance& kx)
         {
             // The raw activate call does not start processing, so this gives the
             // active-but-not-processing state. Deactivating afterwards puts the plug-in back to
             // inactive for the second run of the same case.
             if (!kx.plugin->activate(kx.plugin, 48000.0, 1, 256))
                 return false;
             const auto refused = processOneBlock(kx) == CLAP_PROCESS_ERROR;
             kx.plugin->deactivate(kx.plugin);
             return refused;
         },
         "clap_plugin.process: called while not processing"},
        {"activate twice", true,
         [](PluginInstance& kx) { return !kx.plugin->activate(kx.plugin, 44100.0, 1, 128); },
         "clap_plugin.activate: called while active"},
        {"start_processing twice", true,
         [](PluginInstance& kx)
         {
             kx.host.inAudioThread = true;
             const auto started = kx.plugin->start_processing(kx.plugin);
             kx.host.inAudioThread = false;
             return !started;
         },
         "clap_plugin.start_processing: called while processing"},
        {"deactivate while inactive", false,
         [](PluginInstance& kx)
         {
             kx.plugin->deactivate(kx.plugin);
             // deactivate returns nothing, so this case always reports true and is judged only by
             // the log check below.
             return true;
         },
         "clap_plugin.deactivate: called while inactive"},
        {"init twice", false, [](PluginInstance& kx) { return !kx.plugin->init(kx.plugin); },
         "clap_plugin.init: called again after a successful init"},
        {"get_value off the main thread", false,
         [](PluginInstance& kx)
         {
             bool answered = true;
             // Prefilling -1 shows whether the refused call wrote to its output anyway.
             double value = -1.0;
             onOtherThread([&] { answered = kx.params->get_value(kx.plugin, ids::comp, &value); });
             return !answered && value == -1.0;
         },
         "clap_plugin_params.get_value: called off the main thread"},
        {"state save off the main thread", false,
         [](PluginInstance& kx)
         {
             MemoryOutStream saved;
             bool answered = true;
             onOtherThread([&] { answered = kx.state->save(kx.plugin, saved.stream()); });
             return !answered && saved.data.empty();
         },
         "clap_plugin_state.save: called off the main thread"},
        {"flush off the main thread while inactive", false,
         [](PluginInstance& kx)
         {
             InputEvents in;
             in.addValue(0, ids::comp, 40.0);
             OutputEvents out;
             onOtherThread([&] { kx.params->flush(kx.plugin, in.list(), out.list()); });
             // 29 is comp's default, so an unchanged value means the flush from the other thread
             // was dropped.
             return kx.value(ids::comp) == 29.0;
         },
         "clap_plugin_params.flush: called off the main thread while inactive"},
    };

    // Each case gets a fresh host and plug-in, so one case's log entries never count against
    // another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHost host;
        PluginInstance kx(host);
        ASSERT_TRUE(kx.initialised);
        if (c.activeFirst)
        {
            ASSERT_TRUE(kx.activate(48000.0, 256));
        }

        // Each misuse runs twice and must be refused both times. The log below must still hold a
        // single entry, which shows each kind is reported once per instance.
        EXPECT_TRUE(c.misuse(kx)) << "refused the first time";
        EXPECT_TRUE(c.misuse(kx)) << "refused every time";
        // A log entry is the severity number, a space, then the message.
        const auto expected = std::to_string(CLAP_LOG_HOST_MISBEHAVING) + " " + c.report;
        EXPECT_EQ(host.logged(), std::vector<std::string>{expected}) << "reported once";

        // Cases that activated first must still process a block afterwards with CONTINUE.
        if (c.activeFirst)
        {
            EXPECT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE) << "the plug-in goes on working";
        }
    }
}

TEST(ClapMisuse, AudioThreadCallsFromAnotherThreadAreReportedButHonoured)
{
    // Hosts start and stop processing from threads they do not all report as audio threads: the
    // call is safe there, so it goes ahead.
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    // The plug-in is activated through the raw call, and start and stop run without raising
    // inAudioThread. Each of those calls therefore happens off the audio thread.
    ASSERT_TRUE(kx.plugin->activate(kx.plugin, 48000.0, 1, 256));
    // Start and stop each run twice, yet the expected log has one entry for each, so repeats are
    // not logged again.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(kx.plugin->start_processing(kx.plugin));
        EXPECT_EQ(processOneBlock(kx), CLAP_PROCESS_CONTINUE);
        kx.plugin->stop_processing(kx.plugin);
    }
    kx.plugin->deactivate(kx.plugin);
    const auto misbehaving = std::to_string(CLAP_LOG_HOST_MISBEHAVING) + " ";
    EXPECT_EQ(host.logged(), (std::vector<std::string>{
                                 misbehaving + "clap_plugin.start_processing: called off the audio thread",
                                 misbehaving + "clap_plugin.stop_processing: called off the audio thread"}));
}
