// The CLAP descriptor of KX.1.
#include "Descriptor.h"

namespace kx::clap
{

namespace
{

const char* const features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                CLAP_PLUGIN_FEATURE_MULTI_EFFECTS, CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// The ABI is that of CLAP 1.1, unchanged in 1.2.7; the descriptor states the version we implement.
const clap_plugin_descriptor_t descriptor = {
    {1, 2, 7},
    "example.marektollan.kx1",
    "KX.1",
    "Marek Tollan",
    "https://marektollan.example",
    "",
    "",
    "1.1.0",
    "KX.1",
    const_cast<const char**>(features),
};

} // namespace

const clap_plugin_descriptor_t& pluginDescriptor() noexcept
{
    return descriptor;
}

} // namespace kx::clap
