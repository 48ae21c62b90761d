// Oversampling of a stereo pair by 2, 4, 8 or 16 in cascaded half-band stages: the filters and the
// results of juce::dsp::Oversampling<float> with its polyphase IIR stages at maximum quality and integer
// latency, sample for sample and bit for bit, at a fraction of its cost. Each half-band filter is two
// chains of first-order all-passes (a direct and a delayed path); the two channels and the two paths run
// side by side in the four lanes of one vector, so one pass serves both channels and both paths.
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace kx
{
// One half-band filter in lanes: lanes 0 and 1 are the direct path of the left and right channel, lanes 2
// and 3 their delayed path. The paths share their first `pairs` all-pass stages' positions; an odd count
// of coefficients gives the direct path one stage more (`extraDirect`), run last, with 0 in the delayed
// lanes.
struct HalfBandLanes
{
    int pairs = 0;
    bool extraDirect = false;
    std::array<std::array<float, 4>, 4> alpha{}; // [stage][lane]
};

// The running state of one half-band filter: each all-pass's state in every lane, and for a decimating
// filter the delayed path's last output, added to the next direct output.
struct HalfBandState
{
    std::array<std::array<float, 4>, 4> allpass{}; // [stage][lane]
    std::array<float, 2> heldDelayed{};            // per channel
};

// First-order Thiran all-pass that delays the decimated output by the fraction that makes the total
// latency a whole number of host samples.
struct FractionalDelay
{
    bool active = false;
    int wholeSamples = 0;  // 0 or 1 whole samples before the interpolation
    float fraction = 0.0f; // the rest, 0 or from 0.618 up to 1.618
    float alpha = 0.0f;
    std::array<std::array<float, 2>, 2> inputs{}; // [age][channel]: the last two inputs
    std::array<float, 2> output{};                // per channel: the last output
};

class Oversampler
{
  public:
    static constexpr int maximumExponent = 4;

    // Designs the filters for a factor of 2^exponent (1 to maximumExponent).
    explicit Oversampler(int exponent);

    // Sizes the buffers for host blocks of up to maximumBlock samples and clears every state.
    void prepare(int maximumBlock);

    // Clears every filter state, as a fresh start.
    void reset() noexcept;

    int factor() const noexcept { return 1 << stages; }

    // Host samples from an input sample to the same sample after upsampling and downsampling, fractional
    // delay included: a whole number up to float rounding.
    float latencyInSamples() const noexcept { return latency; }

    // Upsamples one or two channels of at most maximumBlock samples. The result holds two channels of
    // factor() times as many samples (a mono input's second channel is silence) and stays valid, to be
    // worked on in place, until the next call.
    juce::dsp::AudioBlock<float> upsample(const juce::dsp::AudioBlock<const float>& input) noexcept;

    // Downsamples the last upsampled block, as left or changed in place, into the one or two channels of
    // output (its length the input's).
    void downsample(const juce::dsp::AudioBlock<float>& output) noexcept;

  private:
    int stages = 0;
    float latency = 0.0f;
    std::array<HalfBandLanes, maximumExponent> upFilters{}, downFilters{};
    std::array<HalfBandState, maximumExponent> upStates{}, downStates{};
    FractionalDelay delay;

    // Between stages the signal is kept as interleaved stereo frames; after the last stage of the
    // upsampling as two channels, the block handed out.
    std::array<std::vector<float>, maximumExponent - 1> interleaved;
    juce::AudioBuffer<float> oversampled;
};
} // namespace kx
