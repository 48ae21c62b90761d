// The creation function every plug-in wrapper calls to make a new processor.
#include "engine/KX1Processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KX1Processor();
}
