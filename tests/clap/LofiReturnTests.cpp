// LOFI brought back by a CLAP host's automation while playing: "Lofi Mode" to OFF and back, "Lofi" through
// 0, a flavour switched away from and back to, each as a value event inside a process call. After music
// with LOFI on and a pause over silence, LOFI comes back over silence and the output must stay silent.
#include "ClapHost.h"

#include "tests/support/MusicLikeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace kxtest;

namespace
{
constexpr double rate = 48000.0;
constexpr uint32_t frames = 512;
constexpr clap_id lofiamt = kx::clap::paramIdFromString(kx::ids::lofiamt);

struct Return
{
    const char* name;
    double flavour; // "Lofi Mode": 1 SAMPLER, 2 TAPE
    clap_id id;     // the parameter the host automates
    double pause, resume;
};

// Peak of the outputs of `blocks` process calls on the given input (silence past its end), the events
// at the start of the first call.
float peakOfCalls(PluginInstance& kx, const std::vector<float>* left, const std::vector<float>* right,
                  int blocks, const InputEvents* events = nullptr)
{
    float peak = 0.0f;
    for (int k = 0; k < blocks; ++k)
    {
        AudioBlock block(frames);
        const size_t start = static_cast<size_t>(k) * frames;
        for (size_t i = 0; left != nullptr && i < frames; ++i)
        {
            block.input[0][i] = (*left)[start + i];
            block.input[1][i] = (*right)[start + i];
        }
        const auto p = block.process(k == 0 ? events : nullptr);
        kx.host.inAudioThread = true;
        const auto status = kx.plugin->process(kx.plugin, &p);
        kx.host.inAudioThread = false;
        EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
        for (const auto& channel : block.output)
            for (const float s : channel)
                peak = std::max(peak, std::abs(s));
    }
    return peak;
}
} // namespace

TEST(ClapLofiReturn, StartsFromSilenceWhicheverWayTheHostBringsItBack)
{
    const Return returns[] = {
        {"mode OFF and back, SAMPLER", 1.0, ids::lofimode, 0.0, 1.0},
        {"mode OFF and back, TAPE", 2.0, ids::lofimode, 0.0, 2.0},
        {"amount through 0, SAMPLER", 1.0, lofiamt, 0.0, 70.0},
        {"TAPE, SAMPLER, TAPE", 2.0, ids::lofimode, 1.0, 2.0},
    };
    // About a quarter of a second each: the music, the pause twice before its peak is taken, the pause
    // measured, and LOFI back (the replay began at once).
    const int quarter = static_cast<int>(rate / 4) / static_cast<int>(frames);
    std::vector<float> left, right;
    kx::testing::makeMusicLikeSignal(left, right, quarter * static_cast<int>(frames), rate);

    for (const auto& r : returns)
    {
        SCOPED_TRACE(r.name);
        TestHost host;
        PluginInstance kx(host);
        ASSERT_TRUE(kx.initialised);
        // LOFI on HIGH and AIR (the default cables) at 70: wet share 1 and no noise floor.
        InputEvents settings;
        settings.addValue(0, ids::lofimode, r.flavour);
        settings.addValue(0, lofiamt, 70.0);
        kx.params->flush(kx.plugin, settings.list(), nullptr);
        ASSERT_TRUE(kx.activate(rate, frames));

        ASSERT_GT(peakOfCalls(kx, &left, &right, quarter), 0.05f);
        InputEvents pause, resume;
        pause.addValue(0, r.id, r.pause);
        resume.addValue(0, r.id, r.resume);
        peakOfCalls(kx, nullptr, nullptr, 2 * quarter, &pause);
        const float paused = peakOfCalls(kx, nullptr, nullptr, quarter);
        const float returned = peakOfCalls(kx, nullptr, nullptr, quarter, &resume);

        // Silent (-100 dBFS) before LOFI comes back, and afterwards.
        EXPECT_LT(paused, 1e-5f) << "before LOFI comes back";
        EXPECT_LT(returned, 1e-5f) << 20.0f * std::log10(std::max(returned, 1e-30f))
                                   << " dBFS in the quarter second after LOFI comes back";
    }
}
