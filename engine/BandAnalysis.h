// Followers and smoothed gains of the automatic band gains, per band, in double precision (slow followers
// at high oversampled rates reach their targets).
#pragma once

namespace kx
{
struct BandAnalysis
{
    double ms20 = 0.0;          // 20 ms mean square of the band's power
    double ms2s = 0.0;          // 2 s mean square of the same power
    double autosubGainDb = 0.0; // smoothed automatic-sub gain (SUB only)
    double maskGainDb = 0.0;    // smoothed masking gain
    double upwardGainDb = 0.0;  // smoothed upward-compression gain
};
} // namespace kx
