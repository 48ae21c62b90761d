// Activation with a sample rate or block size the engine cannot be prepared for: refused, with the
// instance left as it was, so that a later usable activation sounds as a fresh instance's.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using namespace kxtest;

namespace
{
// Four blocks of a stereo sine through an activated instance, both channels one after the other.
std::vector<float> render(PluginInstance& kx)
{
    std::vector<float> rendered;
    for (int b = 0; b < 4; ++b)
    {
        AudioBlock block(256);
        for (uint32_t i = 0; i < block.frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.input[ch][i] = 0.5f * std::sin(0.05f * static_cast<float>(b * 256 + i) + ch);
        const auto process = block.process();
        kx.host.inAudioThread = true;
        EXPECT_EQ(kx.plugin->process(kx.plugin, &process), CLAP_PROCESS_CONTINUE);
        kx.host.inAudioThread = false;
        for (int ch = 0; ch < 2; ++ch)
            rendered.insert(rendered.end(), block.output[ch].begin(), block.output[ch].end());
    }
    return rendered;
}
} // namespace

// A host that gets false from activate knows the configuration failed and does not process; a plug-in
// that said true and then only passed audio through would be taken for a working one.
TEST(ClapActivation, UnusableRatesAndBlockSizesAreRefusedAndChangeNothing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double rate;
        uint32_t maxFrames;
    };
    const Case cases[] = {
        {"negative rate", -48000.0, 256},
        {"zero rate", 0.0, 256},
        {"NaN rate", std::numeric_limits<double>::quiet_NaN(), 256},
        {"infinite rate", inf, 256},
        {"negative infinite rate", -inf, 256},
        {"block whose oversampled length is no int", 48000.0, INT_MAX / 16 + 1},
        {"largest int block", 48000.0, INT_MAX},
    };

    TestHost freshHost;
    PluginInstance fresh{freshHost};
    ASSERT_TRUE(fresh.initialised);
    ASSERT_TRUE(fresh.activate(48000.0, 256));
    const auto expected = render(fresh);
    const auto expectedLatency = fresh.latency->get(fresh.plugin);

    for (const auto& c : cases)
    {
        TestHost host;
        PluginInstance kx{host};
        ASSERT_TRUE(kx.initialised) << c.name;
        // Once prepared before, and once never.
        for (const bool preparedBefore : {false, true})
        {
            if (preparedBefore)
            {
                ASSERT_TRUE(kx.activate(44100.0, 512)) << c.name;
                kx.deactivate();
            }
            EXPECT_FALSE(kx.plugin->activate(kx.plugin, c.rate, 1, c.maxFrames)) << c.name;
            ASSERT_TRUE(kx.activate(48000.0, 256)) << c.name;
            EXPECT_EQ(kx.latency->get(kx.plugin), expectedLatency) << c.name;
            EXPECT_EQ(render(kx), expected) << c.name << (preparedBefore ? ", prepared before" : "");
            kx.deactivate();
        }
    }
}
