// processBlock: chunking, oversampling, per-chunk settings and the order of the stages.
#include "engine/dsp/Gain.h"
#include "engine/KX1Processor.h"
#include "engine/ParameterChoices.h"

#include <algorithm>
#include <cmath>

namespace
{
// True when every sample of the block is 0.
bool isSilent(const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getChannelPointer(ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (samples[i] != 0.0f)
                return false;
    }
    return true;
}
} // namespace

void KX1Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (getBusCount(false) < 1)
        return;
    auto mainView = getBusBuffer(buffer, false, 0);
    const int mainChannels = std::min(mainView.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    // Before the first preparation nothing is sized: pass the block through untouched.
    if (mainChannels == 0 || numSamples == 0 || osIndex < 0)
        return;

    // Everything every factor needs was made by prepareToPlay: the switch allocates nothing, and the host
    // hears of the new latency from the message thread.
    const int choice = kx::choiceIndex(oversampleParam->load(), kx::oversamplingChoices);
    if (choice != osIndex)
    {
        prepareOversampling(choice);
        latencyReporter.post(oversamplingLatencies[static_cast<size_t>(choice)]);
    }
    if (firstBlockAfterPreparation)
    {
        snapGainSmoothers();
        firstBlockAfterPreparation = false;
    }

    const float* sideChannels[2] = {nullptr, nullptr};
    int sidechainChannels = 0;
    if (getBusCount(true) > 1 && getChannelCountOfBus(true, 1) > 0)
    {
        auto sideView = getBusBuffer(buffer, true, 1);
        sidechainChannels = std::min(sideView.getNumChannels(), 2);
        for (int ch = 0; ch < sidechainChannels; ++ch)
            sideChannels[ch] = sideView.getReadPointer(ch);
    }

    auto& mainOversampler = *mainOversamplers[static_cast<size_t>(osIndex)];
    auto& sideOversampler = *sideOversamplers[static_cast<size_t>(osIndex)];
    const juce::dsp::AudioBlock<float> hostBlock =
        juce::dsp::AudioBlock<float>(mainView).getSubsetChannelBlock(0, static_cast<size_t>(mainChannels));
    const auto fs = static_cast<float>(osRate);

    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        const int n = std::min(numSamples - pos, blockSize);

        // A mono sidechain feeds both detector channels; a missing one is silence.
        for (int ch = 0; ch < 2; ++ch)
        {
            if (sidechainChannels > 0)
                sidechainBuffer.copyFrom(ch, 0, sideChannels[std::min(ch, sidechainChannels - 1)] + pos, n);
            else
                sidechainBuffer.clear(ch, 0, n);
        }

        auto chunk = hostBlock.getSubBlock(static_cast<size_t>(pos), static_cast<size_t>(n));
        cleanIncomingSamples(chunk, n);
        // The oversampler hands back all of its channels; the stages see only the main bus's.
        auto upMain =
            mainOversampler.upsample(chunk).getSubsetChannelBlock(0, static_cast<size_t>(mainChannels));
        // A silent sidechain into an oversampler that has only ever seen silence comes out as silence: the
        // upsampling is skipped and pass 1 gets no sidechain block, which keys the detector on the input.
        const auto sideChunk =
            juce::dsp::AudioBlock<float>(sidechainBuffer).getSubBlock(0, static_cast<size_t>(n));
        juce::dsp::AudioBlock<float> upSide;
        if (!sidechainOversamplerSilent || !isSilent(sideChunk))
        {
            upSide = sideOversampler.upsample(sideChunk);
            sidechainOversamplerSilent = false;
        }
        const auto upSamples = static_cast<int>(upMain.getNumSamples());

        // Per-chunk setup: every parameter and both routing words are read once here.
        refreshCrossover();
        kx::DynamicsParameterValues values;
        values.comp = compParam->load();
        values.knee = kneeParam->load();
        values.autogain = autogainParam->load();
        values.attack = attackParam->load();
        values.release = releaseParam->load();
        values.dynamic = dynamicParam->load();
        refreshSidechainFilter();
        values.scamount = scamountParam->load();
        values.stereo = stereoParam->load();
        kx::ChunkSettings settings = kx::makeChunkSettings(values, fs, routeMask.load(), moduleOrder.load());
        makeupSmoother.setTargetValue(settings.makeupTargetDb);
        settings.lofi = setUpLofiChunk();
        settings.output = setUpOutputChunk(); // also the mix and output gain targets
        inputGainSmoother.setTargetValue(kx::gainFromDbWithSilence(inputParam->load()));

        kx::ChunkFlags flags;
        flags.useExternalSidechain = runPassOne(upMain, upSide, settings);

        // Band loop. The bands are independent but for the LOFI noise floor's one generator, which draws in
        // band order: unless that order needs it, every band's LOFI before COMP runs first, then all the
        // chains at once, then every LOFI after COMP.
        const auto& routes = settings.bandRoutes;
        if (kx::lofiNoiseNeedsBandOrder(settings))
        {
            for (int b = 0; b < kx::numBands; ++b)
            {
                const kx::BandRoute& route = routes[static_cast<size_t>(b)];
                if (route.lofiBeforeComp)
                    lofiBandStep(1u << b, settings.lofi, upSamples, flags.lofiBandActive);
                if (route.hasComp)
                    runBandChains(1u << b, upSamples, settings, flags);
                else
                    resetBandDynamics(b);
                if (route.lofiAfterComp)
                    lofiBandStep(1u << b, settings.lofi, upSamples, flags.lofiBandActive);
            }
        }
        else
        {
            unsigned lofiFirstBands = 0, chainBands = 0, lofiLastBands = 0;
            for (int b = 0; b < kx::numBands; ++b)
            {
                const kx::BandRoute& route = routes[static_cast<size_t>(b)];
                if (route.lofiBeforeComp)
                    lofiFirstBands |= 1u << b;
                if (route.lofiAfterComp)
                    lofiLastBands |= 1u << b;
                if (route.hasComp)
                    chainBands |= 1u << b;
                else
                    resetBandDynamics(b);
            }
            lofiBandStep(lofiFirstBands, settings.lofi, upSamples, flags.lofiBandActive);
            runBandChains(chainBands, upSamples, settings, flags);
            lofiBandStep(lofiLastBands, settings.lofi, upSamples, flags.lofiBandActive);
        }

        automaticBandGains(flags.lofiBandActive, upSamples);
        lofiWetSum(settings.lofi, flags.lofiBandActive, upSamples);

        // Pass 2: the output stage writes the upsampled main block.
        outputStep(upMain, settings.output, settings.stereoMode, flags.lofiBandActive);

        mainOversampler.downsample(chunk);
        recoverFromNonFiniteValues(chunk);
    }

    ditherBlock(mainView, mainChannels);
}
