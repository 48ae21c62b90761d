// Automatic band gains: level followers per band, automatic sub, masking between neighbours and
// upward compression, summed in dB and applied per sample. Audio thread only.
#include "engine/AutomaticGains.h"

#include "engine/KX1Processor.h"
#include "engine/OnePole.h"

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

    for (int i = 0; i < numSamples; ++i)
    {
        float fast[n] = {};
        float slow[n] = {};
        float total[n] = {};

        for (int b = 0; b < n; ++b)
        {
            const float l = bands[2 * b][i];
            const float r = bands[2 * b + 1][i];
            const float p = std::max(l * l, r * r);
            ms20[b] = onePoleStep(ms20[b], p, s.fastCoef);
            ms2s[b] = onePoleStep(ms2s[b], p, s.slowCoef);
            if (needFast)
                fast[b] = meanSquareToDb(ms20[b]);
            if (needSlow)
                slow[b] = meanSquareToDb(ms2s[b]);
        }

        if (s.autosub)
        {
            const float subDb = meanSquareToDb(ms20[sub] + ms20[low]);
            const float restDb =
                meanSquareToDb((((ms20[0] + ms20[1]) + ms20[2]) + ms20[3]) + ms20[4]) - 14.0f;
            const float midDb = meanSquareToDb(ms20[mid] + ms20[high]);
            const float excess = subDb - std::max(restDb, midDb) - 10.0f;
            const float target = excess > 0.0f ? -0.6f * excess : 0.0f;
            autosubGain = onePoleStep(autosubGain, target, autosubGain > target ? s.subDownCoef : s.subUpCoef);
            total[sub] += autosubGain;
            total[low] += 0.35f * autosubGain;
        }

        if (s.mask)
        {
            float target[n] = {};
            for (int lo = 0; lo < n - 1; ++lo)
            {
                const int hi = lo + 1;
                if (fast[hi] >= -70.0f)
                {
                    const float ex = fast[lo] - fast[hi] - 15.0f;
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
                total[b] += maskGain[b];
            }
        }

        if (s.up > 0.0f)
        {
            for (int b = 0; b < n; ++b)
            {
                float target = 0.0f;
                if (fast[b] > -72.0f)
                {
                    const float d = slow[b] - 6.0f - fast[b];
                    if (d > 0.0f)
                        target = std::min(0.6f * d * s.up, upLimit);
                }
                upwardGain[b] =
                    onePoleStep(upwardGain[b], target, target > upwardGain[b] ? s.upRiseCoef : s.upFallCoef);
                total[b] += upwardGain[b];
            }
        }

        for (int b = 0; b < n; ++b)
        {
            if (std::abs(total[b]) <= 1e-6f)
                continue;
            const float g = std::pow(10.0f, total[b] / 20.0f);
            bands[2 * b][i] *= g;
            bands[2 * b + 1][i] *= g;
            if (lofiActive[b])
            {
                lofiGains[2 * b][i] *= g;
                lofiGains[2 * b + 1][i] *= g;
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
    const auto settings = kx::makeAutoGainSettings(autosubParam->load(), maskParam->load(), upwardParam->load(),
                                                   static_cast<float>(osRate));
    float* bands[10];
    float* lofiGains[10];
    for (int ch = 0; ch < 10; ++ch)
    {
        bands[ch] = bandBuffer.getWritePointer(ch);
        lofiGains[ch] = lofiGainBuffer.getWritePointer(ch);
    }
    kx::applyAutomaticGains(settings, bandAnalysis.data(), bands, lofiGains, lofiBandActive.data(),
                            numSamples);
}
