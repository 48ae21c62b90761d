// A change of the plug-in's state outside its parameters (the editor's routing and order), as the
// processor announces it, reaches a CLAP host through its state extension's mark_dirty: on the host's
// main thread, once per round of the host's main loop, and only for that kind of notice. The wrapper
// and the processor are linked into this test, which gives the notice from another thread as JUCE's
// message thread does when no editor is open.
#include "ClapHost.h"
#include "Plugin.h"

#include <gtest/gtest.h>

#include <thread>

namespace kx::clap
{
struct PluginInspector
{
    static juce::AudioProcessor& processor(Plugin& plugin) { return *plugin.processor; }
};
} // namespace kx::clap

using namespace kxtest;
using Details = juce::AudioProcessorListener::ChangeDetails;

namespace
{

void announceFromAnotherThread(juce::AudioProcessor& processor, const Details& details, int times = 1)
{
    std::thread(
        [&]
        {
            for (int k = 0; k < times; ++k)
                processor.updateHostDisplay(details);
        })
        .join();
}

} // namespace

TEST(ClapStateNotice, ANonParameterStateChangeMarksTheHostsStateDirtyOnItsMainThread)
{
    TestHost host;
    kx::clap::Plugin wrapper(host.clapHost());
    const auto* plugin = wrapper.clapPlugin();
    ASSERT_TRUE(plugin->init(plugin));
    auto& processor = kx::clap::PluginInspector::processor(wrapper);

    struct Case
    {
        const char* what;
        Details details;
        int times;
        int marks;
    };
    const Case cases[] = {
        {"a state change", Details{}.withNonParameterStateChanged(true), 1, 1},
        {"three before the host's main loop runs", Details{}.withNonParameterStateChanged(true), 3, 1},
        {"a latency change", Details{}.withLatencyChanged(true), 1, 0},
        {"parameter info and program", Details::getDefaultFlags(), 1, 0},
        {"everything at once", Details::getDefaultFlags().withNonParameterStateChanged(true), 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = host.dirtyMarks.load();
        announceFromAnotherThread(processor, c.details, c.times);
        EXPECT_EQ(host.dirtyMarks.load(), before) << "only the host's main thread marks the state";
        host.runMainLoopFor(plugin, 30);
        EXPECT_EQ(host.dirtyMarks.load(), before + c.marks);
    }
    EXPECT_EQ(host.dirtyMarksOffMainThread.load(), 0);

    // The host's own restore of a state is nothing new to it.
    const auto* state =
        static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    ASSERT_NE(state, nullptr);
    MemoryOutStream saved;
    ASSERT_TRUE(state->save(plugin, saved.stream()));
    MemoryInStream restored(saved.data);
    const int before = host.dirtyMarks.load();
    ASSERT_TRUE(state->load(plugin, restored.stream()));
    host.runMainLoopFor(plugin, 30);
    EXPECT_EQ(host.dirtyMarks.load(), before);
}
