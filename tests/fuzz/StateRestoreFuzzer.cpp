// Fuzz target (Clang's libFuzzer) for restoring a state, along both ways a host's bytes come in:
// - the processor's setStateInformation (VST3 and LV2 hosts): whatever the bytes, the restore must not crash,
//   every parameter must be finite and inside its range afterwards, and a block processed then must come
//   out finite;
// - the CLAP module's state extension, reached as a CLAP host reaches it (clap_entry, the plug-in factory,
//   a plug-in, its state extension, a clap_istream): a refused stream changes nothing, an accepted one
//   leaves every parameter inside its range.
// Seeds: tests/fuzz/corpus (states the plug-in wrote, which are byte for byte what its CLAP module saves,
// older forms, values that are not finite, text that is not UTF-8).
#include "ClapAbi.h"
#include "engine/KX1Processor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// One processor for the whole run: building one takes longer than thousands of inputs.
struct Fixture
{
    KX1Processor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> buffer{4, 256}; // main and sidechain, stereo
    juce::MidiBuffer midi;

    Fixture()
    {
        processor.getStateInformation(defaultState);
        processor.prepareToPlay(44100.0, buffer.getNumSamples());
    }
};

void require(bool condition, const char* what, const juce::String& detail = {})
{
    if (condition)
        return;
    std::fprintf(stderr, "%s %s\n", what, detail.toRawUTF8());
    std::abort();
}

// Bytes handed over in chunks of at most 3 bytes, as a host's stream may.
struct InStream
{
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    clap_istream_t stream{this, &read};

    static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<InStream*>(s->ctx);
        const auto n = std::min<uint64_t>({size, 3, self.size - self.position});
        std::memcpy(buffer, self.data + self.position, static_cast<size_t>(n));
        self.position += static_cast<size_t>(n);
        return static_cast<int64_t>(n);
    }
};

struct OutStream
{
    std::vector<uint8_t> data;
    clap_ostream_t stream{this, &write};

    static int64_t write(const clap_ostream_t* s, const void* buffer, uint64_t size)
    {
        auto& self = *static_cast<OutStream*>(s->ctx);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        self.data.insert(self.data.end(), bytes, bytes + size);
        return static_cast<int64_t>(size);
    }
};

// One CLAP plug-in made through the entry and factory the module exports, with a host that offers no
// extensions. Never destroyed: the fuzzer ends the process while JUCE's message thread runs.
struct ClapFixture
{
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_params_t* params = nullptr;
    std::vector<uint8_t> defaultState;

    ClapFixture()
    {
        host.clap_version = CLAP_VERSION;
        host.name = "fuzzer";
        host.vendor = "";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
        host.request_restart = [](const clap_host_t*) {};
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};

        require(clap_entry.init(""), "clap_entry.init failed");
        const auto* factory =
            static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
        require(factory != nullptr && factory->get_plugin_count(factory) == 1, "no plug-in factory");
        plugin = factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
        require(plugin != nullptr && plugin->init(plugin), "the plug-in does not initialise");
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        require(state != nullptr && params != nullptr, "no state or params extension");
        defaultState = save();
    }

    std::vector<uint8_t> save() const
    {
        OutStream out;
        require(state->save(plugin, &out.stream), "the state does not save");
        return out.data;
    }

    bool load(const uint8_t* data, size_t size) const
    {
        InStream in{data, size};
        return state->load(plugin, &in.stream);
    }
};

void checkClapStateLoad(const uint8_t* data, size_t size)
{
    static const auto* const fixture = new ClapFixture;
    require(fixture->load(fixture->defaultState.data(), fixture->defaultState.size()),
            "the default state does not load");
    if (!fixture->load(data, size))
    {
        require(fixture->save() == fixture->defaultState, "a refused stream changed the state");
        return;
    }
    for (uint32_t i = 0; i < fixture->params->count(fixture->plugin); ++i)
    {
        clap_param_info_t info{};
        require(fixture->params->get_info(fixture->plugin, i, &info), "a parameter without info");
        double value = 0.0;
        require(fixture->params->get_value(fixture->plugin, info.id, &value), "a parameter without a value");
        require(std::isfinite(value) && value >= info.min_value && value <= info.max_value,
                "CLAP value outside its range", info.name);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;
    if (size > static_cast<size_t>(INT_MAX))
        return 0;

    // Every input starts from the default state.
    processor.setStateInformation(fixture.defaultState.getData(),
                                  static_cast<int>(fixture.defaultState.getSize()));
    processor.setStateInformation(data, static_cast<int>(size));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        require(ranged != nullptr, "a parameter without a range");
        const auto id = ranged->getParameterID();
        const float normalised = ranged->getValue();
        require(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f, "normalised value",
                id);
        const auto& range = ranged->getNormalisableRange();
        const float plain = processor.apvts.getRawParameterValue(id)->load();
        require(std::isfinite(plain) && plain >= range.start && plain <= range.end, "value outside its range",
                id);
    }

    for (int ch = 0; ch < fixture.buffer.getNumChannels(); ++ch)
        for (int i = 0; i < fixture.buffer.getNumSamples(); ++i)
            fixture.buffer.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i + 17 * ch)));
    processor.processBlock(fixture.buffer, fixture.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < fixture.buffer.getNumSamples(); ++i)
            require(std::isfinite(fixture.buffer.getSample(ch, i)), "non-finite output after the restore");

    checkClapStateLoad(data, size);
    return 0;
}
