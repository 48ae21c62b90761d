// Construction, the bus rule and the processor's simple overrides.
#include "engine/KX1Processor.h"
#include "engine/TimerShutdown.h"
#include "ui/KX1Editor.h"

namespace
{
// Any other layout, including disabled, fails this test.
bool isMonoOrStereo(const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// Main input and output plus a sidechain as the second input, all stereo and enabled by default.
KX1Processor::KX1Processor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "KX1", createParameterLayout())
{
    // The cached atomics let the audio thread read values without an ID lookup. They are read
    // after apvts, which is constructed first.
    compParam = apvts.getRawParameterValue(kx::ids::comp);
    inputParam = apvts.getRawParameterValue(kx::ids::input);
    outputParam = apvts.getRawParameterValue(kx::ids::output);
    attackParam = apvts.getRawParameterValue(kx::ids::attack);
    releaseParam = apvts.getRawParameterValue(kx::ids::release);
    scamountParam = apvts.getRawParameterValue(kx::ids::scamount);
    scfreqParam = apvts.getRawParameterValue(kx::ids::scfreq);
    dynamicParam = apvts.getRawParameterValue(kx::ids::dynamic);
    xo1Param = apvts.getRawParameterValue(kx::ids::xo1);
    xo2Param = apvts.getRawParameterValue(kx::ids::xo2);
    xo3Param = apvts.getRawParameterValue(kx::ids::xo3);
    xo4Param = apvts.getRawParameterValue(kx::ids::xo4);
    lofimodeParam = apvts.getRawParameterValue(kx::ids::lofimode);
    lofiamtParam = apvts.getRawParameterValue(kx::ids::lofiamt);
    aphaseParam = apvts.getRawParameterValue(kx::ids::aphase);
    afreqParam = apvts.getRawParameterValue(kx::ids::afreq);
    ashiftParam = apvts.getRawParameterValue(kx::ids::ashift);
    lowcutParam = apvts.getRawParameterValue(kx::ids::lowcut);
    ditherParam = apvts.getRawParameterValue(kx::ids::dither);
    autogainParam = apvts.getRawParameterValue(kx::ids::autogain);
    mixParam = apvts.getRawParameterValue(kx::ids::mix);
    stereoParam = apvts.getRawParameterValue(kx::ids::stereo);
    oversampleParam = apvts.getRawParameterValue(kx::ids::oversample);
    kneeParam = apvts.getRawParameterValue(kx::ids::knee);
    upwardParam = apvts.getRawParameterValue(kx::ids::upward);
    autosubParam = apvts.getRawParameterValue(kx::ids::autosub);
    loudParam = apvts.getRawParameterValue(kx::ids::loud);
    maskParam = apvts.getRawParameterValue(kx::ids::mask);

    // One oversampler per choice for the main and sidechain paths, built up front, so a change of
    // choice later allocates none.
    for (size_t k = 0; k < kx::oversamplingChoices; ++k)
    {
        mainOversamplers[k] = std::make_unique<kx::Oversampler>(kx::oversamplingExponents[k]);
        sideOversamplers[k] = std::make_unique<kx::Oversampler>(kx::oversamplingExponents[k]);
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

// The buffers stay allocated until the next preparation.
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

// A single fixed program: the program calls below accept their arguments and ignore them.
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

// Example: stereo main with a mono sidechain is accepted. Mono in with stereo out is rejected, and
// so is a sidechain of more than two channels.
bool KX1Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // A missing output bus counts as disabled, which fails the mono-or-stereo test.
    const auto out =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];
    if (!isMonoOrStereo(out))
        return false;

    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];
    // The main input must match the output, so a disabled input is refused as well.
    if (in != out)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference(1);
        // A sidechain with no channels is accepted, as if there were none.
        if (sidechain.size() > 0 && !isMonoOrStereo(sidechain))
            return false;
    }
    return true;
}

void KX1Processor::setOrder(const kx::OrderSlots& slots) noexcept
{
    // The order is checked before packing, and one exchange replaces the whole word, so the audio
    // thread reads either the old order or the new one, never an invalid one.
    moduleOrder.exchange(kx::isValidOrder(slots) ? kx::packOrder(slots) : kx::identityModuleOrder);
}
