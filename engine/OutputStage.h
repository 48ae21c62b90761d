// Output stage: per-chunk values, the analog-phase design and the per-sample output step (band sum
// plus LOFI wet sum, mix, mid/side decoding, LOUD, DC blocker, phase, low cut, output gain).
// Audio thread only; nothing allocates.
#pragma once

#include "engine/ParameterChoices.h"
#include "engine/Routing.h"
#include "engine/dsp/Biquad.h"
#include "engine/dsp/Svf.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

namespace kx
{

// Values derived once per chunk from the output parameters at the oversampled rate.
struct OutputChunkSettings
{
    float mixTarget = 1.0f;        // 0 to 1
    float outputGainTarget = 1.0f; // linear, 0 at -59.9 dB or less
    float dcCoef = 0.0f;           // DC blocker pole, 5 Hz
    bool loud = false;
    bool phaseOn = false;
    PhaseShift shift = PhaseShift::deg180;
    float phaseHz = 80.0f;   // afreq
    int lowCutIndex = 0;     // 0 OFF, 1 "10", 2 "20", 3 "30"
    float lowCutCoef = 0.0f; // low-cut pole, used only when lowCutIndex > 0
};

// Raw parameter values; fs the oversampled rate.
OutputChunkSettings makeOutputChunkSettings(float mix, float outputDb, float loud, float aphase, float afreq,
                                            float ashift, float lowcut, float fs) noexcept;

// [channel][section A, B]
using PhaseSections = std::array<std::array<AllpassSection, 2>, 2>;

// Redesigns the analog-phase sections (the same for both channels) when phase is on and the
// frequency moved by more than 0.05 Hz or the shift changed (designedShift is empty before the first
// design); the section states are kept. Returns true when it redesigned.
bool refreshPhaseSections(const OutputChunkSettings& settings, double osRate, float& designedHz,
                          std::optional<PhaseShift>& designedShift, PhaseSections& sections) noexcept;

using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// The processor's output-stage state, by pointer, one entry per channel.
struct OutputStageState
{
    LinearSmoother* mix = nullptr;
    LinearSmoother* outputGain = nullptr;
    const SvfCoeffs* loudSubCoeffs = nullptr;
    WideSvfState* loudSub[2] = {};
    EqSection* lowShelf[2] = {};
    EqSection* presence[2] = {};
    double* dcX1[2] = {}; // DC blocker: last input
    double* dcY1[2] = {}; // DC blocker: last output
    AllpassSection* phaseA[2] = {};
    AllpassSection* phaseB[2] = {};
    double* lowCutX1[2] = {}; // low cut: last input
    double* lowCutY1[2] = {}; // low cut: last output
};

// The signals of one chunk.
struct OutputStageSignals
{
    const float* bands[bandChannels] = {}; // band b, channel c at 2b + c
    const float* dry[2] = {};
    const float* lofiSum[2] = {}; // null when no band ran LOFI in the chunk
    float* out[2] = {};           // the oversampled main block
    int outChannels = 2;          // 1 or 2
    bool midSide = false;         // bands and dry hold mid and side
};

void runOutputStage(const OutputChunkSettings& settings, OutputStageState& state,
                    const OutputStageSignals& signals, int numSamples) noexcept;

} // namespace kx
