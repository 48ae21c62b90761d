// The processor's buses as CLAP audio ports, and the choice of the bus layout they report.
#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx::clap
{

// Sets the processor to its current layout when it supports it, else to the first supported of the
// stereo and mono layouts (sidechain stereo, mono or off). Main thread, processor not active.
bool negotiateBusLayout(juce::AudioProcessor& processor);

// Ports are the enabled buses of one direction, in bus order; a port's id is its bus index.
uint32_t audioPortCount(const juce::AudioProcessor& processor, bool isInput);
bool audioPortInfo(const juce::AudioProcessor& processor, uint32_t index, bool isInput,
                   clap_audio_port_info_t& info);

// Channels of the enabled buses of one direction, in bus order.
int enabledBusChannels(const juce::AudioProcessor& processor, bool isInput, int enabledIndex);

} // namespace kx::clap
