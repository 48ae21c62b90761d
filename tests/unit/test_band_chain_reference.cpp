// The band chains of a running processor beside a plain model of one band's chain, written sample by sample
// in double precision. A twin processor, fed the same audio, routes no COMP: its bands are the chains'
// inputs. Every chunk, the model walks each band's chain over those inputs and the detector values of the
// chunk, and the processor's gained bands, LOFI gains and follower states must agree with it within a
// fraction of a dB.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using kx::testing::makeProcessor;
using kx::testing::setParameter;

constexpr int bandCount = 5;
enum Module
{
    comp = 0,
    attack = 1,
    release = 2,
    lofi = 3,
    sidechain = 4
};

constexpr std::uint32_t routeBit(Module m, int band)
{
    return 1u << (5 * m + band);
}

constexpr std::uint32_t packOrder(int p0, int p1, int p2, int p3, int p4)
{
    return std::uint32_t(p0) | std::uint32_t(p1) << 4 | std::uint32_t(p2) << 8 | std::uint32_t(p3) << 12 |
           std::uint32_t(p4) << 16;
}

//==================================================================================================
// The model.

// One band's routed modules for a chunk: the modules in chain order (LOFI apart) and where LOFI sits.
struct Route
{
    std::vector<Module> modules;
    bool hasComp = false, hasAttack = false, hasRelease = false, lofiBeforeComp = false,
         lofiAfterComp = false;
};

Route routeOf(std::uint32_t mask, std::uint32_t order, int band)
{
    std::array<int, 5> slots{0, 1, 2, 3, 4};
    bool seen[16]{};
    for (int k = 0; k < 5; ++k)
    {
        const int m = int((order >> (4 * k)) & 15u);
        if (m > 4 || seen[m])
        {
            slots = {0, 1, 2, 3, 4}; // a broken word plays the identity order
            break;
        }
        seen[m] = true;
        slots[size_t(k)] = m;
    }
    Route r;
    bool lofiSeen = false;
    for (const int slot : slots)
    {
        const auto m = Module(slot);
        if ((mask & routeBit(m, band)) == 0)
            continue;
        if (m == lofi)
        {
            lofiSeen = true;
            (r.hasComp ? r.lofiAfterComp : r.lofiBeforeComp) = true;
            continue;
        }
        r.modules.push_back(m);
        r.hasComp |= m == comp;
        r.hasAttack |= m == attack;
        r.hasRelease |= m == release;
    }
    if (lofiSeen && !r.hasComp)
    {
        r.lofiBeforeComp = false;
        r.lofiAfterComp = true;
    }
    return r;
}

// The parameters a case sets (in their own units); everything else keeps its default.
struct Params
{
    float comp, attackMs, releaseMs, dynamic, scamount, scfreq;
    bool hardKnee;
    int stereo; // 0 STEREO, 1 DUAL, 2 M/S
    bool autogain;
    int lofiMode; // 0 OFF, 1 SAMPLER, 2 TAPE
    float lofiAmount;
};

struct ChainSettings
{
    double threshold, slope, knee, attackCoef, releaseCoef, defaultAttackCoef, defaultReleaseCoef, levelCoef,
        longTermCoef, smoothCoef, dynamic, sidechain;
    int detectors;
};

double onePole(double seconds, double fs)
{
    return std::exp(-1.0 / (seconds * fs));
}

ChainSettings chainSettings(const Params& p, double fs)
{
    ChainSettings s{};
    const double c = std::clamp(p.comp / 100.0, 0.0, 1.0);
    s.threshold = -40.0 * c;
    s.slope = 1.0 / (1.0 + 7.0 * std::pow(c, 1.5)) - 1.0;
    s.knee = p.hardKnee ? 0.0 : 12.0;
    s.attackCoef = onePole(p.attackMs > 0.05f ? p.attackMs * 0.001 : 0.00005, fs);
    s.releaseCoef = onePole(p.releaseMs > 1.0f ? p.releaseMs * 0.001 : 0.001, fs);
    s.defaultAttackCoef = onePole(0.01, fs);
    s.defaultReleaseCoef = onePole(0.2, fs);
    s.levelCoef = onePole(0.012, fs);
    s.longTermCoef = onePole(2.0, fs);
    s.smoothCoef = onePole(0.0015, fs);
    s.dynamic = p.dynamic * 0.01;
    s.sidechain = p.scamount * 0.01;
    s.detectors = p.stereo == 0 ? 1 : 2;
    return s;
}

// The followers of one band and detector.
struct Followers
{
    double ms12 = 0.0, ms2s = 0.0, attackLevelDb = -120.0, releaseLevelDb = -120.0, attackGainDb = 0.0,
           releaseGainDb = 0.0, defaultAttackGainDb = 0.0, defaultReleaseGainDb = 0.0, outputGainDb = 0.0;
};

double levelDb(double meanSquare)
{
    return 10.0 * std::log10(2.0 * meanSquare + 1e-12);
}

// The compressor's gain in dB for a level `over` dB above the threshold.
double staticGain(double over, double knee, double slope)
{
    if (knee > 0.0 && 2.0 * std::abs(over) <= knee)
        return slope * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    return over <= 0.0 ? 0.0 : slope * over;
}

// A follower that moves slowly (coefficient c) towards x in one direction and jumps to it in the other.
double slowWhen(bool slow, double state, double x, double c)
{
    return slow ? c * state + (1.0 - c) * x : x;
}

// One sample of a band's chain for one detector: the detector magnitude e, the sidechain detector's power
// (twice its mean square) and full-band gain in dB, and the makeup in dB. Returns the total gain in dB.
double chainStep(const ChainSettings& s, const Route& r, Followers& f, double e, double keyPower,
                 double keyGainDb, double makeupDb)
{
    f.ms12 = s.levelCoef * f.ms12 + (1.0 - s.levelCoef) * e * e;
    f.ms2s = s.longTermCoef * f.ms2s + (1.0 - s.longTermCoef) * e * e;
    double v = levelDb(f.ms12);
    double g = 0.0;
    bool compRan = false;
    for (const Module m : r.modules)
        switch (m)
        {
        case comp:
        {
            const double longTerm = levelDb(f.ms2s) + 6.0;
            const double threshold =
                s.threshold + s.dynamic * (std::max(longTerm, s.threshold) - s.threshold);
            g = staticGain(v - threshold, s.knee, s.slope);
            compRan = true;
            break;
        }
        case attack:
            if (compRan) // deeper reduction slowed, recovery at once
                g = f.attackGainDb = slowWhen(g < f.attackGainDb, f.attackGainDb, g, s.attackCoef);
            else // a rising level slowed, a falling one at once
                v = f.attackLevelDb = slowWhen(v > f.attackLevelDb, f.attackLevelDb, v, s.attackCoef);
            break;
        case release:
            if (compRan) // recovery slowed, deeper reduction at once
                g = f.releaseGainDb = slowWhen(g > f.releaseGainDb, f.releaseGainDb, g, s.releaseCoef);
            else // a falling level slowed, a rising one at once
                v = f.releaseLevelDb = slowWhen(v < f.releaseLevelDb, f.releaseLevelDb, v, s.releaseCoef);
            break;
        case sidechain:
            if (compRan)
                g += s.sidechain * keyGainDb;
            else // the band's power and the key's power blended
                v = 10.0 * std::log10((1.0 - s.sidechain) * std::pow(10.0, v / 10.0) +
                                      s.sidechain * keyPower + 1e-12);
            break;
        case lofi:
            break;
        }
    if (!r.hasAttack)
        g = f.defaultAttackGainDb =
            slowWhen(g < f.defaultAttackGainDb, f.defaultAttackGainDb, g, s.defaultAttackCoef);
    if (!r.hasRelease)
        g = f.defaultReleaseGainDb =
            slowWhen(g > f.defaultReleaseGainDb, f.defaultReleaseGainDb, g, s.defaultReleaseCoef);
    f.outputGainDb = s.smoothCoef * f.outputGainDb + (1.0 - s.smoothCoef) * g;
    return f.outputGainDb + makeupDb;
}

// Gains at or below this total are silence.
constexpr double silenceDb = -200.0;

//==================================================================================================
// The cases.

// Piecewise-constant level in dB, repeating.
struct Envelope
{
    std::vector<std::pair<double, double>> steps; // seconds, dB

    double dbAt(double t) const
    {
        double period = 0.0;
        for (const auto& s : steps)
            period += s.first;
        t = std::fmod(t, period);
        for (const auto& s : steps)
        {
            if (t < s.first)
                return s.second;
            t -= s.first;
        }
        return steps.back().second;
    }
};

// From `fromSeconds` on, the processor under test runs with these routing words.
struct Phase
{
    double fromSeconds;
    std::uint32_t mask, order;
};

// How a case is run: oversampling choice (0 2X, 1 4X, 2 16X), host block (one chunk per block), length,
// and a level added to the main input's envelopes.
struct Run
{
    int oversampleChoice;
    int hostBlock;
    double seconds;
    double scaleDb;
};

struct Signals
{
    Envelope left, right, key;
    bool externalKey; // else the sidechain input is silent and the detector keys on the main input
};

struct Case
{
    const char* name;
    Params params;
    Run run;
    Signals signals;
    std::vector<Phase> phases;
    bool reachesSilence; // some totals fall below the silence limit
};

std::uint32_t routed(int band, std::initializer_list<Module> modules)
{
    std::uint32_t mask = 0;
    for (const Module m : modules)
        mask |= routeBit(m, band);
    return mask;
}

std::vector<Case> cases()
{
    const Envelope bursts{
        {{0.08, -40.0}, {0.12, -6.0}, {0.2, -30.0}, {0.06, -12.0}, {0.15, -50.0}, {0.1, -20.0}}};
    const Envelope offbeat{{{0.05, -18.0}, {0.09, -3.0}, {0.17, -45.0}, {0.11, -9.0}, {0.13, -26.0}}};
    const Envelope keyBursts{{{0.07, -60.0}, {0.05, -4.0}, {0.16, -24.0}, {0.09, -10.0}}};

    // The default patch: RELEASE, COMP, ATTACK, LOFI, SIDECHAIN.
    const std::uint32_t defaultMask = 0x3C7FFFu, defaultOrder = packOrder(2, 0, 1, 3, 4);
    // SIDECHAIN, ATTACK, LOFI, COMP, RELEASE: the level shaped before COMP, the gain after it.
    const std::uint32_t reversedOrder = packOrder(4, 1, 3, 0, 2);
    const std::uint32_t mixedMask =
        routed(0, {comp}) | routed(1, {attack, comp}) | routed(2, {comp, release, sidechain}) |
        routed(3, {sidechain, attack, lofi, comp, release}) | routed(4, {lofi, comp, sidechain});
    const std::uint32_t identityOrder = packOrder(0, 1, 2, 3, 4);
    const std::uint32_t gainSideMask = routed(0, {comp, attack, sidechain}) |
                                       routed(1, {comp, attack, release, sidechain}) |
                                       routed(2, {comp, attack, sidechain}) |
                                       routed(3, {comp, release, sidechain}) | routed(4, {comp, sidechain});

    return {
        {"default patch, DUAL, external key, soft knee, dynamic threshold, makeup, LOFI after COMP",
         {60.0f, 5.0f, 80.0f, 40.0f, 70.0f, 120.0f, false, 1, true, 2, 10.0f},
         {0, 96, 1.4, 6.0},
         {bursts, offbeat, keyBursts, true},
         // COMP leaves MID and HIGH for a while and comes back.
         {{0.0, defaultMask, defaultOrder},
          {0.55, defaultMask & ~(routeBit(comp, 2) | routeBit(comp, 3)), defaultOrder},
          {0.8, defaultMask, defaultOrder}},
         false},
        {"modules on both sides of COMP, fallbacks, STEREO link, power blend, LOFI before COMP",
         {80.0f, 12.0f, 60.0f, 0.0f, 50.0f, 300.0f, true, 0, false, 1, 15.0f},
         {0, 80, 1.4, 0.0},
         {offbeat, bursts, keyBursts, false},
         // Then the identity order with COMP gone from LOW and HIGH, then back.
         {{0.0, mixedMask, reversedOrder},
          {0.5, mixedMask & ~(routeBit(comp, 1) | routeBit(comp, 3)), identityOrder},
          {0.85, mixedMask, reversedOrder}},
         false},
        {"M/S, gain-domain modules, full key gain, totals down to silence",
         {100.0f, 2.0f, 40.0f, 25.0f, 100.0f, 2000.0f, true, 2, false, 0, 0.0f},
         {1, 100, 0.9, 120.0},
         {bursts, offbeat, keyBursts, false},
         {{0.0, gainSideMask, identityOrder}},
         true},
    };
}

float sampleOf(const Envelope& e, double t, double scaleDb, std::uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    const double noise = double(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
    return float(noise * std::pow(10.0, (e.dbAt(t) + scaleDb) / 20.0));
}

void applyParams(KX1Processor& p, const Params& v)
{
    setParameter(p, kx::ids::comp, v.comp);
    setParameter(p, kx::ids::attack, v.attackMs);
    setParameter(p, kx::ids::release, v.releaseMs);
    setParameter(p, kx::ids::dynamic, v.dynamic);
    setParameter(p, kx::ids::scamount, v.scamount);
    setParameter(p, kx::ids::scfreq, v.scfreq);
    setParameter(p, kx::ids::knee, v.hardKnee ? 1.0f : 0.0f);
    setParameter(p, kx::ids::stereo, float(v.stereo));
    setParameter(p, kx::ids::autogain, v.autogain ? 1.0f : 0.0f);
    setParameter(p, kx::ids::lofimode, float(v.lofiMode));
    setParameter(p, kx::ids::lofiamt, v.lofiAmount);
    // The automatic band gains stay at 0 dB, so the bands leave the chunk as the chains left them.
    setParameter(p, kx::ids::autosub, 0.0f);
    setParameter(p, kx::ids::mask, 0.0f);
    setParameter(p, kx::ids::upward, 0.0f);
}

// The worst disagreement seen, and where.
struct Worst
{
    double error = 0.0;
    std::string where;

    void note(double e, const std::string& what, int chunk, int band, int detector, int sample)
    {
        if (!(e <= error)) // a NaN is the worst of all
        {
            error = std::isnan(e) ? 1e9 : e;
            std::ostringstream s;
            s << what << " at chunk " << chunk << ", band " << band << ", detector " << detector
              << ", sample " << sample;
            where = s.str();
        }
    }
};

// A follower state in dB (the mean squares as levels), by its place in the record.
template <typename Record> double followerField(const Record& f, int field)
{
    const double values[] = {levelDb(f.ms12),       levelDb(f.ms2s),        f.attackLevelDb,
                             f.releaseLevelDb,      f.attackGainDb,         f.releaseGainDb,
                             f.defaultAttackGainDb, f.defaultReleaseGainDb, f.outputGainDb};
    return values[field];
}

constexpr const char* followerNames[] = {
    "12 ms level",  "2 s level",    "attack level",         "release level",
    "attack gain",  "release gain", "fallback attack gain", "fallback release gain",
    "smoothed gain"};

// What the comparison of one case found.
struct Findings
{
    Worst worst;
    int belowSilence = 0, aboveSilence = 0; // samples compared on each side of the silence limit
    int changedBands = 0, unresetFollowers = 0;
};

const float* channelOf(const juce::AudioBuffer<float>& buffer, int band, int ch)
{
    return buffer.getReadPointer(2 * band + ch);
}

// A band without COMP leaves the chains as it came (the twin's band) with its followers at their starting
// values, where the model's start again too.
void checkBandWithoutComp(const KX1Processor& engine, const KX1Processor& twin, int b, int n,
                          Followers (&model)[2], Findings& found)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* in = channelOf(twin.bandBuffer, b, ch);
        found.changedBands += std::equal(in, in + n, channelOf(engine.bandBuffer, b, ch)) ? 0 : 1;
    }
    for (int k = 0; k < 2; ++k)
    {
        model[k] = Followers{};
        for (int field = 0; field < 9; ++field)
            found.unresetFollowers += followerField(engine.bandDynamics[size_t(b)][size_t(k)], field) ==
                                              followerField(model[k], field)
                                          ? 0
                                          : 1;
    }
}

// The model's chain for band b over the twin's band (with the LOFI wet part when LOFI ran before COMP) and
// the engine's detector values, against the engine's gained band, LOFI gains and followers. LOFI after COMP
// keeps the share `after` of the gained band.
void checkChain(const KX1Processor& engine, const KX1Processor& twin, const ChainSettings& s,
                const Route& route, bool withWet, double after, int b, int n, int chunk,
                Followers (&model)[2], Findings& found)
{
    const float* keyPower = engine.detectorBuffer.getReadPointer(0);
    const float* keyGain = engine.detectorBuffer.getReadPointer(1);
    const float* makeup = engine.detectorBuffer.getReadPointer(2);
    const float* in[2] = {channelOf(twin.bandBuffer, b, 0), channelOf(twin.bandBuffer, b, 1)};
    const float* out[2] = {channelOf(engine.bandBuffer, b, 0), channelOf(engine.bandBuffer, b, 1)};
    const float* wet[2] = {channelOf(engine.lofiWetBuffer, b, 0), channelOf(engine.lofiWetBuffer, b, 1)};
    const float* wetGain[2] = {channelOf(engine.lofiGainBuffer, b, 0),
                               channelOf(engine.lofiGainBuffer, b, 1)};
    Worst& worst = found.worst;

    for (int i = 0; i < n; ++i)
    {
        double d[2];
        for (int ch = 0; ch < 2; ++ch)
            d[ch] = double(in[ch][i]) + (withWet ? double(wet[ch][i]) : 0.0);
        double total[2];
        for (int k = 0; k < s.detectors; ++k)
        {
            const double e = s.detectors == 1 ? std::max(std::abs(d[0]), std::abs(d[1])) : std::abs(d[k]);
            total[k] = chainStep(s, route, model[k], e, keyPower[i], keyGain[i], makeup[i]);
        }
        if (s.detectors == 1)
            total[1] = total[0];

        for (int ch = 0; ch < 2; ++ch)
        {
            if (std::abs(total[ch] - silenceDb) < 0.1)
                continue; // either side of the limit is right
            if (total[ch] < silenceDb)
            {
                ++found.belowSilence;
                worst.note(out[ch][i] == 0.0f ? 0.0 : 1e6, "gain not exactly 0 below the limit", chunk, b, ch,
                           i);
                if (withWet)
                    worst.note(wetGain[ch][i] == 0.0f ? 0.0 : 1e6, "LOFI gain not exactly 0 below the limit",
                               chunk, b, ch, i);
                continue;
            }
            ++found.aboveSilence;
            const double x = double(in[ch][i]) * after;
            if (std::abs(x) > 1e-20)
                worst.note(std::abs(20.0 * std::log10(std::abs(double(out[ch][i]) / x)) - total[ch]),
                           "band gain (dB)", chunk, b, ch, i);
            if (withWet)
                worst.note(std::abs(20.0 * std::log10(double(wetGain[ch][i])) - total[ch]),
                           "LOFI wet gain (dB)", chunk, b, ch, i);
        }
    }

    for (int k = 0; k < 2; ++k)
        for (int field = 0; field < 9; ++field)
            worst.note(std::abs(followerField(engine.bandDynamics[size_t(b)][size_t(k)], field) -
                                followerField(model[k], field)),
                       followerNames[field], chunk, b, k, n - 1);
}
} // namespace

// Gains and follower states in dB may differ from the model's by rounding only: a single-precision follower
// with a slow coefficient can settle a few hundredths of a dB short of its target. Every rule that breaks
// moves some gain or follower by a dB or more.
TEST(BandChainReference, GainsAndFollowersMatchAPlainModelOverRoutingsOrdersAndSettings)
{
    constexpr double toleranceDb = 0.1;
    constexpr double rate = 48000.0;
    const int factors[] = {2, 4, 16};

    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        auto engine = makeProcessor(2, 2, rate, c.run.hostBlock, c.run.oversampleChoice);
        auto twin = makeProcessor(2, 2, rate, c.run.hostBlock, c.run.oversampleChoice);
        ASSERT_TRUE(engine && twin);
        applyParams(*engine, c.params);
        applyParams(*twin, c.params);

        const int factor = factors[c.run.oversampleChoice];
        const double fs = rate * factor;
        const ChainSettings s = chainSettings(c.params, fs);
        const double lofiShare = std::min(4.0 * c.params.lofiAmount * 0.01, 1.0);
        const bool lofiRuns = c.params.lofiMode != 0 && lofiShare > 0.0;

        Followers model[bandCount][2];
        Findings found;
        std::uint32_t seeds[4] = {1u, 2u, 3u, 4u};

        juce::AudioBuffer<float> engineBuffer(4, c.run.hostBlock), twinBuffer(4, c.run.hostBlock);
        juce::MidiBuffer midi;
        const int chunks = int(c.run.seconds * rate) / c.run.hostBlock;
        for (int chunk = 0; chunk < chunks; ++chunk)
        {
            const double chunkStart = double(chunk * c.run.hostBlock) / rate;
            std::uint32_t mask = 0, order = 0;
            for (const Phase& p : c.phases)
                if (chunkStart >= p.fromSeconds)
                {
                    mask = p.mask;
                    order = p.order;
                }
            Route routes[bandCount];
            std::uint32_t twinMask = 0;
            for (int b = 0; b < bandCount; ++b)
            {
                routes[b] = routeOf(mask, order, b);
                // The twin runs no chain but the same LOFI remainders, except where LOFI follows COMP.
                if ((mask & routeBit(lofi, b)) != 0 && !(routes[b].hasComp && routes[b].lofiAfterComp))
                    twinMask |= routeBit(lofi, b);
            }
            engine->routeMask = mask;
            engine->moduleOrder = order;
            twin->routeMask = twinMask;
            twin->moduleOrder = order;

            for (int i = 0; i < c.run.hostBlock; ++i)
            {
                const double t = double(chunk * c.run.hostBlock + i) / rate;
                const float l = sampleOf(c.signals.left, t, c.run.scaleDb, seeds[0]);
                const float r = sampleOf(c.signals.right, t, c.run.scaleDb, seeds[1]);
                const float kl = c.signals.externalKey ? sampleOf(c.signals.key, t, 0.0, seeds[2]) : 0.0f;
                const float kr = c.signals.externalKey ? sampleOf(c.signals.key, t, 0.0, seeds[3]) : 0.0f;
                for (auto* buffer : {&engineBuffer, &twinBuffer})
                {
                    buffer->setSample(0, i, l);
                    buffer->setSample(1, i, r);
                    buffer->setSample(2, i, kl);
                    buffer->setSample(3, i, kr);
                }
            }
            // One chunk per block: afterwards the work buffers still hold the chunk's bands, detector values,
            // LOFI wet parts and LOFI gains.
            engine->processBlock(engineBuffer, midi);
            twin->processBlock(twinBuffer, midi);

            const int n = c.run.hostBlock * factor;
            for (int b = 0; b < bandCount; ++b)
            {
                const Route& route = routes[b];
                if (!route.hasComp)
                    checkBandWithoutComp(*engine, *twin, b, n, model[b], found);
                else
                    checkChain(*engine, *twin, s, route, lofiRuns && route.lofiBeforeComp,
                               lofiRuns && route.lofiAfterComp ? 1.0 - lofiShare : 1.0, b, n, chunk, model[b],
                               found);
            }
        }

        EXPECT_LE(found.worst.error, toleranceDb) << found.worst.where;
        EXPECT_EQ(found.changedBands, 0) << "bands without COMP changed by the chains";
        EXPECT_EQ(found.unresetFollowers, 0)
            << "followers of bands without COMP not at their starting values";
        EXPECT_GT(found.aboveSilence, 0);
        if (c.reachesSilence)
        {
            EXPECT_GT(found.belowSilence, 0) << "the case no longer reaches the silence limit";
        }
    }
}
