// Automatic band gains: level followers per band, automatic sub, masking between neighbours and
// upward compression, summed in dB and applied per sample. Audio thread only.
#include "engine/AutomaticGains.h"

#include "engine/KX1Processor.h"
#include "engine/dsp/CpuDispatch.h"
#include "engine/dsp/Lanes.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/SplitState.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

// The lanes are plain GCC vectors passed between inlined helpers; their ABI never meets another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kx
{

AutoGainSettings makeAutoGainSettings(float autosubValue, float maskValue, float upwardValue,
                                      float fs) noexcept
{
    AutoGainSettings s;
    s.autosub = autosubValue > 0.5f;
    s.mask = maskValue > 0.5f;
    s.up = upwardValue * 0.01f;
    s.enabled = s.autosub || s.mask || s.up > 0.0f;
    if (!s.enabled)
        return s;

    s.fastCoef = onePoleCoeff(0.02f, fs);
    s.slowCoef = onePoleCoeff(2.0f, fs);
    s.subDownCoef = onePoleCoeff(0.015f, fs);
    s.subUpCoef = onePoleCoeff(0.25f, fs);
    s.maskCoef = onePoleCoeff(0.06f, fs);
    s.upRiseCoef = onePoleCoeff(0.12f, fs);
    s.upFallCoef = onePoleCoeff(0.02f, fs);
    return s;
}

namespace
{

constexpr int sub = 0;
constexpr int low = 1;
constexpr int mid = 2;
constexpr int high = 3;
constexpr int n = autoGainBandCount;
constexpr int stretch = 128;

// Limits on the logarithms' arguments (mean squares in the level convention), each 0.999 of the exact one:
// the rest's share 10^-1.4 (14 dB) and the sub's excess 10^1 (10 dB) of automatic sub, the floor 10^-7.2
// (-72 dB) and the dip 10^0.6 (6 dB) of upward.
constexpr float restShare = 0.039810717f;
constexpr float subExcess = 10.0f * 0.999f;
constexpr float upwardFloor = 6.3095734e-8f * 0.999f;
constexpr float upwardDip = 3.9810717f * 0.999f;
// Compared with a product that may overflow only when the other side is far larger.
constexpr float largeArgument = 1e30f;

using SplitLanes8 = SplitStateOf<Lanes8>;

// The followers and smoothed gains of the five bands side by side in vector lanes (lane b = band b; the
// lanes above run on zeros and are never stored): lane-wise arithmetic, so each band gets exactly the result
// of its own scalar steps. Each is held as a float and an offset that takes back its rounding after every
// stretch (SplitState.h), the automatic sub's gain in double precision: slow followers reach their targets
// at every oversampled rate.
struct LaneState
{
    SplitLanes8 ms20{}, ms2s{}, maskGain{}, upwardGain{};
    double autosubGain = 0.0;
};

// In place: Clang refuses eight-lane vectors passed or returned by value in the baseline version (compiled
// without AVX), even by a function always inlined.
inline __attribute__((always_inline)) void lanesMin(Lanes8& a, float b) noexcept
{
    a = b < a ? Lanes8{} + b : a; // std::min(a, b), lane by lane
}

// One stretch of `count` samples from `start`, in passes with the same steps per sample and band as one
// loop would take, so that the logarithms and powers run as vectors and the bands' recursions side by side:
// each band's power, the followers in lanes, their levels, the three controls in lanes (in dB), then the
// linear gains.
KX_DISPATCHED_EXACT void runStretch(const AutoGainSettings& settings, LaneState& state, float* const* bands,
                                    float* const* lofiGains, const bool* lofiActive, int start,
                                    int count) noexcept
{
    // Copies that no store into the arrays can reach: the followers stay in registers.
    const AutoGainSettings s = settings;
    LaneState st = state;
    FollowerRunOf<Lanes8> ms20 = runFrom(st.ms20), ms2s = runFrom(st.ms2s), maskGain = runFrom(st.maskGain),
                          upwardGain = runFrom(st.upwardGain);
    const bool needFast = s.mask || s.up > 0.0f;
    const bool needSlow = s.up > 0.0f;
    const float upLimit = 12.0f * s.up;

    float power[n][stretch], fast[n][stretch], slow[n][stretch], total[n][stretch];
    float subLevel[stretch], restLevel[stretch], midLevel[stretch];
    const float* powerRows[n];
    float *fastRows[n], *slowRows[n], *totalRows[n];
    for (int b = 0; b < n; ++b)
    {
        powerRows[b] = power[b];
        fastRows[b] = fast[b];
        slowRows[b] = slow[b];
        totalRows[b] = total[b];
        const float* const left = bands[2 * b] + start;
        const float* const right = bands[2 * b + 1] + start;
        for (int j = 0; j < count; ++j)
            power[b][j] = std::max(left[j] * left[j], right[j] * right[j]);
    }

    // The 20 ms and 2 s mean squares, parked in fast and slow.
    for (int t = 0; t < count; t += 8)
    {
        const int m = std::min(8, count - t);
        Lanes8 p[8], f[8], sl[8];
        loadTile(powerRows, n, t, m, p);
        for (int j = 0; j < m; ++j)
        {
            ms20 = stepped(ms20, p[j], s.fastCoef);
            ms2s = stepped(ms2s, p[j], s.slowCoef);
            f[j] = ms20.base;
            sl[j] = ms2s.base;
        }
        storeTile(f, fastRows, n, t, m);
        storeTile(sl, slowRows, n, t, m);
    }

    // Levels in dB: 10 log10 of the arguments. Where a control's result is surely the same for every sample
    // of the stretch whatever the exact levels, their logarithms are left out (the margins, 0.999 of the
    // arguments' limits, are about 0.004 dB, far above the logarithms' rounding).
    int autosubQuiet = 0;
    if (s.autosub)
    {
        autosubQuiet = 1;
        for (int j = 0; j < count; ++j)
        {
            subLevel[j] = meanSquareToDbArgument(fast[sub][j] + fast[low][j]);
            restLevel[j] =
                meanSquareToDbArgument((((fast[0][j] + fast[1][j]) + fast[2][j]) + fast[3][j]) + fast[4][j]);
            midLevel[j] = meanSquareToDbArgument(fast[mid][j] + fast[high][j]);
            // No excess: the sub at most 10 dB above the louder of the rest less 14 dB and the mid.
            const float louder = std::max(restLevel[j] * restShare, midLevel[j]);
            const bool noExcess = (subLevel[j] <= largeArgument) & (subLevel[j] <= louder * subExcess);
            autosubQuiet &= noExcess ? 1 : 0;
        }
    }
    const auto toDb = [count](float* values)
    {
        log10Array(values, values, count);
        for (int j = 0; j < count; ++j)
            values[j] *= 10.0f;
    };
    for (int b = 0; b < n; ++b)
    {
        // No upward gain wanted: the band below -72 dB or not 6 dB below its long-term level.
        int upwardQuiet = needSlow ? 1 : 0;
        for (int j = 0; j < count; ++j)
        {
            const float level = meanSquareToDbArgument(fast[b][j]);
            const float longTerm = meanSquareToDbArgument(slow[b][j]);
            fast[b][j] = level;
            slow[b][j] = longTerm;
            const bool noDip = (longTerm <= largeArgument) & (longTerm <= level * upwardDip);
            upwardQuiet &= ((level <= upwardFloor) | noDip) ? 1 : 0;
        }
        if (upwardQuiet != 0)
        {
            // Levels that ask for no upward gain, and the fast one for nothing else unless masking reads it.
            std::fill(slow[b], slow[b] + count, -1000.0f);
            if (!s.mask)
                std::fill(fast[b], fast[b] + count, 0.0f);
            else
                toDb(fast[b]);
            continue;
        }
        if (needFast)
            toDb(fast[b]);
        if (needSlow)
            toDb(slow[b]);
    }
    if (s.autosub && autosubQuiet == 0)
    {
        toDb(subLevel);
        toDb(restLevel);
        toDb(midLevel);
    }

    // The controls, summed per band in the order automatic sub, masking, upward.
    const LaneMask8 lowerOfAPair = {-1, -1, -1, -1, 0, 0, 0, 0}; // bands 0 to 3 have a neighbour above
    for (int t = 0; t < count; t += 8)
    {
        const int m = std::min(8, count - t);
        Lanes8 fastDb[8], slowDb[8], sums[8];
        if (needFast)
            loadTile(fastRows, n, t, m, fastDb);
        if (needSlow)
            loadTile(slowRows, n, t, m, slowDb);
        for (int j = 0; j < m; ++j)
        {
            Lanes8 sum{};

            if (s.autosub)
            {
                const int i = t + j;
                const float excess = autosubQuiet != 0
                                         ? 0.0f
                                         : subLevel[i] - std::max(restLevel[i] - 14.0f, midLevel[i]) - 10.0f;
                const float target = excess > 0.0f ? -0.6f * excess : 0.0f;
                // Both steps at once, then the one for the direction: the choice waits on no multiply.
                const double down = onePoleStepWide(st.autosubGain, target, s.subDownCoef);
                const double up = onePoleStepWide(st.autosubGain, target, s.subUpCoef);
                st.autosubGain = st.autosubGain > target ? down : up;
                const auto autosubGain = static_cast<float>(st.autosubGain);
                Lanes8 gain{};
                gain[sub] = autosubGain;
                gain[low] = 0.35f * autosubGain;
                sum += gain;
            }

            if (s.mask)
            {
                // Band b against band b + 1: the pair (b - 1, b) raises band b first, then (b, b + 1) lowers
                // it.
                const Lanes8 level = fastDb[j];
                const Lanes8 above = __builtin_shufflevector(level, level, 1, 2, 3, 4, 5, 6, 7, 7);
                const Lanes8 ex = level - above - 15.0f;
                const LaneMask8 masks = lowerOfAPair & (above >= -70.0f) & (ex > 0.0f);
                Lanes8 cut = 0.15f * ex;
                lanesMin(cut, 2.0f);
                Lanes8 lift = 0.1f * ex;
                lanesMin(lift, 1.5f);
                const LaneMask8 noMask{};
                const LaneMask8 masked = __builtin_shufflevector(masks, noMask, 8, 0, 1, 2, 3, 4, 5, 6);
                const Lanes8 liftOfBelow = __builtin_shufflevector(lift, lift, 0, 0, 1, 2, 3, 4, 5, 6);
                Lanes8 target{};
                target = masked ? target + liftOfBelow : target;
                target = masks ? target - cut : target;
                maskGain = stepped(maskGain, target, s.maskCoef);
                sum += maskGain.base;
            }

            if (s.up > 0.0f)
            {
                const Lanes8 d = slowDb[j] - 6.0f - fastDb[j];
                const Lanes8 zero{};
                Lanes8 wanted = 0.6f * d * s.up;
                lanesMin(wanted, upLimit);
                const Lanes8 target = ((fastDb[j] > -72.0f) & (d > 0.0f)) ? wanted : zero;
                // Both steps, then the one for the direction: the choice waits on no multiply.
                const FollowerRunOf<Lanes8> rise = stepped(upwardGain, target, s.upRiseCoef);
                const FollowerRunOf<Lanes8> fall = stepped(upwardGain, target, s.upFallCoef);
                upwardGain = where(target > upwardGain.base, rise, fall);
                sum += upwardGain.base;
            }

            sums[j] = sum;
        }
        storeTile(sums, totalRows, n, t, m);
    }

    st.ms20 = ended(ms20);
    st.ms2s = ended(ms2s);
    st.maskGain = ended(maskGain);
    st.upwardGain = ended(upwardGain);
    state = st;

    // A band whose total stays within 1e-6 dB of 0 is left as it is, bit for bit.
    for (int b = 0; b < n; ++b)
    {
        int anyGain = 0;
        float gain[stretch];
        for (int j = 0; j < count; ++j)
            anyGain |= std::abs(total[b][j]) > 1e-6f ? 1 : 0;
        for (int j = 0; j < count; ++j)
            gain[j] = total[b][j] / 20.0f;
        if (anyGain == 0)
            continue;
        exp10Array(gain, gain, count);
        for (int j = 0; j < count; ++j)
            if (std::abs(total[b][j]) <= 1e-6f)
                gain[j] = 1.0f;

        float* const left = bands[2 * b] + start;
        float* const right = bands[2 * b + 1] + start;
        for (int j = 0; j < count; ++j)
        {
            left[j] *= gain[j];
            right[j] *= gain[j];
        }
        if (lofiActive[b])
        {
            float* const wetLeft = lofiGains[2 * b] + start;
            float* const wetRight = lofiGains[2 * b + 1] + start;
            for (int j = 0; j < count; ++j)
            {
                wetLeft[j] *= gain[j];
                wetRight[j] *= gain[j];
            }
        }
    }
}

} // namespace

void applyAutomaticGains(const AutoGainSettings& s, BandAnalysis* analysis, float* const* bands,
                         float* const* lofiGains, const bool* lofiActive, int numSamples) noexcept
{
    if (!s.enabled)
    {
        for (int b = 0; b < n; ++b)
            analysis[b] = BandAnalysis{};
        return;
    }

    LaneState st;
    for (int b = 0; b < n; ++b)
    {
        splitInto(analysis[b].ms20, st.ms20, b);
        splitInto(analysis[b].ms2s, st.ms2s, b);
        splitInto(analysis[b].maskGainDb, st.maskGain, b);
        splitInto(analysis[b].upwardGainDb, st.upwardGain, b);
    }
    st.autosubGain = analysis[sub].autosubGainDb;

    for (int start = 0; start < numSamples; start += stretch)
        runStretch(s, st, bands, lofiGains, lofiActive, start, std::min(stretch, numSamples - start));

    for (int b = 0; b < n; ++b)
    {
        analysis[b].ms20 = joined(st.ms20.base[b], st.ms20.offset[b]);
        analysis[b].ms2s = joined(st.ms2s.base[b], st.ms2s.offset[b]);
        analysis[b].maskGainDb = joined(st.maskGain.base[b], st.maskGain.offset[b]);
        analysis[b].upwardGainDb = joined(st.upwardGain.base[b], st.upwardGain.offset[b]);
    }
    analysis[sub].autosubGainDb = st.autosubGain;
}

} // namespace kx

//==================================================================================================
// The automatic band gains stage of the block driver.

void KX1Processor::automaticBandGains(const kx::LofiBandFlags& lofiBandActive, int numSamples) noexcept
{
    const auto settings = kx::makeAutoGainSettings(autosubParam->load(), maskParam->load(),
                                                   upwardParam->load(), static_cast<float>(osRate));
    float* bands[kx::bandChannels];
    float* lofiGains[kx::bandChannels];
    for (int ch = 0; ch < kx::bandChannels; ++ch)
    {
        bands[ch] = bandBuffer.getWritePointer(ch);
        lofiGains[ch] = lofiGainBuffer.getWritePointer(ch);
    }
    kx::applyAutomaticGains(settings, bandAnalysis.data(), bands, lofiGains, lofiBandActive.data(),
                            numSamples);
}
