// What an LV2 host is told of the parameters: the plug-in's patch:Set messages, which JUCE's LV2 host
// hands to its parameters' listeners. Hosts show only what they were told, so after an instantiation
// and after every state restore the host must hear every parameter's current value, also the values
// the restore left as they were.
#include "ModuleHost.h"

#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// The last value each parameter's host side received, by parameter name, in the parameter's own units.
class ToldValues : private juce::AudioProcessorParameter::Listener
{
  public:
    ToldValues(juce::AudioPluginInstance& hosted, KX1Processor& reference) : instance(hosted)
    {
        for (auto* p : instance.getParameters())
            if (auto* own = dynamic_cast<juce::RangedAudioParameter*>(findByName(reference, p->getName(100))))
            {
                ranges[p->getParameterIndex()] = {p->getName(100), own->getNormalisableRange()};
                p->addListener(this);
            }
    }

    ~ToldValues() override
    {
        for (auto* p : instance.getParameters())
            p->removeListener(this);
    }

    static juce::AudioProcessorParameter* findByName(juce::AudioProcessor& processor,
                                                     const juce::String& name)
    {
        for (auto* p : processor.getParameters())
            if (p->getName(100) == name)
                return p;
        return nullptr;
    }

    std::map<juce::String, float> told;

  private:
    void parameterValueChanged(int index, float normalised) override
    {
        // The host maps the plug-in's value linearly onto its range from the bundle's description.
        const auto& [name, range] = ranges.at(index);
        told[name] = range.start + normalised * (range.end - range.start);
    }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioPluginInstance& instance;
    std::map<int, std::pair<juce::String, juce::NormalisableRange<float>>> ranges;
};

void runBlock(juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer(
        juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), block);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
}

void setParameter(KX1Processor& p, const char* id, float normalised)
{
    p.apvts.getParameter(id)->setValueNotifyingHost(normalised);
}

struct Case
{
    const char* name;
    bool restore;                                 // the host restores the state below after a first block
    std::function<void(KX1Processor&)> configure; // the plug-in's state after the case's steps
    bool prepare = false;                         // the host prepares after the restore
};

TEST(Lv2ParameterReports, HostIsToldEveryValueAfterInstantiationAndRestore)
{
    const auto someChanged = [](KX1Processor& p)
    {
        setParameter(p, kx::ids::comp, 0.8f);
        setParameter(p, kx::ids::input, 0.25f);
        setParameter(p, kx::ids::mix, 0.5f);
        setParameter(p, kx::ids::xo2, 1.0f);
        setParameter(p, kx::ids::oversample, 1.0f);
    };
    const Case cases[] = {
        {"instantiated, first block", false, [](KX1Processor&) {}},
        {"restore that changes some values", true, someChanged},
        {"restore that changes nothing", true, [](KX1Processor&) {}},
        {"restore, then the host prepares (a new instance restored)", true, someChanged, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String error;
        auto instance = kxtest::load(kxtest::Format::LV2, rate, block, error);
        ASSERT_NE(instance, nullptr) << error;
        KX1Processor expected;
        c.configure(expected);
        ToldValues values(*instance, expected);

        if (c.restore)
        {
            runBlock(*instance); // hears whatever instantiation reports
            values.told.clear();
            juce::MemoryBlock state;
            expected.getStateInformation(state);
            const auto hostState = kxtest::hostStateFor(kxtest::Format::LV2, *instance, state);
            instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
            if (c.prepare)
                instance->prepareToPlay(rate, block);
        }
        runBlock(*instance);

        EXPECT_EQ(values.told.size(), 28u);
        for (auto* p : expected.getParameters())
        {
            auto* own = dynamic_cast<juce::RangedAudioParameter*>(p);
            const auto name = own->getName(100);
            const auto it = values.told.find(name);
            if (it == values.told.end())
            {
                ADD_FAILURE() << name << ": not told";
                continue;
            }
            const auto& range = own->getNormalisableRange();
            EXPECT_NEAR(it->second, own->convertFrom0to1(own->getValue()), 1e-5f * (range.end - range.start))
                << name;
        }
    }
}
} // namespace
