// Deterministic music-like stereo test signal: kick, bass, chord and hi-hat noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kx::testing
{
// Fills left and right with numSamples of a signal that has energy in every band and
// level changes a compressor reacts to. The same arguments always give the same samples; another
// noise seed gives other hats over the same music.
inline void makeMusicLikeSignal(std::vector<float>& left, std::vector<float>& right, int numSamples,
                                double sampleRate, uint32_t noiseSeed = 0x12345678u)
{
    constexpr double twoPi = 6.283185307179586;
    left.assign(static_cast<size_t>(numSamples), 0.0f);
    right.assign(static_cast<size_t>(numSamples), 0.0f);
    uint32_t noise = noiseSeed;
    double kickPhase = 0.0;
    float hatLowPass = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double beat = std::fmod(t, 0.5);   // a kick every half second
        const double tick = std::fmod(t, 0.125); // a hat every eighth of a second

        kickPhase += twoPi * (50.0 + 70.0 * std::exp(-beat / 0.03)) / sampleRate;
        const double kick = 0.6 * std::exp(-beat / 0.15) * std::sin(kickPhase);
        const double bassEnvelope = 0.6 + 0.4 * std::sin(twoPi * 0.25 * t);
        const double bass = 0.2 * bassEnvelope *
                            (std::sin(twoPi * 55.0 * t) + 0.5 * std::sin(twoPi * 110.0 * t) +
                             0.25 * std::sin(twoPi * 165.0 * t));
        const double chordL = 0.08 * (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.18 * t) +
                                      std::sin(twoPi * 329.63 * t) + std::sin(twoPi * 1760.0 * t));
        const double chordR = 0.08 * (std::sin(twoPi * 220.0 * t + 0.3) + std::sin(twoPi * 277.18 * t + 0.7) +
                                      std::sin(twoPi * 329.63 * t + 1.1) + std::sin(twoPi * 2637.0 * t));

        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        const float hat = white - hatLowPass; // a crude high-pass keeps the hats bright
        hatLowPass = 0.7f * hatLowPass + 0.3f * white;
        const double hatLevel = 0.25 * std::exp(-tick / 0.03);

        left[static_cast<size_t>(i)] = static_cast<float>(kick + bass + chordL + hatLevel * hat);
        right[static_cast<size_t>(i)] = static_cast<float>(kick + bass + chordR + 0.8 * hatLevel * hat);
    }
}
} // namespace kx::testing
