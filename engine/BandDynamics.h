// Follower states of one band and channel of the compressor chain (levels and gains in dB).
#pragma once

namespace kx
{
struct BandDynamics
{
    float ms12 = 0.0f;                 // 12 ms mean square of the detector input
    float ms2s = 0.0f;                 // 2 s mean square of the detector input
    float attackLevelDb = -120.0f;     // ATTACK before COMP: level follower
    float releaseLevelDb = -120.0f;    // RELEASE before COMP: level follower
    float attackGainDb = 0.0f;         // ATTACK after COMP: gain follower
    float releaseGainDb = 0.0f;        // RELEASE after COMP: gain follower
    float defaultAttackGainDb = 0.0f;  // 10 ms gain follower when ATTACK is not routed
    float defaultReleaseGainDb = 0.0f; // 200 ms gain follower when RELEASE is not routed
    float outputGainDb = 0.0f;         // final 1.5 ms smoothed gain
};
} // namespace kx
