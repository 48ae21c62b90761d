// The block driver on the processor itself: chunking, buses, oversampling changes, sidechain
// keying and the band chain as heard at the output.
#include "ProcessorHarness.h"

#include "../support/MusicLikeSignal.h"

#include <gtest/gtest.h>

namespace juce
{
// JUCE's own dispatch of one message (juce_events), as a host's message loop runs it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace kx::testing;
constexpr double rate = 48000.0;

Signal music(int numSamples, int sideChannels)
{
    Signal s;
    s.main.resize(2);
    makeMusicLikeSignal(s.main[0], s.main[1], numSamples, rate);
    s.side.assign(static_cast<size_t>(sideChannels),
                  std::vector<float>(static_cast<size_t>(numSamples), 0.0f));
    return s;
}

// Stages whose behaviour these tests do not look at are switched off, so that the outputs
// compared below differ only in what each test changes.
void plainSettings(KX1Processor& p)
{
    setParameter(p, kx::ids::lofimode, 0.0f);
    setParameter(p, kx::ids::autosub, 0.0f);
    setParameter(p, kx::ids::mask, 0.0f);
    setParameter(p, kx::ids::upward, 0.0f);
}

int countDifferences(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    int n = 0;
    for (size_t i = from; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

TEST(BlockDriver, LongBlockIsCutIntoChunksOfTheBlockSize)
{
    // The sidechain starts inside the second chunk; the external key is chosen per chunk,
    // so the output shows where the chunk boundaries are.
    Signal in = music(1300 * 4, 2);
    for (size_t i = 600; i < in.side[0].size(); ++i)
        in.side[0][i] = in.side[1][i] = 0.5f * in.main[0][i];

    auto whole = makeProcessor(2, 2);
    auto split = makeProcessor(2, 2);
    auto other = makeProcessor(2, 2);
    // Deep compression, so that the keys' levels matter to the output.
    for (auto* p : {whole.get(), split.get(), other.get()})
        setParameter(*p, kx::ids::comp, 100.0f);
    const auto a = run(*whole, in, {1300});
    const auto b = run(*split, in, {512, 512, 276});
    const auto c = run(*other, in, {325});

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ(countDifferences(a[size_t(ch)], b[size_t(ch)]), 0) << "1300 vs 512+512+276, channel " << ch;
        EXPECT_GT(countDifferences(a[size_t(ch)], c[size_t(ch)]), 0) << "1300 vs 4 x 325, channel " << ch;
    }
}

TEST(BlockDriver, EmptyBlockReturnsBeforeTheOversamplingCheck)
{
    auto p = makeProcessor(2, 2, rate, 512, 0);
    setParameter(*p, kx::ids::oversample, 2.0f);
    juce::AudioBuffer<float> empty(4, 0);
    juce::MidiBuffer midi;
    p->processBlock(empty, midi);
    EXPECT_EQ(p->osIndex, 0) << "a block of 0 samples applied the new factor";
    EXPECT_FALSE(p->latencyReporter.hasPending());

    juce::AudioBuffer<float> one(4, 1);
    one.clear();
    p->processBlock(one, midi);
    EXPECT_EQ(p->osIndex, 2) << "the next block with samples must apply it";
    EXPECT_TRUE(p->latencyReporter.hasPending());
}

TEST(BlockDriver, MonoMainEqualsTheLeftOfAStereoPairWithEqualChannels)
{
    for (const float stereoMode : {0.0f, 1.0f, 2.0f})
    {
        Signal stereoIn = music(9000, 2);
        stereoIn.main[1] = stereoIn.main[0];
        Signal monoIn = stereoIn;
        monoIn.main.resize(1);
        monoIn.side.resize(1);

        auto stereo = makeProcessor(2, 2);
        auto mono = makeProcessor(1, 1);
        ASSERT_TRUE(mono != nullptr) << "mono main with mono sidechain must be accepted";
        setParameter(*stereo, kx::ids::stereo, stereoMode);
        setParameter(*mono, kx::ids::stereo, stereoMode);
        const auto s = run(*stereo, stereoIn, {512});
        const auto m = run(*mono, monoIn, {512});
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(countDifferences(m[0], s[0]), 0) << "stereo mode " << stereoMode;
        EXPECT_GT(rms(m[0], 0), 0.01) << "stereo mode " << stereoMode;
    }
}

TEST(BlockDriver, MonoSidechainFeedsBothKeysAndAbsentSidechainIsSilence)
{
    Signal in = music(12000, 2);
    const auto key = sine(90.0, 0.7f, 12000, rate);
    Signal stereoKey = in;
    stereoKey.side = {key, key};
    Signal monoKey = in;
    monoKey.side = {key};
    Signal noKey = in;
    noKey.side.clear();

    auto withStereoKey = makeProcessor(2, 2);
    auto withMonoKey = makeProcessor(2, 1);
    auto withSilentKey = makeProcessor(2, 2);
    auto withoutKey = makeProcessor(2, 0);
    ASSERT_TRUE(withMonoKey != nullptr && withoutKey != nullptr);

    const auto a = run(*withStereoKey, stereoKey, {512});
    const auto b = run(*withMonoKey, monoKey, {512});
    const auto c = run(*withSilentKey, in, {512});
    const auto d = run(*withoutKey, noKey, {512});
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ(countDifferences(a[size_t(ch)], b[size_t(ch)]), 0)
            << "mono vs doubled sidechain, ch " << ch;
        EXPECT_EQ(countDifferences(c[size_t(ch)], d[size_t(ch)]), 0)
            << "silent vs disabled sidechain, ch " << ch;
    }
}

TEST(BlockDriver, LiveExternalSidechainKeysTheLowBands)
{
    // Default routing adds the sidechain gain to SUB and LOW: a loud key there pulls them down.
    const int n = 48000;
    Signal in;
    const auto low = sine(80.0, 0.3f, n, rate);
    const auto high = sine(5000.0, 0.1f, n, rate);
    std::vector<float> mix(static_cast<size_t>(n));
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = low[i] + high[i];
    in.main = {mix, mix};
    in.side = {std::vector<float>(size_t(n), 0.0f), std::vector<float>(size_t(n), 0.0f)};
    Signal keyed = in;
    keyed.side = {sine(32.0, 0.9f, n, rate), sine(32.0, 0.9f, n, rate)};

    auto silent = makeProcessor(2, 2);
    auto live = makeProcessor(2, 2);
    plainSettings(*silent);
    plainSettings(*live);
    const auto a = run(*silent, in, {512});
    const auto b = run(*live, keyed, {512});
    const size_t settled = size_t(n / 2);
    EXPECT_LT(rms(b[0], settled), 0.8 * rms(a[0], settled)) << "a live key must add gain reduction";
}

// Counts the latency changes the processor reports to its listeners (the format wrappers).
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
    {
        latencyChanges += d.latencyChanged ? 1 : 0;
    }
};

TEST(BlockDriver, OversamplingChangeRunsAsAFreshPreparationAndReportsTheLatencyLater)
{
    // From each factor to each other, LOFI on (its convolution switches kernels): after the change the
    // engine runs exactly as one freshly prepared at the new factor. The latency reaches the listeners
    // only when the message thread delivers it, never from processBlock.
    const struct
    {
        int from, to;
        float lofimode;
    } cases[] = {{0, 2, 2.0f}, {2, 0, 1.0f}, {1, 2, 1.0f}, {2, 1, 2.0f}, {1, 0, 0.0f}};

    const int n = 4096;
    Signal first = music(n, 2);
    Signal second = music(2 * n, 2);
    for (auto& ch : second.main)
        ch.erase(ch.begin(), ch.begin() + n);
    for (auto& ch : second.side)
        ch.resize(size_t(n));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ", lofimode " << c.lofimode);
        auto changed = makeProcessor(2, 2, rate, 512, c.from);
        auto fresh = makeProcessor(2, 2, rate, 512, c.to);
        for (auto* p : {changed.get(), fresh.get()})
        {
            plainSettings(*p);
            setParameter(*p, kx::ids::lofimode, c.lofimode);
            setParameter(*p, kx::ids::autogain, 0.0f); // no makeup ramp, which a restart would skip
        }
        const int latencyBefore = changed->getLatencySamples();
        const int expectedReports = fresh->getLatencySamples() != latencyBefore ? 1 : 0;
        run(*changed, first, {512});

        LatencyListener listener;
        changed->addListener(&listener);
        setParameter(*changed, kx::ids::oversample, float(c.to));
        const auto a = run(*changed, second, {512});
        EXPECT_EQ(changed->osIndex, c.to);
        EXPECT_EQ(listener.latencyChanges, 0) << "processBlock must not call the listeners";
        EXPECT_EQ(changed->getLatencySamples(), latencyBefore);

        changed->latencyReporter.deliver(); // what the message thread's timer does
        EXPECT_EQ(listener.latencyChanges, expectedReports);
        EXPECT_EQ(changed->getLatencySamples(), fresh->getLatencySamples());
        changed->latencyReporter.deliver();
        EXPECT_EQ(listener.latencyChanges, expectedReports) << "reported once";
        changed->removeListener(&listener);

        const auto b = run(*fresh, second, {512});
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(countDifferences(a[size_t(ch)], b[size_t(ch)]), 0) << "channel " << ch;
        EXPECT_GT(rms(b[0], 0), 0.01);
    }
}

TEST(BlockDriver, LatencyReachesTheListenersOnTheMessageThreadTimer)
{
    // This thread becomes JUCE's message thread, as a host's main thread is. JUCE's timer thread starts
    // from a message; one made before the message manager existed (by an earlier test) starts here.
    juce::MessageManager::getInstance();
    auto p = makeProcessor(2, 2, rate, 512, 0);
    juce::Timer::callPendingTimersSynchronously();
    const int latency16x = p->oversamplingLatencies[2];
    ASSERT_NE(p->getLatencySamples(), latency16x);
    LatencyListener listener;
    p->addListener(&listener);

    setParameter(*p, kx::ids::oversample, 2.0f);
    juce::AudioBuffer<float> block(4, 512);
    block.clear();
    juce::MidiBuffer midi;
    p->processBlock(block, midi);

    // The reporter's timer runs on JUCE's message thread; dispatch its messages until it has run.
    for (int k = 0; k < 400 && listener.latencyChanges == 0; ++k)
    {
        juce::dispatchNextMessageOnSystemQueue(true);
        juce::Thread::sleep(5);
    }
    EXPECT_EQ(listener.latencyChanges, 1);
    EXPECT_EQ(p->getLatencySamples(), latency16x);
    p->removeListener(&listener);
}

TEST(BandChain, CompZeroPassesEveryBandWithUnityGain)
{
    // COMP, ATTACK, RELEASE and SIDECHAIN routed as by default (no LOFI) against no module at
    // all: at comp 0 the chain's gain must be exactly 1, so the outputs are identical.
    const uint32_t noLofi = 0x3C7FFFu & ~(0x1Fu << 15);
    Signal in = music(24000, 2);
    in.side = {sine(60.0, 0.8f, 24000, rate), sine(60.0, 0.8f, 24000, rate)};

    for (const float stereoMode : {0.0f, 1.0f, 2.0f})
    {
        auto routed = makeProcessor(2, 2);
        auto bare = makeProcessor(2, 2);
        for (auto* p : {routed.get(), bare.get()})
        {
            plainSettings(*p);
            setParameter(*p, kx::ids::comp, 0.0f);
            setParameter(*p, kx::ids::stereo, stereoMode);
        }
        routed->routeMask.store(noLofi);
        bare->routeMask.store(0);
        const auto a = run(*routed, in, {512});
        const auto b = run(*bare, in, {512});
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(countDifferences(a[size_t(ch)], b[size_t(ch)]), 0)
                << "stereo mode " << stereoMode << ", channel " << ch;
    }
}

TEST(BandChain, StereoLinksTheChannelsAndDualKeepsThemApart)
{
    const int n = 48000;
    const float ratio = 0.05f;
    Signal in;
    const auto loud = sine(1000.0, 0.5f, n, rate);
    auto quiet = loud;
    for (auto& x : quiet)
        x *= ratio;
    in.main = {loud, quiet};
    in.side = {std::vector<float>(size_t(n), 0.0f), std::vector<float>(size_t(n), 0.0f)};

    auto linked = makeProcessor(2, 2);
    auto dual = makeProcessor(2, 2);
    for (auto* p : {linked.get(), dual.get()})
    {
        plainSettings(*p);
        setParameter(*p, kx::ids::comp, 100.0f);
    }
    setParameter(*linked, kx::ids::stereo, 0.0f);
    setParameter(*dual, kx::ids::stereo, 1.0f);
    const auto a = run(*linked, in, {512});
    const auto b = run(*dual, in, {512});

    const size_t settled = size_t(n / 2);
    float worst = 0.0f;
    for (size_t i = settled; i < a[0].size(); ++i)
        worst = std::max(worst, std::abs(a[1][i] - ratio * a[0][i]));
    EXPECT_LT(worst, 1e-5f) << "STEREO must give both channels the same gain";
    EXPECT_GT(rms(b[1], settled) / rms(b[0], settled), 3.0 * ratio)
        << "DUAL must compress the quiet channel less than the loud one";
}
} // namespace

TEST(BlockDriver, InputGainTargetIsTenToTheLevelOverTwenty)
{
    auto p = makeProcessor(2, 2, rate, 64);
    ASSERT_NE(p, nullptr);
    const Signal s = music(64, 2);
    // Levels where db / 20 and db * 0.05 round to different exponents, and the silence edge.
    for (const float db : {-59.9f, -60.0f, -59.5f, -57.9f, -40.3f, -12.7f, -3.1f, 0.0f, 5.3f, 11.9f})
    {
        setParameter(*p, kx::ids::input, db);
        const float level = p->inputParam->load();
        run(*p, s, {64});
        const float expected = level <= -59.9f ? 0.0f : std::pow(10.0f, level / 20.0f);
        EXPECT_EQ(p->inputGainSmoother.getTargetValue(), expected) << "input " << level << " dB";
    }
}
