// LOFI module: per-chunk values, the band step (SAMPLER and TAPE colouring) and the wet-sum path
// (weighted sum, low-pass and convolution). Audio thread only.
#include "engine/LofiModule.h"

#include "engine/KX1Processor.h"
#include "engine/OnePole.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace kx
{

LofiChunkSettings makeLofiChunkSettings(float modeValue, float amountValue, float fs) noexcept
{
    LofiChunkSettings s;
    s.mode = std::clamp(static_cast<int>(modeValue), 0, 2);
    const float a = amountValue * 0.01f;
    s.amount = a;

    if (s.mode == lofiOff)
    {
        // The low-pass cache keys follow OFF too.
        s.cutoffHz = 20000.0f;
        s.q = 0.70710677f;
        return s;
    }

    s.wet = std::min(4.0f * a, 1.0f);
    s.active = s.wet > 0.0f;

    if (s.mode == lofiSampler)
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

bool refreshLofiFilter(const LofiChunkSettings& settings, double osRate, SvfCoeffs& coeffs,
                       float& designedHz, int& designedMode) noexcept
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
        : drive(s.drive), bias(s.bias), tanhBias(std::tanh(s.bias)), sqrtDrive(s.sqrtDrive), w(s.wet),
          dryShare(1.0f - s.wet)
    {
    }

    // Subtracting tanh(bias) maps silence to 0; the division offsets part of the drive's level rise.
    float shape(float drivenInput) const noexcept
    {
        return (std::tanh(drivenInput + bias) - tanhBias) / sqrtDrive;
    }
};

// Rounds to the nearest integer, halves away from zero, as std::round does, without a library call;
// |v| stays far below 2^31 here (|y| < 2 and L <= 32768).
inline float roundHalfAway(float v) noexcept
{
    if (!(std::abs(v) < 1.0e9f))
        return v; // not finite (or far out of range): left as it is
    const float r = static_cast<float>(static_cast<int>(v)); // truncation toward zero, exact, never -0
    const float fraction = v - r;                           // exact: |fraction| < 1
    // Selects instead of branches (the fraction is unpredictable); adding or subtracting 0 leaves r as it is.
    const float up = fraction >= 0.5f ? 1.0f : 0.0f;
    const float down = fraction <= -0.5f ? 1.0f : 0.0f;
    return (r + up) - down;
}

void processTapeChannel(const Saturation& sat, float* band, float* wet, float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = band[i];
        wet[i] = sat.w * sat.shape(sat.drive * x);
        gain[i] = 1.0f;
        band[i] = sat.dryShare * x;
    }
}

void processSamplerChannel(const LofiChunkSettings& s, const Saturation& sat, LofiState& state, float* band,
                           float* wet, float* gain, int numSamples, juce::Random& random) noexcept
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

    // Three passes over the chunk, the same steps per sample as one loop would take, so that the divisions and
    // tanh of many samples overlap: the envelope and the saturation input (parked in wet, the envelope in gain
    // for the noise), then the saturation, then crush, noise and the split into wet and dry.
    float envelope = state.envelope;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = band[i];
        const float ax = std::abs(x);
        envelope = ax > envelope ? cA * envelope + oneMinusCA * ax : cR * envelope + oneMinusCR * ax;

        const float e = eNumerator / (1.0f + k * envelope);
        wet[i] = e * x * sat.drive;
        gain[i] = envelope;
    }

    for (int i = 0; i < numSamples; ++i)
        wet[i] = sat.shape(wet[i]);

    float holdPhase = state.holdPhase;
    float heldSample = state.heldSample;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = band[i];
        float y = wet[i];

        if (crushOn)
        {
            const float q = roundHalfAway(y * quantScale) / quantScale;
            holdPhase += holdRatio;
            if (holdPhase >= 1.0f)
            {
                holdPhase -= 1.0f;
                heldSample = q;
            }
            y = heldSample + holdBlend * (q - heldSample);
        }

        if (noiseOn)
            y += (random.nextFloat() - 0.5f) * noise * (4.0f * gain[i] + 0.2f);

        wet[i] = sat.w * y;
        gain[i] = 1.0f;
        band[i] = sat.dryShare * x;
    }

    state.envelope = envelope;
    state.holdPhase = holdPhase;
    state.heldSample = heldSample;
}

} // namespace

void processLofiChannel(const LofiChunkSettings& settings, LofiState& state, float* band,
                        float* wet, float* gain, int numSamples, juce::Random& noise) noexcept
{
    const Saturation sat(settings);
    if (settings.mode == lofiTape)
        processTapeChannel(sat, band, wet, gain, numSamples);
    else
        processSamplerChannel(settings, sat, state, band, wet, gain, numSamples, noise);
}

void accumulateLofiWet(float* sum, const float* wet, const float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        sum[i] += wet[i] * gain[i];
}

void lowPassInPlace(float* samples, int numSamples, const SvfCoeffs& coeffs, SvfState& state) noexcept
{
    SvfState s = state;
    for (int i = 0; i < numSamples; ++i)
        samples[i] = s.process(coeffs, samples[i]).low;
    state = s;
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

    for (int c = 0; c < 2; ++c)
    {
        const int channel = 2 * band + c;
        kx::processLofiChannel(lofi, lofiState[static_cast<size_t>(band)][static_cast<size_t>(c)],
                               bandBuffer.getWritePointer(channel), lofiWetBuffer.getWritePointer(channel),
                               lofiGainBuffer.getWritePointer(channel), numSamples, noiseRandom);
    }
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
        kx::lowPassInPlace(sum, numSamples, lofiFilterCoeffs, lofiFilterState[static_cast<size_t>(c)]);
    }

    auto& convolution = lofi.mode == kx::lofiSampler ? samplerConvolution : tapeConvolution;
    convolution.process(lofiSumBuffer.getWritePointer(0), lofiSumBuffer.getWritePointer(1), numSamples);
}
