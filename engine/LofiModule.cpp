// LOFI module: per-chunk values, the band step (SAMPLER and TAPE colouring) and the wet-sum path
// (weighted sum, low-pass and convolution). Audio thread only.
#include "engine/LofiModule.h"

#include "engine/KX1Processor.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/VectorMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace kx
{

LofiChunkSettings makeLofiChunkSettings(float modeValue, float amountValue, float fs) noexcept
{
    LofiChunkSettings s;
    s.mode = lofiModeFrom(modeValue);
    const float a = amountValue * 0.01f;
    s.amount = a;

    if (s.mode == LofiMode::off)
    {
        // The low-pass cache keys follow OFF too.
        s.cutoffHz = 20000.0f;
        s.q = 0.70710677f;
        return s;
    }

    s.wet = std::min(4.0f * a, 1.0f);
    s.active = s.wet > 0.0f;

    if (s.mode == LofiMode::sampler)
    {
        s.drive = std::pow(10.0f, 10.0f * a / 20.0f);
        s.bias = 0.05f * a;
        s.envelopeDrive = 3.0f * a;
        s.attackCoef = onePoleCoeff(0.002f, fs);
        s.releaseCoef = onePoleCoeff(0.08f, fs);
        s.crush = std::clamp((a - 0.55f) / 0.45f, 0.0f, 1.0f);
        s.quantScale = std::exp2(15.0f - 4.0f * s.crush);
        s.holdRatio = std::min(1.0f, std::pow(0.55f, s.crush) * 44100.0f / fs);
        s.noise = 0.004f * std::clamp((a - 0.8f) / 0.2f, 0.0f, 1.0f);
        s.cutoffHz = 16000.0f * std::pow(0.28f, a);
        s.q = 0.75f + 0.3f * a;
    }
    else
    {
        s.drive = std::pow(10.0f, 18.0f * a / 20.0f);
        s.bias = 0.15f * a;
        s.cutoffHz = 20000.0f * std::pow(0.25f, a);
        s.q = 0.70710677f;
    }

    s.sqrtDrive = std::sqrt(s.drive);
    return s;
}

bool refreshLofiFilter(const LofiChunkSettings& settings, double osRate, SvfCoeffs& coeffs, float& designedHz,
                       std::optional<LofiMode>& designedMode) noexcept
{
    if (settings.mode == designedMode && std::abs(settings.cutoffHz - designedHz) <= 1.0f)
        return false;

    designedMode = settings.mode;
    designedHz = settings.cutoffHz;
    coeffs = makeSvfCoeffs(settings.cutoffHz, static_cast<double>(settings.q), osRate);
    return true;
}

namespace
{

// The saturation and split values both flavours share, once per band and channel.
struct Saturation
{
    float drive, bias, tanhBias, sqrtDrive, w, dryShare;

    explicit Saturation(const LofiChunkSettings& s) noexcept
        : drive(s.drive), bias(s.bias), tanhBias(0.0f), sqrtDrive(s.sqrtDrive), w(s.wet),
          dryShare(1.0f - s.wet)
    {
        // The same routine as the samples' tanh, so that silence maps to exactly 0.
        tanhArray(&bias, &tanhBias, 1);
    }

    // Replaces each driven input by the curve's output. Subtracting tanh(bias) maps silence to 0; the
    // division offsets part of the drive's level rise.
    void shape(float* values, int numSamples) const noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            values[i] += bias;
        tanhArray(values, values, numSamples);
        for (int i = 0; i < numSamples; ++i)
            values[i] = (values[i] - tanhBias) / sqrtDrive;
    }
};

// Two channels side by side in vector lanes: every step is lane-wise single precision, so each channel gets
// exactly the result of its own scalar steps, while the two channels' recursions overlap.
using Pair = float __attribute__((vector_size(8)));
using PairMask = int __attribute__((vector_size(8)));

// Rounds to the nearest integer, halves away from zero, as std::round does, without a library call;
// |v| stays far below 2^31 here (|y| < 2 and L <= 32768).
inline Pair roundHalfAway(Pair v) noexcept
{
    const Pair zero{};
    const Pair magnitude = v < 0.0f ? -v : v;
    const PairMask finite = magnitude < 1.0e9f; // not finite (or far out of range): left as it is
    const Pair safe = finite ? v : zero;
    // Truncation toward zero, exact, never -0; then the exact fraction, |fraction| < 1.
    const Pair r = __builtin_convertvector(__builtin_convertvector(safe, PairMask), Pair);
    const Pair fraction = safe - r;
    // Adding or subtracting 0 leaves r as it is.
    const Pair up = fraction >= 0.5f ? zero + 1.0f : zero;
    const Pair down = fraction <= -0.5f ? zero + 1.0f : zero;
    return finite ? (r + up) - down : v;
}

void processTapeChannel(const Saturation& sat, float* band, float* wet, float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        wet[i] = sat.drive * band[i];
    sat.shape(wet, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        wet[i] = sat.w * wet[i];
        gain[i] = 1.0f;
        band[i] = sat.dryShare * band[i];
    }
}

// One or two channels (a single channel runs in both lanes, its second lane never stored).
void processSamplerChannels(const LofiChunkSettings& s, const Saturation& sat, LofiState* states,
                            float* const* band, float* const* wet, float* const* gain, int channels,
                            int numSamples, juce::Random& random) noexcept
{
    const float k = s.envelopeDrive;
    const float eNumerator = 1.0f + 0.1f * k;
    const float cA = s.attackCoef;
    const float cR = s.releaseCoef;
    const float oneMinusCA = 1.0f - cA;
    const float oneMinusCR = 1.0f - cR;
    const float u = s.crush;
    const float quantScale = s.quantScale;
    const float holdRatio = s.holdRatio;
    const float holdBlend = 1.0f - u;
    const float noise = s.noise;
    const bool crushOn = u > 0.0f;
    const bool noiseOn = noise > 0.0f;
    const int second = channels > 1 ? 1 : 0;

    // Passes over the chunk, the same steps per sample as one loop would take, so that the divisions and tanh
    // of many samples run as vectors: the envelope and the saturation input (parked in wet, the envelope in
    // gain for the noise), the saturation, crush, the noise (drawn channel after channel, sample after
    // sample), then the split into wet and dry.
    Pair envelope = {states[0].envelope, states[second].envelope};
    for (int i = 0; i < numSamples; ++i)
    {
        const Pair x = {band[0][i], band[second][i]};
        const Pair ax = x < 0.0f ? -x : x;
        envelope = ax > envelope ? cA * envelope + oneMinusCA * ax : cR * envelope + oneMinusCR * ax;

        const Pair e = eNumerator / (1.0f + k * envelope);
        const Pair driven = e * x * sat.drive;
        wet[0][i] = driven[0];
        wet[second][i] = driven[second];
        gain[0][i] = envelope[0];
        gain[second][i] = envelope[second];
    }

    for (int c = 0; c < channels; ++c)
        sat.shape(wet[c], numSamples);

    Pair holdPhase = {states[0].holdPhase, states[second].holdPhase};
    Pair heldSample = {states[0].heldSample, states[second].heldSample};
    if (crushOn)
        for (int i = 0; i < numSamples; ++i)
        {
            const Pair y = {wet[0][i], wet[second][i]};
            const Pair q = roundHalfAway(y * quantScale) / quantScale;
            holdPhase += holdRatio;
            const PairMask wrap = holdPhase >= 1.0f;
            holdPhase = wrap ? holdPhase - 1.0f : holdPhase;
            heldSample = wrap ? q : heldSample;
            const Pair held = heldSample + holdBlend * (q - heldSample);
            wet[0][i] = held[0];
            wet[second][i] = held[second];
        }

    for (int c = 0; c < channels; ++c)
    {
        float* const w = wet[c];
        float* const g = gain[c];
        float* const x = band[c];
        if (noiseOn)
            for (int i = 0; i < numSamples; ++i)
                w[i] += (random.nextFloat() - 0.5f) * noise * (4.0f * g[i] + 0.2f);
        for (int i = 0; i < numSamples; ++i)
        {
            w[i] = sat.w * w[i];
            g[i] = 1.0f;
            x[i] = sat.dryShare * x[i];
        }
        states[c].envelope = envelope[c];
        states[c].holdPhase = holdPhase[c];
        states[c].heldSample = heldSample[c];
    }
}

} // namespace

void processLofiChannels(const LofiChunkSettings& settings, LofiState* states, float* const* band,
                         float* const* wet, float* const* gain, int channels, int numSamples,
                         juce::Random& noise) noexcept
{
    const Saturation sat(settings);
    if (settings.mode == LofiMode::tape)
    {
        for (int c = 0; c < channels; ++c)
            processTapeChannel(sat, band[c], wet[c], gain[c], numSamples);
    }
    else
    {
        processSamplerChannels(settings, sat, states, band, wet, gain, channels, numSamples, noise);
    }
}

void processLofiChannel(const LofiChunkSettings& settings, LofiState& state, float* band, float* wet,
                        float* gain, int numSamples, juce::Random& noise) noexcept
{
    processLofiChannels(settings, &state, &band, &wet, &gain, 1, numSamples, noise);
}

void accumulateLofiWet(float* sum, const float* wet, const float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        sum[i] += wet[i] * gain[i];
}

void lowPassInPlace(float* left, float* right, int numSamples, const SvfCoeffs& coeffs,
                    SvfState* states) noexcept
{
    // Left and right in two lanes of one vector, so that the two filters' steps overlap.
    using Pair = float __attribute__((vector_size(8)));
    const SvfCoeffsOf<Pair> c = toLanes<Pair>(coeffs);
    SvfStateOf<Pair> s{Pair{states[0].ic1eq, states[1].ic1eq}, Pair{states[0].ic2eq, states[1].ic2eq}};
    for (int i = 0; i < numSamples; ++i)
    {
        const Pair low = s.process(c, Pair{left[i], right[i]}).low;
        left[i] = low[0];
        right[i] = low[1];
    }
    states[0] = {s.ic1eq[0], s.ic2eq[0]};
    states[1] = {s.ic1eq[1], s.ic2eq[1]};
}

} // namespace kx

//==================================================================================================
// The LOFI stages of the block driver.

kx::LofiChunkSettings KX1Processor::setUpLofiChunk() noexcept
{
    const auto settings =
        kx::makeLofiChunkSettings(lofimodeParam->load(), lofiamtParam->load(), static_cast<float>(osRate));
    kx::refreshLofiFilter(settings, osRate, lofiFilterCoeffs, lofiFilterHz, lofiFilterMode);
    return settings;
}

void KX1Processor::lofiBandStep(int band, const kx::LofiChunkSettings& lofi, int numSamples,
                                kx::LofiBandFlags& lofiBandActive) noexcept
{
    if (!lofi.active)
        return;

    float* const bandChannels[2] = {bandBuffer.getWritePointer(2 * band),
                                    bandBuffer.getWritePointer(2 * band + 1)};
    float* const wetChannels[2] = {lofiWetBuffer.getWritePointer(2 * band),
                                   lofiWetBuffer.getWritePointer(2 * band + 1)};
    float* const gainChannels[2] = {lofiGainBuffer.getWritePointer(2 * band),
                                    lofiGainBuffer.getWritePointer(2 * band + 1)};
    kx::processLofiChannels(lofi, lofiState[static_cast<size_t>(band)].data(), bandChannels, wetChannels,
                            gainChannels, 2, numSamples, noiseRandom);
    lofiBandActive[static_cast<size_t>(band)] = true;
}

void KX1Processor::lofiWetSum(const kx::LofiChunkSettings& lofi, const kx::LofiBandFlags& lofiBandActive,
                              int numSamples) noexcept
{
    if (!kx::anyLofiBandActive(lofiBandActive))
        return;

    for (int c = 0; c < 2; ++c)
    {
        float* sum = lofiSumBuffer.getWritePointer(c);
        juce::FloatVectorOperations::clear(sum, numSamples);
        for (int b = 0; b < kx::numBands; ++b)
            if (lofiBandActive[static_cast<size_t>(b)])
                kx::accumulateLofiWet(sum, lofiWetBuffer.getReadPointer(2 * b + c),
                                      lofiGainBuffer.getReadPointer(2 * b + c), numSamples);
    }
    kx::lowPassInPlace(lofiSumBuffer.getWritePointer(0), lofiSumBuffer.getWritePointer(1), numSamples,
                       lofiFilterCoeffs, lofiFilterState.data());

    auto& convolution = lofi.mode == kx::LofiMode::sampler ? samplerConvolution : tapeConvolution;
    convolution.process(lofiSumBuffer.getWritePointer(0), lofiSumBuffer.getWritePointer(1), numSamples);
}
