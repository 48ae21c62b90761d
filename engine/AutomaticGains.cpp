// Automatic band gains: level followers per band, automatic sub, masking between neighbours and
// upward compression, summed in dB and applied per sample. Audio thread only.
#include "engine/AutomaticGains.h"

#include "engine/KX1Processor.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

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

} // namespace

void applyAutomaticGains(const AutoGainSettings& s, BandAnalysis* analysis, float* const* bands,
                         float* const* lofiGains, const bool* lofiActive, int numSamples) noexcept
{
    constexpr int n = autoGainBandCount;

    if (!s.enabled)
    {
        for (int b = 0; b < n; ++b)
            analysis[b] = BandAnalysis{};
        return;
    }

    const bool needFast = s.mask || s.up > 0.0f;
    const bool needSlow = s.up > 0.0f;
    const float upLimit = 12.0f * s.up;

    float ms20[n], ms2s[n], maskGain[n], upwardGain[n];
    for (int b = 0; b < n; ++b)
    {
        ms20[b] = analysis[b].ms20;
        ms2s[b] = analysis[b].ms2s;
        maskGain[b] = analysis[b].maskGainDb;
        upwardGain[b] = analysis[b].upwardGainDb;
    }
    float autosubGain = analysis[sub].autosubGainDb;

    // Each stretch of the chunk in three passes, the same steps per sample as one loop would take, so that
    // the logarithms and powers of many samples run as vectors: the followers and their levels, then the
    // three controls (in dB), then the linear gains.
    constexpr int stretch = 128;
    float fast[n][stretch], slow[n][stretch], total[n][stretch];
    float subLevel[stretch], restLevel[stretch], midLevel[stretch];

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min(stretch, numSamples - start);

        for (int j = 0; j < count; ++j)
        {
            const int i = start + j;
            for (int b = 0; b < n; ++b)
            {
                const float l = bands[2 * b][i];
                const float r = bands[2 * b + 1][i];
                const float p = std::max(l * l, r * r);
                ms20[b] = onePoleStep(ms20[b], p, s.fastCoef);
                ms2s[b] = onePoleStep(ms2s[b], p, s.slowCoef);
                fast[b][j] = meanSquareToDbArgument(ms20[b]);
                slow[b][j] = meanSquareToDbArgument(ms2s[b]);
            }
            if (s.autosub)
            {
                subLevel[j] = meanSquareToDbArgument(ms20[sub] + ms20[low]);
                restLevel[j] = meanSquareToDbArgument((((ms20[0] + ms20[1]) + ms20[2]) + ms20[3]) + ms20[4]);
                midLevel[j] = meanSquareToDbArgument(ms20[mid] + ms20[high]);
            }
        }

        // Levels in dB: 10 log10 of the arguments.
        const auto toDb = [count](float* values)
        {
            log10Array(values, values, count);
            for (int j = 0; j < count; ++j)
                values[j] *= 10.0f;
        };
        for (int b = 0; b < n; ++b)
        {
            if (needFast)
                toDb(fast[b]);
            if (needSlow)
                toDb(slow[b]);
        }
        if (s.autosub)
        {
            toDb(subLevel);
            toDb(restLevel);
            toDb(midLevel);
        }

        for (int j = 0; j < count; ++j)
        {
            float sum[n] = {};

            if (s.autosub)
            {
                const float excess = subLevel[j] - std::max(restLevel[j] - 14.0f, midLevel[j]) - 10.0f;
                const float target = excess > 0.0f ? -0.6f * excess : 0.0f;
                autosubGain =
                    onePoleStep(autosubGain, target, autosubGain > target ? s.subDownCoef : s.subUpCoef);
                sum[sub] += autosubGain;
                sum[low] += 0.35f * autosubGain;
            }

            if (s.mask)
            {
                float target[n] = {};
                for (int lo = 0; lo < n - 1; ++lo)
                {
                    const int hi = lo + 1;
                    if (fast[hi][j] >= -70.0f)
                    {
                        const float ex = fast[lo][j] - fast[hi][j] - 15.0f;
                        if (ex > 0.0f)
                        {
                            target[lo] -= std::min(0.15f * ex, 2.0f);
                            target[hi] += std::min(0.1f * ex, 1.5f);
                        }
                    }
                }
                for (int b = 0; b < n; ++b)
                {
                    maskGain[b] = onePoleStep(maskGain[b], target[b], s.maskCoef);
                    sum[b] += maskGain[b];
                }
            }

            if (s.up > 0.0f)
            {
                for (int b = 0; b < n; ++b)
                {
                    float target = 0.0f;
                    if (fast[b][j] > -72.0f)
                    {
                        const float d = slow[b][j] - 6.0f - fast[b][j];
                        if (d > 0.0f)
                            target = std::min(0.6f * d * s.up, upLimit);
                    }
                    upwardGain[b] = onePoleStep(upwardGain[b], target,
                                                target > upwardGain[b] ? s.upRiseCoef : s.upFallCoef);
                    sum[b] += upwardGain[b];
                }
            }

            for (int b = 0; b < n; ++b)
                total[b][j] = sum[b];
        }

        // A band whose total stays within 1e-6 dB of 0 is left as it is, bit for bit.
        for (int b = 0; b < n; ++b)
        {
            bool anyGain = false;
            float gain[stretch];
            for (int j = 0; j < count; ++j)
            {
                anyGain = anyGain || std::abs(total[b][j]) > 1e-6f;
                gain[j] = total[b][j] / 20.0f;
            }
            if (!anyGain)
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

    for (int b = 0; b < n; ++b)
    {
        analysis[b].ms20 = ms20[b];
        analysis[b].ms2s = ms2s[b];
        analysis[b].maskGainDb = maskGain[b];
        analysis[b].upwardGainDb = upwardGain[b];
    }
    analysis[sub].autosubGainDb = autosubGain;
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
