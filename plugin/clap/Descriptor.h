// The one plug-in this module offers, as its CLAP descriptor.
#pragma once

#include "ClapAbi.h"

namespace kx::clap
{

const clap_plugin_descriptor_t& pluginDescriptor() noexcept;

} // namespace kx::clap
