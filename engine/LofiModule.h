// LOFI colouring: per-chunk values, the per-band colouring step and the wet-sum helpers.
// Everything here runs on the audio thread and never allocates.
#pragma once

#include "engine/LofiState.h"
#include "engine/ParameterChoices.h"
#include "engine/Routing.h"
#include "engine/dsp/Svf.h"

#include <array>
#include <optional>

namespace juce
{
class Random;
}

namespace kx
{

// Values derived once per chunk from "Lofi Mode" and "Lofi" at the oversampled rate.
struct LofiChunkSettings
{
    LofiMode mode = LofiMode::off;
    bool active = false;         // a flavour is selected and the wet share is above 0
    float amount = 0.0f;         // a, 0 to 1
    float wet = 0.0f;            // w, share of each sample that leaves the band
    float drive = 1.0f;          // linear saturation drive
    float sqrtDrive = 1.0f;      // level compensation divisor
    float bias = 0.0f;           // asymmetry of the saturation curve
    float envelopeDrive = 0;     // k (SAMPLER)
    float attackCoef = 0.0f;     // 2 ms envelope attack (SAMPLER)
    float releaseCoef = 0.0f;    // 80 ms envelope release (SAMPLER)
    float crush = 0.0f;          // u, 0 to 1 (SAMPLER)
    float quantScale = 32768.0f; // L, quantiser steps per unit (SAMPLER)
    float holdRatio = 1.0f;      // hold phase advance per sample (SAMPLER)
    float noise = 0.0f;          // noise floor level n (SAMPLER)
    float cutoffHz = 20000.0f;   // wet-sum low-pass cutoff
    float q = 0.70710677f;       // wet-sum low-pass Q
};

// modeValue and amountValue are the raw parameter values; fs the oversampled rate.
LofiChunkSettings makeLofiChunkSettings(float modeValue, float amountValue, float fs) noexcept;

// Redesigns the wet-sum low-pass when the flavour changed or the cutoff moved by more than 1 Hz
// (a change of Q alone keeps the old design); designedMode is empty before the first design. Returns true
// when it redesigned.
bool refreshLofiFilter(const LofiChunkSettings& settings, double osRate, SvfCoeffs& coeffs, float& designedHz,
                       std::optional<LofiMode>& designedMode) noexcept;

// Colours one channel of one band in place: band keeps the dry remainder (1 - w) x, wet receives
// w y, gain is set to 1. Requires settings.active. noise is drawn once per sample above a = 0.8.
void processLofiChannel(const LofiChunkSettings& settings, LofiState& state, float* band, float* wet,
                        float* gain, int numSamples, juce::Random& noise) noexcept;

// The same for `channels` channels at once (up to 2 x numBands), channel c with *states[c], band[c], wet[c]
// and gain[c]: the same results as one call per channel in that order, the noise drawn for channel 0 first,
// then for channel 1, and so on.
void processLofiChannels(const LofiChunkSettings& settings, LofiState* const* states, float* const* band,
                         float* const* wet, float* const* gain, int channels, int numSamples,
                         juce::Random& noise) noexcept;

// Per chunk: true for each band the band step ran on.
using LofiBandFlags = std::array<bool, numBands>;

// True when the band step ran on at least one band in the chunk.
inline bool anyLofiBandActive(const LofiBandFlags& lofiBandActive) noexcept
{
    for (bool active : lofiBandActive)
        if (active)
            return true;
    return false;
}

// sum[i] += wet[i] x gain[i]
void accumulateLofiWet(float* sum, const float* wet, const float* gain, int numSamples) noexcept;

// Replaces each sample of left and right by the low output of the state-variable filter; states[0] and
// states[1] are the two channels' states.
void lowPassInPlace(float* left, float* right, int numSamples, const SvfCoeffs& coeffs,
                    SvfState* states) noexcept;

} // namespace kx
