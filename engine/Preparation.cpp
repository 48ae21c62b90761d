// Preparation for a sample rate, block size and oversampling factor.
#include "engine/KX1Processor.h"

void KX1Processor::prepareToPlay(double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    blockSize = juce::jmax(1, maximumExpectedSamplesPerBlock);
    prepareOversampling(juce::jlimit(0, 2, static_cast<int>(oversampleParam->load())));
}

void KX1Processor::prepareOversampling(int index)
{
    osIndex = index;
    osRate = static_cast<double>(1 << kx::oversamplingExponents[index]) * sampleRate;
}
