// Output stage: band sum plus LOFI wet sum, mix with the dry sum, mid/side decoding, LOUD shaping,
// DC blocker, analog phase, low cut and output gain. Audio thread only.
//
// The recursive low-frequency filters keep their states in double precision: the LOUD band-pass (160 Hz), the
// DC blocker (5 Hz) and the low cut (10 to 30 Hz) always, the biquad sections wherever single precision is
// not accurate (see BiquadSection). Their poles sit so close to z = 1 at oversampled rates that a
// single-precision recursion adds its own rounding noise at -80 to -110 dBFS from 192 kHz up, and any
// difference upstream, one unit in the last place, gives another realisation of that noise. Samples pass
// between the stages as floats.
#include "engine/OutputStage.h"

#include "engine/dsp/Gain.h"
#include "engine/KX1Processor.h"
#include "engine/LofiModule.h"
#include "engine/dsp/CpuDispatch.h"
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace kx
{

OutputChunkSettings makeOutputChunkSettings(float mix, float outputDb, float loud, float aphase, float afreq,
                                            float ashift, float lowcut, float fs) noexcept
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    OutputChunkSettings s;
    s.mixTarget = mix * 0.01f;
    s.outputGainTarget = gainFromDbWithSilence(outputDb);
    s.dcCoef = std::exp(-twoPi * 5.0f / fs);
    s.loud = loud > 0.5f;
    s.phaseOn = aphase > 0.5f;
    s.shift = phaseShiftFrom(ashift);
    s.phaseHz = afreq;
    s.lowCutIndex = static_cast<int>(lowcut);
    if (s.lowCutIndex > 0)
        s.lowCutCoef = std::exp(-twoPi * 10.0f * static_cast<float>(s.lowCutIndex) / fs);
    return s;
}

bool refreshPhaseSections(const OutputChunkSettings& settings, double osRate, float& designedHz,
                          std::optional<PhaseShift>& designedShift, PhaseSections& sections) noexcept
{
    if (!settings.phaseOn)
        return false;
    if (std::abs(settings.phaseHz - designedHz) <= 0.05f && settings.shift == designedShift)
        return false;

    designedHz = settings.phaseHz;
    designedShift = settings.shift;

    // 90°: one first-order all-pass (-90° at the frequency); 180°: one second-order all-pass
    // (-180°); 360°: two identical second-order sections, B running only then.
    const BiquadDesign second = designAllpass2(settings.phaseHz, 0.70710678, osRate);
    const BiquadDesign first =
        settings.shift == PhaseShift::deg90 ? designAllpass1(settings.phaseHz, osRate) : second;
    for (auto& channel : sections)
    {
        channel[0].setDesign(first);
        channel[1].setDesign(second);
    }
    return true;
}

namespace
{
// Left and right side by side. Lane-wise arithmetic on these GCC vectors is IEEE arithmetic in the element
// type, so each lane gets exactly the result of the same steps on one channel; the filters' own templates run
// on them unchanged.
using PairF = float __attribute__((vector_size(8)));
using PairD = double __attribute__((vector_size(16)));

inline PairD wide(PairF x) noexcept
{
    return __builtin_convertvector(x, PairD);
}
// The same rounding as a conversion of the vector, in one instruction: the compiler's own conversion of two
// doubles goes through a four-lane one.
inline PairF narrow(PairD x) noexcept
{
    const __m128 both = _mm_cvtpd_ps(reinterpret_cast<__m128d>(x));
    PairF low;
    std::memcpy(&low, &both, sizeof(low));
    return low;
}

// A section's coefficients as pairs, each the same value in both lanes.
template <typename Pair> struct SectionCoeffs
{
    Pair b0, b1, b2, a1, a2;
};

// One biquad section of each channel. Both channels' sections always share one design, so they share the
// precision too.
struct SectionPair
{
    bool wide = false;
    SectionCoeffs<PairF> coeffs;
    SectionCoeffs<PairD> design;
    BiquadStateOf<PairF> state;
    BiquadStateOf<PairD> wideState;

    void load(const BiquadSection& l, const BiquadSection& r) noexcept
    {
        wide = l.wide;
        const auto f = [](float v) { return PairF{v, v}; };
        const auto d = [](double v) { return PairD{v, v}; };
        coeffs = {f(l.coeffs.b0), f(l.coeffs.b1), f(l.coeffs.b2), f(l.coeffs.a1), f(l.coeffs.a2)};
        design = {d(l.design.b0), d(l.design.b1), d(l.design.b2), d(l.design.a1), d(l.design.a2)};
        state = {PairF{l.state.s1, r.state.s1}, PairF{l.state.s2, r.state.s2}};
        wideState = {PairD{l.wideState.s1, r.wideState.s1}, PairD{l.wideState.s2, r.wideState.s2}};
    }

    void store(BiquadSection& l, BiquadSection& r) const noexcept
    {
        l.state = {state.s1[0], state.s2[0]};
        r.state = {state.s1[1], state.s2[1]};
        l.wideState = {wideState.s1[0], wideState.s2[0]};
        r.wideState = {wideState.s1[1], wideState.s2[1]};
    }

    PairF process(PairF x) noexcept
    {
        return wide ? narrow(wideState.process(design, kx::wide(x))) : state.process(coeffs, x);
    }
};

// Samples that go through the per-sample filters together; LOUD's tanh runs as a vector over them.
constexpr int stretch = 256;

// The stretch's band sum plus LOFI wet sum, mixed with the dry signal, decoded from mid and side, and LOUD's
// drive of its SUB band band-pass: the steps that look at one sample only, run over the stretch.
KX_DISPATCHED_EXACT void mixStretch(const OutputStageSignals& io, int i0, int count, bool loud,
                                    const float* mix, float (*out)[stretch], float (*drive)[stretch]) noexcept
{
    const bool withLofi = io.lofiSum[0] != nullptr;
    for (int c = 0; c < 2; ++c)
    {
        const float* b0 = io.bands[c] + i0;
        const float* b1 = io.bands[2 + c] + i0;
        const float* b2 = io.bands[4 + c] + i0;
        const float* b3 = io.bands[6 + c] + i0;
        const float* b4 = io.bands[8 + c] + i0;
        const float* dry = io.dry[c] + i0;
        float* o = out[c];
        if (withLofi)
        {
            const float* lofi = io.lofiSum[c] + i0;
            for (int k = 0; k < count; ++k)
            {
                const float wet = ((((b0[k] + b1[k]) + b2[k]) + b3[k]) + b4[k]) + lofi[k];
                o[k] = wet * mix[k] + dry[k] * (1.0f - mix[k]);
            }
        }
        else
            for (int k = 0; k < count; ++k)
            {
                const float wet = (((b0[k] + b1[k]) + b2[k]) + b3[k]) + b4[k];
                o[k] = wet * mix[k] + dry[k] * (1.0f - mix[k]);
            }
    }

    if (io.midSide)
        for (int k = 0; k < count; ++k)
        {
            const float mid = out[0][k];
            const float side = out[1][k];
            out[0][k] = mid + side;
            out[1][k] = mid - side;
        }

    if (!loud)
        return;
    // LOUD drives its band-pass with 0.3 tanh(3 sub) + 1.5 |sub|, sub being the SUB band of each output
    // channel (decoded from mid and side where the bands hold those).
    const float* subMid = io.bands[0] + i0;
    const float* subSide = io.bands[1] + i0;
    for (int c = 0; c < 2; ++c)
    {
        float* sub = drive[c];
        for (int k = 0; k < count; ++k)
            sub[k] =
                io.midSide ? (c == 0 ? subMid[k] + subSide[k] : subMid[k] - subSide[k]) : io.bands[c][i0 + k];
    }
    float saturated[2][stretch];
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < count; ++k)
            saturated[c][k] = 3.0f * drive[c][k];
        tanhArray(saturated[c], saturated[c], count);
        for (int k = 0; k < count; ++k)
            drive[c][k] = 0.3f * saturated[c][k] + 1.5f * std::abs(drive[c][k]);
    }
}

// The recursive filters' coefficients and the states of both channels, side by side.
struct Recursions
{
    SvfCoeffsOf<PairD> loudSubCoeffs; // widened exactly to double
    SvfStateOf<PairD> loudSub;
    SectionPair lowShelf, presence, phaseA, phaseB;
    PairD dcX1, dcY1, lcX1, lcY1;
    double d, lc;
};

// The DC blocker of one sample pair.
inline __attribute__((always_inline)) PairF dcStep(Recursions& f, PairF x) noexcept
{
    const PairD dcIn = wide(x);
    const PairD dc = (dcIn - f.dcX1) + f.d * f.dcY1;
    f.dcX1 = dcIn;
    f.dcY1 = dc;
    return narrow(dc);
}

// The low cut of one sample pair.
inline __attribute__((always_inline)) PairF lowCutStep(Recursions& f, PairF y) noexcept
{
    const PairD yc = f.lc * ((f.lcY1 + wide(y)) - f.lcX1);
    f.lcX1 = wide(y);
    f.lcY1 = yc;
    return narrow(yc);
}

// Runs count samples through four stages, each stage a sample behind the one before it: within an iteration
// the stages share no result, so their steps overlap where one sample's steps would wait on each other.
// Every sample still takes the same steps in the same order. g0(k) starts sample k; g1 to g3 each take the
// pair the stage before gave; emit(k, y) takes the last stage's pair of sample k.
template <typename G0, typename G1, typename G2, typename G3, typename Emit>
inline __attribute__((always_inline)) void pipeline(int count, G0 g0, G1 g1, G2 g2, G3 g3, Emit emit)
{
    if (count < 4)
    {
        for (int k = 0; k < count; ++k)
            emit(k, g3(g2(g1(g0(k)))));
        return;
    }
    // a, b and c: the pairs of the newest sample out of g0, of the one before it out of g1, and of the one
    // before that out of g2.
    PairF a = g0(0);
    PairF b = g1(a);
    a = g0(1);
    PairF c = g2(b);
    b = g1(a);
    a = g0(2);
    for (int k = 3; k < count; ++k)
    {
        emit(k - 3, g3(c));
        c = g2(b);
        b = g1(a);
        a = g0(k);
    }
    emit(count - 3, g3(c));
    c = g2(b);
    b = g1(a);
    emit(count - 2, g3(c));
    c = g2(b);
    emit(count - 1, g3(c));
}

// The stretch's signals for the recursive filters.
struct RecursionSignals
{
    const PairF* x;     // the mixed pairs
    const PairF* drive; // LOUD's drive pairs
    const float* gain;  // the output gain
    float* out0;
    float* out1; // null for a mono output
    int count;
};

// The recursive filters over the stretch's pairs, then the output gain, into the output channels (out1 null
// for a mono output). One instantiation per combination of the filters in use, so that the loop holds only
// the steps it takes. Each filter's recursion waits only on its own previous sample, while one sample's
// chain through all of them is far longer: the filters run as a pipeline.
template <bool Loud, int PhaseSections, bool LowCut>
inline __attribute__((always_inline)) void recursionsOf(Recursions& r, const RecursionSignals& io) noexcept
{
    const PairF* const x = io.x;
    const PairF* const drive = io.drive;
    const float* const gain = io.gain;
    float* const out0 = io.out0;
    float* const out1 = io.out1;
    const int count = io.count;
    Recursions f = r;
    const auto emit = [&](int k, PairF y) __attribute__((always_inline))
    {
        const PairF o = gain[k] * y;
        out0[k] = o[0];
        if (out1 != nullptr)
            out1[k] = o[1];
    };
    const auto phaseA = [&](PairF y) __attribute__((always_inline))
    {
        if constexpr (PhaseSections > 0)
            y = f.phaseA.process(y);
        return y;
    };
    const auto phaseB = [&](PairF y) __attribute__((always_inline))
    {
        if constexpr (PhaseSections > 1)
            y = f.phaseB.process(y);
        return y;
    };
    const auto lowCut = [&](PairF y) __attribute__((always_inline))
    {
        if constexpr (LowCut)
            y = lowCutStep(f, y);
        return y;
    };
    if constexpr (Loud)
        pipeline(
            count,
            [&](int k) __attribute__((always_inline)) {
                const PairF bp = narrow(f.loudSub.process(f.loudSubCoeffs, wide(drive[k])).band);
                return f.lowShelf.process(x[k] + 0.35f * bp);
            },
            [&](PairF y) __attribute__((always_inline)) { return dcStep(f, 0.84f * f.presence.process(y)); },
            [&](PairF y) __attribute__((always_inline)) { return phaseB(phaseA(y)); }, lowCut, emit);
    else
        pipeline(
            count, [&](int k) __attribute__((always_inline)) { return dcStep(f, x[k]); }, phaseA, phaseB,
            lowCut, emit);
    r = f;
}

// The smoother's next count values; a smoother at rest gives its target.
void nextValues(LinearSmoother& smoother, float* values, int count) noexcept
{
    if (!smoother.isSmoothing())
        std::fill(values, values + count, smoother.getTargetValue());
    else
        for (int k = 0; k < count; ++k)
            values[k] = smoother.getNextValue();
}

// The filters in use.
struct FilterChoice
{
    bool loud;
    int phaseSections; // 0 to 2
    bool lowCut;
};

template <bool Loud, int PhaseSections>
inline __attribute__((always_inline)) void withLowCut(bool lowCut, Recursions& r, const RecursionSignals& io)
{
    if (lowCut)
        recursionsOf<Loud, PhaseSections, true>(r, io);
    else
        recursionsOf<Loud, PhaseSections, false>(r, io);
}

template <bool Loud>
inline __attribute__((always_inline)) void withPhase(const FilterChoice& in, Recursions& r,
                                                     const RecursionSignals& io)
{
    if (in.phaseSections == 0)
        withLowCut<Loud, 0>(in.lowCut, r, io);
    else if (in.phaseSections == 1)
        withLowCut<Loud, 1>(in.lowCut, r, io);
    else
        withLowCut<Loud, 2>(in.lowCut, r, io);
}

// The loop of the filters chosen. A dispatched function can't be a template: the choice is made in here, the
// loops inlined.
KX_DISPATCHED_EXACT void recursions(const FilterChoice& in, Recursions& r,
                                    const RecursionSignals& io) noexcept
{
    if (in.loud)
        withPhase<true>(in, r, io);
    else
        withPhase<false>(in, r, io);
}
} // namespace

void runOutputStage(const OutputChunkSettings& s, OutputStageState& state, const OutputStageSignals& io,
                    int numSamples) noexcept
{
    const int outChannels = io.outChannels;
    const bool loud = s.loud;
    const int phaseSections = !s.phaseOn ? 0 : s.shift == PhaseShift::deg360 ? 2 : 1;
    const bool lowCut = s.lowCutIndex > 0;
    const FilterChoice choice{loud, phaseSections, lowCut};

    // Both channels' states side by side, written back at the end.
    Recursions r;
    r.loudSubCoeffs = toLanes<PairD>(*state.loudSubCoeffs);
    r.loudSub = {PairD{state.loudSub[0]->ic1eq, state.loudSub[1]->ic1eq},
                 PairD{state.loudSub[0]->ic2eq, state.loudSub[1]->ic2eq}};
    r.lowShelf.load(*state.lowShelf[0], *state.lowShelf[1]);
    r.presence.load(*state.presence[0], *state.presence[1]);
    r.phaseA.load(*state.phaseA[0], *state.phaseA[1]);
    r.phaseB.load(*state.phaseB[0], *state.phaseB[1]);
    r.dcX1 = PairD{*state.dcX1[0], *state.dcX1[1]};
    r.dcY1 = PairD{*state.dcY1[0], *state.dcY1[1]};
    r.lcX1 = PairD{*state.lowCutX1[0], *state.lowCutX1[1]};
    r.lcY1 = PairD{*state.lowCutY1[0], *state.lowCutY1[1]};
    r.d = s.dcCoef;
    r.lc = s.lowCutCoef;

    float mix[stretch], gain[stretch];
    float mixed[2][stretch], drive[2][stretch];
    PairF pairs[stretch], drivePairs[stretch];
    for (int i0 = 0; i0 < numSamples; i0 += stretch)
    {
        const int count = std::min(stretch, numSamples - i0);
        nextValues(*state.outputGain, gain, count);
        nextValues(*state.mix, mix, count);
        mixStretch(io, i0, count, loud, mix, mixed, drive);
        for (int k = 0; k < count; ++k)
            pairs[k] = PairF{mixed[0][k], mixed[1][k]};
        if (loud)
            for (int k = 0; k < count; ++k)
                drivePairs[k] = PairF{drive[0][k], drive[1][k]};
        recursions(
            choice, r,
            {pairs, drivePairs, gain, io.out[0] + i0, outChannels > 1 ? io.out[1] + i0 : nullptr, count});
    }

    // A mono output runs the DC blocker, phase and low cut of the first channel alone: the second's stay.
    for (int c = 0; c < 2; ++c)
    {
        state.loudSub[c]->ic1eq = r.loudSub.ic1eq[c];
        state.loudSub[c]->ic2eq = r.loudSub.ic2eq[c];
    }
    r.lowShelf.store(*state.lowShelf[0], *state.lowShelf[1]);
    r.presence.store(*state.presence[0], *state.presence[1]);
    BiquadSection keptA = *state.phaseA[1], keptB = *state.phaseB[1];
    r.phaseA.store(*state.phaseA[0], *state.phaseA[1]);
    r.phaseB.store(*state.phaseB[0], *state.phaseB[1]);
    for (int c = 0; c < outChannels; ++c)
    {
        *state.dcX1[c] = r.dcX1[c];
        *state.dcY1[c] = r.dcY1[c];
        *state.lowCutX1[c] = r.lcX1[c];
        *state.lowCutY1[c] = r.lcY1[c];
    }
    if (outChannels < 2)
    {
        *state.phaseA[1] = keptA;
        *state.phaseB[1] = keptB;
    }
}

} // namespace kx

//==================================================================================================
// The output stage and dither of the block driver.

kx::OutputChunkSettings KX1Processor::setUpOutputChunk() noexcept
{
    const auto settings = kx::makeOutputChunkSettings(
        mixParam->load(), outputParam->load(), loudParam->load(), aphaseParam->load(), afreqParam->load(),
        ashiftParam->load(), lowcutParam->load(), static_cast<float>(osRate));
    kx::refreshPhaseSections(settings, osRate, phaseHz, phaseShift, phaseSections);
    mixSmoother.setTargetValue(settings.mixTarget);
    outputGainSmoother.setTargetValue(settings.outputGainTarget);
    return settings;
}

void KX1Processor::outputStep(juce::dsp::AudioBlock<float>& mainBlock, const kx::OutputChunkSettings& output,
                              kx::StereoMode stereoMode, const kx::LofiBandFlags& lofiBandActive) noexcept
{
    kx::OutputStageState state;
    state.mix = &mixSmoother;
    state.outputGain = &outputGainSmoother;
    state.loudSubCoeffs = &loudSubCoeffs;

    kx::OutputStageSignals signals;
    const bool withLofi = kx::anyLofiBandActive(lofiBandActive);
    const int outChannels = std::min(static_cast<int>(mainBlock.getNumChannels()), 2);
    for (int c = 0; c < 2; ++c)
    {
        const auto i = static_cast<size_t>(c);
        state.loudSub[c] = &loudSubState[i];
        state.lowShelf[c] = &lowShelfEq[i];
        state.presence[c] = &presenceEq[i];
        state.dcX1[c] = &dcBlocker.x1[c];
        state.dcY1[c] = &dcBlocker.y1[c];
        state.phaseA[c] = &phaseSections[i][0];
        state.phaseB[c] = &phaseSections[i][1];
        state.lowCutX1[c] = &lowCutState[i].x1;
        state.lowCutY1[c] = &lowCutState[i].y1;

        signals.dry[c] = dryBuffer.getReadPointer(c);
        signals.lofiSum[c] = withLofi ? lofiSumBuffer.getReadPointer(c) : nullptr;
        signals.out[c] = c < outChannels ? mainBlock.getChannelPointer(i) : nullptr;
    }
    for (int ch = 0; ch < kx::bandChannels; ++ch)
        signals.bands[ch] = bandBuffer.getReadPointer(ch);
    signals.outChannels = outChannels;
    signals.midSide = stereoMode == kx::StereoMode::midSide;

    kx::runOutputStage(output, state, signals, static_cast<int>(mainBlock.getNumSamples()));
}
