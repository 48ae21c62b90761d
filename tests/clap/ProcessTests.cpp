// Activation, audio processing and parameter events as a host drives them, and the refusal of calls
// and events the plug-in cannot accept.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

using namespace kxtest;

namespace
{

// Written out as a constant so the file does not depend on M_PI being available.
constexpr double pi = 3.14159265358979323846;

// Writes the same sine to both input channels. phase is shared across calls, so back-to-back
// blocks continue the wave without a jump; at 48000 Hz a 1000 Hz period lasts 48 samples.
void fillSine(AudioBlock& block, double rate, double hz, float amplitude, uint64_t& phase)
{
    for (uint32_t i = 0; i < block.frames; ++i, ++phase)
    {
        const auto s =
            amplitude * static_cast<float>(std::sin(2.0 * pi * hz * static_cast<double>(phase) / rate));
        block.input[0][i] = s;
        block.input[1][i] = s;
    }
}

// RMS over [begin, end). begin must be below end, because an empty range divides 0 by 0 and gives
// NaN.
double rms(const std::vector<float>& samples, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Returns false at the first NaN or infinite sample in any output channel.
bool allFinite(const AudioBlock& block)
{
    for (const auto& channel : block.output)
        for (const float s : channel)
            if (!std::isfinite(s))
                return false;
    return true;
}

// Raises inAudioThread only for the process call, as processOneBlock does in the misuse tests, but
// takes an already built process struct.
clap_process_status runOnAudioThread(PluginInstance& kx, const clap_process_t& p)
{
    kx.host.inAudioThread = true;
    const auto status = kx.plugin->process(kx.plugin, &p);
    kx.host.inAudioThread = false;
    return status;
}

class ClapProcessAtRate : public ::testing::TestWithParam<double>
{
};

} // namespace

TEST_P(ClapProcessAtRate, ActivatesAndProcessesBlocksOfAnySizeUpToTheLargest)
{
    // The suite runs once at 44100 Hz and once at 48000 Hz.
    const double rate = GetParam();
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(rate, 512));

    uint64_t phase = 0;
    // Sizes range from 1 up to the activated maximum of 512, mixed in order. The nine trailing
    // 512-frame blocks run the plug-in on before the final check.
    for (const uint32_t frames : {512u, 1u, 100u, 511u, 512u, 512u, 512u, 512u, 512u, 512u, 512u, 512u})
    {
        SCOPED_TRACE(frames);
        AudioBlock block(frames);
        fillSine(block, rate, 1000.0, 0.5f, phase);
        const auto p = block.process();
        ASSERT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(allFinite(block));
    }

    AudioBlock last(512);
    fillSine(last, rate, 1000.0, 0.5f, phase);
    const auto p = last.process();
    ASSERT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_CONTINUE);
    // A 0.5-amplitude sine has an RMS of about 0.354, so 1e-3 only asks that the signal is not
    // silenced.
    EXPECT_GT(rms(last.output[0], 0, 512), 1e-3) << "a sine passes through at the default settings";

    // The host may deactivate and activate again at another rate.
    kx.deactivate();
    // Swaps the rate, 44100 to 48000 or 48000 to 44100, with a smaller maximum of 256 frames.
    ASSERT_TRUE(kx.activate(rate == 44100.0 ? 48000.0 : 44100.0, 256));
    AudioBlock again(256);
    const auto q = again.process();
    EXPECT_EQ(runOnAudioThread(kx, q), CLAP_PROCESS_CONTINUE);
}

// The name generator turns 44100.0 into "44100Hz".
INSTANTIATE_TEST_SUITE_P(Rates, ClapProcessAtRate, ::testing::Values(44100.0, 48000.0),
                         [](const auto& rate)
                         { return std::to_string(static_cast<int>(rate.param)) + "Hz"; });

TEST(ClapProcessEvents, ValueEventInsideABlockTakesEffectFromItsOwnSample)
{
    // Two instances fed the same audio; one of them gets "Out" at its lowest value (-60 dB, silence)
    // at sample 512 of a block. LOFI is off, so nothing random sets the two apart.
    constexpr double rate = 48000.0;
    // Activation uses the same maximum of 8192, so each call carries a whole block.
    constexpr uint32_t frames = 8192;
    constexpr uint32_t eventTime = 512;
    TestHost hostA, hostB;
    PluginInstance withEvent(hostA), without(hostB);
    ASSERT_TRUE(withEvent.initialised && without.initialised);
    InputEvents lofiOff;
    // lofimode 0 is set by flushing while inactive, with a null output list, before either
    // instance is activated.
    lofiOff.addValue(0, ids::lofimode, 0.0);
    for (auto* kx : {&withEvent, &without})
    {
        kx->params->flush(kx->plugin, lofiOff.list(), nullptr);
        ASSERT_TRUE(kx->activate(rate, frames));
    }

    uint64_t phase = 0;
    AudioBlock a(frames), b(frames);
    // Three identical blocks. Only the third carries the event, at sample 512, and only that
    // block's output remains to be checked afterwards.
    for (int i = 0; i < 3; ++i)
    {
        fillSine(a, rate, 1000.0, 0.5f, phase);
        // Copying a's input makes b's input bit-identical.
        b.input[0] = a.input[0];
        b.input[1] = a.input[1];
        InputEvents events;
        if (i == 2)
            events.addValue(eventTime, ids::output, -60.0);
        const auto pa = a.process(&events);
        const auto pb = b.process();
        ASSERT_EQ(runOnAudioThread(withEvent, pa), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(runOnAudioThread(without, pb), CLAP_PROCESS_CONTINUE);
    }

    EXPECT_EQ(withEvent.value(ids::output), -60.0);
    EXPECT_EQ(without.value(ids::output), 0.0);
    // Both instances ran identical input and settings up to sample 512 of the third block, so
    // those samples must agree within 1e-6.
    for (uint32_t i = 0; i < eventTime; ++i)
        ASSERT_NEAR(a.output[0][i], b.output[0][i], 1e-6) << "sample " << i << " comes before the event";

    // Guards against a trivial pass in which the plug-in just copies its input.
    ASSERT_NE(b.output[0], b.input[0]) << "the processor changes the signal at its defaults";
    EXPECT_GT(rms(b.output[0], frames - 1024, frames), 1e-3);
    // The last 1024 samples with the event must be at least 80 dB quieter than without it
    // (20·log10(1e-4) = -80).
    EXPECT_LT(rms(a.output[0], frames - 1024, frames), 1e-4 * rms(b.output[0], frames - 1024, frames))
        << "the event's value reaches the output within the block";
}

TEST(ClapProcessEvents, UnknownIdsAndInvalidValuesChangeNothing)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(44100.0, 256));
    // A snapshot of every value to compare against after the bad events.
    const auto before = kx.allValues();

    InputEvents events;
    // Unknown and invalid ids, comp outside 0 to 100 or NaN, lofimode 3, and output at -infinity,
    // plus a gesture begin and end on comp, which carry no value.
    events.addValue(0, 0x12345678, 1.0);
    events.addValue(10, CLAP_INVALID_ID, 1.0);
    events.addValue(20, ids::comp, 100.5);
    events.addValue(30, ids::comp, -1.0);
    events.addValue(40, ids::comp, std::nan(""));
    events.addValue(50, ids::lofimode, 3.0);
    events.addValue(60, ids::output, -INFINITY);
    events.addGesture(70, ids::comp, true);
    events.addGesture(80, ids::comp, false);
    AudioBlock block(256);
    const auto p = block.process(&events);
    EXPECT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(kx.allValues(), before);

    kx.deactivate();
    // The same list goes through flush after deactivation and must be refused there too.
    kx.params->flush(kx.plugin, events.list(), nullptr);
    EXPECT_EQ(kx.allValues(), before) << "flush refuses the same events";
}

TEST(ClapProcessEvents, FlushAppliesHostValuesWithoutEchoingThem)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);

    InputEvents events;
    // The plug-in is never activated here, so these values are applied by the flush itself.
    events.addValue(0, ids::comp, 50.0);
    events.addValue(0, ids::lofimode, 2.0);
    events.addValue(0, ids::loud, 1.0);
    OutputEvents out;
    kx.params->flush(kx.plugin, events.list(), out.list());

    EXPECT_NEAR(kx.value(ids::comp), 50.0, 1e-4);
    EXPECT_EQ(kx.value(ids::lofimode), 2.0);
    EXPECT_EQ(kx.value(ids::loud), 1.0);
    // The values came from the host, so nothing is written to the output list and no flush is
    // requested.
    EXPECT_EQ(out.total, 0u) << "values from the host are not sent back to it";
    EXPECT_EQ(host.flushRequests, 0);

    // Stepped parameters take the nearest step of an in-range value.
    InputEvents between;
    // 0.6 lies in range and its nearest step is 1.
    between.addValue(0, ids::lofimode, 0.6);
    kx.params->flush(kx.plugin, between.list(), nullptr);
    EXPECT_EQ(kx.value(ids::lofimode), 1.0);
}

TEST(ClapLifecycle, ProcessIsRefusedUnlessActiveAndProcessing)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);

    // The output is prefilled with 7.0, so any write by a refused process call shows up as a
    // change.
    const auto refusedLeavesOutputAlone = [&kx](const char* when)
    {
        AudioBlock block(64);
        block.input[0].assign(64, 0.25f);
        block.output[0].assign(64, 7.0f);
        const auto p = block.process();
        EXPECT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_ERROR) << when;
        EXPECT_EQ(block.output[0], std::vector<float>(64, 7.0f)) << when;
    };

    refusedLeavesOutputAlone("never activated");
    // start_processing is refused while the plug-in has never been activated.
    EXPECT_FALSE(kx.plugin->start_processing(kx.plugin)) << "start_processing needs an active plug-in";

    ASSERT_TRUE(kx.plugin->activate(kx.plugin, 44100.0, 1, 64));
    refusedLeavesOutputAlone("active, processing not started");
    ASSERT_TRUE(kx.plugin->start_processing(kx.plugin));
    kx.plugin->stop_processing(kx.plugin);
    refusedLeavesOutputAlone("processing stopped");
    kx.plugin->deactivate(kx.plugin);
    refusedLeavesOutputAlone("deactivated");

    // A null process struct is refused. The flag is not raised here.
    EXPECT_EQ(kx.plugin->process(kx.plugin, nullptr), CLAP_PROCESS_ERROR);
}

TEST(ClapLifecycle, ProcessRefusesBuffersThatDoNotMatchThePorts)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_TRUE(kx.activate(44100.0, 64));

    AudioBlock block(64);
    auto p = block.process();
    // audio_inputs points to const, so the const_cast is needed to edit the first input's channel
    // count in place.
    auto* inputs = const_cast<clap_audio_buffer_t*>(p.audio_inputs);
    inputs[0].channel_count = 1;
    EXPECT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_ERROR) << "mono buffers on a stereo port";

    // p is rebuilt from the block before each change, so each mismatch is tested on its own.
    p = block.process();
    p.audio_outputs_count = 0;
    EXPECT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_ERROR) << "no output buffer";

    p = block.process();
    p.audio_inputs_count = 1; // no sidechain buffer: the sidechain is silent
    EXPECT_EQ(runOnAudioThread(kx, p), CLAP_PROCESS_CONTINUE);
}

TEST(ClapLifecycle, ActivateRefusesBadSettingsWrongThreadsAndSecondCalls)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);

    struct Bad
    {
        double rate;
        uint32_t minFrames, maxFrames;
    };
    // Six bad settings: a zero, negative, NaN or infinite rate, a maximum of 0 frames, and a
    // minimum above the maximum (600 against 512).
    for (const auto& bad : {Bad{0.0, 1, 512}, Bad{-44100.0, 1, 512}, Bad{std::nan(""), 1, 512},
                            Bad{INFINITY, 1, 512}, Bad{44100.0, 1, 0}, Bad{44100.0, 600, 512}})
        EXPECT_FALSE(kx.plugin->activate(kx.plugin, bad.rate, bad.minFrames, bad.maxFrames))
            << bad.rate << " Hz, " << bad.minFrames << " to " << bad.maxFrames << " frames";

    bool fromOtherThread = true;
    // The lambda writes into fromOtherThread, which is read only after join.
    std::thread([&] { fromOtherThread = kx.plugin->activate(kx.plugin, 44100.0, 1, 512); }).join();
    EXPECT_FALSE(fromOtherThread) << "activate belongs to the main thread";

    ASSERT_TRUE(kx.plugin->activate(kx.plugin, 44100.0, 1, 512));
    EXPECT_FALSE(kx.plugin->activate(kx.plugin, 48000.0, 1, 512)) << "already active";
    // Leaves the instance inactive at the end of the test.
    kx.plugin->deactivate(kx.plugin);
}
