// The half-band stages in vector lanes. Every lane takes exactly the single-precision steps that
// juce::dsp::Oversampling takes for one channel and path, in the same order: this file is compiled
// without contraction of a multiply and an add (cmake/Plugin.cmake), so it rounds alike on every CPU.
#include "engine/dsp/Oversampler.h"

#include <cmath>
#include <cstring>

namespace kx
{
namespace
{
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes2 = float __attribute__((vector_size(8)));
using Mask4 = int __attribute__((vector_size(16)));

// JUCE's settings for stage `index` (0 at the host rate) of a maximum-quality cascade: transition width
// and stopband attenuation (dB) of the interpolating and the decimating filter.
struct StageSettings
{
    float widthUp, stopbandUp, widthDown, stopbandDown;
};

StageSettings stageSettings(int index) noexcept
{
    const float widthScale = index == 0 ? 0.5f : 1.0f;
    return {0.10f * widthScale, -90.0f + 10.0f * static_cast<float>(index), 0.12f * widthScale,
            -75.0f + 10.0f * static_cast<float>(index)};
}

using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

// The all-pass coefficients in JUCE's order, direct path first (the delayed path's leading pure delay
// has none), laid out in lanes.
HalfBandLanes toLanes(const Structure& structure)
{
    std::vector<float> direct, delayed;
    for (int i = 0; i < structure.directPath.size(); ++i)
        direct.push_back(structure.directPath.getObjectPointer(i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        delayed.push_back(structure.delayedPath.getObjectPointer(i)->coefficients[0]);

    HalfBandLanes lanes;
    lanes.pairs = static_cast<int>(delayed.size());
    lanes.extraDirect = direct.size() > delayed.size();
    jassert(direct.size() - delayed.size() <= 1 && direct.size() <= lanes.alpha.size());
    for (size_t k = 0; k < direct.size(); ++k)
    {
        const float other = k < delayed.size() ? delayed[k] : 0.0f;
        lanes.alpha[k] = {direct[k], direct[k], other, other};
    }
    return lanes;
}

// Group delay (samples at the filter's own rate) near 0 Hz of the filter the structure realises, worked
// out as JUCE works it out: the two paths' all-passes multiplied into one transfer function in single
// precision, its phase taken at 1e-4 of the sample rate.
float groupDelayNearZero(const Structure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    const auto pathProduct = [](const auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (const auto* section : path)
        {
            const float* c = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith(Polynomial({c[0], c[1]}));
                denominator = denominator.getProductWith(Polynomial({1.0f, c[2]}));
            }
            else
            {
                numerator = numerator.getProductWith(Polynomial({c[0], c[1], c[2]}));
                denominator = denominator.getProductWith(Polynomial({1.0f, c[3], c[4]}));
            }
        }
    };
    Polynomial numerator1({1.0f}), denominator1({1.0f}), numerator2({1.0f}), denominator2({1.0f});
    pathProduct(structure.directPath, numerator1, denominator1);
    pathProduct(structure.delayedPath, numerator2, denominator2);

    auto numerator =
        numerator1.getProductWith(denominator2).getSumWith(numerator2.getProductWith(denominator1));
    auto denominator = denominator1.getProductWith(denominator2);

    juce::dsp::IIR::Coefficients<float> combined;
    combined.coefficients.clear();
    const float inversion = 1.0f / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        combined.coefficients.add(numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        combined.coefficients.add(denominator[i] * inversion);

    constexpr double frequency = 0.0001;
    return static_cast<float>(-combined.getPhaseForFrequency(frequency, 1.0) /
                              (frequency * juce::MathConstants<double>::twoPi));
}

Lanes4 load4(const float* p) noexcept
{
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Lanes4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// A filter's all-pass chains with their states held in registers for one block.
template <int Pairs, bool Extra> struct Chains
{
    static constexpr int count = Pairs + (Extra ? 1 : 0);
    Lanes4 a[count], s[count];

    Chains(const HalfBandLanes& filter, const HalfBandState& state) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            a[k] = load4(filter.alpha[static_cast<size_t>(k)].data());
            s[k] = load4(state.allpass[static_cast<size_t>(k)].data());
        }
    }

    // One sample: per stage y = a x + s, s = x - a y.
    Lanes4 run(Lanes4 x) noexcept
    {
        for (int k = 0; k < Pairs; ++k)
        {
            const Lanes4 y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            x = y;
        }
        if constexpr (Extra)
        {
            const Lanes4 y = a[Pairs] * x + s[Pairs];
            s[Pairs] = x - a[Pairs] * y;
            x = __builtin_shufflevector(y, x, 0, 1, 6,
                                        7); // the delayed lanes skip the direct path's last stage
        }
        return x;
    }

    // Back into the state at the end of a block, where JUCE clears every state within +-1e-8 (and a NaN).
    void save(HalfBandState& state) const noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            Lanes4 v = s[k];
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO && JUCE_INTEL
            const Mask4 keep = (v < -1.0e-8f) | (v > 1.0e-8f);
            v = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(v) & keep);
#endif
            store4(state.allpass[static_cast<size_t>(k)].data(), v);
        }
    }
};

// The frames a stage reads and writes: host-rate or final channels (planar, the right one optional), or
// interleaved stereo between stages. An interpolating stage reads frames {L, R, L, R} and writes pairs of
// frames {L0, R0, L1, R1}; a decimating one the other way round. Two at a time where that saves shuffles.
struct PlanarSource
{
    const float* left;
    const float* right; // nullptr: silence

    Lanes4 frame(int i) const noexcept
    {
        const float r = right != nullptr ? right[i] : 0.0f;
        return Lanes4{left[i], r, left[i], r};
    }

    Lanes4 framePair(int i) const noexcept
    {
        const int j = 2 * i;
        return Lanes4{left[j], right[j], left[j + 1], right[j + 1]};
    }

    void twoFramePairs(int i, Lanes4& first, Lanes4& second) const noexcept
    {
        const Lanes4 l = load4(left + 2 * i), r = load4(right + 2 * i);
        first = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        second = __builtin_shufflevector(l, r, 2, 6, 3, 7);
    }
};

struct InterleavedSource
{
    const float* frames;

    Lanes4 frame(int i) const noexcept
    {
        Lanes2 v;
        std::memcpy(&v, frames + 2 * i, sizeof v);
        return __builtin_shufflevector(v, v, 0, 1, 0, 1);
    }

    Lanes4 framePair(int i) const noexcept { return load4(frames + 4 * i); }

    void twoFramePairs(int i, Lanes4& first, Lanes4& second) const noexcept
    {
        first = load4(frames + 4 * i);
        second = load4(frames + 4 * i + 4);
    }
};

struct PlanarSink
{
    float* left;
    float* right;

    void framePair(int i, Lanes4 v) const noexcept
    {
        const int j = 2 * i;
        left[j] = v[0];
        left[j + 1] = v[2];
        right[j] = v[1];
        right[j + 1] = v[3];
    }

    void twoFramePairs(int i, Lanes4 first, Lanes4 second) const noexcept
    {
        store4(left + 2 * i, __builtin_shufflevector(first, second, 0, 2, 4, 6));
        store4(right + 2 * i, __builtin_shufflevector(first, second, 1, 3, 5, 7));
    }
};

struct InterleavedSink
{
    float* frames;

    void framePair(int i, Lanes4 v) const noexcept { store4(frames + 4 * i, v); }

    void twoFramePairs(int i, Lanes4 first, Lanes4 second) const noexcept
    {
        store4(frames + 4 * i, first);
        store4(frames + 4 * i + 4, second);
    }

    void frame(int i, Lanes4 v) const noexcept
    {
        const Lanes2 pair = __builtin_shufflevector(v, v, 0, 1);
        std::memcpy(frames + 2 * i, &pair, sizeof pair);
    }

    void twoFrames(int i, Lanes4 first, Lanes4 second) const noexcept
    {
        store4(frames + 2 * i, __builtin_shufflevector(first, second, 0, 1, 4, 5));
    }

    void finish() const noexcept {}
};

// The host-rate output after the last decimating stage, through the fractional delay (JUCE's Thiran
// delay line: y = x[n - d] + alpha (x[n - d + 1] - y[n - 1]), d = 1 + wholeSamples), its state in lanes 0
// and 1 while the block runs.
struct FinalSink
{
    float* left;
    float* right; // nullptr: mono
    FractionalDelay& delay;
    const bool active, whole, interpolated;
    const float alpha;
    Lanes4 newest, older, output; // the last two inputs and the last output

    FinalSink(float* l, float* r, FractionalDelay& d) noexcept
        : left(l), right(r), delay(d), active(d.active), whole(d.wholeSamples == 1),
          interpolated(d.fraction != 0.0f),
          alpha(d.alpha), newest{d.inputs[0][0], d.inputs[0][1], 0.0f, 0.0f},
          older{d.inputs[1][0], d.inputs[1][1], 0.0f, 0.0f}, output{d.output[0], d.output[1], 0.0f, 0.0f}
    {
    }

    void frame(int i, Lanes4 x) noexcept
    {
        if (active)
        {
            const Lanes4 a = whole ? newest : x;
            const Lanes4 b = whole ? older : newest;
            output = interpolated ? b + alpha * (a - output) : a;
            older = newest;
            newest = x;
            x = output;
        }
        left[i] = x[0];
        if (right != nullptr)
            right[i] = x[1];
    }

    void twoFrames(int i, Lanes4 first, Lanes4 second) noexcept
    {
        frame(i, first);
        frame(i + 1, second);
    }

    void finish() const noexcept
    {
        delay.inputs = {{{newest[0], newest[1]}, {older[0], older[1]}}};
        delay.output = {output[0], output[1]};
    }
};

template <int Pairs, bool Extra, typename Source, typename Sink>
void interpolate(const HalfBandLanes& filter, HalfBandState& state, int frames, Source source,
                 Sink sink) noexcept
{
    Chains<Pairs, Extra> chains(filter, state);
    int i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        const Lanes4 first = chains.run(source.frame(i));
        sink.twoFramePairs(i, first, chains.run(source.frame(i + 1)));
    }
    if (i < frames)
        sink.framePair(i, chains.run(source.frame(i)));
    chains.save(state);
}

template <int Pairs, bool Extra, typename Source, typename Sink>
void decimate(const HalfBandLanes& filter, HalfBandState& state, int frames, Source source,
              Sink sink) noexcept
{
    Chains<Pairs, Extra> chains(filter, state);
    // The delayed path's output waits one output sample: out = (delayed[n - 1] + direct[n]) / 2.
    Lanes4 held{state.heldDelayed[0], state.heldDelayed[1], 0.0f, 0.0f};
    const auto step = [&](Lanes4 x)
    {
        const Lanes4 y = chains.run(x);
        const Lanes4 out = (held + y) * 0.5f;
        held = __builtin_shufflevector(y, y, 2, 3, 2, 3);
        return out;
    };
    int i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Lanes4 first, second;
        source.twoFramePairs(i, first, second);
        first = step(first);
        sink.twoFrames(i, first, step(second));
    }
    if (i < frames)
        sink.frame(i, step(source.framePair(i)));
    state.heldDelayed = {held[0], held[1]};
    chains.save(state);
    sink.finish();
}

// One stage with the kernel for its filter's stage counts (Pairs counting down to the filter's).
template <bool Decimate, int Pairs = 3, typename Source, typename Sink>
void runStage(const HalfBandLanes& filter, HalfBandState& state, int frames, Source source,
              Sink sink) noexcept
{
    if constexpr (Pairs > 0)
        if (filter.pairs < Pairs)
            return runStage<Decimate, Pairs - 1>(filter, state, frames, source, sink);
    jassert(filter.pairs == Pairs);
    if constexpr (Decimate)
    {
        if (filter.extraDirect)
            decimate<Pairs, true>(filter, state, frames, source, sink);
        else
            decimate<Pairs, false>(filter, state, frames, source, sink);
    }
    else
    {
        if (filter.extraDirect)
            interpolate<Pairs, true>(filter, state, frames, source, sink);
        else
            interpolate<Pairs, false>(filter, state, frames, source, sink);
    }
}
} // namespace

Oversampler::Oversampler(int exponent) : stages(exponent)
{
    jassert(exponent >= 1 && exponent <= maximumExponent);

    // Uncompensated latency in host samples: each stage's two filters' group delay at its own rate.
    float uncompensated = 0.0f;
    for (int k = 0; k < stages; ++k)
    {
        const StageSettings settings = stageSettings(k);
        const auto up = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod(
            settings.widthUp, settings.stopbandUp);
        const auto down = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod(
            settings.widthDown, settings.stopbandDown);
        upFilters[static_cast<size_t>(k)] = toLanes(up);
        downFilters[static_cast<size_t>(k)] = toLanes(down);

        float stageLatency = groupDelayNearZero(up);
        stageLatency += groupDelayNearZero(down);
        uncompensated += stageLatency / static_cast<float>(2 << k);
    }

    // The fractional delay that rounds the latency up to whole samples, kept at 0.618 samples or more
    // (the Thiran all-pass' delay is accurate only there).
    float fraction = 1.0f - (uncompensated - std::floor(uncompensated));
    if (fraction == 1.0f)
        fraction = 0.0f;
    else if (fraction < 0.618f)
        fraction += 1.0f;
    latency = uncompensated + fraction;

    delay.active = fraction > 0.0f;
    const float clamped = juce::jlimit(0.0f, 8.0f, fraction);
    int whole = static_cast<int>(std::floor(clamped));
    float part = clamped - static_cast<float>(whole);
    if (part < 0.618f && whole >= 1)
    {
        ++part;
        --whole;
    }
    jassert(whole <= 1);
    delay.wholeSamples = whole;
    delay.fraction = part;
    delay.alpha = (1.0f - part) / (1.0f + part);
}

void Oversampler::prepare(int maximumBlock)
{
    const auto frames = static_cast<size_t>(std::max(1, maximumBlock));
    for (size_t k = 0; k + 1 < static_cast<size_t>(stages); ++k)
        interleaved[k].assign(2 * (frames << (k + 1)), 0.0f);
    oversampled.setSize(2, static_cast<int>(frames) * factor(), false, true, false);
    reset();
}

void Oversampler::reset() noexcept
{
    upStates.fill(HalfBandState{});
    downStates.fill(HalfBandState{});
    delay.inputs = {};
    delay.output = {};
}

juce::dsp::AudioBlock<float> Oversampler::upsample(const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const int n = static_cast<int>(input.getNumSamples());
    jassert(n * factor() <= oversampled.getNumSamples() && input.getNumChannels() >= 1);
    const PlanarSource host{input.getChannelPointer(0),
                            input.getNumChannels() > 1 ? input.getChannelPointer(1) : nullptr};
    const PlanarSink last{oversampled.getWritePointer(0), oversampled.getWritePointer(1)};

    if (stages == 1)
        runStage<false>(upFilters[0], upStates[0], n, host, last);
    else
        runStage<false>(upFilters[0], upStates[0], n, host, InterleavedSink{interleaved[0].data()});
    for (int k = 1; k < stages; ++k)
    {
        const auto index = static_cast<size_t>(k);
        const InterleavedSource source{interleaved[index - 1].data()};
        if (k == stages - 1)
            runStage<false>(upFilters[index], upStates[index], n << k, source, last);
        else
            runStage<false>(upFilters[index], upStates[index], n << k, source,
                            InterleavedSink{interleaved[index].data()});
    }
    return juce::dsp::AudioBlock<float>(oversampled).getSubBlock(0, static_cast<size_t>(n * factor()));
}

void Oversampler::downsample(const juce::dsp::AudioBlock<float>& output) noexcept
{
    const int n = static_cast<int>(output.getNumSamples());
    jassert(n * factor() <= oversampled.getNumSamples() && output.getNumChannels() >= 1);
    const FinalSink host(output.getChannelPointer(0),
                         output.getNumChannels() > 1 ? output.getChannelPointer(1) : nullptr, delay);
    const PlanarSource first{oversampled.getReadPointer(0), oversampled.getReadPointer(1)};

    const int top = stages - 1;
    if (top == 0)
        runStage<true>(downFilters[0], downStates[0], n, first, host);
    else
        runStage<true>(downFilters[static_cast<size_t>(top)], downStates[static_cast<size_t>(top)], n << top,
                       first, InterleavedSink{interleaved[static_cast<size_t>(top - 1)].data()});
    for (int k = top - 1; k >= 0; --k)
    {
        const auto index = static_cast<size_t>(k);
        const InterleavedSource source{interleaved[index].data()};
        if (k == 0)
            runStage<true>(downFilters[0], downStates[0], n, source, host);
        else
            runStage<true>(downFilters[index], downStates[index], n << k, source,
                           InterleavedSink{interleaved[index - 1].data()});
    }
}
} // namespace kx
