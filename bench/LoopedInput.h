// A looped music-like stereo input fed to a processor in host blocks, the sidechain connected but silent
// (the detector keys on the input), as the benchmarks run it.
#pragma once

#include "engine/KX1Processor.h"

#include "../tests/support/MusicLikeSignal.h"

#include <algorithm>
#include <vector>

namespace kx::bench
{
class LoopedInput
{
  public:
    LoopedInput(double rate, int hostBlock, double loopSeconds = 4.0) : block(hostBlock), buffer(4, hostBlock)
    {
        kx::testing::makeMusicLikeSignal(left, right, static_cast<int>(loopSeconds * rate), rate);
    }

    // Processes the next `samples` samples of the loop in blocks of at most the host block.
    void run(KX1Processor& processor, int samples)
    {
        const int loop = static_cast<int>(left.size());
        for (int done = 0; done < samples;)
        {
            const int n = std::min({block, samples - done, loop - pos});
            buffer.setSize(4, n, false, false, true);
            buffer.copyFrom(0, 0, left.data() + pos, n);
            buffer.copyFrom(1, 0, right.data() + pos, n);
            buffer.clear(2, 0, n);
            buffer.clear(3, 0, n);
            processor.processBlock(buffer, midi);
            done += n;
            pos = (pos + n) % loop;
        }
    }

    const float* output() const { return buffer.getReadPointer(0); }

  private:
    int block;
    int pos = 0;
    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace kx::bench
