// Triangular dither of the host buffer to 12 or 16 bits. Audio thread only.
#pragma once

namespace juce
{
class Random;
}

namespace kx
{

// Quantiser steps per unit for the "Dither" choice value: 2048 for "12", 32768 for "16",
// 0 for "24" (no dither).
float ditherSteps(float ditherValue) noexcept;

// x = round((x + (r1 - r2) / q) q) / q per sample, halves away from zero, two draws per sample.
void ditherChannel(float* samples, int numSamples, float steps, juce::Random& random) noexcept;

} // namespace kx
