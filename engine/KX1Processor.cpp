// Construction, the bus rule and the processor's simple overrides.
#include "engine/KX1Processor.h"
#include "engine/TimerShutdown.h"
#include "ui/KX1Editor.h"

namespace
{
bool isMonoOrStereo(const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

KX1Processor::KX1Processor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "KX1", createParameterLayout())
{
    compParam = apvts.getRawParameterValue("comp");
    inputParam = apvts.getRawParameterValue("input");
    outputParam = apvts.getRawParameterValue("output");
    attackParam = apvts.getRawParameterValue("attack");
    releaseParam = apvts.getRawParameterValue("release");
    scamountParam = apvts.getRawParameterValue("scamount");
    scfreqParam = apvts.getRawParameterValue("scfreq");
    dynamicParam = apvts.getRawParameterValue("dynamic");
    xo1Param = apvts.getRawParameterValue("xo1");
    xo2Param = apvts.getRawParameterValue("xo2");
    xo3Param = apvts.getRawParameterValue("xo3");
    xo4Param = apvts.getRawParameterValue("xo4");
    lofimodeParam = apvts.getRawParameterValue("lofimode");
    lofiamtParam = apvts.getRawParameterValue("lofiamt");
    aphaseParam = apvts.getRawParameterValue("aphase");
    afreqParam = apvts.getRawParameterValue("afreq");
    ashiftParam = apvts.getRawParameterValue("ashift");
    lowcutParam = apvts.getRawParameterValue("lowcut");
    ditherParam = apvts.getRawParameterValue("dither");
    autogainParam = apvts.getRawParameterValue("autogain");
    mixParam = apvts.getRawParameterValue("mix");
    stereoParam = apvts.getRawParameterValue("stereo");
    oversampleParam = apvts.getRawParameterValue("oversample");
    kneeParam = apvts.getRawParameterValue("knee");
    upwardParam = apvts.getRawParameterValue("upward");
    autosubParam = apvts.getRawParameterValue("autosub");
    loudParam = apvts.getRawParameterValue("loud");
    maskParam = apvts.getRawParameterValue("mask");

    using Oversampler = juce::dsp::Oversampling<float>;
    for (size_t k = 0; k < kx::oversamplingChoices; ++k)
    {
        const auto exponent = static_cast<size_t>(kx::oversamplingExponents[k]);
        mainOversamplers[k] =
            std::make_unique<Oversampler>(2, exponent, Oversampler::filterHalfBandPolyphaseIIR, true, true);
        sideOversamplers[k] =
            std::make_unique<Oversampler>(2, exponent, Oversampler::filterHalfBandPolyphaseIIR, true, true);
    }
}

KX1Processor::~KX1Processor()
{
    // The parameter tree's timer and the latency report run on the message thread; a host may destroy the
    // processor on another thread. Both stop where no callback of theirs can be running, before any member
    // goes. The tree's timer is reached through its private base: a C-style cast is the language's way to
    // an inaccessible base class, and stopTimer is public in juce::Timer.
    auto& parameterTreeTimer = (juce::Timer&)apvts; // NOLINT(google-readability-casting)
    kx::stopTimersFromAnyThread(
        [&]
        {
            latencyReporter.stop();
            parameterTreeTimer.stopTimer();
        });
}

const juce::String KX1Processor::getName() const
{
    return kx::pluginName;
}

void KX1Processor::releaseResources() {}

double KX1Processor::getTailLengthSeconds() const
{
    return 0.0;
}

bool KX1Processor::acceptsMidi() const
{
    return false;
}

bool KX1Processor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* KX1Processor::createEditor()
{
    return new KX1Editor(*this);
}

bool KX1Processor::hasEditor() const
{
    return true;
}

int KX1Processor::getNumPrograms()
{
    return 1;
}

int KX1Processor::getCurrentProgram()
{
    return 0;
}

void KX1Processor::setCurrentProgram(int) {}

const juce::String KX1Processor::getProgramName(int)
{
    return {};
}

void KX1Processor::changeProgramName(int, const juce::String&) {}

bool KX1Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];
    if (!isMonoOrStereo(out))
        return false;

    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];
    if (in != out)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference(1);
        if (sidechain.size() > 0 && !isMonoOrStereo(sidechain))
            return false;
    }
    return true;
}

void KX1Processor::setOrder(const kx::OrderSlots& slots) noexcept
{
    moduleOrder.exchange(kx::isValidOrder(slots) ? kx::packOrder(slots) : kx::identityModuleOrder);
}
