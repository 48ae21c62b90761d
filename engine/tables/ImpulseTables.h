// The two built-in LOFI impulse tables, defined at 44100 Hz (the minimum-phase rebuild keeps only their
// length and magnitude response).
#pragma once

namespace kx
{

constexpr int samplerImpulseLength = 4096; // 92.9 ms
constexpr int tapeImpulseLength = 16384;   // 371.5 ms

// SAMPLER: nearly flat, low end blocked, rising to +1.4 dB near 18.2 kHz, cut steeply above 21 kHz.
extern const float samplerImpulseTable[samplerImpulseLength];

// TAPE: rippled head bump below 40 Hz, lift near 138 Hz, shallow dip near 600 Hz, gradual loss of the top.
extern const float tapeImpulseTable[tapeImpulseLength];

} // namespace kx
