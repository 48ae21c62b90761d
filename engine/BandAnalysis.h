// Followers and smoothed gains of the automatic band gains, per band.
#pragma once

namespace kx
{
struct BandAnalysis
{
    float ms20 = 0.0f;          // 20 ms mean square of the band's power
    float ms2s = 0.0f;          // 2 s mean square of the same power
    float autosubGainDb = 0.0f; // smoothed automatic-sub gain (SUB only)
    float maskGainDb = 0.0f;    // smoothed masking gain
    float upwardGainDb = 0.0f;  // smoothed upward-compression gain
};
} // namespace kx
