// LOFI module: per-chunk values, the band step (SAMPLER and TAPE colouring) and the wet-sum path
// (weighted sum, low-pass and convolution). Audio thread only.
#include "engine/LofiModule.h"

#include "engine/KX1Processor.h"
#include "engine/dsp/CpuDispatch.h"
#include "engine/dsp/Lanes.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/RandomDraws.h"
#include "engine/dsp/SplitState.h"
#include "engine/dsp/VectorMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

// The lanes are plain GCC vectors passed between inlined helpers; their ABI never meets another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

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

    // The curve's output of one biased, driven input (tanh taken): subtracting tanh(bias) maps silence to 0;
    // the division offsets part of the drive's level rise.
    float curve(float tanhOfInput) const noexcept { return (tanhOfInput - tanhBias) / sqrtDrive; }
};

// Rounds to the nearest integer, halves away from zero, as std::round does, without a library call;
// |v| stays far below 2^31 here (|y| < 2 and L <= 32768).
inline __attribute__((always_inline)) Lanes8 roundHalfAway(Lanes8 v) noexcept
{
    const Lanes8 zero{};
    const Lanes8 magnitude = v < 0.0f ? -v : v;
    const LaneMask8 finite = magnitude < 1.0e9f; // not finite (or far out of range): left as it is
    const Lanes8 safe = finite ? v : zero;
    // Truncation toward zero, exact, never -0; then the exact fraction, |fraction| < 1.
    const Lanes8 r = __builtin_convertvector(__builtin_convertvector(safe, LaneMask8), Lanes8);
    const Lanes8 fraction = safe - r;
    // Adding or subtracting 0 leaves r as it is.
    const Lanes8 up = fraction >= 0.5f ? zero + 1.0f : zero;
    const Lanes8 down = fraction <= -0.5f ? zero + 1.0f : zero;
    return finite ? (r + up) - down : v;
}

KX_DISPATCHED_EXACT void processTapeChannel(const Saturation& sat, float* band, float* wet, float* gain,
                                            int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        wet[i] = sat.drive * band[i] + sat.bias;
    tanhArray(wet, wet, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        wet[i] = sat.w * sat.curve(wet[i]);
        gain[i] = 1.0f;
        band[i] = sat.dryShare * band[i];
    }
}

// SAMPLER's recursions run with up to sixteen channels side by side in two vectors of eight lanes (lane c of
// vector g = channel 8 g + c), a tile of eight samples at a time: every step is lane-wise single precision,
// so each channel gets exactly the result of its own scalar steps, while the channels' recursions overlap.
constexpr int laneChannels = 16;

struct SamplerValues
{
    float k, eNumerator, cA, cR, drive, bias, quantScale, holdRatio, holdBlend;
    float crushShare; // the wet share, applied by crush when nothing follows it; else 1, never applied
    bool crushTakesShare;
    // A full crush outputs held samples only, so the saturation (tanh and curve) is taken in crush, and there
    // only where a hold takes a value; crush then runs in the envelope's pass, on the saturation's inputs.
    bool crushSaturates;
    float tanhBias, sqrtDrive;
};

// The recursions' states of up to sixteen channels: one vector per eight channels.
struct SamplerLanes
{
    SplitStateOf<Lanes8> envelope[2]{};
    Lanes8 holdPhase[2]{}, heldSample[2]{};
};

// The saturation's output, the curve of tanh, of n vectors of inputs, in place.
inline __attribute__((always_inline)) void saturate(const SamplerValues& v, Lanes8* x, int n) noexcept
{
    tanhArray(reinterpret_cast<const float*>(x), reinterpret_cast<float*>(x), 8 * n);
    for (int i = 0; i < n; ++i)
        x[i] = (x[i] - v.tanhBias) / v.sqrtDrive;
}

// True when some lane of the mask is set (the halves' sign bits read together).
inline __attribute__((always_inline)) bool anyLane(LaneMask8 mask) noexcept
{
    __m128 halves[2];
    std::memcpy(halves, &mask, sizeof(halves));
    return _mm_movemask_ps(_mm_or_ps(halves[0], halves[1])) != 0;
}

// True when every lane of every vector is finite and at most `limit` in magnitude.
inline __attribute__((always_inline)) bool allWithin(const Lanes8* values, int count, float limit) noexcept
{
    LaneMask8 outside{};
    for (int i = 0; i < count; ++i)
        outside |= ~((values[i] < 0.0f ? -values[i] : values[i]) <= limit);
    return !anyLane(outside);
}

// True when no lane of the vectors is NaN.
inline __attribute__((always_inline)) bool allNumbers(const Lanes8* values, int count) noexcept
{
    LaneMask8 nan{};
    for (int i = 0; i < count; ++i)
        nan |= values[i] != values[i];
    return !anyLane(nan);
}

// Quantisation and sample-and-hold of one tile of the shaped samples (or of the saturation's inputs, where
// crush saturates), in place in the lanes.
template <int Groups>
inline __attribute__((always_inline)) void crushLanes(const SamplerValues& v, SamplerLanes& lanes,
                                                      Lanes8 (*y)[8], int count)
{
    Lanes8* const holdPhase = lanes.holdPhase;
    Lanes8* const heldSample = lanes.heldSample;
    // A full crush (no blend, and then crush saturates) outputs the held sample: held + 0 (q - held) is
    // held itself while q and held are finite (held is never -0). The quantised value is then needed only
    // where some lane's hold takes it. Values within 1e30 keep q finite; the saturation's output is within 2
    // unless its input is NaN.
    bool holdOnly = v.crushSaturates;
    for (int g = 0; g < Groups && holdOnly; ++g)
        holdOnly = allNumbers(y[g], count) && allWithin(&heldSample[g], 1, 1e30f);
    if (!holdOnly && v.crushSaturates)
        for (int g = 0; g < Groups; ++g)
            saturate(v, y[g], count);
    if (holdOnly)
    {
        // The hold's steps for the tile first, collecting the samples some lane's hold takes; then those
        // samples' quantised values, all at once; then the held values, which a hold replaces where it wraps.
        LaneMask8 wraps[Groups][8];
        int taken[Groups][8]; // where the sample's value sits in values: the taken samples before it
        Lanes8 values[Groups * 8 + 1];
        int n = 0;
        for (int g = 0; g < Groups; ++g)
            for (int j = 0; j < count; ++j)
            {
                holdPhase[g] += v.holdRatio;
                wraps[g][j] = holdPhase[g] >= 1.0f;
                holdPhase[g] = wraps[g][j] ? holdPhase[g] - 1.0f : holdPhase[g];
                values[n] = y[g][j];
                taken[g][j] = n;
                n += anyLane(wraps[g][j]);
            }
        values[n] = Lanes8{}; // read by the samples after the last one taken, where no lane wraps
        // Only the samples some hold takes are saturated and quantised; the rest are never read again.
        if (n > 0)
            saturate(v, values, n);
        for (int i = 0; i < n; ++i)
            values[i] = roundHalfAway(values[i] * v.quantScale) / v.quantScale;
        for (int g = 0; g < Groups; ++g)
            for (int j = 0; j < count; ++j)
            {
                heldSample[g] = wraps[g][j] ? values[taken[g][j]] : heldSample[g];
                y[g][j] = v.crushTakesShare ? v.crushShare * heldSample[g] : heldSample[g];
            }
        return;
    }

    for (int j = 0; j < count; ++j)
        for (int g = 0; g < Groups; ++g)
        {
            const Lanes8 q = roundHalfAway(y[g][j] * v.quantScale) / v.quantScale;
            holdPhase[g] += v.holdRatio;
            const LaneMask8 wrap = holdPhase[g] >= 1.0f;
            holdPhase[g] = wrap ? holdPhase[g] - 1.0f : holdPhase[g];
            heldSample[g] = wrap ? q : heldSample[g];
            const Lanes8 crushed = heldSample[g] + v.holdBlend * (q - heldSample[g]);
            y[g][j] = v.crushTakesShare ? v.crushShare * crushed : crushed;
        }
}

// crushLanes on one tile of wet.
template <int Groups>
inline __attribute__((always_inline)) void crushTile(const SamplerValues& v, SamplerLanes& lanes,
                                                     float* const* wet, int channels, int start, int count)
{
    Lanes8 y[Groups][8];
    for (int g = 0; g < Groups; ++g)
        loadTile(wet + 8 * g, std::min(8, channels - 8 * g), start, count, y[g]);
    crushLanes<Groups>(v, lanes, y, count);
    for (int g = 0; g < Groups; ++g)
        storeTile(y[g], wet + 8 * g, std::min(8, channels - 8 * g), start, count);
}

// The saturation input, biased, and where the noise needs it the envelope (into gain), of one tile of `count`
// samples; then, where crush saturates, crush: the tile's result goes to wet.
template <int Groups, bool KeepEnvelope, bool Crush>
inline __attribute__((always_inline)) void
envelopeTile(const SamplerValues& v, SamplerLanes& lanes, const float* const* band, float* const* wet,
             float* const* gain, int channels, int start, int count)
{
    // The envelope is held as a base plus an offset that takes back its rounding after the tile
    // (SplitState.h): the 80 ms release would stall short of its target at high oversampled rates on a plain
    // float. Everything reads the base; the direction is that of the input from the base.
    const Lanes8 cA = Lanes8{} + v.cA, cR = Lanes8{} + v.cR, oneMinusCA = 1.0f - cA, oneMinusCR = 1.0f - cR;
    Lanes8 x[Groups][8], env[Groups][8];
    FollowerRunOf<Lanes8> run[Groups];
    for (int g = 0; g < Groups; ++g)
        run[g] = runFrom(lanes.envelope[g]);
    for (int g = 0; g < Groups; ++g)
        loadTile(band + 8 * g, std::min(8, channels - 8 * g), start, count, x[g]);
    for (int j = 0; j < count; ++j)
        for (int g = 0; g < Groups; ++g)
        {
            const Lanes8 xj = x[g][j];
            const Lanes8 ax = xj < 0.0f ? -xj : xj;
            // Both steps, then the one for the direction: the choice waits on no multiply.
            const FollowerRunOf<Lanes8> attack = stepped(run[g], ax, cA, oneMinusCA);
            const FollowerRunOf<Lanes8> release = stepped(run[g], ax, cR, oneMinusCR);
            run[g] = where(ax > run[g].base, attack, release);
            const Lanes8 e = v.eNumerator / (1.0f + v.k * run[g].base);
            x[g][j] = e * xj * v.drive + v.bias;
            env[g][j] = run[g].base;
        }
    for (int g = 0; g < Groups; ++g)
        lanes.envelope[g] = ended(run[g]);
    if constexpr (Crush)
        crushLanes<Groups>(v, lanes, x, count);
    for (int g = 0; g < Groups; ++g)
    {
        storeTile(x[g], wet + 8 * g, std::min(8, channels - 8 * g), start, count);
        if (KeepEnvelope)
            storeTile(env[g], gain + 8 * g, std::min(8, channels - 8 * g), start, count);
    }
}

template <int Groups, bool KeepEnvelope, bool Crush>
inline __attribute__((always_inline)) void envelopePass(const SamplerValues& v, SamplerLanes& lanes,
                                                        const float* const* band, float* const* wet,
                                                        float* const* gain, int channels, int numSamples)
{
    int start = 0;
    for (; start + 8 <= numSamples; start += 8)
        envelopeTile<Groups, KeepEnvelope, Crush>(v, lanes, band, wet, gain, channels, start, 8);
    if (start < numSamples)
        envelopeTile<Groups, KeepEnvelope, Crush>(v, lanes, band, wet, gain, channels, start,
                                                  numSamples - start);
}

template <int Groups>
inline __attribute__((always_inline)) void crushPass(const SamplerValues& v, SamplerLanes& lanes,
                                                     float* const* wet, int channels, int numSamples)
{
    int start = 0;
    for (; start + 8 <= numSamples; start += 8)
        crushTile<Groups>(v, lanes, wet, channels, start, 8);
    if (start < numSamples)
        crushTile<Groups>(v, lanes, wet, channels, start, numSamples - start);
}

template <int Groups>
inline __attribute__((always_inline)) void
envelopePass(const SamplerValues& v, SamplerLanes& lanes, const float* const* band, float* const* wet,
             float* const* gain, int channels, int numSamples, bool keepEnvelope)
{
    if (keepEnvelope && v.crushSaturates)
        envelopePass<Groups, true, true>(v, lanes, band, wet, gain, channels, numSamples);
    else if (keepEnvelope)
        envelopePass<Groups, true, false>(v, lanes, band, wet, gain, channels, numSamples);
    else if (v.crushSaturates)
        envelopePass<Groups, false, true>(v, lanes, band, wet, gain, channels, numSamples);
    else
        envelopePass<Groups, false, false>(v, lanes, band, wet, gain, channels, numSamples);
}

// channels: 1 to 16. gain receives the envelope when keepEnvelope is set. Where crush saturates, it runs in
// the same pass.
KX_DISPATCHED_EXACT void samplerEnvelopes(const SamplerValues& values, SamplerLanes& lanes,
                                          const float* const* band, float* const* wet, float* const* gain,
                                          int channels, int numSamples, bool keepEnvelope) noexcept
{
    const SamplerValues v = values; // a copy no store into the channels can reach
    if (channels > 8)
        envelopePass<2>(v, lanes, band, wet, gain, channels, numSamples, keepEnvelope);
    else
        envelopePass<1>(v, lanes, band, wet, gain, channels, numSamples, keepEnvelope);
}

// Crush where it does not saturate (the saturation ran between the envelope and crush).
KX_DISPATCHED_EXACT void samplerCrush(const SamplerValues& values, SamplerLanes& lanes, float* const* wet,
                                      int channels, int numSamples) noexcept
{
    const SamplerValues v = values; // a copy no store into the channels can reach
    if (channels > 8)
        crushPass<2>(v, lanes, wet, channels, numSamples);
    else
        crushPass<1>(v, lanes, wet, channels, numSamples);
}

// w[i] = share (w[i] + (r_i - 0.5) n (4 g[i] + 0.2)), then g[i] = 1; r_i the nextFloat value of the
// generator's (i + 1)-th step from `state`: eight streams in the lanes of two vectors, each taking every
// eighth draw, so that their steps overlap.
KX_DISPATCHED_EXACT void addNoise(float* w, float* g, int numSamples, std::uint64_t state, float noise,
                                  float share) noexcept
{
    using States = std::uint64_t __attribute__((vector_size(32)));
    using Doubles = double __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
    constexpr std::uint64_t twoTo52Bits = 0x4330000000000000u;
    constexpr double twoTo52 = 4503599627370496.0;
    const RandomJump one = RandomJump::ofSteps(1);
    const RandomJump eight = RandomJump::ofSteps(8);
    States streams[2];
    for (int m = 0; m < 8; ++m)
    {
        state = one.apply(state);
        streams[m / 4][m % 4] = state;
    }
    // nextFloat's value of the four states of one vector, lane by lane: the 32 bits exactly as a double
    // (placed in the mantissa of 2^52, which is then taken away), rounded once to a float as the conversion
    // of the whole rounds, then scaled by 2^-32 (exact).
    const auto drawsOf = [](const States& states)
    {
        const States placed = (states >> 16) | twoTo52Bits;
        Doubles exact;
        std::memcpy(&exact, &placed, sizeof(exact));
        const Floats r = __builtin_convertvector(exact - twoTo52, Floats) * (1.0f / 4294967296.0f);
        return r == 1.0f ? Floats{} + (1.0f - std::numeric_limits<float>::epsilon()) : r;
    };
    // The samples from i on, one per lane of r, from their draws r.
    const auto add = [&](auto r, int i)
    {
        using Vector = decltype(r);
        Vector wet, gain;
        std::memcpy(&wet, w + i, sizeof(wet));
        std::memcpy(&gain, g + i, sizeof(gain));
        wet += (r - 0.5f) * noise * (4.0f * gain + 0.2f);
        wet = share * wet;
        std::memcpy(w + i, &wet, sizeof(wet));
        gain = Vector{} + 1.0f;
        std::memcpy(g + i, &gain, sizeof(gain));
    };
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        add(__builtin_shufflevector(drawsOf(streams[0]), drawsOf(streams[1]), 0, 1, 2, 3, 4, 5, 6, 7), i);
        for (auto& s : streams)
            s = (eight.multiplier * s + eight.increment) & RandomJump::stateMask;
    }
    int next = 0; // the vector holding the states of samples i to i + 3
    if (i + 4 <= numSamples)
    {
        add(drawsOf(streams[0]), i);
        i += 4;
        next = 1;
    }
    for (int m = 0; i < numSamples; ++i, ++m)
    {
        w[i] += (randomFloatOfState(streams[next][m]) - 0.5f) * noise * (4.0f * g[i] + 0.2f);
        w[i] = share * w[i];
        g[i] = 1.0f;
    }
}

// The saturation of one channel's inputs in w: tanh, then the curve, times share where it is not 1.
KX_DISPATCHED_EXACT void saturateChannel(const Saturation& sat, float share, float* w,
                                         int numSamples) noexcept
{
    tanhArray(w, w, numSamples);
    if (share != 1.0f)
        for (int i = 0; i < numSamples; ++i)
            w[i] = share * sat.curve(w[i]);
    else
        for (int i = 0; i < numSamples; ++i)
            w[i] = sat.curve(w[i]);
}

// The band keeps the dry share; gain (unless null) becomes 1.
KX_DISPATCHED_EXACT void keepDryShare(float dryShare, float* band, float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        band[i] = dryShare * band[i];
    if (gain != nullptr)
        std::fill(gain, gain + numSamples, 1.0f);
}

void processSamplerChannels(const LofiChunkSettings& s, const Saturation& sat, LofiState* const* states,
                            float* const* band, float* const* wet, float* const* gain, int channels,
                            int numSamples, juce::Random& random) noexcept
{
    SamplerValues v;
    v.k = s.envelopeDrive;
    v.eNumerator = 1.0f + 0.1f * v.k;
    v.cA = s.attackCoef;
    v.cR = s.releaseCoef;
    v.drive = sat.drive;
    v.bias = sat.bias;
    v.quantScale = s.quantScale;
    v.holdRatio = s.holdRatio;
    v.holdBlend = 1.0f - s.crush;
    const bool crushOn = s.crush > 0.0f;
    const bool noiseOn = s.noise > 0.0f;
    // The wet share goes with the last step that writes wet: the curve, crush or the noise.
    v.crushTakesShare = crushOn && !noiseOn;
    v.crushShare = v.crushTakesShare ? sat.w : 1.0f;
    v.crushSaturates = crushOn && v.holdBlend == 0.0f;
    v.tanhBias = sat.tanhBias;
    v.sqrtDrive = sat.sqrtDrive;
    const float curveShare = crushOn || noiseOn ? 1.0f : sat.w;

    // Passes over the chunk, the same steps per sample as one loop would take, so that the divisions and tanh
    // of many samples run as vectors: the envelope and the saturation input (parked in wet, the envelope in
    // gain for the noise), the saturation, crush (in the envelope's pass where it saturates), the noise
    // (drawn channel after channel, sample after sample); the last of them to write wet takes the wet share,
    // then the dry share and the unit gains.
    for (int first = 0; first < channels; first += laneChannels)
    {
        const int count = std::min(laneChannels, channels - first);
        SamplerLanes lanes;
        for (int c = 0; c < count; ++c)
        {
            const LofiState& state = *states[first + c];
            lanes.envelope[c / 8].base[c % 8] = state.envelope;
            lanes.envelope[c / 8].offset[c % 8] = state.envelopeOffset;
            lanes.holdPhase[c / 8][c % 8] = state.holdPhase;
            lanes.heldSample[c / 8][c % 8] = state.heldSample;
        }

        samplerEnvelopes(v, lanes, band + first, wet + first, gain + first, count, numSamples, noiseOn);
        for (int c = first; c < first + count && !v.crushSaturates; ++c)
            saturateChannel(sat, curveShare, wet[c], numSamples);
        if (crushOn && !v.crushSaturates)
            samplerCrush(v, lanes, wet + first, count, numSamples);

        for (int c = 0; c < count; ++c)
        {
            LofiState& state = *states[first + c];
            state.envelope = lanes.envelope[c / 8].base[c % 8];
            state.envelopeOffset = lanes.envelope[c / 8].offset[c % 8];
            state.holdPhase = lanes.holdPhase[c / 8][c % 8];
            state.heldSample = lanes.heldSample[c / 8][c % 8];
        }
    }

    if (noiseOn && numSamples > 0)
    {
        const auto start = static_cast<std::uint64_t>(random.getSeed());
        const auto draws = static_cast<std::uint64_t>(numSamples);
        for (int c = 0; c < channels; ++c)
            addNoise(wet[c], gain[c], numSamples,
                     RandomJump::ofSteps(draws * static_cast<std::uint64_t>(c)).apply(start), s.noise, sat.w);
        random.setSeed(static_cast<juce::int64>(
            RandomJump::ofSteps(draws * static_cast<std::uint64_t>(channels)).apply(start)));
    }

    for (int c = 0; c < channels; ++c)
        keepDryShare(sat.dryShare, band[c], noiseOn ? nullptr : gain[c], numSamples);
}

} // namespace

void processLofiChannels(const LofiChunkSettings& settings, LofiState* const* states, float* const* band,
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
    LofiState* const states[] = {&state};
    processLofiChannels(settings, states, &band, &wet, &gain, 1, numSamples, noise);
}

namespace
{
KX_DISPATCHED_EXACT void addProducts(float* sum, const float* wet, const float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        sum[i] += wet[i] * gain[i];
}
} // namespace

void accumulateLofiWet(float* sum, const float* wet, const float* gain, int numSamples) noexcept
{
    addProducts(sum, wet, gain, numSamples);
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

void KX1Processor::lofiBandStep(unsigned bands, const kx::LofiChunkSettings& lofi, int numSamples,
                                kx::LofiBandFlags& lofiBandActive) noexcept
{
    if (!lofi.active || bands == 0)
        return;

    // Every band's two channels, in band order.
    kx::LofiState* states[2 * kx::numBands];
    float* bandChannels[2 * kx::numBands];
    float* wetChannels[2 * kx::numBands];
    float* gainChannels[2 * kx::numBands];
    int channels = 0;
    for (int b = 0; b < kx::numBands; ++b)
    {
        if ((bands & (1u << b)) == 0)
            continue;
        // Back on a band it left, or in the other flavour: the held sample and the envelope are from an
        // earlier run, and the hold would replay that sample. The band starts afresh, as after a
        // preparation (the wet sum last ran in the previous chunk wherever the band ran then).
        if (!lofiBandsRan[static_cast<size_t>(b)] || lofiWetSumMode != lofi.mode)
            lofiState[static_cast<size_t>(b)].fill(kx::LofiState{});
        for (int c = 0; c < 2; ++c)
        {
            states[channels] = &lofiState[static_cast<size_t>(b)][static_cast<size_t>(c)];
            bandChannels[channels] = bandBuffer.getWritePointer(2 * b + c);
            wetChannels[channels] = lofiWetBuffer.getWritePointer(2 * b + c);
            gainChannels[channels] = lofiGainBuffer.getWritePointer(2 * b + c);
            ++channels;
        }
        lofiBandActive[static_cast<size_t>(b)] = true;
    }
    kx::processLofiChannels(lofi, states, bandChannels, wetChannels, gainChannels, channels, numSamples,
                            noiseRandom);
}

void KX1Processor::lofiWetSum(const kx::LofiChunkSettings& lofi, const kx::LofiBandFlags& lofiBandActive,
                              int numSamples) noexcept
{
    const bool back = !kx::anyLofiBandActive(lofiBandsRan);
    lofiBandsRan = lofiBandActive;
    if (!kx::anyLofiBandActive(lofiBandActive))
        return;

    auto& convolution = lofi.mode == kx::LofiMode::sampler ? samplerConvolution : tapeConvolution;
    if (back || lofiWetSumMode != lofi.mode)
    {
        // Back after chunks without LOFI, or in the other flavour: what the low-pass (when back) and this
        // flavour's convolution hold is from an earlier run. They restart from silence, as after a
        // preparation; the convolution's restart costs next to nothing.
        if (back)
            lofiFilterState.fill(kx::SvfState{});
        convolution.reset();
        lofiWetSumMode = lofi.mode;
    }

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

    convolution.process(lofiSumBuffer.getWritePointer(0), lofiSumBuffer.getWritePointer(1), numSamples);
}
