// The module chains of the bands with COMP: COMP, ATTACK, RELEASE and SIDECHAIN in the user's order. The
// bands run side by side in vector lanes (lane b = band b; a second set of lanes for the second detector),
// each lane walking its own route through masked steps: every lane's arithmetic is that of the one-band
// walk, step for step, so the results do not depend on which bands share the lanes.
#include "engine/KX1Processor.h"

#include "engine/dsp/CpuDispatch.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

// The lanes are plain GCC vectors passed between inlined helpers; their ABI never meets another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
using Lanes = float __attribute__((vector_size(32)));
using LaneMask = int __attribute__((vector_size(32)));
constexpr int laneCount = 8;

inline Lanes select(LaneMask m, Lanes a, Lanes b) noexcept
{
    return m ? a : b;
}

// What each lane does at one chain position; a position no lane uses costs nothing.
struct PositionMasks
{
    LaneMask comp{}, attackLevel{}, attackGain{}, releaseLevel{}, releaseGain{}, sidechainLevel{},
        sidechainGain{};
    bool anyComp = false, anyAttackLevel = false, anyAttackGain = false, anyReleaseLevel = false,
         anyReleaseGain = false, anySidechainLevel = false, anySidechainGain = false;
};

struct ChainPlan
{
    PositionMasks positions[kx::maxChainModules];
    int positionCount = 0;
    LaneMask fallbackAttack{}, fallbackRelease{}; // lanes whose route lacks ATTACK, RELEASE
    bool anyFallbackAttack = false, anyFallbackRelease = false;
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
            switch (route.modules[static_cast<size_t>(k)])
            {
            case kx::ModuleId::COMP:
                mark(p.comp, p.anyComp);
                compDone = true;
                break;
            case kx::ModuleId::ATTACK:
                compDone ? mark(p.attackGain, p.anyAttackGain) : mark(p.attackLevel, p.anyAttackLevel);
                break;
            case kx::ModuleId::RELEASE:
                compDone ? mark(p.releaseGain, p.anyReleaseGain) : mark(p.releaseLevel, p.anyReleaseLevel);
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
            plan.fallbackAttack[b] = -1;
            plan.anyFallbackAttack = true;
        }
        if (!route.hasRelease)
        {
            plan.fallbackRelease[b] = -1;
            plan.anyFallbackRelease = true;
        }
    }
    return plan;
}

// Samples per pass of the band chains.
constexpr int stretch = 128;

// The followers of one detector of every band, one band per lane.
struct LaneFollowers
{
    Lanes ms12, ms2s, attackLevelDb, releaseLevelDb, attackGainDb, releaseGainDb, defaultAttackGainDb,
        defaultReleaseGainDb, outputGainDb;
};

// A rising level is slowed by c, a falling one followed at once (rising: x above the state).
inline Lanes followRising(Lanes state, Lanes x, float c) noexcept
{
    return select(x > state, c * state + (1.0f - c) * x, x);
}

inline Lanes followFalling(Lanes state, Lanes x, float c) noexcept
{
    return select(x < state, c * state + (1.0f - c) * x, x);
}

// The compressor's static curve (GainCurve.h) lane by lane.
inline Lanes staticGainLanes(Lanes over, float kneeDb, float slope) noexcept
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

// One follower of the walk over a stretch: in the lanes of `mask`, each sample of x moves the follower's
// state (the member of each detector's followers), which then takes the sample's place.
template <int Detectors, typename Follow>
inline __attribute__((always_inline)) void followThrough(LaneMask mask, Lanes LaneFollowers::*follower,
                                                         LaneFollowers* d, Lanes (*x)[stretch], float c,
                                                         Follow follow, int n) noexcept
{
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < Detectors; ++k)
        {
            Lanes& state = d[k].*follower;
            state = select(mask, follow(state, x[k][j], c), state);
            x[k][j] = select(mask, state, x[k][j]);
        }
}

// The walk of every lane's route over a stretch of n samples, for `Detectors` detectors at once: level v and
// long-term level in, the total gain in dB (the smoothed gain plus the makeup) out. Modules before COMP shape
// v, modules after it the gain g. The walk goes position by position through the whole stretch: each lane
// meets at most one module at a position, and every sample still takes exactly its own steps in its own
// order, while each follower's recursion runs on its own (the detectors' side by side).
template <int Detectors>
inline __attribute__((always_inline)) void
walkPositions(const ChainPlan& plan, const kx::ChunkSettings& s, LaneFollowers* d, Lanes (*v)[stretch],
              const Lanes (*longTermLevel)[stretch], const float* detPower, const float* detGain,
              const float* detMakeup, Lanes (*g)[stretch], int n) noexcept
{
    const float sidechainKeep = 1.0f - s.sidechainAmount;
    for (int k = 0; k < Detectors; ++k)
        std::fill(g[k], g[k] + n, Lanes{});

    for (int position = 0; position < plan.positionCount; ++position)
    {
        const PositionMasks& p = plan.positions[position];
        if (p.anyComp)
            for (int k = 0; k < Detectors; ++k)
                for (int j = 0; j < n; ++j)
                {
                    const Lanes longTermDb = longTermLevel[k][j] + 6.0f;
                    const Lanes thresholdLanes = Lanes{} + s.thresholdDb;
                    const Lanes above = select(longTermDb < s.thresholdDb, thresholdLanes, longTermDb);
                    const Lanes threshold = s.thresholdDb + s.dynamicAmount * (above - s.thresholdDb);
                    g[k][j] =
                        select(p.comp, staticGainLanes(v[k][j] - threshold, s.kneeDb, s.slope), g[k][j]);
                }
        if (p.anyAttackLevel)
            followThrough<Detectors>(p.attackLevel, &LaneFollowers::attackLevelDb, d, v, s.attackCoef,
                                     followRising, n);
        if (p.anyAttackGain)
            followThrough<Detectors>(p.attackGain, &LaneFollowers::attackGainDb, d, g, s.attackCoef,
                                     followFalling, n);
        if (p.anyReleaseLevel)
            followThrough<Detectors>(p.releaseLevel, &LaneFollowers::releaseLevelDb, d, v, s.releaseCoef,
                                     followFalling, n);
        if (p.anyReleaseGain)
            followThrough<Detectors>(p.releaseGain, &LaneFollowers::releaseGainDb, d, g, s.releaseCoef,
                                     followRising, n);
        if (p.anySidechainLevel)
            for (int k = 0; k < Detectors; ++k)
                for (int j = 0; j < n; ++j)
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
                for (int j = 0; j < n; ++j)
                    g[k][j] = select(p.sidechainGain, g[k][j] + s.sidechainAmount * detGain[j], g[k][j]);
    }

    if (plan.anyFallbackAttack)
        followThrough<Detectors>(plan.fallbackAttack, &LaneFollowers::defaultAttackGainDb, d, g,
                                 s.defaultAttackCoef, followFalling, n);
    if (plan.anyFallbackRelease)
        followThrough<Detectors>(plan.fallbackRelease, &LaneFollowers::defaultReleaseGainDb, d, g,
                                 s.defaultReleaseCoef, followRising, n);

    for (int j = 0; j < n; ++j)
        for (int k = 0; k < Detectors; ++k)
        {
            d[k].outputGainDb = s.gainSmoothCoef * d[k].outputGainDb + (1.0f - s.gainSmoothCoef) * g[k][j];
            g[k][j] = d[k].outputGainDb + detMakeup[j];
        }
}

KX_DISPATCHED_EXACT void walkStretch(const ChainPlan& plan, const kx::ChunkSettings& s, LaneFollowers* d,
                                     int detectors, Lanes (*level)[stretch],
                                     const Lanes (*longTermLevel)[stretch], const float* detPower,
                                     const float* detGain, const float* detMakeup, Lanes (*totalDb)[stretch],
                                     int n) noexcept
{
    if (detectors == 2)
        walkPositions<2>(plan, s, d, level, longTermLevel, detPower, detGain, detMakeup, totalDb, n);
    else
        walkPositions<1>(plan, s, d, level, longTermLevel, detPower, detGain, detMakeup, totalDb, n);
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
            f.ms12[b] = d.ms12;
            f.ms2s[b] = d.ms2s;
            f.attackLevelDb[b] = d.attackLevelDb;
            f.releaseLevelDb[b] = d.releaseLevelDb;
            f.attackGainDb[b] = d.attackGainDb;
            f.releaseGainDb[b] = d.releaseGainDb;
            f.defaultAttackGainDb[b] = d.defaultAttackGainDb;
            f.defaultReleaseGainDb[b] = d.defaultReleaseGainDb;
            f.outputGainDb[b] = d.outputGainDb;
        }

    // Each stretch of the chunk in three passes, the same steps per sample, band and detector as one loop
    // would take: the mean squares and their levels (logarithms as vectors), then the module walk and the
    // followers (in dB), then the linear gains (powers as vectors).
    Lanes level[2][stretch], longTermLevel[2][stretch], totalDb[2][stretch];

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min(stretch, numSamples - start);

        // The detectors' magnitudes, band by band into the lanes, then the mean squares of every lane at
        // once.
        for (int k = 0; k < detectors; ++k)
            std::fill(level[k], level[k] + n, Lanes{});
        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            // The detector hears the band with its LOFI wet part when LOFI ran before COMP.
            const bool lofiActive = flags.lofiBandActive[static_cast<size_t>(b)];
            const float* const x0 = bandBuffer.getReadPointer(2 * b) + start;
            const float* const x1 = bandBuffer.getReadPointer(2 * b + 1) + start;
            const float* const wet0 = lofiWetBuffer.getReadPointer(2 * b) + start;
            const float* const wet1 = lofiWetBuffer.getReadPointer(2 * b + 1) + start;
            for (int j = 0; j < n; ++j)
            {
                const float in0 = lofiActive ? x0[j] + wet0[j] : x0[j];
                const float in1 = lofiActive ? x1[j] + wet1[j] : x1[j];
                if (detectors == 1)
                    level[0][j][b] = std::max(std::abs(in0), std::abs(in1));
                else
                {
                    level[0][j][b] = std::abs(in0);
                    level[1][j][b] = std::abs(in1);
                }
            }
        }
        for (int k = 0; k < detectors; ++k)
        {
            LaneFollowers& d = state[k];
            for (int j = 0; j < n; ++j)
            {
                const Lanes e = level[k][j];
                d.ms12 = s.levelCoef * d.ms12 + e * ((1.0f - s.levelCoef) * e);
                d.ms2s = s.longTermCoef * d.ms2s + e * ((1.0f - s.longTermCoef) * e);
                level[k][j] = 2.0f * d.ms12 + 1e-12f;
                longTermLevel[k][j] = 2.0f * d.ms2s + 1e-12f;
            }
        }

        for (int k = 0; k < detectors; ++k)
        {
            auto* const levels = reinterpret_cast<float*>(level[k]);
            auto* const longTermLevels = reinterpret_cast<float*>(longTermLevel[k]);
            kx::log10Array(levels, levels, n * laneCount);
            kx::log10Array(longTermLevels, longTermLevels, n * laneCount);
            for (int j = 0; j < n; ++j)
            {
                level[k][j] *= 10.0f;
                longTermLevel[k][j] *= 10.0f;
            }
        }

        walkStretch(plan, s, state, detectors, level, longTermLevel, detPower + start, detGain + start,
                    detMakeup + start, totalDb, n);

        for (int k = 0; k < detectors; ++k)
        {
            // Linear gains, exactly 0 far down (never a denormal); parked in the level array.
            auto* const gains = reinterpret_cast<float*>(level[k]);
            const auto* const totals = reinterpret_cast<const float*>(totalDb[k]);
            for (int i = 0; i < n * laneCount; ++i)
                gains[i] = totals[i] / 20.0f;
            kx::exp10Array(gains, gains, n * laneCount);
            for (int i = 0; i < n * laneCount; ++i)
                gains[i] = totals[i] > -200.0f ? gains[i] : 0.0f;
        }

        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            float* const x0 = bandBuffer.getWritePointer(2 * b) + start;
            float* const x1 = bandBuffer.getWritePointer(2 * b + 1) + start;
            const Lanes* const g0 = level[0];
            const Lanes* const g1 = detectors == 1 ? level[0] : level[1];
            for (int j = 0; j < n; ++j)
            {
                x0[j] *= g0[j][b];
                x1[j] *= g1[j][b];
            }
            if (flags.lofiBandActive[static_cast<size_t>(b)])
            {
                float* const lofiGain0 = lofiGainBuffer.getWritePointer(2 * b) + start;
                float* const lofiGain1 = lofiGainBuffer.getWritePointer(2 * b + 1) + start;
                for (int j = 0; j < n; ++j)
                {
                    lofiGain0[j] = g0[j][b];
                    lofiGain1[j] = g1[j][b];
                }
            }
        }
    }

    for (int k = 0; k < detectors; ++k)
        for (int b = 0; b < kx::numBands; ++b)
        {
            if ((bands & (1u << b)) == 0)
                continue;
            const LaneFollowers& f = state[k];
            bandDynamics[static_cast<size_t>(b)][static_cast<size_t>(k)] = {
                f.ms12[b],         f.ms2s[b],          f.attackLevelDb[b],       f.releaseLevelDb[b],
                f.attackGainDb[b], f.releaseGainDb[b], f.defaultAttackGainDb[b], f.defaultReleaseGainDb[b],
                f.outputGainDb[b]};
        }
}

void KX1Processor::resetBandDynamics(int band) noexcept
{
    bandDynamics[band][0] = kx::BandDynamics{};
    bandDynamics[band][1] = kx::BandDynamics{};
}
