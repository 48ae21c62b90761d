// A transform of one size whose twiddle factors every convolution of the process shares: the tables are
// made once per size (a 2^15-point transform holds 256 kB of them) and read by every user at once, which
// the transforms allow, as they change nothing of themselves.
#pragma once

#include "engine/dsp/Fft.h"

#include <memory>

namespace kx
{
class SharedSplitComplexFft
{
  public:
    // Refers to the process's transform of 2^order points, made when no one holds it. Allocates.
    void prepare(int order);

    int size() const noexcept { return fft != nullptr ? fft->size() : 0; }

    // SplitComplexFft's transforms. No allocation, no lock.
    template <typename... Arrays> void forward(Arrays... arrays) const noexcept { fft->forward(arrays...); }
    template <typename... Arrays> void inverseOverlapAdd(Arrays... arrays) const noexcept
    {
        fft->inverseOverlapAdd(arrays...);
    }

  private:
    std::shared_ptr<const SplitComplexFft> fft;
};
} // namespace kx
