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
#include "engine/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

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

void runOutputStage(const OutputChunkSettings& s, OutputStageState& state, const OutputStageSignals& io,
                    int numSamples) noexcept
{
    const bool withLofi = io.lofiSum[0] != nullptr;
    const int outChannels = io.outChannels;
    const bool midSide = io.midSide;
    const bool loud = s.loud;
    const bool phase = s.phaseOn;
    const bool secondSection = s.shift == PhaseShift::deg360;
    const bool lowCut = s.lowCutIndex > 0;
    const double d = s.dcCoef;
    const double lc = s.lowCutCoef;
    const SvfCoeffs loudSubCoeffs = *state.loudSubCoeffs;

    // Channel state in locals for the loop, written back at the end.
    WideSvfState loudSub[2];
    EqSection lowShelf[2], presence[2];
    double dcX1[2], dcY1[2], lcX1[2], lcY1[2];
    AllpassSection phaseA[2], phaseB[2];
    for (int c = 0; c < 2; ++c)
    {
        loudSub[c] = *state.loudSub[c];
        lowShelf[c] = *state.lowShelf[c];
        presence[c] = *state.presence[c];
        dcX1[c] = *state.dcX1[c];
        dcY1[c] = *state.dcY1[c];
        phaseA[c] = *state.phaseA[c];
        phaseB[c] = *state.phaseB[c];
        lcX1[c] = *state.lowCutX1[c];
        lcY1[c] = *state.lowCutY1[c];
    }

    // LOUD's saturation of the SUB band, 3 sub per channel, for a stretch of samples at a time, so that its
    // tanh runs as a vector; the per-sample loop takes the results from `saturated`.
    constexpr int stretch = 256;
    float saturated[2][stretch];
    for (int i = 0; i < numSamples; ++i)
    {
        const int j = i % stretch;
        if (loud && j == 0)
        {
            const int count = std::min(stretch, numSamples - i);
            for (int k = 0; k < count; ++k)
            {
                const float subMid = io.bands[0][i + k];
                const float subSide = io.bands[1][i + k];
                saturated[0][k] = 3.0f * (midSide ? subMid + subSide : subMid);
                saturated[1][k] = 3.0f * (midSide ? subMid - subSide : subSide);
            }
            tanhArray(saturated[0], saturated[0], count);
            tanhArray(saturated[1], saturated[1], count);
        }

        const float og = state.outputGain->getNextValue();
        const float m = state.mix->getNextValue();

        float out[2];
        for (int c = 0; c < 2; ++c)
        {
            float wet = (((io.bands[c][i] + io.bands[2 + c][i]) + io.bands[4 + c][i]) + io.bands[6 + c][i]) +
                        io.bands[8 + c][i];
            if (withLofi)
                wet += io.lofiSum[c][i];
            out[c] = wet * m + io.dry[c][i] * (1.0f - m);
        }

        if (midSide)
        {
            const float mid = out[0];
            const float side = out[1];
            out[0] = mid + side;
            out[1] = mid - side;
        }

        if (loud)
        {
            const float subMid = io.bands[0][i];
            const float subSide = io.bands[1][i];
            for (int c = 0; c < 2; ++c)
            {
                const float sub = midSide ? (c == 0 ? subMid + subSide : subMid - subSide) : io.bands[c][i];
                const float h = 0.3f * saturated[c][j] + 1.5f * std::abs(sub);
                const auto bp =
                    static_cast<float>(loudSub[c].process(loudSubCoeffs, static_cast<double>(h)).band);
                float y = out[c] + 0.35f * bp;
                y = lowShelf[c].process(y);
                y = presence[c].process(y);
                out[c] = 0.84f * y;
            }
        }

        for (int c = 0; c < outChannels; ++c)
        {
            const double x = out[c];
            const double dc = (x - dcX1[c]) + d * dcY1[c];
            dcX1[c] = x;
            dcY1[c] = dc;
            auto y = static_cast<float>(dc);

            if (phase)
            {
                y = phaseA[c].process(y);
                if (secondSection)
                    y = phaseB[c].process(y);
            }

            if (lowCut)
            {
                const double yc = lc * ((lcY1[c] + y) - lcX1[c]);
                lcX1[c] = y;
                lcY1[c] = yc;
                y = static_cast<float>(yc);
            }

            io.out[c][i] = og * y;
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        *state.loudSub[c] = loudSub[c];
        *state.lowShelf[c] = lowShelf[c];
        *state.presence[c] = presence[c];
        *state.dcX1[c] = dcX1[c];
        *state.dcY1[c] = dcY1[c];
        *state.phaseA[c] = phaseA[c];
        *state.phaseB[c] = phaseB[c];
        *state.lowCutX1[c] = lcX1[c];
        *state.lowCutY1[c] = lcY1[c];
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
