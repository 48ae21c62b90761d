// The module chains of the bands with COMP: COMP, ATTACK, RELEASE and SIDECHAIN in the user's order. The
// bands run side by side in vector lanes (lane b = band b; a second set of lanes for the second detector),
// each lane walking its own route through masked steps: every lane's arithmetic is that of the one-band
// walk, step for step, so the results do not depend on which bands share the lanes. Each follower is held as
// a float and an offset that takes back its rounding after every few samples (SplitState.h): slow followers
// reach their targets at every oversampled rate, as the same recursion in double precision does.
#include "engine/KX1Processor.h"

#include "engine/dsp/CpuDispatch.h"
#include "engine/dsp/Lanes.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/SplitState.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The lanes are plain GCC vectors passed between inlined helpers; their ABI never meets another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
using Lanes = float __attribute__((vector_size(32)));
using LaneMask = int __attribute__((vector_size(32)));
constexpr int laneCount = 8;

inline __attribute__((always_inline)) Lanes select(LaneMask m, Lanes a, Lanes b) noexcept
{
    return m ? a : b;
}

// The lanes one follower steps at a chain position; everyBand when they are all the bands in use (as with
// the same route on every band): the other lanes' results are never read, so every lane may step.
struct FollowerMask
{
    LaneMask lanes{};
    bool any = false;
    bool everyBand = false;
};

// What each lane does at one chain position; a position no lane uses costs nothing.
struct PositionMasks
{
    LaneMask comp{}, sidechainLevel{}, sidechainGain{};
    bool anyComp = false, anySidechainLevel = false, anySidechainGain = false;
    FollowerMask attackLevel, attackGain, releaseLevel, releaseGain;
};

struct ChainPlan
{
    PositionMasks positions[kx::maxChainModules];
    int positionCount = 0;
    FollowerMask fallbackAttack, fallbackRelease; // lanes whose route lacks ATTACK, RELEASE
};

ChainPlan makePlan(const kx::ChunkSettings& s, unsigned bands) noexcept
{
    ChainPlan plan;
    for (int b = 0; b < kx::numBands; ++b)
    {
        if ((bands & (1u << b)) == 0)
            continue;
        const kx::BandRoute& route = s.bandRoutes[static_cast<size_t>(b)];
        bool compDone = false;
        for (int k = 0; k < route.count; ++k)
        {
            PositionMasks& p = plan.positions[k];
            const auto mark = [b](LaneMask& mask, bool& any)
            {
                mask[b] = -1;
                any = true;
            };
            const auto markFollower = [&mark](FollowerMask& mask) { mark(mask.lanes, mask.any); };
            switch (route.modules[static_cast<size_t>(k)])
            {
            case kx::ModuleId::COMP:
                mark(p.comp, p.anyComp);
                compDone = true;
                break;
            case kx::ModuleId::ATTACK:
                markFollower(compDone ? p.attackGain : p.attackLevel);
                break;
            case kx::ModuleId::RELEASE:
                markFollower(compDone ? p.releaseGain : p.releaseLevel);
                break;
            case kx::ModuleId::SIDECHAIN:
                compDone ? mark(p.sidechainGain, p.anySidechainGain)
                         : mark(p.sidechainLevel, p.anySidechainLevel);
                break;
            case kx::ModuleId::LOFI:
                break; // never in a route's module list
            }
        }
        plan.positionCount = std::max(plan.positionCount, route.count);
        if (!route.hasAttack)
        {
            plan.fallbackAttack.lanes[b] = -1;
            plan.fallbackAttack.any = true;
        }
        if (!route.hasRelease)
        {
            plan.fallbackRelease.lanes[b] = -1;
            plan.fallbackRelease.any = true;
        }
    }
    const auto findEveryBand = [bands](FollowerMask& mask)
    {
        mask.everyBand = true;
        for (int b = 0; b < kx::numBands; ++b)
            mask.everyBand &= (bands & (1u << b)) == 0 || mask.lanes[b] != 0;
    };
    for (PositionMasks& p : plan.positions)
        for (FollowerMask* mask : {&p.attackLevel, &p.attackGain, &p.releaseLevel, &p.releaseGain})
            findEveryBand(*mask);
    findEveryBand(plan.fallbackAttack);
    findEveryBand(plan.fallbackRelease);
    return plan;
}

// Samples per pass of the band chains.
constexpr int stretch = 128;

using SplitLanes = kx::SplitStateOf<Lanes>;
using RunLanes = kx::FollowerRunOf<Lanes>;

// The followers of one detector of every band, one band per lane.
struct LaneFollowers
{
    SplitLanes ms12, ms2s, attackLevelDb, releaseLevelDb, attackGainDb, releaseGainDb, defaultAttackGainDb,
        defaultReleaseGainDb, outputGainDb;
};

// A rising level is slowed by c, a falling one followed at once (rising: x above the state's float part; the
// offset, a few float steps at most, is left out of the choice so that it waits on the base alone).
struct Rising
{
    static inline __attribute__((always_inline)) RunLanes follow(const RunLanes& y, Lanes x, float c) noexcept
    {
        return kx::where(x > y.base, kx::stepped(y, x, c), kx::jumpedTo(y, x));
    }
};

struct Falling
{
    static inline __attribute__((always_inline)) RunLanes follow(const RunLanes& y, Lanes x, float c) noexcept
    {
        return kx::where(x < y.base, kx::stepped(y, x, c), kx::jumpedTo(y, x));
    }
};

// The compressor's static curve (GainCurve.h) lane by lane.
inline __attribute__((always_inline)) Lanes staticGainLanes(Lanes over, float kneeDb, float slope) noexcept
{
    const Lanes zero{};
    const Lanes line = select(over <= 0.0f, zero, slope * over);
    if (!(kneeDb > 0.0f))
        return line;
    const Lanes magnitude = select(over < 0.0f, -over, over);
    const Lanes t = over + kneeDb * 0.5f;
    const Lanes knee = slope * (t * t) / (2.0f * kneeDb);
    return select(2.0f * magnitude <= kneeDb, knee, line);
}

// One follower of the walk over samples from .. to - 1 of a stretch: in the lanes of `mask`, each sample of x
// moves the follower's state (the member of each detector's followers), whose float part then takes the
// sample's place; the state is settled at the end.
template <int Detectors, typename Direction>
inline __attribute__((always_inline)) void
followThrough(const FollowerMask& mask, SplitLanes LaneFollowers::*follower, LaneFollowers* d,
              Lanes (*x)[stretch], float c, int from, int to) noexcept
{
    // The states in registers: the stores into x could otherwise reach them.
    RunLanes state[Detectors];
    for (int k = 0; k < Detectors; ++k)
        state[k] = kx::runFrom(d[k].*follower);
    if (mask.everyBand)
        for (int j = from; j < to; ++j)
            for (int k = 0; k < Detectors; ++k)
            {
                state[k] = Direction::follow(state[k], x[k][j], c);
                x[k][j] = state[k].base;
            }
    else
        for (int j = from; j < to; ++j)
            for (int k = 0; k < Detectors; ++k)
            {
                state[k] = kx::where(mask.lanes, Direction::follow(state[k], x[k][j], c), state[k]);
                x[k][j] = select(mask.lanes, state[k].base, x[k][j]);
            }
    for (int k = 0; k < Detectors; ++k)
        d[k].*follower = kx::ended(state[k]);
}

// Samples walked position by position at a time: short enough that the processor overlaps the followers'
// recursions of neighbouring positions, which would otherwise each wait on their own chain in turn.
constexpr int walkSpan = 16;

// The walk of every lane's route over a stretch of n samples, for `Detectors` detectors at once: level v and
// long-term level in, the total gain in dB (the smoothed gain plus the makeup) out. Modules before COMP shape
// v, modules after it the gain g. The walk goes position by position through spans of the stretch: each lane
// meets at most one module at a position, and every sample still takes exactly its own steps in its own
// order, while each follower's recursion runs on its own (the detectors' side by side).
template <int Detectors>
inline __attribute__((always_inline)) void
walkPositions(const ChainPlan& plan, const kx::ChunkSettings& s, LaneFollowers* d, Lanes (*v)[stretch],
              const Lanes (*longTermLevel)[stretch], const float* detPower, const float* detGain,
              const float* detMakeup, Lanes (*g)[stretch], int n) noexcept
{
    const float sidechainKeep = 1.0f - s.sidechainAmount;
    // No lane's gain is read before its COMP writes it: the first COMP position starts every lane's gain
    // (0 where no COMP ran yet); without one, the gains start at 0.
    int firstComp = -1;
    for (int position = 0; position < plan.positionCount && firstComp < 0; ++position)
        if (plan.positions[position].anyComp)
            firstComp = position;
    if (firstComp < 0)
        for (int k = 0; k < Detectors; ++k)
            std::fill(g[k], g[k] + n, Lanes{});

    for (int from = 0; from < n; from += walkSpan)
    {
        const int to = std::min(n, from + walkSpan);
        for (int position = 0; position < plan.positionCount; ++position)
        {
            const PositionMasks& p = plan.positions[position];
            if (p.anyComp)
                for (int k = 0; k < Detectors; ++k)
                    for (int j = from; j < to; ++j)
                    {
                        const Lanes longTermDb = longTermLevel[k][j] + 6.0f;
                        const Lanes thresholdLanes = Lanes{} + s.thresholdDb;
                        const Lanes above = select(longTermDb < s.thresholdDb, thresholdLanes, longTermDb);
                        const Lanes threshold = s.thresholdDb + s.dynamicAmount * (above - s.thresholdDb);
                        const Lanes before = position == firstComp ? Lanes{} : g[k][j];
                        g[k][j] =
                            select(p.comp, staticGainLanes(v[k][j] - threshold, s.kneeDb, s.slope), before);
                    }
            if (p.attackLevel.any)
                followThrough<Detectors, Rising>(p.attackLevel, &LaneFollowers::attackLevelDb, d, v,
                                                 s.attackCoef, from, to);
            if (p.attackGain.any)
                followThrough<Detectors, Falling>(p.attackGain, &LaneFollowers::attackGainDb, d, g,
                                                  s.attackCoef, from, to);
            if (p.releaseLevel.any)
                followThrough<Detectors, Falling>(p.releaseLevel, &LaneFollowers::releaseLevelDb, d, v,
                                                  s.releaseCoef, from, to);
            if (p.releaseGain.any)
                followThrough<Detectors, Rising>(p.releaseGain, &LaneFollowers::releaseGainDb, d, g,
                                                 s.releaseCoef, from, to);
            if (p.anySidechainLevel)
                for (int k = 0; k < Detectors; ++k)
                    for (int j = from; j < to; ++j)
                    {
                        // The power blend, lane by lane with the scalar library functions.
                        for (int b = 0; b < laneCount; ++b)
                            if (p.sidechainLevel[b])
                                v[k][j][b] =
                                    10.0f * std::log10(sidechainKeep * std::pow(10.0f, v[k][j][b] / 10.0f) +
                                                       s.sidechainAmount * detPower[j] + 1e-12f);
                    }
            if (p.anySidechainGain)
                for (int k = 0; k < Detectors; ++k)
                    for (int j = from; j < to; ++j)
                        g[k][j] = select(p.sidechainGain, g[k][j] + s.sidechainAmount * detGain[j], g[k][j]);
        }

        if (plan.fallbackAttack.any)
            followThrough<Detectors, Falling>(plan.fallbackAttack, &LaneFollowers::defaultAttackGainDb, d, g,
                                              s.defaultAttackCoef, from, to);
        if (plan.fallbackRelease.any)
            followThrough<Detectors, Rising>(plan.fallbackRelease, &LaneFollowers::defaultReleaseGainDb, d, g,
                                             s.defaultReleaseCoef, from, to);

        RunLanes output[Detectors];
        for (int k = 0; k < Detectors; ++k)
            output[k] = kx::runFrom(d[k].outputGainDb);
        for (int j = from; j < to; ++j)
            for (int k = 0; k < Detectors; ++k)
            {
                output[k] = kx::stepped(output[k], g[k][j], s.gainSmoothCoef);
                g[k][j] = output[k].base + detMakeup[j];
            }
        for (int k = 0; k < Detectors; ++k)
            d[k].outputGainDb = kx::ended(output[k]);
    }
}

KX_DISPATCHED_EXACT void walkStretch(const ChainPlan& plan, const kx::ChunkSettings& settings,
                                     LaneFollowers* d, int detectors, Lanes (*level)[stretch],
                                     const Lanes (*longTermLevel)[stretch], const float* detPower,
                                     const float* detGain, const float* detMakeup, Lanes (*totalDb)[stretch],
                                     int n) noexcept
{
    // A copy that no store into the stretch's arrays can reach: its values stay in registers.
    const kx::ChunkSettings s = settings;
    if (detectors == 2)
        walkPositions<2>(plan, s, d, level, longTermLevel, detPower, detGain, detMakeup, totalDb, n);
    else
        walkPositions<1>(plan, s, d, level, longTermLevel, detPower, detGain, detMakeup, totalDb, n);
}
// A stretch's values band by band, one row of samples per band; a band not in use reads zeros and writes
// into a spare row.
struct BandRows
{
    float rows[kx::numBands][stretch];
    float spare[stretch];
    static constexpr float zeros[stretch] = {};

    const float* in(unsigned bands, int b) const noexcept
    {
        return (bands & (1u << b)) != 0 ? rows[b] : zeros;
    }
    float* out(unsigned bands, int b) noexcept { return (bands & (1u << b)) != 0 ? rows[b] : spare; }
};

// The mean squares of every band at once in lanes, for `Detectors` detectors side by side: the magnitudes
// from rows in, the logarithms' arguments of the levels and long-term levels out as rows.
template <int Detectors>
inline __attribute__((always_inline)) void
meanSquareRows(const kx::ChunkSettings& s, LaneFollowers* state,
               const float* const (*magnitudeRows)[kx::numBands], float* const (*levelRows)[kx::numBands],
               float* const (*longTermRows)[kx::numBands], int n) noexcept
{
    const float levelCoef = s.levelCoef, longTermCoef = s.longTermCoef;
    RunLanes ms12[Detectors], ms2s[Detectors];
    for (int k = 0; k < Detectors; ++k)
    {
        ms12[k] = kx::runFrom(state[k].ms12);
        ms2s[k] = kx::runFrom(state[k].ms2s);
    }
    for (int t = 0; t < n; t += 8)
    {
        const int m = std::min(8, n - t);
        Lanes e[Detectors][8], l[Detectors][8], lt[Detectors][8];
        for (int k = 0; k < Detectors; ++k)
            kx::loadTile(magnitudeRows[k], kx::numBands, t, m, e[k]);
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < Detectors; ++k)
            {
                const Lanes square = e[k][j] * e[k][j];
                ms12[k] = kx::stepped(ms12[k], square, levelCoef);
                ms2s[k] = kx::stepped(ms2s[k], square, longTermCoef);
                l[k][j] = 2.0f * ms12[k].base + 1e-12f;
                lt[k][j] = 2.0f * ms2s[k].base + 1e-12f;
            }
        for (int k = 0; k < Detectors; ++k)
        {
            kx::storeTile(l[k], levelRows[k], kx::numBands, t, m);
            kx::storeTile(lt[k], longTermRows[k], kx::numBands, t, m);
        }
    }
    for (int k = 0; k < Detectors; ++k)
    {
        state[k].ms12 = kx::ended(ms12[k]);
        state[k].ms2s = kx::ended(ms2s[k]);
    }
}

// Long-term levels in dB that COMP reads exactly as it reads every level below its threshold.
struct QuietLongTerms
{
    float row[stretch]{};
    constexpr QuietLongTerms()
    {
        for (float& level : row)
            level = -10000.0f;
    }
};
constexpr QuietLongTerms quietLongTerms;

// True when COMP's threshold comes out the same for every long-term level of the row (the logarithms'
// arguments) as for a level below the threshold, so that their logarithms need not be taken: each level is
// surely below it (by a margin far above the logarithm's rounding), or the dynamic amount is 0 and each
// level is finite.
bool longTermsLeaveThreshold(const float* row, int n, float quietArgument, bool dynamic) noexcept
{
    const float limit = dynamic ? quietArgument : std::numeric_limits<float>::max();
    int all = 1;
    for (int j = 0; j < n; ++j)
        all &= row[j] < limit ? 1 : 0;
    return all != 0;
}

// 10 log10 of each value, in place.
inline __attribute__((always_inline)) void toDb(float* row, int n) noexcept
{
    kx::log10Array(row, row, n);
    for (int j = 0; j < n; ++j)
        row[j] *= 10.0f;
}

// The detectors' levels and long-term levels in dB for a stretch of n samples, into lanes: each band's
// magnitudes in a row of its own, the mean squares of every band at once in lanes, then the logarithms of
// the bands in use as rows.
KX_DISPATCHED_EXACT void stretchLevels(const kx::ChunkSettings& s, LaneFollowers* state, int detectors,
                                       unsigned bands, const float* const* band, const float* const* wet,
                                       const bool* lofiActive, float quietArgument, Lanes (*level)[stretch],
                                       Lanes (*longTermLevel)[stretch], int n) noexcept
{
    BandRows magnitude[2], levels[2], longTerms[2];
    for (int b = 0; b < kx::numBands; ++b)
    {
        if ((bands & (1u << b)) == 0)
            continue;
        // The detector hears the band with its LOFI wet part when LOFI ran before COMP.
        const float* const x0 = band[2 * b];
        const float* const x1 = band[2 * b + 1];
        const float* const wet0 = wet[2 * b];
        const float* const wet1 = wet[2 * b + 1];
        const bool withWet = lofiActive[b];
        for (int j = 0; j < n; ++j)
        {
            const float in0 = withWet ? x0[j] + wet0[j] : x0[j];
            const float in1 = withWet ? x1[j] + wet1[j] : x1[j];
            if (detectors == 1)
                magnitude[0].rows[b][j] = std::max(std::abs(in0), std::abs(in1));
            else
            {
                magnitude[0].rows[b][j] = std::abs(in0);
                magnitude[1].rows[b][j] = std::abs(in1);
            }
        }
    }

    const float* magnitudeRows[2][kx::numBands];
    float *levelRows[2][kx::numBands], *longTermRows[2][kx::numBands];
    for (int k = 0; k < detectors; ++k)
        for (int b = 0; b < kx::numBands; ++b)
        {
            magnitudeRows[k][b] = magnitude[k].in(bands, b);
            levelRows[k][b] = levels[k].out(bands, b);
            longTermRows[k][b] = longTerms[k].out(bands, b);
        }
    if (detectors == 2)
        meanSquareRows<2>(s, state, magnitudeRows, levelRows, longTermRows, n);
    else
        meanSquareRows<1>(s, state, magnitudeRows, levelRows, longTermRows, n);

    const bool dynamic = s.dynamicAmount != 0.0f;
    for (int k = 0; k < detectors; ++k)
    {
        const float *levelIn[kx::numBands], *longTermIn[kx::numBands];
        for (int b = 0; b < kx::numBands; ++b)
        {
            levelIn[b] = levels[k].out(bands, b);
            longTermIn[b] = longTerms[k].out(bands, b);
            if ((bands & (1u << b)) == 0)
                continue;
            toDb(levels[k].rows[b], n);
            if (longTermsLeaveThreshold(longTerms[k].rows[b], n, quietArgument, dynamic))
                longTermIn[b] = quietLongTerms.row;
            else
                toDb(longTerms[k].rows[b], n);
        }

        for (int t = 0; t < n; t += 8)
        {
            const int m = std::min(8, n - t);
            kx::loadTile(levelIn, kx::numBands, t, m, level[k] + t);
            kx::loadTile(longTermIn, kx::numBands, t, m, longTermLevel[k] + t);
        }
    }
}

// The linear gains of a stretch from the total gains in dB (exactly 0 far down, never a denormal), band by
// band as rows, applied to the bands in use (and set as their LOFI wet parts' gains where LOFI ran).
KX_DISPATCHED_EXACT void applyStretchGains(int detectors, unsigned bands, Lanes (*totalDb)[stretch],
                                           float* const* band, float* const* lofiGain, const bool* lofiActive,
                                           int n) noexcept
{
    BandRows totals[2], gains[2];
    for (int k = 0; k < detectors; ++k)
    {
        float* totalRows[kx::numBands];
        for (int b = 0; b < kx::numBands; ++b)
            totalRows[b] = totals[k].out(bands, b);
        for (int t = 0; t < n; t += 8)
            kx::storeTile(totalDb[k] + t, totalRows, kx::numBands, t, std::min(8, n - t));

        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            const float* const total = totals[k].rows[b];
            float* const gain = gains[k].rows[b];
            for (int j = 0; j < n; ++j)
                gain[j] = total[j] / 20.0f;
            kx::exp10Array(gain, gain, n);
            for (int j = 0; j < n; ++j)
                gain[j] = total[j] > -200.0f ? gain[j] : 0.0f;
        }
    }

    for (int b = 0; b < kx::numBands; ++b)
    {
        if ((bands & (1u << b)) == 0)
            continue;
        const float* const g0 = gains[0].rows[b];
        const float* const g1 = gains[detectors == 1 ? 0 : 1].rows[b];
        float* const x0 = band[2 * b];
        float* const x1 = band[2 * b + 1];
        for (int j = 0; j < n; ++j)
        {
            x0[j] *= g0[j];
            x1[j] *= g1[j];
        }
        if (lofiActive[b])
        {
            std::copy(g0, g0 + n, lofiGain[2 * b]);
            std::copy(g1, g1 + n, lofiGain[2 * b + 1]);
        }
    }
}
} // namespace

void KX1Processor::runBandChains(unsigned bands, int numSamples, const kx::ChunkSettings& settings,
                                 const kx::ChunkFlags& flags) noexcept
{
    if (bands == 0)
        return;
    const kx::ChunkSettings& s = settings;
    const int detectors = settings.detectorCount;
    const ChainPlan plan = makePlan(settings, bands);
    // Below this argument of the long-term level's logarithm, the level in dB is surely below COMP's
    // threshold (0.999: about 0.004 dB of margin, far above the logarithm's rounding).
    const auto quietArgument =
        static_cast<float>(std::pow(10.0, (settings.thresholdDb - 6.0) / 10.0) * 0.999);

    const float* const detPower = detectorBuffer.getReadPointer(0);
    const float* const detGain = detectorBuffer.getReadPointer(1);
    const float* const detMakeup = detectorBuffer.getReadPointer(2);

    // Followers into lanes; lanes of other bands run on zeros and are never written back.
    LaneFollowers state[2]{};
    for (int k = 0; k < detectors; ++k)
        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            const kx::BandDynamics& d = bandDynamics[static_cast<size_t>(b)][static_cast<size_t>(k)];
            LaneFollowers& f = state[k];
            kx::splitInto(d.ms12, f.ms12, b);
            kx::splitInto(d.ms2s, f.ms2s, b);
            kx::splitInto(d.attackLevelDb, f.attackLevelDb, b);
            kx::splitInto(d.releaseLevelDb, f.releaseLevelDb, b);
            kx::splitInto(d.attackGainDb, f.attackGainDb, b);
            kx::splitInto(d.releaseGainDb, f.releaseGainDb, b);
            kx::splitInto(d.defaultAttackGainDb, f.defaultAttackGainDb, b);
            kx::splitInto(d.defaultReleaseGainDb, f.defaultReleaseGainDb, b);
            kx::splitInto(d.outputGainDb, f.outputGainDb, b);
        }

    // Each stretch of the chunk in three passes, the same steps per sample, band and detector as one loop
    // would take: the mean squares and their levels (logarithms as vectors), then the module walk and the
    // followers (in dB), then the linear gains (powers as vectors).
    Lanes level[2][stretch], longTermLevel[2][stretch], totalDb[2][stretch];
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min(stretch, numSamples - start);
        float *band[kx::bandChannels], *wet[kx::bandChannels], *lofiGain[kx::bandChannels];
        for (int ch = 0; ch < kx::bandChannels; ++ch)
        {
            band[ch] = bandBuffer.getWritePointer(ch) + start;
            wet[ch] = lofiWetBuffer.getWritePointer(ch) + start;
            lofiGain[ch] = lofiGainBuffer.getWritePointer(ch) + start;
        }
        stretchLevels(s, state, detectors, bands, band, wet, flags.lofiBandActive.data(), quietArgument,
                      level, longTermLevel, n);
        walkStretch(plan, s, state, detectors, level, longTermLevel, detPower + start, detGain + start,
                    detMakeup + start, totalDb, n);
        applyStretchGains(detectors, bands, totalDb, band, lofiGain, flags.lofiBandActive.data(), n);
    }

    const auto stored = [](const SplitLanes& lanes, int b)
    { return kx::joined(lanes.base[b], lanes.offset[b]); };
    for (int k = 0; k < detectors; ++k)
        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            const LaneFollowers& f = state[k];
            bandDynamics[static_cast<size_t>(b)][static_cast<size_t>(k)] = {stored(f.ms12, b),
                                                                            stored(f.ms2s, b),
                                                                            stored(f.attackLevelDb, b),
                                                                            stored(f.releaseLevelDb, b),
                                                                            stored(f.attackGainDb, b),
                                                                            stored(f.releaseGainDb, b),
                                                                            stored(f.defaultAttackGainDb, b),
                                                                            stored(f.defaultReleaseGainDb, b),
                                                                            stored(f.outputGainDb, b)};
        }
}

void KX1Processor::resetBandDynamics(int band) noexcept
{
    bandDynamics[band][0] = kx::BandDynamics{};
    bandDynamics[band][1] = kx::BandDynamics{};
}
