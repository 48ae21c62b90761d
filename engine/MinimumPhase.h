// Rebuilds a stored impulse table at another sample rate as a minimum-phase response.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kx
{

// Rate at which the built-in impulse tables are defined, Hz.
constexpr double impulseTableRate = 44100.0;

// Returns one channel of ceil(length x targetRate / 44100) samples: the table's magnitude response in hertz
// up to 19 kHz, faded out by 22.05 kHz and held at -120 dB above, with minimum phase (no pre-ringing, least
// delay). Not normalised. Allocates; runs on the preparing thread only.
juce::AudioBuffer<float> makeMinimumPhaseResponse(const float* table, int length, double targetRate);

} // namespace kx
