// Automatic band gains: automatic sub, masking and upward compression, applied to the five bands
// and to the gains of their LOFI wet parts. Audio thread only; nothing allocates.
#pragma once

#include "engine/BandAnalysis.h"

namespace kx
{

// Per-chunk values of the automatic band gains.
struct AutoGainSettings
{
    bool autosub = false;
    bool mask = false;
    float up = 0.0f;          // upward amount, 0 to 1
    bool enabled = false;     // at least one of the three controls is on
    float fastCoef = 0.0f;    // 20 ms level follower
    float slowCoef = 0.0f;    // 2 s level follower
    float subDownCoef = 0.0f; // 15 ms, automatic sub cutting deeper
    float subUpCoef = 0.0f;   // 250 ms, automatic sub moving back up
    float maskCoef = 0.0f;    // 60 ms, masking both ways
    float upRiseCoef = 0.0f;  // 120 ms, upward gain rising
    float upFallCoef = 0.0f;  // 20 ms, upward gain falling
};

// autosubValue, maskValue and upwardValue are the raw parameter values; fs the oversampled rate.
AutoGainSettings makeAutoGainSettings(float autosubValue, float maskValue, float upwardValue,
                                      float fs) noexcept;

constexpr int autoGainBandCount = 5;

// Runs the three controls over numSamples samples. bands: ten channels (band b, channel c at
// 2b + c), changed in place; lofiGains: ten channels, multiplied for the bands whose lofiActive
// flag is set; analysis: five records. With every control off the records are zeroed and nothing
// else is touched.
void applyAutomaticGains(const AutoGainSettings& settings, BandAnalysis* analysis, float* const* bands,
                         float* const* lofiGains, const bool* lofiActive, int numSamples) noexcept;

} // namespace kx
