// The CLAP descriptor of KX.1.
#include "Descriptor.h"

namespace kx::clap
{

namespace
{

const char* const features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                CLAP_PLUGIN_FEATURE_MULTI_EFFECTS, CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// The ABI is that of CLAP 1.1, unchanged in 1.2.7; the descriptor states the version we implement.
// Name, vendor, address, version and description are the shared code's JucePlugin_* definitions (from
// juce_add_plugin and the project version in CMake), the same the VST3 and LV2 modules show.
const clap_plugin_descriptor_t descriptor = {
    {1, 2, 7},
    "example.marektollan.kx1",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "",
    "",
    JucePlugin_VersionString,
    JucePlugin_Desc,
    const_cast<const char**>(features),
};

} // namespace

const clap_plugin_descriptor_t& pluginDescriptor() noexcept
{
    return descriptor;
}

} // namespace kx::clap
