// Follower states of one band and channel of the compressor chain (levels and gains in dB), in double
// precision: in single precision a slow follower at a high oversampled rate stops short of its target.
#pragma once

namespace kx
{
struct BandDynamics
{
    double ms12 = 0.0;                 // 12 ms mean square of the detector input
    double ms2s = 0.0;                 // 2 s mean square of the detector input
    double attackLevelDb = -120.0;     // ATTACK before COMP: level follower
    double releaseLevelDb = -120.0;    // RELEASE before COMP: level follower
    double attackGainDb = 0.0;         // ATTACK after COMP: gain follower
    double releaseGainDb = 0.0;        // RELEASE after COMP: gain follower
    double defaultAttackGainDb = 0.0;  // 10 ms gain follower when ATTACK is not routed
    double defaultReleaseGainDb = 0.0; // 200 ms gain follower when RELEASE is not routed
    double outputGainDb = 0.0;         // final 1.5 ms smoothed gain
};
} // namespace kx
