// State through CLAP streams: a saved state restores every value in another instance, whatever
// chunks the streams move, and a missing, broken or cut state is refused and changes nothing.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kxtest;

namespace
{

// Moves every parameter away from its default, to a value inside its range.
void setEveryParameter(PluginInstance& kx)
{
    InputEvents events;
    for (uint32_t i = 0; i < kx.params->count(kx.plugin); ++i)
    {
        clap_param_info_t info{};
        kx.params->get_info(kx.plugin, i, &info);
        // A stepped parameter moves to whichever end its default is not on (a switch from 0 to 1
        // with default 0 goes to 1). A continuous one goes 37% of the way up its range (for -24 to
        // 24 that is -24 + 0.37 × 48 = -6.24).
        const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        const double target = stepped
                                  ? (info.default_value == info.max_value ? info.min_value : info.max_value)
                                  : info.min_value + 0.37 * (info.max_value - info.min_value);
        events.addValue(0, info.id, target);
    }
    // Every change goes in one flush with no output list, so the values land without any audio
    // processing.
    kx.params->flush(kx.plugin, events.list(), nullptr);
}

std::vector<uint8_t> save(PluginInstance& kx, size_t maxChunk = 0)
{
    MemoryOutStream out(maxChunk);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
    // value; a failed save still gives back whatever bytes were written.
    EXPECT_TRUE(kx.state->save(kx.plugin, out.stream()));
    return out.data;
}

class ClapState : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(source.initialised && target.initialised);
        ASSERT_NE(source.state, nullptr);
        setEveryParameter(source);
        saved = save(source);
        // The blob form below has 4 magic bytes and a 4-byte length, so anything up to 8 bytes
        // would hold no state text.
        ASSERT_GT(saved.size(), 8u);
    }

    TestHost sourceHost, targetHost;
    PluginInstance source{sourceHost}, target{targetHost};
    std::vector<uint8_t> saved;
};

} // namespace

TEST_F(ClapState, SavedStateRestoresEveryValueInAnotherInstance)
{
    const auto expected = source.allValues();
    // Without this check, the equality after the load would prove nothing if the source's values
    // happened to be the defaults.
    ASSERT_NE(expected, target.allValues()) << "the source must differ from a fresh instance";

    MemoryInStream in(saved);
    ASSERT_TRUE(target.state->load(target.plugin, in.stream()));
    EXPECT_EQ(target.allValues(), expected);
    EXPECT_EQ(targetHost.valueRescans, 1) << "the host is asked to read the new values";

    // The restored values are the host's own: nothing goes back as parameter events.
    OutputEvents out;
    // A flush with no input events but an output list shows whether the load queued any parameter
    // events for the host.
    target.params->flush(target.plugin, nullptr, out.list());
    EXPECT_EQ(out.total, 0u);
    EXPECT_EQ(targetHost.flushRequests, 0);
}

TEST_F(ClapState, StreamsMovingOneByteAtATimeCarryTheSameState)
{
    // The state a one-byte-per-write stream collects must equal the one saved in a single pass.
    EXPECT_EQ(save(source, 1), saved) << "a stream that takes one byte per write";

    MemoryInStream in(saved, 1);
    ASSERT_TRUE(target.state->load(target.plugin, in.stream())) << "a stream that gives one byte per read";
    EXPECT_EQ(target.allValues(), source.allValues());
    EXPECT_EQ(save(target), saved) << "the restored instance saves the same state";
}

TEST_F(ClapState, StateLoadsWhileProcessing)
{
    // The target is active at 48 kHz with 256-sample blocks before the load, so the load happens
    // while the instance could be processing.
    ASSERT_TRUE(target.activate(48000.0, 256));
    MemoryInStream in(saved);
    ASSERT_TRUE(target.state->load(target.plugin, in.stream()));
    EXPECT_EQ(target.allValues(), source.allValues());
}

TEST_F(ClapState, MissingBrokenOrCutStatesAreRefusedAndChangeNothing)
{
    const auto before = target.allValues();
    // This is saved before any refused load, so the final comparison also covers state outside the
    // parameter values.
    const auto beforeState = save(target);

    EXPECT_FALSE(target.state->load(target.plugin, nullptr)) << "null stream";
    const clap_istream_t noReader{nullptr, nullptr};
    EXPECT_FALSE(target.state->load(target.plugin, &noReader)) << "stream without a read function";

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        long failAt;
    };
    const auto cut = [this](size_t n)
    { return std::vector<uint8_t>(saved.begin(), saved.begin() + long(n)); };
    auto wrongLength = saved;
    // Byte 4 is the lowest byte of the length, in the order blob writes it.
    wrongLength[4] = static_cast<uint8_t>(wrongLength[4] + 16); // claims more text than follows

    // A whole blob in the framework's binary form around the given XML text.
    const auto blob = [](const std::string& xml)
    {
        std::vector<uint8_t> bytes{'V', 'C', '2', '!'};
        // The length is written lowest byte first, then the text, then a 0 that the length does
        // not count. For "not xml at all" (14 bytes) that gives V C 2 ! 14 0 0 0, the 14 text
        // bytes and 0: 23 bytes.
        const auto length = static_cast<uint32_t>(xml.size());
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(length >> shift));
        bytes.insert(bytes.end(), xml.begin(), xml.end());
        bytes.push_back(0);
        return bytes;
    };
    const std::string text = "this is no state of any plug-in";

    const Case cases[] = {
        {"empty stream", {}, -1},
        {"three bytes", {1, 2, 3}, -1},
        {"text without a header", std::vector<uint8_t>(text.begin(), text.end()), -1},
        {"another plug-in's state", blob("<?xml version=\"1.0\"?> <OTHER mask3=\"1\"/>"), -1},
        {"text that is no XML", blob("not xml at all"), -1},
        // Text that is not UTF-8 reaches no XML parser (the framework's reads past the end of it).
        {"element then a byte that is no UTF-8", blob("<KX1>\xff"), -1},
        {"open attribute then a byte that is no UTF-8", blob("<KX1 a=\"\xff"), -1},
        {"magic only", cut(4), -1},
        {"header only", cut(8), -1},
        {"first half", cut(saved.size() / 2), -1},
        {"all but the last 10 bytes", cut(saved.size() - 10), -1},
        {"length field longer than the data", wrongLength, -1},
        {"read error after 100 bytes", saved, 100},
        {"read error at once", saved, 0},
    };
    for (const auto& c : cases)
    {
        // Every case is read at most 7 bytes at a time. A failAt of -1 leaves the bytes alone to
        // cause the refusal, while 0 and 100 make reading fail at that count.
        MemoryInStream in(c.bytes, 7);
        in.failAt = c.failAt;
        EXPECT_FALSE(target.state->load(target.plugin, in.stream())) << c.name;
        EXPECT_EQ(target.allValues(), before) << c.name;
    }
    // An unchanged save and no rescan show that the refused loads touched nothing and told the
    // host nothing.
    EXPECT_EQ(save(target), beforeState);
    EXPECT_EQ(targetHost.valueRescans, 0);
}

// The root tag is accepted in any case; the state saved afterwards has the plug-in's own.
TEST_F(ClapState, RootTagInAnyCaseIsSavedBackAsTheOwnTag)
{
    const std::string savedText(saved.begin(), saved.end());
    for (const std::string tag : {"kx1", "Kx1", "KX1"})
    {
        auto text = savedText;
        for (const std::string form : {"<KX1 ", "</KX1>"})
        {
            const auto at = text.find(form);
            ASSERT_NE(at, std::string::npos) << form;
            // form.size() - 4 points just past the '<' or '</': at + 1 for "<KX1 " and at + 2 for
            // "</KX1>". Three characters are replaced with three, so the length field stays right.
            text.replace(at + form.size() - 4, 3, tag);
        }
        TestHost host;
        PluginInstance kx{host};
        MemoryInStream in(std::vector<uint8_t>(text.begin(), text.end()));
        ASSERT_TRUE(kx.state->load(kx.plugin, in.stream())) << tag;
        EXPECT_EQ(kx.allValues(), source.allValues()) << tag;
        // Equality with the original bytes shows that the tag is written back as "KX1" whatever
        // case was read.
        EXPECT_EQ(save(kx), saved) << tag;
    }
}

TEST_F(ClapState, SaveRefusesStreamsThatTakeNothing)
{
    EXPECT_FALSE(source.state->save(source.plugin, nullptr));
    MemoryOutStream failing;
    failing.failWrites = true;
    EXPECT_FALSE(source.state->save(source.plugin, failing.stream()));
    const clap_ostream_t noWriter{nullptr, nullptr};
    EXPECT_FALSE(source.state->save(source.plugin, &noWriter));
}

// A state loaded after activation and before the first block acts on that block: the render is the
// same as one whose state was loaded before activating (no ramp from the values seen at activation).
TEST(ClapRender, StateLoadedAfterActivatingActsOnTheFirstBlock)
{
    TestHost sourceHost, beforeHost, afterHost;
    PluginInstance source{sourceHost}, before{beforeHost}, after{afterHost};
    ASSERT_TRUE(source.initialised && before.initialised && after.initialised);

    InputEvents events;
    // Only these three parameters, found by name, leave their defaults.
    const std::pair<const char*, double> values[] = {{"In", 6.0}, {"Out", -4.5}, {"Mix", 60.0}};
    for (uint32_t i = 0; i < source.params->count(source.plugin); ++i)
    {
        clap_param_info_t info{};
        source.params->get_info(source.plugin, i, &info);
        for (const auto& [name, value] : values)
            if (std::strcmp(info.name, name) == 0)
                events.addValue(0, info.id, value);
    }
    source.params->flush(source.plugin, events.list(), nullptr);
    const auto saved = save(source);

    // Each load gets its own stream over the same bytes.
    MemoryInStream first(saved), second(saved);
    ASSERT_TRUE(before.state->load(before.plugin, first.stream()));
    ASSERT_TRUE(before.activate(48000.0, 256));
    ASSERT_TRUE(after.activate(48000.0, 256));
    ASSERT_TRUE(after.state->load(after.plugin, second.stream()));

    int differing = 0;
    // 8 blocks of 256 samples are 2048 samples, 42.7 ms at 48 kHz.
    for (int b = 0; b < 8; ++b) // 43 ms: past the 30 ms ramps
    {
        AudioBlock x(256), y(256);
        for (uint32_t i = 0; i < 256; ++i)
            for (int ch = 0; ch < 2; ++ch)
                x.input[ch][i] = y.input[ch][i] =
                    0.5f * std::sin(0.05f * static_cast<float>(b * 256 + i) + ch);
        const auto px = x.process();
        const auto py = y.process();
        // Both hosts count as being on the audio thread only for the two process calls.
        beforeHost.inAudioThread = afterHost.inAudioThread = true;
        ASSERT_EQ(before.plugin->process(before.plugin, &px), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ(after.plugin->process(after.plugin, &py), CLAP_PROCESS_CONTINUE);
        beforeHost.inAudioThread = afterHost.inAudioThread = false;
        for (int ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < 256; ++i)
                differing += x.output[ch][i] != y.output[ch][i];
    }
    EXPECT_EQ(differing, 0);
}
