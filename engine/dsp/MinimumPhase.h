// Rebuilds a stored impulse table at another sample rate as a minimum-phase response.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace kx
{

// Rate at which the built-in impulse tables are defined, Hz.
constexpr double impulseTableRate = 44100.0;

// Returns one channel of ceil(length x targetRate / 44100) samples: the table's magnitude response in hertz
// up to 19 kHz, faded out by 22.05 kHz and held at -120 dB above, with minimum phase (no pre-ringing, least
// delay). Not normalised. Allocates; runs on the preparing thread only.
juce::AudioBuffer<float> makeMinimumPhaseResponse(const float* table, int length, double targetRate);

// The same rebuild in two steps, so that several can run at once without queueing for FFTW's planner (one
// plan at a time, process-wide): the constructor reads the table and makes the buffers and the forward plan;
// run() computes the response, planning the inverse transform on a thread of its own meanwhile, and may run
// on another thread.
class MinimumPhaseBuild
{
  public:
    MinimumPhaseBuild(const float* table, int length, double targetRate);
    ~MinimumPhaseBuild();
    MinimumPhaseBuild(const MinimumPhaseBuild&) = delete;
    MinimumPhaseBuild& operator=(const MinimumPhaseBuild&) = delete;

    juce::AudioBuffer<float> run();

  private:
    struct Work;
    std::unique_ptr<Work> work;
};

} // namespace kx
